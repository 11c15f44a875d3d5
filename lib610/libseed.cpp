/*
 * Converts the parts of SEED data records between structures and their byte form: times, the data
 * header with blockettes 1000 and 1001, Steim frames, and the detection, timing, calibration and
 * opaque blockettes. Most functions take the byte pointer by reference and leave it behind the
 * last field they handled, so calls can be chained to build or read a record. Each load reads the
 * fields in the order its store wrote them, so a change to one needs the same change in the other.
 * Buffer sizes are not passed in; the caller provides enough bytes for the whole structure.
 */
#include "lib610/libseed.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/timebase.h"
#include "lib610/libcvrt.h"

namespace lib610 {

namespace {

// Fills the whole field with blanks first, so a short text is padded and a long one is cut to the
// width; no terminator is written.
void store_text(uint8_t*& p, const std::string& s, int width) {
    std::memset(p, ' ', size_t(width));
    std::memcpy(p, s.data(), std::min<size_t>(s.size(), size_t(width)));
    p += width;
}

// Drops blanks and zero bytes from the end only; leading blanks stay part of the text.
std::string load_text(const uint8_t*& p, int width) {
    std::string s(reinterpret_cast<const char*>(p), size_t(width));
    p += width;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// For character fields that already have their exact width; unlike store_text it neither pads nor
// cuts.
void store_chars(uint8_t*& p, const char* c, int n) {
    std::memcpy(p, c, size_t(n));
    p += n;
}

} // namespace

// Splits a time into a calendar date and 0 to 999999 microseconds. It rounds to the nearest second
// first and then corrects a negative remainder: 10.7 gives 11 and -300000, which becomes 10 and
// 700000.
void split_seconds(double t, TDateRecord& date, int& microseconds) {
    double s = std::nearbyint(t); // ties to even in the default rounding mode
    int64_t whole = int64_t(s);
    int64_t u = int64_t(std::nearbyint((t - s) * 1e6));
    if (u < 0) {
        u += 1000000;
        whole -= 1;
    }
    if (u >= 1000000) {
        u -= 1000000;
        whole += 1;
    }
    date = seconds_to_date(whole);
    // The SEED time stores the day of the year instead of month and day, so it has to be filled in
    // here before make_seed_time.
    date.day_of_year = uint16_t(::day_of_year(date.year, date.month, date.day));
    microseconds = int(u);
}

// Writes the 10-byte SEED time. The pointer is passed by value, so callers advance their own by
// 10.
void make_seed_time(uint8_t* p, const TDateRecord& d, int microseconds) {
    store_word(p, d.year);
    store_word(p, d.day_of_year);
    store_byte(p, uint8_t(d.hour));
    store_byte(p, uint8_t(d.minute));
    store_byte(p, uint8_t(d.second));
    store_byte(p, 0);
    // The field counts units of 100 microseconds: 123456 is stored as 1234, and the remaining 56
    // is lost unless the caller keeps it elsewhere, as blockette 1001 does.
    store_word(p, uint16_t(microseconds / 100));
}

void store_seed_time(uint8_t*& p, double t) {
    TDateRecord d;
    int us;
    split_seconds(t, d, us);
    make_seed_time(p, d, us);
    p += 10;
}

// The reverse of make_seed_time; extra_microseconds adds back the part below 100 microseconds that
// the 10 bytes cannot hold.
double seed_time_to_seconds(const uint8_t* p, int extra_microseconds) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint8_t* q = p;
    TDateRecord d;
    d.year = load_word(q);
    int doy = load_word(q);
    d.hour = load_byte(q);
    d.minute = load_byte(q);
    d.second = load_byte(q);
    load_byte(q);
    uint16_t tenth = load_word(q);
    int month = 0;
    // Takes whole months off the day of the year until the rest fits: day 60 of 2023 leaves 29
    // after January and 1 after February, so March 1, while in 2024 it stops at February 29. A day
    // above 400 ends the walk at once.
    for (; month < 12; ++month) {
        int len = lengths[month] + (month == 1 && d.year % 4 == 0 ? 1 : 0);
        if (!(len < doy && doy <= 400)) break;
        doy -= len;
    }
    d.month = uint16_t(month + 1 > 12 ? 12 : month + 1);
    d.day = uint16_t(doy);
    return double(date_to_seconds(d)) + tenth / 10000.0 + extra_microseconds * 0.000001;
}

double load_seed_time(const uint8_t*& p) {
    double t = seed_time_to_seconds(p, 0);
    p += 10;
    return t;
}

// Writes 56 bytes, or 64 with blockette 1001: the 48-byte fixed header and blockette 1000 directly
// behind it.
void store_data_header(uint8_t*& p, const TSeedHeader& h, bool with_1001) {
    char seq[6];
    // Keeps the six digits within 1 to 999999: 999999 stays, 1000000 becomes 1 and 0 becomes
    // 999999. The 64-bit sum avoids an overflow for the highest sequence numbers.
    unsigned v = unsigned((uint64_t(h.sequence) + 999998) % 999999 + 1);
    // Filled from the last digit backwards, which gives the leading zeros.
    for (int i = 5; i >= 0; --i, v /= 10)
        seq[i] = char('0' + v % 10);
    store_chars(p, seq, 6);
    store_byte(p, uint8_t(h.quality));
    store_byte(p, uint8_t(h.reserved));
    store_chars(p, h.station, 5);
    store_chars(p, h.location, 2);
    store_chars(p, h.channel, 3);
    store_chars(p, h.network, 2);
    TDateRecord d;
    int us;
    split_seconds(h.start_time, d, us);
    make_seed_time(p, d, us);
    p += 10;
    store_word(p, h.samples);
    store_word(p, h.rate_factor);
    store_word(p, h.rate_multiplier);
    store_byte(p, h.activity);
    store_byte(p, h.io_flags);
    store_byte(p, h.quality_flags);
    store_byte(p, h.blockette_count);
    store_long(p, h.time_correction);
    store_word(p, h.data_offset);
    store_word(p, h.first_blockette);
    store_word(p, uint16_t(1000));
    store_word(p, h.b1000_next);
    store_byte(p, h.encoding);
    store_byte(p, h.word_order);
    store_byte(p, h.record_exponent);
    store_byte(p, 0);
    if (with_1001) {
        store_word(p, uint16_t(1001));
        store_word(p, h.b1001_next);
        store_byte(p, h.timing_quality);
        // The microseconds below the header time's 100-microsecond steps; load_data_header adds
        // them back.
        store_byte(p, uint8_t(us % 100));
        store_byte(p, h.b1001_reserved);
        store_byte(p, h.frame_count);
    }
}

// Expects blockette 1000 right behind the fixed header, and 1001 behind that when with_1001 is
// set; it does not follow the links or check the types, so the caller must know the layout.
void load_data_header(const uint8_t*& p, TSeedHeader& h, bool with_1001) {
    load_bytes(p, h.sequence_text, 6);
    h.sequence = 0;
    // A character that is not a digit counts as 0 and still takes up its decimal place.
    for (char c : h.sequence_text)
        h.sequence = h.sequence * 10 + uint32_t(c >= '0' && c <= '9' ? c - '0' : 0);
    h.quality = char(load_byte(p));
    h.reserved = char(load_byte(p));
    load_bytes(p, h.station, 5);
    load_bytes(p, h.location, 2);
    load_bytes(p, h.channel, 3);
    load_bytes(p, h.network, 2);
    // The time is converted at the end, because its microseconds are known only once blockette
    // 1001 has been read.
    const uint8_t* time = p;
    p += 10;
    h.samples = load_word(p);
    h.rate_factor = load_sword(p);
    h.rate_multiplier = load_sword(p);
    h.activity = load_byte(p);
    h.io_flags = load_byte(p);
    h.quality_flags = load_byte(p);
    h.blockette_count = load_byte(p);
    h.time_correction = load_slong(p);
    h.data_offset = load_word(p);
    h.first_blockette = load_word(p);
    load_word(p); // 1000
    h.b1000_next = load_word(p);
    h.encoding = load_byte(p);
    h.word_order = load_byte(p);
    h.record_exponent = load_byte(p);
    load_byte(p);
    h.microseconds = 0;
    if (with_1001) {
        load_word(p); // 1001
        h.b1001_next = load_word(p);
        h.timing_quality = load_byte(p);
        h.microseconds = load_byte(p);
        h.b1001_reserved = load_byte(p);
        h.frame_count = load_byte(p);
    }
    h.start_time = seed_time_to_seconds(time, h.microseconds);
}

// One frame is 16 words, 64 bytes, written in index order.
void store_steim_frame(uint8_t*& p, const uint32_t words[16]) {
    for (int i = 0; i < 16; ++i)
        store_long(p, words[i]);
}

// Reads the first 4 bytes of a blockette. The load functions below read these again, so a caller
// that uses this to choose one must hand it the pointer from before this call.
void load_blockette_header(const uint8_t*& p, uint16_t& type, uint16_t& next) {
    type = load_word(p);
    next = load_word(p);
}

namespace {
// The first 28 bytes, which blockettes 200 and 201 share; the name and the fields of the Murdock
// form follow.
void store_detection_common(uint8_t*& p, uint16_t type, const TDetectionBlockette& b) {
    store_word(p, type);
    store_word(p, b.next);
    store_single(p, b.amplitude);
    store_single(p, b.period);
    store_single(p, b.background);
    store_byte(p, b.flags);
    store_byte(p, 0);
    store_seed_time(p, b.onset);
}
void load_detection_common(const uint8_t*& p, TDetectionBlockette& b) {
    // The type is skipped, so the caller must have chosen between 200 and 201 already.
    load_word(p);
    b.next = load_word(p);
    b.amplitude = load_single(p);
    b.period = load_single(p);
    b.background = load_single(p);
    b.flags = load_byte(p);
    load_byte(p);
    b.onset = load_seed_time(p);
}
} // namespace

void store_detection_blockette(uint8_t*& p, const TDetectionBlockette& b) {
    store_detection_common(p, 200, b);
    store_text(p, b.name, 24);
}
// Blockette 201 puts the signal-to-noise bytes, lookback and pick between the shared part and the
// name, making 60 bytes against 52 for blockette 200.
void store_murdock_blockette(uint8_t*& p, const TDetectionBlockette& b) {
    store_detection_common(p, 201, b);
    store_bytes(p, b.snr, 6);
    store_byte(p, b.lookback);
    store_byte(p, b.pick);
    store_text(p, b.name, 24);
}
void load_detection_blockette(const uint8_t*& p, TDetectionBlockette& b) {
    load_detection_common(p, b);
    b.name = load_text(p, 24);
}
void load_murdock_blockette(const uint8_t*& p, TDetectionBlockette& b) {
    load_detection_common(p, b);
    load_bytes(p, b.snr, 6);
    b.lookback = load_byte(p);
    b.pick = load_byte(p);
    b.name = load_text(p, 24);
}

// Blockette 500, 200 bytes in all. The exception time keeps steps of 100 microseconds; the finer
// part travels in its own byte.
void store_timing_blockette(uint8_t*& p, const TTimingBlockette& b) {
    store_word(p, uint16_t(500));
    store_word(p, b.next);
    store_single(p, b.vco_correction);
    store_seed_time(p, b.exception_time);
    store_byte(p, b.microseconds);
    store_byte(p, b.reception_quality);
    store_long(p, b.exception_count);
    store_text(p, b.exception_type, 16);
    store_text(p, b.clock_model, 32);
    store_text(p, b.clock_status, 128);
}
void load_timing_blockette(const uint8_t*& p, TTimingBlockette& b) {
    load_word(p);
    b.next = load_word(p);
    b.vco_correction = load_single(p);
    // Does not include the microseconds byte read next; a caller that wants the full time has to
    // add it.
    b.exception_time = load_seed_time(p);
    b.microseconds = load_byte(p);
    b.reception_quality = load_byte(p);
    b.exception_count = load_long(p);
    b.exception_type = load_text(p, 16);
    b.clock_model = load_text(p, 32);
    b.clock_status = load_text(p, 128);
}

namespace {
// The 36 bytes shared by step, sine and random calibrations, placed behind the fields that differ
// between them.
void store_calibration_common(uint8_t*& p, const TCalibrationCommon& c) {
    store_single(p, c.amplitude);
    store_text(p, c.channel, 3);
    store_byte(p, 0);
    store_single(p, c.reference_amplitude);
    store_text(p, c.coupling, 12);
    store_text(p, c.rolloff, 12);
}
// The 14 bytes that begin each calibration blockette. The type comes from the calling function,
// and b.type is ignored.
void store_cal_head(uint8_t*& p, uint16_t type, const TCalibrationBlockette& b) {
    store_word(p, type);
    store_word(p, b.next);
    store_seed_time(p, b.time);
}
void load_cal_head(const uint8_t*& p, TCalibrationBlockette& b) {
    // Unlike the detection loads, this keeps the type, so the structure still tells which
    // calibration it holds.
    b.type = load_word(p);
    b.next = load_word(p);
    b.time = load_seed_time(p);
}
} // namespace

void load_calibration_common(const uint8_t*& p, TCalibrationCommon& c) {
    c.amplitude = load_single(p);
    c.channel = load_text(p, 3);
    load_byte(p);
    c.reference_amplitude = load_single(p);
    c.coupling = load_text(p, 12);
    c.rolloff = load_text(p, 12);
}

void store_step_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b) {
    store_cal_head(p, 300, b);
    store_byte(p, b.steps);
    store_byte(p, b.flags);
    store_long(p, b.duration);
    store_long(p, b.interval_duration);
    store_calibration_common(p, b.common);
}
void store_sine_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b) {
    store_cal_head(p, 310, b);
    // The zero stands where a step calibration has its step count, so flags and duration keep the
    // same offsets in 300, 310 and 320.
    store_byte(p, 0);
    store_byte(p, b.flags);
    store_long(p, b.duration);
    store_single(p, b.period);
    store_calibration_common(p, b.common);
}
void store_random_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b) {
    store_cal_head(p, 320, b);
    store_byte(p, 0);
    store_byte(p, b.flags);
    store_long(p, b.duration);
    store_calibration_common(p, b.common);
    // The noise type comes after the shared part, which makes this blockette 64 bytes long, 4 more
    // than the step and sine forms.
    store_text(p, b.noise_type, 8);
}
// An abort carries just the head and two zero bytes, 16 bytes in all.
void store_cal_abort_blockette(uint8_t*& p, const TCalibrationBlockette& b) {
    store_cal_head(p, 395, b);
    store_word(p, uint16_t(0));
}
void load_step_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b) {
    load_cal_head(p, b);
    b.steps = load_byte(p);
    b.flags = load_byte(p);
    b.duration = load_long(p);
    b.interval_duration = load_long(p);
    load_calibration_common(p, b.common);
}
void load_sine_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b) {
    load_cal_head(p, b);
    load_byte(p);
    b.flags = load_byte(p);
    b.duration = load_long(p);
    b.period = load_single(p);
    load_calibration_common(p, b.common);
}
void load_random_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b) {
    load_cal_head(p, b);
    load_byte(p);
    b.flags = load_byte(p);
    b.duration = load_long(p);
    load_calibration_common(p, b.common);
    b.noise_type = load_text(p, 8);
}
void load_cal_abort_blockette(const uint8_t*& p, TCalibrationBlockette& b) {
    load_cal_head(p, b);
    load_word(p);
}

