#include "tessival/data/loglines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

// Fixed blockette lengths: a blockette shorter than its fields is not read.
constexpr size_t kTimingLength = 200;
constexpr size_t kStepLength = 60;
constexpr size_t kSineLength = 60;
constexpr size_t kRandomLength = 64;
constexpr size_t kAbortLength = 16;
constexpr size_t kEventLength = 52;
constexpr size_t kMurdockLength = 60;
constexpr size_t kFixedHeader = 48;

// Beyond this a float has no place in its column.
constexpr double kColumnLimit = 2147483648.0;

// One list line built in place: a viewer reads a million records in a
// sitting, so a line costs no allocation. The store keeps 255 characters of
// a line; room beyond that only has to be there so that the cut is the
// store's.
class TLine {
  public:
    void add(char ch) {
        if (n_ < kRoom) text_[n_++] = ch;
    }
    void add(std::string_view s) {
        const size_t k = std::min(s.size(), kRoom - n_);
        std::memcpy(text_ + n_, s.data(), k);
        n_ += k;
    }
    void add(const uint8_t* p, size_t count) {
        add(std::string_view(reinterpret_cast<const char*>(p), count));
    }
    void fill(size_t count, char ch) {
        count = std::min(count, kRoom - n_);
        // Runs of blanks are short: whole 16-byte stores into the slack
        // beyond the room cost less than a call to memset.
        for (size_t i = 0; i < count; i += 16)
            std::memset(text_ + n_ + i, ch, 16);
        n_ += count;
    }
    // Characters from `from` on that are not printable ASCII become "?".
    void printable_from(size_t from) {
        for (size_t i = from; i < n_; ++i)
            if (uint8_t(text_[i]) < 0x20 || uint8_t(text_[i]) >= 0x7F) text_[i] = '?';
    }
    // Blanks up to `column` characters from the line's start.
    void pad_to(size_t column) {
        if (n_ < column) fill(column - n_, ' ');
    }
    size_t size() const { return n_; }
    std::string_view view() const { return {text_, n_}; }

  private:
    static constexpr size_t kRoom = 512;
    char text_[kRoom + 16];
    size_t n_ = 0;
};

// A text right-aligned in `width`.
void add_right(TLine& line, std::string_view text, size_t width) {
    if (text.size() < width) line.fill(width - text.size(), ' ');
    line.add(text);
}

// A text padded on the right with blanks to `width`.
void add_padded(TLine& line, std::string_view text, size_t width) {
    line.add(text);
    if (text.size() < width) line.fill(width - text.size(), ' ');
}

// A decimal number, padded on the left with `fill` to `width`.
void add_number(TLine& line, int64_t value, size_t width, char fill = ' ') {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const size_t n = size_t(end - digits);
    if (n < width) line.fill(width - n, fill);
    line.add(std::string_view(digits, n));
}

// A text field without its trailing blanks and NULs. Most of a long field is
// padding: it goes eight bytes at a time while each is a blank or a NUL
// (which differ only in bit 5).
std::string_view trimmed(const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        if (w & ~uint64_t(0x2020202020202020)) break;
        n -= 8;
    }
    while (n && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    return {reinterpret_cast<const char*>(p), n};
}

void put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

// format_btime's text, written in place: every line starts with one.
void add_time(TLine& line, const TBtime& t) {
    const TCalendarFields f = btime_to_fields(t);
    if (f.year < 1000 || f.year > 9999) {
        line.add(format_btime(t));
        return;
    }
    char text[19];
    put_digits(text, f.year, 4);
    text[4] = '-';
    put_digits(text + 5, f.month, 2);
    text[7] = '-';
    put_digits(text + 8, f.day, 2);
    text[10] = ' ';
    put_digits(text + 11, f.hour, 2);
    text[13] = ':';
    put_digits(text + 14, f.minute, 2);
    text[16] = ':';
    put_digits(text + 17, f.second, 2);
    line.add(std::string_view(text, sizeof text));
}

bool fits_column(double v) {
    return std::isfinite(v) && std::fabs(v) < kColumnLimit;
}

// Rounded to the nearest integer, halves to even (the default rounding mode).
void add_rounded(TLine& line, float value, size_t width) {
    const double v = std::nearbyint(double(value));
    if (!fits_column(v)) {
        line.fill(width, '?');
        return;
    }
    add_number(line, int64_t(v), width);
}

// printf's "%*.*f": to_chars with a precision gives the same exactly rounded
// digits without printf's arbitrary-precision work.
void add_fixed(TLine& line, double value, int width, int decimals) {
    if (!fits_column(value)) {
        line.fill(size_t(width - decimals - 1), '?');
        line.add('.');
        line.fill(size_t(decimals), '?');
        return;
    }
    char text[48];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    add_right(line, std::string_view(text, size_t(end - text)), size_t(width));
}

