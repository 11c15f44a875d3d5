// Byte-order helpers. Everything exchanged with a datalogger, and every record
// kept in its own form, is big-endian; the programs' own binary files are
// little-endian. These are the only loads and stores of multi-byte fields.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void put_be64(uint8_t* p, uint64_t v) {
    put_be32(p, uint32_t(v >> 32));
    put_be32(p + 4, uint32_t(v));
}

inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}

// Reverses the four bytes of a 32-bit value.
inline uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}
inline int32_t swap32(int32_t v) {
    return int32_t(__builtin_bswap32(uint32_t(v)));
}
inline uint16_t swap16(uint16_t v) {
    return uint16_t(v >> 8 | v << 8);
}

// A big-endian IEEE single-precision field.
inline float load_be_float(const uint8_t* p) {
    uint32_t bits = be32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline void store_be_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_be32(p, bits);
}
inline void store_be32(uint8_t* p, uint32_t v) {
    put_be32(p, v);
}

// A 16-bit value with bit 15 set gets bits 16-31 set; otherwise unchanged.
inline uint32_t sign_extend16(uint32_t v) {
    return (v & 0x8000) ? (v | 0xFFFF0000u) : v;
}
