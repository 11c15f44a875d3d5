// The EnvProc page's texts from status block 20 and from the one-second
// values of the environmental channels.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/core/envprocpage.h"
#include "mirva2/core/station.h"

namespace {

using Block = std::array<uint8_t, 480>;

// Copies raw host-order bytes, so integers and floats share one path; the caller keeps `off + n`
// within the 480 bytes.
void put(Block& b, size_t off, const void* v, size_t n) {
    std::memcpy(&b[off], v, n);
}
void put16(Block& b, size_t off, uint16_t v) {
    put(b, off, &v, 2);
}
void put32(Block& b, size_t off, uint32_t v) {
    put(b, off, &v, 4);
}
void putf(Block& b, size_t off, float v) {
    put(b, off, &v, 4);
}

// A processor record at `rec` (0 or 240) with the page's edge cases.
void processor(Block& b, size_t rec, uint16_t sdi_devices) {
    // The block holds two 240-byte records, so `rec` only shifts the offsets. All four SDI entries
    // are filled whatever `sdi_devices` says, which lets the tests show that the count decides how
    // many rows appear.
    putf(b, rec + 0, 1.5f);
    putf(b, rec + 4, 0.000125f);
    putf(b, rec + 8, 2.25f);
    put32(b, rec + 12, 12345);
    put32(b, rec + 16, uint32_t(-17));
    put16(b, rec + 20, 96);
    // The low word comes first: with 0x01234567 after it, the serial reads 0123456789ABCDEF. The
    // ADC serial at 212 and 216 follows the same order.
    put32(b, rec + 24, 0x89ABCDEF);
    put32(b, rec + 28, 0x01234567);
    put32(b, rec + 32, 0x0312A400);
    put32(b, rec + 36, 3600);
    put32(b, rec + 40, 60);
    put32(b, rec + 44, 2);
    put32(b, rec + 48, 5);
    put32(b, rec + 52, 6);
    put16(b, rec + 58, sdi_devices);
    put16(b, rec + 60, 0x0102);
    put16(b, rec + 62, 1);
    put16(b, rec + 64, 2);
    b[rec + 66] = 1;
    b[rec + 67] = 3;
    put32(b, rec + 68, 0x0A010000);
    put16(b, rec + 72, 125);
    put16(b, rec + 74, 45);
    put32(b, rec + 76, 98700);
    put32(b, rec + 80, uint32_t(-35));
    put32(b, rec + 84, 11);
    put32(b, rec + 88, uint32_t(-22));
    // Row 6 of the grid is expected to say "N/A", so this 33 shows that a stored reading can be
    // withheld.
    put32(b, rec + 92, 33);
    for (size_t k = 0; k < 4; ++k) {
        // An entry is 28 bytes: a leading character, the model at 4, the identification at 10 and
        // the version at 24. Four of them end at `rec + 212`, where the ADC serial begins.
        uint8_t* e = &b[rec + 100 + 28 * k];
        e[0] = uint8_t('0' + k);
        std::memcpy(e + 4, "MODEL6", 6);
        std::memcpy(e + 10, "IDENT", 5);
        std::memcpy(e + 24, "V12", 3);
    }
    put32(b, rec + 212, 0x00000002);
    put32(b, rec + 216, 0x00000001);
    b[rec + 220] = 2;
    b[rec + 221] = 4;
}

TEST(EnvProcStatusGrid, ProcessorRecordRows) {
    Block b{};
    processor(b, 0, 2);
    const auto rows = envproc_status_rows(b.data());
    ASSERT_EQ(rows.size(), 27u);
    // Scalings differ by row: 12345 reads 12.3, 125 reads 12.5 and -35 reads -3.5 C. The literals
    // are split after \xB5 because a hex escape takes in all the hex digits that follow, and the b
    // and a of "bar" are such digits.
    struct Case {
        size_t row;
        const char* name;
        const char* text;
    } const cases[] = {
        {0, "Parameter", "Serial 1"},
        {1, "Internal Temp.", "-3.5 C"},
        {2, "Humidity", "45%"},
        {3, "Pressure",
         "98700\xB5"
         "bar"},
        {4, "Analog Input 1", "11"},
        {5, "Analog Input 2", "-22"},
        {6, "Analog Input 3", "N/A"},
        {7, "Input Voltage", "12.5"},
        {8, "Secs Since Boot", "3600, CfgFault"},
        {9, "Secs Since Re-Sync", "60"},
        {10, "Re-Sync Count", "2"},
        {11, "PLL State", "Unknown"},
        {12, "Initial VCO", "1.50"},
        {13, "Time Error", "0.000125"},
        {14, "Best VCO", "2.25"},
        {15, "Since Track/Lock", "12.3"},
        {16, "VCO Control", "-17"},
        {17, "Comm. Errors", "5,6"},
        {18, "SDI Devs, Aux I/O", "2, Off, Off"},
        {19, "Analog Gain/Chops", "4/On,2/Off"},
        {20, "Processor ID", "3.2:5.1"},
        {21, "Models", "Base1,Generic1"},
        {22, "Versions", "1.2,3,4"},
        {23, "Base Serial", "0123456789ABCDEF"},
        {24, "ADC Serial", "0000000100000002"},
        {25, "SDI Device", "0,MODEL6,V12,IDENT"},
        {26, "SDI Device", "1,MODEL6,V12,IDENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(rows[c.row][0], c.name);
        EXPECT_EQ(rows[c.row][1], c.text);
        // Row 0 holds the column headings; below it the second column stays empty, as the record
        // at 240 is all zero.
        if (c.row > 0) {
            EXPECT_EQ(rows[c.row][2], "");
        }
    }
}

// The grid has 25 rows plus the larger of the two device counts: 2 and 3 give 28, and no processor
// gives 25. A count of 9 is cut to the four entries of a record, giving 29, so the reader does not
// run on into the ADC serial.
TEST(EnvProcStatusGrid, RowCountsAndMissingProcessors) {
    struct Case {
        const char* what;
        int first_sdi, second_sdi; // -1: no processor on that port
        size_t rows;
        size_t first_filled_to; // last row of column 1 with text, 0: blank
    } const cases[] = {
        {"2 and 3 SDI devices", 2, 3, 28, 26},
        {"only the second processor", -1, 3, 28, 0},
        {"no processor at all", -1, -1, 25, 0},
        {"a count beyond the four entries", 9, -1, 29, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block b{};
        if (c.first_sdi >= 0) processor(b, 0, uint16_t(c.first_sdi));
        if (c.second_sdi >= 0) processor(b, 240, uint16_t(c.second_sdi));
        const auto rows = envproc_status_rows(b.data());
        ASSERT_EQ(rows.size(), c.rows);
        for (size_t r = 25; r < rows.size(); ++r)
            EXPECT_EQ(rows[r][0], "SDI Device");
        for (size_t r = 1; r < rows.size(); ++r)
            EXPECT_EQ(rows[r][1].empty(), r > c.first_filled_to) << "row " << r;
        if (c.second_sdi >= 0) {
            EXPECT_EQ(rows[27][2], "2,MODEL6,V12,IDENT");
        }
    }
}

TEST(EnvProcStatusGrid, TextFieldsEndAtTheirWidth) {
    Block b{};
    processor(b, 0, 1);
    // Fields without NUL run into the next field; each text stops at its
    // field's end.
    std::memcpy(&b[100 + 4], "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26);
    // The 26 letters cover bytes 104 to 129; these four then overwrite 124 to 127, the version.
    // The version stops after XYZ and the identification after 13 characters, G to S. Y and Z of
    // the alphabet spill into the second entry, which a count of 1 leaves out.
    std::memcpy(&b[100 + 24], "XYZW", 4);
    EXPECT_EQ(envproc_status_rows(b.data())[25][1], "0,ABCDEF,XYZ,GHIJKLMNOPQRS");
}

TEST(EnvProcValues, ChannelNamesAndTexts) {
    // Channels without a name, such as 12 and 127, still get a text, the bare integer. Channel 34
    // is multiplied by 100 (987 reads 98700), channel 42 divided by 1000 (3456 reads 3.456).
    struct Case {
        int channel;
        int32_t value;
        const char* name;
        const char* text;
    } const cases[] = {
        {16, 9870, "Int. Pressure",
         "9870 \xB5"
         "bar"},
        {34, 987, "WXT520 Pressure",
         "98700 \xB5"
         "bar"},
        {17, -35, "Internal Temp.", "-3.5 C"},
        {42, 3456, "WXT520 3.5V Ref.", "3.456 Volts"},
        {12, 77, "", "77"},
        {3, -5, "Analog 1 Input 1Hz", "-5"},
        {18, 40, "Int. Humidity", "40%"},
        {19, 125, "Input Voltage", "12.5 Volts"},
        {20, 3, "PLL Offset", "3 usec"},
        {21, -9, "VCO Control", "-9"},
        {32, 270, "WXT520 Wind Dir.", "270 Deg."},
        {33, 42, "WXT520 Wind Speed", "4.2 m/sec"},
        {36, 555, "WXT520 Humidity", "55.5 %"},
        {37, 12, "WXT520 Rain Intens.", "1.2 mm/h"},
        {38, 7, "WXT520 Hail Intens.", "0.7 hits/cm\xB2h"},
        {127, 1, "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(envproc_channel_name(c.channel), c.name);
        EXPECT_EQ(format_envproc_value(c.value, c.channel), c.text);
    }
}

TEST(EnvProcValues, RowsFollowTheFirstProcessorThenTheSecond) {
    TStationRecord s;
    // Sets the value and its arrival mark together, as on_one_second_data() does.
    auto arrive = [&](int index, int32_t value) {
        s.envproc_values[size_t(index)] = value;
        s.envproc_arrived[size_t(index)] = 1;
    };
    // The second processor's channel c sits at 128 + c. The arrival order 145, 16, 144, 12 does
    // not show in the rows: channels 12 and 16 come first, then 17, and the two readings of
    // channel 16 share one row.
    arrive(128 + 17, -35); // second processor's internal temperature
    arrive(16, 9870);
    arrive(128 + 16, 9871);
    arrive(12, 4);
    auto rows = envproc_data_rows(s.envproc_values, s.envproc_arrived);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (TEnvProcRow{"", "4", ""}));
    EXPECT_EQ(rows[1], (TEnvProcRow{"Int. Pressure",
                                    "9870 \xB5"
                                    "bar",
                                    "9871 \xB5"
                                    "bar"}));
    EXPECT_EQ(rows[2], (TEnvProcRow{"Internal Temp.", "", "-3.5 C"}));

    clear_envproc_values(s);
    EXPECT_TRUE(envproc_data_rows(s.envproc_values, s.envproc_arrived).empty());
    // Index 145 alone: one row, filled under "Serial 2".
    arrive(145, 215);
    rows = envproc_data_rows(s.envproc_values, s.envproc_arrived);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (TEnvProcRow{"Internal Temp.", "", "21.5 C"}));
}

} // namespace
