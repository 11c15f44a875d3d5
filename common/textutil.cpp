/*
 * Trims, upper-cases, formats and parses short texts byte by byte. Both kinds of trimming end in
 * trim_view, and both integer parsers call parse_decimal, each opening one of its two bounds wide.
 */
#include "common/textutil.h"

#include <cstdio>
#include <limits>

namespace textutil {

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

std::string_view trim_view(std::string_view s, std::string_view chars) {
    // The result points into the caller's text and must not outlive it.
    const size_t a = s.find_first_not_of(chars);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(chars) - a + 1);
}

std::string trim(std::string_view s, std::string_view chars) {
    return std::string(trim_view(s, chars));
}

std::string trim_controls(std::string_view s) {
    static const std::string controls = [] {
        std::string c;
        // The set starts with NUL, so it is appended byte by byte; a plain C string would end
        // there.
        for (int b = 0; b <= ' '; ++b)
            c += char(b);
        return c;
    }();
    return trim(s, controls);
}

std::string hex8(uint32_t v) {
    char t[9];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

namespace {

// Sign and digits, bounded by digit count and magnitude.
bool parse_decimal(std::string_view s, size_t max_digits, int64_t max_magnitude, int64_t& v) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    // A lone sign fails here, and leading zeros count towards max_digits.
    if (i >= s.size() || s.size() - i > max_digits) return false;
    int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const int digit = s[i] - '0';
        if (r > (max_magnitude - digit) / 10) return false;
        r = r * 10 + digit;
    }
    // r is at most the int64_t maximum, so negating it cannot overflow; the int64_t minimum, one
    // larger in magnitude, is refused.
    v = negative ? -r : r;
    return true;
}

} // namespace

bool parse_integer(std::string_view s, int64_t& v, size_t max_digits) {
    return parse_decimal(s, max_digits, std::numeric_limits<int64_t>::max(), v);
}

bool parse_integer_at_most(std::string_view s, int64_t max_magnitude, int64_t& v) {
    return parse_decimal(s, std::string_view::npos, max_magnitude, v);
}

} // namespace textutil