// The record's stream (location at 13, channel at 15) right-aligned in 6,
// as format_stream_name spells it.
void add_stream(TLine& line, const uint8_t* record) {
    char s[6];
    size_t n = 0;
    if (record[13] != ' ') {
        s[n++] = char(record[13]);
        if (record[14] != ' ') s[n++] = char(record[14]);
        s[n++] = '-';
    }
    s[n++] = char(record[15]);
    s[n++] = char(record[16]);
    s[n++] = char(record[17]);
    add_right(line, std::string_view(s, n), 6);
}

// A BTIME and its 0.0001-second fraction: "YYYY-MM-DD hh:mm:ss.ffff".
void add_time_with_fraction(TLine& line, const uint8_t* btime) {
    const TBtime t = load_btime(btime);
    add_time(line, t);
    line.add('.');
    add_number(line, t.fraction, 4, '0');
}

char printable(int code) {
    return code >= 0x20 && code < 0x7F ? char(code) : '?';
}

void add_text_line(TListCache& c, std::string_view prefix, const uint8_t* text, size_t n) {
    if (n) add_list_line_data(c, prefix, text, n);
}

} // namespace

size_t log_record_size(TLogKind kind) {
    return kind == TLogKind::calibrations || kind == TLogKind::events ? kEventLogRecordSize
                                                                      : kLogRecordSize;
}

std::string trim_trailing_blanks(std::string_view text) {
    size_t n = text.size();
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\0'))
        --n;
    return std::string(text.substr(0, n));
}

void add_message_record_lines(TListCache& c, const uint8_t* record, size_t size) {
    if (size < kFixedHeader) return;
    TLine prefix;
    add_time(prefix, load_btime(record + 20));
    prefix.add(' ');
    const size_t start = be16(record + 44);
    if (start >= size) return;
    const size_t end = std::min<size_t>(size, start + be16(record + 30));
    size_t from = start;
    for (size_t i = start; i < end; ++i) {
        if (record[i] != '\r') continue;
        add_text_line(c, prefix.view(), record + from, i - from);
        ++i; // the LF after the CR goes with it
        from = i + 1;
    }
    if (from < end) add_text_line(c, prefix.view(), record + from, end - from);
}

void add_library_message_line(TListCache& c, const uint8_t* record, size_t size) {
    if (size <= kLogPayloadOffset) return;
    // A record is NUL-filled after its text: a text without CR ends there.
    size_t end = kLogPayloadOffset;
    while (end < size && record[end] != '\r' && record[end] != '\0')
        ++end;
    TLine prefix;
    add_time(prefix, load_btime(record + 20));
    prefix.add(' ');
    add_text_line(c, prefix.view(), record + kLogPayloadOffset, end - kLogPayloadOffset);
}

void format_timing_line(TListCache& c, const uint8_t* b, size_t room) {
    if (room < kTimingLength) return;
    const TBtime t = load_btime(b + 8);
    TLine line;
    add_padded(line, trimmed(b + 40, 32), 10);
    line.add(' ');
    add_padded(line, trimmed(b + 24, 16), 14);
    line.add(' ');
    add_time(line, t);
    line.add('.');
    add_number(line, int64_t(t.fraction) * 100 + b[18], 6, '0');
    line.add(' ');
    add_number(line, b[19], 3);
    line.add("% ");
    add_fixed(line, load_be_float(b + 4), 4, 2);
    line.add("% ");
    add_number(line, be32(b + 20), 8);
    line.add(' ');
    line.add(trimmed(b + 72, 128));
    add_list_line(c, line.view());
}

