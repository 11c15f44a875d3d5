// NetServ record servers over loopback: ring behaviour, permitted ranges,
// one client at a time, keep-alive records and a producer that a slow client
// never holds up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "lib610/libnetserv.h"
#include "platform/clock.h"

using namespace lib610;
using namespace std::chrono_literals;

namespace {

struct Server {
    std::vector<uint8_t> ring;
    std::mutex lock;
    std::vector<std::pair<int, std::string>> messages;
    std::unique_ptr<TNetServ> srv;

    explicit Server(int slots, std::vector<TNetServRange> ranges = {}, int keepalive = 0)
        : ring(size_t(slots) * 512) {
        TNetServParams p;
        p.port = 0xFFFF;
        p.server_number = 1;
        p.ring_size = slots;
        p.ring = ring.data();
        p.keepalive = keepalive;
        p.bind_address = 0x7F000001;
        p.range_count = int(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            p.ranges[i] = ranges[i];
        p.message = [this](int c, const std::string& t) {
            std::lock_guard<std::mutex> lk(lock);
            messages.push_back({c, t});
        };
        srv = start_netserv(p);
    }
    ~Server() { stop_netserv(srv); }
    bool has(int code) {
        std::lock_guard<std::mutex> lk(lock);
        for (auto& m : messages)
            if (m.first == code) return true;
        return false;
    }
};

int connect_from(uint32_t from, uint16_t port, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes or gives up after the deadline. Waiting for bytes
// that must come, the deadline only guards against a hang: megabytes through
// a small socket under a sanitizer on a loaded machine take their time.
std::vector<uint8_t> read_bytes(int fd, size_t n, std::chrono::milliseconds limit = 120000ms) {
    std::vector<uint8_t> out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[4096];
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

std::vector<uint8_t> record(int i) {
    std::vector<uint8_t> r(512, uint8_t(i));
    std::memcpy(r.data(), &i, sizeof i);
    return r;
}

bool wait_for(const std::function<bool()>& f) {
    for (int i = 0; i < 200 && !f(); ++i)
        std::this_thread::sleep_for(10ms);
    return f();
}

} // namespace

TEST(NetServ, ListensOnAChosenPortAndSaysSo) {
    Server s(8);
    ASSERT_TRUE(s.srv);
    EXPECT_NE(s.srv->port(), 0);
    ASSERT_TRUE(s.has(700));
    EXPECT_EQ(s.messages[0].second, "on netserv[1] port " + std::to_string(s.srv->port()));
}

TEST(NetServ, RingKeepsSizeLessOneAndDropsTheOldest) {
    Server s(196);
    for (int i = 0; i < 195; ++i)
        queue_netserv_record(*s.srv, record(i).data());
    EXPECT_EQ(s.srv->pending(), 195);
    queue_netserv_record(*s.srv, record(195).data());
    EXPECT_EQ(s.srv->pending(), 195);
    int fd = connect_from(0x7F000001, s.srv->port());
    ASSERT_GE(fd, 0);
    auto got = read_bytes(fd, 512);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got, record(1)); // record 0 was dropped
    close(fd);
}

TEST(NetServ, LateClientGetsWhatWasQueuedInOrder) {
    Server s(32);
    for (int i = 0; i < 10; ++i)
        queue_netserv_record(*s.srv, record(i).data());
    int fd = connect_from(0x7F000001, s.srv->port());
    ASSERT_GE(fd, 0);
    auto got = read_bytes(fd, 10 * 512);
    ASSERT_EQ(got.size(), 10u * 512);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(
            std::equal(got.begin() + 512 * i, got.begin() + 512 * (i + 1), record(i).begin()))
            << i;
    EXPECT_TRUE(wait_for([&] { return s.has(706); }));
    close(fd);
}

TEST(NetServ, PermittedRangesAdmitAndRefuse) {
    Server s(8, {{0x7F000002, 0x7F000003}});
    for (int i = 0; i < 3; ++i)
        queue_netserv_record(*s.srv, record(i).data());
    int outside = connect_from(0x7F000005, s.srv->port());
    ASSERT_GE(outside, 0);
    auto none = read_bytes(outside, 512, 500ms);
    EXPECT_TRUE(none.empty()); // closed silently
    close(outside);
    int inside = connect_from(0x7F000003, s.srv->port());
    ASSERT_GE(inside, 0);
    EXPECT_EQ(read_bytes(inside, 3 * 512).size(), 3u * 512);
    close(inside);
}

TEST(NetServ, SecondClientWaitsForTheFirst) {
    Server s(8);
    int a = connect_from(0x7F000001, s.srv->port());
    ASSERT_TRUE(wait_for([&] { return s.srv->connected(); }));
    int b = connect_from(0x7F000001, s.srv->port()); // waits in the backlog
    queue_netserv_record(*s.srv, record(1).data());
    EXPECT_EQ(read_bytes(a, 512).size(), 512u);
    EXPECT_TRUE(read_bytes(b, 512, 300ms).empty());
    // The first goes away abruptly; the next record finds it gone.
    linger lg{1, 0};
    setsockopt(a, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(a);
    EXPECT_TRUE(wait_for([&] {
        queue_netserv_record(*s.srv, record(2).data());
        return s.has(704);
    }));
    queue_netserv_record(*s.srv, record(3).data());
    auto got = read_bytes(b, 512);
    EXPECT_EQ(got.size(), 512u);
    close(b);
}

TEST(NetServ, SlowClientNeverHoldsUpTheProducer) {
    Server s(196);
    int fd = connect_from(0x7F000001, s.srv->port());
    ASSERT_TRUE(wait_for([&] { return s.srv->connected(); }));
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The client reads nothing, yet every record is queued: the producer
    // never waits for the client (the deadline only guards against a hang).
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 20000; ++i)
            queue_netserv_record(*s.srv, record(i).data());
        done = true;
    });
    for (int i = 0; i < 3000 && !done; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(done);
    producer.join();
    EXPECT_LE(s.srv->pending(), 195);
    // The stream stays aligned on records: what the client reads are whole records.
    auto got = read_bytes(fd, 40 * 512);
    ASSERT_EQ(got.size(), 40u * 512);
    for (int k = 0; k < 40; ++k) {
        int id;
        std::memcpy(&id, got.data() + 512 * k, sizeof id);
        EXPECT_EQ(got[size_t(512 * k + 511)], uint8_t(id)) << k;
    }
    close(fd);
}

// Records queued while the client's socket is full go out once it reads, in
// order, with nothing more queued to push them: the server thread itself
// waits for the room.
TEST(NetServ, RecordsHeldByAFullSocketFollowWhenTheClientReads) {
    Server s(20000);
    int fd = connect_from(0x7F000001, s.srv->port(), 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_for([&] { return s.srv->connected(); }));
    // More than the socket buffers can take, fewer than the ring holds: none
    // is dropped.
    const int queued = 16000;
    for (int i = 0; i < queued; ++i)
        queue_netserv_record(*s.srv, record(i).data());
    ASSERT_GT(s.srv->pending(), 0) << "the socket took every record at once";
    auto got = read_bytes(fd, size_t(queued) * 512);
    ASSERT_EQ(got.size(), size_t(queued) * 512);
    for (int k = 0; k < queued; ++k) {
        int id;
        std::memcpy(&id, got.data() + 512 * k, sizeof id);
        EXPECT_EQ(id, k);
    }
    close(fd);
}

// The server's end of the connection from local port `client_port` (found
// among the process's descriptors).
int server_side_of(uint16_t server_port, uint16_t client_port) {
    DIR* d = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        sockaddr_in me{}, peer{};
        socklen_t l1 = sizeof me, l2 = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &l1) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) == 0 &&
            me.sin_family == AF_INET && ntohs(me.sin_port) == server_port &&
            ntohs(peer.sin_port) == client_port)
            found = fd;
    }
    closedir(d);
    return found;
}

