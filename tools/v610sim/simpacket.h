// Packet layer of the simulated datalogger: its own big-endian helpers, the
// packet CRC and the 12-byte header. Kept apart from the programs' shared code
// on purpose: the simulator is the independent side of every protocol test.
//
//   offset size field
//   0      4    CRC over bytes 4 .. 12+length-1
//   4      1    command or response code
//   5      1    version (2 sent, any accepted)
//   6      2    data length 0..564
//   8      2    sender's sequence
//   10     2    acknowledge: the sequence of the request answered
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace v610sim {

using Bytes = std::vector<uint8_t>;

inline uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t rd64(const uint8_t* p) {
    return uint64_t(rd32(p)) << 32 | rd32(p + 4);
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void wr32(uint8_t* p, uint32_t v) {
    wr16(p, uint16_t(v >> 16));
    wr16(p + 2, uint16_t(v));
}
inline void wr64(uint8_t* p, uint64_t v) {
    wr32(p, uint32_t(v >> 32));
    wr32(p + 4, uint32_t(v));
}
inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
inline void put64(Bytes& b, uint64_t v) {
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxData = 564;
constexpr size_t kMaxPacket = kHeaderSize + kMaxData;
constexpr uint8_t kVersion = 2;

// The packet CRC: polynomial 0x56070368, most significant bit first, register
// starting at 0, no final inversion.
uint32_t crc_table_entry(int i);
uint32_t packet_crc(const uint8_t* data, size_t n, uint32_t crc = 0);

// Builds a stamped packet: header (version 2) and body, CRC over bytes 4.. .
Bytes make_packet(uint8_t code, uint16_t sequence, uint16_t acknowledge, const uint8_t* body,
                  size_t n);
inline Bytes make_packet(uint8_t code, uint16_t sequence, uint16_t acknowledge, const Bytes& body) {
    return make_packet(code, sequence, acknowledge, body.data(), body.size());
}
// Recomputes the CRC of a packet in place.
void restamp(Bytes& packet);

enum class PacketCheck { Ok, TooShort, BadLength, BadCrc };
// A packet is good when it has a header, its length field equals size - 12 and
// is at most 564, and its CRC matches.
PacketCheck check_packet(const uint8_t* p, size_t n);

// 16 lower-case hexadecimal digits of 8 bytes in wire order.
std::string hex8(const uint8_t* p);
std::string hex_bytes(const uint8_t* p, size_t n);
bool parse_hex_bytes(const std::string& text, Bytes& out);

} // namespace v610sim
