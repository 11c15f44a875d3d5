/*
 * Builds the text of the EnvProc page's two grids. The status grid comes from a block of two
 * processor records: envproc_status_rows sizes it for both, then fill_column writes one column per
 * processor present. The data grid comes from the station's atomic arrays, which
 * on_one_second_data fills and clear_envproc_values empties; the upper half of the index range
 * belongs to the second processor. show_envproc_state makes the page current and depends on the
 * flag that has_envproc reads.
 */
#include "mirva2/core/envprocpage.h"

#include <algorithm>
#include <cstdio>

#include "mirva2/core/gensup.h"
#include "mirva2/core/station.h"
#include "mirva2/core/statustab.h"

// The index is the grid row, so the order must match the texts array in fill_column; a name moved
// here alone would label another value.
const std::array<const char*, kEnvProcStatusRows + 1> kEnvProcRowNames = {
    "Parameter",         "Internal Temp.",
    "Humidity",          "Pressure",
    "Analog Input 1",    "Analog Input 2",
    "Analog Input 3",    "Input Voltage",
    "Secs Since Boot",   "Secs Since Re-Sync",
    "Re-Sync Count",     "PLL State",
    "Initial VCO",       "Time Error",
    "Best VCO",          "Since Track/Lock",
    "VCO Control",       "Comm. Errors",
    "SDI Devs, Aux I/O", "Analog Gain/Chops",
    "Processor ID",      "Models",
    "Versions",          "Base Serial",
    "ADC Serial"};

