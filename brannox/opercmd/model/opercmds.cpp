/*
 * Holds the operator's control commands, from system control and sensor pulses to dial-out. A
 * form's open() takes its caption, and where it has them its presets, from session and device
 * state; apply() packs the controls big-endian into a buffer and passes it to send_record(), whose
 * result it returns. Forms with typed fields validate first and send nothing on a bad one.
 * sensor_lines() and resting_level() give the line levels, and request_dial_out_records() queues
 * the reads of records not yet received.
 */
#include "brannox/opercmd/model/opercmds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brannox/core/engine.h"
#include "brannox/devicedlg/sensform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace opercmd {
namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}
uint16_t status_word(const TSessionGlobals& s, size_t offset) {
    return be16(s.general_status.data() + offset);
}
uint8_t code(TCommandCode c) {
    return code_byte(c);
}

} // namespace

// ---------------------------------------------------------------- 25

void TSystemControl::open(const TDeviceContext& ctx, bool reboot_preset) {
    const uint16_t w = status_word(ctx.s, 0);
    save = (w & 1) != 0;
    reboot = (w & 2) != 0 || reboot_preset;
    resync = (w & 4) != 0;
    // Power, coldstart and processor boxes start clear at each showing, unlike the three above
    // that follow the status word.
    power_on = power_off = coldstart = processor1 = processor2 = false;
    acp = ctx.d.acp_present;
    processor_group = acp || (fixed_values_flags(ctx.s) & 0x0040) != 0;
    caption = ctx.s.station_id + " System and GPS Control";
}

void TSystemControl::toggled(Box b, bool checked) {
    // Only checking a box affects the others; clearing one leaves them alone. Coldstart brings
    // power-on with it, so power_off has to clear both.
    if (!checked) return;
    switch (b) {
    case Box::reboot:
        resync = false;
        break;
    case Box::resync:
        reboot = false;
        break;
    case Box::power_on:
        power_off = false;
        break;
    case Box::power_off:
        power_on = coldstart = false;
        break;
    case Box::coldstart:
        power_off = false;
        power_on = true;
        break;
    case Box::save:
        break;
    }
}

uint16_t TSystemControl::flags() const {
    uint16_t f = save ? kSave : 0;
    // open() can set reboot and resync together from the status word or the preset; reboot then
    // wins and only one of the two bits goes out. Power on wins over power off in the same way.
    if (reboot)
        f |= kReboot;
    else if (resync)
        f |= kResync;
    if (coldstart) f |= kColdstart;
    if (power_on)
        f |= kGpsOn;
    else if (power_off)
        f |= kGpsOff;
    if (processor_group && processor1) f |= kProcessor1;
    // The second processor's bit is held back when the ACP is present, even if its box is ticked.
    if (processor_group && !acp && processor2) f |= kProcessor2;
    return f;
}

bool TSystemControl::apply(TDeviceContext& ctx) {
    if (!save && ctx.s.config_unsaved && reboot) {
        // Asked once: the answer stands until a configuration command
        // leaves changes unsaved again.
        ctx.s.config_unsaved = false;
        if (ctx.notify.confirm("Unwritten Config. Changes, OK to Save before re-boot?"))
            save = true;
    }
    // Packed after the question, so a "yes" puts the save bit into the same word as the reboot. A
    // "no" still sends the reboot, without it.
    ctx.d.control_flags = flags();
    uint8_t b[2];
    put16(b, ctx.d.control_flags);
    return send_record(ctx, code(TCommandCode::control), 0, b, 2, "System and GPS Control");
}

// ---------------------------------------------------------------- 33

void TVcoControl::open(const TDeviceContext& ctx) {
    automatic = status_word(ctx.s, 42) != 0;
    caption = ctx.s.station_id + " VCO Control";
}

int TVcoControl::shown_value(const TSessionGlobals& s) const {
    // In automatic mode the value follows the status word at 38; the slider's own position is kept
    // for the return to manual.
    return automatic ? status_word(s, 38) : slider;
}

