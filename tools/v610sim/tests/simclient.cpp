/*
 * Builds, sends and checks the packets that the tests exchange with the simulator, over UDP,
 * framed TCP or a serial line carrying SLIP-wrapped IP. Requests go through stamp, which adds
 * header and checksum, then through a link's send_packet; replies come back through recv_packet
 * and count only once parse accepts them. Link::ask and register_with rest on those two calls
 * alone, so they work the same on each transport. The TCP and serial readers keep unfinished input
 * in members between calls, so a time-out in mid-packet loses nothing.
 */
#include "tools/v610sim/tests/simclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "common/md5.h"

namespace simtest {

// Runs most significant bit first from zero, with no final inversion. The single byte 0x01 becomes
// 0x01000000, reaches 0x80000000 after seven shifts, and the eighth leaves 0x56070368. Empty input
// gives 0, and leading zero bytes do not change the result.
uint32_t bit_crc(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x56070368u : crc << 1;
    }
    return crc;
}

// Writes the low n bytes of v, most significant first, and drops higher bits: be(0x12345, 2) gives
// 23 45.
Bytes be(uint64_t v, int n) {
    Bytes b(static_cast<size_t>(n), 0);
    for (int i = n - 1; i >= 0; --i) {
        b[size_t(i)] = uint8_t(v);
        v >>= 8;
    }
    return b;
}

// Reads big-endian; at() makes a short buffer throw std::out_of_range, and g32 and g64 inherit
// that.
uint16_t g16(const Bytes& b, size_t o) {
    return uint16_t(b.at(o) << 8 | b.at(o + 1));
}
uint32_t g32(const Bytes& b, size_t o) {
    return uint32_t(g16(b, o)) << 16 | g16(b, o + 2);
}
uint64_t g64(const Bytes& b, size_t o) {
    return uint64_t(g32(b, o)) << 32 | g32(b, o + 4);
}

// Layout: CRC at 0, code at 4, version 2 at 5, body length at 6, seq at 8, ack at 10, body from
// 12.
Bytes stamp(uint8_t code, uint16_t seq, const Bytes& body, uint16_t ack) {
    Bytes p = be(0, 4);
    p.push_back(code);
    p.push_back(2);
    Bytes t = be(body.size(), 2);
    p.insert(p.end(), t.begin(), t.end());
    t = be(seq, 2);
    p.insert(p.end(), t.begin(), t.end());
    t = be(ack, 2);
    p.insert(p.end(), t.begin(), t.end());
    p.insert(p.end(), body.begin(), body.end());
    // The CRC covers everything after its own four bytes, so it has to be computed last, once
    // length, numbers and body are in place.
    t = be(bit_crc(p.data() + 4, p.size() - 4), 4);
    std::copy(t.begin(), t.end(), p.begin());
    return p;
}

// The size test comes first so that the header reads stay in range. The length must match exactly,
// so trailing bytes are refused too, and out is left untouched on failure.
bool parse(const Bytes& raw, Pkt& out) {
    if (raw.size() < 12 || g16(raw, 6) != raw.size() - 12) return false;
    if (bit_crc(raw.data() + 4, raw.size() - 4) != g32(raw, 0)) return false;
    out.code = raw[4];
    out.version = raw[5];
    out.seq = g16(raw, 8);
    out.ack = g16(raw, 10);
    out.body.assign(raw.begin() + 12, raw.end());
    return true;
}

// Needs at least 16 bytes in r161: challenge, then server value. The code goes into the digest
// text but not into the reply, which holds serial, challenge, server value, client value and the
// 16-byte digest, 48 bytes in all. The order of the text differs from that of the reply, and both
// matter.
Bytes answer(uint64_t serial, const Bytes& r161, uint64_t code, uint64_t client_value) {
    Bytes ser = be(serial, 8), cv = be(client_value, 8), cd = be(code, 8);
    Bytes challenge(r161.begin(), r161.begin() + 8), server(r161.begin() + 8, r161.begin() + 16);
    std::string text = bytes_to_hex16(challenge.data()) + bytes_to_hex16(server.data()) +
                       bytes_to_hex16(cd.data()) + bytes_to_hex16(ser.data()) +
                       bytes_to_hex16(cv.data());
    TMd5Digest d = md5_string(text);
    Bytes b = ser;
    b.insert(b.end(), challenge.begin(), challenge.end());
    b.insert(b.end(), server.begin(), server.end());
    b.insert(b.end(), cv.begin(), cv.end());
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

// Returns the first packet that parses, whatever its code or sequence number, so an older packet
// still waiting would be taken as the reply. The time-out starts again after each malformed
// packet.
std::optional<Pkt> Link::ask(uint8_t code, const Bytes& body, int timeout_ms) {
    send_packet(stamp(code, next_seq++, body));
    for (;;) {
        auto raw = recv_packet(timeout_ms);
        if (!raw) return std::nullopt;
        Pkt p;
        if (parse(*raw, p)) return p;
    }
}

std::vector<Pkt> Link::drain() {
    std::vector<Pkt> v;
    while (auto raw = recv_packet(0)) {
        Pkt p;
        if (parse(*raw, p)) v.push_back(p);
    }
    return v;
}

// An unexpected first reply is handed back as it is, so the caller can inspect a refusal; the
// 16-byte check also protects the slicing in answer.
std::optional<Pkt> Link::register_with(uint64_t serial, uint64_t code) {
    auto r = ask(16, be(serial, 8));
    if (!r || r->code != 161 || r->body.size() != 16) return r;
    return ask(17, answer(serial, r->body, code));
}

// Returns host byte order; callers apply htonl again before filling a socket address.
uint32_t ip4(const char* text) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) throw std::runtime_error("bad address");
    return ntohl(a.s_addr);
}

static bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

UdpLink::UdpLink(const std::string& server, uint16_t port, const std::string& local)
    : server_(ip4(server.c_str())), port_(port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip4(local.c_str()));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("client bind failed");
    // The bind used port 0, so the kernel chose the port and it has to be read back.
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    local_port_ = ntohs(a.sin_port);
}

UdpLink::~UdpLink() {
    ::close(fd_);
}

void UdpLink::send_raw(const Bytes& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(server_);
    a.sin_port = htons(port_);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void UdpLink::send_packet(const Bytes& pkt) {
    send_raw(pkt);
}

// One call takes one datagram. An empty datagram yields an empty value, not nullopt, and parse
// then rejects it.
std::optional<Bytes> UdpLink::recv_packet(int timeout_ms) {
    if (!wait_readable(fd_, timeout_ms)) return std::nullopt;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return Bytes(buf, buf + n);
}

TcpTunnel::TcpTunnel(const std::string& server, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip4(server.c_str()));
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("tunnel connect failed");
}

TcpTunnel::~TcpTunnel() {
    ::close(fd_);
}

// MSG_NOSIGNAL keeps a connection closed by the peer from killing the test process with SIGPIPE.
void TcpTunnel::send_bytes(const Bytes& raw) {
    (void)!::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
}

void TcpTunnel::send_frame(uint16_t channel, const Bytes& pkt) {
    Bytes f = be(channel, 2);
    Bytes l = be(pkt.size(), 2);
    f.insert(f.end(), l.begin(), l.end());
    f.insert(f.end(), pkt.begin(), pkt.end());
    send_bytes(f);
}

// TCP keeps no packet boundaries, so bytes gather in rx_ until a whole frame is there: a length
// field of 12 needs 16 bytes. Surplus bytes stay for the next call, which looks in rx_ before it
// reads the socket.
std::optional<std::pair<uint16_t, Bytes>> TcpTunnel::recv_frame(int timeout_ms) {
    for (;;) {
        if (rx_.size() >= 4) {
            size_t len = g16(rx_, 2);
            if (rx_.size() >= 4 + len) {
                std::pair<uint16_t, Bytes> f{g16(rx_, 0),
                                             Bytes(rx_.begin() + 4, rx_.begin() + 4 + long(len))};
                rx_.erase(rx_.begin(), rx_.begin() + 4 + long(len));
                return f;
            }
        }
        if (!wait_readable(fd_, timeout_ms)) return std::nullopt;
        uint8_t buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        rx_.insert(rx_.end(), buf, buf + n);
    }
}

