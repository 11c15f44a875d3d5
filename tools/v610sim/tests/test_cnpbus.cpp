// The CNP bus behind command 41: the aux A/D board read and written with the
// messages a client sends, every refusal with its code, and the board's
// memory across a datalogger reboot.
#include <algorithm>

#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {

// The board's factory configuration: 8 single-ended channels at gain 0.
const Bytes kSingleEnded = {0x08, 0x00, 0x08, 0x00, 0x18, 0x00, 0x28, 0x00, 0x38,
                            0x00, 0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00};
// The first byte, L, counts what follows it up to the two sums: 251, the device address 140 and
// the type 13 make 3.
const Bytes kRead = {0x03, 0xFB, 0x8C, 0x0D, 0x98, 0x26};
// Channel 3 at gain 5 (calpga 5).
const Bytes kWrite = {0x15, 0xFB, 0x8C, 0x0F, 0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05,
                      0x38, 0x00, 0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00, 0xC0, 0x7E};

// The test's own sums (A adds each byte, B adds A, carries folded back in).
Bytes with_sums(Bytes m) {
    // End-around carry keeps both sums in a byte. For 3, 251, 140, 13, A runs 3, 254, 139, 152 and
    // B runs 3, 2, 141, 38, giving the 0x98 0x26 that ends kRead.
    unsigned a = 0, b = 0;
    for (uint8_t v : m) {
        a += v;
        if (a > 255) a = (a + 1) & 0xFF;
        b += a;
        if (b > 255) b = (b + 1) & 0xFF;
    }
    m.push_back(uint8_t(a));
    m.push_back(uint8_t(b));
    return m;
}

// Talks to the bus through a registered client on the configuration port. A refusal on the bus is
// still an ordinary reply 173, with the refusal code in its body.
class CnpBus : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        // The socket needs the address and port block of the running simulator, so it is made
        // after start().
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
    Bytes exchange(const Bytes& message) {
        auto r = c->ask(41, message);
        // No reply becomes a one-byte body that no expectation here equals, so a time-out fails
        // the caller's comparison instead of dereferencing an empty optional.
        if (!r) return {0xEE};
        EXPECT_EQ(r->code, 173);
        return r->body;
    }
};

TEST_F(CnpBus, TheBoardIsListedReadAndWritten) {
    start_registered();
    auto devices = c->ask(54);
    // The list uses 20 bytes a device, with the bus address in the first two.
    ASSERT_EQ(devices->body.size(), 20u);
    EXPECT_EQ(g16(devices->body, 0), 140);
    EXPECT_EQ(g16(devices->body, 2), 32);

    Bytes want = {21, 251, 140, 13};
    want.insert(want.end(), kSingleEnded.begin(), kSingleEnded.end());
    EXPECT_EQ(exchange(kRead), with_sums(want));
    const auto ev = sim->events();
    EXPECT_NE(std::find(ev.begin(), ev.end(),
                        "cnp message 03FB8C0D9826 to 140: aux A/D configuration read"),
              ev.end());
    // A padding byte after the sums is no fault.
    Bytes padded = kRead;
    padded.push_back(0);
    EXPECT_EQ(exchange(padded), with_sums(want));

    EXPECT_EQ(exchange(kWrite), with_sums({3, 251, 140, 15}));
    // Dropping the four header bytes and the two sums leaves the 18 configuration bytes the board
    // stores.
    const Bytes stored(kWrite.begin() + 4, kWrite.end() - 2);
    EXPECT_EQ(sim->record("auxad"), stored);
    Bytes again = {21, 251, 140, 13};
    again.insert(again.end(), stored.begin(), stored.end());
    EXPECT_EQ(exchange(kRead), with_sums(again));
}

TEST_F(CnpBus, EveryRefusalHasItsCode) {
    start_registered();
    // In the six-byte read, index 4 is sum A and index 5 is sum B, so each copy breaks just one of
    // them.
    Bytes bad_a = kRead;
    ++bad_a[4];
    Bytes bad_b = kRead;
    ++bad_b[5];
    // L is 20, which is 3 header bytes and 17 of data. The sums are right, so only the length can
    // cause the refusal.
    Bytes short_write = with_sums(
        {20, 251, 140, 15, 8, 0, 8, 0, 0x18, 0, 0x28, 0, 0x38, 0, 0x48, 0, 0x58, 0, 0x68, 0, 0x78});
    // Code 1 means no device at the address, 2 a malformed message or wrong length, and 3 a
    // missing or unknown type. Most cases carry correct sums so that the intended check is the one
    // that refuses.
    struct Case {
        const char* what;
        Bytes message;
        uint8_t code;
    } cases[] = {
        {"nobody at 141", with_sums({3, 251, 141, 13}), 1},
        {"sum A", bad_a, 2},
        {"sum B", bad_b, 2},
        {"sums cut off", {3, 251, 140, 13, 0x98}, 2},
        {"L 1", with_sums({1, 251}), 2},
        {"L 34", {34, 251, 140, 13, 0, 0}, 2},
        {"not 251", with_sums({3, 250, 140, 13}), 2},
        {"nothing at all", {}, 2},
        {"a write of 17 bytes", short_write, 2},
        {"a read with data", with_sums({4, 251, 140, 13, 0}), 2},
        {"empty message", with_sums({2, 251, 140}), 3},
        {"unknown type", with_sums({3, 251, 140, 1}), 3},
    };
    for (const Case& k : cases)
        EXPECT_EQ(exchange(k.message), (Bytes{k.code, 0})) << k.what;
    EXPECT_EQ(sim->record("auxad"), kSingleEnded) << "nothing refused was stored";
}

