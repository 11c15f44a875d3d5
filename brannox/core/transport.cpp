/*
 * Carries a session's packets over one link at a time: UDP, a TCP tunnel or a COM port. open_link
 * picks the link and sets the session state; send_packet then stamps what lies in the send area
 * and passes it to that link, while receive_packet polls a network link once and leaves a checked
 * packet in the receive area. Tunnel bytes collect in d.tcp_buffer, counted by d.tcp_fill, until
 * tcp_frame_status finds a whole frame. A refused UDP port ends the registration.
 */
#include "brannox/core/transport.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/core/slip.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "platform/msgbox.h"

namespace {

constexpr size_t kUdpReceiveBuffer = 2048; // larger than any datagram we accept

// The packet starts kSendHead bytes into the buffer so that send_packet can put the 4-byte tunnel
// head directly in front of it without moving it; kSendHead must stay at least 4.
uint8_t* packet_area(TEngine& e) {
    return e.s.tx.data() + kSendHead;
}

// Counts the packet, checks length and CRC, and copies a good one to the
// receive area.
bool accept_packet(TEngine& e, const uint8_t* p, size_t size) {
    // Counted before the checks, so rejected packets add to the total too: a 12-byte packet adds
    // 40.
    e.s.received_bytes += uint32_t(size + 28);
    // The size test comes first because it also bounds the copy into the receive area.
    if (size > vnp::kMaxPacket || check_packet(p, size) != PacketCheck::ok) {
        ++e.s.checksum_errors;
        e.counters_changed();
        return false;
    }
    std::memcpy(e.s.rx.data(), p, size);
    return true;
}

// Reached from both the UDP receive and the UDP send. With the socket reset, later sends and
// receives return early until open_link runs again.
void unreachable(TEngine& e) {
    clear_command_queue(e);
    e.d.session_end_reason = EndReason::not_registered;
    e.d.session_state = SessionState::not_registered;
    e.link.socket.reset();
    unregistered_look(e);
    e.log_message("V610 is not reachable");
}

bool receive_udp(TEngine& e) {
    uint8_t buf[kUdpReceiveBuffer];
    platform::SockAddr from;
    long n = platform::receive_datagram(e.link.socket, buf, sizeof buf, &from);
    if (n < 0) {
        // Only a refused port ends the session; other receive errors are logged and counted, and
        // the socket stays open.
        if (errno == ECONNREFUSED) {
            unreachable(e);
        } else {
            e.log_message("ERROR: Receive Error " + std::to_string(errno));
            ++e.s.io_errors;
            e.counters_changed();
        }
        return false;
    }
    if (n == 0) return false;
    // Only the peer the request went to may answer, except when broadcasting.
    if (!e.s.broadcast && (from.addr != e.s.target_address || from.port != e.s.target_port))
        return false;
    return accept_packet(e, buf, size_t(n));
}

// The return value says whether a whole frame was consumed, `ready` whether its packet also passed
// the checks. A frame with a bad CRC gives true with `ready` false, and the stream goes on behind
// it.
bool take_tcp_frame(TEngine& e, bool& ready) {
    ready = false;
    size_t frame = 0;
    TDeviceGlobals& d = e.d;
    switch (tcp_frame_status(d.tcp_buffer.data(), d.tcp_fill, d.port_selector, frame)) {
    case TcpFrame::need_more:
        return false;
    case TcpFrame::invalid:
        link_failure(e, EndReason::not_registered, "Invalid TCP packet received");
        return false;
    case TcpFrame::ready:
        break;
    }
    // The packet is copied out before the move overwrites it. With 40 bytes held and a 16-byte
    // frame, 12 bytes are checked and the other 24 move to the front; the ranges may overlap,
    // hence memmove.
    ready = accept_packet(e, d.tcp_buffer.data() + 4, frame - 4);
    std::memmove(d.tcp_buffer.data(), d.tcp_buffer.data() + frame, d.tcp_fill - frame);
    d.tcp_fill -= frame;
    return true;
}

bool receive_tcp(TEngine& e) {
    TDeviceGlobals& d = e.d;
    bool ready = false;
    // A frame that an earlier read brought is taken first, so a read that
    // carried two packets does not leave every later reply one step late.
    if (take_tcp_frame(e, ready)) return ready;
    if (!e.link.socket.valid()) return false;
    // An incomplete frame leaves at most 579 bytes pending, and kTcpBuffer must exceed that: a
    // read with no room would return 0 and pass for a closed connection.
    ssize_t n =
        ::recv(e.link.socket.get(), d.tcp_buffer.data() + d.tcp_fill, kTcpBuffer - d.tcp_fill, 0);
    if (n < 0) {
        // Nothing to read yet, or an interrupted call: the link stays up for the next attempt.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
        link_failure(e, EndReason::not_registered, "TCP Receive Error: " + std::to_string(errno));
        return false;
    }
    if (n == 0) {
        link_failure(e, EndReason::not_registered, "TCP Connection Closed");
        return false;
    }
    d.tcp_fill += size_t(n);
    // At most one frame is taken per call, as the receive area holds one packet; the rest waits in
    // the buffer.
    take_tcp_frame(e, ready);
    return ready;
}

void send_failed_udp(TEngine& e, int err) {
    e.log_message("ERROR: Cannot send, error code " + std::to_string(err));
    platform::message_box(
        "Brannox cannot communicate using your selected PC interface. Your PC's network may "
        "be down. Check your PC's network configuration, and the IP addresses entered in the "
        "Brannox Manager for the V610 with which you're trying to communicate",
        platform::MsgKind::error);
    ++e.s.io_errors;
    e.counters_changed();
    e.d.retry_count = 10;
}

} // namespace

