// The fixed values as the Hardware and Software window shows them: versions,
// types, the serial-number check and the lookup pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brannox/status/model/hardsoft.h"
#include "common/byteorder.h"

namespace {

// The table checked against the standard CRC-8 of the 1-Wire family: its
// check value over "123456789" is 0xA1, taken byte by byte.
TEST(FixedValues, OneWireTable) {
    const auto& t = one_wire_crc_table();
    EXPECT_EQ(t[1], 0x5E);
    uint8_t c = 0;
    for (char ch : std::string("123456789"))
        c = t[c ^ uint8_t(ch)];
    EXPECT_EQ(c, 0xA1);
}

struct SerialCase {
    const char* stored; // 16 hexadecimal digits as stored
    const char* text;
    TLookupColour colour;
    bool clickable;
};

std::vector<uint8_t> hex_bytes(const char* h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        b.push_back(uint8_t(std::stoul(std::string(h + i, 2), nullptr, 16)));
    return b;
}

TEST(FixedValues, SerialNumberCheck) {
    // The passing numbers' last bytes were worked out from the check's
    // definition (byte order b0, b6..b1, b7; bits least significant first).
    const SerialCase cases[] = {
        {"00000610000012D5", "00000610000012D5", TLookupColour::blue, true},
        {"2800000123456730", "2800000123456730", TLookupColour::blue, true},
        {"010000000000003D", "010000000000003D", TLookupColour::blue, true},
        {"0000061000001234", "0000061000001234", TLookupColour::red, false},
        {"28E5A3B20100000F", "28E5A3B20100000F", TLookupColour::blue, true},
        {"28E5A3B20100000E", "28E5A3B20100000E", TLookupColour::red, false},
        {"0000000000000000", "0000000000000000", TLookupColour::grey, false},
    };
    for (const SerialCase& c : cases) {
        const auto b = hex_bytes(c.stored);
        const TLookupLabel l = serial_number_label(b.data());
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.colour, c.colour) << c.stored;
        EXPECT_EQ(l.clickable, c.clickable) << c.stored;
        EXPECT_EQ(l.underlined, c.clickable) << c.stored;
        EXPECT_EQ(lookup_url("http://h/digi/msg.htm?", l),
                  c.clickable ? std::string("http://h/digi/msg.htm?") + c.text : "")
            << c.stored;
    }
}

TEST(FixedValues, LookupNumbersAndVersions) {
    EXPECT_EQ(lookup_number_label(610123).text, "610123");
    EXPECT_TRUE(lookup_number_label(610123).clickable);
    EXPECT_EQ(lookup_number_label(0xFFFFFFFF).text, "-1");
    EXPECT_EQ(lookup_number_label(0).colour, TLookupColour::grey);
    EXPECT_FALSE(lookup_number_label(0).clickable);
    EXPECT_EQ(lookup_url("http://h/ptag/msg.htm?", lookup_number_label(0)), "");
    EXPECT_EQ(lookup_url("http://h/ptag/msg.htm?", lookup_number_label(42)),
              "http://h/ptag/msg.htm?42");
    EXPECT_EQ(version_word_text(0x0159), "1.89");
    EXPECT_EQ(version_word_text(0x0190), "1.144");
    EXPECT_TRUE(version_at_least(0x0159, 0x0159));
    EXPECT_FALSE(version_at_least(0x0158, 0x0159));
}

struct ViewCase {
    const char* what;
    uint16_t calibrator, aux_board, clock;
    bool newer, acp, ptp_flag;
    const char *cal_text, *aux_text, *clock_text;
};

TEST(FixedValues, HardwareAndSoftwareWindow) {
    const ViewCase cases[] = {
        {"older model", 0x0021, 0x0020, 1, false, false, false, "VCAL610", "AUXAD", "Motorola M12"},
        {"newer model", 0x0023, 0x0021, 2, true, false, true, "VCAL615", "", "u-blox 8"},
        {"unknown calibrator", 0x0022, 0, 0, false, false, false, "Unknown", "", "None"},
        {"PTP clock of an ACP system", 0x0023, 0, 2, true, true, true, "VCAL615", "",
         "External PTP"},
        {"ACP without the clock flag", 0x0023, 0, 2, true, true, false, "VCAL615", "", "u-blox 8"},
    };
    for (const ViewCase& c : cases) {
        std::vector<uint8_t> f(188), gs(52);
        put_be16(f.data() + 16, c.calibrator);
        put_be16(f.data() + 18, 0x0102);
        put_be16(f.data() + 20, c.aux_board);
        put_be16(f.data() + 22, 0x0203);
        put_be16(f.data() + 24, c.clock);
        put_be16(f.data() + 28, 0x0159);
        put_be16(f.data() + 30, 0x0A0B);
        put_be16(f.data() + 32, 0x0001);
        put_be32(f.data() + 36, 610123);
        put_be32(f.data() + 72, 77);
        if (c.ptp_flag) put_be16(gs.data() + 32, 1);
        const THardSoftView v = hardsoft_view(f.data(), gs.data(), c.newer, c.acp, "DEMO");
        EXPECT_EQ(v.caption, "DEMO Hardware and Software") << c.what;
        EXPECT_EQ(v.calibrator_type, c.cal_text) << c.what;
        EXPECT_EQ(v.calibrator_version, "1.2") << c.what;
        EXPECT_EQ(v.aux_type, c.aux_text) << c.what;
        EXPECT_EQ(v.aux_version, *c.aux_text ? "2.3" : "") << c.what;
        EXPECT_EQ(v.clock_type, c.clock_text) << c.what;
        EXPECT_EQ(v.system_version, "1.89") << c.what;
        EXPECT_EQ(v.slave_version, "10.11") << c.what;
        EXPECT_EQ(v.older_lines, !c.newer) << c.what;
        EXPECT_EQ(v.slave_caption, c.newer ? "Core Processor Version" : "Slave Processor Version");
        EXPECT_EQ(v.pld_version, c.newer ? "" : "0.1") << c.what;
        EXPECT_EQ(v.property_tag.text, "610123");
        EXPECT_EQ(v.vapchp1.text, "77");
        EXPECT_EQ(v.vapchp2.colour, TLookupColour::grey);
    }
}

TEST(FixedValues, FeatureFlags) {
    std::vector<uint8_t> f(188);
    put_be16(f.data() + 26, 0x0302);
    const uint16_t flags = fixed_feature_flags(f.data());
    EXPECT_TRUE(fixed_newer_model(flags));
    EXPECT_TRUE(fixed_acp_present(flags));
    EXPECT_TRUE(flags & kFeatureDynamicIp);
    EXPECT_FALSE(fixed_newer_model(0x0040));
}

} // namespace
