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

#include "common/vnppacket.h"
#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "lib610/v610io.h"
#include "platform/sockets.h"
#include "tests/lib610/core/token_image.h"
#include "tools/v610sim/v610sim.h"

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
    // A message is handed on after the station thread releases its lock, so it
    // can reach us just after the state it belongs to: allow the thread that
    // long (real time; the station's clock does not move).
    bool await_message(int code, const std::string& suffix = {}) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!has_message(code, suffix)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<int> state_trail() {
        std::lock_guard<std::mutex> g(m);
        return states;
    }
    // The states were entered in this order (others may lie between).
    bool trail_reaches(const std::vector<int>& order) {
        std::lock_guard<std::mutex> g(m);
        size_t k = 0;
        for (int s : states)
            if (k < order.size() && s == order[k]) ++k;
        return k == order.size();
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

    explicit Station(v610sim::SimConfig cfg = {}, const TDataPathHooks* hooks = nullptr)
        : sim(with_free_ports(cfg)) {
        sim.start();
        TCreateParameters p;
        p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
        p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
        p.data_port = 0;
        p.station_name = "TEST";
        p.software_text = "lib610 test";
        rec.hook(p);
        ctx = create_station(p, &clock, hooks);
        reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        reg.address = sim.address();
        reg.base_port = sim.base_port();
        // Long command time-outs: the fake clock may run ahead of the
        // datalogger's answers, which come in real time.
        reg.min_timeout = 10;
        reg.max_timeout = 30;
    }
    ~Station() {
        if (ctx) {
            request_state(ctx, 1, 27);
            run_until([&] { return state() == 1; }, 5);
            EXPECT_EQ(state(), 1);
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
            while (ctx->tick_time.load() < target && ctx->state != TStationState::terminated &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // Whole seconds at once, for waits in which nothing is in flight.
    void skip(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance_ms(1000);
            const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ctx->tick_time.load() < target && ctx->state != TStationState::terminated &&
                   std::chrono::steady_clock::now() < until)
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

} // namespace

TEST(Lib610Station, RegistersReadsBlocksPingsAndDeregisters) {
    Station st;
    st.reg.interface_kind = kInterfaceUdp;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    // Message 123 follows the decoding that ends in state 9.
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_message(123); }, 1));
    EXPECT_EQ(st.rec.state_trail(), (std::vector<int>{0, 5, 6, 7, 8, 9}));
    for (int code : {200, 212, 201, 203, 100, 205, 207, 208, 123})
        EXPECT_TRUE(st.rec.await_message(code)) << code;
    EXPECT_EQ(st.sim.registered_client(2).rfind("udp ", 0), 0u);

    uint8_t block[512]; // the largest block is the routing table, 484 bytes
    ASSERT_EQ(get_status_block(st.ctx, 0, block), 0);
    std::vector<uint8_t> sim0 = st.sim.record("status0");
    ASSERT_GE(sim0.size(), 8u);
    uint16_t word;
    std::memcpy(&word, block + 2, 2);
    EXPECT_EQ(word, uint16_t(sim0[2] << 8 | sim0[3])); // the clock-quality word in host order
    ASSERT_EQ(get_status_block(st.ctx, 8, block), 0);
    std::memcpy(&word, block + 26, 2);
    EXPECT_EQ(word, 0); // the data port's own number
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

    // The data port record is consumed by reading it; the next read asks the datalogger again.
    ASSERT_EQ(get_config_block(st.ctx, 2, block), 0);
    EXPECT_EQ(get_config_block(st.ctx, 2, block), 21);
    ASSERT_TRUE(st.run_until([&] { return get_config_block(st.ctx, 2, block) == 0; }, 10));
    EXPECT_EQ(get_config_block(st.ctx, 4, block), 21);
    ASSERT_TRUE(st.run_until([&] { return get_config_block(st.ctx, 4, block) == 0; }, 10));
    uint32_t routes;
    std::memcpy(&routes, block, 4);
    // The library's own live registration, then the routing record's entries
    // that carry an address.
    const std::vector<uint8_t> table = st.sim.record("routing");
    uint32_t addressed = 0;
    for (size_t at = 0; at + 12 <= table.size(); at += 12)
        addressed += (table[at] | table[at + 1] | table[at + 2] | table[at + 3]) != 0;
    EXPECT_EQ(routes, 1 + addressed);

    // The web server's advertisement, in the older form.
    set_web_advertisement(st.ctx, "8080", "web.example");
    ASSERT_TRUE(st.run_until(
        [&] {
            for (auto& e : st.sim.request_log())
                if (e.code == 51 && e.length == 32 && e.outcome == "160") return true;
            return false;
        },
        10));

    // A user message reaches the datalogger.
    send_user_message(st.ctx, "hello from the test");
    ASSERT_TRUE(st.run_until(
        [&] {
            for (auto& c : st.sim.operator_commands())
                if (c.code == 48 && c.body.size() == 84 && c.body[4] == 19) return true;
            return false;
        },
        10));

    // De-registration: 18 answered by 160.
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.reach(0, 30));
    EXPECT_TRUE(st.rec.await_message(202));
    EXPECT_TRUE(st.rec.await_message(206));
    EXPECT_EQ(st.sim.registered_client(2), "");
    bool saw18 = false;
    for (auto& e : st.sim.request_log())
        saw18 |= e.code == 18 && e.outcome == "160";
    EXPECT_TRUE(saw18);
}

