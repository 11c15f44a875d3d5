// Texts shared by the status windows: fixed-point numbers, addresses and the
// datalogger's dates. Plain functions over values; no window code here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// `value` with `decimals` decimals, right-aligned in at least `width`
// characters (leading blanks).
std::string fixed_text(double value, int width, int decimals);

// The IPv4 address stored first octet first at `p`, dotted.
std::string address_text(const uint8_t* p);

// A datalogger time (seconds since 2000-01-01 00:00:00) as a date and time in
// `format` (the settings files' format language, literal characters quoted).
std::string date_time_text(int64_t seconds_since_2000, const std::string& format);

// The big-endian IEEE single at `p`.
float be_float(const uint8_t* p);

// The short string (a length byte, then the characters) in a slot of
// `slot_size` bytes: a length past the slot is cut to what the slot holds.
std::string short_string_text(const uint8_t* slot, size_t slot_size);
