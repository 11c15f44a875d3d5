// The serial link: Brannox runs its own IPv4 and UDP over SLIP (RFC 1055) on
// the COM port, answers the datalogger's BOOTP request for its serial
// interface address, and precedes frames with an infrared wake-up preamble.
//
// Datagram: IPv4 header (20) + UDP header (8) + packet.
//   IPv4: 0x45, TOS 0, total length, identification (16-bit counter), 0x4000
//         (don't fragment), TTL 255, protocol 17, header checksum, source,
//         destination.
//   UDP:  source port, destination port, length (packet + 8), checksum over
//         the pseudo-header (source, destination, 0, 17, UDP length), header
//         and data; a computed 0 is sent as 0xFFFF.
// SLIP: END (0xC0), the datagram with 0xC0 -> DB DC and 0xDB -> DB DD, END.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/broxglob.h"

class TEngine;

namespace slip {
constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;
constexpr size_t kMaxFrame = 575; // longest datagram taken from the line
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kMaxPacket = kMaxFrame - kIpHeader - kUdpHeader; // 547
constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
constexpr size_t kBootpMessage = 300;
constexpr size_t kShortPreamble = 20;
constexpr size_t kLongPreamble = 1000;
constexpr uint32_t kPreambleIdleSeconds = 50;
} // namespace slip

// RFC 1071 ones'-complement checksum, with an optional 12-byte pseudo-header
// summed first.
uint16_t inet_checksum(const uint8_t* pseudo_header, const uint8_t* data, size_t count);

// Writes the IPv4 and UDP headers in front of `payload_length` bytes at
// datagram + 28. Addresses in network order in memory, ports in host order.
void build_udp_datagram(uint8_t* datagram, size_t payload_length, uint32_t source,
                        uint32_t destination, uint16_t source_port, uint16_t destination_port,
                        uint16_t identification);

// The SLIP frame of a datagram, with `preamble` bytes of 0xFF in front.
std::vector<uint8_t> slip_encode(const uint8_t* datagram, size_t count, size_t preamble = 0);

// What the decoder hands on: a complete datagram, or a bad frame to count.
struct TSlipEvent {
    enum Kind { datagram, bad_frame } kind;
    const uint8_t* data;
    size_t size;
};

// The SLIP receive state: the frame being collected, the escape flag and the
// skip-to-next-END flag. A frame may come with or without a leading END; an
// empty frame is ignored.
class TSlipDecoder {
  public:
    // Feeds bytes; calls `sink` for each closed frame.
    void feed(const uint8_t* bytes, size_t count,
              const std::function<void(const TSlipEvent&)>& sink);
    void reset();

  private:
    uint8_t buffer_[kSlipBuffer]{};
    size_t fill_ = 0;
    bool escape_ = false;
    bool skip_ = false;
};

// The BOOTP answer (RFC 951) to `request` (the UDP payload): op 1 and
// hardware address length 8 wanted; the first 7 bytes of the client hardware
// address must be the datalogger's serial number's, the 8th is the interface
// index 0..3, whose address (`interface_address`, network order, 0 = none)
// becomes yiaddr. Empty when no answer is due.
std::vector<uint8_t> bootp_answer(const uint8_t* request, size_t length,
                                  const std::array<uint8_t, 8>& serial_number,
                                  const std::function<uint32_t(int index)>& interface_address);

// Engine side of the serial link.
bool open_com_port(TEngine& e, int n);
void serial_send_packet(TEngine& e, uint16_t packet_length);
// Reads and decodes what the COM port holds; each good packet for the local
// port is put in the receive area and the engine steps at once.
void slip_receive(TEngine& e);
// The receive path of one datagram (IPv4 header first).
void ip_receive(TEngine& e, const uint8_t* datagram, size_t size);
