// Status 31: packing, re-requests, pushed messages, flags, general status clock;
// poll 20 and ping 56.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

// Drives command 31 from one registered client: a request carries a 32-bit mask of wanted blocks,
// and the reply (169) starts with a mask of what it holds, followed by those blocks in bit order.
// walk() steps over them to prove that mask and length agree, and the tests then read fields at
// fixed offsets. start_registered() has to run first in each test, since c is null until then. The
// poll and ping tests at the end use a fixture of their own and never register.
class SimStatus : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    // Persona and model have to be in cfg before the call, because the simulator is started with
    // it here. The helper returns void since ASSERT_EQ can only be used in a void function.
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
    // Walks a reply's blocks; returns the bits present and checks lengths.
    static uint32_t walk(const Bytes& body) {
        uint32_t mask = g32(body, 0);
        // Bit 31 marks a pushed message, 84 bytes long, which comes before the block of bit 0.
        // With mask 0x80000001 the walk starts at 88, adds 52 and must end at 140.
        size_t at = 4 + ((mask & 0x80000000u) ? 84 : 0);
        // Only bits 0 to 22 have blocks. Flags such as 29 and 30 add no bytes, so the loop passes
        // them by.
        for (int bit = 0; bit <= 22; ++bit) {
            if (!(mask & (1u << bit))) continue;
            size_t len;
            switch (bit) {
            case 4:
            case 6:
            case 7:
            case 21:
            case 22:
                // These blocks vary in size and give their own length in their second word.
                len = g16(body, at + 2);
                break;
            case 18:
            case 19:
                // These two give their length in the first word instead.
                len = g16(body, at);
                break;
            default: {
                // The zeros stand at the bits handled by the cases above, so they are never used
                // as a length.
                static const size_t fixed[23] = {52, 84, 20, 32, 0,  28, 0, 0, 32,  32, 32, 32,
                                                 36, 36, 36, 76, 48, 16, 0, 0, 480, 0,  0};
                len = fixed[bit];
            }
            }
            at += len;
        }
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_EQ(at, body.size()) << "blocks do not add up to the reply length";
        return mask;
    }
};

TEST_F(SimStatus, Mask255FitsOneReply) {
    start_registered();
    auto r = c->ask(31, be(255, 4));
    ASSERT_EQ(r->code, 169);
    EXPECT_EQ(walk(r->body), 255u);
    EXPECT_LE(r->body.size(), 564u);
}

TEST_F(SimStatus, SplitRepliesCompleteOnReRequest) {
    start_registered();
    // More threads and ARP entries enlarge the variable blocks, so that even the first eight no
    // longer fit one reply.
    sim->set_thread_count(30);
    sim->set_arp_count(16);
    for (uint32_t want : {0xFFu, 0x7FFFFFu}) {
        uint32_t left = want;
        int rounds = 0;
        while (left && rounds < 10) {
            auto r = c->ask(31, be(left, 4));
            ASSERT_EQ(r->code, 169);
            EXPECT_LE(r->body.size(), 564u);
            // Cutting to bits 0 to 22 drops the flags, which were not asked for and must not count
            // as blocks.
            uint32_t got = walk(r->body) & 0x7FFFFF;
            // A reply without any block would make no progress, so it ends the test at once.
            ASSERT_NE(got, 0u);
            // The simulator may send fewer blocks than asked for but no others. What did arrive is
            // taken out of the next request.
            EXPECT_EQ(got & ~left, 0u);
            left &= ~got;
            ++rounds;
        }
        EXPECT_EQ(left, 0u);
        // More than one round proves that the reply really was split; otherwise the loop would
        // have tested nothing.
        EXPECT_GT(rounds, 1);
    }
}

TEST_F(SimStatus, PushedMessageOnceAndFlags) {
    start_registered();
    auto other = udp(1);
    ASSERT_EQ(other->register_with(kSerial, kSpecialCode)->code, 160);
    sim->push_user_message(ip4("10.0.0.9"), "hello");
    auto r = c->ask(31, be(1, 4));
    uint32_t m = walk(r->body);
    // Bit 31 for the message plus bit 0 for the block asked for. The message's address follows the
    // mask at offset 4, its text length is at 8 and the text starts at 9.
    EXPECT_EQ(m, 0x80000001u);
    EXPECT_EQ(g32(r->body, 4), ip4("10.0.0.9"));
    EXPECT_EQ(r->body[8], 5); // the text is a short string
    EXPECT_EQ(std::string(r->body.begin() + 9, r->body.begin() + 14), "hello");
    EXPECT_EQ(walk(c->ask(31, be(1, 4))->body), 1u);
    // Another client's 23 raises bit 30 for this one only.
    Bytes dp(52, 0);
    dp[1] = 2;
    ASSERT_EQ(other->ask(23, dp)->code, 160);
    // A request for no blocks returns just the flags. Reading clears them, so the second request
    // gives 0.
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0x40000000u);
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0u);
    EXPECT_EQ(g32(other->ask(31, be(0, 4))->body, 0) & 0x40000000u, 0u);
    sim->raise_flag(29);
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0x20000000u);
}