TEST(NetServ, AClientThatResetsMidRecordLosesNothing) {
    // More records than a socket's largest send buffer (4 MB) holds.
    Server s(12000);
    int a = connect_from(0x7F000001, s.srv->port(), 4096);
    ASSERT_TRUE(wait_for([&] { return s.srv->connected(); }));
    sockaddr_in local{};
    socklen_t ll = sizeof local;
    getsockname(a, reinterpret_cast<sockaddr*>(&local), &ll);
    const int server_fd = server_side_of(s.srv->port(), ntohs(local.sin_port));
    ASSERT_GE(server_fd, 0);
    // The client reads nothing: the server ends up with a record half handed
    // to the socket and the rest waiting in the ring.
    int queued = 0;
    for (; queued < 11000; ++queued)
        queue_netserv_record(*s.srv, record(queued).data());
    // Nothing moves any more once both socket buffers are full. What the
    // server handed to its socket: the bytes the client acknowledged and
    // those still waiting in the server's socket.
    // On a loaded machine the server's thread may sit out a round or two, so
    // the count must hold still for a while before it counts as settled.
    long handed = -1;
    for (int round = 0, still = 0; round < 500 && still < 10; ++round) {
        std::this_thread::sleep_for(20ms);
        tcp_info info{};
        socklen_t il = sizeof info;
        int waiting = 0;
        getsockopt(server_fd, IPPROTO_TCP, TCP_INFO, &info, &il);
        ioctl(server_fd, SIOCOUTQ, &waiting);
        const long now = long(info.tcpi_bytes_acked) + waiting;
        still = now == handed ? still + 1 : 0;
        handed = now;
    }
    ASSERT_GT(handed, 0);
    ASSERT_LT(handed, long(queued) * 512) << "the socket buffers took every record";
    linger lg{1, 0};
    setsockopt(a, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(a);
    ASSERT_TRUE(wait_for([&] { return s.has(704); }));
    // The next client receives whole records from the first one the last did
    // not wholly receive, to the end.
    int b = connect_from(0x7F000001, s.srv->port());
    ASSERT_GE(b, 0);
    const int first = int(handed / 512);
    auto got = read_bytes(b, size_t(queued - first) * 512);
    ASSERT_EQ(got.size(), size_t(queued - first) * 512);
    for (int k = 0; k < queued - first; ++k) {
        int id;
        std::memcpy(&id, got.data() + 512 * k, sizeof id);
        EXPECT_EQ(id, first + k);
    }
    close(b);
}

TEST(NetServ, KeepAliveWhenIdle) {
    platform::FakeClock clock;
    platform::set_clock(&clock);
    {
        Server s(8, {}, 30);
        int fd = connect_from(0x7F000001, s.srv->port());
        ASSERT_TRUE(wait_for([&] { return s.srv->connected(); }));
        EXPECT_TRUE(read_bytes(fd, 512, 200ms).empty());
        clock.advance_ms(30000);
        auto got = read_bytes(fd, 512);
        ASSERT_EQ(got.size(), 512u);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 6), "000000");
        EXPECT_EQ(std::string(got.begin() + 6, got.end()), std::string(506, ' '));
        close(fd);
    }
    platform::set_clock(nullptr);
}

