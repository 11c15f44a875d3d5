// Whole stations against the simulated datalogger, on a fake clock that the
// test moves one 0.1-s tick at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "libclient.h"
#include "libmsgs.h"
#include "libstrucs.h"
#include "v610sim.h"

using namespace lib610;

namespace {

struct Recorder {
    std::mutex m;
    std::vector<TStateNews> news;
    std::vector<TClientMessage> messages;
    std::vector<int> states;

    void hook(TCreateParameters& p) {
        p.state_news_callback = [this](const TStateNews* n) {
            std::lock_guard<std::mutex> g(m);
            news.push_back(*n);
            if (n->kind == kNewsState) states.push_back(n->value);
        };
        p.message_callback = [this](const TClientMessage* c) {
            std::lock_guard<std::mutex> g(m);
            messages.push_back(*c);
        };
    }
    bool has_message(int code, const std::string& suffix = {}) {
        std::lock_guard<std::mutex> g(m);
        for (auto& c : messages)
            if (c.code == code && (suffix.empty() || c.suffix == suffix)) return true;
        return false;
    }
    std::vector<int> state_trail() {
        std::lock_guard<std::mutex> g(m);
        return states;
    }
    bool has_news(uint8_t kind, std::function<bool(const TStateNews&)> f = {}) {
        std::lock_guard<std::mutex> g(m);
        for (auto& n : news)
            if (n.kind == kind && (!f || f(n))) return true;
        return false;
    }
};

struct Station {
    platform::FakeClock clock;
    Recorder rec;
    TStationContext* ctx = nullptr;
    v610sim::Simulator sim;
    TRegisterParameters reg;

    explicit Station(v610sim::SimConfig cfg = {}) : sim(with_free_ports(cfg)) {
        sim.start();
        TCreateParameters p;
        p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
        p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
        p.data_port = 0;
        p.station_name = "TEST";
        p.software_text = "lib610 test";
        rec.hook(p);
        create_station_context(ctx, p, &clock);
        reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        reg.address = sim.address();
        reg.base_port = sim.base_port();
        reg.min_timeout = 2;
        reg.max_timeout = 10;
    }
    ~Station() {
        if (ctx) {
            request_state(ctx, 1, 27);
            step(5);
            destroy_station_context(ctx);
        }
        sim.stop();
    }
    static v610sim::SimConfig with_free_ports(v610sim::SimConfig c) {
        c.base_port = 0;
        return c;
    }
    uint8_t state() {
        uint8_t e;
        return get_station_state(ctx, e);
    }
    uint8_t reason() {
        uint8_t e;
        get_station_state(ctx, e);
        return e;
    }
    // One 0.1-s tick: move the clock, let the station thread catch up, and
    // give the datalogger a moment to answer.
    void step(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance_ms(100);
            const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ctx->tick_time.load() < target && ctx->state != 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    // Whole seconds at once, for waits in which nothing is in flight.
    void skip(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance_ms(1000);
            const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ctx->tick_time.load() < target && ctx->state != 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
    }
    // Ticks until the condition holds, at most `seconds` of station time.
    bool run_until(std::function<bool()> f, double seconds) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            if (f()) return true;
            step();
        }
        return f();
    }
    bool reach(uint8_t s, double seconds = 60) {
        return run_until([&] { return state() == s; }, seconds);
    }
};

}  // namespace

TEST(Lib610Station, RegistersReadsBlocksPingsAndDeregisters) {
    Station st;
    st.reg.interface_kind = kInterfaceUdp;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    EXPECT_EQ(st.rec.state_trail(), (std::vector<int>{0, 5, 6, 7, 8, 9}));
    for (int code : {200, 212, 201, 203, 100, 205, 207, 208, 123}) EXPECT_TRUE(st.rec.has_message(code)) << code;
    EXPECT_EQ(st.sim.registered_client(2).rfind("udp ", 0), 0u);

    uint8_t block[480];
    ASSERT_EQ(get_status_block(st.ctx, 0, block), 0);
    std::vector<uint8_t> sim0 = st.sim.record("status0");
    ASSERT_GE(sim0.size(), 8u);
    uint16_t word;
    std::memcpy(&word, block + 2, 2);
    EXPECT_EQ(word, uint16_t(sim0[2] << 8 | sim0[3]));  // the clock-quality word in host order
    ASSERT_EQ(get_status_block(st.ctx, 8, block), 0);
    std::memcpy(&word, block + 26, 2);
    EXPECT_EQ(word, 0);  // the data port's own number
    EXPECT_EQ(get_status_block(st.ctx, 9, block), 20);
    ASSERT_EQ(get_config_block(st.ctx, 1, block), 0);
    uint32_t tag;
    std::memcpy(&tag, block + kFvPropertyTag, 4);
    EXPECT_EQ(tag, v610sim::kDefaultPropertyTag);

    request_ping(st.ctx, TPingRequest{});
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 10));
    EXPECT_TRUE(st.rec.has_news(kNewsPing, [](const TStateNews& n) { return n.value >= 0; }));
    EXPECT_EQ(st.state(), 9);
    ASSERT_EQ(get_config_block(st.ctx, 3, block), 0);
    std::vector<uint8_t> ids = st.sim.record("gpsid");
    EXPECT_TRUE(std::equal(ids.begin(), ids.begin() + 32, block));

    // A user message reaches the datalogger.
    send_user_message(st.ctx, "hello from the test");
    ASSERT_TRUE(st.run_until([&] { return !st.sim.operator_commands().empty(); }, 10));
    EXPECT_EQ(st.sim.operator_commands().back().code, 48);

    // De-registration: 18 answered by 160.
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.reach(0, 30));
    EXPECT_TRUE(st.rec.has_message(202));
    EXPECT_TRUE(st.rec.has_message(206));
    EXPECT_EQ(st.sim.registered_client(2), "");
    bool saw18 = false;
    for (auto& e : st.sim.request_log()) saw18 |= e.code == 18 && e.outcome == "160";
    EXPECT_TRUE(saw18);
}

