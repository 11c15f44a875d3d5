// Small text helpers every program needs: ASCII upper case, trimming, eight
// hex digits, and strict decimal integers. Plain bytes, no locale: the same
// text gives the same answer on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textutil {

// Sets of characters trimmed by the callers that strip more than blanks.
inline constexpr std::string_view kBlanks = " ";
inline constexpr std::string_view kBlanksTabs = " \t";
inline constexpr std::string_view kLineBlanks = " \t\r";
inline constexpr std::string_view kWhiteSpace = " \t\r\f\v"; // not the line feed

// The text with every ASCII letter a-z as A-Z; other bytes unchanged.
std::string upper(std::string_view s);

// The text without leading and trailing characters of `chars`.
std::string_view trim_view(std::string_view s, std::string_view chars = kBlanks);
std::string trim(std::string_view s, std::string_view chars = kBlanks);
// The text without leading and trailing bytes up to and including the blank
// (control characters, NUL included).
std::string trim_controls(std::string_view s);

// Eight upper-case hex digits, leading zeros kept.
std::string hex8(uint32_t v);

// An optional sign then 1 to `max_digits` decimal digits and nothing else
// (no blanks). `v` is set only on success.
bool parse_integer(std::string_view s, int64_t& v, size_t max_digits = 18);
// An optional sign then decimal digits (any number of leading zeros) whose
// value is at most `max_magnitude`, nothing else. `v` is set only on success.
bool parse_integer_at_most(std::string_view s, int64_t max_magnitude, int64_t& v);

} // namespace textutil
