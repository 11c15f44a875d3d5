// Time, text and record-length helpers: the exact texts file names and
// listings depend on.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "tessival/data/gensup.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

using namespace tess;

namespace {

// day_of_year counts from 1 and fraction is in 1/10000 s. Nothing is range-checked, so a damaged
// value such as day 366 of 2023 passes through.
TBtime bt(int year, int doy, int h, int m, int s, int fraction = 0) {
    TBtime t;
    t.year = uint16_t(year);
    t.day_of_year = uint16_t(doy);
    t.hour = uint8_t(h);
    t.minute = uint8_t(m);
    t.second = uint8_t(s);
    t.fraction = uint16_t(fraction);
    return t;
}

TEST(TimeHelpers, FormatBtimeWithGregorianLeapYears) {
    // Day 60 is 31 + 29 in a leap year, hence February 29, and March 1 otherwise. 2000 is
    // divisible by 400 and stays a leap year.
    struct {
        TBtime t;
        const char* text;
    } cases[] = {
        {bt(2024, 60, 13, 5, 9), "2024-02-29 13:05:09"},
        {bt(2023, 60, 13, 5, 9), "2023-03-01 13:05:09"},
        {bt(2100, 60, 13, 5, 9), "2100-03-01 13:05:09"}, // 2100 is not a leap year
        {bt(2000, 60, 0, 0, 0), "2000-02-29 00:00:00"},
        {bt(2023, 365, 23, 59, 59), "2023-12-31 23:59:59"},
        {bt(2023, 366, 0, 0, 0), "2024-01-01 00:00:00"}, // damaged: runs on into the next year
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_btime(c.t), c.text);
}

TEST(TimeHelpers, BtimeToSecondsWithMicrosecondByte) {
    EXPECT_NEAR(btime_to_seconds(bt(2000, 1, 0, 0, 0, 5000), 25), 0.500025, 1e-12);
    // The microsecond byte is signed: 250 means -6, so 0.5 s becomes 0.499994.
    EXPECT_NEAR(btime_to_seconds(bt(2000, 1, 0, 0, 0, 5000), 250), 0.499994, 1e-12);
    EXPECT_DOUBLE_EQ(btime_to_seconds(bt(2001, 1, 1, 2, 3), 0), 366 * 86400.0 + 3723);
    // The fraction 9999 is dropped, not rounded: the second stays 6.
    const TCalendarFields f = btime_to_fields(bt(2024, 61, 4, 5, 6, 9999));
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.second, 6);
}

TEST(TimeHelpers, FormatSeconds) {
    EXPECT_EQ(format_seconds(0.0000004), "2000-01-01 00:00:00.000000");
    EXPECT_EQ(format_seconds(-0.25), "1999-12-31 23:59:59.750000");
    EXPECT_EQ(format_seconds(86400.0 * 59 + 0.123456), "2000-02-29 00:00:00.123456");
    // Rounding to microseconds gives 60.000000, which has to carry into the minute.
    EXPECT_EQ(format_seconds(59.9999996), "2000-01-01 00:01:00.000000");
}

TEST(TimeHelpers, SplitDatetimeShowsTheNextSecondJustBelowIt) {
    const TSystemTime a = split_datetime((10.0 - 0.004) / 86400.0);
    EXPECT_EQ(a.second, 10);
    EXPECT_EQ(a.milliseconds, 0 + 1); // 9.996 s + 5 ms
    // 9.980 s plus 5 ms does not reach the next second, so the time stays as it is: 980, not 985.
    const TSystemTime b = split_datetime((10.0 - 0.020) / 86400.0);
    EXPECT_EQ(b.second, 9);
    EXPECT_EQ(b.milliseconds, 980);
}

TEST(TimeHelpers, StepHours) {
    auto f = [](int y, int mo, int d, int h) {
        TCalendarFields c;
        c.year = uint16_t(y);
        c.month = uint8_t(mo);
        c.day = uint8_t(d);
        c.hour = uint8_t(h);
        return c;
    };
    // Steps across year, leap-day and century ends: one hour back from 2024-03-01 00 is February
    // 29, one hour on from 2100-02-28 23 is March 1. A count of 0 changes nothing.
    struct {
        TCalendarFields from;
        int count;
        TCalendarFields to;
    } cases[] = {
        {f(2023, 12, 31, 23), 1, f(2024, 1, 1, 0)},  {f(2024, 3, 1, 0), -1, f(2024, 2, 29, 23)},
        {f(2023, 2, 28, 5), 24, f(2023, 3, 1, 5)},   {f(2100, 2, 28, 23), 1, f(2100, 3, 1, 0)},
        {f(2024, 1, 1, 0), -1, f(2023, 12, 31, 23)}, {f(2024, 5, 5, 5), 0, f(2024, 5, 5, 5)},
    };
    for (const auto& c : cases) {
        TCalendarFields x = c.from;
        step_hours(c.count, x);
        EXPECT_EQ(fields_to_seconds(x), fields_to_seconds(c.to))
            << int(c.from.year) << " " << c.count;
    }
}

