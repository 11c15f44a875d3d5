// Seeded fault plans: reproducible logs, drops, duplicates, stale acknowledges,
// wrong codes and injected error replies.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {
// Runs a simulator under configured fault plans and checks what its request log and the client's
// socket show afterwards. Each test puts a plan in the config before start(), sends packets with
// known sequence numbers, and reads the log or the replies. outcomes() reduces a log to
// "sequence:outcome" strings, so two runs can be compared without other log fields taking part.
// Tests that start the simulator more than once stop it at the end of each round.
std::vector<std::string> outcomes(const std::vector<v610sim::LogEntry>& log) {
    std::vector<std::string> v;
    for (const auto& e : log)
        v.push_back(std::to_string(e.sequence) + ":" + e.outcome);
    return v;
}
} // namespace

class SimFaultPlans : public SimFixture {};

TEST_F(SimFaultPlans, SameSeedSameLog) {
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        v610sim::SimConfig cfg;
        // Both runs get the same string, seed included; a different seed or rate in one of them
        // would break the comparison below.
        cfg.faults =
            "ctl:drop=20,dup=20,crc=10,stale=10,wrong=10,reorder=10;in:drop=10,dup=10;seed=7";
        start(cfg);
        auto c = udp(0);
        // Sixty requests give the low rates enough chances for the fault labels searched below to
        // turn up.
        for (int i = 0; i < 60; ++i) {
            c->send_packet(stamp(56, uint16_t(i), {0, 0, 0, uint8_t(i)}));
            sync();
        }
        advance_s(2); // reordered replies held back go out
        runs.push_back(outcomes(sim->request_log()));
        sim->stop();
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Joining the outcomes lets one search cover the run. A leading plus finds a fault added to an
    // earlier part of the outcome, while "dup+" finds a duplicate followed by something more.
    std::string all;
    for (const auto& s : runs[0])
        all += s + " ";
    for (const char* f : {"drop", "+dup", "+crc", "+stale-ack", "+wrong-code", "dup+"})
        EXPECT_NE(all.find(f), std::string::npos) << f << " never happened in: " << all;
}

TEST_F(SimFaultPlans, FullDropIsSilence) {
    v610sim::SimConfig cfg;
    cfg.faults = "ctl:drop=100";
    start(cfg);
    auto c = udp(0);
    for (int i = 0; i < 5; ++i)
        expect_silence(*c, 56, {0, 0, 0, uint8_t(i)});
    // A dropped request is still logged, so the log shows the drop that the client sees only as
    // silence.
    for (const auto& e : sim->request_log())
        EXPECT_EQ(e.outcome, "drop");
}

TEST_F(SimFaultPlans, ReachTheClient) {
    struct Case {
        const char* plan;
        int packets;
        bool same;     // duplicates are identical
        // The request has sequence 40, so a stale acknowledge of 39 gives 39 - 40 = -1.
        int ack_delta; // acknowledge minus the request's sequence
        bool wrong_code;
        bool bad_crc;
    } cases[] = {
        {"ctl:dup=100", 2, true, 0, false, false},
        {"ctl:stale=100", 1, false, -1, false, false},
        {"ctl:wrong=100", 1, false, 0, true, false},
        {"ctl:crc=100", 1, false, 0, false, true},
    };
    for (const Case& k : cases) {
        v610sim::SimConfig cfg;
        cfg.faults = k.plan;
        start(cfg);
        auto c = udp(0);
        c->send_packet(stamp(56, 40, {0, 0, 0, 1}));
        sync();
        std::vector<Bytes> raw;
        while (auto r = c->recv_packet(0))
            raw.push_back(*r);
        // This must stop the test on a mismatch, because raw[0] and raw[1] are indexed below.
        ASSERT_EQ(int(raw.size()), k.packets) << k.plan;
        if (k.same) {
            EXPECT_EQ(raw[0], raw[1]);
        }
        Pkt p;
        // A reply with a bad CRC does not parse, so its acknowledge and code are left unchecked.
        bool good = parse(raw[0], p);
        EXPECT_EQ(good, !k.bad_crc) << k.plan;
        if (good) {
            EXPECT_EQ(int(p.ack) - 40, k.ack_delta) << k.plan;
            EXPECT_EQ(p.code != 56, k.wrong_code) << k.plan;
        }
        sim->stop();
    }
}

TEST_F(SimFaultPlans, InjectedErrorsAndAllowLists) {
    v610sim::SimConfig cfg;
    // Command 28 is answered with error 8 two times; the third request gets its normal reply 167.
    cfg.faults = "err:28=8x2";
    start(cfg);
    auto c = udp(0);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(c->ask(28)->error(), 8);
    EXPECT_EQ(c->ask(28)->error(), 8);
    EXPECT_EQ(c->ask(28)->code, 167);
    sim->inject_error(27, 0, 0); // always: no permission
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c->ask(27)->error(), 0);
    // A code of -1 takes the injected error away again, so 27 returns its record.
    sim->inject_error(27, -1);
    EXPECT_EQ(c->ask(27)->code, 166);
    // This client is not covered by the list {1}, so 36 is refused with the given error 7.
    sim->restrict_command(36, {1}, 7);
    EXPECT_EQ(c->ask(36)->error(), 7);
    auto log = sim->request_log();
    // Index 2 counts the registration's own requests, so another request ahead of the first 28 can
    // move it off the injected errors.
    EXPECT_EQ(log[2].outcome, "err=8");
    // A port taken down is silent.
    sim->set_port_down(0, true);
    expect_silence(*c, 56, {0, 0, 0, 1});
    sim->set_port_down(0, false);
    EXPECT_EQ(c->ask(56, {0, 0, 0, 2})->code, 56);
    // Unsolicited packets reach the registered client.
    sim->send_unsolicited(0, 169, {0, 0, 0, 0});
    auto u = c->recv_packet(3000);
    ASSERT_TRUE(u);
    Pkt p;
    ASSERT_TRUE(parse(*u, p));
    EXPECT_EQ(p.code, 169);
}
