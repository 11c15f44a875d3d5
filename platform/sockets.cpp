/*
 * Wraps IPv4 UDP and TCP calls so that callers deal in SockAddr and Fd, with the conversion to
 * sockaddr_in kept in two helpers. The sockets are created non-blocking and close-on-exec, so
 * waiting is a separate step through wait_readable and wait_writable. A TCP client calls
 * tcp_connect, waits until the socket is writable if the connect is in progress, and then asks
 * tcp_connect_result for the outcome.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/addrtext.h"

namespace platform {

std::string to_text(const SockAddr& a) {
    return ip_to_text(a.addr) + ":" + std::to_string(a.port);
}

namespace {

sockaddr_in to_sockaddr(const SockAddr& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    // The address is already in network order and is copied as it is; only the port is converted.
    s.sin_addr.s_addr = a.addr;
    s.sin_port = htons(a.port);
    return s;
}

SockAddr from_sockaddr(const sockaddr_in& s) {
    return SockAddr{s.sin_addr.s_addr, ntohs(s.sin_port)};
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int r;
    do
        r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    // Time-out and poll failure both give false. An error or hang-up on the descriptor gives true,
    // so the caller's next call on it can report the cause.
    return r > 0;
}

} // namespace

Fd udp_open(bool broadcast) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.valid() && broadcast) {
        int on = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    return s;
}

bool bind_to(const Fd& s, const SockAddr& local) {
    // Has to be set before bind() to take effect; it lets a local address be reused while old
    // connections on it are still winding down.
    int on = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = to_sockaddr(local);
    return ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool connect_to(const Fd& s, const SockAddr& peer) {
    sockaddr_in a = to_sockaddr(peer);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Tells which port the system chose after a bind to port 0. If the query fails, address and port
// are zero.
SockAddr local_address(const Fd& s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
    return from_sockaddr(a);
}

bool send_datagram(const Fd& s, const uint8_t* data, size_t count, const SockAddr* to) {
    ssize_t n;
    if (to) {
        sockaddr_in a = to_sockaddr(*to);
        n = ::sendto(s.get(), data, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        // Without a destination the socket must have been connected through connect_to.
        n = ::send(s.get(), data, count, MSG_NOSIGNAL);
    }
    return n == ssize_t(count);
}

long receive_datagram(const Fd& s, uint8_t* buf, size_t max, SockAddr* from) {
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    // MSG_TRUNC makes the call return the datagram's full length. With max 512 and a datagram of
    // 700 bytes it returns 700, but only 512 bytes of buf are filled, so callers must compare the
    // result with max.
    ssize_t n = ::recvfrom(s.get(), buf, max, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &alen);
    // An empty datagram also returns 0 and cannot be told from no datagram by the result alone.
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    if (from) *from = from_sockaddr(a);
    return long(n);
}

Fd tcp_connect(const SockAddr& peer, bool& in_progress) {
    in_progress = false;
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return s;
    int on = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
    sockaddr_in a = to_sockaddr(peer);
    // A connect can complete at once; then in_progress stays false and the socket is ready for
    // use.
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (errno == EINPROGRESS) {
        in_progress = true;
        return s;
    }
    return Fd();
}

int tcp_connect_result(const Fd& s) {
    // A pending connect makes the socket writable when it ends, whether it succeeded or failed;
    // SO_ERROR then tells which.
    if (!wait_for(s.get(), POLLOUT, 0)) return -1;
    int err = 0;
    socklen_t n = sizeof err;
    // Reading SO_ERROR also clears it, so the caller has to keep the first answer.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &n) != 0) return errno;
    return err;
}

Fd tcp_listen(const SockAddr& local, int backlog) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return s;
    int on = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = to_sockaddr(local);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.get(), backlog) != 0)
        return Fd();
    return s;
}

Fd tcp_accept(const Fd& listener, SockAddr* peer) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again. The result is also invalid when no connection is waiting.
    Fd s(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &n,
                   SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (s.valid() && peer) *peer = from_sockaddr(a);
    return s;
}

bool wait_readable(int fd, int timeout_ms) {
    return wait_for(fd, POLLIN, timeout_ms);
}
bool wait_writable(int fd, int timeout_ms) {
    return wait_for(fd, POLLOUT, timeout_ms);
}

} // namespace platform