// A ping session opens its link (state 2), pings once on its own and ends
// with the answer or its time-out (state 0). State 2 can be over before a
// test looks, so the tests read the trail of states.
TEST(Lib610Station, PingSession) {
    Station st;
    ASSERT_EQ(start_ping_session(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 10));
    EXPECT_TRUE(st.rec.has_news(
        kNewsPing, [](const TStateNews& n) { return n.value >= 0 && n.flag_word == 0; }));
    ASSERT_TRUE(st.run_until([&] { return st.rec.trail_reaches({2, 0}); }, 5));
}

TEST(Lib610Station, PingWithoutAnswerEndsAfterFiveSeconds) {
    Station st;
    st.sim.set_port_down(2, true);
    ASSERT_EQ(start_ping_session(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.rec.has_news(kNewsPing); }, 8));
    EXPECT_TRUE(st.rec.has_news(
        kNewsPing, [](const TStateNews& n) { return n.value == -1 && n.flag_word == 1; }));
    ASSERT_TRUE(st.run_until([&] { return st.rec.trail_reaches({2, 0}); }, 5));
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
        int wait; // seconds before the next registration attempt
    };
    const Case cases[] = {
        {"wrong authorization code", [](auto&, auto& r) { r.auth_code[0] = 0xBAD; }, 4, 405,
         "300 seconds", 300},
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
        EXPECT_TRUE(st.rec.await_message(c.message, c.suffix));
        // Still waiting a few seconds before the time is up, then registering again.
        st.skip(c.wait - 3);
        EXPECT_EQ(st.state(), 13);
        ASSERT_TRUE(st.run_until([&] { return st.state() != 13; }, 5));
        EXPECT_GE(st.state(), 5);
        EXPECT_LE(st.state(), 9);
    }
}

// A registration request that reached the datalogger twice gets two
// challenges; the datalogger keeps the latest, and the station answers it.
TEST(Lib610Station, AnswersTheLatestOfTwoChallenges) {
    v610sim::SimConfig cfg;
    cfg.faults = "twice:16=1";
    Station st(cfg);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9, 30)) << int(st.state());
    int challenges = 0;
    for (auto& e : st.sim.request_log())
        challenges += e.code == 16 && e.outcome.find("161") != std::string::npos;
    EXPECT_EQ(challenges, 2);
    EXPECT_FALSE(st.rec.has_message(405));
}

// A de-registration answered "not registered" (the acknowledgement of an
// earlier one was lost) ends the registration at once.
TEST(Lib610Station, DeregistrationAnsweredNotRegistered) {
    Station st;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    st.sim.inject_error(18, 2);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.reach(0, 5));
    EXPECT_TRUE(st.rec.await_message(206));
    EXPECT_FALSE(st.rec.has_message(404));
    EXPECT_FALSE(st.rec.has_message(213));
}

TEST(Lib610Station, RegistersThroughTheTcpTunnel) {
    Station st;
    st.reg.interface_kind = kInterfaceTcp;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    EXPECT_TRUE(st.rec.await_message(215));
    EXPECT_EQ(st.sim.registered_client(2).rfind("tcp ", 0), 0u);
    uint8_t block[512]; // the largest block is the routing table, 484 bytes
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
        EXPECT_TRUE(st.rec.await_message(523, c.text));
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
    st.reg.host_address = 0x0AAC3501; // 10.172.53.1
    st.reg.serial_speed = 115200;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    EXPECT_EQ(st.sim.registered_client(2).rfind("slip ", 0), 0u);
}