void format_calibration_line(TListCache& c, const uint8_t* b, size_t room, const uint8_t* record) {
    if (room < 4) return;
    const uint16_t type = be16(b);
    size_t length = 0;
    std::string_view kind;
    switch (type) {
    case 300:
        length = kStepLength;
        kind = "Step Cal    ";
        break;
    case 310:
        length = kSineLength;
        kind = "Sine Cal    ";
        break;
    case 320:
        length = kRandomLength;
        break;
    case 395:
        length = kAbortLength;
        kind = "Abort Cal   ";
        break;
    default:
        return;
    }
    if (room < length) return;
    TLine line;
    add_stream(line, record);
    line.add(' ');
    if (type == 320) {
        const std::string_view noise(reinterpret_cast<const char*>(b + 56), 8);
        if (noise == "Telegraf") {
            line.add("Telegraph   ");
        } else {
            line.add(noise);
            line.add("    ");
        }
    } else {
        line.add(kind);
    }
    add_time_with_fraction(line, b + 4);
    line.add(' ');
    if (type == 395) {
        add_list_line(c, line.view());
        return;
    }
    // 320 keeps its amplitude, input channel, coupling and rolloff 4 bytes
    // earlier than the step and sine blockettes.
    const size_t shift = type == 320 ? 4 : 0;
    const uint8_t flags = b[15];
    add_number(line, be32(b + 16) / 10000, 5);
    add_rounded(line, load_be_float(b + 24 - shift), 4);
    if (type == 310)
        add_fixed(line, 1.0 / double(load_be_float(b + 20)), 7, 4);
    else if (type == 320)
        line.fill(7, ' ');
    else
        line.add(flags & 1 ? "   Plus" : "  Minus");
    line.add(' ');
    line.add(char(b[36 - shift]));
    line.add(flags & 4 ? " A" : " M");
    line.add(' ');
    line.add(b + 28 - shift, 3);
    line.add(' ');
    line.add(trimmed(b + 48 - shift, 12));
    add_list_line(c, line.view());
}

void format_event_line(TListCache& c, const uint8_t* b, size_t room, const uint8_t* record,
                       bool as_201) {
    if (room < (as_201 ? kMurdockLength : kEventLength)) return;
    TLine line;
    // Event lines come from detectors' free text and byte values: whatever
    // is not printable ASCII shows as a question mark. Only the stream and
    // the detector's name come as they stand from the record; the other
    // columns are made printable.
    add_stream(line, record);
    line.add(':');
    line.add(trimmed(b + (as_201 ? 36 : 28), 24));
    line.printable_from(0);
    line.pad_to(21);
    if (as_201) {
        line.add(printable('c' + b[16]));
        line.add(' ');
        line.add(printable('A' + b[35]));
        line.add(' ');
        line.add(printable('0' + b[34]));
        line.add(' ');
        for (int i = 0; i < 5; ++i)
            line.add(printable('0' + b[28 + i]));
    } else {
        line.fill(11, ' ');
    }
    line.add(' ');
    add_time_with_fraction(line, b + 18);
    line.add(' ');
    const float amplitude = load_be_float(b + 4);
    if (as_201 && amplitude < 0)
        line.fill(10, '?');
    else
        add_rounded(line, amplitude, 10);
    line.add(' ');
    const float background = load_be_float(b + 12);
    if (as_201) {
        const float period = load_be_float(b + 8);
        if (period > 0 && period < 1000) {
            add_fixed(line, period, 6, 2);
            line.add(' ');
        } else {
            line.add("???.?? ");
        }
        if (background < 0)
            line.fill(7, '?');
        else
            add_rounded(line, background, 7);
    } else {
        add_rounded(line, background, 14);
    }
    line.add(' ');
    add_list_line(c, line.view());
}

void scan_record_blockettes(TListCache& c, TLogKind kind, const uint8_t* record, size_t size) {
    if (size < kFixedHeader) return;
    size_t at = be16(record + 46);
    if (at < kFixedHeader) return;
    while (at + 4 <= size) {
        const uint8_t* b = record + at;
        const uint16_t type = be16(b);
        const size_t room = size - at;
        switch (kind) {
        case TLogKind::timing:
            if (type == 500) format_timing_line(c, b, room);
            break;
        case TLogKind::calibrations:
            format_calibration_line(c, b, room, record);
            break;
        case TLogKind::events:
            if (type == 200 || type == 201) format_event_line(c, b, room, record, type == 201);
            break;
        case TLogKind::messages:
            return;
        }
        const size_t next = be16(b + 2);
        // A chain that turns back or leaves the record ends here.
        if (next <= at) break;
        at = next;
    }
}

void add_library_record_lines(TListCache& c, TLogKind kind, const uint8_t* record, size_t size) {
    if (size <= kLogPayloadOffset + 4) {
        if (kind == TLogKind::messages) add_library_message_line(c, record, size);
        return;
    }
    const uint8_t* b = record + kLogPayloadOffset;
    const size_t room = size - kLogPayloadOffset;
    switch (kind) {
    case TLogKind::messages:
        add_library_message_line(c, record, size);
        break;
    case TLogKind::timing:
        format_timing_line(c, b, room);
        break;
    case TLogKind::calibrations:
        format_calibration_line(c, b, room, record);
        break;
    case TLogKind::events:
        format_event_line(c, b, room, record, be16(b) == 201);
        break;
    }
}

} // namespace tess