std::array<uint8_t, 4> TVcoControl::body(const TSessionGlobals& s) const {
    std::array<uint8_t, 4> b{};
    // Automatic sends the current status value along with the mode word 1; manual sends the
    // slider, held to 0..4095, with mode 0.
    put16(&b[0], uint16_t(automatic ? status_word(s, 38) : std::clamp(slider, 0, 4095)));
    put16(&b[2], automatic ? 1 : 0);
    return b;
}

bool TVcoControl::apply(TDeviceContext& ctx) {
    ctx.d.vco = body(ctx.s);
    return send_record(ctx, code(TCommandCode::set_vco), 0, ctx.d.vco.data(), 4, "VCO Control");
}

// ---------------------------------------------------------------- 34

const uint32_t kPowerOffSeconds[9] = {0, 0, 60, 600, 3600, 86400, 604800, 2592000, 31536000};
// Runs parallel to kPowerOffSeconds, so the two must keep the same order. Entries 0 and 1 both
// hold 0 seconds; body() tells them apart by the sensor's bit in the power mask. A month counts as
// 30 days and a year as 365.
const char* const kPowerTexts[9] = {"No Change",      "Power On",    "1 Minute Off",
                                    "10 Minutes Off", "1 Hour Off",  "1 Day Off",
                                    "1 Week Off",     "1 Month Off", "1 Year Off"};

std::array<TLine, 8> sensor_lines(const TSessionGlobals& s) {
    std::array<TLine, 8> lines{};
    for (size_t i = 0; i < 8; ++i) {
        // One big-endian 32-bit word per line: the low byte is the function, bit 8 the level.
        // 0x0000010F reads as function 15 with `high` set.
        const uint32_t w = be32(s.sensor_control_received.data() + 4 * i);
        lines[i] = TLine{int(w & 0xFF), (w & 0x100) != 0};
    }
    return lines;
}

bool resting_level(const TLine& l) {
    // A line without a function rests at its `high` level, an assigned one at the opposite, so
    // driving an assigned line to `high` is what activates it.
    return l.function == 0 ? l.high : !l.high;
}

void TPulseControl::open(const TDeviceContext& ctx) {
    items.clear();
    item_function.clear();
    function_index.fill(-1);
    for (const TLine& l : sensor_lines(ctx.s)) {
        if (l.function == 0) continue;
        // A function number the list does not know is never offered.
        if (l.function >= sens::kFunctions) continue;
        // Taken before the item is appended, so it is the position the item is about to get; -1
        // marks functions that are not listed.
        function_index[size_t(l.function)] = int(items.size());
        items.push_back(sens::function_name(l.function));
        item_function.push_back(l.function);
    }
    selected = -1;
    power_shown = ctx.s.expert_mode && ctx.d.newer_model;
    power_a = power_b = 0;
    caption = ctx.s.station_id + " Sensor Control";
}

bool TPulseControl::choice_shown() const {
    // With nothing selected the first item decides whether the deploy choice shows; body() by
    // contrast needs a real selection before it uses that choice.
    const int i = selected >= 0 ? selected : 0;
    if (i >= int(item_function.size())) return false;
    return item_function[size_t(i)] == 15 || item_function[size_t(i)] == 16;
}

