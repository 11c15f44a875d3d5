// Mirva2's general-support helpers.
#include <gtest/gtest.h>

#include "mirva2/core/gensup.h"

// Text already wider than the field comes back uncut, `byte_to_text` keeps only the low byte
// (0x1FF gives 255), and the two-word helpers take the high word first.
TEST(GenSup, TextAndNumberHelpers) {
    EXPECT_EQ(pad_with_zeros("7", 4), "0007");
    EXPECT_EQ(pad_with_zeros("12345", 4), "12345");
    EXPECT_EQ(pad_text_left(5, '*', "ab"), "***ab");
    EXPECT_EQ(byte_to_text(0x1FF), "255");
    EXPECT_EQ(two_digits(7), "07");
    EXPECT_EQ(two_digits(0x1FF), "55"); // 255 mod 100
    EXPECT_EQ(sign_extend16(0x8000), -32768);
    EXPECT_EQ(sign_extend16(0x7FFF), 32767);
    EXPECT_EQ(bit_mask(31), 0x80000000u);
    EXPECT_EQ(serial_to_hex(1, 0xAB), "00000001000000AB");
    EXPECT_EQ(mac_to_text(0x0060, 0x611234AB), "00:60:61:12:34:AB");
    EXPECT_EQ(add_slash("/data/ABC"), "/data/ABC/");
    EXPECT_EQ(add_slash("/data/ABC/"), "/data/ABC/");
}

// Quoting the separators makes a formatter print them literally; runs of letters, AM and PM
// included, stay bare.
TEST(GenSup, QuotedFormatKeepsOnlyPatternLetters) {
    EXPECT_EQ(quote_format_text("hh:nn:ss"), "hh\":\"nn\":\"ss");
    EXPECT_EQ(quote_format_text("yyyy-mm-dd"), "yyyy\"-\"mm\"-\"dd");
    EXPECT_EQ(quote_format_text("AM/PM"), "AM\"/\"PM");
}

TEST(GenSup, IpAddressTexts) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t word; // the first octet in the lowest byte
    };
    const Case cases[] = {
        {"192.168.1.10", true, 0x0A01A8C0},
        {"", true, 0},
        {"1.2.3.4", true, 0x04030201},
        {"1921.168.1.10", false, 0},
        {"192.168.1", false, 0},
        {"192.168.1.256", false, 0},
        {"a.b.c.d", false, 0},
        {"192..1.10", false, 0},
    };
    for (const Case& c : cases) {
        // A nonzero start shows that the empty text really stores 0 and does not merely leave the
        // word alone.
        uint32_t w = 0xDEAD;
        EXPECT_EQ(parse_ip_address(c.text, w), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.word) << c.text;
        }
    }
    // The first octet comes from the highest byte here, the reverse of what parse_ip_address()
    // stores, so the two are not inverses: 0x0A01A8C0 would read 10.1.168.192.
    EXPECT_EQ(format_ip_address(0xC0A8010A), "192.168.1.10");
}

TEST(GenSup, DateTimeRoundedUpNearTheNextSecond) {
    const double noon = 12 * 3600.0;
    struct Case {
        double t;
        int hour, minute, second, ms;
    };
    // 59.995 rounds up and carries into the minute, giving 12:01:00 and 0 ms, whereas 59.500 and
    // 1.250 keep their milliseconds.
    const Case cases[] = {
        {noon + 59.995, 12, 1, 0, 0},
        {noon + 59.500, 12, 0, 59, 500},
        {noon + 1.250, 12, 0, 1, 250},
    };
    for (const Case& c : cases) {
        TDateRec d;
        int ms = -1;
        decode_date_time_rounded(c.t, d, ms);
        EXPECT_EQ(d.hour, c.hour) << c.t;
        EXPECT_EQ(d.minute, c.minute) << c.t;
        EXPECT_EQ(d.second, c.second) << c.t;
        EXPECT_EQ(ms, c.ms) << c.t;
    }
}