TEST(Lib610Station, TokensReadInPiecesFromTheDatalogger) {
    v610sim::SimConfig cfg;
    cfg.property_tag = 123;
    Station st(cfg);
    Image im = sample_image();
    st.sim.set_token_image(0, im.b);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9)) << int(st.state());
    int reads = 0;
    for (auto& e : st.sim.request_log())
        reads += e.code == 65 && e.outcome == "184";
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(st.rec.await_message(208, std::to_string(im.b.size()) + " bytes"));

    uint8_t info[332];
    ASSERT_EQ(get_session_info(st.ctx, info), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 1), info[0]), "XX-0123");
    std::vector<TLcqListEntry> lcqs;
    ASSERT_EQ(get_lcq_list(st.ctx, lcqs), 0);
    ASSERT_EQ(lcqs.size(), 44u + 2u + 2u);
    EXPECT_EQ(lcqs[0].channel, "HHZ");
    EXPECT_EQ(lcqs[1].location, "00");
    EXPECT_EQ(lcqs[1].channel, "BHZ");
    EXPECT_EQ(lcqs[3].channel, "VHZ");
    EXPECT_EQ(lcqs[3].number, 3);
    EXPECT_EQ(lcqs[44].channel, "ACE");
    // The library's own queues: the message log, made as the station left
    // state 0, then the token's statistics queue.
    EXPECT_EQ(lcqs[46].channel, "LOG");
    EXPECT_EQ(lcqs[47].channel, "ST1");
    EXPECT_TRUE(
        st.rec.await_message(524)); // the token's 200 sps against the datalogger's highest rate
    {
        std::lock_guard<std::recursive_mutex> g(st.ctx->context_lock);
        const TSamplingState& s = *st.ctx->sampling;
        ASSERT_EQ(s.detectors.size(), 1u);
        EXPECT_EQ(s.detectors[0]->name, "MH");
        EXPECT_EQ(s.data_queues[0]->detectors.size(), 1u);
        EXPECT_EQ(s.data_queues[0]->rate, 1000);
        EXPECT_EQ(s.control_detectors.size(), 1u);
    }
    // The channel rates the queues need differ from the data port record: it is set anew.
    bool set = false;
    for (auto& e : st.sim.request_log())
        set |= e.code == 23 && e.outcome == "160";
    EXPECT_TRUE(set);
}

namespace {

std::atomic<int> g_data_packets{0};
std::atomic<int> g_opens{0};

void open_port(TStationContext& ctx) {
    uint8_t open[12] = {};
    stamp_packet(open, 11, 0, 1, 0);
    send_data(ctx, open, sizeof open);
    ++g_opens;
}

void count_packet(TStationContext&, const uint8_t* p, size_t n) {
    if (check_packet(p, n) == PacketCheck::ok) ++g_data_packets;
}

} // namespace

TEST(Lib610Station, PrintableDataPacketsFromTheDatalogger) {
    v610sim::SimConfig cfg;
    cfg.persona = {"dp0 2 4000"}; // the data port sends its packets in the printable form
    TDataPathHooks hooks;
    hooks.open_data_port = open_port;
    hooks.data_packet = count_packet;
    g_data_packets = 0;
    g_opens = 0;
    Station st(cfg, &hooks);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9));
    uint8_t lp[52];
    ASSERT_EQ(get_config_block(st.ctx, 2, lp), 0);
    uint16_t flags;
    std::memcpy(&flags, lp + kLpFlags, 2);
    EXPECT_EQ(flags & 0x4000, 0x4000);
    request_state(st.ctx, 10, 0);
    ASSERT_TRUE(st.reach(10, 5));
    EXPECT_EQ(g_opens.load(), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_data_packets == 0 && std::chrono::steady_clock::now() < until)
        st.step();
    EXPECT_GT(g_data_packets.load(), 0);
}

TEST(Lib610Station, StorageDeviceHandOver) {
    v610sim::SimConfig cfg;
    cfg.storage_device = true;
    cfg.handover_port = 0;
    cfg.handover_flags = 3;
    std::unique_ptr<Station> st;
    try {
        st = std::make_unique<Station>(cfg);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the local storage-device port is taken: " << e.what();
    }
    st->reg.address = "127.0.0.1";
    ASSERT_EQ(register_station(st->ctx, st->reg), 0);
    ASSERT_TRUE(st->reach(9)) << int(st->state());
    std::vector<int> trail = st->rec.state_trail();
    ASSERT_GE(trail.size(), 3u);
    EXPECT_EQ(trail[1], 3);
    EXPECT_EQ(trail[2], 5);
    EXPECT_TRUE(st->rec.await_message(214, " - Power Cycled, Manual On"));
}

