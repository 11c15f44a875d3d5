// The status poll against the simulated datalogger, engine only: the mask of
// every poll, the re-request of what a full reply left out, a block that never
// comes, and a user message ahead of the blocks. Both sides run on fake
// clocks; every wait follows a recorded trail (the simulator's "status asked
// ... sent ..." events and the engine's message list).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/brannox/recording_hooks.h"
#include "tools/v610sim/v610sim.h"

namespace fs = std::filesystem;

namespace {

// Windows the test opens and closes.
struct WindowHooks : TRecordingHooks {
    std::set<TWindow> showing;
    bool window_showing(TWindow w) override { return showing.count(w) != 0; }
};

// One status request as the simulator saw it.
struct Poll {
    uint32_t asked = 0, sent = 0;
    bool operator==(const Poll&) const = default;
};

class StatusE2E : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TSessionGlobals s;
    TDeviceGlobals d;
    WindowHooks hooks;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;
    fs::path dir;
    int64_t elapsed_ms = 0;

    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>();
        dir = fs::temp_directory_path() /
              ("brannox_status_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        e.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
        fs::remove_all(dir);
    }

    void start(v610sim::Model model = v610sim::Model::V610, std::vector<std::string> persona = {}) {
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        cfg.persona = std::move(persona);
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        e = std::make_unique<TEngine>(s, d, hooks);
        TStationSettings st;
        st.comlink.baseport = sim->base_port();
        st.comlink.v610sn = v610sim::kDefaultSerial;
        st.comlink.v610eth = sim->address();
        e->load_station(st, "SIMST", dir.string(), dir.string());
        TRegisterRequest r;
        r.code_text = "1234";
        ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
        e->begin_session();
        // The first complete status of the registration opens the menus.
        ASSERT_TRUE(run_until([&] { return e->menus["mn_gen"].visible; }, 60))
            << sim->request_log_text();
    }

