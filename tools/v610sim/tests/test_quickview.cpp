// QuickView (95 -> 202): entries per masked channel and second, at most ten
// a reply, the advance covering the seconds sent, a wait when nothing is new.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {

// Requests QuickView data for a start second and a channel mask, and checks which channels and
// seconds come back. request() builds the 6-byte body and entries() unpacks the reply into these
// structs, each holding one channel's 40 samples for one second. The fixture registers a client
// before each test, and the tests move the simulator's clock with advance_s() and compute expected
// seconds from now().
struct Entry {
    uint16_t channel, shift, offset;
    std::vector<int64_t> samples;
};

// The reply's entries, decoded here from the wire layout.
std::vector<Entry> entries(const Bytes& b) {
    std::vector<Entry> v;
    // An entry takes 52 bytes behind the 12-byte header. Testing its end against the body size
    // keeps a count that is too large from reading past the reply.
    for (size_t i = 0; i < g16(b, 6) && 12 + (i + 1) * 52 <= b.size(); ++i) {
        const size_t at = 12 + i * 52;
        Entry e{g16(b, at), g16(b, at + 2), g16(b, at + 4), {}};
        // The cast to int32_t keeps the sign of a negative first sample.
        const int64_t first = int32_t(g32(b, at + 8));
        e.samples.push_back(first);
        // Each signed byte is a difference from the first sample, not from the one before, scaled
        // by 2 to the shift. With first 1000, shift 3 and byte 0xFE (-2), the sample is 1000 - 2 *
        // 8 = 984.
        for (size_t k = 0; k < 39; ++k)
            e.samples.push_back(first + int64_t(int8_t(b[at + 12 + k])) * (int64_t(1) << e.shift));
        v.push_back(e);
    }
    return v;
}

Bytes request(uint32_t from, uint16_t mask) {
    Bytes b = be(from, 4);
    const Bytes m = be(mask, 2);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

} // namespace

class SimQuickView : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void SetUp() override {
        start();
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
    uint32_t now() const { return uint32_t(sim->datalogger_time()); }
};

TEST_F(SimQuickView, TheFirstRequestStartsTenSecondsBackWithEveryMaskedChannel) {
    advance_s(30);
    // Read before the request, because the reply's start second is checked against it.
    const uint32_t t = now();
    auto r = c->ask(95, request(0, 0x3F));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->code, 202);
    EXPECT_EQ(g32(r->body, 0), t - 10);
    EXPECT_EQ(g16(r->body, 4), 1); // six channels: one second fits in ten entries
    EXPECT_EQ(g16(r->body, 8), 0x3F);
    const auto es = entries(r->body);
    ASSERT_EQ(es.size(), 6u);
    for (uint16_t ch = 0; ch < 6; ++ch) {
        EXPECT_EQ(es[ch].channel, ch);
        EXPECT_EQ(es[ch].shift, ch);
        const auto truth = v610sim::quickview_truth(1, ch, t - 10);
        EXPECT_EQ(es[ch].samples, std::vector<int64_t>(truth.samples.begin(), truth.samples.end()));
    }
}

TEST_F(SimQuickView, OneChannelGetsTenSecondsAndASkippedSecondIsCoveredButNotSent) {
    advance_s(30);
    // Twenty seconds back leaves more than ten seconds of data, so the limit of ten is what ends
    // the reply.
    const uint32_t from = now() - 20;
    sim->skip_quickview_second(from + 2);
    auto r = c->ask(95, request(from, 0x10));
    ASSERT_TRUE(r);
    // The advance still counts the skipped second: ten seconds covered, nine entries sent.
    EXPECT_EQ(g16(r->body, 4), 10);
    const auto es = entries(r->body);
    ASSERT_EQ(es.size(), 9u);
    std::vector<uint16_t> offsets;
    for (const Entry& e : es) {
        EXPECT_EQ(e.channel, 4);
        offsets.push_back(e.offset);
    }
    EXPECT_EQ(offsets, (std::vector<uint16_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(SimQuickView, NothingNewWaitsASecond) {
    advance_s(30);
    const uint32_t t = now();
    // Sent without ask(), because the test must see that no reply is there before the clock moves.
    c->send_packet(stamp(95, c->next_seq++, request(t, 0x01)));
    sync();
    EXPECT_FALSE(c->recv_packet(0).has_value());
    advance_s(1);
    auto raw = c->recv_packet(1000);
    ASSERT_TRUE(raw.has_value());
    Pkt p;
    ASSERT_TRUE(parse(*raw, p));
    EXPECT_EQ(p.code, 202);
    EXPECT_EQ(g32(p.body, 0), t);
    EXPECT_EQ(g16(p.body, 4), 1);
    EXPECT_EQ(entries(p.body).size(), 1u);
}

TEST_F(SimQuickView, ABodyOfAnotherLengthIsRefused) {
    // Four bytes hold the start second only; the channel mask is missing.
    auto r = c->ask(95, be(0, 4));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 162);
    EXPECT_EQ(r->error(), 4);
}
