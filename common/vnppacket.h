// The datalogger's packet: a 12-byte big-endian header and up to 564 data bytes.
//
//   offset size field
//   0      4    crc over bytes 4 .. 12+length-1
//   4      1    command (request) or response code (reply)
//   5      1    protocol version (2 in everything we send)
//   6      2    length of the data behind the header, 0..564
//   8      2    sender's sequence number
//   10     2    acknowledge: the sequence of the request a reply answers
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byteorder.h"

namespace vnp {
constexpr int kHeaderSize = 12;
constexpr int kMaxData = 564;
constexpr int kMaxPacket = kHeaderSize + kMaxData; // 576
constexpr uint8_t kVersion = 2;
} // namespace vnp

// A view of a packet's header in a byte buffer; the buffer stays the owner.
struct TPacketHeader {
    uint8_t* p;

    uint32_t crc() const { return be32(p); }
    uint8_t command() const { return p[4]; }
    uint8_t version() const { return p[5]; }
    uint16_t length() const { return be16(p + 6); }
    uint16_t sequence() const { return be16(p + 8); }
    uint16_t acknowledge() const { return be16(p + 10); }
    uint8_t* data() const { return p + vnp::kHeaderSize; }

    void set_command(uint8_t c) const { p[4] = c; }
    void set_version(uint8_t v) const { p[5] = v; }
    void set_length(uint16_t n) const { put_be16(p + 6, n); }
    void set_sequence(uint16_t s) const { put_be16(p + 8, s); }
    void set_acknowledge(uint16_t a) const { put_be16(p + 10, a); }
};

// Writes the header fields and the CRC over the 8 header bytes behind the crc
// field plus `length` data bytes (already in place behind the header).
void stamp_packet(uint8_t* packet, uint8_t command, uint16_t length, uint16_t sequence,
                  uint16_t acknowledge = 0, uint8_t version = vnp::kVersion);

// Recomputes the CRC over `covered` bytes from the command byte and compares it
// with the crc field.
bool packet_crc_matches(const uint8_t* packet, size_t covered);

enum class PacketCheck { ok, too_short, bad_length, bad_crc };

// A received packet of `size` bytes is good when 12 + length = size, length is
// at most 564 and the CRC matches.
PacketCheck check_packet(const uint8_t* packet, size_t size);
