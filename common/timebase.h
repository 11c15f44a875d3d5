// The suite's time base: seconds since 2000-01-01 00:00:00 UTC. Leap years
// follow the Gregorian rule.
#pragma once

#include <cstdint>
#include <string>

// Seconds between 1970-01-01 and 2000-01-01.
constexpr int64_t kUnixTo2000 = 946684800;

struct TDateRec {
    int year = 2000, month = 1, day = 1; // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;
    int day_of_year = 1; // 1..366
};

bool is_leap_year(int year);
int days_in_month(int year, int month);
int days_in_year(int year);

// Whole seconds since 2000 of a date (day_of_year is ignored).
int64_t date_to_seconds(const TDateRec& d);

// The date of a second since 2000 (seconds before 2000 count backwards).
TDateRec seconds_to_date(int64_t seconds);

// Month and day from year and day of year.
void split_day_of_year(int year, int day_of_year, int& month, int& day);

// Day of year (1..366) from year, month, day.
int day_of_year(int year, int month, int day);

// "YYYY-MM-DD HH:MM:SS".
std::string seconds_to_iso(int64_t seconds);
