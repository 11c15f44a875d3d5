// The point-of-contact listener: which datagrams are announcements, and a
// station waiting for one that registers at the announcing address. The
// announcements come from the simulated datalogger's sender.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libpoc.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

// An announcement framed here: the 12-byte header and the 32-byte body.
std::vector<uint8_t> announcement(uint8_t command, uint32_t high, uint32_t low, uint16_t base,
                                  uint16_t data_port) {
    std::vector<uint8_t> p(44, 0);
    p[4] = command;
    put_be16(p.data() + 6, 32);
    put_be32(p.data() + 12, high);
    put_be32(p.data() + 16, low);
    put_be32(p.data() + 20, 0x0A0B0C0D); // an address in the body is not the report's
    put_be16(p.data() + 32, base);
    put_be16(p.data() + 34, data_port);
    put_be32(p.data(), compute_crc32(p.data() + 4, long(p.size() - 4)));
    return p;
}

// What the listener reported, in order.
struct Trail {
    std::mutex m;
    std::condition_variable cv;
    std::vector<TPocReport> reports;
    std::function<void(const TPocReport&)> then;

    void take(uint8_t kind, const TPocReport& r) {
        if (kind != kPocReceived) return;
        if (then) then(r);
        std::lock_guard<std::mutex> g(m);
        reports.push_back(r);
        cv.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return reports.size() >= n; });
    }
};

} // namespace

TEST(PointOfContact, WhichDatagramsAreAnnouncements) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<uint8_t> bad_crc = announcement(0xC5, 1, 2, 5610, 0);
    bad_crc[0] ^= 1;
    std::vector<uint8_t> short_one = announcement(0xC5, 1, 2, 5610, 0);
    short_one.resize(43);
    put_be32(short_one.data(), compute_crc32(short_one.data() + 4, 39));
    std::vector<uint8_t> longer = announcement(0xC5, 1, 2, 5610, 0);
    longer.resize(60, 0xEE);
    put_be32(longer.data(), compute_crc32(longer.data() + 4, 56));
    const Case cases[] = {
        {"an announcement", announcement(0xC5, 1, 2, 5610, 0), true},
        {"a damaged one", bad_crc, false},
        {"another command", announcement(0xC4, 1, 2, 5610, 0), false},
        {"43 bytes, the CRC right", short_one, false},
        {"more than 44 bytes", longer, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TPocReport r;
        r.address = 99;
        ASSERT_EQ(parse_poc_datagram(k.bytes.data(), long(k.bytes.size()), r), k.accepted);
        if (!k.accepted) continue;
        EXPECT_EQ(r.serial_high, 1u);
        EXPECT_EQ(r.serial_low, 2u);
        EXPECT_EQ(r.base_port, 5610);
        EXPECT_EQ(r.data_port, 0);
        EXPECT_EQ(r.address, 0u);
    }
}