// Reads and discards whatever arrives while waiting for the close, so frames still wanted must be
// fetched first.
bool TcpTunnel::closed_by_peer(int timeout_ms) {
    for (;;) {
        if (!wait_readable(fd_, timeout_ms)) return false;
        uint8_t buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

// Frames for other channels are dropped, not queued for another reader of the same tunnel.
std::optional<Bytes> TunnelLink::recv_packet(int timeout_ms) {
    for (;;) {
        auto f = t_->recv_frame(timeout_ms);
        if (!f) return std::nullopt;
        if (f->first == ch_) return f->second;
    }
}

// An odd last byte is padded with a zero on the right. Folding may need two rounds: 0x1FFFF
// becomes 0x10000, then 1. Over data that already holds its correct checksum the result is 0,
// which the receiver uses as its test.
uint16_t ones_sum(const uint8_t* p, size_t n, uint32_t sum) {
    for (size_t i = 0; i < n; i += 2)
        sum += uint32_t(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Sums the addresses, protocol 17 and UDP length, which the UDP checksum covers although they are
// not part of the UDP header.
static uint32_t pseudo_sum(uint32_t src, uint32_t dst, size_t ulen) {
    return (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + 17 + uint32_t(ulen);
}

Bytes udp_ip(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& payload,
             uint16_t ident) {
    Bytes d(28, 0);
    d[0] = 0x45;
    Bytes t = be(28 + payload.size(), 2);
    d[2] = t[0];
    d[3] = t[1];
    d[4] = uint8_t(ident >> 8);
    d[5] = uint8_t(ident);
    d[6] = 0x40;
    d[8] = 255;
    d[9] = 17;
    for (int i = 0; i < 4; ++i) {
        d[size_t(12 + i)] = uint8_t(src >> (24 - 8 * i));
        d[size_t(16 + i)] = uint8_t(dst >> (24 - 8 * i));
    }
    // Bytes 10 and 11 are still zero here, as the header checksum requires.
    uint16_t hc = ones_sum(d.data(), 20);
    d[10] = uint8_t(hc >> 8);
    d[11] = uint8_t(hc);
    d[20] = uint8_t(sport >> 8);
    d[21] = uint8_t(sport);
    d[22] = uint8_t(dport >> 8);
    d[23] = uint8_t(dport);
    t = be(8 + payload.size(), 2);
    d[24] = t[0];
    d[25] = t[1];
    d.insert(d.end(), payload.begin(), payload.end());
    uint16_t uc = ones_sum(d.data() + 20, d.size() - 20, pseudo_sum(src, dst, 8 + payload.size()));
    // In UDP a zero checksum means none was computed, so a computed zero is sent as its one's
    // complement equal, 0xFFFF.
    if (uc == 0) uc = 0xFFFF;
    d[26] = uint8_t(uc >> 8);
    d[27] = uint8_t(uc);
    return d;
}

// Escapes both special bytes so that 0xC0 appears only as a delimiter: C0 01 DB becomes C0 DB DC
// 01 DB DD C0.
Bytes slip(const Bytes& d) {
    Bytes o{0xC0};
    for (uint8_t b : d) {
        if (b == 0xC0) {
            o.push_back(0xDB);
            o.push_back(0xDC);
        } else if (b == 0xDB) {
            o.push_back(0xDB);
            o.push_back(0xDD);
        } else
            o.push_back(b);
    }
    o.push_back(0xC0);
    return o;
}

PtyLink::PtyLink(const std::string& path, uint32_t own_ip, uint32_t sim_ip, uint16_t own_port,
                 uint16_t sim_port_)
    : sim_port(sim_port_), own_(own_ip), sim_(sim_ip), own_port_(own_port) {
    // Non-blocking mode lets recv_datagram try a read first and wait in poll, where the time-out
    // applies. Raw mode, set below, stops the terminal layer from echoing or translating binary
    // bytes.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
}

PtyLink::~PtyLink() {
    ::close(fd_);
}

// Continues after partial writes, and waits up to 100 ms for room before each retry; it returns
// only when every byte has been accepted.
void PtyLink::write_raw(const Bytes& raw) {
    size_t done = 0;
    while (done < raw.size()) {
        ssize_t n = ::write(fd_, raw.data() + done, raw.size() - done);
        if (n > 0)
            done += size_t(n);
        else {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

void PtyLink::send_packet(const Bytes& pkt) {
    write_raw(slip(udp_ip(own_, sim_, own_port_, sim_port, pkt)));
}

// Replies to a different own_port are filtered out by recv_packet; use recv_datagram to see them.
void PtyLink::send_from(uint16_t own_port, uint16_t to_port, const Bytes& pkt) {
    write_raw(slip(udp_ip(own_, sim_, own_port, to_port, pkt)));
}

// Returns datagrams with bad checksums too, marked by ip_ok and udp_ok, so tests can examine them.
std::optional<Datagram> PtyLink::recv_datagram(int timeout_ms) {
    for (;;) {
        uint8_t c;
        ssize_t n = ::read(fd_, &c, 1);
        if (n != 1) {
            if (!wait_readable(fd_, timeout_ms)) return std::nullopt;
            continue;
        }
        raw_.push_back(c);
        if (c == 0xC0) {
            Bytes f;
            f.swap(buf_);
            esc_ = false;
            // The opening delimiter ends an empty frame. raw_ is kept here, so last_line later
            // includes that delimiter.
            if (f.empty()) continue;
            last_line.swap(raw_);
            raw_.clear();
            Datagram d;
            if (f.size() < 28) continue;
            d.ip_ok = f[0] == 0x45 && g16(f, 2) == f.size() && ones_sum(f.data(), 20) == 0;
            d.src = g32(f, 12);
            d.dst = g32(f, 16);
            d.sport = g16(f, 20);
            d.dport = g16(f, 22);
            // A zero checksum field counts as a failure, since it would mean the sender left the
            // checksum out.
            d.udp_ok = g16(f, 26) != 0 && ones_sum(f.data() + 20, f.size() - 20,
                                                   pseudo_sum(d.src, d.dst, f.size() - 20)) == 0;
            d.payload.assign(f.begin() + 28, f.end());
            return d;
        }
        if (esc_) {
            esc_ = false;
            buf_.push_back(c == 0xDC ? 0xC0 : c == 0xDD ? 0xDB : c);
        } else if (c == 0xDB)
            esc_ = true;
        else
            buf_.push_back(c);
    }
}

std::optional<Bytes> PtyLink::recv_packet(int timeout_ms) {
    for (;;) {
        auto d = recv_datagram(timeout_ms);
        if (!d) return std::nullopt;
        if (d->ip_ok && d->udp_ok && d->dport == own_port_) return d->payload;
    }
}

} // namespace simtest