std::vector<uint8_t> TPulseControl::body(const TSessionGlobals& s) const {
    const bool deploy_item =
        selected >= 0 && selected < int(item_function.size()) &&
        (item_function[size_t(selected)] == 15 || item_function[size_t(selected)] == 16);
    uint16_t mask = 0;
    const auto lines = sensor_lines(s);
    for (size_t i = 0; i < 8; ++i) {
        bool bit = resting_level(lines[i]);
        const int f = lines[i].function;
        // Only the selected function's line leaves its resting level; with nothing selected the
        // mask is all resting levels.
        if (selected >= 0 && f > 0 && f <= 16 && function_index[size_t(f)] == selected)
            bit = lines[i].high;
        if (bit) mask |= uint16_t(1u << i);
    }
    const bool power = power_shown && (power_a != 0 || power_b != 0);
    // The record grows from 4 to 16 bytes only when a power change is asked for; bytes 4 and 5
    // stay zero.
    std::vector<uint8_t> b(power ? 16 : 4, 0);
    put16(&b[0], mask);
    // Functions 15 and 16 take a fixed 300 or 800 in place of the slider, which is held to
    // 1..2000.
    put16(&b[2], uint16_t(deploy_item ? (deploy ? 300 : 800) : std::clamp(duration, 1, 2000)));
    if (power) {
        const int a = std::clamp(power_a, 0, 8), bb = std::clamp(power_b, 0, 8);
        // Bit 0 stands for power_a and bit 1 for power_b. Choices 1 and 3 give mask 3 with 0 and
        // 600 seconds, which is A on and B off for ten minutes; choice 0 leaves its bit clear.
        put16(&b[6], uint16_t((a != 0 ? 1 : 0) | (bb != 0 ? 2 : 0)));
        put32(&b[8], kPowerOffSeconds[a]);
        put32(&b[12], kPowerOffSeconds[bb]);
    }
    return b;
}

bool TPulseControl::apply(TDeviceContext& ctx) {
    const std::vector<uint8_t> b = body(ctx.s);
    // Cleared first so that a 4-byte record leaves no power words of an earlier 16-byte one behind
    // it.
    ctx.d.pulse.fill(0);
    std::copy(b.begin(), b.end(), ctx.d.pulse.begin());
    ctx.d.pulse_length = uint16_t(b.size());
    return send_record(ctx, code(TCommandCode::pulse_sensor_lines), 0, b.data(), b.size(),
                       "Sensor Control");
}

std::string duration_text(int position) {
    char t[16];
    // Positions are hundredths: 150 shows as "1.50".
    std::snprintf(t, sizeof t, "%.2f", position / 100.0);
    return t;
}

// ---------------------------------------------------------------- 32, 43

void TStatusOutputs::open(const TDeviceContext& ctx) {
    // The boxes come from the mask in the second word of the stored record, the same word apply()
    // writes.
    const uint16_t mask = be16(ctx.d.status_outputs.data() + 2);
    for (size_t i = 0; i < 8; ++i)
        bits[i] = (mask >> i) & 1;
    caption = ctx.s.station_id + " Status Outputs";
}

bool TStatusOutputs::apply(TDeviceContext& ctx) {
    uint16_t mask = 0;
    for (size_t i = 0; i < 8; ++i)
        if (bits[i]) mask |= uint16_t(1u << i);
    put16(&ctx.d.status_outputs[0], 0);
    put16(&ctx.d.status_outputs[2], mask);
    return send_record(ctx, code(TCommandCode::set_status_outputs), 0, ctx.d.status_outputs.data(),
                       4, "Status Outputs");
}

void TOptoOutputs::open(const TDeviceContext& ctx) {
    // Unlike the status outputs, both boxes start clear instead of showing the stored word.
    output1 = output2 = false;
    caption = ctx.s.station_id + " Opto Outputs";
}

bool TOptoOutputs::apply(TDeviceContext& ctx) {
    put16(ctx.d.opto_outputs.data(), uint16_t((output1 ? 1 : 0) | (output2 ? 2 : 0)));
    return send_record(ctx, code(TCommandCode::set_opto_outputs), 0, ctx.d.opto_outputs.data(), 2,
                       "Opto Outputs");
}

// ---------------------------------------------------------------- 48

std::string user_message_caption(const TSessionGlobals& s) {
    return s.window_caption_prefix + " User Message";
}

bool send_user_message(TDeviceContext& ctx, const std::string& text) {
    if (text.empty()) return false;
    // Text beyond kUserMessageText bytes is cut without a message; an empty text sends nothing.
    const size_t n = std::min(text.size(), kUserMessageText);
    uint8_t* m = ctx.s.user_message.data();
    // Clears the length byte and the text area, so a shorter message leaves no tail of the
    // previous one. The first 4 bytes of the record go out as they stand.
    std::memset(m + 4, 0, 80);
    m[4] = uint8_t(n);
    std::memcpy(m + 5, text.data(), n);
    return send_record(ctx, code(TCommandCode::send_user_message), 0, m, 84, "User Message");
}

