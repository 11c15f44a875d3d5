/*
 * Turns the raw blocks of two kinds of add-on processor into grid text, and builds the 12-byte
 * body of a heater command. The environmental records are read directly at fixed offsets, so
 * presence should be tested before a column is built. The other block has variable parts:
 * parse_acp_status first copies it into TAcpRecords with its bounds checked, and the row builders
 * and heater_command then work only on that copy. What the parse did not reach stays zero, which
 * the row builders rely on to show blanks.
 */
#include "brannox/status/model/epstat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "brannox/status/model/pll.h"
#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

namespace {

// The order is tied to the order of the push_back calls in env_proc_column; a row added or moved
// in one must be added or moved in the other.
const std::array<const char*, kEnvProcRows> kEnvProcTitles = {
    "Internal Temp.",    "Humidity",        "Pressure",
    "Analog Input 1",    "Analog Input 2",  "Analog Input 3",
    "Input Voltage",     "Secs Since Boot", "Secs Since Re-Sync",
    "Re-Sync Count",     "PLL State",       "Initial VCO",
    "Time Error",        "Best VCO",        "Since Track/Lock",
    "VCO Control",       "Comm. Errors",    "SDI Devs, Aux I/O",
    "Analog Gain/Chops", "Processor ID",    "Models",
    "Versions",          "Base Serial",     "ADC Serial"};

// Indexed directly by the phase number, so the order matters.
const char* const kSdiPhases[] = {"Unknown",
                                  "Enumerate Address",
                                  "Enumerate ID",
                                  "Read Config",
                                  "Write Config",
                                  "Config Done",
                                  "Ready",
                                  "Sample",
                                  "Sample Wait",
                                  "Out of Band",
                                  "Out of Band Wait",
                                  "No Change"};

// Datalogger characters shown as plain text: zero bytes end nothing but show
// nothing, other unprintable bytes show as "?".
std::string plain_chars(const uint8_t* p, size_t n, bool stop_at_zero) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == 0) {
            // The bytes 'A', 0, 'B' give "A" with stop_at_zero and "AB" without it.
            if (stop_at_zero) break;
            continue;
        }
        s += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return s;
}

std::string hex16(const uint8_t* p) {
    char b[20];
    std::snprintf(b, sizeof b, "%08X%08X", be32(p), be32(p + 4));
    return b;
}

std::string tenths(int32_t v) {
    return fixed_text(v * 0.1, 3, 1);
}

std::string adc_model_text(uint8_t m) {
    switch (m) {
    case 1:
        return "Setra1";
    case 2:
        return "Generic1";
    case 3:
        return "Generic3";
    default:
        return "None";
    }
}

std::string on_off(bool on) {
    return on ? ", On" : ", Off";
}

} // namespace

const std::array<const char*, kEnvProcRows>& env_proc_row_titles() {
    return kEnvProcTitles;
}

int env_proc_sdi_count(const uint8_t* record) {
    return be16(record + 58);
}

bool env_proc_present(const uint8_t* record) {
    // Bytes 60 and 61 are the two halves of the version shown in the "Versions" row, so a zeroed
    // record counts as absent.
    return be16(record + 60) != 0 && env_proc_sdi_count(record) <= 5;
}

bool any_env_proc_present(const uint8_t* block) {
    return env_proc_present(block) || env_proc_present(block + kEnvProcRecord);
}

