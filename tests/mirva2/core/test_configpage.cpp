// The Configuration page's logic: the cells of the hardware group and the
// data port record the controls show and Apply sends.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/core/configpage.h"

namespace {

using TBlock = std::array<uint8_t, 52>;

// Feeds raw blocks to the Configuration page's functions and checks both directions: hardware
// words to cell texts, and the 52-byte data port record to a form and back. The form tests share
// the record from received_block. logical_port_form turns it into control values, a test edits
// these, and apply_logical_port checks the text boxes and writes the result into a copy of the
// record. Comparing whole blocks also proves which words Apply leaves as received.
uint16_t get16(const TBlock& b, size_t off) {
    uint16_t v;
    std::memcpy(&v, &b[off], 2);
    return v;
}
uint32_t get32(const TBlock& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, uint16_t v) {
    std::memcpy(&b[off], &v, 2);
}
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}

// State 0 is a good value, 1 is grey and 2 is a failed check. An all-zero serial would pass a
// CRC-8 that starts from zero, so it needs its own case to come out grey. A grey group wins over a
// failed check, as the last two rows show with the same number. The high word is printed first.
TEST(ConfigPageCells, SerialAndNumberCells) {
    // Passing values found by an independent 1-Wire CRC-8 walk of the byte order.
    struct Case {
        uint32_t low, high;
        bool grey_group;
        const char* text;
        uint8_t state;
    } cases[] = {
        {0, 0, false, "0000000000000000", 1},
        {0x133BB4C2, 0x0581F255, false, "0581F255133BB4C2", 0},
        {0x7C5D00BE, 0x3728AAB9, false, "3728AAB97C5D00BE", 0},
        {0x7C5D00BF, 0x3728AAB9, false, "3728AAB97C5D00BF", 2},
        {0x12345678, 0x9ABCDEF0, false, "9ABCDEF012345678", 2},
        {0x12345678, 0x9ABCDEF0, true, "9ABCDEF012345678", 1},
    };
    for (const auto& c : cases) {
        const TStatusCell cell = format_serial_cell(c.low, c.high, c.grey_group);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.state, c.state) << c.text;
    }
    EXPECT_EQ(format_number_cell(0, false).state, 1);
    // The largest 32-bit value shows that the cell is printed as unsigned, not as -1.
    EXPECT_EQ(format_number_cell(4294967295u, false).text, "4294967295");
    EXPECT_EQ(format_number_cell(4294967295u, false).state, 0);
    EXPECT_EQ(format_number_cell(7, true).state, 1);
}

// Version words hold the major number in the high byte and the minor in the low byte, both printed
// in decimal: 0x0159 is 1 and 0x59 = 89, hence "1.89", and 0x0A0B is "10.11".
TEST(ConfigPageCells, HardwareTexts) {
    std::array<uint8_t, 188> fixed{};
    std::array<uint8_t, 52> general{};
    put16(fixed, 16, 35);
    put16(fixed, 18, 0x0102);
    put16(fixed, 20, 32);
    put16(fixed, 22, 0x0203);
    put16(fixed, 24, 2);
    put16(fixed, 28, 0x0159);
    put16(fixed, 32, 0x0A0B);
    put32(fixed, 36, 1234);
    put32(fixed, 72, 0);
    put32(fixed, 96, 77);
    THardwareTexts t = hardware_texts(fixed.data(), general.data(), false);
    EXPECT_EQ(t.sys, "1.89");
    EXPECT_EQ(t.calt, "VCAL615");
    EXPECT_EQ(t.calv, "1.2");
    EXPECT_EQ(t.auxt, "AUXAD");
    EXPECT_EQ(t.auxv, "2.3");
    EXPECT_EQ(t.pldv, "10.11");
    EXPECT_EQ(t.ptag.text, "1234");
    EXPECT_EQ(t.vap1.state, 1);
    EXPECT_EQ(t.vap2.text, "77");
    // Clock type 2 is PTP only with both the flag and the status bit.
    EXPECT_EQ(t.clk, "u-blox 8");
    general[32] = 1;
    EXPECT_EQ(hardware_texts(fixed.data(), general.data(), false).clk, "u-blox 8");
    // With general[32] already set, this status bit completes the pair and changes the clock text.
    put16(fixed, 26, 0x0200);
    EXPECT_EQ(hardware_texts(fixed.data(), general.data(), false).clk, "External PTP");
    put16(fixed, 24, 7);
    put16(fixed, 16, 34);
    // 31 is not a known auxiliary type, so its version text is emptied too, although the word at
    // 22 still holds 2.3.
    put16(fixed, 20, 31);
    t = hardware_texts(fixed.data(), general.data(), false);
    EXPECT_EQ(t.clk, "None");
    EXPECT_EQ(t.calt, "Unknown");
    EXPECT_EQ(t.auxt, "");
    EXPECT_EQ(t.auxv, "");
}

