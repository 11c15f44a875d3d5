// Big-endian load and store primitives on a moving pointer: every field the
// library exchanges with a datalogger goes through these, and each call
// advances the pointer past the bytes it read or wrote.
#pragma once

#include <cstdint>
#include <string>

namespace lib610 {

void store_byte(uint8_t*& p, uint8_t v);
void store_word(uint8_t*& p, uint16_t v);
void store_word(uint8_t*& p, int16_t v);
void store_long(uint8_t*& p, uint32_t v);
void store_long(uint8_t*& p, int32_t v);
void store_single(uint8_t*& p, float v);
// A short string as its length byte and characters in a field of `width`
// bytes (length byte included), zero-padded; the caller cuts it to fit.
void store_string(uint8_t*& p, const std::string& s, int width);
void store_bytes(uint8_t*& p, const void* src, int count);

uint8_t load_byte(const uint8_t*& p);
uint16_t load_word(const uint8_t*& p);
int16_t load_sword(const uint8_t*& p);
uint32_t load_long(const uint8_t*& p);
int32_t load_slong(const uint8_t*& p);
// Zero, negative zero, denormals, infinities and NaN load as 0.
float load_single(const uint8_t*& p);
void load_bytes(const uint8_t*& p, void* dst, int count);
// Three 16-bit words, stored in reverse order of reading.
void load_mac(const uint8_t*& p, uint16_t mac[3]);

} // namespace lib610
