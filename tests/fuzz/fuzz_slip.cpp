// lib610's serial line: SLIP frames carrying IPv4 and UDP datagrams, decoded
// byte by byte as the line delivers them and checked as the station checks
// them before a packet goes on.
#include <vector>

#include "common/vnppacket.h"
#include "fuzz_bytes.h"
#include "lib610/v610io.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSlipDecoder dec;
    dec.capacity = 700;
    for (size_t i = 0; i < size; ++i) {
        if (!dec.feed(data[i])) continue;
        const std::vector<uint8_t> frame = dec.frame; // exact size
        dec.frame.clear();
        FUZZ_CHECK(frame.size() <= dec.capacity);
        const TDatagram d = parse_datagram(frame.data(), frame.size(), 0x0AAC3505u);
        if (d.kind == TDatagramKind::udp || d.kind == TDatagramKind::other_udp) {
            FUZZ_CHECK(d.payload >= frame.data());
            FUZZ_CHECK(d.payload + d.size <= frame.data() + frame.size());
            check_packet(d.payload, d.size);
        }
    }
    return 0;
}
