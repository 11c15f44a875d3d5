// Small socket helpers over POSIX sockets. Addresses are IPv4 in network
// order in memory (as addrtext.h), ports in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace platform {

struct SockAddr {
    uint32_t addr = 0; // network order in memory
    uint16_t port = 0; // host order
    bool operator==(const SockAddr&) const = default;
};

std::string to_text(const SockAddr& a); // "a.b.c.d:port"

// A non-blocking UDP socket, optionally bound and optionally allowed to broadcast.
Fd udp_open(bool broadcast = false);
bool bind_to(const Fd& s, const SockAddr& local);
// A connected UDP socket only exchanges datagrams with its peer, and a
// port-unreachable answer shows up as ECONNREFUSED on the next call.
bool connect_to(const Fd& s, const SockAddr& peer);
SockAddr local_address(const Fd& s);

// Sends one datagram; false unless it was sent whole.
bool send_datagram(const Fd& s, const uint8_t* data, size_t count, const SockAddr* to = nullptr);
// Receives one datagram without waiting: its size, 0 when none is waiting,
// -1 on error (errno set, ECONNREFUSED for an unreachable peer). A datagram
// larger than `max` is reported with its true size (the excess is lost).
long receive_datagram(const Fd& s, uint8_t* buf, size_t max, SockAddr* from = nullptr);

// A non-blocking TCP connect; `in_progress` tells whether it must still
// complete (writable), false return on immediate failure.
Fd tcp_connect(const SockAddr& peer, bool& in_progress);
// 0 when the pending connect completed, an errno value when it failed,
// -1 while still pending.
int tcp_connect_result(const Fd& s);
Fd tcp_listen(const SockAddr& local, int backlog = 8);
Fd tcp_accept(const Fd& listener, SockAddr* peer = nullptr);

// Waits until the descriptor is readable (or writable); true when it is.
bool wait_readable(int fd, int timeout_ms);
bool wait_writable(int fd, int timeout_ms);

} // namespace platform
