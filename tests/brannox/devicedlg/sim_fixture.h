// The real engine registered with the simulated datalogger over loopback UDP,
// fake clocks on both sides, and the editors' context over the engine: what
// an editor queues goes to the datalogger and its answers come back through
// the engine's dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/devicedlg/devicedlg.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tools/v610sim/v610sim.h"

class SimEditorTest : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TSessionGlobals s;
    TDeviceGlobals d;
    TEngineHooks hooks;
    // Hooks of a test that routes replies to its editors, set before start().
    TEngineHooks* custom_hooks = nullptr;
    // The simulator's knobs a test sets before start().
    std::function<void(v610sim::SimConfig&)> configure;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<TEngineSink> sink;
    TNotifier notify;
    std::unique_ptr<TDeviceContext> ctx;
    std::unique_ptr<platform::MessageCapture> boxes;
    std::filesystem::path dir;

    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>();
        dir = std::filesystem::temp_directory_path() /
              ("brannox_editors_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        ctx.reset();
        sink.reset();
        e.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Starts the simulator with `persona` lines ("record offset hexbytes"),
    // registers on the configuration port and waits for the start-up reads.
    void start(v610sim::Model model = v610sim::Model::V610, std::vector<std::string> persona = {}) {
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        cfg.persona = std::move(persona);
        if (configure) configure(cfg);
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        e = std::make_unique<TEngine>(s, d, custom_hooks ? *custom_hooks : hooks);
        sink = std::make_unique<TEngineSink>(*e);
        ctx = std::make_unique<TDeviceContext>(TDeviceContext{s, d, *sink, notify});
        TStationSettings st;
        st.comlink.baseport = sim->base_port();
        st.comlink.v610sn = v610sim::kDefaultSerial;
        st.comlink.v610eth = sim->address();
        e->load_station(st, "SIMST", dir.string(), dir.string());
        TRegisterRequest r;
        r.code_text = "1234";
        ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
        e->begin_session();
        ASSERT_TRUE(run_until([&] { return operating() && idle(); }, 60))
            << sim->request_log_text();
    }

    void tick(int ms = 27) {
        e->poll_step();
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        e->ms100_step();
    }
    bool run_until(const std::function<bool()>& done, double max_seconds) {
        for (int64_t t = 0; t < int64_t(max_seconds * 1000); t += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }
    // Runs until the ring is empty (the editors' commands answered).
    void settle() {
        ASSERT_TRUE(run_until([&] { return idle(); }, 60));
    }

    bool operating() const { return d.session_state == SessionState::operating && s.registered; }
    bool idle() const { return e->ring.empty() && s.engine_state == EngineState::idle; }
    bool logged(const std::string& text) const { return e->log.contains(text); }

    // Codes the configuration port received after `from` requests.
    std::vector<int> codes_since(size_t from) const {
        std::vector<int> v;
        auto log = sim->request_log();
        size_t n = 0;
        for (const auto& l : log)
            if (l.local_port == sim->base_port() && n++ >= from && l.code != 31)
                v.push_back(l.code);
        return v;
    }
    size_t request_count() const {
        size_t n = 0;
        for (const auto& l : sim->request_log())
            if (l.local_port == sim->base_port()) ++n;
        return n;
    }
    template <size_t N> static std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) {
        return std::vector<uint8_t>(a.begin(), a.end());
    }
};
