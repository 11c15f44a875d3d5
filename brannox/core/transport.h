// The network transports: UDP to the datalogger's port, and the TCP tunnel (a
// relay that carries the datalogger's UDP traffic over one TCP connection).
//
// TCP tunnel frame, each packet in either direction:
//   offset size field
//   0      2    selector: the port selector (0 configuration, 1 special functions)
//   2      2    length: the packet's total length, 12..576
//   4      n    the packet
#pragma once

#include <cstddef>
#include <cstdint>

class TEngine;

// Result of looking at the tunnel's reassembly buffer.
enum class TcpFrame { need_more, ready, invalid };

// Examines `fill` buffered bytes: a complete frame (its total size in
// `frame_size`), more bytes needed, or a head that ends the link (other
// selector, length below 12 or above 576).
TcpFrame tcp_frame_status(const uint8_t* buffer, size_t fill, uint8_t selector, size_t& frame_size);

// Opens the transport chosen for the session; false when it failed (logged).
bool open_link(TEngine& e);
// Closes the socket and the COM port.
void close_link(TEngine& e);
// Stamps the packet in the send area (sequence, CRC) and sends it.
void send_packet(TEngine& e, uint16_t data_length);
// One receive attempt on a network link: true when a packet that passed its
// checks is in the receive area.
bool receive_packet(TEngine& e);
// Checks the TCP connect in progress (session state 2); true once it completed.
bool tcp_connect_completed(TEngine& e);
