/*
 * Checks the text and sample arithmetic behind ASL output: time texts, file names, header lines,
 * number lines, gap correction and the sample range of a view. Tables hold inputs beside expected
 * results, and a loop feeds them to the function under test. Times are seconds since 2000, built
 * by a local calendar helper so that the expected dates do not lean on the library.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessival/plots/aslout.h"

using namespace tess;

namespace {

// Seconds since 2000-01-01 of a UTC date and time.
double at(int y, int mo, int d, int h, int mi, double s) {
    // Days before each month of a common year. For 5 March 2010, 59 + 5 - 1 = 63 whole days have
    // passed, which is day 64 in the expected texts.
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long days = 0;
    for (int year = 2000; year < y; ++year)
        days += (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    days += before[mo - 1] + d - 1;
    // The table leaves out 29 February, so later dates in a leap year need one more day.
    if (mo > 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ++days;
    return double(days) * 86400 + h * 3600 + mi * 60 + s;
}

} // namespace

TEST(AslText, TimesNamesAndHeader) {
    struct TimeCase {
        double t;
        std::string text, name;
    };
    // The last number is milliseconds with three decimals: 1.00025 s leaves 0.25 ms after the
    // whole second, written 00.250.
    const TimeCase times[] = {
        {at(2010, 3, 5, 12, 0, 1.00025), "10 64 12 00 01 00.250", "03051200"},
        {at(2024, 12, 31, 23, 59, 59.999999), "24 366 23 59 59 999.999", "12312359"},
        {at(2023, 1, 1, 0, 0, 0), "23 1 00 00 00 00.000", "01010000"},
        {at(2023, 12, 31, 6, 7, 8.5), "23 365 06 07 08 500.000", "12310607"},
    };
    for (const TimeCase& c : times) {
        SCOPED_TRACE(c.text);
        const TAslTime t = format_asl_time(c.t);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.default_name, c.name);
    }

    struct NameCase {
        std::string chosen, network, station, stream, data, header;
    };
    // Network is cut to two characters and station to five, slashes drop out, and the chosen name
    // ends at its first dot. ".hidden" leaves nothing before the dot, so both names are empty.
    const NameCase names[] = {
        {"/data/asl.d/03051200", "XX", "AB   ", "00-BHZ", "/data/asl.d/XX_AB_03051200.00-BHZ",
         "/data/asl.d/XX_AB_03051200.HDR.00-BHZ"},
        {"/d/out.x.y", "XXY", "ABCDEFG", "BHZ", "/d/XX_ABCDE_out.BHZ", "/d/XX_ABCDE_out.HDR.BHZ"},
        {"/d/out", "X/", "../..", "B/Z", "/d/X__out.BZ", "/d/X__out.HDR.BZ"},
        {"/d/.hidden", "XX", "AB", "BHZ", "", ""},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.chosen);
        const TAslNames n = asl_file_names(c.chosen, c.network, c.station, c.stream);
        EXPECT_EQ(n.data, c.data);
        EXPECT_EQ(n.header, c.header);
    }

    TAslHeader h;
    h.station = "AB   ";
    h.stream = asl_stream_text("00", "BHZ");
    h.start = at(2010, 3, 5, 12, 0, 1.00025);
    h.rate = 40;
    h.count = 4800;
    EXPECT_EQ(asl_header_line(h),
              "AB    00-BHZ 10 64 12 00 01 00.250  40.00 4800 1.265E8 50 GSNVBB1");
    // The unpadded station must fill the same five columns as "AB   " did, and the filter name is
    // added only when set.
    h.station = "AB";
    h.stream = asl_stream_text("", "LHZ");
    h.rate = 0.1;
    h.filter = "BP1";
    EXPECT_EQ(asl_header_line(h),
              "AB    LHZ 10 64 12 00 01 00.250   0.10 4800 1.265E8 50 GSNVBB1 BP1");
}

TEST(AslText, LinesStayShorterThan80) {
    TAslLines lines;
    // Seven digits and a blank take 8 characters. Nine values make 72, and a tenth would reach the
    // forbidden 80.
    for (int i = 0; i < 200; ++i)
        lines.add(1000000.0 + i);
    const std::string text = lines.text();
    size_t at = 0, count = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(end - at, 80u);
        EXPECT_EQ((end - at) % 8, 0u); // whole "1000123 " texts only
        at = end + 2;
        ++count;
    }
    EXPECT_EQ(count, 23u); // nine values a line
    TAslLines halves;
    // Halves go to the even neighbour, -0.4 loses its minus sign, and 1e300 is written as 0.
    for (double v : {2.5, 3.5, -2.5, -0.4, 1e300})
        halves.add(v);
    EXPECT_EQ(halves.text(), "2 4 -2 0 0 \r\n");
}

// The header time moves back by the running gap sum of the segment the view
// starts in; an end in a segment of another sum is reported.
TEST(AslSpan, GapCorrectionAndSamplePositions) {
    const std::vector<TAslGap> gaps = {{100, 0}, {200, 0.25}};
    struct GapCase {
        double from, to, correction;
        bool spans;
    };
    // The view from 210 to 400 runs past the 300 passed in, yet it stays in the 0.25 segment and
    // is not reported.
    const GapCase gap_cases[] = {
        {250, 280, 0.25, false}, {150, 250, 0, true}, {120, 180, 0, false},
        {210, 400, 0.25, false}, {50, 60, 0, false},
    };
    for (const GapCase& c : gap_cases) {
        SCOPED_TRACE(c.from);
        const TAslCorrection k = asl_gap_correction(gaps, 300, c.from, c.to);
        EXPECT_EQ(k.seconds, c.correction);
        EXPECT_EQ(k.spans_a_gap, c.spans);
    }

    // A view at 1005 starts at sample 500. Settling over 300 samples moves the first one read back
    // to 200, and those 300 are dropped again. At 1001 only 100 samples lie before the view, so
    // only 100 can be dropped.
    struct SpanCase {
        const char* what;
        double view_start, view_end;
        int64_t settle;
        bool filtered;
        int64_t first, dropped, zeros, count;
        double start;
    };
    // A trace at 1000 s, 100 samples a second.
    const SpanCase spans[] = {
        {"no filter: the first sample is w", 1001, 1002, 300, false, 100, 0, 0, 101, 1001},
        {"a filter settling longer than w", 1001, 1002, 300, true, 0, 100, 0, 101, 1001},
        {"a filter settling shorter than w", 1005, 1006, 300, true, 200, 300, 0, 101, 1005},
        {"a view before the trace", 999.5, 1000.5, 0, false, 0, 0, 50, 101, 999.5},
        {"halves to even", 1000.025, 1000.035, 0, false, 2, 0, 0, 2, 1000.02},
    };
    for (const SpanCase& c : spans) {
        SCOPED_TRACE(c.what);
        const TAslSpan s =
            asl_span(c.view_start, c.view_end, 1000, 100, 0.25, c.settle, c.filtered);
        EXPECT_EQ(s.first, c.first);
        EXPECT_EQ(s.dropped, c.dropped);
        EXPECT_EQ(s.zeros, c.zeros);
        EXPECT_EQ(s.count, c.count);
        // The start belongs to the first sample written, not to the view: 1000.025 becomes
        // 1000.02, less the gap correction of 0.25.
        EXPECT_DOUBLE_EQ(s.start, c.start - 0.25);
    }
}