TEST_F(SimStatus, GeneralStatusFollowsTheClock) {
    start_registered();
    advance_s(125.5);
    auto r = c->ask(31, be(1, 4));
    ASSERT_EQ(walk(r->body), 1u);
    // Skips the reply's mask, so that g + n is offset n inside block 0.
    const size_t g = 4;
    // The two fields are checked by their sum. 125.5 s counts as 125, as only whole seconds show.
    EXPECT_EQ(g32(r->body, g + 8) + g32(r->body, g + 48), v610sim::kDefaultFakeStartTime + 125u);
    EXPECT_EQ(g32(r->body, g + 12), v610sim::kHealthyClockPhaseUs);
    // Bits 7, 6 and 0 must all be set; the other bits are left open.
    EXPECT_EQ(g16(r->body, g + 2) & 0xC1, 0xC1);
    EXPECT_EQ(g16(r->body, g + 4), 2);
    // 33 with word 1 = 0 sets the VCO value.
    ASSERT_EQ(c->ask(33, {0x07, 0xD0, 0, 0})->code, 160);
    EXPECT_EQ(g16(c->ask(31, be(1, 4))->body, g + 38), 2000);
}

TEST_F(SimStatus, ClockPhaseOfALockedClockIsAFewMicroseconds) {
    // The phase says where the sampling clock stands against the second's
    // edge, not when the block was read: it stays small and the same at any
    // fraction of the second.
    start_registered();
    // The steps add up to 0, 0.25, 0.5, 0.625, 1.0, 1.999 and 2.499 s, so the block is read on the
    // second's edge, just before one and in between.
    const double steps[] = {0.0, 0.25, 0.25, 0.125, 0.375, 0.999, 0.5};
    const size_t g = 4;
    for (double step : steps) {
        advance_s(step);
        auto r = c->ask(31, be(1, 4));
        ASSERT_EQ(walk(r->body), 1u);
        const uint32_t phase = g32(r->body, g + 12);
        // The bound guards the constant as well: changing kHealthyClockPhaseUs to a large value
        // would still pass the equality below.
        EXPECT_LT(phase, 10u) << "after a further " << step << " s";
        EXPECT_EQ(phase, v610sim::kHealthyClockPhaseUs) << "after a further " << step << " s";
    }
}

TEST_F(SimStatus, GeneralStatusHistoryFromThePersonaGrows) {
    v610sim::SimConfig cfg;
    // Each line gives a block, a byte offset in it and the bytes in hex. 00015F90 is 90000, so 30
    // s after the start the total reads 90030.
    cfg.persona = {"status0 16 00015F90", "status0 24 12345678", "status0 28 00000007"};
    start_registered(cfg);
    advance_s(30);
    const size_t g = 4;
    auto r = c->ask(31, be(1, 4));
    EXPECT_EQ(g32(r->body, g + 16), 90000u + 30u) << "total time: before this boot and since";
    EXPECT_EQ(g32(r->body, g + 20), 30u) << "power-on time: since boot only";
    EXPECT_EQ(g32(r->body, g + 24), 0x12345678u);
    EXPECT_EQ(g32(r->body, g + 28), 7u);
    // A resync counts on from the persona's and moves the time of the last.
    ASSERT_EQ(c->ask(25, be(0x0004, 2))->code, 160);
    r = c->ask(31, be(1, 4));
    EXPECT_EQ(g32(r->body, g + 28), 8u);
    // The test moves no time between the resync and this read, so the two times must be equal.
    EXPECT_EQ(g32(r->body, g + 24), g32(r->body, g + 8));
}

TEST_F(SimStatus, PartialStatusLeavesBlocksOut) {
    start_registered();
    sim->set_partial_status(0x22);
    // 0x22 is bits 1 and 5, and 255 without them is 0xDD. The reply's own mask drops them too, so
    // walk() still adds up.
    EXPECT_EQ(walk(c->ask(31, be(255, 4))->body), 0xDDu);
}

