// Transports and public calls of the simulated datalogger: UDP endpoints, the
// TCP tunnel, SLIP on a pseudo-terminal, the request log.
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tools/v610sim/simcore.h"

namespace v610sim {

std::string ip_text(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Two peers count as the same client when these strings are equal. Over UDP and SLIP a client that
// changes its source port therefore becomes another client, while a tunnel client may reconnect
// from a new port and stay the same.
std::string Peer::identity() const {
    switch (tr) {
    case Transport::Tcp:
        return "tcp listener " + std::to_string(listener);
    case Transport::Slip:
        return "slip " + ip_text(ip) + ":" + std::to_string(port);
    default:
        return "udp " + ip_text(ip) + ":" + std::to_string(port);
    }
}

// For logs and events: a tunnel peer shows its connection's own address here, which identity()
// leaves out.
std::string Peer::text() const {
    const char* t = tr == Transport::Tcp ? "tcp" : tr == Transport::Slip ? "slip" : "udp";
    return std::string(t) + " " + ip_text(ip) + ":" + std::to_string(port);
}

namespace {
void set_nonblock(int fd) {
    int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

sockaddr_in sin_of(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// Resetting the number to -1 makes a second call do nothing. close_all() relies on this, since it
// can run after a failed start, from stop() and again from the destructor.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> read_persona_file(const std::string& path) {
    std::vector<std::string> lines;
    if (path.empty()) return lines;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read persona file " + path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The file's lines go in front, so the persona lines given directly in the configuration come
// after them.
SimConfig with_persona_file(SimConfig c) {
    auto lines = read_persona_file(c.persona_file);
    c.persona.insert(c.persona.begin(), lines.begin(), lines.end());
    return c;
}
} // namespace

// Prepares state without opening a socket; that waits for start(). The members are built in the
// order the struct declares them, so cfg must stay ahead of clock, loop and persona, which are
// made from it.
Simulator::Impl::Impl(SimConfig c)
    : cfg(with_persona_file(std::move(c))),
      clock(cfg.clock ? cfg.clock : std::make_shared<RealClock>()),
      loop(std::make_unique<EventLoop>(clock)), persona(cfg) {
    in_addr a{};
    if (::inet_pton(AF_INET, cfg.address.c_str(), &a) != 1)
        throw std::runtime_error("bad address " + cfg.address);
    addr_ip = ntohl(a.s_addr);
    plan = parse_fault_plan(cfg.faults);
    // A seed in the fault plan wins over the configured one. Multiplying by four gives the four
    // generators separate seeds that neighbouring runs do not share: seed 1 yields 5 to 8, seed 2
    // yields 9 to 12.
    uint64_t seed = plan.seed_given ? plan.seed : cfg.seed;
    dice_ctl.reseed(seed * 4 + 1);
    dice_in.reseed(seed * 4 + 2);
    dice_data.reseed(seed * 4 + 3);
    rng.reseed(seed * 4 + 4);
    partial_status = plan.status_omit;
    keep_factory_password();
    poll_mode = cfg.poll_mode;
}

Simulator::Impl::~Impl() {
    close_all();
}

// Follows the simulator's clock rather than the host's, so a fake clock also drives the
// datalogger's time. The value means something once start() has set start_time and clock_at_start.
double Simulator::Impl::dl_time() const {
    return double(start_time) +
           std::chrono::duration<double>(clock->now() - clock_at_start).count();
}

// The in-memory copies keep the latest entries only, so a long demo run stays
// bounded; the files keep everything.
constexpr size_t kKeepInMemory = 100000;

void Simulator::Impl::event(const std::string& text) {
    // Dropping a tenth at once keeps the cost of shifting the vector low: at 100000 entries the
    // oldest 10000 go, and the next trim comes 10000 events later.
    if (events.size() >= kKeepInMemory)
        events.erase(events.begin(), events.begin() + kKeepInMemory / 10);
    events.push_back(text);
    if (logf) {
        // The leading # tells events from the tab-separated request lines in the same file. The
        // flush lets a reader follow the file while the simulator runs.
        std::fprintf(logf, "# %.3f %s\n", dl_time(), text.c_str());
        std::fflush(logf);
    }
}

void Simulator::Impl::write_log(const LogEntry& e) {
    if (log.size() >= kKeepInMemory) log.erase(log.begin(), log.begin() + kKeepInMemory / 10);
    log.push_back(e);
    if (logf) {
        std::fprintf(logf, "%.3f\t%u\t%s\t%s\t%d\t%d\t%d\t%d\t%s\n", e.time, e.local_port,
                     e.transport.c_str(), e.client.c_str(), e.code, e.sequence, e.acknowledge,
                     e.length, e.outcome.c_str());
        std::fflush(logf);
    }
}

// Takes the whole block or nothing: UDP on b to b + 9 and TCP on b, b + 2, up to b + 8. The two
// protocols have separate port spaces, so both can hold b. base changes only on success.
bool Simulator::Impl::bind_block(uint16_t b) {
    // Puts the descriptors back to -1, so that the search in open_all() can call again with the
    // next block.
    auto fail = [&] {
        for (auto& e : ep)
            close_fd(e.fd);
        for (int& l : listeners)
            close_fd(l);
        return false;
    };
    for (int i = 0; i < kEndpoints; ++i) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail();
        // Stored before bind, so that fail() also closes a socket whose bind did not succeed.
        ep[size_t(i)].fd = fd;
        sockaddr_in a = sin_of(addr_ip, uint16_t(b + i));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail();
        set_nonblock(fd);
        ep[size_t(i)].port = uint16_t(b + i);
    }
    for (int k = 0; k < 5; ++k) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail();
        listeners[size_t(k)] = fd;
        // Lets a fixed base port be taken again while tunnel connections of an earlier run linger
        // in TIME_WAIT. The UDP sockets go without the option, so two simulators cannot share a
        // block.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = sin_of(addr_ip, uint16_t(b + 2 * k));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
            return fail();
        set_nonblock(fd);
    }
    base = b;
    return true;
}

void Simulator::Impl::open_all() {
    if (cfg.base_port != 0) {
        // The sum is made in 32 bits because a 16-bit one would wrap. 65526 is the highest base
        // accepted, with its last port at 65535.
        if (uint32_t(cfg.base_port) + 9 > 65535 || !bind_block(cfg.base_port))
            throw std::runtime_error("cannot bind ports " + std::to_string(cfg.base_port) + ".." +
                                     std::to_string(cfg.base_port + 9) + " on " + cfg.address +
                                     ": " + std::strerror(errno));
    } else {
        // A free block: start somewhere that depends on the process and time so
        // parallel test processes rarely collide, then walk on. Blocks start
        // above 32000: a client on this host keeps its own ports below that
        // (Mirva2 derives its control ports from 20000 to 31999), where a real
        // datalogger, on a host of its own, could never be in the way.
        std::mt19937 pick(uint32_t(::getpid()) * 2654435761u ^ uint32_t(std::time(nullptr)) ^
                          uint32_t(reinterpret_cast<uintptr_t>(this)));
        // Both are first ports of a block. (59990 - 32000) / 10 + 1 gives 2800 blocks, so the pick
        // runs from 32000 (remainder 0) to 59990 (remainder 2799), whose last port is 59999.
        constexpr uint16_t kFirst = 32000, kLast = 59990;
        uint16_t b = uint16_t(kFirst + (pick() % ((kLast - kFirst) / 10 + 1)) * 10);
        bool ok = false;
        for (int tries = 0; tries < 400 && !ok; ++tries) {
            ok = bind_block(b);
            // After 59990 the walk wraps to 32000. b has moved on even when the block was taken,
            // so the port to use afterwards is base, not b.
            b = uint16_t(b + 10 > kLast ? kFirst : b + 10);
        }
        if (!ok) throw std::runtime_error("no free block of ten ports on " + cfg.address);
    }
    if (cfg.broadcast) {
        bcast_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(bcast_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(bcast_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // Bound to the wildcard address because Linux does not deliver broadcasts to a socket
        // bound to one interface address. With SO_REUSEADDR several simulators on a host can hold
        // this port together.
        sockaddr_in a = sin_of(INADDR_ANY, 65535);
        if (bcast_fd < 0 || ::bind(bcast_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close_all();
            throw std::runtime_error(std::string("cannot bind 0.0.0.0:65535: ") +
                                     std::strerror(errno));
        }
        set_nonblock(bcast_fd);
    }
    if (cfg.storage_device) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port is fixed and set without SO_REUSEADDR, so one simulator per host can play the
        // storage device; a second one fails here.
        sockaddr_in a = sin_of(0x7F000001u, 2066);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) ::close(fd);
            close_all();
            throw std::runtime_error(std::string("cannot bind 127.0.0.1:2066: ") +
                                     std::strerror(errno));
        }
        set_nonblock(fd);
        ep[kStorageEndpoint].fd = fd;
        ep[kStorageEndpoint].port = 2066;
        loop->add_fd(fd, POLLIN, [this, fd](short) { on_udp(kStorageEndpoint, fd); });
    }
    if (cfg.pty) open_pty();

    // The block's sockets join the loop here and not in bind_block(), which closes them again when
    // a later port of the block is taken.
    for (int i = 0; i < kEndpoints; ++i) {
        int fd = ep[size_t(i)].fd;
        loop->add_fd(fd, POLLIN, [this, i, fd](short) { on_udp(i, fd); });
    }
    if (bcast_fd >= 0) {
        int fd = bcast_fd;
        // -1 marks the broadcast socket; on_udp() turns it into endpoint 0 with local port 65535.
        loop->add_fd(fd, POLLIN, [this, fd](short) { on_udp(-1, fd); });
    }
    for (int k = 0; k < 5; ++k)
        loop->add_fd(listeners[size_t(k)], POLLIN, [this, k](short) { on_accept(k); });
    if (pty_master >= 0) loop->add_fd(pty_master, POLLIN, [this](short r) { on_pty(r); });
}

// Releases what open_all() and start() opened, also when they got only part of the way. It takes
// no descriptor off the event loop except by closing it, so the loop must not be running: stop()
// ends it first, and a failed start() has not started it yet.
void Simulator::Impl::close_all() {
    for (auto& e : ep)
        close_fd(e.fd);
    for (int& l : listeners)
        close_fd(l);
    close_fd(bcast_fd);
    for (auto& [id, c] : conns)
        close_fd(c.fd);
    conns.clear();
    close_fd(pty_master);
    close_fd(pty_slave);
    if (logf) std::fclose(logf);
    logf = nullptr;
    if (truthf) std::fclose(truthf);
    truthf = nullptr;
    if (datalogf) std::fclose(datalogf);
    datalogf = nullptr;
}

void Simulator::Impl::open_pty() {
    char name[256] = {0};
    // Without raw mode, set below, the terminal layer would echo input and translate bytes such as
    // carriage return, which would damage binary SLIP frames.
    if (::openpty(&pty_master, &pty_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    // Raw bytes both ways; the simulator keeps a slave open so the master never
    // sees a hang-up while no client has the line open.
    termios t{};
    ::tcgetattr(pty_slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty_slave, TCSANOW, &t);
    ::fcntl(pty_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty_slave, F_SETFD, FD_CLOEXEC);
    // on_pty() reads and pty_write() writes until the kernel has no more to give or take. On a
    // blocking descriptor either would stop the whole event loop.
    set_nonblock(pty_master);
    pty_path = name;
}

// ---------------------------------------------------------------- UDP

void Simulator::Impl::on_udp(int endpoint, int fd) {
    // Larger than the largest packet (12 + 564 = 576 bytes), so an overlong datagram keeps a
    // length that check_packet() can refuse instead of being cut to a size that fits.
    uint8_t buf[2048];
    // The limit keeps a flood on one port from holding up timers and other clients. What is left
    // waits in the socket for the next wake-up.
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return;
        Peer p;
        p.tr = Transport::Udp;
        p.ip = ntohl(from.sin_addr.s_addr);
        p.port = ntohs(from.sin_port);
        p.endpoint = endpoint < 0 ? 0 : endpoint;
        p.local_port = endpoint < 0 ? 65535 : ep[size_t(endpoint)].port;
        // Replies leave through the socket the request came in on, so a broadcast request is
        // answered from port 65535.
        p.udp_fd = fd;
        take_packet(p, buf, size_t(n));
    }
}

// ---------------------------------------------------------------- TCP tunnel

void Simulator::Impl::on_accept(int idx) {
    // Accepts until the queue is empty, which the non-blocking listener reports as an error.
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        int fd = ::accept4(listeners[size_t(idx)], reinterpret_cast<sockaddr*>(&from), &fl,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // A surplus connection is accepted and closed rather than left in the queue, where it
        // would keep the listener readable and wake the loop again and again.
        if (conns.size() >= 64) {
            ::close(fd);
            event("tunnel refused: 64 connections open");
            continue;
        }
        // Sends small frames at once instead of letting TCP hold them back to join them with later
        // ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Ids count up and are not reused, unlike descriptor numbers. The callback below holds the
        // id, so an event for a connection that has gone finds no entry and does nothing, even if
        // its descriptor now belongs to another client.
        uint64_t id = next_conn++;
        TunnelConn c;
        c.fd = fd;
        // The listener's own port: with base 32000, index 3 gives 32006.
        c.listener = uint16_t(base + 2 * idx);
        c.ip = ntohl(from.sin_addr.s_addr);
        c.port = ntohs(from.sin_port);
        conns[id] = std::move(c);
        loop->add_fd(fd, POLLIN, [this, id](short r) { on_conn(id, r); });
        event("tunnel " + std::to_string(id) + " opened on " + std::to_string(base + 2 * idx) +
              " from " + ip_text(conns[id].ip) + ":" + std::to_string(conns[id].port));
    }
}

// Erases the entry, so a TunnelConn reference the caller holds is dead afterwards. An unknown id
// is ignored, which lets a second close of the same connection pass.
void Simulator::Impl::close_conn(uint64_t id, const std::string& why) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    // Must come before close: once closed, the number can be given to a new connection, and the
    // removal would then hit that one.
    loop->remove_fd(it->second.fd);
    ::close(it->second.fd);
    conns.erase(it);
    event("tunnel " + std::to_string(id) + " closed: " + why);
}

// Sends waiting output first, then reads one chunk and hands the complete packets in it to
// take_packet(). Part of a frame stays in rx until a later call brings the rest.
void Simulator::Impl::on_conn(uint64_t id, short revents) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    TunnelConn& c = it->second;
    if (revents & POLLOUT) {
        while (!c.tx.empty()) {
            ssize_t n = ::send(c.fd, c.tx.data(), c.tx.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            c.tx.erase(c.tx.begin(), c.tx.begin() + n);
        }
        // A socket with room is writable all the time, so asking for POLLOUT with nothing to send
        // would keep the loop spinning.
        if (c.tx.empty()) loop->set_events(c.fd, POLLIN);
    }
    // A hang-up or error goes on to recv as well, which gives the reason that close_conn() logs.
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    uint8_t buf[4096];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close_conn(id,
                   n == 0 ? "peer closed" : std::string("receive error ") + std::strerror(errno));
        return;
    }
    if (n < 0) return;
    c.rx.insert(c.rx.end(), buf, buf + n);
    // Take every complete frame: channel (2), total packet length (2), packet.
    for (;;) {
        // Looked up again on each pass, because take_packet() can send a reply and a failed send
        // closes this connection. The reference c from above must not be used here.
        auto it2 = conns.find(id);
        if (it2 == conns.end()) return;
        TunnelConn& cc = it2->second;
        if (cc.rx.size() < 4) return;
        uint16_t ch = rd16(&cc.rx[0]);
        uint16_t len = rd16(&cc.rx[2]);
        // Good frames have channel 0 or 1 and 12 to 576 bytes. The stream carries no mark to find
        // the next frame by, so after a bad head the position is lost and the connection has to
        // go.
        if (ch > 1 || len < kHeaderSize || len > kMaxPacket) {
            ++counters.tunnel_closed;
            close_conn(id, "bad frame head: channel " + std::to_string(ch) + ", length " +
                               std::to_string(len));
            return;
        }
        // The head stays in rx until its packet is complete: a packet of 12 bytes is taken once 16
        // have arrived.
        if (cc.rx.size() < size_t(4 + len)) return;
        Bytes pkt(cc.rx.begin() + 4, cc.rx.begin() + 4 + len);
        cc.rx.erase(cc.rx.begin(), cc.rx.begin() + 4 + len);
        Peer p;
        p.tr = Transport::Tcp;
        p.ip = cc.ip;
        p.port = cc.port;
        p.conn = id;
        p.listener = cc.listener;
        p.channel = ch;
        // The channel picks one of the listener's two endpoints. With base 32000, listener 32006
        // and channel 1 give endpoint 7 and local port 32007.
        p.endpoint = (cc.listener - base) + ch;
        p.local_port = uint16_t(cc.listener + ch);
        take_packet(p, pkt.data(), pkt.size());
    }
}

// Writes straight to the socket when nothing waits; otherwise the bytes join the queue, since
// sending them directly would put them ahead of older ones. The connection may be closed on
// return, so callers must not go on using a reference to it.
void Simulator::Impl::conn_write(uint64_t id, const Bytes& bytes) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    TunnelConn& c = it->second;
    if (c.tx.empty()) {
        ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close_conn(id, std::string("send error ") + std::strerror(errno));
            return;
        }
        // A full socket buffer counts as zero bytes sent. A partial send queues the remainder,
        // which on_conn() sends when POLLOUT arrives.
        size_t done = n < 0 ? 0 : size_t(n);
        if (done == bytes.size()) return;
        c.tx.insert(c.tx.end(), bytes.begin() + long(done), bytes.end());
    } else
        c.tx.insert(c.tx.end(), bytes.begin(), bytes.end());
    // Bounds the memory that a client which stops reading can tie up.
    if (c.tx.size() > (1u << 20)) {
        close_conn(id, "peer does not read: more than 1 MiB waiting");
        return;
    }
    loop->set_events(c.fd, POLLIN | POLLOUT);
}

