// A datalogger's serial number as text: the v610sn key of station.ini, the
// key of auth.ini and every place a serial number is shown or typed.
#pragma once

#include <cstdint>
#include <string>

// Up to 16 hexadecimal digits, either case; n <= 8 sets the low half only,
// otherwise the first n-8 digits are the high half. False on empty text, a
// bad digit or more than 16 digits (then `serial` is left alone).
bool parse_v610sn(const std::string& text, uint64_t& serial);
// 16 upper-case digits, leading zeros kept.
std::string format_v610sn(uint64_t serial);
