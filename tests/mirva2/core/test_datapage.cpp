// The Data page's texts from its status blocks, the one-second callback's
// slots, and the sliding window's painting across the sequence wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "mirva2/core/datapage.h"

namespace {

// Stores the low 16 bits of `v` in host byte order; memcpy works at any alignment. Nothing checks
// the offset, so `off + 2` must not exceed N.
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, int v) {
    const auto w = uint16_t(v);
    std::memcpy(&b[off], &w, 2);
}
// The 64-bit parameter takes both 4000000000 and negative readings. Conversion wraps modulo 2^32,
// so -1234 is stored as the pattern that a signed 32-bit read turns back into -1234.
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, int64_t v) {
    const auto w = uint32_t(v);
    std::memcpy(&b[off], &w, 4);
}

// Options bit 4 sends the value to `one_hertz`, bit 8 to `envproc_values`; bits 1 and 2 alone
// store nothing. The main slot matches the source's low three bits (0xE3 gives 3, 9 gives 1),
// while the environmental slot is `source_parameter` itself.
TEST(DataPageOneSecond, ValuesLandInTheirSlotsAndRaiseTheirPagesFlag) {
    struct Row {
        uint16_t options;
        uint8_t source, parameter;
        int main_slot, env_slot; // -1: none
    };
    const Row rows[] = {
        {4 | 1, 0xE0 | 3, 0, 3, -1}, // a main channel of a selected queue too
        {4, 9, 0, 1, -1},            // index 9 lands in slot 1
        {8, 252, 145, -1, 145},
        {8 | 2, 252, 16, -1, 16},
        {1, 0xE2, 0, -1, -1}, // neither flag: nothing
        {2, 252, 17, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options);
        TStationRecord s;
        lib610::TOneSecondData d;
        d.options = r.options;
        d.source = r.source;
        d.source_parameter = r.parameter;
        d.count = 1;
        d.values[0] = -123456;
        on_one_second_data(s, d);
        EXPECT_EQ(s.data_page_refresh.load(), r.main_slot >= 0);
        EXPECT_EQ(s.envproc_page_refresh.load(), r.env_slot >= 0);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.one_hertz[size_t(i)].load(), i == r.main_slot ? -123456 : 0);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(s.envproc_values[size_t(i)].load(), i == r.env_slot ? -123456 : 0);
            EXPECT_EQ(s.envproc_arrived[size_t(i)].load(), i == r.env_slot ? 1 : 0);
        }
    }
}

// The station thread stores while the UI thread takes the flag and reads:
// run under the thread sanitizer, this shows the values and flags race-free.
TEST(DataPageOneSecond, StationThreadAndUiThreadShareTheValues) {
    TStationRecord s;
    std::thread station([&] {
        lib610::TOneSecondData d;
        d.count = 1;
        // Source 0xE1 means main slot 1. Odd k go there and even k to environmental index 145, so
        // the last values stored are 1999 and 2000.
        for (int k = 1; k <= 2000; ++k) {
            d.options = k % 2 ? 4 : 8;
            d.source = 0xE1;
            d.source_parameter = 145;
            d.values[0] = k;
            on_one_second_data(s, d);
        }
    });
    int32_t last = 0;
    // The flag is taken before the value is read, so a store landing in between raises it again
    // for a later pass. The value may be newer than the one that raised the flag, hence GE. A loop
    // that sees no flag passes too.
    for (int k = 0; k < 2000; ++k)
        if (s.data_page_refresh.exchange(false)) {
            const int32_t v = s.one_hertz[1].load();
            EXPECT_GE(v, last);
            last = v;
        }
    // The join comes first, because only then are the station thread's last stores certain to be
    // visible to the two final checks.
    station.join();
    EXPECT_EQ(s.one_hertz[1].load(), 1999);
    EXPECT_EQ(s.envproc_values[145].load(), 2000);
}