void Simulator::Impl::tunnel_send(TunnelConn& c, uint16_t channel, const Bytes& pkt) {
    // A TunnelConn does not hold its own id, so the entry is found by its address. c must
    // therefore be the element inside conns, not a copy.
    uint64_t id = 0;
    for (auto& [k, v] : conns)
        if (&v == &c) id = k;
    Bytes frame;
    frame.reserve(pkt.size() + 4);
    put16(frame, channel);
    put16(frame, uint16_t(pkt.size()));
    frame.insert(frame.end(), pkt.begin(), pkt.end());
    // Taken and cleared before use, so one armed fault strikes one frame, whichever connection
    // sends next.
    TunnelFault f = tfault;
    tfault = TunnelFault::None;
    switch (f) {
    case TunnelFault::CoalesceNextTwo:
        // The frame waits until another goes out on the same connection; frames for other
        // connections pass it by.
        coalesce_held = frame;
        coalesce_conn = id;
        event("tunnel fault: frame held to go out with the next one");
        return;
    case TunnelFault::SplitNext: {
        size_t half = frame.size() / 2;
        conn_write(id, Bytes(frame.begin(), frame.begin() + long(half)));
        Bytes rest(frame.begin() + long(half), frame.end());
        // The second half leaves from a later turn of the loop, which gives the client a chance to
        // see two separate reads. The callback holds the id because the connection may close in
        // between; conn_write() then does nothing.
        loop->after(Nanos(0), [this, id, rest] { conn_write(id, rest); });
        event("tunnel fault: frame split over two sends");
        return;
    }
    case TunnelFault::WrongChannel:
        // Flipping the lowest bit turns channel 0 into 1 and 1 into 0, so the frame head stays
        // well formed and just names the neighbouring endpoint.
        wr16(&frame[0], uint16_t(channel ^ 1));
        event("tunnel fault: wrong channel");
        break;
    case TunnelFault::Length11:
    case TunnelFault::Length577:
        // One below and one above the valid range of 12 to 576. The packet behind the head is
        // unchanged.
        wr16(&frame[2], f == TunnelFault::Length11 ? 11 : 577);
        event("tunnel fault: bad frame length");
        break;
    case TunnelFault::Close:
        // c is gone after this call, so the function must return here.
        close_conn(id, "closed by fault");
        return;
    default:
        break;
    }
    if (!coalesce_held.empty() && coalesce_conn == id) {
        // The held frame goes in front to keep the order in which the two were made, and both
        // leave in one conn_write().
        frame.insert(frame.begin(), coalesce_held.begin(), coalesce_held.end());
        coalesce_held.clear();
    }
    conn_write(id, frame);
}

