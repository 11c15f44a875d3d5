#include "brannox/status/model/link4stat.h"

#include <cmath>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

std::string data_port_interface_text(uint16_t n) {
    static const char* const kNames[4] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    return n < 4 ? kNames[n] : "None";
}

int packet_buffer_percent(uint32_t used, uint32_t packet_memory) {
    if (packet_memory == 0) return 0;
    const double x = double(used) * 100.0 / double(packet_memory) + 0.5;
    // A block that reports more bytes used than the port has (a datalogger
    // fault or a packet memory the fixed values misstate) shows a full gauge,
    // which is also all a gauge of 0..100 can show.
    if (x >= 100.0) return 100;
    // Halves to the even neighbour.
    return int(std::nearbyint(x));
}

TDataPortColumn data_port_column(const uint8_t* b, uint32_t packet_memory) {
    TDataPortColumn c;
    c.sent = std::to_string(be32(b));
    c.resent = std::to_string(be32(b + 4));
    c.flood = std::to_string(be32(b + 8));
    c.sequence_errors = std::to_string(be32(b + 12));
    c.buffer_used = std::to_string(be32(b + 16));
    c.interface_ = data_port_interface_text(be16(b + 24));
    c.retransmission = fixed_text(be16(b + 28) * 0.1, 3, 1);
    if (packet_memory != 0) {
        c.gauge_changes = true;
        c.gauge_percent = packet_buffer_percent(be32(b + 16), packet_memory);
    }
    const uint16_t flags = be16(b + 30);
    if (flags & 0x0002) c.flags = "Stay Connected";
    if (flags & 0x0004) c.flags += std::string(c.flags.empty() ? "" : ", ") + "Shutdown Requested";
    c.reduced_memory = (flags & 0x8000) != 0;
    return c;
}

uint32_t data_port_packet_memory(const uint8_t* fixed, int port) {
    return be32(fixed + 100 + 4 * (port & 3));
}
