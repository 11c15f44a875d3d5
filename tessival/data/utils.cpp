/*
 * Converts times between SEED BTIME headers, seconds since 2000, calendar fields and text, with
 * helpers for stream names, day selection and record size. Whole seconds since 2000 are the common
 * form: a BTIME or a set of fields is turned into them, and dates are worked back out of them. The
 * BTIME path keeps its caches per thread, so it needs no lock. The record size setters write to
 * the globals, while file_record_exponent finds the size from a file's first record.
 */
#include "tessival/data/utils.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "common/textutil.h"
#include "common/timebase.h"
#include "platform/datefmt.h"
#include "tessival/data/tessglobals.h"

namespace tess {

// Reads 10 bytes with the 16-bit fields big-endian; the caller must have that many. Nothing is
// range checked here.
TBtime load_btime(const uint8_t* p) {
    TBtime t;
    t.year = be16(p);
    t.day_of_year = be16(p + 2);
    t.hour = p[4];
    t.minute = p[5];
    t.second = p[6];
    t.unused = p[7];
    t.fraction = be16(p + 8);
    return t;
}

void store_btime(uint8_t* p, const TBtime& t) {
    put_be16(p, t.year);
    put_be16(p + 2, t.day_of_year);
    p[4] = t.hour;
    p[5] = t.minute;
    p[6] = t.second;
    p[7] = t.unused;
    put_be16(p + 8, t.fraction);
}

std::string pad_two_digits(int64_t number) {
    std::string s = std::to_string(number);
    return s.size() == 1 ? "0" + s : s;
}

std::string pad_four_digits(int64_t number) {
    return pad_left(4, '0', std::to_string(number));
}

std::string pad_text_left(size_t width, char fill, std::string_view text) {
    return pad_left(width, fill, text);
}

// 55 is 'A' - 10, so 10 gives 'A' and 15 gives 'F'. The value must be 0 to 15.
char to_hex_digit(int value) {
    return value < 10 ? char('0' + value) : char(value + 55);
}

int from_hex_digit(char c) {
    return c <= '9' ? c - 48 : c - 55;
}

std::string trim_blanks(std::string_view text) {
    return textutil::trim(text);
}

// The first character sits in the lowest byte of both codes. Location "00" with channel "BHZ"
// gives "00-BHZ"; a location starting with a blank drops the prefix and its dash.
std::string format_stream_name(uint16_t location, uint32_t channel) {
    std::string s;
    const char l0 = char(location & 0xFF), l1 = char(location >> 8);
    if (l0 != ' ') {
        s += l0;
        if (l1 != ' ') s += l1;
        s += '-';
    }
    for (int i = 0; i < 3; ++i)
        s += char(channel >> (8 * i));
    return s;
}

// Underscores fill the location to two characters: "" with "BHZ" gives "__.BHZ", "1" gives
// "1_.BHZ".
std::string format_file_suffix(std::string_view location, std::string_view channel) {
    std::string s;
    if (location.empty())
        s = "__";
    else if (location.size() == 1)
        s = std::string(1, location[0]) + "_";
    else
        s = std::string(location.substr(0, 2));
    s += '.';
    s += channel.substr(0, 3);
    return s;
}

namespace {

// Whole seconds since 2000 of a BTIME's year, day of year and time of day.
// A day of year past the year's end runs on into the next year (day 0 is the
// last day of the year before): such records are damaged, this keeps them
// ordered.
int64_t btime_whole_seconds(const TBtime& t) {
    // Every record of a reading has the year of the one before (or nearly):
    // its first second is kept rather than worked out per record.
    thread_local int cached_year = -1;
    thread_local int64_t cached_jan1 = 0;
    if (t.year != cached_year) {
        TDateRec d;
        d.year = t.year;
        cached_jan1 = date_to_seconds(d);
        cached_year = t.year;
    }
    // Days count from 1, so day 32 at 01:00 adds 31 * 86400 + 3600 = 2682000. The 64-bit cast
    // matters: a damaged day of 65535 would overflow 32 bits.
    return cached_jan1 + (int64_t(t.day_of_year) - 1) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

TCalendarFields to_fields(const TDateRec& d) {
    TCalendarFields f;
    f.year = uint16_t(d.year);
    f.month = uint8_t(d.month);
    f.day = uint8_t(d.day);
    f.hour = uint8_t(d.hour);
    f.minute = uint8_t(d.minute);
    f.second = uint8_t(d.second);
    return f;
}

} // namespace

std::string format_btime(const TBtime& t) {
    const TCalendarFields f = btime_to_fields(t);
    return std::to_string(f.year) + "-" + pad_two_digits(f.month) + "-" + pad_two_digits(f.day) +
           " " + pad_two_digits(f.hour) + ":" + pad_two_digits(f.minute) + ":" +
           pad_two_digits(f.second);
}

// The fraction counts 0.1 ms steps. The microsecond byte is signed: 0xCE is -50 and moves the time
// back.
double btime_to_seconds(const TBtime& t, uint8_t microseconds) {
    return double(btime_whole_seconds(t)) + t.fraction * 0.0001 + int8_t(microseconds) * 0.000001;
}

TCalendarFields btime_to_fields(const TBtime& t) {
    // Listed records come from a few days at a time (a DataSet's message and
    // blockette records interleave): the calendar dates of the last days
    // asked for are kept, and only the time of day is worked out per record.
    const int64_t seconds = btime_whole_seconds(t);
    int64_t day = seconds / 86400, rem = seconds % 86400;
    // Division truncates toward zero, so times before 2000 need a borrow: second -1 becomes day -1
    // with 86399 left, 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --day;
    }
    struct TDayDate {
        // A day number no time can produce, so an unused slot never matches.
        int64_t day = std::numeric_limits<int64_t>::min();
        TCalendarFields date;
    };
    thread_local std::array<TDayDate, 8> dates;
    // Eight consecutive days fall into eight different slots. A negative day still maps steadily,
    // as the unsigned wrap is a multiple of 8: day -1 uses slot 7.
    TDayDate& slot = dates[size_t(day) % dates.size()];
    if (slot.day != day) {
        slot.date = to_fields(seconds_to_date(day * 86400));
        slot.day = day;
    }
    TCalendarFields f = slot.date;
    f.hour = uint8_t(rem / 3600);
    f.minute = uint8_t(rem / 60 % 60);
    f.second = uint8_t(rem % 60);
    return f;
}

TCalendarFields seconds_to_calendar(int64_t seconds) {
    return to_fields(seconds_to_date(seconds));
}

TSystemTime split_datetime(double days) {
    int64_t ms = std::llround(days * 86400000.0);
    // Moves .991 to .999 into the next second: 991 goes to 996, then 1001, leaving 1 ms. Values up
    // to .990 stay as they are.
    for (int splits = 1; splits < 31; ++splits) {
        const int64_t part = ((ms % 1000) + 1000) % 1000;
        if (part <= 990 || part == 0) break;
        ms += 5;
    }
    int64_t secs = ms / 1000, rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    const TDateRec d = seconds_to_date(secs);
    TSystemTime st;
    st.year = uint16_t(d.year);
    st.month = uint16_t(d.month);
    st.day = uint16_t(d.day);
    st.hour = uint16_t(d.hour);
    st.minute = uint16_t(d.minute);
    st.second = uint16_t(d.second);
    st.milliseconds = uint16_t(rem);
    // 2000-01-01 was a Saturday (6, counting Sunday as 0).
    st.day_of_week = uint16_t(((secs / 86400 % 7) + 7 + 6) % 7);
    return st;
}

TSystemTime seconds_to_fields(double seconds, int& microseconds) {
    // Rounds to the nearest second, so the remainder may be negative: 12.7 gives 13 and -300000,
    // which the borrow turns into 12 and 700000.
    int64_t whole = std::llround(seconds);
    int64_t us = std::llround((seconds - double(whole)) * 1000000.0);
    if (us < 0) {
        us += 1000000;
        --whole;
    } else if (us > 999999) {
        us -= 1000000;
        ++whole;
    }
    microseconds = int(us);
    // Only whole seconds are passed on, so the returned milliseconds are 0 and the fraction is in
    // `microseconds` alone.
    return split_datetime(double(whole) / 86400.0);
}

std::string format_seconds(double seconds) {
    int us = 0;
    const TSystemTime st = seconds_to_fields(seconds, us);
    char b[64];
    std::snprintf(b, sizeof b, "%d-%02d-%02d %02d:%02d:%02d.%06d", st.year, st.month, st.day,
                  st.hour, st.minute, st.second, us);
    return b;
}

int64_t fields_to_seconds(const TCalendarFields& f) {
    TDateRec d;
    d.year = f.year;
    d.month = f.month;
    d.day = f.day;
    d.hour = f.hour;
    d.minute = f.minute;
    d.second = f.second;
    return date_to_seconds(d);
}

// Moves one hour at a time, and a step ends as soon as no carry is left. Minutes and seconds stay
// untouched.
void step_hours(int count, TCalendarFields& f) {
    for (; count > 0; --count) {
        if (++f.hour <= 23) continue;
        f.hour = 0;
        if (++f.day <= days_in_month(f.year, f.month)) continue;
        f.day = 1;
        if (++f.month <= 12) continue;
        f.month = 1;
        ++f.year;
    }
    for (; count < 0; ++count) {
        if (f.hour > 0) {
            --f.hour;
            continue;
        }
        f.hour = 23;
        if (f.day > 1) {
            --f.day;
            continue;
        }
        if (f.month > 1) {
            --f.month;
        } else {
            f.month = 12;
            --f.year;
        }
        // Must follow the month and year change, since it needs the new month's length: 2024-03-01
        // 00h back one hour is 2024-02-29 23h.
        f.day = uint8_t(days_in_month(f.year, f.month));
    }
}

// The search starts after `index`, so -1 includes day 0. Days beyond the list count as unselected,
// and 1500 means none is left.
void next_selected_day(int& index, const TDataSelection& selection) {
    do {
        ++index;
    } while (index <= 1499 &&
             !(size_t(index) < selection.days.size() && selection.days[size_t(index)].selected));
    if (index > 1499) index = 1500;
}

std::string format_date_time(std::string_view pattern, int64_t seconds) {
    return platform::format_date_time(std::string(pattern), seconds_to_date(seconds));
}

// An exponent of 9 gives 512 bytes, or 8 blocks of 64.
void set_record_size(TViewerGlobals& g, int exponent) {
    g.record_length = 1 << exponent;
    g.record_blocks = g.record_blocks_copy = g.record_length / 64;
}

void set_record_length(TViewerGlobals& g, int bytes) {
    g.record_length = bytes;
    g.record_blocks = g.record_blocks_copy = (bytes / 64) & 0x3FF;
}

// Returns 0 for a null file, one shorter than 64 bytes, or one without a usable size. An open file
// is rewound, so reading can start at its first record.
int file_record_exponent(std::FILE* f) {
    uint8_t b[64];
    if (!f || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(b, 1, sizeof b, f) != sizeof b) {
        if (f) std::fseek(f, 0, SEEK_SET);
        return 0;
    }
    std::fseek(f, 0, SEEK_SET);
    // The blockette 1000 of the first record, within its first 64 bytes.
    const mseed::THeader h(b, sizeof b);
    int exponent = 0;
    for (size_t off = h.first_blockette(), hops = 0;
         off + mseed::kB1000Size <= sizeof b && hops < 4; ++hops) {
        const auto head = h.blockette_at(off);
        if (!head) break;
        if (head->type == mseed::kDataOnlyBlockette) {
            exponent = b[off + mseed::kB1000RecordLength];
            break;
        }
        // The chain must move forward; a next offset of 0 or one pointing back ends it.
        if (head->next <= off) break;
        off = head->next;
    }
    // Accepts record lengths from 256 to 16384 bytes.
    return exponent >= 8 && exponent <= 14 ? exponent : 0;
}

} // namespace tess