TEST_F(CnpBus, WithoutTheBoardNothingAnswers) {
    v610sim::SimConfig cfg;
    cfg.aux_ad_board = false;
    start_registered(cfg);
    EXPECT_TRUE(c->ask(54)->body.empty());
    // An absent board gives the same code as an address nobody uses.
    EXPECT_EQ(exchange(kRead), (Bytes{1, 0}));
}

TEST_F(CnpBus, TheBoardKeepsItsConfigurationOverAReboot) {
    start_registered();
    ASSERT_EQ(exchange(kWrite), with_sums({3, 251, 140, 15}));
    // The reboot drops the registration, so the client waits out 15 simulated seconds and
    // registers again. The board's record must survive although nothing was saved.
    ASSERT_EQ(c->ask(25, {0, 2})->code, 160); // reboot without saving
    advance_s(15);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(sim->record("auxad"), Bytes(kWrite.begin() + 4, kWrite.end() - 2));
}

} // namespace

namespace {

// The power unit at 100 with --smu: listed after the board, its identity
// with the tag and version where a client reads them, each block read,
// written whole and answered as read, and a wrong length refused.
TEST_F(CnpBus, ThePowerUnitAnswersIdentityAndBothBlocks) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        v610sim::SimConfig cfg;
        cfg.smu = true;
        cfg.smu_tag_id = 0x1234;
        cfg.smu_version = uint8_t(version);
        // The second pass has to stop the first simulator before start() replaces it.
        if (sim) TearDown();
        start_registered(cfg);
        auto devices = c->ask(54);
        // Two entries of 20 bytes: the A/D board first, then the power unit from offset 20.
        ASSERT_EQ(devices->body.size(), 40u);
        EXPECT_EQ(g16(devices->body, 20), 100);
        EXPECT_EQ(g16(devices->body, 22), 13);

        const Bytes id = exchange(with_sums({3, 251, 100, 6}));
        // L is 11, so the whole message is 1 + 11 + 2 sum bytes.
        ASSERT_EQ(id.size(), 14u);
        EXPECT_EQ(id[0], 11);
        EXPECT_EQ(id[3], 7);
        EXPECT_EQ(g16(id, 8), 0x1234);
        EXPECT_EQ(id[10], version);
        EXPECT_EQ(id, with_sums(Bytes(id.begin(), id.begin() + 12)));

        Bytes block(16);
        for (size_t i = 0; i < 16; ++i)
            block[i] = uint8_t(0xA0 + i);
        // Each row holds the write type, the read type, the shared answer type and the block's
        // offset in the simulator's 32 held bytes. L is 19, from 3 header bytes and 16 of data.
        for (auto [write, read, answer, at] :
             {std::tuple{8, 10, 9, 0}, std::tuple{11, 13, 12, 16}}) {
            Bytes m = {19, 251, 100, uint8_t(write)};
            m.insert(m.end(), block.begin(), block.end());
            Bytes want = {19, 251, 100, uint8_t(answer)};
            want.insert(want.end(), block.begin(), block.end());
            EXPECT_EQ(exchange(with_sums(m)), with_sums(want)) << write;
            EXPECT_EQ(exchange(with_sums({3, 251, 100, uint8_t(read)})), with_sums(want)) << read;
            const auto held = sim->smu_blocks();
            EXPECT_EQ(Bytes(held.begin() + at, held.begin() + at + 16), block) << write;
        }
        // A read with a data byte and a write without data both fail on length; type 99 fails as
        // unknown.
        EXPECT_EQ(exchange(with_sums({4, 251, 100, 10, 0})), (Bytes{2, 0}));
        EXPECT_EQ(exchange(with_sums({3, 251, 100, 8})), (Bytes{2, 0}));
        EXPECT_EQ(exchange(with_sums({3, 251, 100, 99})), (Bytes{3, 0}));
    }
}

TEST_F(CnpBus, WithoutTheOptionThePowerUnitIsAbsent) {
    start_registered();
    EXPECT_EQ(c->ask(54)->body.size(), 20u);
    EXPECT_EQ(exchange(with_sums({3, 251, 100, 6})), (Bytes{1, 0}));
}

} // namespace
