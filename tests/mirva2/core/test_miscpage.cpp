// The Misc. Status page's texts from the analog, general, power supply and
// CNP device blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/core/miscpage.h"

namespace {

// Builds raw device blocks by hand and compares the texts the page functions make from them. Each
// test starts from a zeroed array, puts numbers at fixed byte offsets with put16 and put32, and
// passes the bare data pointer on. The functions get no size, so each array must be as long as the
// block that is read. Values are copied in the machine's own byte order, and a negative number
// keeps its two's complement bits.
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, int v) {
    const auto w = uint16_t(v);
    std::memcpy(&b[off], &w, 2);
}
// The copy goes through memcpy, so the offset needs no alignment. The caller has to leave four
// bytes after it, because only the first byte goes through the array's index.
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}

TEST(MiscPageTexts, Analog) {
    std::array<uint8_t, 36> b{};
    // Hundredths of a volt: 512 reads as 5.12V.
    put16(b, 12, 512);
    put16(b, 14, 1234);
    // The input voltage counts in steps of 0.15 V, so 100 gives 15.00V. The main power is worked
    // out from it and the current at offset 20: 15.00 V times 200 mA is 3.00W.
    put16(b, 16, 100);
    put16(b, 18, -5);
    put16(b, 20, 200);
    put16(b, 22, 30);
    // 666 stands for no reading and shows as Unknown, where the other sensor's 21 shows as a
    // temperature.
    put16(b, 24, 666);
    put16(b, 26, 21);
    put32(b, 28, 77);
    // With false the special text is the plain 32-bit number at offset 28 and the sensor currents
    // stay empty. With true, further down, it is the 1234 from offset 14 as hundredths, 12.34.
    TAnalogTexts t = analog_texts(b.data(), false);
    EXPECT_EQ(t.supply, "5.12V");
    EXPECT_EQ(t.input, "15.00V");
    EXPECT_EQ(t.temperature, "-5C");
    EXPECT_EQ(t.main_current, "200ma");
    EXPECT_EQ(t.main_power, "3.00W");
    EXPECT_EQ(t.antenna, "30ma");
    EXPECT_EQ(t.sensor_a_temperature, "Unknown");
    EXPECT_EQ(t.sensor_b_temperature, "21C");
    EXPECT_EQ(t.special, "77");
    EXPECT_EQ(t.sensor_a_current, "");
    // Sensor currents count in steps of 5 mA and are signed: -3 gives -15ma and 40 gives 200ma.
    put16(b, 32, -3);
    put16(b, 34, 40);
    t = analog_texts(b.data(), true);
    EXPECT_EQ(t.special, "12.34");
    EXPECT_EQ(t.sensor_a_current, "-15ma");
    EXPECT_EQ(t.sensor_b_current, "200ma");
}

TEST(MiscPageTexts, General) {
    std::array<uint8_t, 52> g{};
    std::array<uint8_t, 188> fixed{};
    std::array<uint8_t, 160> global{};
    put16(g, 6, 2048);
    // Hours come from seconds divided by 3600: 7200 is 2.00hrs, and the 5400 below is 1.50hrs.
    put32(g, 16, 7200);
    put32(g, 20, 5400);
    // Times count seconds from the start of 2000, and the fourth argument of general_texts is
    // added on top. 86400 plus 60 is one day and one minute, 2000-01-02 00:01:00.
    put32(g, 24, 86400);
    put32(g, 28, 4);
    put16(g, 44, 0xA5);
    // Bits 0, 6 and 7 are set and turn on the first and the last two of the seven texts. A text's
    // place in the list is therefore not always its bit number.
    put16(g, 46, 0x00C1);
    // The boot time gets the same 60 seconds added: 3600 plus 60 is 01:01:00 on the first day.
    put32(fixed, 0, 3600);
    put32(fixed, 4, 12);
    TGeneralTexts t =
        general_texts(g.data(), fixed.data(), global.data(), 60, "yyyy-mm-dd hh:nn:ss");
    EXPECT_EQ(t.total_hours, "2.00hrs");
    EXPECT_EQ(t.power_on, "1.50hrs");
    EXPECT_EQ(t.last_boot, "2000-01-01 01:01:00");
    EXPECT_EQ(t.boots, "12");
    EXPECT_EQ(t.last_resync, "2000-01-02 00:01:00");
    EXPECT_EQ(t.resyncs, "4");
    EXPECT_FALSE(t.status_inputs_enabled);
    EXPECT_EQ(t.status_inputs, "");
    EXPECT_EQ(t.amb_control, "2048");
    EXPECT_EQ(t.inputs, (std::array<std::string, 7>{"ACOK Input On", "Input 1 Off", "Input 2 Off",
                                                    "Analog Fault Off", "Power On Input Off",
                                                    "Analog On Input On", "Trigger Input On"}));
    // This bit of the global block decides whether the status inputs are shown. The 0xA5 put at
    // offset 44 was there before, but its text stayed empty until now.
    put16(global, 6, 0x0200);
    t = general_texts(g.data(), fixed.data(), global.data(), 0, "yyyy-mm-dd");
    EXPECT_TRUE(t.status_inputs_enabled);
    EXPECT_EQ(t.status_inputs, "10100101");
}