TEST(DataPageTexts, DataPort) {
    std::array<uint8_t, 32> b{};
    // 4000000000 lies above the signed 32-bit maximum of 2147483647, so the expected text needs an
    // unsigned read.
    put32(b, 0, 4000000000);
    put32(b, 4, 7);
    put32(b, 8, 12);
    put32(b, 12, 3);
    put32(b, 16, 65536);
    put32(b, 20, 99); // not shown
    put16(b, 28, 25);
    struct Row {
        uint16_t interface, flags;
        const char* text;
        bool reduced;
    };
    // Interfaces 0 and 2 read as serial ports one number higher. The pair 0x7FFF and 0x8000 shows
    // that the top flag bit alone decides `reduced_memory`.
    const Row rows[] = {{0, 0, "Serial 1", false},
                        {2, 0x7FFF, "Serial 3", false},
                        {3, 0x8000, "Ethernet", true},
                        {4, 0, "None", false}};
    for (const Row& r : rows) {
        put16(b, 24, r.interface);
        put16(b, 26, 1); // the logical port
        put16(b, 30, r.flags);
        const TDataPortTexts t = data_port_texts(b.data());
        EXPECT_EQ(t.sent, "4000000000");
        EXPECT_EQ(t.resent, "7");
        EXPECT_EQ(t.fill, "12");
        EXPECT_EQ(t.sequence_errors, "3");
        EXPECT_EQ(t.used, "65536");
        EXPECT_EQ(t.retransmission, "2.5");
        EXPECT_EQ(t.interface, r.text);
        EXPECT_EQ(t.reduced_memory, r.reduced);
    }
}

