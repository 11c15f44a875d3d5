// Storage-device control 89 acting on status block 16, and the ACP heater
// command 117 on block 22 with its timer counting down.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {

class SimCrell : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void start_with(v610sim::Model model, std::vector<std::string> persona) {
        v610sim::SimConfig cfg;
        cfg.model = model;
        cfg.persona = std::move(persona);
        start(cfg);
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
    // The block as the next status reply carries it.
    Bytes block(int bit) {
        auto r = c->ask(31, be(1u << bit, 4));
        EXPECT_EQ(r->code, 169);
        EXPECT_EQ(g32(r->body, 0), 1u << bit);
        return Bytes(r->body.begin() + 4, r->body.end());
    }
    int control(int interface, uint16_t word) {
        Bytes body = be(uint64_t(interface), 2);
        const Bytes w = be(word, 2);
        body.insert(body.end(), w.begin(), w.end());
        auto r = c->ask(89, body);
        return r->code == 162 ? 1000 + r->error() : r->code;
    }
};

TEST_F(SimCrell, ControlWordsActOnTheInterfacesEntry) {
    // Serial 1: a Crell with 5 time-outs, on 7 minutes; back-offs 1, 2, 3.
    start_with(v610sim::Model::V610,
               {"status16 8 20050007", "status16 20 2000", "status16 28 010203"});
    const uint32_t now = uint32_t(v610sim::kDefaultFakeStartTime);

    EXPECT_EQ(control(0, 0xC078), 160);
    Bytes b = block(16);
    EXPECT_EQ(g16(b, 8), 0x6000); // manual on, time-outs cleared
    EXPECT_EQ(g32(b, 4), 1u);
    EXPECT_GE(g32(b, 0), now);
    EXPECT_EQ(g16(b, 32) & 1, 0); // not yet connected
    advance_s(5);
    EXPECT_EQ(g16(block(16), 32) & 1, 1);

    EXPECT_EQ(control(0, 0x901E), 160);
    EXPECT_EQ(g16(block(16), 10), 0); // the minutes start again

    EXPECT_EQ(control(0, 0xB000), 160);
    b = block(16);
    EXPECT_EQ(g16(b, 8), 0x2000);
    EXPECT_EQ(g16(b, 32) & 1, 0);

    // Serial 2: lockout and accept-any for 180 s.
    EXPECT_EQ(control(1, 0xA0B4), 160);
    b = block(16);
    EXPECT_EQ(g16(b, 20), 0x3000);
    EXPECT_EQ(g16(b, 32), 0x0020);
    advance_s(180);
    b = block(16);
    EXPECT_EQ(g16(b, 20), 0x2000);
    EXPECT_EQ(g16(b, 32), 0);

    EXPECT_EQ(control(0, 0xE000), 160);
    b = block(16);
    EXPECT_EQ(b[28] | b[29] | b[30], 0);

    // A power-off before the connect cancels it.
    EXPECT_EQ(control(0, 0xC078), 160);
    EXPECT_EQ(control(0, 0xB000), 160);
    advance_s(6);
    EXPECT_EQ(g16(block(16), 32) & 1, 0);

    EXPECT_EQ(control(2, 0xC078), 1004); // no entry for interface 2
    EXPECT_EQ(c->ask(89, be(0xC078, 3))->error(), 4);
    // Only the commands taken are recorded.
    EXPECT_EQ(sim->operator_commands().size(), 7u);
}

TEST_F(SimCrell, TheNewerModelsCommunicationsEntry) {
    start_with(v610sim::Model::V615, {});
    EXPECT_EQ(control(1, 0xC078), 1004);
    EXPECT_EQ(control(0, 0xC078), 160);
    EXPECT_EQ(g16(block(16), 20), 0x4000);
}

TEST_F(SimCrell, HeaterTimerOfTheAcp) {
    // Two SDI entries; the first has a heater.
    start_with(v610sim::Model::V610,
               {"status22 0 0102", "status22 21 02", "status22 24 10", "status22 68 01"});
    auto heater = [&](int index, uint32_t time, size_t length = 12) {
        Bytes body(length);
        body[0] = 0x10;
        body[3] = 12;
        body[4] = uint8_t(index);
        if (length >= 12) {
            const Bytes t = be(time, 4);
            std::copy(t.begin(), t.end(), body.begin() + 8);
        }
        return c->ask(117, body);
    };
    auto r = heater(0, 60);
    ASSERT_EQ(r->code, 212);
    EXPECT_EQ(r->body.size(), 12u);
    EXPECT_EQ(g32(r->body, 8), 60u);
    EXPECT_EQ(g32(block(22), 28), 60u);
    advance_s(10);
    EXPECT_EQ(g32(block(22), 28), 50u);
    advance_s(100);
    EXPECT_EQ(g32(block(22), 28), 0u);
    EXPECT_EQ(heater(0, 0x5A5A5A5A)->code, 212);
    advance_s(10);
    EXPECT_EQ(g32(block(22), 28), 0x5A5A5A5Au);
    EXPECT_EQ(heater(0, 0)->code, 212);
    EXPECT_EQ(g32(block(22), 28), 0u);
    // No heater on the second entry, no third entry, a short body.
    EXPECT_EQ(heater(1, 60)->error(), 4);
    EXPECT_EQ(heater(2, 60)->error(), 4);
    EXPECT_EQ(heater(0, 60, 11)->error(), 4);
}

} // namespace
