#include "tessival/data/loglines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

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

std::string right(std::string_view text, size_t width) {
    std::string s;
    s.reserve(std::max(width, text.size()));
    if (text.size() < width) s.append(width - text.size(), ' ');
    s.append(text);
    return s;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Appends a decimal number, padded on the left with `fill` to `width`.
void append_number(std::string& line, int64_t value, size_t width, char fill = ' ') {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const size_t n = size_t(end - digits);
    if (n < width) line.append(width - n, fill);
    line.append(digits, n);
}

// Appends a text padded on the right with blanks to `width`.
void append_padded(std::string& line, std::string_view text, size_t width) {
    line.append(text);
    if (text.size() < width) line.append(width - text.size(), ' ');
}

std::string field_text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A text field without its trailing blanks and NULs.
std::string trimmed_field(const uint8_t* p, size_t n) {
    while (n && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    return field_text(p, n);
}

void put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

// format_btime's text, written without intermediate strings: every line
// starts with one.
void append_time(std::string& line, const TBtime& t) {
    const TCalendarFields f = btime_to_fields(t);
    if (f.year < 1000 || f.year > 9999) {
        line += format_btime(t);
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
    line.append(text, sizeof text);
}

bool fits_column(double v) {
    return std::isfinite(v) && std::fabs(v) < kColumnLimit;
}

// Rounded to the nearest integer, halves to even (the default rounding mode).
std::string rounded(float value, size_t width) {
    const double v = std::nearbyint(double(value));
    if (!fits_column(v)) return std::string(width, '?');
    return right(std::to_string(int64_t(v)), width);
}

std::string fixed(double value, int width, int decimals) {
    if (!fits_column(value))
        return std::string(size_t(width - decimals - 1), '?') + "." +
               std::string(size_t(decimals), '?');
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

std::string stream_of(const uint8_t* record) {
    const uint16_t location = uint16_t(record[13] | record[14] << 8);
    const uint32_t channel = uint32_t(record[15] | record[16] << 8 | record[17] << 16);
    return format_stream_name(location, channel);
}

// A BTIME and its 0.0001-second fraction: "YYYY-MM-DD hh:mm:ss.ffff".
void append_time_with_fraction(std::string& line, const uint8_t* btime) {
    const TBtime t = load_btime(btime);
    append_time(line, t);
    line += '.';
    append_number(line, t.fraction, 4, '0');
}

char printable(int code) {
    return code >= 0x20 && code < 0x7F ? char(code) : '?';
}

// Event lines come from detectors' free text and byte values: whatever is not
// printable ASCII shows as a question mark.
std::string printable_text(std::string text) {
    for (char& ch : text)
        ch = printable(uint8_t(ch));
    return text;
}

void add_text_line(TListCache& c, const std::string& prefix, const uint8_t* text, size_t n) {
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
    std::string prefix;
    append_time(prefix, load_btime(record + 20));
    prefix += ' ';
    const size_t start = be16(record + 44);
    if (start >= size) return;
    const size_t end = std::min<size_t>(size, start + be16(record + 30));
    size_t from = start;
    for (size_t i = start; i < end; ++i) {
        if (record[i] != '\r') continue;
        add_text_line(c, prefix, record + from, i - from);
        ++i; // the LF after the CR goes with it
        from = i + 1;
    }
    if (from < end) add_text_line(c, prefix, record + from, end - from);
}

void add_library_message_line(TListCache& c, const uint8_t* record, size_t size) {
    if (size <= kLogPayloadOffset) return;
    // A record is NUL-filled after its text: a text without CR ends there.
    size_t end = kLogPayloadOffset;
    while (end < size && record[end] != '\r' && record[end] != '\0')
        ++end;
    std::string prefix;
    append_time(prefix, load_btime(record + 20));
    prefix += ' ';
    add_text_line(c, prefix, record + kLogPayloadOffset, end - kLogPayloadOffset);
}

void format_timing_line(TListCache& c, const uint8_t* b, size_t room) {
    if (room < kTimingLength) return;
    const TBtime t = load_btime(b + 8);
    std::string line;
    line.reserve(256);
    append_padded(line, trimmed_field(b + 40, 32), 10);
    line += ' ';
    append_padded(line, trimmed_field(b + 24, 16), 14);
    line += ' ';
    append_time(line, t);
    line += '.';
    append_number(line, int64_t(t.fraction) * 100 + b[18], 6, '0');
    line += ' ';
    append_number(line, b[19], 3);
    line += "% ";
    line += fixed(load_be_float(b + 4), 4, 2);
    line += "% ";
    append_number(line, be32(b + 20), 8);
    line += ' ';
    line += trimmed_field(b + 72, 128);
    add_list_line(c, line);
}

void format_calibration_line(TListCache& c, const uint8_t* b, size_t room, const uint8_t* record) {
    if (room < 4) return;
    const uint16_t type = be16(b);
    size_t length = 0;
    std::string kind;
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
    if (type == 320) {
        kind = field_text(b + 56, 8);
        kind = kind == "Telegraf" ? "Telegraph   " : kind + "    ";
    }
    std::string line = right(stream_of(record), 6);
    line.reserve(128);
    line += ' ';
    line += kind;
    append_time_with_fraction(line, b + 4);
    line += ' ';
    if (type == 395) {
        add_list_line(c, line);
        return;
    }
    // 320 keeps its amplitude, input channel, coupling and rolloff 4 bytes
    // earlier than the step and sine blockettes.
    const size_t shift = type == 320 ? 4 : 0;
    const uint8_t flags = b[15];
    line += right(std::to_string(be32(b + 16) / 10000), 5);
    line += rounded(load_be_float(b + 24 - shift), 4);
    if (type == 310)
        line += fixed(1.0 / double(load_be_float(b + 20)), 7, 4);
    else if (type == 320)
        line += "       ";
    else
        line += flags & 1 ? "   Plus" : "  Minus";
    line += " ";
    line += char(b[36 - shift]);
    line += flags & 4 ? " A" : " M";
    line += " " + field_text(b + 28 - shift, 3) + " ";
    line += trimmed_field(b + 48 - shift, 12);
    add_list_line(c, line);
}

void format_event_line(TListCache& c, const uint8_t* b, size_t room, const uint8_t* record,
                       bool as_201) {
    if (room < (as_201 ? kMurdockLength : kEventLength)) return;
    const std::string name = trimmed_field(b + (as_201 ? 36 : 28), 24);
    std::string line = padded(right(stream_of(record), 6) + ":" + name, 21);
    if (as_201) {
        line += printable('c' + b[16]);
        line += ' ';
        line += printable('A' + b[35]);
        line += ' ';
        line += printable('0' + b[34]);
        line += ' ';
        for (int i = 0; i < 5; ++i)
            line += printable('0' + b[28 + i]);
    } else {
        line += std::string(11, ' ');
    }
    line += ' ';
    append_time_with_fraction(line, b + 18);
    line += ' ';
    const float amplitude = load_be_float(b + 4);
    line += (as_201 && amplitude < 0 ? std::string(10, '?') : rounded(amplitude, 10)) + " ";
    const float background = load_be_float(b + 12);
    if (as_201) {
        const float period = load_be_float(b + 8);
        line += period > 0 && period < 1000 ? fixed(period, 6, 2) + " " : "???.?? ";
        line += background < 0 ? std::string(7, '?') : rounded(background, 7);
    } else {
        line += rounded(background, 14);
    }
    line += " ";
    add_list_line(c, printable_text(line));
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
