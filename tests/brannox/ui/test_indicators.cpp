/*
 * Checks how raw status bytes turn into the phase text and marker and into the indicator colours.
 * The cases put values at fixed offsets into zeroed records, big-endian where they span several
 * bytes, and compare what the functions return. No window or datalogger is needed.
 */
#include <gtest/gtest.h>

#include <array>

#include "brannox/core/indicators.h"
#include "common/byteorder.h"

namespace {

TEST(Indicators, PhaseTextMarkerAndColour) {
    struct Case {
        uint32_t raw;   // general status bytes 12-15
        uint16_t scale; // global programming bytes 18-19
        int32_t phase;
        int marker;
        TLedColour box;
    };
    const Case cases[] = {
        {0, 100, 0, 18, TLedColour::green},
        {499999, 0, 499999, 18, TLedColour::green}, // scale 0: the middle
        {500000, 0, -500000, 18, TLedColour::green},
        {999950, 100, -50, 9, TLedColour::yellow}, // 18 + round(-9)
        {999900, 50, -100, 1, TLedColour::red},    // below 0 is drawn at 1
        {100, 50, 100, 36, TLedColour::red},       // above 36 is 36
        {10, 100, 10, 20, TLedColour::green},
    };
    // The raw count wraps at 1000000: from 500000 on, 1000000 is subtracted, so 999950 is -50. The
    // marker is 18 plus phase times 18 over scale, rounded and kept within 1 to 36; a phase of 10
    // at scale 100 gives 1.8, hence 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        std::array<uint8_t, 52> gs{};
        std::array<uint8_t, 160> gp{};
        put_be32(gs.data() + 12, c.raw);
        put_be16(gp.data() + 18, c.scale);
        TPhaseIndicator p = phase_indicator(true, gs.data(), gs.size(), gp.data(), gp.size());
        EXPECT_EQ(p.phase_us, c.phase);
        EXPECT_EQ(p.marker, c.marker);
        EXPECT_EQ(p.box, c.box);
        EXPECT_EQ(p.offset_text, std::to_string(c.phase) + "\xB5s");
    }
    std::array<uint8_t, 52> gs{};
    std::array<uint8_t, 160> gp{};
    put_be16(gs.data() + 2, 0x0010);
    EXPECT_TRUE(phase_indicator(true, gs.data(), gs.size(), gp.data(), gp.size()).maroon);
    EXPECT_FALSE(phase_indicator(false, gs.data(), gs.size(), gp.data(), gp.size()).registered);
}

TEST(Indicators, CalStatusAndClockGauge) {
    std::array<uint8_t, 52> gs{};
    EXPECT_EQ(cal_status_colour(false, gs.data(), gs.size()), TLedColour::button_face);
    const std::pair<uint8_t, TLedColour> cases[] = {
        {0x00, TLedColour::grey},  {0x01, TLedColour::yellow}, {0x02, TLedColour::green},
        {0x03, TLedColour::green}, {0x04, TLedColour::red},    {0x07, TLedColour::red}};
    // The highest of the three low bits decides: 0x07 is red although the green bit is set, and
    // 0x03 is green although the yellow one is.
    for (auto [bits, colour] : cases) {
        gs[35] = bits;
        EXPECT_EQ(cal_status_colour(true, gs.data(), gs.size()), colour) << int(bits);
    }
    // Both limits belong to the better colour: 10 is already yellow and 60 already green.
    EXPECT_EQ(clock_quality_colour(9, 10, 60), TLedColour::red);
    EXPECT_EQ(clock_quality_colour(10, 10, 60), TLedColour::yellow);
    EXPECT_EQ(clock_quality_colour(60, 10, 60), TLedColour::green);
}

} // namespace
