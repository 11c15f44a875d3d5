/*
 * Checks typed times, builds command bodies and turns status block entries into what the two
 * windows show. A typed time becomes an action word, crell_command_body packs it with the
 * interface number, and command_sent restarts the refresh counter by which TCrellControl::refresh
 * holds the button groups disabled and later clears the command note. That counter, the one-time
 * interface choice and the lockout flag last between refreshes; comm_status_view keeps nothing.
 */
#include "brannox/status/model/ucrelcmd.h"

#include <cerrno>
#include <cstdlib>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

namespace {

// A whole decimal number, blanks around it allowed.
bool parse_int(const std::string& text, long& v) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, 10);
    // No digits, or a value outside the range of long, fails here. Blanks before the number are
    // skipped by strtol and those after it by the loop, so "120 " passes and "120x" does not.
    if (end == s || errno != 0) return false;
    while (*end == ' ')
        ++end;
    return *end == 0;
}

TCrellTimeCheck check_time(const std::string& text, long low, const char* bad, const char* range,
                           uint16_t base) {
    TCrellTimeCheck c;
    long v = 0;
    if (!parse_int(text, v)) {
        c.message = bad;
    } else if (v < low || v > 4095) {
        c.message = range;
    } else {
        c.ok = true;
        // 4095 is 0x0FFF, so the time stays in the low 12 bits under the action: 120 with base
        // 0xC000 gives 0xC078.
        c.word = uint16_t(base + v);
    }
    return c;
}

std::string last_power_up_text(const TCrellEntryFields& f, int32_t tz, const std::string& fmt) {
    if (f.continuous) return "";
    if (f.last_power_up == 0) return "Never";
    return date_time_text(int64_t(f.last_power_up) + tz, fmt);
}

} // namespace

std::array<uint8_t, 4> crell_command_body(int interface_number, uint16_t action_word) {
    std::array<uint8_t, 4> b{};
    put_be16(b.data(), uint16_t(interface_number));
    put_be16(b.data() + 2, action_word);
    return b;
}

TCrellTimeCheck check_stay_on_time(const std::string& text) {
    return check_time(text, 120, "Bad Stay-On Time, Cancelled",
                      "Timeout must be between 120 and 4095, Cancelled", 0xC000);
}

TCrellTimeCheck check_extend_time(const std::string& text) {
    return check_time(text, 30, "Bad Extend Time, Cancelled",
                      "Extend Time must be between 30 and 4095, Cancelled", 0x9000);
}

int crell_ctrl_of(const uint8_t* advanced_record) {
    return (be16(advanced_record + 152) >> 4) & 3;
}

TCrellControlView TCrellControl::refresh(const TCrellControlInput& in, int checked) {
    TCrellControlView v;
    // Keeps the divisions below from dividing by zero.
    const int interval = in.status_interval > 0 ? in.status_interval : 1;
    // Tested before the count goes up: at a 10-second interval the limit is 2, so the fourth
    // refresh after a command clears the note.
    if (refreshes_ > 20 / interval) v.clear_command_status = true;
    if (refreshes_ < 1000) ++refreshes_;
    for (size_t i = 0; i < 3; ++i)
        v.button_enabled[i] = in.crell_ctrl[i] != 0;

    // The only interface with a Crell qualifies whatever its entry says. With others present, its
    // entry needs bit 13 set and either a connection or, when not continuous, a recorded power-up.
    auto controllable = [&](size_t i) {
        bool others = false;
        for (size_t j = 0; j < 3; ++j)
            if (j != i && in.crell_ctrl[j] != 0) others = true;
        if (!others) return true;
        const TCrellEntryFields f = crell_entry_fields(in.block, kCrellInterfaces[i]);
        if (!(f.state & 0x2000)) return false;
        return f.connected || (!f.continuous && f.last_power_up != 0);
    };
    v.checked = checked;
    // Done once per object, so later refreshes keep the button passed in. The third interface
    // needs only an enabled button, as the last resort; if nothing qualifies, the next refresh
    // tries again.
    if (!interface_chosen_) {
        int choice = -1;
        if (v.button_enabled[0] && controllable(0))
            choice = 0;
        else if (v.button_enabled[1] && controllable(1))
            choice = 1;
        else if (v.button_enabled[2])
            choice = 2;
        if (choice >= 0) {
            v.checked = choice;
            interface_chosen_ = true;
        }
    }
    const int n = interface_number(v.checked);
    if (n == kNoCrellInterface) return v;
    const TCrellEntryFields f = crell_entry_fields(in.block, n);
    if (!(f.state & 0x2000)) return v;

    v.fill_labels = true;
    v.current_status = crell_power_word(f.state);
    if (!f.continuous && f.lockout) {
        v.current_status += ", Lockout";
        lockout_seen_ = true;
    }
    v.last_power_up = last_power_up_text(f, in.time_zone_offset, in.date_time_format);
    v.power_ups = std::to_string(f.power_ups);
    if (f.time_outs != 0) v.current_status += ", " + std::to_string(f.time_outs) + " Timeouts";
    if (f.connected) v.current_status += ", Connected";
    if (f.accept_any) v.current_status += ", Accept Any";
    v.time_on = std::to_string(f.minutes) + "Mins";
    // Tested after the count went up: at 10 seconds the limit is 1, so both groups stay disabled
    // on the first refresh after a command and may return on the second.
    const bool timing = refreshes_ > 10 / interval;
    const bool off = (f.state & 0xC000) == 0 && !f.connected;
    v.on_group_enabled = timing && off;
    v.off_group_enabled = timing && f.connected;
    return v;
}

TCommStatusView comm_status_view(const uint8_t* block, int32_t time_zone_offset,
                                 const std::string& date_time_format) {
    TCommStatusView v;
    TCrellEntryFields f = crell_entry_fields(block, 1);
    // The communications entry is a Crell-like entry whatever its bit 13 says.
    f.continuous = f.state >= 0xC000;
    // The count is the low 12 bits: a state of 0xC003 means 3 time-outs.
    f.time_outs = f.state & 0x0FFF;
    v.keep_controls = !f.continuous;
    v.current_status = crell_power_word(f.state);
    v.last_power_up = last_power_up_text(f, time_zone_offset, date_time_format);
    v.power_ups = std::to_string(f.power_ups);
    if (f.time_outs != 0) v.current_status += ", " + std::to_string(f.time_outs) + " Timeouts";
    v.time_on = std::to_string(f.minutes) + "Mins";
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t h = block[28 + i];
        v.back_off[i] = h == 0 ? "None" : std::to_string(h);
    }
    return v;
}
