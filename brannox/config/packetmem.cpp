/*
 * Splits the packet buffer among four ports in order: with shares 128, 128, 0, 0 port 1 gets
 * 4194304 bytes and port 2 the remaining 4194146.
 */
#include "brannox/config/packetmem.h"

#include <algorithm>

std::array<uint32_t, 4> compute_packet_memory_shares(const std::array<uint16_t, 4>& shares) {
    std::array<uint32_t, 4> memory{};
    uint64_t total = packetmem::kFirstByte;
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t want = uint64_t(shares[i]) * packetmem::kShareBytes;
        // total never passes kTotal, so the subtraction cannot wrap.
        const uint64_t got = std::min<uint64_t>(want, packetmem::kTotal - total);
        memory[i] = uint32_t(got);
        total += got;
    }
    return memory;
}