std::vector<std::string> env_proc_column(const uint8_t* r) {
    std::vector<std::string> v;
    const uint16_t flags = be16(r + 62);
    // Three channels have room in the grid and in the gain bytes from offset 68, so a larger
    // reported count is cut to 3.
    const int analogs = std::min<int>(be16(r + 64), 3);
    v.push_back(tenths(int32_t(be32(r + 80))) + " C");
    v.push_back(std::to_string(be16(r + 74)) + "%");
    // The literal is split because "b" and "a" are hex digits and would otherwise be taken into
    // the \xB5 escape.
    v.push_back(std::to_string(be32(r + 76)) + "\xB5"
                                               "bar");
    // Channels beyond the reported count still push a value, "N/A", so that the rows below stay
    // level with their titles.
    for (int i = 0; i < 3; ++i)
        v.push_back(i < analogs ? std::to_string(int32_t(be32(r + 84 + 4 * i))) : "N/A");
    v.push_back(tenths(be16(r + 72)));
    v.push_back(std::to_string(be32(r + 36)) + (flags & 1 ? ", CfgFault" : ""));
    v.push_back(std::to_string(be32(r + 40)));
    v.push_back(std::to_string(be32(r + 44)));
    v.push_back(pll_state_text(be16(r + 20)));
    v.push_back(fixed_text(be_float(r), 4, 2));
    v.push_back(fixed_text(be_float(r + 4), 8, 6));
    v.push_back(fixed_text(be_float(r + 8), 4, 2));
    v.push_back(fixed_text(be32(r + 12) / 1000.0, 3, 1));
    v.push_back(std::to_string(int32_t(be32(r + 16))));
    v.push_back(std::to_string(be32(r + 48)) + "," + std::to_string(be32(r + 52)));
    v.push_back(std::to_string(be16(r + 58)) + on_off(flags & 2) + on_off(flags & 4));
    std::string gains;
    for (int i = 0; i < analogs; ++i) {
        // The low three bits are a power of two and bit 3 is the switch: 0x0B shows as "8/On".
        const uint8_t g = r[68 + i];
        if (i) gains += ",";
        gains += std::to_string(1 << (g & 7)) + (g & 8 ? "/On" : "/Off");
    }
    v.push_back(gains);
    // The fields are cut from the top down: 0x12345678 shows as "18.4:2.5".
    const uint32_t id = be32(r + 32);
    v.push_back(std::to_string(id >> 24) + "." + std::to_string((id >> 16) & 0xF) + ":" +
                std::to_string((id >> 13) & 7) + "." + std::to_string((id >> 10) & 7));
    v.push_back(std::string(r[66] == 1 ? "Base1" : "?????") + "," + adc_model_text(r[220]));
    v.push_back(std::to_string(r[60]) + "." + std::to_string(r[61]) + "," + std::to_string(r[67]) +
                "," + std::to_string(r[221]));
    v.push_back(hex16(r + 24));
    v.push_back(hex16(r + 212));
    // The count is limited here as well, for a caller that skipped env_proc_present: five entries
    // of 28 bytes from offset 100 end exactly at the record's 240.
    const int sdi = std::min(env_proc_sdi_count(r), 5);
    for (int k = 0; k < sdi; ++k) {
        const uint8_t* e = r + 100 + 28 * k;
        // The text does not follow byte order: the three characters at offset 24 come before the
        // thirteen at offset 10, and only the latter stop at a zero byte.
        v.push_back(plain_chars(e, 1, false) + "," + plain_chars(e + 4, 6, false) + "," +
                    plain_chars(e + 24, 3, false) + "," + plain_chars(e + 10, 13, true));
    }
    return v;
}

// Walks the block with the cursor `at`: header, device entries, data header, then weather records
// of varying length. Each step is checked before it is copied, and an early return hands back what
// was complete so far.
TAcpRecords parse_acp_status(const uint8_t* block, size_t length) {
    TAcpRecords a;
    if (length > kAcpStatusLength) length = kAcpStatusLength;
    if (length < kAcpHeader) return a;
    std::copy(block, block + kAcpHeader, a.header.begin());
    size_t at = kAcpHeader;
    const int n = a.header[21];
    if (n > 0 && n <= kAcpMaxSdi) {
        // All the entries must fit or none is copied; sdi_count is set only after the loop, so it
        // stays 0 on this return.
        if (at + size_t(n) * kAcpSdiEntry > length) return a;
        for (int i = 0; i < n; ++i) {
            std::copy(block + at, block + at + kAcpSdiEntry, a.sdi[size_t(i)].begin());
            // The high half of an entry's first byte tells its kind, 1 being the one with a
            // heater. If several match, the last one's index is kept for heater_command.
            if ((a.sdi[size_t(i)][0] >> 4) == 1) {
                a.heater_present = true;
                a.heater_index = i;
            }
            at += kAcpSdiEntry;
        }
        a.sdi_count = n;
    }
    // `at` never passes `length` here, so the unsigned subtraction cannot wrap around.
    if (length - at < kAcpDataHeader) return a;
    std::copy(block + at, block + at + kAcpDataHeader, a.data_header.begin());
    at += kAcpDataHeader;
    const int m = a.data_header[22];
    if (m > 0 && m <= kAcpMaxWeather)
        for (int i = 0; i < m; ++i) {
            // The length word sits at offset 2 of the record, so four bytes must be there before
            // it can be read.
            if (length - at < 4) break;
            const size_t len = be16(block + at + 2);
            // A record that claims no bytes, more than its slot or more than
            // arrived ends the parse.
            if (len < 4 || len > kAcpWeatherSlot || len > length - at) break;
            // A record shorter than its slot leaves the rest zero, so acp_data_rows can read its
            // fixed offsets without looking at the length.
            std::copy(block + at, block + at + len, a.weather[size_t(i)].begin());
            // Counted only after the copy, so a break leaves the number of whole records.
            a.weather_count = i + 1;
            at += len;
        }
    return a;
}

