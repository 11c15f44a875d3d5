// The packet CRC: polynomial 0x56070368, most significant bit first, register
// starting at 0, no final inversion, stored big-endian. It also checks token
// images, XML file sections, web pages, the data-map file and flash modules.
#pragma once

#include <array>
#include <cstdint>

using TCrcTable = std::array<uint32_t, 256>;

// The table, built once (at compile time) and read-only afterwards.
const TCrcTable& build_crc_table();

// Advances a running register over count bytes; count <= 0 leaves it unchanged.
void update_crc32(const uint8_t* data, long count, uint32_t& crc);

// The register started at 0 and advanced over the bytes.
uint32_t compute_crc32(const uint8_t* data, long count);