// The head is judged once its 4 bytes are there, so a bad length is refused without waiting for
// the data. Length 12 needs 16 bytes: 15 give need_more. `frame_size` is set only for ready.
TcpFrame tcp_frame_status(const uint8_t* buffer, size_t fill, uint8_t selector,
                          size_t& frame_size) {
    if (fill < 4) return TcpFrame::need_more;
    const uint16_t sel = be16(buffer);
    const uint16_t len = be16(buffer + 2);
    if (sel != selector || len < vnp::kHeaderSize || len > vnp::kMaxPacket)
        return TcpFrame::invalid;
    if (fill < size_t(len) + 4) return TcpFrame::need_more;
    frame_size = size_t(len) + 4;
    return TcpFrame::ready;
}

bool open_link(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    // Drops the previous link first, so a failed open never leaves the old one in use.
    close_link(e);
    if (s.network_link) {
        const platform::SockAddr peer{s.target_address, s.target_port};
        if (d.tcp_tunnel) {
            d.tcp_fill = 0;
            bool in_progress = false;
            e.link.socket = platform::tcp_connect(peer, in_progress);
            if (!e.link.socket.valid()) {
                e.log_message("Connect Error " + std::to_string(errno));
                return false;
            }
            e.link.tcp = true;
            // A pending connect has to be polled with tcp_connect_completed, which leaves the
            // session state to its caller; an immediate one goes straight on to registering.
            d.session_state =
                in_progress ? SessionState::tcp_connecting : SessionState::registering;
        } else {
            e.link.tcp = false;
            e.link.socket = platform::udp_open(s.broadcast);
            if (!e.link.socket.valid()) {
                e.log_message("Socket Error " + std::to_string(errno));
                return false;
            }
            // Address and port 0 let the system choose both; the chosen port is read back below
            // for the log and s.local_port.
            if (!platform::bind_to(e.link.socket, platform::SockAddr{0, 0})) {
                e.log_message("Bind Error " + std::to_string(errno));
                e.link.socket.reset();
                return false;
            }
            // A connected socket takes datagrams from the datalogger only and
            // reports an unreachable port on the next receive.
            if (!s.broadcast) platform::connect_to(e.link.socket, peer);
            d.session_state = SessionState::registering;
        }
        s.local_port = platform::local_address(e.link.socket).port;
        e.log_message("Control Port " + std::to_string(s.local_port) + " Opened");
    } else {
        if (!open_com_port(e, d.com_port)) return false;
        d.session_state = d.modem ? SessionState::dialing : SessionState::registering;
    }
    s.link_timer = 0;
    return true;
}

// Must tolerate a link that is not open, since open_link calls it every time. Emptying the SLIP
// state and tcp_fill keeps leftover bytes from being joined to the next link's first frame.
void close_link(TEngine& e) {
    e.link.socket.reset();
    e.link.tcp = false;
    e.link.com.close();
    e.link.slip.reset();
    e.d.tcp_fill = 0;
}

// The caller has already placed `data_length` bytes behind the header in the send area.
void send_packet(TEngine& e, uint16_t data_length) {
    TSessionGlobals& s = e.s;
    uint8_t* p = packet_area(e);
    // With no command queued, the command byte already in the packet is kept.
    const uint8_t command = e.ring.empty() ? p[4] : e.ring.current().command;
    stamp_packet(p, command, data_length, s.sequence);
    // The number is used up before sending, so even a packet dropped below advances the sequence;
    // the cast wraps 65535 to 0.
    s.expected_ack = s.sequence;
    s.sequence = uint16_t(s.sequence + 1);
    const size_t total = vnp::kHeaderSize + data_length;
    if (!s.network_link) {
        serial_send_packet(e, uint16_t(total));
        return;
    }
    if (!e.link.socket.valid()) return; // nothing open: the time-out resends
    if (e.link.tcp) {
        uint8_t* head = p - 4;
        put_be16(head, e.d.port_selector);
        put_be16(head + 2, uint16_t(total));
        size_t done = 0;
        while (done < total + 4) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the process. A short write is continued: if 20 of 36 bytes go
            // out, the next pass sends the remaining 16.
            ssize_t n = ::send(e.link.socket.get(), head + done, total + 4 - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nothing sent yet: drop it, the time-out resends. Part of a
                // frame sent: finish it, or the stream loses its framing.
                if (done == 0 || !platform::wait_writable(e.link.socket.get(), 1000)) {
                    if (done == 0) return;
                    link_failure(e, EndReason::not_registered,
                                 "TCP Send Error: " + std::to_string(errno));
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            link_failure(e, EndReason::not_registered, "TCP Send Error: " + std::to_string(errno));
            return;
        }
        return;
    }
    platform::SockAddr to{s.target_address, s.target_port};
    // A connected socket already knows its peer, so only a broadcast names the destination.
    if (!platform::send_datagram(e.link.socket, p, total, s.broadcast ? &to : nullptr)) {
        // Saved at once, because later calls may change errno.
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (err == ECONNREFUSED) {
            unreachable(e);
            return;
        }
        send_failed_udp(e, err);
    }
}

bool receive_packet(TEngine& e) {
    // Serial links are not read here, so they give false.
    if (!e.s.network_link) return false;
    if (e.link.tcp) return receive_tcp(e);
    if (!e.link.socket.valid()) return false;
    return receive_udp(e);
}

bool tcp_connect_completed(TEngine& e) {
    if (!e.link.tcp || !e.link.socket.valid()) return false;
    int r = platform::tcp_connect_result(e.link.socket);
    // A negative result leaves the connect pending; a positive one is the error number that ends
    // the link.
    if (r < 0) return false;
    if (r != 0) {
        link_failure(e, EndReason::not_registered, "Connect Error " + std::to_string(r));
        return false;
    }
    return true;
}
