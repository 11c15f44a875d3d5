// The serial line of the simulated datalogger: SLIP framing (RFC 1055) around
// IPv4/UDP datagrams with RFC 1071 checksums, and the BOOTP message layout.
//
// SLIP: END 0xC0 before and after every frame; in a frame 0xC0 goes as
// 0xDB 0xDC and 0xDB as 0xDB 0xDD. Frames above 575 bytes are discarded.
// IPv4: 0x45, identification, 0x4000 (don't fragment), TTL 255, protocol 17.
// UDP: checksum over the pseudo-header; a computed 0 is sent as 0xFFFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/v610sim/simpacket.h"

namespace v610sim {

constexpr size_t kMaxSlipFrame = 575;
constexpr uint8_t kSlipEnd = 0xC0, kSlipEsc = 0xDB, kSlipEscEnd = 0xDC, kSlipEscEsc = 0xDD;

uint16_t inet_checksum(const uint8_t* pseudo, size_t pseudo_len, const uint8_t* data, size_t n);

Bytes slip_encode(const Bytes& datagram);

class SlipDecoder {
  public:
    // Feeds line bytes; complete frames are appended to out. Oversized frames
    // are counted in oversized and dropped; empty frames are ignored.
    void feed(const uint8_t* p, size_t n, std::vector<Bytes>& out);
    uint64_t oversized = 0;

  private:
    Bytes buf_;
    bool esc_ = false;
    bool skip_ = false;
};

Bytes build_udp_datagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint16_t ident,
                         const uint8_t* payload, size_t n);

struct UdpDatagram {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    Bytes payload;
};

// Parses a SLIP frame as IPv4/UDP; returns "" when good, else the reason.
std::string parse_udp_datagram(const Bytes& frame, UdpDatagram& out);

// BOOTP (RFC 951), 300 bytes: op 0, htype 1, hlen 2, hops 3, xid 4..7, secs 8,
// flags 10, ciaddr 12, yiaddr 16, siaddr 20, giaddr 24, chaddr 28..43.
constexpr size_t kBootpSize = 300;

} // namespace v610sim