// Timeout positions count tenths of a second, so 2400 reads "240.0". The MTU bar moves in steps of
// four bytes: 69 * 4 = 276. Position 0 of the alert bar means off rather than 0%.
TEST(ConfigPageScroll, Labels) {
    struct Case {
        int tag, position;
        const char* label;
    } cases[] = {
        {kScrMinTimeout, 2, "0.2"},    {kScrMaxTimeout, 2400, "240.0"},
        {kScrGroupTimeout, 15, "1.5"}, {kScrAckTimeout, 300, "30.0"},
        {kScrGroupSize, 0, "0"},       {kScrWindow, 128, "128"},
        {kScrMtu, 69, "276"},          {kScrAckCount, 5, "5"},
        {kScrFullAlert, 0, "Off"},     {kScrFullAlert, 85, "85%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scroll_label(c.tag, c.position), c.label) << c.tag;
}

// The words differ from one another in most places, so that a value read from or written to a
// wrong offset shows up in the comparisons.
TBlock received_block() {
    TBlock b{};
    put16(b, 0, 3);
    put16(b, 2, 0x8111); // save, piggyback, keep oldest, flooding
    put16(b, 4, 128);    // 50 %
    put16(b, 6, 276);
    put16(b, 8, 4);
    put16(b, 10, 600);
    put16(b, 12, 20);
    put16(b, 14, 5);
    put16(b, 16, 64);
    put16(b, 18, 0x1234);
    put16(b, 20, 0xABCD); // a channel mask Apply leaves alone
    put16(b, 32, 8);
    put16(b, 34, 30);
    put32(b, 36, 999);
    put16(b, 40, 1000);
    put16(b, 42, 0);
    put16(b, 44, 0x12);
    put16(b, 46, 0x5555);
    return b;
}

// The share is a fraction of 256, so 128 gives 50, and the MTU of 276 becomes position 276 / 4 =
// 69. The limit word is inverse to the rate: 1024000 / 1000 gives 1024 Bps. The flush time of 999
// is not shown; the minutes box starts at "0".
TEST(ConfigPageForm, ControlsFromRecord) {
    const TLogicalPortForm f = logical_port_form(received_block(), true, false, 332);
    EXPECT_TRUE(f.apply_visible);
    EXPECT_TRUE(f.link_flooding && f.keep_oldest && f.piggyback && f.save_eeprom);
    EXPECT_FALSE(f.stop_output || f.stop_generation || f.flush_fault || f.hotswap);
    EXPECT_FALSE(f.flush_older);
    EXPECT_EQ(f.flush_minutes, "0");
    EXPECT_FALSE(f.base96_visible);
    EXPECT_TRUE(f.digitizer_phase && f.config_change);
    EXPECT_FALSE(f.gps_power || f.smu_charging || f.calibration);
    EXPECT_EQ(f.share_percent, 50);
    EXPECT_EQ(f.position[kScrMtu], 69);
    EXPECT_EQ(f.position[kScrMaxTimeout], 600);
    EXPECT_EQ(f.position[kScrFullAlert], 0);
    EXPECT_EQ(f.max_bps, "1024");
    EXPECT_FALSE(logical_port_form(received_block(), false, false, 332).apply_visible);
    // Base-96 shows from version 333 on, or on the newer model.
    EXPECT_TRUE(logical_port_form(received_block(), true, false, 333).base96_visible);
    EXPECT_TRUE(logical_port_form(received_block(), true, true, 0).base96_visible);
}

TEST(ConfigPageForm, Base96RaisesMtu) {
    TLogicalPortForm f = logical_port_form(received_block(), true, true, 400);
    ASSERT_EQ(f.position[kScrMtu], 69);
    // Position 69 lies below the new minimum of 90 and is pulled up to it, so the MTU grows from
    // 276 to 360.
    set_base96_mtu_limit(f, true);
    EXPECT_EQ(f.position[kScrMtu], 90);
    EXPECT_EQ(scroll_label(kScrMtu, f.position[kScrMtu]), "360");
    EXPECT_EQ(scroll_range(kScrMtu, true).minimum, 90);
    set_base96_mtu_limit(f, false);
    EXPECT_EQ(f.position[kScrMtu], 90); // lowering the minimum leaves the position
    EXPECT_EQ(scroll_range(kScrMtu, false).minimum, 69);
}

TEST(ConfigPageApply, RecordSent) {
    const TBlock received = received_block();
    TLogicalPortForm f = logical_port_form(received, true, true, 400);
    f.max_bps = "8";
    f.position[kScrFullAlert] = 85;
    f.flush_older = true;
    f.flush_minutes = "10";
    f.stop_output = true;
    f.gps_power = true;
    f.digitizer_phase = false;
    set_base96_mtu_limit(f, true);
    // Apply writes into the block it is given, so it starts as a copy of the received record and
    // keeps the words the form does not cover.
    TBlock sent = received;
    ASSERT_EQ(apply_logical_port(f, 2, 100000, sent), TApplyOutcome::sent);

    TBlock expected = received;
    put16(expected, 0, 2);
    // The edits add the bits 0x4006 to the received 0x8111; the four flags that were on stay on.
    put16(expected, 2, 0xC117);
    put16(expected, 6, 360);
    put16(expected, 18, 0);
    // Ten minutes are 600 seconds, taken off the current time passed in.
    put32(expected, 36, 100000 - 600);
    // 1024000 / 8 would be 128000, too large for 16 bits, so the word stops at 64000.
    put16(expected, 40, 64000);
    // 85 percent of 256 is 217.6, rounded to 218.
    put16(expected, 42, 218);
    // The received 0x12 loses bit 0x02 for the digitizer phase and gains 0x01 for GPS power, while
    // 0x10 for the configuration change stays.
    put16(expected, 44, 0x11);
    EXPECT_EQ(sent, expected);

    // 0 minutes and 0 Bps: no flush time, no limit.
    f.flush_minutes = "0";
    f.max_bps = "0";
    ASSERT_EQ(apply_logical_port(f, 2, 100000, sent), TApplyOutcome::sent);
    EXPECT_EQ(get32(sent, 36), 0u);
    EXPECT_EQ(get16(sent, 40), 0);
    f.max_bps = "20000";
    apply_logical_port(f, 2, 100000, sent);
    // 1024000 / 20000 is 51.2, and the fraction is dropped.
    EXPECT_EQ(get16(sent, 40), 51);
}

// The minutes box is checked first, so the row with two bad boxes reports only the flush time, and
// it is checked even though flush_older is off here. Only whole numbers pass: a fraction, a
// trailing space or a value beyond 32 bits is refused. Both checks must come before the first
// write, or the block would be left half changed.
TEST(ConfigPageApply, BadBoxesSendNothing) {
    struct Case {
        const char* minutes;
        const char* bps;
        TApplyOutcome outcome;
        const char* text;
    } cases[] = {
        {"", "0", TApplyOutcome::bad_flush_time, "Bad Flush Time, Cancelled"},
        {"1.5", "0", TApplyOutcome::bad_flush_time, "Bad Flush Time, Cancelled"},
        {"ten", "x", TApplyOutcome::bad_flush_time, "Bad Flush Time, Cancelled"},
        {"0", "", TApplyOutcome::bad_bps, "Bad BPS, Cancelled"},
        {"0", "99999999999", TApplyOutcome::bad_bps, "Bad BPS, Cancelled"},
        {"0", "12 ", TApplyOutcome::bad_bps, "Bad BPS, Cancelled"},
    };
    const TBlock received = received_block();
    for (const auto& c : cases) {
        TLogicalPortForm f = logical_port_form(received, true, false, 400);
        f.flush_minutes = c.minutes;
        f.max_bps = c.bps;
        TBlock block = received;
        EXPECT_EQ(apply_logical_port(f, 1, 5000, block), c.outcome);
        EXPECT_EQ(apply_outcome_text(c.outcome), c.text);
        EXPECT_EQ(block, received) << c.minutes << "/" << c.bps;
    }
}

} // namespace
