// Mirva2's core against simulated dataloggers on loopback: the test plays the
// UI thread. Every tick moves the simulators' clocks and the library's clock
// by 100 ms, waits until every station thread has run its tick, and then runs
// the UI timer once, so a run is the same however busy the machine is.
#pragma once

#include "tests/mirva2/core/mirva2_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "lib610/libclient.h"
#include "lib610/libstrucs.h"
#include "mirva2/core/uitimer.h"
#include "platform/authcodes.h"
#include "platform/clock.h"
#include "tools/v610sim/v610sim.h"

// A plain TCP client of a NetServ server: the 512-byte records it received.
class RecordClient {
  public:
    explicit RecordClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RecordClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    // Takes what has arrived without waiting.
    void take() {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            bytes_.insert(bytes_.end(), buf, buf + n);
        }
    }
    size_t records() const { return bytes_.size() / 512; }
    // Station and channel of record i, from its fixed header.
    std::string station(size_t i) const {
        return std::string(reinterpret_cast<const char*>(&bytes_[i * 512 + 8]), 5);
    }
    std::string channel(size_t i) const {
        return std::string(reinterpret_cast<const char*>(&bytes_[i * 512 + 15]), 3);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::vector<uint8_t> bytes_;
};

// The web hooks stay empty unless the test that derives from the fixture
// sets them; whatever they start is stopped by end_stations, which a derived
// fixture calls first when its hooks need its own members.
class AcquisitionBase : public ::testing::Test {
  protected:
    ProgramDir dir;
    platform::FakeClock clock;
    RecordingView view;
    // The window the ticks go to: the recording view, or a real window.
    TMainView* ui = &view;
    std::vector<std::shared_ptr<v610sim::FakeClock>> sim_clocks;
    std::vector<std::unique_ptr<v610sim::Simulator>> sims;
    std::vector<std::function<void()>> each_tick; // the test's own work per tick

    AcquisitionBase() {
        clock.set_unix_us((int64_t(v610sim::kDefaultFakeStartTime) + 946684800) * 1000000);
        platform::set_clock(&clock);
        web_hooks() = TWebHooks{};
    }

    ~AcquisitionBase() override {
        end_stations();
        web_hooks() = TWebHooks{};
        platform::set_clock(nullptr);
    }

    // Whatever the test left running ends as an operator would end it.
    void end_stations() {
        if (ended_) return;
        ended_ = true;
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        for (int i = 0; i < globals().table.count; ++i) {
            TStationRecord& s = *globals().table.at(i);
            if (lib610::TStationContext* ctx = s.context.exchange(nullptr)) {
                ADD_FAILURE() << s.tab_name << " still had a context";
                lib610::destroy_station_context(ctx);
            }
            stop_station_netserv(s, true);
        }
        for (auto& sim : sims)
            sim->stop();
    }

    static bool no_context() {
        for (int i = 0; i < globals().table.count; ++i)
            if (globals().table.at(i)->has_context()) return false;
        return true;
    }

    v610sim::Simulator& add_sim(std::function<void(v610sim::SimConfig&)> tweak = {}) {
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        sim_clocks.push_back(std::make_shared<v610sim::FakeClock>());
        cfg.clock = sim_clocks.back();
        if (tweak) tweak(cfg);
        sims.push_back(std::make_unique<v610sim::Simulator>(cfg));
        sims.back()->start();
        return *sims.back();
    }

    // The simulators share one serial number, so every station of data port 1
    // would derive the same fixed control port, in this process and in the
    // test processes running beside it: each takes a free pair of ports (its
    // control port and the data port above it) instead.
    static uint16_t free_port_pair() {
        for (int tries = 0; tries < 100; ++tries) {
            const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            socklen_t len = sizeof at;
            uint16_t port = 0;
            if (::bind(a, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                ::getsockname(a, reinterpret_cast<sockaddr*>(&at), &len) == 0)
                port = ntohs(at.sin_port);
            bool pair = false;
            if (port > 1024 && port < 65535) {
                const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in above{};
                above.sin_family = AF_INET;
                above.sin_port = htons(uint16_t(port + 1));
                pair = ::bind(b, reinterpret_cast<sockaddr*>(&above), sizeof above) == 0;
                ::close(b);
            }
            ::close(a);
            if (pair) return port;
        }
        return 0;
    }

    // A Mirva2 station of data port 1 on `sim`, its code kept in auth.ini as
    // an operator who saved it would have.
    int add_sim_station(const std::string& name, v610sim::Simulator& sim,
                        std::vector<std::string> lines = {}, uint64_t code = 0x1001) {
        lines.push_back("comlink v610eth " + sim.address());
        lines.push_back("comlink baseport " + std::to_string(sim.base_port()));
        bool has_port = false;
        for (const std::string& l : lines)
            has_port = has_port || l.rfind("comlink ctrlport", 0) == 0;
        if (!has_port) lines.push_back("comlink ctrlport " + std::to_string(free_port_pair()));
        dir.station(name, "Mirva", lines);
        save_auth_code(dir.path(), "Logical1", code8_of(v610sim::kDefaultSerial), code8_of(code));
        return ::add_station(name);
    }

    void tick() {
        for (auto& c : sim_clocks)
            c->advance(std::chrono::milliseconds(100));
        clock.advance_ms(100);
        const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
        for (int i = 0; i < globals().table.count; ++i) {
            lib610::TStationContext* ctx = globals().table.at(i)->context.load();
            if (!ctx) continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ctx->tick_time.load() < target &&
                   ctx->state != lib610::TStationState::terminated &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        ++view.tick;
        timer100ms_tick(*ui);
        for (auto& f : each_tick)
            f();
    }

    bool run_until(const std::function<bool()>& done, int max_ticks) {
        for (int i = 0; i < max_ticks; ++i) {
            if (done()) return true;
            tick();
        }
        return done();
    }

    uint8_t handled(int index) {
        TStationRecord& s = *globals().table.at(index);
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        return s.handled_state;
    }

    static bool sim_saw(const v610sim::Simulator& sim, int code) {
        for (const auto& e : sim.request_log())
            if (e.code == code) return true;
        return false;
    }

  private:
    bool ended_ = false;
};
