// Each data port's packet memory in bytes, from the packet-buffer share
// table (the shares the data port records carry, in 1/256 of the buffer):
// the advanced interface editors turn a buffer-fill percentage into a byte
// count with it on firmware that counts the trigger in bytes.
#pragma once

#include <array>
#include <cstdint>

#include "brannox/core/broxglob.h"

namespace packetmem {
constexpr uint32_t kShareBytes = 32768;
// The datalogger keeps this much in front of the first port's memory.
constexpr uint32_t kFirstByte = 158;
constexpr uint32_t kTotal = 8388608;
} // namespace packetmem

// Ports 1 to 4 in turn get share x 32,768 bytes from a running total that
// starts at 158 and stops at 8,388,608: the port that would pass it gets
// what is left, the ports after it nothing.
std::array<uint32_t, 4> compute_packet_memory_shares(const std::array<uint16_t, 4>& shares);
inline std::array<uint32_t, 4> compute_packet_memory_shares(const TDeviceGlobals& d) {
    return compute_packet_memory_shares(d.packet_shares);
}