// ---------------------------------------------------------------- SLIP on the pty

void Simulator::Impl::on_pty(short revents) {
    if (revents & POLLOUT) {
        // An empty write adds nothing to the queue but pushes out what is waiting in pty_tx.
        pty_write({});
    }
    if (!(revents & POLLIN)) return;
    uint8_t buf[2048];
    for (int i = 0; i < 16; ++i) {
        ssize_t n = ::read(pty_master, buf, sizeof buf);
        if (n <= 0) return;
        std::vector<Bytes> frames;
        // oversized is a running total, so the difference gives the frames dropped by this chunk
        // alone.
        uint64_t before = slip.oversized;
        slip.feed(buf, size_t(n), frames);
        if (slip.oversized != before) {
            counters.slip_bad += slip.oversized - before;
            event("slip: frame above 575 bytes dropped");
        }
        for (const Bytes& f : frames)
            take_slip_frame(f);
    }
}

void Simulator::Impl::take_slip_frame(const Bytes& frame) {
    UdpDatagram d;
    std::string err = parse_udp_datagram(frame, d);
    if (!err.empty()) {
        // Junk between frames (an infrared preamble, line noise) lands here too.
        ++counters.slip_bad;
        event("slip: frame of " + std::to_string(frame.size()) + " bytes dropped: " + err);
        return;
    }
    const uint32_t own = persona.serial1_address();
    // BOOTP answers are taken before the address check, because a unit asking for its address
    // cannot expect the answer to carry the one it has now.
    if (d.dport == 68 && d.sport == 67) {
        // The transaction id must be that of the latest request; a late answer to an earlier one
        // changes nothing.
        if (d.payload.size() >= kBootpSize && rd32(&d.payload[4]) == bootp_xid) {
            bootp_res.answered = true;
            bootp_res.op = d.payload[0];
            bootp_res.hops = d.payload[3];
            bootp_res.yiaddr = rd32(&d.payload[16]);
            event("bootp: answer op " + std::to_string(bootp_res.op) + " yiaddr " +
                  ip_text(bootp_res.yiaddr));
        }
        return;
    }
    // Takes its own serial address and the broadcast address; a datagram for another host is noted
    // and dropped.
    if (d.dst != own && d.dst != 0xFFFFFFFFu) {
        event("slip: datagram for " + ip_text(d.dst) + " ignored");
        return;
    }
    int endpoint;
    // Port 65535 leads to endpoint 0, as on the UDP broadcast socket. local_port keeps 65535, and
    // send_raw() uses it as the reply's source port.
    if (d.dport == 65535)
        endpoint = 0;
    else if (d.dport >= base && d.dport < base + kEndpoints)
        endpoint = d.dport - base;
    else {
        event("slip: datagram for port " + std::to_string(d.dport) + " ignored");
        return;
    }
    Peer p;
    p.tr = Transport::Slip;
    p.ip = d.src;
    p.port = d.sport;
    p.endpoint = endpoint;
    p.local_port = d.dport;
    take_packet(p, d.payload.data(), d.payload.size());
}