TEST(Lib610Station, LongWaitAfterTheSetNumberOfFailedRegistrations) {
    Station st;
    st.sim.set_port_down(2, true);
    st.reg.long_wait = 60;
    st.reg.registration_attempts = 6;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    auto waits = [&] {
        std::vector<std::string> w;
        std::lock_guard<std::mutex> g(st.rec.m);
        for (auto& m : st.rec.messages)
            if (m.code == 404) w.push_back(m.suffix);
        return w;
    };
    for (int i = 0; i < 6 * 320 && waits().size() < 6; ++i)
        st.skip(1);
    EXPECT_EQ(waits(), (std::vector<std::string>{"2 minutes", "2 minutes", "2 minutes", "2 minutes",
                                                 "2 minutes", "60 minutes"}));
}

TEST(Lib610Station, PointOfContactWaitThenAnnouncement) {
    Station st;
    TRegisterParameters r = st.reg;
    r.address = "";
    r.poc_mode = 1;
    ASSERT_EQ(register_station(st.ctx, r), 0);
    ASSERT_TRUE(st.reach(13, 2));
    EXPECT_TRUE(st.rec.await_message(117));
    st.skip(300);
    EXPECT_EQ(st.state(), 13); // no address: it keeps waiting
    TPocAnnouncement poc{0x7F000002, st.sim.base_port(), "test announcement"};
    ASSERT_EQ(apply_poc(st.ctx, poc), 0);
    // The redirect names the new and the old address before the text.
    EXPECT_TRUE(st.rec.await_message(210, "127.0.0.2:" + std::to_string(st.sim.base_port()) +
                                              ", was none: test announcement"));
    ASSERT_TRUE(st.reach(9)) << int(st.state());
}

TEST(Lib610Station, UnreachablePortWaitsTenMinutes) {
    Station st;
    // A port on which nothing listens: the connected control socket hears of it.
    platform::Fd probe = platform::udp_open();
    platform::bind_to(probe, platform::SockAddr{0, 0});
    uint16_t unused = platform::local_address(probe).port;
    probe.reset();
    st.reg.address = "127.0.0.3";
    st.reg.base_port = uint16_t(unused - 2);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(13, 20));
    EXPECT_EQ(st.reason(), 3);
    EXPECT_TRUE(st.rec.await_message(500, "Waiting 10 minutes"));
}

namespace {

void open_quietly(TStationContext&) {}
// Stands in for a data path that keeps receiving data.
void data_keeps_coming(TStationContext& ctx) {
    ctx.seconds_without_data = 0;
}

} // namespace

TEST(Lib610Station, MaximumConnectionTime) {
    TDataPathHooks hooks;
    hooks.open_data_port = open_quietly;
    hooks.second_timers = data_keeps_coming;
    Station st({}, &hooks);
    st.reg.max_connection_time = 30;
    st.reg.wait_after_limit = 5;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.reach(9));
    request_state(st.ctx, 10, 0);
    ASSERT_TRUE(st.reach(10, 2));
    for (int i = 0; i < 29 * 60; ++i)
        st.skip(1);
    EXPECT_EQ(st.state(), 10);
    EXPECT_FALSE(st.rec.has_message(116));
    ASSERT_TRUE(st.run_until([&] { return st.state() == 13; }, 120));
    EXPECT_EQ(st.reason(), 26);
    EXPECT_TRUE(st.rec.await_message(116));
    EXPECT_TRUE(st.rec.await_message(206)); // through de-allocation and de-registration
    int polls = 0;
    for (auto& e : st.sim.request_log())
        polls += e.code == 31;
    EXPECT_GT(polls, 10); // the status poll runs while the data port is open
}

// Time-outs once registered: (what the datalogger does, what the application
// asks, the state the station ends in, its reason and message).
TEST(Lib610Station, TimeOutsOnceRegistered) {
    struct Case {
        const char* what;
        bool port_down;
        int request; // -1: none
        int seconds;
        uint8_t state, reason;
        int message;
        std::string suffix;
    };
    const Case cases[] = {
        {"status replies stop", false, -1, 305, 13, 17, 412, "5 Minutes"},
        {"de-registration unanswered", true, 0, 25, 0, 27, 213, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station st;
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.reach(9));
        if (c.port_down) st.sim.set_port_down(2, true);
        if (c.request >= 0) request_state(st.ctx, uint8_t(c.request), 27);
        ASSERT_TRUE(st.run_until([&] { return st.rec.has_message(c.message); }, c.seconds));
        ASSERT_TRUE(st.reach(c.state, 30));
        EXPECT_EQ(st.reason(), c.reason);
        EXPECT_TRUE(st.rec.await_message(c.message, c.suffix));
    }
}
