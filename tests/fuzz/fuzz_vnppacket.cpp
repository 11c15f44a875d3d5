// Every datagram's first check: the packet header and its CRC. A packet that
// passes is exactly as long as its header says, and stamping its fields again
// gives the same bytes.
#include <cstring>
#include <vector>

#include "common/vnppacket.h"
#include "tests/fuzz/fuzz_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> p(data, data + size);
    const PacketCheck c = check_packet(p.data(), p.size());
    if (c != PacketCheck::ok) return 0;
    TPacketHeader h{p.data()};
    FUZZ_CHECK(p.size() == size_t(vnp::kHeaderSize) + h.length());
    FUZZ_CHECK(h.length() <= vnp::kMaxData);
    std::vector<uint8_t> again = p;
    stamp_packet(again.data(), h.command(), h.length(), h.sequence(), h.acknowledge(), h.version());
    FUZZ_CHECK(again == p);
    return 0;
}