void Simulator::Impl::pty_write(const Bytes& bytes) {
    if (pty_master < 0) return;
    // Refuses the new bytes whole, so a reader who returns later finds the queued frames intact
    // rather than one cut in the middle.
    if (pty_tx.size() + bytes.size() > (1u << 20)) {
        event("pty: nobody reads the line, " + std::to_string(bytes.size()) + " bytes dropped");
        return;
    }
    pty_tx.insert(pty_tx.end(), bytes.begin(), bytes.end());
    while (!pty_tx.empty()) {
        ssize_t n = ::write(pty_master, pty_tx.data(), pty_tx.size());
        if (n <= 0) break;
        pty_tx.erase(pty_tx.begin(), pty_tx.begin() + n);
    }
    // POLLOUT is asked for just while bytes remain; on_pty() then comes back here to write them.
    loop->set_events(pty_master, pty_tx.empty() ? POLLIN : POLLIN | POLLOUT);
}

void Simulator::Impl::pty_send_datagram(const Bytes& datagram) {
    Bytes line = slip_encode(datagram);
    if (corrupt_next) {
        corrupt_next = false;
        line[line.size() / 2] ^= 0x5A; // a damaged byte inside the frame
        // The damage must not form a SLIP control byte, which would split the frame instead of
        // spoiling its content. A byte 0x9A becomes 0xC0, the END mark, and is moved on to 0xC1.
        if (line[line.size() / 2] == kSlipEnd || line[line.size() / 2] == kSlipEsc)
            line[line.size() / 2] ^= 0x01;
        event("pty fault: frame corrupted");
    }
    if (cfg.serial_bps == 0) {
        pty_write(line);
        return;
    }
    // Throttle: 10 bits per byte at the line speed; a frame arrives once its
    // last byte has gone over the line.
    Nanos now = clock->now();
    // A frame starts when the line is free, not when it is made. At 9600 bit/s a line of 120 bytes
    // takes 1200 bits, or 0.125 s; a second one made at the same moment is delivered at 0.25 s.
    Nanos start = std::max(now, line_free_at);
    line_free_at = start + Nanos(int64_t(line.size()) * 10 * 1000000000LL / cfg.serial_bps);
    loop->add_timer(line_free_at, [this, line] { pty_write(line); });
}

