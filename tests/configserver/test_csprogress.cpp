// The transfer's progress line: bytes arrive from a loopback socket the test
// writes itself, at instants of the fake clock, and the status trail must
// hold exactly the "KB Received" lines those bytes and instants give.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/configserver/cs_fixture.h"

namespace {

// One end of a connection the transfer opens to a listener of the test's own.
struct Peer {
    int listener = -1, conn = -1;
    uint16_t port = 0;
    Peer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Peer() {
        if (conn >= 0) ::close(conn);
        if (listener >= 0) ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Takes the connection (the kernel completes it without the client's help).
    bool accept_one() {
        conn = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return conn >= 0;
    }
};

struct Delivery {
    int64_t advance_ms; // the fake clock moves this far first
    size_t bytes;       // then the peer writes this many bytes
};

struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    std::vector<std::string> lines;
};

// Steps the transfer until the request's header arrived at the peer.
bool read_request(RecordedTransfer& x, Peer& p) {
    std::string got;
    char buf[512];
    for (int i = 0; i < 1000 && got.find("\r\n\r\n") == std::string::npos; ++i) {
        x.t.step(10);
        const ssize_t n = ::recv(p.conn, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, size_t(n));
    }
    return got.find("\r\n\r\n") != std::string::npos;
}

// Writes `count` bytes of reply and steps the transfer until it has read them
// all, without moving the clock: every read of it happens at one instant.
bool deliver(RecordedTransfer& x, Peer& p, std::string& reply_head, size_t count, uint64_t total) {
    std::string data = reply_head.substr(0, std::min(count, reply_head.size()));
    reply_head.erase(0, data.size());
    data.append(count - data.size(), 'x');
    size_t sent = 0;
    for (int i = 0; i < 100000 && (sent < data.size() || x.t.parser().bytes() < total); ++i) {
        if (sent < data.size()) {
            const ssize_t w = ::send(p.conn, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (w > 0) sent += size_t(w);
        }
        x.t.step(sent < data.size() ? 0 : 10);
        if (!x.t.busy()) return false;
    }
    return x.t.parser().bytes() == total;
}

} // namespace

// The line: kilobytes (bytes / 1000, one decimal, at least three wide),
// " KB Received, ", the rate (bytes / seconds since the first read / 1000,
// rounded) and " KBps"; not at the first read, and then only once at least
// half a second passed since the last line (or the first read).
TEST(CsProgress, KilobytesAndRateOverTheFakeClock) {
    const Case cases[] = {
        {"half a second after the first read, which follows a slow connection",
         {{5000, 1000}, {499, 200}, {1, 300}},
         {"1.5 KB Received, 3 KBps"}},
        {"the rate rounds up", {{0, 1000}, {800, 500}}, {"1.5 KB Received, 2 KBps"}},
        {"lines half a second apart, counted from the last line",
         {{0, 1000}, {700, 449}, {499, 100}, {1, 51}},
         {"1.4 KB Received, 2 KBps", "1.6 KB Received, 1 KBps"}},
        {"under a kilobyte", {{0, 50}, {500, 50}}, {"0.1 KB Received, 0 KBps"}},
        {"a slow server: the rate counts from the first read",
         {{0, 100}, {20000, 1340}, {25000, 1000}},
         {"1.4 KB Received, 0 KBps", "2.4 KB Received, 0 KBps"}},
        {"twelve megabytes at the first instant, then a line two seconds on",
         {{0, 12345000}, {2000, 678}},
         {"12345.7 KB Received, 6173 KBps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        ASSERT_NE(peer.port, 0);
        platform::FakeClock clock;
        RecordedTransfer x(clock);
        ASSERT_TRUE(x.t.start(peer.url(), "", "", ""));
        ASSERT_TRUE(peer.accept_one());
        ASSERT_TRUE(read_request(x, peer));
        std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
        uint64_t total = 0;
        for (const Delivery& d : c.deliveries) {
            clock.advance_ms(d.advance_ms);
            total += d.bytes;
            ASSERT_TRUE(deliver(x, peer, head, d.bytes, total)) << "after " << total << " bytes";
        }
        std::vector<std::string> lines;
        for (const auto& s : x.trail)
            if (s.find(" KB Received, ") != std::string::npos) lines.push_back(s);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(x.t.busy()); // the server has not closed: no other outcome yet
    }
}
