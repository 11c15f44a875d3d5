/*
 * Converts between calendar dates and seconds since 2000 by way of a day count from 1970. Both
 * directions work in 400-year eras of 146097 days and in years starting on 1 March, so the leap
 * day comes last and shifts no other month.
 */
#include "common/timebase.h"

#include <cstdio>

bool is_leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Months past 12 wrap round; m must be at least 1 or the index turns negative.
    return (m == 2 && is_leap_year(y)) ? 29 : kDays[(m - 1) % 12];
}

int days_in_year(int y) {
    return is_leap_year(y) ? 366 : 365;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1 and year 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before the month, counted from March: April is 1, and (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr int64_t kDays1970To2000 = 10957;

} // namespace

int day_of_year(int y, int m, int d) {
    int n = d;
    for (int i = 1; i < m; ++i)
        n += days_in_month(y, i);
    return n;
}

int64_t date_to_seconds(const TDateRec& d) {
    int64_t days = days_from_civil(d.year, d.month, d.day) - kDays1970To2000;
    return days * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

void split_day_of_year(int y, int doy, int& month, int& day) {
    month = 1;
    // Stopping at December leaves any excess in the day: day 366 of 2001 becomes 32 December.
    while (month < 12 && doy > days_in_month(y, month))
        doy -= days_in_month(y, month++);
    day = doy;
}

TDateRec seconds_to_date(int64_t s) {
    int64_t days = s / 86400;
    int64_t rem = s % 86400;
    // Division truncates towards zero, so -1 first gives day 0 and remainder -1, corrected here to
    // 23:59:59 of the day before.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    TDateRec r;
    r.hour = int(rem / 3600);
    r.minute = int(rem / 60 % 60);
    r.second = int(rem % 60);
    // Civil date from days since 1970 (proleptic Gregorian).
    int64_t z = days + kDays1970To2000 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing; the era's last day, 146096, gives 145999 / 365 =
    // 399, not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    r.day = int(doy - (153 * mp + 2) / 5 + 1);
    r.month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil one.
    r.year = int(y + (r.month <= 2));
    r.day_of_year = day_of_year(r.year, r.month, r.day);
    return r;
}

std::string seconds_to_iso(int64_t seconds) {
    TDateRec d = seconds_to_date(seconds);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return b;
}
