// The routing table the datalogger answers command 37 with: the clients it
// has live registrations for, then the persona's `routing` entries.
#include "tools/v610sim/simcore.h"

namespace v610sim {

Bytes Simulator::Impl::routing_table() {
    constexpr size_t kEntry = 12, kMaxEntries = 40;
    Bytes out;
    for (int e = 0; e < kEndpoints && out.size() < kEntry * kMaxEntries; ++e) {
        // Only the configuration, special and data-port control endpoints register.
        const int port = e == 0 ? 4 : e == 1 ? 5 : e % 2 == 0 ? (e - 2) / 2 : -1;
        const Registration& r = ep[size_t(e)].reg;
        if (port < 0 || !is_registered(e, r.peer.identity())) continue;
        put32(out, r.peer.ip);
        put16(out, r.peer.tr == Transport::Slip ? 0 : 3);
        put16(out, uint16_t(port));
        const int64_t heard = (clock->now() - r.last_activity).count() / 1000000000;
        put32(out, uint32_t(heard < 0 ? 0 : heard));
    }
    const Bytes& rec = persona.ram("routing");
    for (size_t at = 0; at + kEntry <= rec.size() && out.size() < kEntry * kMaxEntries;
         at += kEntry)
        if (rd32(&rec[at]) != 0)
            out.insert(out.end(), rec.begin() + long(at), rec.begin() + long(at + kEntry));
    return out;
}

} // namespace v610sim