TEST(NetServ, StartFailsOnAPortInUse) {
    Server a(8);
    TNetServParams p;
    std::vector<uint8_t> ring(8 * 512);
    p.port = a.srv->port();
    p.ring_size = 8;
    p.ring = ring.data();
    p.bind_address = 0x7F000001;
    std::vector<int> codes;
    p.message = [&](int c, const std::string&) { codes.push_back(c); };
    auto b = start_netserv(p);
    EXPECT_FALSE(b);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 702);
}

// Records queued inside a batch stay in the ring until the batch closes, and
// then reach the client whole and in order: with the client's socket taking
// them all, with a socket that fills in the middle of the batch (the rest
// follows as the client reads), and with the server stopped while the batch
// still holds them (they go out before the connection closes; the batch's
// close then finds the server gone).
TEST(NetServ, ABatchArrivesWholeAndInOrder) {
    struct Case {
        const char* name;
        int receive_buffer; // 0: the system's
        int records;
        bool stop_while_held;
    };
    const Case cases[] = {
        {"socket takes the lot", 0, 40, false},
        {"socket fills mid-batch", 4096, 12000, false},
        {"server stops while held", 0, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<Server>(c.records + 2);
        ASSERT_TRUE(s->srv);
        int fd = connect_from(0x7F000001, s->srv->port(), c.receive_buffer);
        ASSERT_GE(fd, 0);
        // A record outside any batch: once the client has it, the server
        // serves this client.
        queue_netserv_record(*s->srv, record(-1).data());
        ASSERT_EQ(read_bytes(fd, 512), record(-1));
        {
            TNetServBatch batch;
            for (int i = 0; i < c.records; ++i)
                queue_netserv_record(*s->srv, record(i).data());
            {
                TNetServBatch inner; // nested: its close sends nothing
            }
            // The server thread may still be finishing its round after the
            // first record and send some of these itself: what counts is what
            // the client receives.
            if (c.stop_while_held) stop_netserv(s->srv);
        }
        if (c.receive_buffer) {
            ASSERT_GT(s->srv->pending(), 0) << "the socket took every record at once";
        }
        auto got = read_bytes(fd, size_t(c.records) * 512, 10000ms);
        ASSERT_EQ(got.size(), size_t(c.records) * 512);
        for (int k = 0; k < c.records; ++k) {
            int id;
            std::memcpy(&id, got.data() + 512 * k, sizeof id);
            ASSERT_EQ(id, k);
            ASSERT_EQ(got[size_t(512 * k + 511)], uint8_t(k)) << k;
        }
        if (c.stop_while_held) {
            uint8_t b;
            EXPECT_EQ(recv(fd, &b, 1, 0), 0); // closed after the last record
        }
        close(fd);
    }
}
