/*
 * Carries packets between a station and its datalogger over one of three links: UDP sockets, a TCP
 * connection that holds both channels behind a 4-byte prefix, or a serial line with IP datagrams
 * in SLIP frames. open_sockets or open_serial must run first, to set the address in ctx.cmd and
 * the handles in ctx.link. Input is then unframed, checked and passed to the handlers stored in
 * the context, while send_control and send_data choose the link from ctx.cmd.network_link and
 * ctx.cmd.tcp. A handler may close the link it was called from, so the receive loops test the
 * handle again after each packet.
 */
#include "lib610/v610io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libsupport.h"
#include "platform/secret.h"

namespace lib610 {

constexpr size_t kMaxDatagram = 734;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

// ---------------------------------------------------------------- framing

TFrameResult tunnel_frame(const uint8_t* buf, size_t fill, uint16_t& channel, size_t& length) {
    // Channel and length are two big-endian 16-bit words, so neither can be read, and the outputs
    // stay unset, until four bytes are there.
    if (fill < 4) return TFrameResult::need_more;
    channel = be16(buf);
    length = be16(buf + 2);
    // Channel 0 is control and 1 is data. The range is tested before the body has arrived, so a
    // damaged length is refused at once instead of being waited for. A byte stream has no mark to
    // resynchronize on, which is why the caller gives up the connection on an error.
    if (channel > 1 || length < size_t(vnp::kHeaderSize) || length > size_t(vnp::kMaxPacket))
        return TFrameResult::error;
    // A length of 100 makes a whole frame once fill reaches 104.
    return fill >= 4 + length ? TFrameResult::frame : TFrameResult::need_more;
}

// Writes the prefix in the order tunnel_frame reads it.
void tunnel_prefix(uint8_t out[4], uint16_t channel, uint16_t length) {
    put_be16(out, channel);
    put_be16(out + 2, length);
}

// The text is two hex digits giving an XOR key, then groups of four characters that each carry
// three bytes. The packet vector can hold partial output after false, so use it only after true.
bool decode_printable(const uint8_t* text, size_t n, std::vector<uint8_t>& packet) {
    packet.clear();
    if (n < 2 + 4 * 4) return false;
    auto hex = [](uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    int hi = hex(text[0]), lo = hex(text[1]);
    if (hi < 0 || lo < 0) return false;
    const uint8_t key = uint8_t(hi << 4 | lo);
    // One to three characters after the last whole group are ignored.
    const size_t groups = (n - 2) / 4;
    packet.reserve(groups * 3);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* c = text + 2 + 4 * g;
        uint8_t v0 = uint8_t(c[0] - 32), v1 = uint8_t(c[1] - 32), v2 = uint8_t(c[2] - 32);
        uint8_t d = uint8_t(c[3] - 32);
        // The fourth character holds the top two bits of the three bytes, the first byte's pair
        // highest. With v0 = 5, d = 0x30 and key 0xFF, 0x30 << 2 is 0xC0, the sum is 0xC5 and the
        // byte becomes 0x3A.
        packet.push_back(uint8_t((v0 + ((d & 0x30) << 2)) ^ key));
        packet.push_back(uint8_t((v1 + ((d & 0x0C) << 4)) ^ key));
        packet.push_back(uint8_t((v2 + ((d & 0x03) << 6)) ^ key));
    }
    if (packet.size() < size_t(vnp::kHeaderSize)) return false;
    size_t length = be16(packet.data() + 6);
    size_t want = length + vnp::kHeaderSize;
    // Groups yield multiples of three bytes, so up to two bytes of padding may follow the packet:
    // 100 wanted bytes take 34 groups, which decode to 102.
    if (length > size_t(vnp::kMaxData) || packet.size() < want || packet.size() > want + 2)
        return false;
    if (!packet_crc_matches(packet.data(), 8 + length)) return false;
    // Cuts the padding off, so that the data handler gets the exact packet size.
    packet.resize(want);
    return true;
}

// Sorts one IPv4 datagram from the serial line. For udp the payload is what follows the UDP
// header; for tcp and other_udp it is the whole IP datagram. The payload points into f, so f must
// outlive the result.
TDatagram parse_datagram(const uint8_t* f, size_t n, uint32_t host) {
    TDatagram d;
    if (n < 20 || (f[0] >> 4) != 4) return d;
    // The header length field counts 32-bit words: 5 means 20 bytes, 6 means 24 with options.
    size_t ihl = size_t(f[0] & 15) * 4;
    size_t total = be16(f + 2);
    // Bytes after the datagram's own total length are tolerated, but a total beyond the received
    // bytes is not.
    if (ihl < 20 || total < ihl || total > n) return d;
    // Summed together with its own checksum field, an intact header gives 0.
    if (inet_checksum(f, ihl) != 0) return d;
    d.src = be32(f + 12);
    d.dst = be32(f + 16);
    if (f[9] == 6) {
        d.kind = TDatagramKind::tcp;
        d.payload = f;
        d.size = total;
        return d;
    }
    // This result stands for protocols other than TCP and UDP as well as for UDP sent to another
    // host; the steps below replace it only for UDP addressed to us or broadcast.
    d.kind = TDatagramKind::other_udp;
    d.payload = f;
    d.size = total;
    if (f[9] != 17) return d;
    if (d.dst != host && d.dst != kBroadcast) return d;
    const uint8_t* udp = f + ihl;
    size_t udp_total = total - ihl;
    if (udp_total < 8) {
        d.kind = TDatagramKind::bad;
        return d;
    }
    size_t ulen = be16(udp + 4);
    // The length includes the 8-byte UDP header, so at least 4 payload bytes are required.
    if (ulen < 12 || ulen > udp_total) {
        d.kind = TDatagramKind::bad;
        return d;
    }
    // In IPv4 a UDP checksum field of 0 means the sender computed none, so there is nothing to
    // verify. Otherwise the sum starts from the pseudo header, which ties the data to both
    // addresses.
    if (be16(udp + 6) != 0 &&
        inet_checksum(udp, ulen, udp_pseudo_sum(d.src, d.dst, uint16_t(ulen))) != 0) {
        d.kind = TDatagramKind::bad;
        return d;
    }
    d.kind = TDatagramKind::udp;
    d.src_port = be16(udp);
    d.dst_port = be16(udp + 2);
    d.payload = udp + 8;
    d.size = ulen - 8;
    return d;
}

// ---------------------------------------------------------------- station

namespace {

// The context keeps addresses in host order, while SockAddr takes them in network order; the port
// is passed on unchanged.
platform::SockAddr sock_addr(uint32_t host_order, uint16_t port) {
    return platform::SockAddr{ip_net_order(host_order), port};
}

uint16_t lp_flags(TStationContext& ctx) {
    std::lock_guard<std::recursive_mutex> g(ctx.context_lock);
    return ctx.session.logical_port.u16(kLpFlags);
}

// A data packet: checked in the printable form first when the data port
// record asks for it, else plain first; the other form is the fallback.
void take_data_packet(TStationContext& ctx, const uint8_t* buf, size_t n) {
    auto plain = [&]() { return check_packet(buf, n) == PacketCheck::ok; };
    std::vector<uint8_t> decoded;
    bool printable_first = (lp_flags(ctx) & 0x4000) != 0;
    const uint8_t* pkt = nullptr;
    size_t size = 0;
    if (printable_first) {
        if (decode_printable(buf, n, decoded)) {
            pkt = decoded.data();
            size = decoded.size();
        } else if (plain()) {
            pkt = buf;
            size = n;
        }
    } else if (plain()) {
        pkt = buf;
        size = n;
    } else if (decode_printable(buf, n, decoded)) {
        pkt = decoded.data();
        size = decoded.size();
    }
    // Counts 28 more bytes for the 20-byte IP and 8-byte UDP headers, so a 100-byte packet adds
    // 128. Packets that fail the check are counted too, and TCP input uses the same figure.
    ctx.counters[kStatBytesIn] += uint32_t(n + 28);
    if (!pkt) {
        ++ctx.counters[kStatChecksumErrors];
        return;
    }
    // The packet may lie in the local decoded vector, so the handler must copy whatever it keeps
    // beyond this call.
    if (ctx.datapath.data_packet) ctx.datapath.data_packet(ctx, pkt, size);
}

// Control packets are accepted in plain form only; there is no printable fallback as for data.
void take_control_packet(TStationContext& ctx, const uint8_t* buf, size_t n) {
    ctx.counters[kStatBytesIn] += uint32_t(n + 28);
    if (check_packet(buf, n) != PacketCheck::ok) {
        ++ctx.counters[kStatChecksumErrors]; // dropped
        return;
    }
    ++ctx.counters[kStatPackets];
    if (ctx.link.receiver.control_packet) ctx.link.receiver.control_packet(ctx, buf, n);
}

std::string code_text(int e) {
    return std::to_string(e);
}

void refused(TStationContext& ctx) {
    if (ctx.link.receiver.link_refused) ctx.link.receiver.link_refused(ctx);
}

} // namespace

// Also throws away partial input: a leftover tcp_fill would put old bytes in front of the next
// connection's first frame. The address, ports and flags in ctx.cmd stay, which lets open_sockets
// reuse them.
void close_link(TStationContext& ctx) {
    ctx.link.control.reset();
    ctx.link.data.reset();
    ctx.link.serial.close();
    ctx.link.tcp_fill = 0;
    ctx.link.serial_slip.reset();
}

namespace {

// The registration's address text, read under the lock.
std::string station_address_text(TStationContext& ctx) {
    // Returns a copy, so the lock is free again before the name lookup, which can take long.
    std::lock_guard<std::recursive_mutex> g(ctx.context_lock);
    return ctx.reg.address;
}

// A host name or dotted address of the datalogger; message 400 and false when
// it cannot be resolved.
bool resolve_station_address(TStationContext& ctx, const std::string& a, TCommandArea& c) {
    // An earlier start may have left this set for a broadcast or loopback address.
    c.special_address = false;
    bool looked_up = false;
    uint32_t addr = resolve_host(a, looked_up);
    if (addr == kBroadcast) {
        add_station_message(ctx, 400);
        return false;
    }
    c.address = addr;
    return true;
}

} // namespace

// Returns 0, or 1 after adding a station message. with_data is only a request: it is dropped for
// the special addresses and for TCP, where data shares the control connection. reuse_address skips
// the lookup and relies on the address and ports that an earlier call left in ctx.cmd.
int open_sockets(TStationContext& ctx, bool with_data, bool reuse_address) {
    TCommandArea& c = ctx.cmd;
    ctx.link.control.reset();
    ctx.link.data.reset();
    // Stays true for UDP; only a TCP connect still in progress clears it below.
    ctx.link.tcp_connected = true;
    if (!reuse_address) {
        const std::string a = station_address_text(ctx);
        if (a == "255.255.255.255") {
            // The special addresses set their own control port and force UDP, so this must come
            // before c.tcp is tested below.
            c.address = kBroadcast;
            c.control_port = 0xFFFF;
            with_data = false;
            c.special_address = true;
            c.tcp = false;
        } else if (a == "127.0.0.1") {
            c.address = 0x7F000001;
            c.control_port = 2066;
            with_data = false;
            c.special_address = true;
            c.tcp = false;
        } else if (!resolve_station_address(ctx, a, c)) {
            return 1;
        }
    } else if (c.special_address) {
        // The address, port and tcp flag persist from the earlier call, but with_data is a fresh
        // argument and has to be dropped again.
        with_data = false;
    }
    const bool broadcast = c.address == kBroadcast;
    if (c.tcp) {
        bool in_progress = false;
        platform::Fd s = platform::tcp_connect(sock_addr(c.address, c.control_port), in_progress);
        if (!s.valid()) {
            // Saved first, because closing the handles can overwrite errno.
            int e = errno;
            close_link(ctx);
            add_station_message(ctx, 502, code_text(e) + " on tcp port");
            return 1;
        }
        int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ctx.link.tcp_fill = 0;
        // When this ends up false, tcp_connect_done gives the outcome later.
        ctx.link.tcp_connected = !in_progress;
        ctx.link.control = std::move(s);
        ctx.link.local_control_port = platform::local_address(ctx.link.control).port;
        call_utility(ctx, 6, 0, ctx.link.control.get());
    } else {
        platform::Fd s = platform::udp_open(broadcast);
        if (!s.valid()) {
            add_station_message(ctx, 502, code_text(errno) + " on control port");
            return 1;
        }
        // Another program on this host may hold the port; a fallback keeps
        // the station running rather than failing every start.
        bool bound = platform::bind_to(s, platform::SockAddr{0, ctx.reg.local_control_port});
        // Fallbacks are tried only for a fixed port, since port 0 lets the system choose. errno
        // comes from the latest bind, so any failure other than a port in use ends the search.
        for (size_t i = 0; !bound && errno == EADDRINUSE && ctx.reg.local_control_port != 0 &&
                           i < ctx.reg.local_control_port_fallbacks.size();
             ++i)
            bound = platform::bind_to(
                s, platform::SockAddr{0, ctx.reg.local_control_port_fallbacks[i]});
        if (!bound) {
            int e = errno;
            close_link(ctx);
            add_station_message(ctx, 503, code_text(e) + " on control port");
            return 1;
        }
        // A connected socket takes replies only from the datalogger's control
        // port, and reports an unreachable port. Broadcast replies come from
        // the datalogger's own address, so that socket stays unconnected.
        if (!broadcast && !platform::connect_to(s, sock_addr(c.address, c.control_port))) {
            int e = errno;
            close_link(ctx);
            add_station_message(ctx, 502, code_text(e) + " on control port");
            return 1;
        }
        ctx.link.control = std::move(s);
        // Read back because the system picks the number when port 0 was bound.
        ctx.link.local_control_port = platform::local_address(ctx.link.control).port;
        // The third argument tells the sockets apart: 0 control, 1 data, 2 broadcast control.
        call_utility(ctx, 6, broadcast ? 2 : 0, ctx.link.control.get());
    }
    add_station_message(ctx, 212, "on control port " + std::to_string(ctx.link.local_control_port));
    if (with_data && !c.tcp) {
        platform::Fd d = platform::udp_open(false);
        if (!d.valid()) {
            add_station_message(ctx, 502, code_text(errno) + " on data port");
            return 1;
        }
        int size = 0;
        socklen_t len = sizeof size;
        // Raises a small receive buffer to give bursts of data room between polls; a larger system
        // default is kept.
        if (::getsockopt(d.get(), SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 && size < 30000) {
            size = 30000;
            ::setsockopt(d.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        if (!platform::bind_to(d, platform::SockAddr{0, ctx.reg.local_data_port})) {
            int e = errno;
            close_link(ctx);
            add_station_message(ctx, 503, code_text(e) + " on data port");
            return 1;
        }
        platform::connect_to(d, sock_addr(c.address, c.data_port));
        ctx.link.data = std::move(d);
        ctx.link.local_data_port = platform::local_address(ctx.link.data).port;
        call_utility(ctx, 6, 1, ctx.link.data.get());
        add_station_message(ctx, 212, "on data port " + std::to_string(ctx.link.local_data_port));
    }
    return 0;
}

int tcp_connect_done(TStationContext& ctx) {
    if (!ctx.link.control.valid()) return EBADF;
    return platform::tcp_connect_result(ctx.link.control);
}

// The 600 matches the 10 minutes named in the callers' texts. The link is closed on return, so
// receive_control must stop at once.
void tunnel_error(TStationContext& ctx, const std::string& text) {
    request_wait(ctx, uint8_t(TErrorCode::not_registered), 600);
    close_link(ctx);
    ctx.cmd.link_up = false;
    add_station_message(ctx, 523, text);
}

void receive_control(TStationContext& ctx) {
    TLinkState& l = ctx.link;
    if (!l.control.valid()) return;
    if (ctx.cmd.tcp) {
        // New bytes go behind the partial frame kept from the last call. The buffer must hold at
        // least 4 + kMaxPacket bytes: the loop below removes whole frames, so space then always
        // remains, whereas a recv with no room would return 0 and look like a closed connection.
        ssize_t n = ::recv(l.control.get(), l.tcp_buffer.data() + l.tcp_fill,
                           l.tcp_buffer.size() - size_t(l.tcp_fill), 0);
        if (n == 0) {
            tunnel_error(ctx, "Connection Closed, Waiting 10 minutes");
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                tunnel_error(ctx, code_text(errno) + ", Waiting 10 minutes");
            return;
        }
        l.tcp_fill += int(n);
        // One read can bring several frames, or only part of one.
        for (;;) {
            uint16_t channel = 0;
            size_t length = 0;
            TFrameResult r = tunnel_frame(l.tcp_buffer.data(), size_t(l.tcp_fill), channel, length);
            if (r == TFrameResult::need_more) break;
            if (r == TFrameResult::error) {
                tunnel_error(ctx, "Invalid header, Waiting 10 minutes");
                return;
            }
            // The frame is copied out and removed from the buffer before its handler runs. A
            // handler that closes the link sets tcp_fill to 0, and subtracting the frame after
            // that would make it negative.
            std::vector<uint8_t> pkt(l.tcp_buffer.begin() + 4,
                                     l.tcp_buffer.begin() + 4 + long(length));
            size_t used = 4 + length;
            // With 250 bytes held and a first frame of length 100, 104 are used and 146 move to
            // the front.
            std::memmove(l.tcp_buffer.data(), l.tcp_buffer.data() + used,
                         size_t(l.tcp_fill) - used);
            l.tcp_fill -= int(used);
            if (channel == 1) {
                take_data_packet(ctx, pkt.data(), pkt.size());
            } else {
                take_control_packet(ctx, pkt.data(), pkt.size());
            }
            if (!l.control.valid()) return; // the reply closed the link
        }
        return;
    }
    uint8_t buf[kMaxDatagram];
    // The limit of 64 keeps a busy socket from holding the caller; what remains waits for the next
    // call.
    for (int i = 0; i < 64 && l.control.valid(); ++i) {
        long n = platform::receive_datagram(l.control, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0) {
            // On a connected UDP socket this error means the datalogger's host reported the port
            // unreachable, so it goes to the link_refused handler instead of becoming message 504.
            if (errno == ECONNREFUSED) {
                refused(ctx);
            } else {
                add_station_message(ctx, 504, code_text(errno));
            }
            return;
        }
        // The clamp keeps the check inside buf if the reported size exceeds what was stored.
        take_control_packet(ctx, buf, std::min<size_t>(size_t(n), sizeof buf));
    }
}

// Serves the UDP data socket only; with TCP, data packets arrive through receive_control on
// channel 1.
void receive_data(TStationContext& ctx) {
    uint8_t buf[kMaxDatagram];
    for (int i = 0; i < 64 && ctx.link.data.valid(); ++i) {
        long n = platform::receive_datagram(ctx.link.data, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0) {
            if (errno == ECONNREFUSED)
                refused(ctx);
            else
                add_station_message(ctx, 504, code_text(errno));
            return;
        }
        take_data_packet(ctx, buf, std::min<size_t>(size_t(n), sizeof buf));
    }
}

namespace {

int send_serial(TStationContext& ctx, uint16_t src_port, uint16_t dst_port, const uint8_t* data,
                size_t n) {
    std::vector<uint8_t> dgram =
        build_udp_datagram(ctx.link.host_address, ctx.cmd.address, src_port, dst_port,
                           ctx.link.ip_identification++, data, n);
    std::vector<uint8_t> framed = slip_encode(dgram.data(), dgram.size());
    // Escaping makes the frame longer than the datagram, so it is written in pieces: 3000 bytes go
    // out as 1498, 1498 and 4.
    for (size_t off = 0; off < framed.size(); off += 1498) {
        size_t piece = std::min<size_t>(1498, framed.size() - off);
        if (!ctx.link.serial.write(framed.data() + off, piece)) return EIO;
    }
    return 0;
}

// Returns 0 or an errno value. The port matters only for broadcast, as the other sockets were
// connected to their destination in open_sockets.
int send_udp(TStationContext& ctx, const platform::Fd& s, uint16_t port, const uint8_t* packet,
             size_t size) {
    ssize_t n;
    if (ctx.cmd.address == kBroadcast) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // All bits are set, so the value is the same in either byte order.
        a.sin_addr.s_addr = kBroadcast;
        a.sin_port = htons(port);
        n = ::sendto(s.get(), packet, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                     sizeof a);
    } else {
        n = ::send(s.get(), packet, size, MSG_NOSIGNAL);
    }
    // A short send has no errno of its own and is reported as EIO.
    return n == ssize_t(size) ? 0 : (n < 0 ? errno : EIO);
}

int send_tunnel(TStationContext& ctx, uint16_t channel, const uint8_t* packet, size_t size) {
    // Prefix and packet go into one buffer so that a single send carries both. The size must fit
    // the prefix's 16-bit length.
    std::vector<uint8_t> frame(4 + size);
    tunnel_prefix(frame.data(), channel, uint16_t(size));
    std::memcpy(frame.data() + 4, packet, size);
    ssize_t n = ::send(ctx.link.control.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    return n == ssize_t(frame.size()) ? 0 : (n < 0 ? errno : EIO);
}

} // namespace

int send_control(TStationContext& ctx, const uint8_t* packet, size_t size) {
    ctx.counters[kStatBytesOut] += uint32_t(size + 28);
    if (!ctx.cmd.network_link) {
        // EBADF stands for a link that is not open, on each of the three paths.
        if (!ctx.link.serial.is_open()) return EBADF;
        return send_serial(ctx, ctx.link.local_control_port, ctx.cmd.control_port, packet, size);
    }
    if (!ctx.link.control.valid()) return EBADF;
    if (ctx.cmd.tcp) return send_tunnel(ctx, 0, packet, size);
    return send_udp(ctx, ctx.link.control, ctx.cmd.control_port, packet, size);
}

int send_data(TStationContext& ctx, const uint8_t* packet, size_t size) {
    if (!ctx.cmd.network_link) {
        if (!ctx.link.serial.is_open()) return EBADF;
        return send_serial(ctx, ctx.link.local_data_port, ctx.cmd.data_port, packet, size);
    }
    if (ctx.cmd.tcp) {
        // Data shares the control connection here, so that handle is tested and not link.data.
        if (!ctx.link.control.valid()) return EBADF;
        return send_tunnel(ctx, 1, packet, size);
    }
    if (!ctx.link.data.valid()) return EBADF;
    return send_udp(ctx, ctx.link.data, ctx.cmd.data_port, packet, size);
}

int open_serial(TStationContext& ctx) {
    ctx.link.serial.close();
    TCommandArea& c = ctx.cmd;
    const std::string a = station_address_text(ctx);
    if (a == "255.255.255.255") {
        c.address = kBroadcast;
        c.special_address = true;
    } else if (!resolve_station_address(ctx, a, c)) {
        return 1;
    }
    std::string device = ctx.reg.serial_port;
    // A name such as COM3 is turned into the platform's device for number 3; other names are used
    // as given.
    if (device.size() > 3 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "com") == 0))
        device = platform::com_port_device(std::atoi(device.c_str() + 3));
    platform::SerialSettings s;
    s.baud = int(ctx.reg.serial_speed);
    s.rts_flow = s.cts_flow = ctx.reg.flow_control != 0;
    if (!ctx.link.serial.open(device, s)) {
        add_station_message(ctx, 513, ctx.reg.serial_port);
        return 1;
    }
    ctx.link.serial.purge();
    if (ctx.reg.local_control_port) {
        ctx.link.local_control_port = ctx.reg.local_control_port;
    } else {
        uint8_t r[2] = {0, 0};
        platform::random_bytes(r, 2);
        // Maps 16 random bits to ports 1024 to 4996. Bytes 0x10 and 0x00 make 4096; modulo 3973
        // that is 123, giving port 1147. Zero bytes give 1024.
        ctx.link.local_control_port = uint16_t(1024 + (r[0] << 8 | r[1]) % (4996 - 1024 + 1));
    }
    // The two ports have to differ, since poll_station_serial tells data from control by
    // destination port alone.
    ctx.link.local_data_port = ctx.reg.local_data_port ? ctx.reg.local_data_port
                                                       : uint16_t(ctx.link.local_control_port + 1);
    // Used as the source address of what is sent and as the destination parse_datagram accepts
    // besides broadcast.
    ctx.link.host_address = ctx.reg.host_address;
    ctx.link.serial_slip.reset();
    return 0;
}

void poll_station_serial(TStationContext& ctx) {
    if (!ctx.link.serial.is_open()) return;
    uint8_t buf[700];
    long n = ctx.link.serial.read(buf, sizeof buf, 0);
    if (n <= 0) return;
    const uint8_t* at = buf;
    const uint8_t* const end = buf + n;
    // One read may hold several frames; an unfinished one stays in the decoder until the next
    // poll.
    for (;;) {
        // An overlong frame is dropped without a count.
        const TSlipResult r = ctx.link.serial_slip.next(at, end);
        if (r == TSlipResult::need_more) break;
        if (r == TSlipResult::overflow) continue;
        // Copied: a reply handled below may reset the decoder.
        const std::vector<uint8_t> frame(ctx.link.serial_slip.frame(),
                                         ctx.link.serial_slip.frame() +
                                             ctx.link.serial_slip.frame_size());
        // The payload points into frame, which therefore has to live until the handlers below
        // return.
        TDatagram d = parse_datagram(frame.data(), frame.size(), ctx.link.host_address);
        switch (d.kind) {
        case TDatagramKind::bad:
            break; // a checksum error
        case TDatagramKind::tcp:
            call_utility(ctx, 2, int32_t(d.size));
            break;
        case TDatagramKind::other_udp:
            call_utility(ctx, 1, int32_t(d.size));
            break;
        case TDatagramKind::udp:
            // Only the datalogger we address may answer (unless it is addressed by broadcast).
            if (ctx.cmd.address != kBroadcast && d.src != ctx.cmd.address) {
                call_utility(ctx, 1, int32_t(d.size));
            } else if (d.dst_port == ctx.link.local_data_port) {
                take_data_packet(ctx, d.payload, d.size);
            } else if (d.dst_port == ctx.link.local_control_port) {
                // The size test comes first so that the length field at offset 6 can be read.
                // Packets announcing more than 536 data bytes are dropped here without touching
                // the counters.
                if (d.size >= size_t(vnp::kHeaderSize) && be16(d.payload + 6) <= 536)
                    take_control_packet(ctx, d.payload, d.size);
            } else {
                call_utility(ctx, 1, int32_t(d.size));
            }
            break;
        }
        // A handler may have closed the port and reset the decoder, so the rest of buf is
        // abandoned.
        if (!ctx.link.serial.is_open()) return;
    }
}

} // namespace lib610
