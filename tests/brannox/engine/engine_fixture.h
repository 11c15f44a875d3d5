// A fresh engine over fresh global records, a fake clock and captured message
// boxes; no link is open, so requests are built and stamped but go nowhere.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/brannox/recording_hooks.h"

class EngineTest : public ::testing::Test {
  protected:
    platform::FakeClock clock;
    TSessionGlobals s;
    TDeviceGlobals d;
    TRecordingHooks hooks;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;

    void SetUp() override {
        platform::set_clock(&clock);
        boxes = std::make_unique<platform::MessageCapture>();
        e = std::make_unique<TEngine>(s, d, hooks);
    }
    void TearDown() override {
        e.reset();
        boxes.reset();
        platform::set_clock(nullptr);
    }

    // One engine step without a packet (sends the command at the tail when due).
    void step() { command_tick(*e); }

    // Queues `code` and sends it.
    void send(uint8_t code, uint16_t expected = 0) {
        ASSERT_TRUE(e->queue_command(code, expected));
        step();
        step();
        ASSERT_EQ(s.engine_state, EngineState::waiting);
    }

    // The request in the send area.
    const uint8_t* request() const { return s.tx.data() + kSendHead; }
    std::vector<uint8_t> request_body() const {
        uint16_t n = be16(request() + 6);
        return std::vector<uint8_t>(request() + 12, request() + 12 + n);
    }

    // A reply packet put in the receive area as the transports would, then one step.
    void reply(uint8_t code, const std::vector<uint8_t>& data, int ack = -1) {
        std::vector<uint8_t> p(12 + data.size());
        if (!data.empty()) std::copy(data.begin(), data.end(), p.begin() + 12);
        stamp_packet(p.data(), code, uint16_t(data.size()), 7,
                     uint16_t(ack < 0 ? s.expected_ack : ack));
        std::copy(p.begin(), p.end(), s.rx.begin());
        s.packet_received = true;
        command_tick(*e);
        s.packet_received = false;
    }

    static std::vector<uint8_t> word(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
    bool logged(const std::string& text) const { return e->log.contains(text); }
    std::vector<int> pending_codes() const {
        std::vector<int> v;
        for (int i = 0; i < e->ring.pending(); ++i)
            v.push_back(e->ring.at(i).command);
        return v;
    }
};
