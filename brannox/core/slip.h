// The serial link: Brannox runs its own IPv4 and UDP over SLIP (RFC 1055) on
// the COM port, answers the datalogger's BOOTP request for its serial
// interface address, and precedes frames with an infrared wake-up preamble.
// The framing and the headers are the shared ones (common/slip.h,
// common/ipudp.h); Brannox's engine keeps its addresses in network order in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "brannox/core/broxglob.h"
#include "common/ipudp.h"
#include "common/slip.h"

class TEngine;

namespace slip {
constexpr size_t kMaxFrame = 575; // longest datagram taken from the line
constexpr size_t kIpHeader = kIpv4Header;
constexpr size_t kUdpHeader = ::kUdpHeader;
constexpr size_t kMaxPacket = kMaxFrame - kIpHeader - kUdpHeader; // 547
constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
constexpr size_t kBootpMessage = 300;
constexpr size_t kShortPreamble = 20;
constexpr size_t kLongPreamble = 1000;
constexpr uint32_t kPreambleIdleSeconds = 50;
} // namespace slip

// How the link reads SLIP: frames up to 575 bytes; an overlong one is dropped
// up to the next END; a repeated ESC still waits for its code; any other byte
// after ESC is kept and ends the escape.
inline constexpr TSlipRules kSerialSlipRules{slip::kMaxFrame,
                                             TSlipRules::DoubleEscape::still_waiting, true,
                                             TSlipRules::Overflow::skip_to_end};

// The SLIP frame of a datagram, with `preamble` bytes of 0xFF in front.
std::vector<uint8_t> slip_encode_with_preamble(const uint8_t* datagram, size_t count,
                                               size_t preamble);

// What the receiver hands on: a complete datagram, or a bad frame to count.
struct TSlipEvent {
    enum Kind { datagram, bad_frame } kind;
    const uint8_t* data;
    size_t size;
};

// The serial line's receive state: SLIP frames, each taken as a datagram when
// its IPv4 total length equals its size, else counted as a bad frame, as is
// one that grows too long.
class TDatagramReceiver {
  public:
    // Feeds bytes; calls `sink` for each closed frame.
    void feed(const uint8_t* bytes, size_t count,
              const std::function<void(const TSlipEvent&)>& sink);
    void reset() { decoder_.reset(); }

  private:
    TSlipDecoder decoder_{kSerialSlipRules};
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
