// Time, text and record-length helpers of the viewer. Times are seconds since
// 2000-01-01 00:00:00 (Gregorian calendar); their texts appear in file names,
// requests and listings, so each format is exact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tessival/data/selection.h"

namespace tess {

struct TViewerGlobals;

// SEED time stamp: 10 bytes, big-endian in the record.
struct TBtime {
    uint16_t year = 2000, day_of_year = 1;
    uint8_t hour = 0, minute = 0, second = 0, unused = 0;
    uint16_t fraction = 0; // units of 0.0001 s
};
TBtime load_btime(const uint8_t* p);
void store_btime(uint8_t* p, const TBtime& t);

struct TCalendarFields {
    uint16_t year = 2000;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The platform's calendar record.
struct TSystemTime {
    uint16_t year = 2000, month = 1, day_of_week = 0, day = 1;
    uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// Text.
std::string pad_two_digits(int64_t number);
std::string pad_four_digits(int64_t number);
std::string pad_text_left(size_t width, char fill, std::string_view text);
char to_hex_digit(int value); // 0-9, then 'A' for 10 onwards
int from_hex_digit(char c);   // the inverse for upper-case letters
std::string trim_blanks(std::string_view text);
// Location as two characters (first in the low byte), channel as three
// (first in the lowest byte): "00-BHZ", "0-BHZ", "BHZ".
std::string format_stream_name(uint16_t location, uint32_t channel);
// "00.BHZ", "1_.HHZ", "__.LOG".
std::string format_file_suffix(std::string_view location, std::string_view channel);

// Time.
std::string format_btime(const TBtime& t);
double btime_to_seconds(const TBtime& t, uint8_t microseconds);
TCalendarFields btime_to_fields(const TBtime& t);
// A date-time in days since 2000-01-01 split into calendar fields; a value
// up to 9 ms below a whole second shows the next second.
TSystemTime split_datetime(double days);
TSystemTime seconds_to_fields(double seconds, int& microseconds);
std::string format_seconds(double seconds);
int64_t fields_to_seconds(const TCalendarFields& f);
TCalendarFields seconds_to_calendar(int64_t seconds);
void step_hours(int count, TCalendarFields& f);
// Advances index to the next selected day of the selection (1500 when none).
void next_selected_day(int& index, const TDataSelection& selection);

// A date-time pattern ("yyyy-mm-dd hh:nn:ss"; letters y m d h n s, text in
// double quotes printed as it is) applied to whole seconds since 2000.
std::string format_date_time(std::string_view pattern, int64_t seconds);

// Record length.
void set_record_size(TViewerGlobals& g, int exponent);
void set_record_length(TViewerGlobals& g, int bytes);
// The record-length exponent (8 to 14) that the first record of a file names
// in its blockette 1000; 0 when it names none. The file is left at its start.
int file_record_exponent(std::FILE* f);

} // namespace tess