std::string sdi_phase_text(int phase) {
    if (phase >= 0 && phase < int(std::size(kSdiPhases))) return kSdiPhases[phase];
    return std::to_string(phase);
}

std::string heater_timer_text(uint32_t t) {
    if (t == 0) return "Heater Disabled";
    // This marker must be tested before the ranges, or it would show as a time of thousands of
    // days.
    if (t == 0x5A5A5A5A) return "Heater Enabled";
    if (t < 120) return std::to_string(t) + " seconds";
    // The unit changes at 120 seconds, one hour and one day: 119 stays in seconds, 120 becomes 2
    // minutes and 5400 becomes 1.5 hours.
    if (t <= 3599) return fixed_text(t / 60.0, 4, 2) + " minutes";
    if (t <= 86399) return fixed_text(t / 3600.0, 4, 2) + " hours";
    return fixed_text(t / 86400.0, 4, 2) + " days";
}

TGridRows acp_status_rows(const TAcpRecords& a) {
    static const char* const kTitles[] = {
        "Firmware Version",      "Hardware Version",  "Serial Number",    "Seconds Since Boot",
        "Seconds Since Re-Sync", "V610 Comm. Errors", "ACP Comm. Errors", "Status"};
    TGridRows rows;
    const uint8_t* h = a.header.data();
    // The first two header bytes are the firmware version; both are zero when the parse copied no
    // header.
    const bool present = h[0] != 0 || h[1] != 0;
    std::vector<std::string> v(8);
    if (present) {
        v[0] = std::to_string(h[0]) + "." + std::to_string(h[1]);
        v[1] = std::to_string(h[20]);
        v[2] = std::to_string(be32(h + 8));
        v[3] = std::to_string(be32(h + 12));
        v[4] = std::to_string(be32(h + 16));
        v[5] = std::to_string(be16(h + 4));
        v[6] = std::to_string(be16(h + 6));
        static const std::pair<uint8_t, const char*> kFlags[] = {
            {0x10, "Sens Pwr Dis"}, {0x20, "Sens Pwr OK"}, {0x40, "Heat Pwr OK"}, {0x01, "PF-SDI"},
            {0x02, "PF-A1&2"},      {0x04, "PF-A3&4"},     {0x08, "PF-A5"}};
        // The names follow the table's order, not the bit order: 0x21 gives "Sens Pwr OK,PF-SDI".
        for (auto [bit, text] : kFlags)
            if (h[23] & bit) v[7] += (v[7].empty() ? "" : ",") + std::string(text);
    }
    for (size_t i = 0; i < 8; ++i)
        rows.emplace_back(kTitles[i], v[i]);
    // The eight titles are returned even without a processor, with empty values, so the grid keeps
    // its shape.
    if (!present) return rows;
    for (int i = 0; i < a.sdi_count; ++i) {
        const uint8_t* e = a.sdi[size_t(i)].data();
        rows.emplace_back("SDI Device", "WXT5x0");
        // Only the low half of the byte is the address: 0x12 shows as "C".
        rows.emplace_back("SDI Address", std::string(1, char('A' + (e[0] & 0x0F))));
        rows.emplace_back("SDI Phase", sdi_phase_text(e[1]));
        rows.emplace_back("Heater Timer", heater_timer_text(be32(e + 4)));
        // A short string: its length byte, bounded by the entry.
        const size_t len = std::min<size_t>(e[8], kAcpSdiEntry - 9);
        rows.emplace_back("Description", plain_chars(e + 9, len, false));
    }
    return rows;
}

