/*
 * Checks the conversion between calendar dates and signed seconds counted from the start of 2000,
 * in both directions. Hand-picked dates cover leap days, the year 2100 and the second before the
 * epoch; a walk over a century then compares each date with gmtime_r and converts it back to
 * seconds.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "common/timebase.h"

TEST(TimeBase, DatesAndSeconds) {
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t seconds;
        int doy;
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, 0, 1},
        {2001, 1, 1, 0, 0, 0, 31622400, 1},   // 2000 has 366 days
        {2004, 3, 1, 0, 0, 0, 131414400, 61}, // February 2004 has 29 days
        {2000, 12, 31, 23, 59, 59, 31622399, 366},
        {2100, 3, 1, 0, 0, 0, 3160857600, 60}, // 2100 is not a leap year
        {1999, 12, 31, 23, 59, 59, -1, 365},
    };
    for (const auto& c : cases) {
        TDateRec d{c.y, c.mo, c.d, c.h, c.mi, c.s, 0};
        EXPECT_EQ(date_to_seconds(d), c.seconds) << c.y << "-" << c.mo << "-" << c.d;
        TDateRec r = seconds_to_date(c.seconds);
        EXPECT_EQ(r.year, c.y);
        EXPECT_EQ(r.month, c.mo);
        EXPECT_EQ(r.day, c.d);
        EXPECT_EQ(r.hour, c.h);
        EXPECT_EQ(r.minute, c.mi);
        EXPECT_EQ(r.second, c.s);
        EXPECT_EQ(r.day_of_year, c.doy);
        int m, dd;
        split_day_of_year(c.y, c.doy, m, dd);
        EXPECT_EQ(m, c.mo);
        EXPECT_EQ(dd, c.d);
    }
}

TEST(TimeBase, AgreesWithTheSystemCalendarOverACentury) {
    // Each step adds 37 days and 1:01:11, so the time of day moves as well as the date. The clock
    // fields are checked by the way back to seconds.
    for (int64_t s = 0; s < int64_t(100) * 366 * 86400; s += 86400 * 37 + 3671) {
        time_t t = time_t(s + kUnixTo2000);
        tm u{};
        gmtime_r(&t, &u);
        TDateRec r = seconds_to_date(s);
        ASSERT_EQ(r.year, u.tm_year + 1900) << s;
        ASSERT_EQ(r.month, u.tm_mon + 1) << s;
        ASSERT_EQ(r.day, u.tm_mday) << s;
        ASSERT_EQ(r.day_of_year, u.tm_yday + 1) << s;
        ASSERT_EQ(date_to_seconds(r), s);
    }
}