// Each row fills one 12-byte entry: seconds since 2000, count, flags, minutes on. The newer model
// answers through `state`, `last`, `count` and `time_on`, the older one through a grid whose cells
// are last, count, state and time on. A nullopt leaves a label alone, while an empty text clears
// it.
TEST(DataPageTexts, StorageDeviceAndDialer) {
    struct Row {
        bool newer;
        size_t entry; // 0, 1 or 3 (rows 1, 2, 3)
        uint16_t flags;
        uint32_t connections;
        const char* state;
        const char* last; // nullptr: kept
        const char* count;
    };
    // The low flag bits count time-outs: 0xC123 on the newer model holds 0x123 = 291. A dialer has
    // a state number above its count, so (8 << 5) | 5 gives 5 time-outs and "Hangup Requested".
    // Entry e owns connection bits e and e + 4: 0x11 serves entry 0 and 0x88 entry 3, while 0x01
    // on entry 1 adds nothing.
    const Row rows[] = {
        // The newer model's entry 1 goes to the communications labels.
        {true, 1, 0xC123, 0, "Continuous, 291 Timeouts", "", nullptr},
        {true, 1, 0x9002, 0, "Automatic On, Lockout, 2 Timeouts", "2000-01-01 01:00:00", "4"},
        {true, 1, 0x0000, 0, "Off", "2000-01-01 01:00:00", "4"},
        // Storage devices: connection bits by interface, continuous keeps the count.
        {false, 0, 0x6000, 0x11, "Manual On, Connected, Accept Any", "2000-01-01 01:00:00", "4"},
        {false, 3, 0xE005, 0x88, "Continuous, 5 Timeouts, Connected, Accept Any", "", nullptr},
        {false, 1, 0x2000, 0x01, "Off", "2000-01-01 01:00:00", "4"},
        // Dialers.
        {false, 1, 0x9000 | (8 << 5) | 5, 0, "Manual, 5 Timeouts, Hangup Requested",
         "2000-01-01 01:00:00", "4"},
        {false, 0, 0x8000 | 0x1800 | 0x4000 | (23 << 5), 0, "Automatic, Lockout",
         "2000-01-01 01:00:00", "4"},
        {false, 0, 0x8000 | 0x0800 | (22 << 5), 0, "Answer, Discovery Error", "2000-01-01 01:00:00",
         "4"},
        {false, 3, 0x8000, 0, "Off, Not Dial In-Out", "2000-01-01 01:00:00", "4"},
        {false, 3, 0x0000, 0, "Not a Crell or Dialer", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        std::array<uint8_t, 48> b{};
        // Entry 2 would span bytes 24 to 35 and overlap the connection word at 32. Entry 3 fills
        // bytes 36 to 47, up to the block's end, and appears as grid row 2.
        const size_t off = r.entry * 12;
        put32(b, off, 3600);
        put32(b, off + 4, 4);
        put16(b, off + 8, r.flags);
        put16(b, off + 10, 17);
        put32(b, 32, r.connections);
        const TStorageView v = storage_device_view(b.data(), r.newer, 0, "yyyy-mm-dd hh:nn:ss");
        if (r.newer) {
            EXPECT_EQ(v.state, r.state);
            EXPECT_EQ(v.last, TKeptText(r.last));
            EXPECT_EQ(v.count, r.count ? TKeptText(r.count) : std::nullopt);
            EXPECT_EQ(v.time_on, "17Mins");
            continue;
        }
        const auto& cells = v.grid[r.entry == 3 ? 2 : r.entry];
        EXPECT_EQ(cells[2], TKeptText(r.state));
        EXPECT_EQ(cells[0], TKeptText(r.last));
        EXPECT_EQ(cells[1], r.count ? TKeptText(r.count) : std::nullopt);
        EXPECT_EQ(cells[3], TKeptText(r.flags ? "17Mins" : ""));
    }
    // A power-up time of 0 reads "Never"; the clock offset moves the others.
    std::array<uint8_t, 48> b{};
    put16(b, 8, 0x8000);
    // With the clock offset, 60 + 3600 = 3660 s reads 01:01. Entry 0 must be tested for zero
    // before the offset is added, or it would read 01:00 in place of "Never".
    put32(b, 12, 60);
    put16(b, 20, 0x8000);
    const TStorageView v = storage_device_view(b.data(), false, 3600, "hh:nn");
    EXPECT_EQ(v.grid[0][0], TKeptText("Never"));
    EXPECT_EQ(v.grid[1][0], TKeptText("01:01"));
}

TEST(DataPageTexts, AuxiliaryConversionsFollowTheLength) {
    struct Row {
        int length;
        int shown; // conversions kept; -1: the labels keep what they show
    };
    // The length counts an 8-byte header plus 4 bytes per conversion: (24 - 8) / 4 = 4. Length 8
    // leaves none and gives nullopt. Lengths 1000 and 65535 are capped at eight conversions, and
    // 65535 must not be read as -1.
    const Row rows[] = {{40, 8}, {24, 4}, {12, 1}, {8, -1}, {0, -1}, {1000, 8}, {65535, 8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        std::array<uint8_t, 40> b{};
        put16(b, 0, r.length);
        for (size_t i = 0; i < 8; ++i)
            put32(b, 8 + 4 * i, -int(i) - 1);
        const auto values = aux_adc_values(b.data());
        if (r.shown < 0) {
            EXPECT_FALSE(values);
            continue;
        }
        ASSERT_TRUE(values);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ((*values)[size_t(i)], i < r.shown ? -i - 1 : 0);
    }
}

// Field order matters, because the rows initialise by position. In `valid`, bit 0 covers pressure
// and bit 1 internal temperature; 15 shows all four readings. Pressure is scaled by `decimals`,
// the others by fixed factors: 215 is 21.5, 456 is 45.6, but external -1234 is -12.34.
struct Sensor {
    uint16_t type, number, units, decimals, valid;
    int32_t pressure, internal, humidity, external;
};
std::array<uint8_t, 68> sensor_block(const Sensor& a, const Sensor& b) {
    std::array<uint8_t, 68> block{};
    size_t off = 4;
    for (const Sensor& s : {a, b}) {
        put16(block, off + 2, s.type);
        put16(block, off + 4, s.number);
        put16(block, off + 8, s.units);
        put16(block, off + 12, s.decimals);
        put16(block, off + 14, s.valid);
        put32(block, off + 16, s.pressure);
        put32(block, off + 20, s.internal);
        put32(block, off + 24, s.humidity);
        put32(block, off + 28, s.external);
        off += 32;
    }
    return block;
}

TEST(DataPageTexts, SerialSensors) {
    struct Row {
        const char* what;
        Sensor first, second;
        std::array<std::string, 5> col1, col2;
    };
    // The sensor number picks the column, 0 or 1. Number 2 stops the scan, so the good entry after
    // it is not shown either, whereas type 0 is merely skipped. Units 9 and decimals 8 are out of
    // range, so 12345 appears unscaled and without a unit.
    const Row rows[] = {
        {"MET3 and a pressure sensor",
         {3, 0, 2, 1, 15, 10132, 215, 456, -1234},
         {1, 1, 1, 3, 1, 14696, 99, 99, 99},
         {"MET3", "1013.2 hPa", "21.5 C", "45.6 %", "-12.34 C"},
         {"Pressure", "14.696 psi", "", "", ""}},
        {"sensor number 2 ends the scan",
         {1, 2, 1, 0, 15, 5, 5, 5, 5},
         {1, 1, 1, 0, 15, 5, 5, 5, 5},
         {},
         {}},
        {"type 0 is not shown",
         {0, 0, 2, 0, 15, 5, 5, 5, 5},
         {3, 1, 8, 0, 1, 7, 0, 0, 0},
         {},
         {"MET3", " 7 m Wasser", "", "", ""}},
        {"units and decimals beyond the tables",
         {1, 0, 9, 8, 3, 12345, -7, 0, 0},
         {},
         {"Pressure", "12345", "-7 C", "", ""},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::array<TSerialSensorValue, 2> values{};
        const auto block = sensor_block(r.first, r.second);
        const TSerialSensorGrid grid = serial_sensor_view(block.data(), values);
        EXPECT_EQ(grid[0], r.col1);
        EXPECT_EQ(grid[1], r.col2);
    }
    std::array<TSerialSensorValue, 2> values{};
    // A `valid` of 14 clears the pressure bit only. The second entry carries number 1, which keeps
    // it off `values[0]`.
    const auto block =
        sensor_block({3, 0, 2, 1, 14, 10132, 215, 456, -1234}, {0, 1, 0, 0, 0, 0, 0, 0, 0});
    serial_sensor_view(block.data(), values);
    EXPECT_DOUBLE_EQ(values[0].pressure, 1013.2); // computed even when not valid
    EXPECT_DOUBLE_EQ(values[0].internal_temperature, 21.5);
    EXPECT_NEAR(values[0].humidity, 45.6, 1e-9);
    EXPECT_DOUBLE_EQ(values[0].external_temperature, -12.34);
    EXPECT_EQ(std::memcmp(values[0].entry.data(), block.data() + 4, 32), 0);
}

// ---- Sliding window.

TSliderState window(uint16_t start, uint16_t newest, std::initializer_list<uint16_t> received) {
    TSliderState w;
    w.start = start;
    w.newest = newest;
    // Cells are sequences modulo 256, held as bits in 32-bit words. For 65531, & 255 gives 251,
    // the word is 251 >> 5 = 7 and the bit 65531 & 31 = 27; 7 * 32 + 27 = 251.
    for (uint16_t seq : received)
        w.received[(seq & 255) >> 5] |= 1u << (seq & 31);
    return w;
}

std::vector<std::pair<int, bool>> cells_of(const TWindowStep& step) {
    std::vector<std::pair<int, bool>> out;
    for (const TCellPaint& c : step.cells)
        out.emplace_back(c.cell, c.lime);
    return out;
}

// The steps share one `w` and must run in this order, since each expects only the difference from
// the cells and marker left by the one before.
TEST(SlidingWindow, PaintsOnlyWhatChangedAcrossTheWrap) {
    TSlidingWindow w;
    using Cells = std::vector<std::pair<int, bool>>;
    struct Step {
        const char* what;
        std::optional<TSliderState> status;
        bool all_red;
        Cells cells;
        int erase, marker;
    };
    // Because 65536 is a multiple of 256, the cells run on from 255 to 0 at the wrap. Moving the
    // start to 0 turns 251 and 253 red; cell 0 turns red too, as sequence 0 is no longer marked
    // received. After a refusal the old marker on cell 1 is still erased.
    const Step steps[] = {
        {"first step: all red, received lime, marker on the newest",
         window(65530, 65533, {65531, 65533}),
         true,
         {{251, true}, {253, true}},
         -1,
         253},
        {"nothing changed: nothing painted",
         window(65530, 65533, {65531, 65533}),
         false,
         {},
         -1,
         -1},
        {"two packets across the wrap: two cells",
         window(65530, 1, {65531, 65533, 0, 1}),
         false,
         {{0, true}, {1, true}},
         253,
         1},
        {"acknowledged across the wrap turn red",
         window(0, 1, {1}),
         false,
         {{0, false}, {253, false}, {251, false}},
         -1,
         -1},
        {"refused: nothing now", std::nullopt, false, {}, -1, -1},
        {"after a refusal everything is red again",
         window(0, 2, {1, 2}),
         true,
         {{1, true}, {2, true}},
         1,
         2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const TWindowStep step = step_sliding_window(w, s.status);
        EXPECT_EQ(step.all_red, s.all_red);
        EXPECT_EQ(cells_of(step), s.cells);
        EXPECT_EQ(step.erase_marker, s.erase);
        EXPECT_EQ(step.marker, s.marker);
    }
}

// From start 100 to newest 99, counted modulo 65536, lies the whole sequence space, 256 laps of
// the cells. The list must still hold 256 entries, not 65536.
TEST(SlidingWindow, WildSequencesVisitEachCellOnce) {
    TSlidingWindow w;
    TSliderState all = window(100, 99, {});
    all.received.fill(0xFFFFFFFF);
    TWindowStep step = step_sliding_window(w, all);
    EXPECT_EQ(step.cells.size(), 256u);
    // Nothing is marked received now, so the 256 cells left lime by the step before are repainted
    // red, although start and newest are equal.
    step = step_sliding_window(w, window(30000, 30000, {}));
    EXPECT_EQ(step.cells.size(), 256u);
    for (const TCellPaint& c : step.cells)
        EXPECT_FALSE(c.lime);
    reset_sliding_window(w);
    EXPECT_TRUE(step_sliding_window(w, window(0, 0, {})).all_red);
}

} // namespace