// A station registered without an address waits in state 13; of the
// datagrams sent to the listener only the announcement with its serial
// number and data port moves it: it registers at the datagram's source.
TEST(PointOfContact, WaitingStationRegistersAtTheAnnouncingAddress) {
    v610sim::SimConfig cfg;
    cfg.address = "127.0.0.9";
    Station st(cfg);
    TRegisterParameters reg = st.reg;
    reg.address = "";
    reg.poc_mode = 1;
    ASSERT_EQ(register_station(st.ctx, reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 13; }, 5));
    EXPECT_TRUE(st.has_message(117));

    Trail trail;
    std::atomic<int> applied{0};
    trail.then = [&](const TPocReport& r) {
        // As the application does: the station with this serial number and
        // data port takes the address.
        if (!poc_matches(st.ctx, r)) return;
        ++applied;
        apply_poc(st.ctx, TPocAnnouncement{r.address, r.base_port, "announced"});
    };
    TPocParameters params;
    params.callback = [&](uint8_t kind, const TPocReport& r) { trail.take(kind, r); };
    TPocReceiver* receiver = start_poc_receiver(params);
    ASSERT_NE(receiver, nullptr);
    const uint16_t port = poc_receiver_port(receiver);
    const uint16_t base = st.sim->base_port();

    struct Send {
        const char* what;
        const char* source;
        v610sim::PocAnnouncement a;
        bool reported; // reaches the callback
    };
    auto poc = [&](auto change) {
        v610sim::PocAnnouncement a;
        a.base_port = base;
        change(a);
        return a;
    };
    const Send sends[] = {
        {"a damaged one", "127.0.0.9", poc([](auto& a) { a.bad_crc = true; }), false},
        {"command 0xC4", "127.0.0.9", poc([](auto& a) { a.command = 0xC4; }), false},
        {"43 bytes", "127.0.0.9", poc([](auto& a) { a.length = 43; }), false},
        {"another serial number", "127.0.0.9", poc([](auto& a) { a.serial = 0x1234; }), true},
        {"another data port", "127.0.0.9", poc([](auto& a) { a.data_port = 2; }), true},
        {"the announcement", "127.0.0.9", poc([](auto&) {}), true},
    };
    size_t expected = 0;
    for (const Send& s : sends) {
        ASSERT_TRUE(v610sim::send_poc(s.source, "127.0.0.1", port, s.a)) << s.what;
        expected += s.reported;
    }
    // The datagrams arrive in order: when the last has been reported, so has
    // every one before it.
    ASSERT_TRUE(trail.wait_for(expected));
    stop_poc_receiver(receiver);
    {
        std::lock_guard<std::mutex> g(trail.m);
        ASSERT_EQ(trail.reports.size(), expected);
        EXPECT_EQ(trail.reports[0].serial_low, 0x1234u);
        EXPECT_EQ(trail.reports[1].data_port, 2);
        const TPocReport& last = trail.reports.back();
        EXPECT_EQ(last.address, 0x7F000009u);
        EXPECT_EQ(last.base_port, base);
        EXPECT_EQ(uint64_t(last.serial_high) << 32 | last.serial_low, v610sim::kDefaultSerial);
    }
    EXPECT_EQ(applied, 1);
    // The redirect names the new and the old address.
    EXPECT_TRUE(st.has_message(210, "127.0.0.9:" + std::to_string(base) + ", was none: announced"));
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 60)) << int(st.state());
    EXPECT_FALSE(st.sim->registered_client(2).empty()); // data port 1's control
}

// The callback may stop its own listener; the listener ends after it.
TEST(PointOfContact, StopFromItsOwnCallback) {
    std::atomic<TPocReceiver*> self{nullptr};
    // What the test reads of the listener is read before the callback can
    // release it: the gate orders the two for the sanitizer, which does not
    // see the datagram between them.
    std::mutex gate;
    Trail trail;
    trail.then = [&](const TPocReport&) {
        { std::lock_guard<std::mutex> g(gate); }
        stop_poc_receiver(self.load());
    };
    TPocParameters params;
    params.callback = [&](uint8_t kind, const TPocReport& r) { trail.take(kind, r); };
    uint16_t port;
    {
        std::lock_guard<std::mutex> g(gate);
        self = start_poc_receiver(params);
        ASSERT_NE(self.load(), nullptr);
        port = poc_receiver_port(self);
    }
    v610sim::PocAnnouncement a;
    ASSERT_TRUE(v610sim::send_poc("127.0.0.1", "127.0.0.1", port, a));
    ASSERT_TRUE(trail.wait_for(1));
}

// A port in use: no listener.
TEST(PointOfContact, PortInUse) {
    TPocParameters params;
    TPocReceiver* first = start_poc_receiver(params);
    ASSERT_NE(first, nullptr);
    params.port = poc_receiver_port(first);
    EXPECT_EQ(start_poc_receiver(params), nullptr);
    stop_poc_receiver(first);
}