// Sets the data offset and total length in b before writing, so the caller need not fill them. The
// fixed part is 15 bytes: a 5-byte field and 100 data bytes give offset 20 and length 120. Padding
// is not counted; the caller adds it.
void store_opaque_blockette(uint8_t*& p, TOpaqueBlockette& b, const uint8_t* data, int count) {
    b.data_offset = uint16_t(15 + b.header_fields.size());
    b.total_length = uint16_t(b.data_offset + count);
    store_word(p, uint16_t(2000));
    store_word(p, b.next);
    store_word(p, b.total_length);
    store_word(p, b.data_offset);
    store_long(p, b.record_number);
    store_byte(p, b.word_order);
    store_byte(p, b.data_flags);
    store_byte(p, b.header_field_count);
    store_bytes(p, b.header_fields.data(), int(b.header_fields.size()));
    store_bytes(p, data, count);
}
// Reads the 15 fixed bytes and 5 more, whatever the real length of the header fields. The pointer
// therefore ends at the data only for a 5-byte field; otherwise the data has to be found through
// data_offset, counted from the start of the blockette.
void load_opaque_blockette(const uint8_t*& p, TOpaqueBlockette& b) {
    load_word(p);
    b.next = load_word(p);
    b.total_length = load_word(p);
    b.data_offset = load_word(p);
    b.record_number = load_long(p);
    b.word_order = load_byte(p);
    b.data_flags = load_byte(p);
    b.header_field_count = load_byte(p);
    load_bytes(p, b.first_header_bytes, 5);
}

std::string location_channel_text(const char location[2], const char channel[3]) {
    std::string s;
    // A blank first character means no location, and the dash is left out with it: "00" and "BHZ"
    // give "00-BHZ", a blank location gives "BHZ". Blanks in the channel are kept.
    if (location[0] != ' ') {
        s += location[0];
        if (location[1] != ' ') s += location[1];
        s += '-';
    }
    s.append(channel, 3);
    if (s.size() > 15) s.resize(15);
    return s;
}

} // namespace lib610