namespace {

constexpr size_t kRecordSize = 240;
// Four entries from offset 100 end at 212, just where the ADC serial number begins. That is the
// room behind kMaxSdiDevices.
constexpr size_t kSdiSize = 28;
constexpr size_t kMaxText = 255;

std::string fixed(int width, int decimals, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    return buf;
}

std::string cut(std::string text) {
    if (text.size() > kMaxText) text.resize(kMaxText);
    return text;
}

// A text field read only within its width, ended early by a NUL.
std::string field(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The record's own count is limited here. Both the sizing of the grid and the filling of it use
// this function, so the rows always suffice.
int sdi_count(const uint8_t* r) {
    return std::min<int>(rd16(r, 58), kMaxSdiDevices);
}

std::string pll_text(uint16_t state) {
    switch (state) {
    case 0:
        return "Off";
    case 64:
        return "Hold";
    case 128:
        return "Track";
    case 192:
        return "Lock";
    default:
        return "Unknown";
    }
}

// The highest byte belongs to the first input. The low three bits are a power of two and bit 3 is
// the chop state: 0x0B020000 with two inputs gives "8/On,4/Off".
std::string gain_text(uint32_t word, unsigned inputs) {
    std::string text;
    // The input count is a 16-bit field of the record, so the loop also stops once the text
    // exceeds the limit; cut then trims the rest.
    for (unsigned k = 0; k < inputs && text.size() <= kMaxText; ++k) {
        // The word holds four inputs; later ones read as 0, because a shift by a negative amount
        // would be undefined.
        const uint8_t b = k < 4 ? uint8_t(word >> (24 - 8 * k)) : 0;
        if (k) text += ",";
        text += std::to_string(1u << (b & 7)) + (b & 8 ? "/On" : "/Off");
    }
    return cut(text);
}

std::string sensor_model(uint8_t code) {
    switch (code) {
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

// Writes one processor's column. The caller must have sized the rows for this record's SDI entries
// and checked that its version word is not 0.
void fill_column(const uint8_t* r, std::vector<TEnvProcRow>& rows, size_t col) {
    const uint16_t flags = rd16(r, 62);
    const uint16_t inputs = rd16(r, 64);
    const uint16_t version = rd16(r, 60);
    const uint32_t id = rd32(r, 32);
    auto on_off = [&](int bit) { return flags & (1u << bit) ? ", On" : ", Off"; };
    // The empty first text keeps the index equal to the row number. Signed readings are cast to
    // int32_t before scaling, so a raw -35 becomes "-3.5 C" and not a huge positive number. The
    // processor ID splits into bit fields: 0x02053400 is shown as "2.5:1.5". The serial numbers
    // are stored low word first, hence the higher offset is passed first.
    const std::string texts[kEnvProcStatusRows + 1] = {
        "",
        fixed(3, 1, int32_t(rd32(r, 80)) * 0.1) + " C",
        std::to_string(rd16(r, 74)) + "%",
        std::to_string(rd32(r, 76)) + "\xB5"
                                      "bar",
        inputs >= 1 ? std::to_string(int32_t(rd32(r, 84))) : "N/A",
        inputs >= 2 ? std::to_string(int32_t(rd32(r, 88))) : "N/A",
        inputs >= 3 ? std::to_string(int32_t(rd32(r, 92))) : "N/A",
        fixed(3, 1, rd16(r, 72) * 0.1),
        cut(std::to_string(rd32(r, 36)) + (flags & 1 ? ", CfgFault" : "")),
        std::to_string(rd32(r, 40)),
        std::to_string(rd32(r, 44)),
        pll_text(rd16(r, 20)),
        fixed(4, 2, rdf(r, 0)),
        fixed(8, 6, rdf(r, 4)),
        fixed(4, 2, rdf(r, 8)),
        fixed(3, 1, rd32(r, 12) / 1000.0),
        std::to_string(int32_t(rd32(r, 16))),
        std::to_string(rd32(r, 48)) + "," + std::to_string(rd32(r, 52)),
        cut(std::to_string(rd16(r, 58)) + on_off(1) + on_off(2)),
        gain_text(rd32(r, 68), inputs),
        std::to_string(id >> 24) + "." + std::to_string((id >> 16) & 15) + ":" +
            std::to_string((id >> 13) & 7) + "." + std::to_string((id >> 10) & 7),
        cut(std::string(r[66] == 1 ? "Base1" : "?????") + "," + sensor_model(r[220])),
        std::to_string(version >> 8) + "." + std::to_string(version & 0xFF) + "," +
            std::to_string(r[67]) + "," + std::to_string(r[221]),
        serial_to_hex(rd32(r, 28), rd32(r, 24)),
        serial_to_hex(rd32(r, 216), rd32(r, 212))};
    for (int row = 1; row <= kEnvProcStatusRows; ++row)
        rows[size_t(row)][col] = texts[row];
    for (int k = 0; k < sdi_count(r); ++k) {
        const uint8_t* e = r + 100 + kSdiSize * size_t(k);
        // A zero address byte becomes an empty text, so that no NUL gets into the cell.
        const std::string address = e[0] ? std::string(1, char(e[0])) : std::string();
        rows[size_t(kEnvProcStatusRows + 1 + k)][col] =
            cut(address + "," + field(e + 4, 6) + "," + field(e + 24, 3) + "," + field(e + 10, 13));
    }
}

} // namespace

std::vector<TEnvProcRow> envproc_status_rows(const uint8_t* block) {
    // The first pass finds the last row needed. Processors with 1 and 3 SDI entries give 27, so 28
    // rows with the heading; with no processor the 24 named rows remain with empty columns.
    int last = kEnvProcStatusRows;
    for (size_t p = 0; p < 2; ++p) {
        const uint8_t* r = block + kRecordSize * p;
        if (rd16(r, 60) != 0) last = std::max(last, kEnvProcStatusRows + sdi_count(r));
    }
    std::vector<TEnvProcRow> rows(size_t(last) + 1);
    rows[0] = {"Parameter", "Serial 1", "Serial 2"};
    for (int row = 1; row <= last; ++row)
        rows[size_t(row)][0] =
            row <= kEnvProcStatusRows ? kEnvProcRowNames[size_t(row)] : "SDI Device";
    for (size_t p = 0; p < 2; ++p) {
        const uint8_t* r = block + kRecordSize * p;
        if (rd16(r, 60) != 0) fill_column(r, rows, p + 1);
    }
    return rows;
}

std::string envproc_channel_name(int c) {
    static const char* const analog[12] = {
        "Analog 1 Input 40Hz", "Analog 1 Input 20Hz", "Analog 1 Input 10Hz", "Analog 1 Input 1Hz",
        "Analog 2 Input 40Hz", "Analog 2 Input 20Hz", "Analog 2 Input 10Hz", "Analog 2 Input 1Hz",
        "Analog 3 Input 40Hz", "Analog 3 Input 20Hz", "Analog 3 Input 10Hz", "Analog 3 Input 1Hz"};
    static const char* const housekeeping[6] = {"Int. Pressure", "Internal Temp.", "Int. Humidity",
                                                "Input Voltage", "PLL Offset",     "VCO Control"};
    static const char* const weather[11] = {
        "WXT520 Wind Dir.",    "WXT520 Wind Speed",   "WXT520 Pressure",     "WXT520 Temperature",
        "WXT520 Humidity",     "WXT520 Rain Intens.", "WXT520 Hail Intens.", "WXT520 Heater Temp.",
        "WXT520 Heater Volts", "WXT520 Supply Volts", "WXT520 3.5V Ref."};
    // Channels between the three groups, such as 12 to 15 and 22 to 31, have no name and give an
    // empty text.
    if (c >= 0 && c < 12) return analog[c];
    if (c >= 16 && c <= 21) return housekeeping[c - 16];
    if (c >= 32 && c <= 42) return weather[c - 32];
    return {};
}

std::string format_envproc_value(int32_t n, int c) {
    // Many channels count tenths, so this text is prepared once: 123 on channel 19 becomes "12.3
    // Volts".
    const std::string t = fixed(3, 1, n * 0.1);
    switch (c) {
    case 16:
        // The literal is split because a hex escape takes in following hex digits, and the b and a
        // of "bar" would count as such.
        return std::to_string(n) + " \xB5"
                                   "bar";
    case 17:
    case 35:
    case 39:
        return t + " C";
    case 18:
        return std::to_string(n) + "%";
    case 19:
    case 40:
    case 41:
        return t + " Volts";
    case 20:
        return std::to_string(n) + " usec";
    case 32:
        return std::to_string(n) + " Deg.";
    case 33:
        return t + " m/sec";
    case 34:
        // The product is formed in 64 bits, since a large reading times 100 can exceed int32_t.
        return std::to_string(int64_t(n) * 100) + " \xB5"
                                                  "bar";
    case 36:
        return t + " %";
    case 37:
        return t + " mm/h";
    case 38:
        return t + " hits/cm\xB2h";
    case 42:
        return fixed(5, 3, n * 0.001) + " Volts";
    default:
        return std::to_string(n);
    }
}

std::vector<TEnvProcRow> envproc_data_rows(const std::array<std::atomic<int32_t>, 256>& values,
                                           const std::array<std::atomic<uint8_t>, 256>& arrived) {
    // Holds the row number plus one for a channel, with 0 for none yet. At most 128 rows arise, so
    // a byte is enough.
    std::array<uint8_t, 128> row_of{};
    std::vector<TEnvProcRow> rows;
    for (size_t i = 0; i < 256; ++i) {
        if (!arrived[i].load(std::memory_order_relaxed)) continue;
        // The low seven bits are the channel: index 145 is channel 17 of the second processor.
        const int c = int(i & 127);
        if (!row_of[size_t(c)]) {
            rows.push_back({envproc_channel_name(c), {}, {}});
            row_of[size_t(c)] = uint8_t(rows.size());
        }
        // Indexes below 128 fill column 1, the others column 2. A channel both processors report
        // shares the row made on its first visit.
        rows[row_of[size_t(c)] - 1u][i < 128 ? 1 : 2] =
            format_envproc_value(values[i].load(std::memory_order_relaxed), c);
    }
    return rows;
}

void clear_envproc_values(TStationRecord& s) {
    for (auto& v : s.envproc_values)
        v.store(0, std::memory_order_relaxed);
    // The marks decide which channels get a row; zeroed values alone would still be listed as
    // readings.
    for (auto& a : s.envproc_arrived)
        a.store(0, std::memory_order_relaxed);
}

bool has_envproc(const TStationRecord& s) {
    // The processor flag is bit 6 of the 16-bit word at offset 26.
    return rd16(s.config_copy[1].data(), 26) & 0x0040;
}

bool show_envproc_state(TStationRecord& s) {
    if (has_envproc(s)) {
        set_visible_page(s, kPageEnvProc);
        return true;
    }
    // Without a processor the library keeps polling what it polled.
    std::lock_guard<std::recursive_mutex> lock(s.station_lock);
    // Just the page number is set here, under the station lock, without going through
    // set_visible_page.
    s.visible_page = kPageEnvProc;
    return false;
}