    void tick(int ms = 27) {
        e->poll_step();
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        e->ms100_step();
        elapsed_ms += ms;
    }
    // Runs until `done` holds of the trail, at most `seconds` of fake time.
    bool run_until(const std::function<bool()>& done, double seconds) {
        for (int64_t t = 0; t < int64_t(seconds * 1000); t += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }

    std::vector<Poll> polls() const {
        std::vector<Poll> v;
        for (const std::string& ev : sim->events()) {
            Poll p;
            if (std::sscanf(ev.c_str(), "status asked %X sent %X", &p.asked, &p.sent) == 2)
                v.push_back(p);
        }
        return v;
    }
    // Waits for the `n`-th poll from now and returns it.
    Poll next_poll(size_t after, double seconds = 15) {
        EXPECT_TRUE(run_until([&] { return polls().size() > after; }, seconds))
            << "no status request within " << seconds << " s";
        const auto v = polls();
        return v.size() > after ? v[after] : Poll{};
    }
    bool logged(const std::string& text) const { return e->log.contains(text); }
};

constexpr uint32_t kIdle = 0x109; // general, misc. analog, data port 1

TEST_F(StatusE2E, IdlePollsAndThePllWindow) {
    start();
    // The regular poll: every 10 s with the always-requested blocks.
    size_t n = polls().size();
    const int64_t t0 = elapsed_ms;
    EXPECT_EQ(next_poll(n), (Poll{kIdle, kIdle}));
    EXPECT_EQ(next_poll(n + 1), (Poll{kIdle, kIdle}));
    EXPECT_GE(elapsed_ms - t0, 10000);
    // Opening PLL (its show operation sets the counter to 1000): the next
    // one-second tick polls with bit 5.
    n = polls().size();
    const int64_t opened = elapsed_ms;
    hooks.showing.insert(TWindow::pll_status);
    s.status_poll_counter = 1000;
    EXPECT_EQ(next_poll(n), (Poll{kIdle | 1u << 5, kIdle | 1u << 5}));
    EXPECT_LE(elapsed_ms - opened, 1100);
    EXPECT_TRUE(hooks.was_called("refresh_pll_status"));
    // Closing it drops bit 5 from the next poll.
    hooks.showing.erase(TWindow::pll_status);
    EXPECT_EQ(next_poll(n + 1), (Poll{kIdle, kIdle}));
}

TEST_F(StatusE2E, IdleMaskFollowsTheOwnDataPortAndTheEnvironmentalProcessor) {
    struct Case {
        const char* what;
        uint16_t data_port_index;
        std::vector<std::string> persona;
        uint32_t mask;
    } cases[] = {
        {"data port 1", 0, {}, 0x109},
        {"data port 3", 2, {}, 0x409},
        {"with an environmental processor", 0, {"fixed 26 0040"}, 0x109 | 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s = TSessionGlobals{};
        d = TDeviceGlobals{};
        init_globals(s, d);
        s.data_port_index = c.data_port_index;
        start(v610sim::Model::V610, c.persona);
        EXPECT_EQ(next_poll(polls().size()).asked, c.mask);
        e.reset();
        sim->stop();
    }
}

TEST_F(StatusE2E, AFullReplyLeavesBlocksOutAndTheyAreAskedForAtOnce) {
    start();
    sim->set_thread_count(30); // 492 bytes
    sim->set_arp_count(16);    // 196 bytes
    hooks.showing = {TWindow::thread_status, TWindow::arp_status};
    const size_t n = polls().size();
    s.status_poll_counter = 1000;
    const Poll first = next_poll(n);
    EXPECT_EQ(first.asked, kIdle | 1u << 4 | 1u << 7);
    // 52 + 32 + 492 do not fit 564 bytes with the head: the threads go.
    EXPECT_EQ(first.sent, kIdle | 1u << 7);
    // The client asks for exactly the missing block in the next request.
    const int threads = hooks.call_count("refresh_thread_status");
    EXPECT_EQ(next_poll(n + 1, 2), (Poll{1u << 4, 1u << 4}));
    ASSERT_TRUE(run_until([&] { return hooks.call_count("refresh_thread_status") > threads; }, 1));
    EXPECT_EQ(s.status_request_mask, 0u);
}

TEST_F(StatusE2E, ABlockNeverDeliveredIsDroppedAndThePollGoesOn) {
    start();
    sim->set_partial_status(1u << 5); // the PLL block never comes
    hooks.showing.insert(TWindow::pll_status);
    const size_t n = polls().size();
    s.status_poll_counter = 1000;
    EXPECT_EQ(next_poll(n), (Poll{kIdle | 1u << 5, kIdle}));
    // Asked for again three times at once, then given up with a line.
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_EQ(next_poll(n + i, 2), (Poll{1u << 5, 0})) << i;
    const std::string line =
        "Status Block 5 Not Delivered after 4 Requests, No Longer Re-Requested";
    ASSERT_TRUE(run_until([&] { return logged(line); }, 2));
    EXPECT_EQ(e->log.count(line), 1);
    // The regular poll runs again at its interval, still asking for the PLL
    // block, without a new round of re-requests.
    const int64_t dropped_at = elapsed_ms;
    EXPECT_EQ(next_poll(n + 4), (Poll{kIdle | 1u << 5, kIdle}));
    EXPECT_GE(elapsed_ms - dropped_at, 8000);
    EXPECT_EQ(next_poll(n + 5), (Poll{kIdle | 1u << 5, kIdle}));
    EXPECT_EQ(e->log.count(line), 1);
    // Once the block comes again it is back to normal.
    sim->set_partial_status(0);
    const int plls = hooks.call_count("refresh_pll_status");
    EXPECT_EQ(next_poll(n + 6), (Poll{kIdle | 1u << 5, kIdle | 1u << 5}));
    ASSERT_TRUE(run_until([&] { return hooks.call_count("refresh_pll_status") > plls; }, 1));
    EXPECT_EQ(e->status_retries.given_up(), 0u);
}

TEST_F(StatusE2E, AUserMessageAheadOfTheBlocks) {
    start();
    s.popup_user_messages = true;
    sim->push_user_message(0x0A000009, "calibrate at noon"); // from 10.0.0.9
    const size_t n = polls().size();
    s.status_poll_counter = 1000;
    const Poll p = next_poll(n);
    EXPECT_EQ(p.sent, 0x80000000u | kIdle);
    ASSERT_TRUE(run_until([&] { return logged("Msg From 10.0.0.9:calibrate at noon"); }, 1));
    EXPECT_TRUE(hooks.was_called("show_user_message(SIMST - Config - User Message|calibrate at "
                                 "noon|popup)"));
    // The blocks behind the message were read at their places: the general
    // status holds the datalogger's time, and data port 1 its retransmission
    // time (2 s).
    const auto gs = sim->record("status0");
    EXPECT_NEAR(double(be32(s.general_status.data() + 8)), double(be32(gs.data() + 8)), 2);
    EXPECT_EQ(be16(d.data_port_status[0].data() + 28), 20);
    EXPECT_EQ(s.status_request_mask, 0u);
}

} // namespace