TEST(TextHelpers, Padding) {
    EXPECT_EQ(pad_two_digits(7), "07");
    EXPECT_EQ(pad_two_digits(12), "12");
    // The width is a minimum; longer numbers are not cut.
    EXPECT_EQ(pad_two_digits(123), "123");
    EXPECT_EQ(pad_four_digits(42), "0042");
    EXPECT_EQ(pad_four_digits(12345), "12345");
    EXPECT_EQ(pad_text_left(5, '*', "ab"), "***ab");
    EXPECT_EQ(pad_text_left(1, '*', "ab"), "ab");
    EXPECT_EQ(trim_blanks("  a b  "), "a b");
    EXPECT_EQ(trim_blanks("   "), "");
}

TEST(TextHelpers, HexDigitsUpToN) {
    // Digits go on past F, so an hour of up to 23 fits one character of a file name: 23 is A + 13
    // = N.
    for (int v = 0; v <= 23; ++v)
        EXPECT_EQ(from_hex_digit(to_hex_digit(v)), v);
    EXPECT_EQ(to_hex_digit(9), '9');
    EXPECT_EQ(to_hex_digit(10), 'A');
    EXPECT_EQ(to_hex_digit(23), 'N');
}

TEST(TextHelpers, StreamNamesAndSuffixes) {
    auto loc = [](char a, char b) { return uint16_t(uint8_t(a) | uint8_t(b) << 8); };
    const uint32_t bhz = 'B' | 'H' << 8 | 'Z' << 16;
    EXPECT_EQ(format_stream_name(loc('0', '0'), bhz), "00-BHZ");
    EXPECT_EQ(format_stream_name(loc('0', ' '), bhz), "0-BHZ");
    EXPECT_EQ(format_stream_name(loc(' ', ' '), bhz), "BHZ");
    // A blank first character drops the whole location, even with a second one present.
    EXPECT_EQ(format_stream_name(loc(' ', '1'), bhz), "BHZ");
    EXPECT_EQ(format_file_suffix("", "VM1"), "__.VM1");
    EXPECT_EQ(format_file_suffix("1", "HHZ"), "1_.HHZ");
    EXPECT_EQ(format_file_suffix("00", "BHZ"), "00.BHZ");
}

TEST(GeneralSupport, ByteOrderCrcAndAddresses) {
    EXPECT_EQ(swap_bytes32(0x11223344u), 0x44332211u);
    const uint8_t f[4] = {0x3F, 0xC0, 0, 0};
    EXPECT_FLOAT_EQ(load_float_be(f), 1.5f);
    const uint8_t text[] = "Station log line";
    // The swapped register holds the packet CRC with its bytes reversed.
    EXPECT_EQ(compute_crc(text, sizeof text - 1),
              swap_bytes32(compute_crc32(text, sizeof text - 1)));
    // A CRC can be taken in pieces: the result of the first 4 bytes seeds the remaining 12. sizeof
    // counts the closing zero, hence 17 - 5.
    EXPECT_EQ(update_crc32(text + 4, sizeof text - 5, compute_crc(text, 4)),
              compute_crc(text, sizeof text - 1));
    EXPECT_EQ(parse_dotted_ip("10.0.0"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_dotted_ip("10.0.0.256"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_dotted_ip("192.168.1.5"), 192u | 168u << 8 | 1u << 16 | 5u << 24);
}

TEST(RecordLength, SizeAndLength) {
    TViewerGlobals g;
    // The size is an exponent, 2^12 = 4096 bytes, and blocks are 64-byte units, 4096 / 64 = 64.
    // set_record_length takes the bytes themselves.
    set_record_size(g, 12);
    EXPECT_EQ(g.record_length, 4096);
    EXPECT_EQ(g.record_blocks, 64);
    EXPECT_EQ(g.record_blocks_copy, 64);
    set_record_size(g, 8);
    EXPECT_EQ(g.record_length, 256);
    EXPECT_EQ(g.record_blocks, 4);
    set_record_length(g, 512);
    EXPECT_EQ(g.record_blocks, 8);
}

TEST(DateFormats, PatternsAndQuoting) {
    // 24 years with six leap days reach 2024-01-01; 66 more days, 31 + 29 + 6, reach March 7.
    const int64_t t = 24LL * 365 * 86400 + 6 * 86400 + 66 * 86400 + 5 * 3600 + 7 * 60 + 9;
    EXPECT_EQ(format_date_time("yyyy-mm-dd hh:nn:ss", t), "2024-03-07 05:07:09");
    // The first mm is the month, the one after hh the minutes.
    EXPECT_EQ(format_date_time("dd/mm/yy hh:mm", t), "07/03/24 05:07");
    EXPECT_EQ(format_date_time("\"at\" h", t), "at 5");
}

TEST(Selection, NextSelectedDay) {
    TDataSelection sel;
    sel.days.resize(10);
    sel.days[3].selected = sel.days[7].selected = true;
    // The search starts after i, so -1 takes in day 0.
    int i = -1;
    next_selected_day(i, sel);
    EXPECT_EQ(i, 3);
    next_selected_day(i, sel);
    EXPECT_EQ(i, 7);
    next_selected_day(i, sel);
    // 1500 signals that no selected day is left. It lies past the ten days here, so it must not be
    // used as an index.
    EXPECT_EQ(i, 1500);
}

} // namespace
