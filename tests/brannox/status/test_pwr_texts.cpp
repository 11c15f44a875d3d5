// The SMU and Misc. Analog windows' texts and the boom bars' geometry.
#include <gtest/gtest.h>

#include <vector>

#include "brannox/status/model/pwr.h"
#include "common/byteorder.h"

namespace {

struct BoomCase {
    int value;
    int x;
    bool lime;
    int text_x;
};

TEST(BoomBars, MarkerColourAndText) {
    const BoomCase cases[] = {
        {0, 31, true, 2},     {68, 48, true, 2},    {69, 49, false, 2},     {-63, 16, true, 35},
        {-64, 15, false, 35}, {-128, 0, false, 35}, {-32768, 1, false, 35}, {32767, 62, false, 2},
        {-131, 1, false, 35}, {125, 62, false, 2},  {124, 62, false, 2},    {123, 62, false, 2},
        {120, 61, false, 2},
    };
    for (const BoomCase& c : cases) {
        SCOPED_TRACE(c.value);
        const TBoomBar b = boom_bar(int16_t(c.value));
        EXPECT_EQ(b.x, c.x);
        EXPECT_EQ(b.lime, c.lime);
        EXPECT_EQ(b.text_x, c.text_x);
        EXPECT_EQ(b.text_y, 2);
        EXPECT_EQ(b.text, std::to_string(c.value));
    }
}

TEST(SmuStatusTexts, LoadsOffOnTwoLines) {
    const std::tuple<uint8_t, const char*, const char*> cases[] = {
        {0x00, "None", ""},
        {0x07, "Digi, LDSB,", "Aux1"},
        {0x01, "Digi", ""},
        {0x03, "Digi, LDSB", ""},
        {0xFF, "Digi, LDSB,", "Aux1, Aux2, Aux3, Aux4, Aux5, Aux6"},
        {0x84, "Aux1, Aux6", ""},
        {0x8C, "Aux1, Aux2,", "Aux6"},
    };
    for (const auto& [bits, line1, line2] : cases) {
        SCOPED_TRACE(int(bits));
        std::vector<uint8_t> b(kPowerSupplyStatusLength);
        b[19] = bits;
        const TPowerSupplyView v = power_supply_view(b.data());
        EXPECT_EQ(v.loads_off1, line1);
        EXPECT_EQ(v.loads_off2, line2);
    }
}

TEST(SmuStatusTexts, Values) {
    std::vector<uint8_t> b(kPowerSupplyStatusLength);
    put_be16(&b[0], 2);
    put_be16(&b[2], uint16_t(-5));
    put_be16(&b[4], 87);
    put_be16(&b[6], 13);
    put_be16(&b[8], 12600);
    put_be16(&b[10], 14250);
    put_be16(&b[12], uint16_t(-1500));
    put_be16(&b[14], 14400);
    put_be16(&b[16], 13650);
    TPowerSupplyView v = power_supply_view(b.data());
    EXPECT_EQ(v.phase, "Absorption");
    EXPECT_EQ(v.temperature, "-5C");
    EXPECT_EQ(v.capacity, "87%");
    EXPECT_EQ(v.discharge, "13%");
    EXPECT_EQ(v.battery_voltage, "12.60V");
    EXPECT_EQ(v.input_voltage, "14.25V");
    EXPECT_EQ(v.current, "-1.500A");
    EXPECT_EQ(v.power, "-18.900W");
    EXPECT_EQ(v.absorption, "14.40V");
    EXPECT_EQ(v.float_setpoint, "13.65V");
    const std::pair<int, const char*> phases[] = {{0, "Not Charging"}, {1, "Bulk"},
                                                  {3, "Float"},        {4, "Equalization"},
                                                  {5, "Not Charging"}, {0xFFFF, "Not Charging"}};
    for (const auto& [phase, text] : phases) {
        put_be16(&b[0], uint16_t(phase));
        EXPECT_EQ(power_supply_view(b.data()).phase, text);
    }
}

TEST(MiscAnalogTexts, BothModels) {
    std::vector<uint8_t> b(kMiscAnalogStatusLength);
    put_be16(&b[0], uint16_t(-64));
    put_be16(&b[10], 68);
    put_be16(&b[12], 1250);
    put_be16(&b[14], 345);
    put_be16(&b[16], 90); // 13.5 V
    put_be16(&b[18], uint16_t(-12));
    put_be16(&b[20], 200);
    put_be16(&b[22], 25);
    put_be16(&b[24], 666);
    put_be16(&b[26], uint16_t(-3));
    put_be16(&b[28], uint16_t(-2));
    put_be16(&b[30], 7);
    TMiscAnalogView v = misc_analog_view(b.data(), false);
    EXPECT_EQ(v.booms[0].x, 15);
    EXPECT_FALSE(v.booms[0].lime);
    EXPECT_EQ(v.booms[5].x, 48);
    EXPECT_EQ(v.booms[1].x, 31);
    EXPECT_EQ(v.analog_supply, "12.50V");
    EXPECT_EQ(v.input_voltage, "13.50V");
    EXPECT_EQ(v.system_temperature, "-12C");
    EXPECT_EQ(v.main_current, "200ma");
    EXPECT_EQ(v.antenna_current, "25ma");
    EXPECT_EQ(v.main_power, "2.70W");
    EXPECT_EQ(v.sensor_a_temperature, "Unknown");
    EXPECT_EQ(v.sensor_b_temperature, "-3C");
    EXPECT_EQ(v.calibrator_timeouts, std::to_string(0xFFFE0007u));
    EXPECT_TRUE(v.backup_voltage.empty());
    v = misc_analog_view(b.data(), true);
    EXPECT_EQ(v.sensor_a_temperature, "Unknown");
    EXPECT_EQ(v.backup_voltage, "3.45");
    EXPECT_EQ(v.sensor_a_current, "-10ma");
    EXPECT_EQ(v.sensor_b_current, "35ma");
    EXPECT_TRUE(v.calibrator_timeouts.empty());
}

} // namespace
