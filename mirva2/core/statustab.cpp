/*
 * Takes in what the station library reports and turns it into the texts, colours and positions of
 * the status display. The callbacks file news and messages in the TStationRecord under
 * station_lock and raise flags; build_message_list reads the message ring under the same lock.
 * poll_statistics fetches the raw statistics block, update_statistics_summary decodes it together
 * with the status copies, and the gauge and grid functions format such values without touching the
 * record. In the other direction, page_status_mask works out which status blocks the visible page
 * needs, and set_visible_page and set_status_interval pass that to the library after the station
 * lock is released.
 */
#include "mirva2/core/statustab.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
#include "lib610/libstats.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/mirglob.h"
#include "platform/datefmt.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Width is a minimum, filled with blanks on the left: 1.5 with 2 decimals and width 5 gives "
// 1.50". A longer number is not cut to the width.
std::string fixed(double v, int decimals, int width) {
    char b[48];
    std::snprintf(b, sizeof b, "%*.*f", width, decimals, v);
    return b;
}

// Copies the bytes because p may lie at an odd address inside a block, where a direct 16-bit read
// is not allowed. The value is taken in the host's byte order.
uint16_t u16_at(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
// The same two bytes read as signed: 0xFFF6 is -10.
int16_t s16_at(const uint8_t* p) {
    return int16_t(u16_at(p));
}
uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// ------------------------------------------------------------- callbacks

void on_station_news(TStationRecord& s, const lib610::TStateNews& n) {
    Lock lock(s.station_lock);
    switch (n.kind) {
    case lib610::kNewsState:
        s.library_state = uint8_t(n.value & 0xFF);
        // Remembers every state passed through, even when several changes arrive before anyone
        // looks: state 10 sets bit 10. The mask keeps the shift inside the 32-bit word.
        s.states_seen |= 1u << (s.library_state & 31);
        if (n.flag_word == 1) s.newer_model = true;
        // The flag is set here and not cleared on later states, so passing briefly through
        // reading_tokens is still noticed afterwards.
        if (lib610::TStationState(s.library_state) == lib610::TStationState::reading_tokens)
            s.reconfiguration = true;
        break;
    case lib610::kNewsStatusBlocks:
        // Bits are added to those still waiting: news of 0x40 and then 0x80 leaves 0xC0, so the
        // first block is not lost if the reader comes late.
        s.status_news_bits |= uint32_t(n.value);
        s.status_news = true;
        break;
    case lib610::kNewsConfigBlocks:
        s.config_news_bits = uint32_t(n.value);
        s.config_news = true;
        break;
    case lib610::kNewsCommandActivity:
        s.command_in_progress = n.value != 0;
        s.command_news = true;
        break;
    case lib610::kNewsPing:
        s.ping.kind = uint16_t(n.flag_word & 0xFFFF);
        s.ping.round_trip_ms = n.value;
        s.ping_news = true;
        break;
    case lib610::kNewsDataTime:
        s.newest_data_time = uint32_t(n.value);
        s.newest_data_microseconds = int32_t(n.flag_word);
        s.data_time_news = true;
        break;
    case lib610::kNewsStatistics:
        s.statistics_news = true;
        s.page_refresh = true;
        break;
    default:
        break;
    }
}

void on_station_message(TStationRecord& s, const lib610::TClientMessage& m) {
    // Numbering starts at 1. Number 0 would wrap to the last slot below, and a slot with number 0
    // is left out of the list.
    if (m.sequence == 0) return;
    Lock lock(s.station_lock);
    const size_t depth = s.message_ring.size();
    if (depth == 0) return;
    // The mask works as a remainder only if the ring size is a power of two. With 8 slots,
    // messages 1 and 9 share slot 0. build_message_list relies on the same mapping.
    lib610::TClientMessage& slot = s.message_ring[(m.sequence - 1) & (depth - 1)];
    // A message that arrives late never replaces a newer one of the same slot.
    if (slot.sequence <= m.sequence) slot = m;
    // A late message fills its slot but does not move this number back, as the list is built from
    // it.
    if (m.sequence > s.newest_message_filed) s.newest_message_filed = m.sequence;
}

// ---------------------------------------------------------- message list

std::string format_time(const std::string& format, double seconds) {
    TDateRec d;
    int ms = 0;
    decode_date_time_rounded(seconds, d, ms);
    return platform::format_date_time(quote_format_text(format), d, ms);
}

std::string message_list_line(const lib610::TClientMessage& m) {
    const TProgramGlobals& g = globals();
    std::string line =
        format_time(g.message_time_format, m.host_time) + ":{" + std::to_string(m.code) + "}";
    // A data time of 0 means the message has none; a single blank then stands in place of the
    // bracketed time.
    if (m.data_time != 0)
        line += "[" + format_time(g.data_time_format, m.data_time) + "] ";
    else
        line += " ";
    line += lib610::message_text(m.code) + m.suffix;
    // The cut falls on the end of the line, so the times and the code are kept and a long suffix
    // is what gets lost.
    if (line.size() > 255) line.resize(255);
    return line;
}

// Lists the ring from oldest to newest, holding the lock throughout so that no message is filed
// halfway.
std::vector<std::string> build_message_list(TStationRecord& s) {
    std::vector<std::string> lines;
    Lock lock(s.station_lock);
    const uint32_t newest = s.newest_message_filed;
    const uint32_t depth = uint32_t(s.message_ring.size());
    if (newest == 0 || depth == 0) {
        s.message_lines_shown = 0;
        return lines;
    }
    const uint32_t mask = depth - 1;
    // Starts at the oldest slot. With 8 slots and newest 11, the newest lies in slot 2, so the
    // walk begins at slot 3, which holds message 4, and oldest is also 4. Before the ring has
    // wrapped it begins at slot 0.
    uint32_t slot = newest <= depth ? 0 : (((newest - 1) & mask) + 1) & mask;
    const uint32_t oldest = newest > depth ? newest - depth + 1 : 1;
    for (uint32_t n = 0; n < depth; ++n, slot = (slot + 1) & mask) {
        const lib610::TClientMessage& m = s.message_ring[slot];
        // Slots not filed yet, or holding a message the ring no longer keeps,
        // are left out.
        if (m.sequence >= oldest && m.sequence <= newest) lines.push_back(message_list_line(m));
        // Ends at the newest slot, so a ring that is partly filled is not walked to its end.
        if (slot == ((newest - 1) & mask)) break;
    }
    // Set under the same lock as the walk, so a newer message filed later has a higher number than
    // the one recorded here.
    s.newest_message_shown = newest;
    s.message_lines_shown = uint32_t(lines.size());
    return lines;
}

// ------------------------------------------------------------------ clock

const std::array<uint8_t, 16> kDefaultClockProcessing = {0,  0,  0, 0,  10, 0, 100, 90,
                                                         80, 80, 0, 60, 10, 0, 0,   0};

uint8_t highest_after_loss(const std::array<uint8_t, 16>& s) {
    return s[11];
}
uint8_t lowest_after_loss(const std::array<uint8_t, 16>& s) {
    return s[12];
}

// Gives the quality percentage for clock flags f, with m the time since the loss in the units of
// the degradation setting. The percentages themselves come from the settings block s; only the
// choice among them is made here.
int compute_clock_quality(const std::array<uint8_t, 16>& s, uint16_t f, uint16_t m) {
    // The setting is put together low byte first, whatever the host's byte order.
    const uint16_t degradation = uint16_t(s[4] | s[5] << 8);
    // Bit 6 alone does not lead in here: 0x42 reaches the 0x40 case and gives s[8], while plain
    // 0x40 falls through to s[13].
    if (f >= 0x80 || (f & 0x0E) != 0) {
        switch (f & 0xC0) {
        case 0xC0:
            return s[6];
        case 0x80:
            return s[7];
        case 0x40:
            return s[8];
        default:
            return s[9];
        }
    }
    if (f & 1) {
        // Loses one percent per full degradation period, down to the floor in s[12]. With a start
        // of 50, a floor of 20 and a period of 4, m = 40 gives 40 and m = 200 gives 20. A period
        // of 0 means no decline and also avoids a division by zero.
        const int q = degradation == 0 ? s[11] : int(s[11]) - int(m / degradation);
        return std::max(q, int(s[12]));
    }
    return s[13];
}

// The highest bit wins, so c = 5 is red although bit 0 is set too. A station that is not running
// shows no colour whatever c holds.
TColour cal_status_colour(bool running, uint16_t c) {
    if (!running) return TColour::btn_face;
    if (c & 4) return TColour::red;
    if (c & 2) return TColour::lime;
    if (c & 1) return TColour::yellow;
    return TColour::grey;
}

TPhaseMark phase_mark(uint32_t microseconds, uint32_t drift) {
    TPhaseMark m;
    // The upper half of the second counts as early: 999990 becomes -10 and 10 stays 10.
    m.offset_us = microseconds >= 500000 ? int32_t(microseconds) - 1000000 : int32_t(microseconds);
    int b = 18;
    // Position 18 is the centre, and an offset as large as drift moves the mark by 18. With drift
    // 100, an offset of -50 gives 9 and +50 gives 27, both yellow. A drift of 0 leaves the mark in
    // the centre instead of dividing by it.
    if (drift != 0) b = 18 - int(std::lround(-double(m.offset_us) / double(drift) * 18.0));
    if (b < 0) b = 1;
    if (b > 36) b = 36;
    m.position = b;
    m.fill = (b >= 12 && b <= 24)  ? TColour::lime
             : (b >= 6 && b <= 30) ? TColour::yellow
                                   : TColour::red;
    return m;
}

// Uses the same two settings that bound the quality after a loss: with a floor of 20 and a start
// of 50, 19 is red, 20 is yellow and 50 is lime.
TColour clock_gauge_colour(const std::array<uint8_t, 16>& s, int percent) {
    if (percent < lowest_after_loss(s)) return TColour::red;
    if (percent < highest_after_loss(s)) return TColour::yellow;
    return TColour::lime;
}

int buffer_percent(uint32_t used, uint32_t size) {
    // -1 tells the caller that there is no buffer to show, as distinct from 0 for an empty one.
    if (size == 0) return -1;
    return int(std::lround(double(used) * 100.0 / double(size)));
}

TGaugeLook voltage_gauge(float v) {
    TGaugeLook g;
    g.text = fixed(v, 2, 4);
    // The gaps between the lime and red limits are yellow, for example 9.4 and 18.2 volts.
    g.colour = (v >= 9.5f && v < 18.0f)   ? TColour::lime
               : (v < 9.3f || v >= 18.5f) ? TColour::red
                                          : TColour::yellow;
    return g;
}

TGaugeLook current_gauge(float a) {
    TGaugeLook g;
    // The argument is in amperes and is judged as shown, in rounded milliamperes: 0.21 gives "210"
    // and yellow. Low readings turn yellow, not red.
    const long ma = std::lround(double(a) * 1000.0);
    g.text = std::to_string(ma);
    g.colour = (ma >= 20 && ma < 200) ? TColour::lime : ma >= 220 ? TColour::red : TColour::yellow;
    return g;
}

TGaugeLook temperature_gauge(int32_t t) {
    TGaugeLook g;
    g.text = std::to_string(t);
    // 52 and -12 are yellow, as they lie between the lime range and the red limits.
    g.colour = (t >= -10 && t < 50)   ? TColour::lime
               : (t < -15 || t >= 55) ? TColour::red
                                      : TColour::yellow;
    return g;
}

// Treats the six channels as two groups of three. A group whose readings all lie from 19 to 21
// counts as having no sensor connected: 20, 20, 21 is drawn inactive, while 20, 20, 45 is
// connected and shows lime, lime, yellow.
std::array<TGaugeLook, 6> mass_gauges(const std::array<int32_t, 6>& v,
                                      std::array<bool, 2>& connected) {
    std::array<TGaugeLook, 6> out;
    for (int group = 0; group < 2; ++group) {
        connected[size_t(group)] = false;
        // The whole group is judged before any of its gauges is coloured, as one reading decides
        // for all three.
        for (int k = 0; k < 3; ++k)
            if (std::abs(v[size_t(group * 3 + k)] - 20) >= 2) connected[size_t(group)] = true;
        for (int k = 0; k < 3; ++k) {
            const int32_t x = v[size_t(group * 3 + k)];
            TGaugeLook& g = out[size_t(group * 3 + k)];
            g.text = std::to_string(x);
            if (!connected[size_t(group)])
                g.colour = TColour::inactive_caption;
            else
                g.colour = std::abs(x) < 40    ? TColour::lime
                           : std::abs(x) >= 80 ? TColour::red
                                               : TColour::yellow;
        }
    }
    return out;
}

// ---------------------------------------------------------------- numbers

std::string format_count(int64_t v) {
    // -1 marks a value that is not available and leaves the cell blank. Other examples are 99999
    // as it is, 123456 as "123.5K" and 12000000 as "12.00M".
    if (v == -1) return "";
    if (v < 100000) return std::to_string(v);
    if (v <= 9999999) return fixed(double(v) / 1000.0, 1, 4) + "K";
    return fixed(double(v) / 1000000.0, 2, 5) + "M";
}

// Leading zero units are dropped, but once one is written the smaller ones follow with two digits:
// 3725 gives "1h02m05s" and 3600 gives "1h00m00s". Seconds are always written, so 0 gives "0s".
std::string format_duration(int64_t seconds) {
    std::string out;
    if (seconds < 0) {
        // connection_seconds counts negative while the station is not running, so -65 gives
        // "-1m05s".
        out = "-";
        seconds = -seconds;
    }
    const int64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
                  secs = seconds % 60;
    bool written = false;
    auto unit = [&](int64_t value, const char* suffix, bool always) {
        if (!(written || value > 0 || always)) return;
        out += written ? pad_with_zeros(std::to_string(value), 2) : std::to_string(value);
        out += suffix;
        written = true;
    };
    unit(days, "d", false);
    unit(hours, "h", false);
    unit(minutes, "m", false);
    unit(secs, "s", true);
    return out;
}

std::string format_data_time(uint32_t seconds, int32_t microseconds) {
    // Adding a million keeps the leading zeros: 42 becomes 1000042, whose last six digits are
    // "000042". This holds for 0 to 999999.
    const std::string us = std::to_string(int64_t(microseconds) + 1000000);
    return format_time(globals().data_time_format, seconds) + "." + us.substr(us.size() - 6);
}

std::array<std::array<std::string, 14>, 4> statistics_grid(const TStatisticsSummary& s) {
    std::array<std::array<std::string, 14>, 4> grid;
    static const char* const kHeadings[14] = {
        "Interval", "Gaps",   "Boots", "In Bps", "Out Bps", "Com Atmpt", "Com Succ",
        "Packets",  "ComEff", "POCs",  "NewIP",  "DutyCyc", "TPut",      "MissData"};
    for (int c = 0; c < 14; ++c)
        grid[0][size_t(c)] = kHeadings[c];
    grid[1][0] = "Minute";
    // The label tells how much the row covers so far: 25 minutes shows "25min" and a full 60 shows
    // "Hour". Below 2 the row stays blank, label and values alike.
    if (s.minutes >= 2) grid[2][0] = s.minutes < 60 ? std::to_string(s.minutes) + "min" : "Hour";
    if (s.hours >= 2) grid[3][0] = s.hours < 24 ? std::to_string(s.hours) + "hr" : "Day";
    for (int row = 1; row <= 3; ++row) {
        if ((row == 2 && s.minutes < 2) || (row == 3 && s.hours < 2)) continue;
        for (int c = 1; c <= 13; ++c) {
            const int32_t v = s.values[size_t(c - 1)][size_t(row - 1)];
            std::string& cell = grid[size_t(row)][size_t(c)];
            if (v == -1) continue;
            // Columns 8 and 11 hold tenths of a percent, so 987 shows as "98.7%"; column 12 holds
            // hundredths, so 123 shows as "1.23".
            if (c == 8 || c == 11)
                cell = fixed(v * 0.1, 1, 3) + "%";
            else if (c == 12)
                cell = fixed(v * 0.01, 2, 4);
            else
                cell = format_count(v);
        }
    }
    return grid;
}

std::string boot_time_text(const TStatisticsSummary& s, double now, bool& fresh) {
    fresh = false;
    if (s.boot_time == 0) return "";
    // host_bias corrects the difference between now and the boot time before it becomes days. With
    // a bias of 0, a boot 129600 seconds ago gives "1.50d" and is not fresh.
    const double days = (now - double(s.boot_time) + s.host_bias) / 86400.0;
    fresh = std::fabs(days) < 1.0;
    return format_time("yyyy-mm-dd hh:nn", s.boot_time) + "/" + fixed(days, 2, 4) + "d";
}

std::string calibration_error_text(uint8_t bits) {
    std::string channels;
    // Bits 0 to 5 stand for channels 1 to 6, so 0x05 lists "13", meaning channels 1 and 3. Higher
    // bits are ignored.
    for (int n = 0; n < 6; ++n)
        if (bits & (1u << n)) channels += char('1' + n);
    return channels.empty() ? "" : "Digitzer Cal. Error on " + channels;
}

// ------------------------------------------------------- status requests

static_assert(kNotAvailable == lib610::kNotAvailable);

uint32_t page_status_mask(const TStationRecord& s) {
    // Asked before the station lock is taken: the library takes its context lock.
    const uint32_t dss = lib610::dss_client_count(s.context.load());
    Lock lock(s.station_lock);
    const uint16_t flags = u16_at(s.config_copy[1].data() + 26);
    const uint16_t aux_board = u16_at(s.config_copy[1].data() + 20);
    // Interface value 2 and any other unlisted value ask for no block.
    auto interface_block = [&]() -> uint32_t {
        switch (s.datalogger_interface) {
        case 0:
            return bit_mask(12);
        case 1:
            return bit_mask(13);
        case 3:
            return bit_mask(15);
        default:
            return 0;
        }
    };
    uint32_t mask = 0;
    switch (s.visible_page) {
    case kPageClock:
        mask |= bit_mask(6);
        break;
    case kPageMiscStatus:
        if (!s.newer_model) mask |= bit_mask(2);
        break;
    case kPageInterface:
        mask |= bit_mask(7);
        if (!s.newer_model) mask |= interface_block();
        if (flags & 0x0002) mask |= bit_mask(17);
        break;
    case kPageData:
        mask |= bit_mask(8 + s.data_port()) | bit_mask(16);
        if (flags & 0x0010) mask |= bit_mask(19);
        if ((flags & 0x0004) && aux_board == 32) mask |= bit_mask(18);
        break;
    case kPageEnvProc:
        if (flags & 0x0040) mask |= bit_mask(20);
        break;
    default:
        break;
    }
    // The web server's status page shows the power supply and the interface.
    if (s.web_context && !s.newer_model) mask |= bit_mask(2) | interface_block();
    return mask | dss;
}

// The page is stored even without a library context; page_status_mask reads it from the record
// whenever a request is next made.
void set_visible_page(TStationRecord& s, int page) {
    {
        Lock lock(s.station_lock);
        s.visible_page = uint16_t(page);
    }
    if (lib610::TStationContext* ctx = s.context.load())
        lib610::set_status_request(ctx, page_status_mask(s), s.status_interval);
}

// The library is told only of a change, but the interval is written out on every call.
void set_status_interval(TStationRecord& s, uint16_t seconds) {
    if (seconds != s.status_interval) {
        s.status_interval = seconds;
        lib610::set_status_request(s.context.load(), page_status_mask(s), seconds);
    }
    write_status_interval(s);
}

void poll_statistics(TStationRecord& s) {
    uint8_t reason = 0;
    // The raw block has to be refreshed before the summary is made from it. The reason the library
    // returns is not used.
    lib610::get_station_state(s.context.load(), reason, &s.statistics_raw);
    update_statistics_summary(s, platform::clock().seconds_since_2000());
}

void take_library_statistics(const lib610::TOperatingStatistics& raw, TStatisticsSummary& st) {
    const uint8_t* b = raw.data();
    // The name is stored as a length byte followed by its characters. The length is capped at 9,
    // so a length byte of 200 cannot pull in the fields behind it.
    const size_t name_length = std::min<size_t>(b[lib610::kOsStationName], 9);
    st.station_name.assign(reinterpret_cast<const char*>(b + lib610::kOsStationName + 1),
                           name_length);
    st.property_tag = u32_at(b + lib610::kOsPropertyTag);
    st.boot_time = u32_at(b + lib610::kOsBootTime);
    st.system_serial =
        uint64_t(u32_at(b + lib610::kOsSerial + 4)) << 32 | u32_at(b + lib610::kOsSerial);
    // Each counter takes 12 bytes, three 4-byte values for the minute, hour and day rows of
    // statistics_grid. Counter 2's hour value thus lies 28 bytes into the table.
    for (size_t c = 0; c < st.values.size(); ++c)
        for (size_t k = 0; k < 3; ++k)
            st.values[c][k] = int32_t(u32_at(b + lib610::kOsCounters + 12 * c + 4 * k));
    // Capped before narrowing, as 65537 would otherwise become 1. The caps are also the values at
    // which the grid says "Hour" and "Day".
    st.minutes = uint16_t(std::min<uint32_t>(u32_at(b + lib610::kOsMinutesUsed), 60));
    st.hours = uint16_t(std::min<uint32_t>(u32_at(b + lib610::kOsHoursUsed), 24));
    st.data_latency = int32_t(u32_at(b + lib610::kOsDataLatency));
    st.status_latency = int32_t(u32_at(b + lib610::kOsStatusLatency));
    st.total_gaps = u32_at(b + lib610::kOsTotalGaps);
    st.gps_age = int32_t(u32_at(b + lib610::kOsSecondsSinceTimemark));
    st.gps_power = uint8_t(u16_at(b + lib610::kOsGpsPowerState));
    st.gps_fix = uint8_t(u16_at(b + lib610::kOsGpsFixState));
}

uint8_t pll_state_of(uint16_t clock_flags) {
    // Bits 6 and 7 as a number 0 to 3: 0x40 gives 1 and 0xC0 gives 3.
    return uint8_t((clock_flags >> 6) & 3);
}

// The sign carries the state: 90 means running for 90 seconds, -90 not running for as long. An
// unset start gives 0, and so does a clock that was set back behind it.
int32_t connection_seconds(bool running, double since, double now) {
    if (since <= 0) return 0;
    const int32_t seconds = int32_t(std::lround(std::max(0.0, now - since)));
    return running ? seconds : -seconds;
}

void update_statistics_summary(TStationRecord& s, double now) {
    TStatisticsSummary& st = s.statistics;
    take_library_statistics(s.statistics_raw, st);
    Lock lock(s.station_lock);
    // A status block that has not arrived leaves the earlier values standing instead of decoding
    // an unfilled copy.
    if (s.status_present & bit_mask(0)) {
        st.calibration_errors = s.status_copy[0][44];
        st.pll_state = pll_state_of(u16_at(s.status_copy[0].data() + 2));
    }
    if (s.status_present & bit_mask(3)) {
        const uint8_t* a = s.status_copy[3].data();
        for (size_t i = 0; i < 6; ++i)
            st.mass_positions[i] = s16_at(a + 2 * i);
        // One count is 0.15 volts, so 80 gives 12.0. The current below comes in thousandths of an
        // ampere, which current_gauge turns back into milliamperes.
        st.voltage = float(u16_at(a + 16) * 0.15);
        st.temperature = s16_at(a + 18);
        st.current = float(u16_at(a + 20) / 1000.0);
    }
    st.connection_time = connection_seconds(s.handled_state == 10, s.running_changed_at, now);
}
