/*
 * Turns values and raw reply bytes into display strings; each function stands alone and keeps no
 * state.
 */
#include "brannox/status/model/stattext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/timebase.h"
#include "platform/datefmt.h"

std::string fixed_text(double value, int width, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", width, decimals, value);
    return b;
}

std::string address_text(const uint8_t* p) {
    return ip_to_text(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                      uint32_t(p[3]) << 24);
}

std::string date_time_text(int64_t seconds_since_2000, const std::string& format) {
    return platform::format_date_time(format, seconds_to_date(seconds_since_2000));
}

float be_float(const uint8_t* p) {
    const uint32_t bits = be32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string short_string_text(const uint8_t* slot, size_t slot_size) {
    if (slot_size == 0) return {};
    // With a 12-byte slot a length byte of 200 is cut to 11; the return above for size 0 keeps
    // this subtraction from wrapping.
    const size_t n = std::min<size_t>(slot[0], slot_size - 1);
    return std::string(reinterpret_cast<const char*>(slot + 1), n);
}