TGridRows acp_data_rows(const TAcpRecords& a) {
    static const char* const kTitles[] = {"Analog Input 1 Voltage",
                                          "Analog Input 2 Voltage",
                                          "Analog Input 3 Voltage",
                                          "Analog Input 4 Voltage",
                                          "Analog Input 5 Voltage",
                                          "Supply Voltage",
                                          "Pressure",
                                          "Temperature",
                                          "Humidity",
                                          "Current"};
    TGridRows rows;
    const uint8_t* d = a.data_header.data();
    // The data header carries its own length at offset 2. A header left cleared by the parse has 0
    // there, so its values stay blank instead of showing as zeros.
    const bool data = be16(d + 2) >= kAcpDataHeader;
    std::vector<std::string> v(10);
    if (data) {
        // The voltages are signed steps of 0.0005 V: a raw 10000 is 5 V and 0xD8F0 is -5 V.
        for (int i = 0; i < 5; ++i)
            v[size_t(i)] = fixed_text(int16_t(be16(d + 4 + 2 * i)) * 0.0005, 6, 4) + " V";
        v[5] = tenths(int16_t(be16(d + 14))) + " V";
        v[6] = std::to_string(be32(d + 24)) + " ubar";
        v[7] = tenths(int16_t(be16(d + 18))) + " C";
        v[8] = std::to_string(d[23]) + " %";
        v[9] = tenths(int16_t(be16(d + 16))) + " ma";
    }
    for (size_t i = 0; i < 10; ++i)
        rows.emplace_back(kTitles[i], v[i]);
    if (!data) return rows;
    for (int i = 0; i < a.weather_count; ++i) {
        const uint8_t* w = a.weather[size_t(i)].data();
        // Signed and unsigned fields need separate readers: 0xFFF6 is -1.0 through s16 but 6552.6
        // through u16.
        auto s16 = [&](size_t o) { return tenths(int16_t(be16(w + o))); };
        auto u16 = [&](size_t o) { return tenths(be16(w + o)); };
        rows.emplace_back("SDI Device", "WXT5x0");
        rows.emplace_back("Wind Direction", std::to_string(int16_t(be16(w + 4))) + " deg.");
        rows.emplace_back("Wind Speed", u16(6) + " m/sec");
        rows.emplace_back("Pressure", u16(8) + " mbar");
        rows.emplace_back("Temperature", s16(10) + " C");
        rows.emplace_back("Humidity", u16(12) + " %");
        rows.emplace_back("Rain Intensity", u16(14) + " mm/hour");
        rows.emplace_back("Hail Intensity", u16(16) + " hits/sq cm");
        rows.emplace_back("Heater Temperature", s16(18) + " C");
        rows.emplace_back("Heater Voltage", u16(20) + " V");
        rows.emplace_back("Supply Voltage", u16(22) + " V");
        rows.emplace_back("Reference Voltage", fixed_text(be16(w + 24) * 0.001, 5, 3) + " V");
    }
    return rows;
}

// Fills the fixed part of the body first, then works out the time word: 0 to disable, a marker to
// enable without limit, or a number of seconds. These are the same values that heater_timer_text
// reads back.
THeaterCommand heater_command(const TAcpRecords& a, THeaterChoice choice, const std::string& text,
                              bool days) {
    THeaterCommand c;
    c.body[0] = 0x10;
    put_be16(c.body.data() + 2, 12);
    // The index is also 0 when no heater was parsed; only heater_present tells the two cases
    // apart.
    c.body[4] = uint8_t(a.heater_index);
    uint32_t time = 0;
    if (choice == THeaterChoice::enable) {
        time = 0x5A5A5A5A;
    } else if (choice == THeaterChoice::enable_for) {
        const char* s = text.c_str();
        char* end = nullptr;
        const double value = std::strtod(s, &end);
        // strtod skips blanks in front but not behind, so trailing spaces are passed over here;
        // whatever else follows the number, as in "5 min", is refused. The isfinite test is needed
        // because strtod also accepts "inf" and "nan".
        while (end && *end == ' ')
            ++end;
        if (end == s || !end || *end != 0 || !std::isfinite(value)) {
            c.message = "Invalid Time Format";
            return c;
        }
        // "1.5" gives 90 seconds in minutes and 129600 in days.
        const float seconds = float(value * (days ? 86400.0 : 60.0));
        // The lower limit leaves a little room for rounding, and 59.9 is still sent as 60. The
        // upper limit keeps a timed request below the enable marker 0x5A5A5A5A, which is
        // 1515870810: floats of this size are 128 apart, and the largest that passes is
        // 1515870720.
        if (!(seconds >= 59.9f) || !(seconds < 1515870809.0f)) {
            c.message = "Invalid Time Value, must be at least 1 minute";
            return c;
        }
        time = uint32_t(std::nearbyint(double(seconds)));
    }
    put_be32(c.body.data() + 8, time);
    // Set only once every check has passed. On an error return the body is already partly filled,
    // so callers must go by `ok`.
    c.ok = true;
    return c;
}
