// Byte order, the packet CRC over index data and dotted IPv4 text, as the
// viewer's units call them. Thin names over the suite's common code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tess {

uint32_t swap_bytes32(uint32_t value);
// The 4 bytes at p as a big-endian IEEE single.
float load_float_be(const uint8_t* p);

// The CRC table is built once by the common code; kept for the start-up call.
void build_crc_table();
// The register of the byte-swapped packet CRC: each byte steps
// value = (value >> 8) ^ table[(value ^ byte) & 0xFF] with the swapped table,
// which is the packet CRC with its four bytes reversed.
uint32_t update_crc32(const uint8_t* data, size_t length, uint32_t value);
uint32_t compute_crc(const uint8_t* data, size_t length);

// All ones (-1) unless the text holds exactly three dots and a valid address.
uint32_t parse_dotted_ip(std::string_view text);

} // namespace tess