TEST_F(SimStatus, PllInterfaceAndFrontEndBlocksMove) {
    v610sim::SimConfig cfg;
    cfg.model = v610sim::Model::V615;
    start_registered(cfg);
    advance_s(61.2);
    auto r = c->ask(31, be((1u << 5) | (1u << 12) | (1u << 21), 4));
    ASSERT_EQ(walk(r->body), (1u << 5) | (1u << 12) | (1u << 21));
    // The three blocks follow each other in bit order: block 5 at 4, block 12 at 32 (28 bytes on)
    // and block 21 at 68 (36 bytes on).
    size_t at = 4;
    EXPECT_EQ(g16(r->body, at + 26), 0xC0);   // locked
    // 61.2 s gives 61000 and not 61200: the count is in milliseconds but moves by whole seconds.
    EXPECT_EQ(g32(r->body, at + 20), 61000u); // since lock, ms
    at += 28;
    EXPECT_EQ(g16(r->body, at + 8), 0); // serial 1's own number
    at += 36;
    EXPECT_EQ(g16(r->body, at), 2); // two front ends
    // One record per front end, 60 bytes apart, with the same fields at the same offsets.
    for (size_t side : {size_t(4), size_t(64)}) {
        EXPECT_EQ(g16(r->body, at + side + 20), 0xC0);
        EXPECT_EQ(g32(r->body, at + side + 12), 61000u);
        EXPECT_EQ(g32(r->body, at + side + 32), 61u); // seconds since boot
    }
    // The ethernet block counts the packets of the network as they come and go.
    auto e1 = c->ask(31, be(1u << 15, 4));
    auto e2 = c->ask(31, be(1u << 15, 4));
    EXPECT_EQ(g16(e1->body, 4 + 8), 3);
    EXPECT_EQ(g16(e1->body, 4 + 68), 0x8010);
    // Between the two replies one request came in and one reply went out, so each of these
    // counters rises by exactly one.
    EXPECT_EQ(g32(e2->body, 4 + 44), g32(e1->body, 4 + 44) + 1);
    EXPECT_EQ(g32(e2->body, 4 + 56), g32(e1->body, 4 + 56) + 1);
}

TEST_F(SimStatus, FaultByteAndPllStateFromThePersonaAndClear) {
    v610sim::SimConfig cfg;
    cfg.model = v610sim::Model::V615;
    cfg.persona = {"status0 6 31", "status5 26 0040"};
    start_registered(cfg);
    EXPECT_EQ(c->ask(31, be(1, 4))->body[4 + 6], 0x31);
    EXPECT_EQ(g16(c->ask(31, be(1u << 5, 4))->body, 4 + 26), 0x40);
    // The persona's fault byte stays through reads, and it takes this command to clear it.
    ASSERT_EQ(c->ask(25, be(0x1000, 2))->code, 160);
    EXPECT_EQ(c->ask(31, be(1, 4))->body[4 + 6], 0);
}

// ---------------------------------------------------------------- poll and ping

class SimPoll : public SimFixture {};

TEST_F(SimPoll, AnswerRuleTable) {
    start();
    auto c = udp(0);
    // Bits 8 to 15 of the serial number, which is byte 6 when its eight bytes are sent high byte
    // first.
    const uint16_t byte6 = uint16_t((kSerial >> 8) & 0xFF);
    struct Case {
        v610sim::PollMode mode;
        uint16_t maximum, round;
        bool answered;
    } cases[] = {
        {v610sim::PollMode::Byte6, 0, 0, true},
        {v610sim::PollMode::Byte6, 0, 5, true},
        {v610sim::PollMode::Byte6, 255, byte6, true},
        {v610sim::PollMode::Byte6, 255, uint16_t(byte6 + 1), false},
        {v610sim::PollMode::Always, 255, 3, true},
        {v610sim::PollMode::Never, 0, 0, false},
    };
    // In Byte6 mode a maximum of 0 lets any round through, while 255 needs the round to equal byte
    // 6, so byte6 + 1 gets silence. The other two modes ignore both numbers.
    for (const Case& k : cases) {
        sim->set_poll_mode(k.mode);
        Bytes body = be(k.maximum, 2);
        Bytes round = be(k.round, 2);
        body.insert(body.end(), round.begin(), round.end());
        if (!k.answered) {
            expect_silence(*c, 20, body);
            continue;
        }
        auto r = c->ask(20, body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 163);
        ASSERT_EQ(r->body.size(), 16u);
        EXPECT_EQ(g64(r->body, 0), kSerial);
        EXPECT_EQ(g32(r->body, 8), v610sim::kDefaultPropertyTag);
    }
}

TEST_F(SimPoll, ShortReplyAndPingEcho) {
    v610sim::SimConfig cfg;
    cfg.poll_reply_short = true;
    start(cfg);
    auto c = udp(1);
    auto r = c->ask(20, {0, 0, 0, 0});
    ASSERT_EQ(r->body.size(), 8u);
    // The echo must keep the body's length as well as its bytes, so a 4-byte and an 8-byte body
    // are tried.
    for (const Bytes& body : {Bytes{0, 0, 0, 7}, Bytes{0, 2, 0, 1, 0, 0, 0, 42}}) {
        auto p = c->ask(56, body);
        ASSERT_EQ(p->code, 56);
        EXPECT_EQ(p->body, body);
        EXPECT_EQ(p->ack, c->next_seq - 1);
    }
}