// Bit 0 is Digi, bit 1 LDSB and bits 2 to 7 are Aux1 to Aux6. The first text takes two names at
// most and ends in a comma when more follow in the second. 0x84 has just two names, so both fit in
// the first although they are Aux loads.
TEST(MiscPageTexts, LoadsOff) {
    struct Case {
        uint8_t bits;
        const char *first, *second;
    } cases[] = {
        {0x00, "None", ""},
        {0x01, "Digi", ""},
        {0x03, "Digi, LDSB", ""},
        {0x07, "Digi, LDSB,", "Aux1"},
        {0xFF, "Digi, LDSB,", "Aux1, Aux2, Aux3, Aux4, Aux5, Aux6"},
        {0x84, "Aux1, Aux6", ""},
    };
    for (const auto& c : cases) {
        // Both strings start with old content to show that each is overwritten, also when it has
        // to end up empty.
        std::string first = "old", second = "old";
        loads_off_texts(c.bits, first, second);
        EXPECT_EQ(first, c.first) << int(c.bits);
        EXPECT_EQ(second, c.second) << int(c.bits);
    }
}

TEST(MiscPageTexts, Smu) {
    std::array<uint8_t, 20> b{};
    put16(b, 0, 2);
    put16(b, 2, -3);
    put16(b, 4, 80);
    put16(b, 6, 20);
    // Voltages and currents are in thousandths. The power is their product, so 12.000 V times
    // -1.500 A gives -18.000W, and its sign tells discharge from charge.
    put16(b, 8, 12000);
    put16(b, 10, 14500);
    put16(b, 12, -1500);
    put16(b, 14, 14400);
    put16(b, 16, 13600);
    // The loads byte is split over two texts by the same rule as in the LoadsOff cases.
    b[19] = 0x07;
    const TSmuTexts t = smu_texts(b.data());
    EXPECT_EQ(t.phase, "Absorption");
    EXPECT_EQ(t.battery_temperature, "-3C");
    EXPECT_EQ(t.capacity, "80%");
    EXPECT_EQ(t.discharge, "20%");
    EXPECT_EQ(t.battery_voltage, "12.00V");
    EXPECT_EQ(t.input_voltage, "14.50V");
    EXPECT_EQ(t.battery_current, "-1.500A");
    EXPECT_EQ(t.battery_power, "-18.000W");
    EXPECT_EQ(t.absorption, "14.40V");
    EXPECT_EQ(t.float_point, "13.60V");
    EXPECT_EQ(t.loads_off1, "Digi, LDSB,");
    EXPECT_EQ(t.loads_off2, "Aux1");
    // A phase number without a text of its own reads as Not Charging.
    put16(b, 0, 9);
    EXPECT_EQ(smu_texts(b.data()).phase, "Not Charging");
}

// The types 100, 120 and 139 all read as AUTOPOLL and 140 no longer does. A number without a known
// name stands alone, without brackets.
TEST(MiscPageTexts, CnpDevices) {
    struct TypeCase {
        uint16_t type;
        const char* text;
    } types[] = {{13, "13 (TR2640)"},
                 {15, "15 (TR2840)"},
                 {20, "20 (CAMBW)"},
                 {32, "32 (AUXAD)"},
                 {33, "33 (VCAL610)"},
                 {99, "99 (WHOI-AC)"},
                 {100, "100 (AUTOPOLL)"},
                 {120, "120 (AUTOPOLL)"},
                 {139, "139 (AUTOPOLL)"},
                 {140, "140"},
                 {7, "7"}};
    for (const auto& c : types)
        EXPECT_EQ(cnp_device_type_text(c.type), c.text);

    // A 4-byte count and room for twenty entries of 20 bytes: 4 + 20 * 20 = 404.
    std::array<uint8_t, 404> list{};
    auto device = [&](size_t i, uint16_t port, uint16_t type, uint32_t low, uint32_t high) {
        const size_t e = 4 + 20 * i;
        put16(list, e, port);
        put16(list, e + 2, type);
        // The version has one byte for each part, both shown in decimal: 0x03 and 0x12 give 3.18.
        put16(list, e + 4, 0x0312);
        put16(list, e + 6, 0x1A);
        // The low half of the serial number lies before the high half, but the text starts with
        // the high one. If both are zero the text is empty.
        put32(list, e + 8, low);
        put32(list, e + 12, high);
        put16(list, e + 16, 0xBEEF);
        put16(list, e + 18, 42);
    };
    device(0, 1, 120, 0x89ABCDEF, 0x01234567);
    device(1, 2, 20, 0, 0);
    put32(list, 0, 2);
    auto rows = cnp_device_rows(list.data());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::array<std::string, 7>{"1", "120 (AUTOPOLL)", "3.18",
                                                   "0123456789ABCDEF", "$001A", "$BEEF", "42"}));
    EXPECT_EQ(rows[1][3], "");
    EXPECT_FALSE(has_power_unit(list.data()));
    // Changing the second device from type 20 to 15 is what makes the list count as having a power
    // unit.
    device(1, 2, 15, 0, 0);
    EXPECT_TRUE(has_power_unit(list.data()));
    // A count beyond the list reads twenty devices.
    put32(list, 0, 1000);
    EXPECT_EQ(cnp_device_rows(list.data()).size(), 20u);
}

} // namespace
