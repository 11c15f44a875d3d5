// The storage-device hand-over role on 127.0.0.1:2066 (run serially: the port
// is shared by every process).
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

// Asks the hand-over port where to find the datalogger. Command 90 carries the serial number, and
// reply 198 names the interface address, the base port and the configured port and flags. Command
// 91 is acknowledged with 160, and a 90 with another serial number gets no reply.
class SimHandover : public SimFixture {};

TEST_F(SimHandover, ReadyAndOff) {
    v610sim::SimConfig cfg;
    cfg.storage_device = true;
    cfg.handover_port = 2;
    cfg.handover_flags = 3;
    start(cfg);
    UdpLink c("127.0.0.1", 2066);
    // The body is 32 bytes: the serial number in the first 8, then zeros.
    Bytes ready = be(kSerial, 8);
    ready.resize(32, 0);
    auto r = c.ask(90, ready);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->code, 198);
    ASSERT_EQ(r->body.size(), 40u);
    EXPECT_EQ(g64(r->body, 0), kSerial);
    EXPECT_EQ(g32(r->body, 8), ip4("127.0.0.2"));
    EXPECT_EQ(g32(r->body, 12), 0u);
    EXPECT_EQ(g16(r->body, 20), base);
    EXPECT_EQ(g16(r->body, 22), 2);
    EXPECT_EQ(g16(r->body, 26), 3);
    auto off = c.ask(91, {0, 1});
    ASSERT_TRUE(off);
    EXPECT_EQ(off->code, 160);
    Bytes other = be(kSerial + 1, 8);
    other.resize(32, 0);
    expect_silence(c, 90, other);
}