void Simulator::Impl::send_bootp(int idx) {
    Bytes b(kBootpSize, 0);
    b[0] = 1; // request
    b[1] = 1;
    b[2] = 8; // hardware address length: 7 serial bytes and the interface index
    // A fresh random id lets take_slip_frame() match the answer to this request.
    bootp_xid = rng.next();
    wr32(&b[4], bootp_xid);
    uint8_t ser[8];
    // Big-endian, so the loop below copies the serial's upper seven bytes. Its lowest byte is left
    // out, and the interface index takes that place at offset 28 + 7 = 35.
    wr64(ser, cfg.serial);
    for (int i = 0; i < 7; ++i)
        b[size_t(28 + i)] = ser[i];
    b[35] = uint8_t(idx);
    // Cleared before sending, so bootp_result() reads as unanswered until the answer to this
    // request arrives.
    bootp_res = BootpResult{};
    pty_send_datagram(build_udp_datagram(0, 0xFFFFFFFFu, 68, 67, ip_ident++, b.data(), b.size()));
    event("bootp: request for interface " + std::to_string(idx));
}

// ---------------------------------------------------------------- sending

void Simulator::Impl::send_raw(const Peer& to, Bytes pkt) {
    // Counted before delivery, so a reply whose tunnel has closed is included.
    ++iface_tx[to.tr == Transport::Slip ? 0 : 1];
    switch (to.tr) {
    case Transport::Udp: {
        sockaddr_in a = sin_of(to.ip, to.port);
        ::sendto(to.udp_fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        break;
    }
    case Transport::Tcp: {
        // A Peer can outlive its connection, for example in a registration or a delayed reply, so
        // the id is looked up at the moment of sending.
        auto it = conns.find(to.conn);
        if (it == conns.end()) {
            event("reply dropped: tunnel " + std::to_string(to.conn) + " is closed");
            return;
        }
        tunnel_send(it->second, to.channel, pkt);
        break;
    }
    case Transport::Slip:
        pty_send_datagram(build_udp_datagram(persona.serial1_address(), to.ip, to.local_port,
                                             to.port, ip_ident++, pkt.data(), pkt.size()));
        break;
    }
}

// ---------------------------------------------------------------- public calls

Simulator::Simulator(SimConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}

// stop() must run before impl_ is destroyed, because the loop's callbacks use it.
Simulator::~Simulator() {
    stop();
}

// Opens everything on the caller's thread and starts the loop last, so no callback sees
// half-prepared state. The sockets come before the records because the base port is known only
// after binding. A call on a started simulator does nothing.
void Simulator::start() {
    Impl& s = *impl_;
    if (s.started) return;
    s.open_all();
    if (!s.cfg.log_file.empty()) {
        s.logf = std::fopen(s.cfg.log_file.c_str(), "w");
        if (!s.logf) {
            s.close_all();
            throw std::runtime_error("cannot write log file " + s.cfg.log_file);
        }
        std::fprintf(s.logf,
                     "time\tport\ttransport\tclient\tcode\tsequence\tacknowledge\tlength\treply\n");
        std::fflush(s.logf);
    }
    s.clock_at_start = s.clock->now();
    // A configured time wins, then a fixed default for a fake clock, which keeps such runs
    // repeatable, then the host's time. Subtracting 946684800 turns Unix time into seconds since
    // 2000-01-01 UTC.
    if (s.cfg.start_time)
        s.start_time = s.cfg.start_time;
    else if (s.clock->is_fake())
        s.start_time = kDefaultFakeStartTime;
    else
        s.start_time = uint32_t(std::time(nullptr) - 946684800);
    wr32(&s.persona.ram("fixed")[0], s.start_time);
    s.lock_time = s.start_time;
    // The interface records carry the base port actually bound.
    for (bool eeprom : {false, true}) {
        wr16(&(eeprom ? s.persona.eeprom("phys") : s.persona.ram("phys"))[30], s.base);
        wr16(&(eeprom ? s.persona.eeprom("comm") : s.persona.ram("comm"))[14], s.base);
    }
    try {
        // A failure here must close the sockets itself, since stop() does nothing until started is
        // set.
        s.data_start();
    } catch (...) {
        s.close_all();
        throw;
    }
    s.started = true;
    s.loop->start();
}

void Simulator::stop() {
    if (!impl_ || !impl_->started) return;
    // The loop ends first, so that no callback touches a descriptor while close_all() closes it.
    impl_->loop->stop();
    impl_->close_all();
    impl_->started = false;
}

// Impl belongs to the loop's thread, so this call and the ones below enter it through run_sync().
// They copy the value into a local inside the call and use it after run_sync() has returned.
uint16_t Simulator::base_port() const {
    uint16_t b = 0;
    impl_->loop->run_sync([&] { b = impl_->base; });
    return b;
}

std::string Simulator::address() const {
    return impl_->cfg.address;
}

std::string Simulator::pty_name() const {
    std::string n;
    impl_->loop->run_sync([&] { n = impl_->pty_path; });
    return n;
}

uint64_t Simulator::serial() const {
    return impl_->cfg.serial;
}

double Simulator::datalogger_time() const {
    double t = 0;
    impl_->loop->run_sync([&] { t = impl_->dl_time(); });
    return t;
}

std::vector<LogEntry> Simulator::request_log() const {
    std::vector<LogEntry> v;
    impl_->loop->run_sync([&] { v = impl_->log; });
    return v;
}

std::string Simulator::request_log_text() const {
    std::ostringstream o;
    o << "time\tport\ttransport\tclient\tcode\tsequence\tacknowledge\tlength\treply\n";
    // Works on the copy that request_log() returns, so the formatting does not hold up the loop.
    // Events, which the log file mixes in as # lines, are not part of this text.
    for (const LogEntry& e : request_log()) {
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", e.time);
        o << t << '\t' << e.local_port << '\t' << e.transport << '\t' << e.client << '\t' << e.code
          << '\t' << e.sequence << '\t' << e.acknowledge << '\t' << e.length << '\t' << e.outcome
          << '\n';
    }
    return o.str();
}

Counters Simulator::counters() const {
    Counters c;
    impl_->loop->run_sync([&] { c = impl_->counters; });
    return c;
}

std::vector<OperatorCommand> Simulator::operator_commands() const {
    std::vector<OperatorCommand> v;
    impl_->loop->run_sync([&] { v = impl_->ops; });
    return v;
}

std::vector<std::string> Simulator::events() const {
    std::vector<std::string> v;
    impl_->loop->run_sync([&] { v = impl_->events; });
    return v;
}

std::string Simulator::registered_client(int endpoint) const {
    std::string s;
    impl_->loop->run_sync([&] {
        if (endpoint < 0 || endpoint >= kEndpoints) return;
        Endpoint& e = impl_->ep[size_t(endpoint)];
        // The active mark alone is not enough: is_registered() is asked as well before a client is
        // named.
        if (e.reg.active && impl_->is_registered(endpoint, e.reg.peer.identity()))
            s = e.reg.peer.text();
    });
    return s;
}

std::vector<uint8_t> Simulator::record(const std::string& name, bool eeprom) const {
    Bytes b;
    impl_->loop->run_sync([&] {
        // A name such as "status4" selects status block 4, built by status_block(); eeprom has no
        // effect then. The part after "status" must be a number, or std::stoi throws.
        if (name.rfind("status", 0) == 0) {
            b = impl_->status_block(std::stoi(name.substr(6)));
            return;
        }
        b = eeprom ? impl_->persona.eeprom(name) : impl_->persona.ram(name);
    });
    return b;
}

std::vector<uint8_t> Simulator::smu_blocks() const {
    Bytes b;
    impl_->loop->run_sync([&] {
        const Bytes& smu = impl_->persona.ram("smu");
        // The "smu" record must hold at least 32 bytes.
        b.assign(smu.begin(), smu.begin() + 32);
    });
    return b;
}

uint32_t Simulator::boot_count() const {
    uint32_t n = 0;
    impl_->loop->run_sync([&] { n = rd32(&impl_->persona.ram("fixed")[4]); });
    return n;
}

void Simulator::set_record(const std::string& name, size_t offset,
                           const std::vector<uint8_t>& bytes) {
    impl_->loop->run_sync([&] { impl_->persona.set_bytes(name, offset, bytes); });
}

void Simulator::apply_persona_line(const std::string& line) {
    impl_->loop->run_sync([&] { impl_->persona.apply_line(line); });
}

void Simulator::set_status_block(int bit, const std::vector<uint8_t>& bytes) {
    impl_->loop->run_sync([&] {
        // pinned_status has 23 bits, so 0 to 22 are the valid blocks. The length of the new
        // content is not checked; it replaces the block whole.
        if (bit < 0 || bit > 22) throw std::runtime_error("no status block " + std::to_string(bit));
        impl_->persona.status(bit) = bytes;
        impl_->pinned_status.set(size_t(bit));
    });
}

void Simulator::set_thread_count(int n) {
    impl_->loop->run_sync([&] { impl_->persona.set_thread_count(n); });
}

void Simulator::set_arp_count(int n) {
    impl_->loop->run_sync([&] { impl_->persona.set_arp_count(n); });
}

void Simulator::push_user_message(uint32_t sender, const std::string& text) {
    impl_->loop->run_sync([&] {
        // Sender address, then the text as a short string: a length byte and
        // at most 79 characters.
        Bytes m(84, 0);
        wr32(&m[0], sender);
        // 4 bytes of address, 1 of length and 79 of text fill the 84. Longer text is cut; after
        // shorter text the rest stays zero.
        size_t n = std::min<size_t>(text.size(), 79);
        m[4] = uint8_t(n);
        for (size_t i = 0; i < n; ++i)
            m[5 + i] = uint8_t(text[i]);
        impl_->queue_message(m, "");
    });
}

void Simulator::raise_flag(int bit, int endpoint) {
    impl_->loop->run_sync([&] { impl_->raise(bit, endpoint, ""); });
}

void Simulator::reboot() {
    impl_->loop->run_sync([&] { impl_->do_reboot(); });
}

void Simulator::set_port_down(int endpoint, bool down) {
    impl_->loop->run_sync([&] {
        // Other numbers are ignored, including 10, the storage endpoint.
        if (endpoint >= 0 && endpoint < kEndpoints) impl_->ep[size_t(endpoint)].down = down;
    });
}

void Simulator::set_faults(const std::string& plan) {
    // Parsed before the loop is entered, so a plan whose parsing throws leaves the running one in
    // place.
    FaultPlan p = parse_fault_plan(plan);
    impl_->loop->run_sync([&] {
        Impl& s = *impl_;
        // Replaces the plan whole, including errors set by inject_error(). Reseeding makes the
        // same plan repeat the same draws from here on; rng keeps its state.
        s.plan = p;
        uint64_t seed = p.seed_given ? p.seed : s.cfg.seed;
        s.dice_ctl.reseed(seed * 4 + 1);
        s.dice_in.reseed(seed * 4 + 2);
        s.dice_data.reseed(seed * 4 + 3);
        s.partial_status = p.status_omit;
    });
}

void Simulator::set_partial_status(uint32_t leave_out_mask) {
    impl_->loop->run_sync([&] { impl_->partial_status = leave_out_mask; });
}

void Simulator::inject_error(int cmd, int code, int count) {
    impl_->loop->run_sync([&] {
        // A negative code removes the injection for this command; another code replaces the
        // earlier one together with its remaining count.
        if (code < 0)
            impl_->plan.errors.erase(cmd);
        else
            impl_->plan.errors[cmd] = ErrorInjection{code, count};
    });
}

void Simulator::restrict_command(int cmd, std::vector<int> endpoints, int err) {
    impl_->loop->run_sync([&] { impl_->allow[cmd] = {endpoints, err}; });
}

void Simulator::set_poll_mode(PollMode mode) {
    impl_->loop->run_sync([&] { impl_->poll_mode = mode; });
}

void Simulator::tunnel_fault(TunnelFault f) {
    impl_->loop->run_sync([&] {
        // Close acts at once on the open connections; the other faults wait in tfault for the next
        // frame that tunnel_send() sends.
        if (f == TunnelFault::Close) {
            // The ids are copied first because close_conn() erases from conns, which would break a
            // loop running over the map.
            std::vector<uint64_t> ids;
            for (auto& [id, c] : impl_->conns)
                ids.push_back(id);
            for (uint64_t id : ids)
                impl_->close_conn(id, "closed by fault");
            return;
        }
        impl_->tfault = f;
    });
}

void Simulator::send_unsolicited(int endpoint, uint8_t code, const std::vector<uint8_t>& body) {
    impl_->loop->run_sync([&] {
        Impl& s = *impl_;
        if (endpoint < 0 || endpoint >= kEndpoints) return;
        Endpoint& e = s.ep[size_t(endpoint)];
        if (!e.reg.active) {
            s.event("unsolicited packet not sent: no client on endpoint " +
                    std::to_string(endpoint));
            return;
        }
        // Acknowledge is 0 because the packet answers no request. It uses up one of the endpoint's
        // sequence numbers.
        s.send_raw(e.reg.peer, make_packet(code, e.seq++, 0, body));
        s.event("unsolicited packet " + std::to_string(code) + " sent to " + e.reg.peer.text());
    });
}

void Simulator::pty_write_raw(const std::vector<uint8_t>& bytes) {
    // Skips the SLIP encoding, the corruption fault and the line-speed delay, so a test can put
    // junk or half a frame on the line.
    impl_->loop->run_sync([&] { impl_->pty_write(bytes); });
}

void Simulator::pty_corrupt_next() {
    impl_->loop->run_sync([&] { impl_->corrupt_next = true; });
}

void Simulator::bootp(int idx) {
    impl_->loop->run_sync([&] { impl_->send_bootp(idx); });
}

BootpResult Simulator::bootp_result() const {
    BootpResult r;
    impl_->loop->run_sync([&] { r = impl_->bootp_res; });
    return r;
}

std::vector<TruthSecond> Simulator::truth() const {
    std::vector<TruthSecond> v;
    impl_->loop->run_sync([&] { v = impl_->truth; });
    return v;
}

DataPortCounters Simulator::data_counters(int d) const {
    DataPortCounters c;
    impl_->loop->run_sync([&] {
        const DataPort& P = impl_->dport.at(size_t(d));
        c = P.count;
        // buffered and oldest are worked out from the buffer at the time of the call. With an
        // empty buffer, oldest is the sequence the next packet will get. A d outside 0 to 3 makes
        // at() throw.
        c.buffered = uint32_t(P.buf.size());
        c.oldest = P.buf.empty() ? P.next_seq : P.buf.front().seq;
    });
    return c;
}

std::vector<uint8_t> Simulator::token_image(int d) const {
    Bytes b;
    impl_->loop->run_sync([&] { b = impl_->dport.at(size_t(d)).tokens; });
    return b;
}

void Simulator::set_token_image(int d, const std::vector<uint8_t>& image) {
    if (image.size() > kTokenMax) throw std::runtime_error("token image above 7,884 bytes");
    impl_->loop->run_sync([&] {
        impl_->dport.at(size_t(d)).tokens = image;
        // Data ports sit on the even endpoints from 2: d = 0 raises the flag on endpoint 2, d = 3
        // on endpoint 8.
        impl_->raise(29, 2 + 2 * d, "");
    });
}

void Simulator::drop_reply(int code, int k) {
    // A count below 1 is ignored; a new count for the same code replaces the old one.
    if (k < 1) return;
    impl_->loop->run_sync([&] { impl_->drop_nth[code] = k; });
}

void Simulator::misaddress_next_read() {
    impl_->loop->run_sync([&] { impl_->misaddress_read = true; });
}

void Simulator::corrupt_memory(int type, uint32_t offset) {
    impl_->loop->run_sync([&] {
        Bytes* image = impl_->memory_image(uint16_t(type));
        // Addresses run in strides of kTokenStride, while the image packs its segments of
        // kTokenSegment bytes together. Address kTokenStride + 3 is therefore image byte
        // kTokenSegment + 3.
        const size_t at = offset / kTokenStride * kTokenSegment + offset % kTokenStride;
        // An address past a segment's end within its stride, beyond the image, or in a type
        // without an image changes nothing and logs no event.
        if (!image || offset % kTokenStride >= kTokenSegment || at >= image->size()) return;
        (*image)[at] = uint8_t(~(*image)[at]);
        impl_->event("memory type " + std::to_string(type) + " corrupted at " +
                     std::to_string(offset));
    });
}

void Simulator::set_data_port_status_flags(int d, uint16_t flags) {
    impl_->loop->run_sync([&] { impl_->dport.at(size_t(d)).status_flags = flags; });
}

void Simulator::set_combination_layout(std::array<int, 4> order, bool omit_port) {
    impl_->loop->run_sync([&] {
        impl_->cfg.combination_order = order;
        impl_->cfg.combination_omit_port = omit_port;
    });
}

void Simulator::inject_data(int d, DataInjection what) {
    // inject is a set, so asking twice for the same injection before it is used counts once.
    impl_->loop->run_sync([&] { impl_->dport.at(size_t(d)).inject.insert(what); });
}

void Simulator::calibration_start(const CalibrationStart& c) {
    impl_->loop->run_sync([&] {
        // The blockette is 28 bytes: 2 of head, seven 16-bit fields and 12 of coupling. Each data
        // port gets its own copy. This marks the data only; cal_from and cal_until, which
        // calibrating() reads, stay as they are.
        Bytes b{0xF8, 0};
        put16(b, c.waveform);
        put16(b, uint16_t(c.amplitude));
        put16(b, c.duration);
        put16(b, c.channels);
        put16(b, c.monitor);
        put16(b, c.period);
        put16(b, 0);
        std::string coupling = c.coupling;
        // Pads with spaces or cuts to exactly 12 characters, so the blockette's length does not
        // depend on the text.
        coupling.resize(12, ' ');
        b.insert(b.end(), coupling.begin(), coupling.end());
        for (DataPort& P : impl_->dport)
            P.calibration_blockette = b;
        impl_->calibration_channels = c.channels;
        char text[160];
        std::snprintf(text, sizeof text,
                      "calibration start waveform %u amplitude %d duration %u channels 0x%X "
                      "monitor 0x%X period %u coupling %s",
                      unsigned(c.waveform), int(c.amplitude), unsigned(c.duration),
                      unsigned(c.channels), unsigned(c.monitor), unsigned(c.period),
                      c.coupling.c_str());
        impl_->event(text);
    });
}

void Simulator::calibration_abort() {
    impl_->loop->run_sync([&] {
        Bytes b{0xF9, 0};
        // Names the channels of the last calibration_start(), so the mask must be cleared after
        // the blockette is built. A second abort in a row carries mask 0.
        put16(b, impl_->calibration_channels);
        put16(b, 0);
        put16(b, 0);
        for (DataPort& P : impl_->dport)
            P.calibration_blockette = b;
        impl_->calibration_channels = 0;
        impl_->event("calibration abort");
    });
}

void Simulator::set_clock_quality(uint8_t quality) {
    impl_->loop->run_sync([&] {
        impl_->clock_quality = quality;
        char text[40];
        std::snprintf(text, sizeof text, "clock quality 0x%02X", unsigned(quality));
        impl_->event(text);
    });
}

void Simulator::gps_event(int code) {
    impl_->loop->run_sync([&] {
        // Each data port holds its own copy of the code; a further call before it is used replaces
        // it.
        for (DataPort& P : impl_->dport)
            P.gps_event = code;
    });
}

int Simulator::printable_key() const {
    int k = 0;
    impl_->loop->run_sync([&] { k = impl_->pkey; });
    return k;
}

} // namespace v610sim

