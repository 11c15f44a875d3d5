// Fixture: an in-process simulator on a free port block with a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tools/v610sim/tests/simclient.h"
#include "tools/v610sim/v610sim.h"

namespace simtest {

constexpr uint64_t kSerial = v610sim::kDefaultSerial;
constexpr uint64_t kConfigCode = v610sim::kDefaultAuth[v610sim::kAuthConfig];
constexpr uint64_t kSpecialCode = v610sim::kDefaultAuth[v610sim::kAuthSpecial];

class SimFixture : public ::testing::Test {
  protected:
    std::shared_ptr<v610sim::FakeClock> clock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    uint16_t base = 0;

    void start(v610sim::SimConfig cfg = {}) {
        cfg.base_port = 0;
        cfg.clock = clock;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        base = sim->base_port();
    }
    void TearDown() override {
        if (sim) sim->stop();
    }
    std::unique_ptr<UdpLink> udp(int offset = 0, const std::string& local = "127.0.0.1") {
        return std::make_unique<UdpLink>(sim->address(), uint16_t(base + offset), local);
    }
    // Lets the simulator take everything already sent to it; its replies are
    // then waiting in the client's socket.
    void sync() { clock->advance(v610sim::Nanos(0)); }
    void advance_s(double s) { clock->advance_seconds(s); }
    // Sends a request and checks that nothing comes back.
    void expect_silence(Link& l, uint8_t code, const Bytes& body = {}) {
        l.send_packet(stamp(code, l.next_seq++, body));
        sync();
        EXPECT_FALSE(l.recv_packet(0).has_value()) << "command " << int(code) << " was answered";
    }
};

} // namespace simtest
