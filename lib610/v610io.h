// Moving packets between a station and its datalogger: two UDP sockets (the
// data port's control port and data port), one TCP connection to a tunnel
// that carries both, or a serial line on which the library runs its own
// IPv4, UDP and SLIP.
//
// The framing rules are pure functions below (tested on their own); the
// station routines use them on the context's sockets and serial port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ipudp.h"
#include "common/slip.h"

namespace lib610 {

struct TStationContext;

// ---- TCP tunnel framing: channel (0 control, 1 data) and length, both
// 16-bit big-endian, before each packet.
constexpr size_t kTunnelBufferSize = 580;
enum class TFrameResult { frame, need_more, error };
// Looks at the start of `buf`: a whole frame (its channel and packet length),
// more bytes needed, or a bad header (channel above 1, length under 12 or above 576).
TFrameResult tunnel_frame(const uint8_t* buf, size_t fill, uint16_t& channel, size_t& length);
void tunnel_prefix(uint8_t out[4], uint16_t channel, uint16_t length);

// ---- Printable packet form: a two-character hexadecimal key byte, then
// groups of four characters carrying three bytes. Decodes `text` into
// `packet` and checks it: the decoded size may exceed the header's length
// + 12 by at most 2 bytes, and the CRC must match. False when it fails.
bool decode_printable(const uint8_t* text, size_t n, std::vector<uint8_t>& packet);

// ---- SLIP and IPv4/UDP on the serial line: the shared framing and headers
// (common/slip.h, common/ipudp.h). The line reads SLIP with these rules:
// frames up to 1600 bytes, an overlong one dropped and gathering started
// again with the next byte, a repeated ESC standing for itself, any other
// byte after ESC kept.
inline constexpr TSlipRules kStationSlipRules{1600, TSlipRules::DoubleEscape::literal, true,
                                              TSlipRules::Overflow::start_again};

enum class TDatagramKind { udp, other_udp, tcp, bad };
struct TDatagram {
    TDatagramKind kind = TDatagramKind::bad;
    uint32_t src = 0, dst = 0;
    uint16_t src_port = 0, dst_port = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};
// Checks an IPv4 frame (length word, header checksum, version) and, for UDP,
// the UDP length and checksum. `host` is this host's address: a datagram
// to another host (not broadcast) is other_udp.
TDatagram parse_datagram(const uint8_t* frame, size_t n, uint32_t host);

// ---- Station routines (station thread).
// 0 success, 1 failure (message given).
int open_sockets(TStationContext& ctx, bool with_data, bool reuse_address);
void close_link(TStationContext& ctx);
void receive_control(TStationContext& ctx);
void receive_data(TStationContext& ctx);
// Sends one control packet. 0 sent, EWOULDBLOCK/EAGAIN left for the resend,
// else the error code.
int send_control(TStationContext& ctx, const uint8_t* packet, size_t size);
// Sends one packet to the datalogger's data port (for the data path).
int send_data(TStationContext& ctx, const uint8_t* packet, size_t size);
int open_serial(TStationContext& ctx);
void poll_station_serial(TStationContext& ctx);
// The TCP connect of state 4: -1 pending, 0 connected, else the error.
int tcp_connect_done(TStationContext& ctx);
void tunnel_error(TStationContext& ctx, const std::string& text);

} // namespace lib610