namespace v610sim {

// Needs no running simulator: it sends one announcement from a socket of its own on the caller's
// thread. The body is 32 bytes, which makes a packet of 44 with the header.
bool send_poc(const std::string& source, const std::string& to, uint16_t port,
              const PocAnnouncement& a) {
    Bytes body;
    put32(body, uint32_t(a.serial >> 32));
    put32(body, uint32_t(a.serial));
    put32(body, 0);
    put32(body, 0);
    put32(body, 0);
    put16(body, a.base_port);
    put16(body, a.data_port);
    put16(body, 0);
    put16(body, 0);
    put32(body, 0);
    Bytes pkt = make_packet(a.command, 0, 0, body);
    // Inverting one byte of the stored CRC makes sure that it no longer matches.
    if (a.bad_crc) pkt[0] ^= 0xFF;
    // Cut after stamping, so the header still claims 32 bytes of data. A length of 44 or more
    // leaves the packet whole.
    if (a.length < pkt.size()) pkt.resize(a.length);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in me{};
    me.sin_family = AF_INET;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    // The chain stops at the first step that fails. The source port stays 0, so the system picks
    // one and bind fixes just the address. A partly sent packet counts as a failure.
    bool ok = ::inet_pton(AF_INET, source.c_str(), &me.sin_addr) == 1 &&
              ::inet_pton(AF_INET, to.c_str(), &dst.sin_addr) == 1 &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
              ::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&dst),
                       sizeof dst) == ssize_t(pkt.size());
    ::close(fd);
    return ok;
}

} // namespace v610sim
