// The point-of-contact listener's socket reset: the callback hears of it
// once (kind 1, an empty report), the port is given up, and the listener
// stops cleanly, whether from another thread or from that callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "lib610/libpoc.h"
#include "tools/v610sim/v610sim.h"

using namespace lib610;

namespace {

struct Heard {
    uint8_t kind;
    TPocReport report;
};

// What the listener reported, in order; the test waits on it.
struct Trail {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Heard> heard;
    std::function<void(uint8_t)> then; // run in the callback, before the entry is kept

    void take(uint8_t kind, const TPocReport& r) {
        if (then) then(kind);
        std::lock_guard<std::mutex> g(m);
        heard.push_back({kind, r});
        cv.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return heard.size() >= n; });
    }
    std::vector<Heard> copy() {
        std::lock_guard<std::mutex> g(m);
        return heard;
    }
};

// The listener's own socket: the UDP socket of this process bound to `port`.
int socket_bound_to(uint16_t port) {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == ::dirfd(d)) continue;
        int type = 0;
        socklen_t tl = sizeof type;
        sockaddr_in a{};
        socklen_t al = sizeof a;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == port)
            found = fd;
    }
    ::closedir(d);
    return found;
}

// A UDP port on loopback on which nothing listens.
uint16_t closed_port() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(s);
    return ntohs(a.sin_port);
}

bool port_free(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

TEST(PointOfContactReset, ReachesTheCallbackOnceAndTheListenerStops) {
    struct Case {
        const char* what;
        bool stop_in_callback; // the application stops it from the reset report itself
    };
    for (const Case& c : {Case{"stopped from another thread", false},
                          Case{"stopped from its own reset report", true}}) {
        SCOPED_TRACE(c.what);
        Trail trail;
        TPocReceiver* receiver = nullptr;
        std::mutex receiver_lock;
        std::atomic<uint16_t> port{0}; // known to the listener through a datagram only
        int reset_by = -1;
        TPocParameters p;
        p.callback = [&](uint8_t kind, const TPocReport& r) { trail.take(kind, r); };
        trail.then = [&](uint8_t kind) {
            if (kind == kPocReceived) {
                // The socket is reset: a datagram from it to a closed port
                // comes back refused, which the listener's next receive
                // reports. Done here, on the listener's own thread, as the
                // socket is the listener's.
                const int fd = socket_bound_to(port);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(closed_port());
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, "x", 1, 0) == 1)
                    reset_by = fd;
            } else if (kind == kPocReset && c.stop_in_callback) {
                std::lock_guard<std::mutex> g(receiver_lock);
                stop_poc_receiver(receiver);
                receiver = nullptr;
            }
        };
        bool started = false;
        {
            // The listener may clear `receiver` from its own thread: read it
            // under the lock only.
            std::lock_guard<std::mutex> g(receiver_lock);
            receiver = start_poc_receiver(p);
            started = receiver != nullptr;
            if (started) port = poc_receiver_port(receiver);
        }
        ASSERT_TRUE(started);

        // An announcement: the listener is at work, and its socket is reset.
        v610sim::PocAnnouncement a;
        a.base_port = 6000;
        ASSERT_TRUE(v610sim::send_poc("127.0.0.9", "127.0.0.1", port, a));
        ASSERT_TRUE(trail.wait_for(2));
        EXPECT_GE(reset_by, 0);

        const std::vector<Heard> heard = trail.copy();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].kind, kPocReceived);
        EXPECT_EQ(heard[0].report.address, 0x7F000009u);
        EXPECT_EQ(heard[0].report.base_port, 6000);
        EXPECT_EQ(heard[1].kind, kPocReset);
        EXPECT_EQ(heard[1].report.serial_low, 0u);
        EXPECT_EQ(heard[1].report.serial_high, 0u);
        EXPECT_EQ(heard[1].report.address, 0u);
        EXPECT_EQ(heard[1].report.base_port, 0);
        EXPECT_EQ(heard[1].report.data_port, 0);
        if (!c.stop_in_callback) {
            // The reset closed the socket: its port can be bound again at once.
            EXPECT_TRUE(port_free(port));
            std::lock_guard<std::mutex> g(receiver_lock);
            stop_poc_receiver(receiver);
            receiver = nullptr;
        }
        {
            std::lock_guard<std::mutex> g(receiver_lock);
            EXPECT_EQ(receiver, nullptr);
        }
        // Nothing more was reported after the reset.
        EXPECT_EQ(trail.copy().size(), 2u);
    }
}
