// lib610's serial line: SLIP frames carrying IPv4 and UDP datagrams, decoded
// byte by byte as the line delivers them and checked as the station checks
// them before a packet goes on.
#include <vector>

#include "common/vnppacket.h"
#include "lib610/v610io.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSlipRules rules = kStationSlipRules;
    rules.max_frame = 700;
    TSlipDecoder dec(rules);
    const uint8_t* at = data;
    for (;;) {
        const TSlipResult r = dec.next(at, data + size);
        if (r == TSlipResult::need_more) break;
        if (r != TSlipResult::frame) continue;
        const std::vector<uint8_t> frame(dec.frame(), dec.frame() + dec.frame_size()); // exact size
        FUZZ_CHECK(frame.size() <= rules.max_frame);
        const TDatagram d = parse_datagram(frame.data(), frame.size(), 0x0AAC3505u);
        if (d.kind == TDatagramKind::udp || d.kind == TDatagramKind::other_udp) {
            FUZZ_CHECK(d.payload >= frame.data());
            FUZZ_CHECK(d.payload + d.size <= frame.data() + frame.size());
            check_packet(d.payload, d.size);
        }
    }
    return 0;
}