// ---------------------------------------------------------------- 55

void TDeviceOptions::open(const TDeviceContext& ctx) {
    caption = ctx.s.station_id + " CNP Options";
}

std::string TDeviceOptions::validate() const {
    int64_t v = 0;
    if (!parse_integer(port, v) || v < 1 || v > 255) return "Bad Device Port, Cancelled";
    // The option is a 16-bit word: a larger value is refused, not cut.
    if (!parse_integer(option, v) || v < 0 || v > 0xFFFF) return "Bad Option, Cancelled";
    return {};
}

bool TDeviceOptions::apply(TDeviceContext& ctx) {
    if (const std::string bad = validate(); !bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    int64_t p = 0, o = 0;
    // The results need no second check, because validate() has already parsed and bounded both
    // texts.
    parse_integer(port, p);
    parse_integer(option, o);
    put16(&ctx.d.device_options[0], uint16_t(p));
    put16(&ctx.d.device_options[2], uint16_t(o));
    return send_record(ctx, code(TCommandCode::set_device_options), 0, ctx.d.device_options.data(),
                       4, "CNP Options");
}

bool TDeviceOptions::send_fixed(TDeviceContext& ctx, uint16_t option_word) {
    // Sends to port 255 without reading or changing the operator's two text fields.
    put16(&ctx.d.device_options[0], 255);
    put16(&ctx.d.device_options[2], option_word);
    return send_record(ctx, code(TCommandCode::set_device_options), 0, ctx.d.device_options.data(),
                       4, "CNP Options");
}

// ---------------------------------------------------------------- 89

uint16_t advanced_flags(const TDeviceGlobals& d, int key) {
    return be16(d.advanced_interfaces[size_t(key)].received.data() + 152);
}

void TCrellPower::open(TDeviceContext& ctx) {
    // The third choice is interface key 3, not 2, so a position in `enabled` is not a key.
    static const int kKeys[3] = {0, 1, 3};
    for (size_t i = 0; i < 3; ++i)
        enabled[i] = ((advanced_flags(ctx.d, kKeys[i]) >> 4) & 3) != 0;
    // Only the first showing picks an interface, the first enabled one; later showings keep the
    // operator's choice. With none enabled the default stays.
    if (!chosen) {
        chosen = true;
        for (size_t i = 0; i < 3; ++i)
            if (enabled[i]) {
                // The cast needs the values of Iface to run in the order of kKeys.
                iface = Iface(i);
                break;
            }
    }
    update_group(ctx.s);
    caption = ctx.s.window_caption_prefix + " Crell Control";
}

void TCrellPower::update_group(const TSessionGlobals& s) {
    // Depends on the action, so it has to be worked out again whenever the action changes.
    vacuum_group = action != Action::manual_on && system_software_version(s) >= 0x0123;
}

namespace {
// A field of the storage-device action: its range, or why not.
std::string check_range(const std::string& text, int64_t lo, int64_t hi, const char* bad,
                        const char* range) {
    int64_t v = 0;
    // Text that is no integer gets the `bad` message, a number outside lo..hi the one naming the
    // range.
    if (!parse_integer(text, v)) return bad;
    if (v < lo || v > hi) return range;
    return {};
}
} // namespace

std::string TCrellPower::validate() const {
    // Only the field belonging to the chosen action is checked; the others may hold anything,
    // since body() does not read them.
    switch (action) {
    case Action::manual_on:
        return check_range(timeout, 120, 4095, "Bad Timeout, Cancelled",
                           "Timeout must be between 120 and 4095, Cancelled");
    case Action::vacuum:
        return check_range(lockout, 100, 4095, "Bad Lockout, Cancelled",
                           "Lockout must be between 100 and 4095, Cancelled");
    case Action::keep:
        return check_range(connection, 30, 4095, "Bad Connection Timer, Cancelled",
                           "Connection Timer must be between 30 and 4095, Cancelled");
    default:
        return {};
    }
}

std::array<uint8_t, 4> TCrellPower::body() const {
    std::array<uint8_t, 4> b{};
    put16(&b[0], iface == Iface::serial1 ? 0 : iface == Iface::serial2 ? 1 : 3);
    int64_t v = 0;
    uint16_t w = 0;
    switch (action) {
    case Action::manual_on:
        parse_integer(timeout, v);
        // The top four bits carry the action and the low twelve the timer: 120 gives 0x4078. The
        // limit of 4095 set by validate() keeps the sum out of the action bits, so it must have
        // passed first.
        w = uint16_t(0x4000 + v);
        break;
    case Action::vacuum:
        parse_integer(lockout, v);
        w = uint16_t(0x2000 + v);
        break;
    case Action::keep:
        parse_integer(connection, v);
        w = uint16_t(0x1000 + v);
        break;
    case Action::power_off:
        w = 0x3000;
        break;
    case Action::none:
        break;
    }
    // Bit 15 is independent of the action, so clearing errors with no action sends 0x8000 alone.
    if (clear_errors) w |= 0x8000;
    put16(&b[2], w);
    return b;
}

bool TCrellPower::apply(TDeviceContext& ctx) {
    if (const std::string bad = validate(); !bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    ctx.d.crell_dialout_control = body();
    return send_record(ctx, code(TCommandCode::crell_dialout_control), 0,
                       ctx.d.crell_dialout_control.data(), 4, "Crell Control");
}

void TDialOut::open(TDeviceContext& ctx) {
    for (size_t i = 0; i < 2; ++i)
        enabled[i] = (advanced_flags(ctx.d, int(i)) & 0x0002) != 0;
    // As in TCrellPower, only the first showing picks the port; with neither enabled serial2 keeps
    // its value.
    if (!chosen) {
        chosen = true;
        if (enabled[0])
            serial2 = false;
        else if (enabled[1])
            serial2 = true;
    }
    caption = ctx.s.window_caption_prefix + " Dialout";
}

std::array<uint8_t, 4> TDialOut::body() const {
    std::array<uint8_t, 4> b{};
    // Dialing on the second port gives the words 6 and 0x8000.
    put16(&b[0], serial2 ? 6 : 4);
    put16(&b[2], uint16_t((dial ? 0x8000 : 0) | (hangup ? 0x4000 : 0) | (clear ? 0x2000 : 0)));
    return b;
}

bool TDialOut::apply(TDeviceContext& ctx) {
    // Shares its buffer and command with TCrellPower::apply(); the first word, 4 or 6 here and 0,
    // 1 or 3 there, tells the two apart.
    ctx.d.crell_dialout_control = body();
    return send_record(ctx, code(TCommandCode::crell_dialout_control), 0,
                       ctx.d.crell_dialout_control.data(), 4, "Dial Out Control");
}

} // namespace opercmd

namespace opercmd {

// Returns true when both interface records have been read already; otherwise it queues the unread
// ones, sets dialout_control_pending and returns false.
bool request_dial_out_records(TEngine& e) {
    // This read does not count towards `queued`, so it alone does not turn the result to false.
    if ((fixed_values_flags(e.s) & 0x0040) != 0 && !e.s.env_proc_config_read)
        e.queue_command(code_byte(TCommandCode::request_env_proc_config),
                        uint16_t(rec::kEnvProcConfig));
    bool queued = false;
    for (int key = 0; key < 2; ++key) {
        if (e.d.advanced_read[size_t(key)]) continue;
        e.queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), uint16_t(key),
                              uint16_t(rec::kAdvancedInterface));
        e.d.pending_interface_key = uint16_t(key);
        queued = true;
    }
    e.d.dialout_control_pending = queued;
    return !queued;
}

} // namespace opercmd