TEST(Lib610Station, PingSession) {
    Station st;
    ASSERT_EQ(start_ping_session(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(2, 5));
    TPingRequest ping{0, 0, 0};
    request_ping(st.ctx, ping);
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 10));
    EXPECT_TRUE(st.rec.has_news(kNewsPing, [](const TStateNews& n) { return n.value >= 0 && n.flag_word == 0; }));
    ASSERT_TRUE(st.reach(0, 5));  // a ping session ends with its answer
}

TEST(Lib610Station, PingWithoutAnswerEndsAfterFiveSeconds) {
    Station st;
    st.sim.set_port_down(2, true);
    ASSERT_EQ(start_ping_session(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(2, 5));
    request_ping(st.ctx, TPingRequest{});
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 8));
    EXPECT_TRUE(st.rec.has_news(kNewsPing, [](const TStateNews& n) { return n.value == -1 && n.flag_word == 1; }));
}

// Registration failures: each ends in state 13 with its reason and message
// and waits its time before the next registration.
TEST(Lib610Station, RegistrationFailuresAndWaits) {
    struct Case {
        const char* what;
        std::function<void(v610sim::Simulator&, TRegisterParameters&)> arrange;
        uint8_t reason;
        int message;
        std::string suffix;
        int wait;  // seconds before the next registration attempt
    };
    const Case cases[] = {
        {"wrong authorization code", [](auto&, auto& r) { r.auth_code[0] = 0xBAD; }, 4, 405, "", 300},
        {"port in use", [](auto& s, auto&) { s.inject_error(16, 1); }, 2, 403, "300 seconds", 300},
        {"not registered", [](auto& s, auto&) { s.inject_error(16, 2); }, 3, 404, "30 seconds", 30},
        {"no answer", [](auto& s, auto&) { s.set_port_down(2, true); }, 16, 404, "2 minutes", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station st;
        c.arrange(st.sim, st.reg);
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.reach(13, 200));
        EXPECT_EQ(st.reason(), c.reason);
        EXPECT_TRUE(st.rec.has_message(c.message, c.suffix));
        // Still waiting a few seconds before the time is up, then registering again.
        st.skip(c.wait - 3);
        EXPECT_EQ(st.state(), 13);
        ASSERT_TRUE(st.run_until([&] { return st.state() != 13; }, 5));
        EXPECT_GE(st.state(), 5);
        EXPECT_LE(st.state(), 9);
    }
}

TEST(Lib610Station, RegistersThroughTheTcpTunnel) {
    Station st;
    st.reg.interface_kind = kInterfaceTcp;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    EXPECT_TRUE(st.rec.has_message(215));
    EXPECT_EQ(st.sim.registered_client(2).rfind("tcp ", 0), 0u);
    uint8_t block[480];
    EXPECT_EQ(get_status_block(st.ctx, 0, block), 0);
}

TEST(Lib610Station, TunnelErrorsEndTheConnection) {
    struct Case {
        v610sim::TunnelFault fault;
        std::string text;
    };
    const Case cases[] = {
        {v610sim::TunnelFault::Length11, "Invalid header, Waiting 10 minutes"},
        {v610sim::TunnelFault::Length577, "Invalid header, Waiting 10 minutes"},
        {v610sim::TunnelFault::Close, "Connection Closed, Waiting 10 minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Station st;
        st.reg.interface_kind = kInterfaceTcp;
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.reach(9));
        st.sim.tunnel_fault(c.fault);
        request_ping(st.ctx, TPingRequest{});
        ASSERT_TRUE(st.reach(13, 20));
        EXPECT_TRUE(st.rec.has_message(523, c.text));
        EXPECT_EQ(st.reason(), 3);
    }
}

TEST(Lib610Station, AReplyOnTheDataChannelIsNoControlReply) {
    Station st;
    st.reg.interface_kind = kInterfaceTcp;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9));
    st.sim.tunnel_fault(v610sim::TunnelFault::WrongChannel);
    request_ping(st.ctx, TPingRequest{});
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 8));
    EXPECT_TRUE(st.rec.has_news(kNewsPing, [](const TStateNews& n) { return n.value == -1; }));
    EXPECT_EQ(st.state(), 9);
}

TEST(Lib610Station, TunnelFramesSplitAcrossReads) {
    Station st;
    st.reg.interface_kind = kInterfaceTcp;
    st.sim.tunnel_fault(v610sim::TunnelFault::SplitNext);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
}

TEST(Lib610Station, RegistersOverSlipOnAPseudoTerminal) {
    v610sim::SimConfig cfg;
    cfg.pty = true;
    Station st(cfg);
    ASSERT_FALSE(st.sim.pty_name().empty());
    st.reg.interface_kind = 1;
    st.reg.serial_port = st.sim.pty_name();
    st.reg.address = "10.172.53.6";
    st.reg.host_address = 0x0AAC3501;  // 10.172.53.1
    st.reg.serial_speed = 115200;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    EXPECT_EQ(st.sim.registered_client(2).rfind("slip ", 0), 0u);
}
