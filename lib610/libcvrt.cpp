/*
 * Moves fixed-size fields between values and a big-endian byte buffer through a pointer passed by
 * reference, so calls made in field order walk a packet from start to end. Nothing here knows
 * where the buffer ends: the caller must make sure that enough bytes remain before each call.
 */
#include "lib610/libcvrt.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"

namespace lib610 {

void store_byte(uint8_t*& p, uint8_t v) {
    *p++ = v;
}
void store_word(uint8_t*& p, uint16_t v) {
    put_be16(p, v);
    p += 2;
}
void store_word(uint8_t*& p, int16_t v) {
    store_word(p, uint16_t(v));
}
void store_long(uint8_t*& p, uint32_t v) {
    put_be32(p, v);
    p += 4;
}
void store_long(uint8_t*& p, int32_t v) {
    store_long(p, uint32_t(v));
}
void store_single(uint8_t*& p, float v) {
    store_be_float(p, v);
    p += 4;
}
void store_string(uint8_t*& p, const std::string& s, int width) {
    if (width <= 0) return;
    std::memset(p, 0, size_t(width));
    // One byte of the field goes to the length, and the count must fit in that byte: ABCDEF in a
    // width of 5 is stored as 4, A, B, C, D.
    size_t n = std::min<size_t>({s.size(), size_t(width - 1), 255});
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), n);
    p += width;
}
void store_bytes(uint8_t*& p, const void* src, int count) {
    if (count <= 0) return;
    std::memcpy(p, src, size_t(count));
    p += count;
}

uint8_t load_byte(const uint8_t*& p) {
    return *p++;
}
uint16_t load_word(const uint8_t*& p) {
    uint16_t v = be16(p);
    p += 2;
    return v;
}
int16_t load_sword(const uint8_t*& p) {
    return int16_t(load_word(p));
}
uint32_t load_long(const uint8_t*& p) {
    uint32_t v = be32(p);
    p += 4;
    return v;
}
int32_t load_slong(const uint8_t*& p) {
    return int32_t(load_long(p));
}
float load_single(const uint8_t*& p) {
    uint32_t bits = load_long(p);
    uint32_t exponent = (bits >> 23) & 0xFF;
    // The raw exponent is tested before the bits become a float, so 0x7F800000, an infinity, gives
    // 0; the pointer has moved on by four bytes either way.
    if (exponent == 0 || exponent == 0xFF) return 0.0f;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void load_bytes(const uint8_t*& p, void* dst, int count) {
    if (count <= 0) return;
    std::memcpy(dst, p, size_t(count));
    p += count;
}
void load_mac(const uint8_t*& p, uint16_t mac[3]) {
    for (int i = 2; i >= 0; --i)
        mac[i] = load_word(p);
}

} // namespace lib610
