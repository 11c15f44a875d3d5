// QuickView's core without a window: the reply decoder, the conversion
// factors, the rings and the strips as the plot draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "brannox/opercmd/model/quickview.h"
#include "common/byteorder.h"

using namespace quickview;

namespace {

// One entry of a reply as the test cases write it. Channels count from 0, so channel 5 here is the
// one labelled "Channel 6".
struct TEntrySpec {
    uint16_t channel;
    uint16_t shift;
    uint16_t offset;
    int32_t first;
    std::vector<int8_t> d; // d1, d2, ...
};

// Builds a reply as the datalogger sends it, with big-endian words. A count of -1 writes the true
// number of entries; any other value lets the head claim more or fewer than follow.
std::vector<uint8_t> reply(uint32_t base, uint16_t advance, uint16_t mask,
                           const std::vector<TEntrySpec>& entries, int count = -1) {
    std::vector<uint8_t> b(kReplyHead, 0);
    put_be32(b.data(), base);
    put_be16(b.data() + 4, advance);
    put_be16(b.data() + 6, uint16_t(count < 0 ? int(entries.size()) : count));
    put_be16(b.data() + 8, mask);
    for (const TEntrySpec& e : entries) {
        // Channel, shift and time offset are at bytes 0, 2 and 4, the first sample at 8 and the
        // differences from 12 on. Bytes 6 and 7, and differences not given, stay 0.
        std::vector<uint8_t> x(kEntrySize, 0);
        put_be16(x.data(), e.channel);
        put_be16(x.data() + 2, e.shift);
        put_be16(x.data() + 4, e.offset);
        put_be32(x.data() + 8, uint32_t(e.first));
        for (size_t k = 0; k < e.d.size(); ++k)
            x[12 + k] = uint8_t(e.d[k]);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

TQuickReply decode(const std::vector<uint8_t>& b) {
    TQuickReply r;
    EXPECT_TRUE(decode_reply(b.data(), b.size(), r));
    return r;
}

// Seconds base..base+n-1 of one channel, each flat at its own value.
TQuickReply seconds(uint32_t base, int n, uint16_t channel = 0, std::vector<uint32_t> times = {}) {
    TQuickReply r;
    r.base_time = base;
    r.advance = uint16_t(n);
    r.mask = uint16_t(1u << channel);
    for (int k = 0; k < n; ++k) {
        TQuickEntry e;
        e.channel = channel;
        // The offset is relative to the base time: times {100, 102} with base 100 give 0 and 2,
        // which leaves second 101 out.
        e.second_offset = uint16_t(times.empty() ? uint32_t(k) : times[size_t(k)] - base);
        // The value tells the seconds apart: with base 100, second 105 is at 50.
        e.samples.fill(int64_t(k) * 10);
        e.samples[1] += 1; // not flat, so the strip has a scale
        r.entries.push_back(e);
    }
    return r;
}

std::vector<std::string> labels(const std::vector<TPaintOp>& ops) {
    std::vector<std::string> v;
    // Keeps the part before the "=", so "WIN=0" becomes "WIN". A label without one, such as a
    // channel's name, is kept whole.
    for (const TPaintOp& op : ops)
        if (op.kind == TPaintOp::label) v.push_back(op.text.substr(0, op.text.find('=')));
    return v;
}

size_t count_kind(const std::vector<TPaintOp>& ops, TPaintOp::Kind k) {
    return size_t(
        std::count_if(ops.begin(), ops.end(), [k](const TPaintOp& o) { return o.kind == k; }));
}

} // namespace

TEST(QuickViewDecode, SamplesAreTheFirstPlusEachDifferenceShifted) {
    // With shift 3 a difference counts eightfold: 1000 - 2 * 8 = 984 and 1000 + 5 * 8 = 1040. A
    // shift of 0x23 keeps its low five bits, which are 3 again. In the third case every sample is
    // -5 + 1 = -4, since differences do not add up.
    struct Case {
        const char* what;
        uint16_t shift;
        int32_t first;
        std::vector<int8_t> d;
        std::vector<int64_t> want; // samples 0, 1, 2, ...
    } cases[] = {
        {"shift 3", 3, 1000, {-2, 5}, {1000, 984, 1040}},
        {"only the low five bits of the shift count", 0x23, 1000, {-2, 5}, {1000, 984, 1040}},
        {"from the first, not the previous", 0, -5, {1, 1, 1}, {-5, -4, -4, -4}},
        {"64 bits: no wrap past 32",
         31,
         INT32_MAX,
         {127, -128},
         {INT32_MAX, int64_t(INT32_MAX) + 127 * (int64_t(1) << 31),
          int64_t(INT32_MAX) - 128 * (int64_t(1) << 31)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TQuickReply r = decode(reply(500, 1, 1, {{0, c.shift, 0, c.first, c.d}}));
        ASSERT_EQ(r.entries.size(), 1u);
        for (size_t k = 0; k < c.want.size(); ++k)
            EXPECT_EQ(r.entries[0].samples[k], c.want[k]) << "sample " << k;
    }
}

TEST(QuickViewDecode, TakesOnlyWhatTheReplyHoldsAndChannelsUpToSix) {
    // The count says three, the reply holds two; the second names channel 7.
    const std::vector<uint8_t> b = reply(1000, 2, 0x3F, {{5, 0, 0, 1, {}}, {6, 0, 0, 2, {}}}, 3);
    const TQuickReply r = decode(b);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].channel, 5);
    EXPECT_EQ(r.base_time, 1000u);
    EXPECT_EQ(r.advance, 2);

    TQuickReply none;
    // One byte less than the head is refused outright, whereas a complete head with a short entry
    // is a valid reply that holds no seconds.
    EXPECT_FALSE(decode_reply(b.data(), kReplyHead - 1, none));
    // A last entry cut short is not taken.
    EXPECT_TRUE(decode_reply(b.data(), kReplyHead + kEntrySize - 1, none));
    EXPECT_TRUE(none.entries.empty());
}

TEST(QuickViewFactors, FromTheGainSettingsOfEitherModel) {
    const double f = kBaseFactor;
    // The inputs are, in order: whether it is a V615, the gain word, the PGA word, the chip flags,
    // the two chip types, whether it is calibrating, and the monitored channel. That last number
    // counts from 1, while the case's channel counts from 0.
    struct Case {
        const char* what;
        TFactorInputs in;
        int channel;
        double want;
    } cases[] = {
        {"V610 gain 0", {false, 0, 0, 0, 0, 0, 0, 0}, 0, f},
        {"V610 gain 1 unchanged", {false, 1, 3, 0, 0, 0, 0, 0}, 0, f},
        {"V610 gain 2 chip 1", {false, 2, 0, 0, 1, 0, 0, 0}, 0, f / 30},
        {"V610 gain 2 chip 2", {false, 2, 0, 0, 2, 0, 0, 0}, 0, f / 20},
        {"V610 channel 4 uses the second chip type", {false, 2 << 6, 0, 0, 2, 1, 0, 0}, 3, f / 30},
        {"V610 first chip 26 bits", {false, 0, 0, 0x0008, 0, 0, 0, 0}, 2, f * 0.25},
        {"V610 second chip 26 bits, channel 1 untouched", {false, 0, 0, 0x0010, 0, 0, 0, 0}, 0, f},
        {"V610 second chip 26 bits", {false, 0, 0, 0x0010, 0, 0, 0, 0}, 5, f * 0.25},
        {"V610 gain 3 PGA 2", {false, 3, 2, 0, 0, 0, 0, 0}, 0, f / 512},
        {"V615 gain 3 PGA 2", {true, 3, 2, 0, 0, 0, 0, 0}, 0, f / 512},
        {"V615 channel 5 PGA field bits 10-11", {true, 3 << 8, 2 << 10, 0, 0, 0, 0, 0}, 4, f / 512},
        {"V615 gain 1 PGA 1", {true, 1, 1, 0, 0, 0, 0, 0}, 0, f / 2},
        {"V615 gain 2 PGA 0", {true, 2, 0, 0, 0, 0, 0, 0}, 0, f / 8},
        {"V615 ignores the chip flags", {true, 0, 0, 0x0008, 0, 0, 0, 0}, 0, f},
        {"V615 calibrating, monitored", {true, 3, 2, 0, 0, 0, 1, 1}, 0, f},
        {"V615 calibrating, other channel monitored", {true, 3, 2, 0, 0, 0, 1, 2}, 0, f / 512},
        {"V615 monitored, not calibrating", {true, 3, 2, 0, 0, 0, 0, 1}, 0, f / 512},
        {"V610 calibrating, monitored", {false, 2, 0, 0, 1, 0, 1, 1}, 0, f / 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gain word has two bits per channel, so 2 << 6 is gain 2 for channel 4 and 3 << 8 is
        // gain 3 for channel 5. The results are compared as multiples of the base factor, such as
        // f / 30 for gain 2 with chip type 1.
        EXPECT_DOUBLE_EQ(conversion_factors(c.in)[size_t(c.channel)], c.want);
    }
}

TEST(QuickViewRings, KeepTheLastSecondsAndDrawFromTheOldest) {
    TQuickView v;
    v.start();
    v.set_plot_size(490, 100);
    v.set_duration(10);
    // Fifteen seconds go into a ring of ten, so 100 to 104 are overwritten and 105 to 114 remain.
    // The next time to ask for follows the reply's advance, 100 + 15 = 115, and not the number of
    // seconds held.
    const TTakeResult r = v.take(seconds(100, 15));
    EXPECT_TRUE(r.taken);
    EXPECT_EQ(r.largest, 10);
    EXPECT_EQ(duration_label(r), "10 Seconds of data");
    EXPECT_EQ(v.next_time(), 115u);
    const TQuickTrace& t = v.trace(0);
    EXPECT_EQ(t.count, 10);
    // In a full ring the next slot to write is also the oldest one, which is where drawing has to
    // begin.
    EXPECT_EQ(t.times[size_t(t.write_pos)], 105u); // the oldest held
    const auto ops = v.paint(false, false);
    // 10 seconds of 40 samples, from the plot's left margin, oldest first.
    EXPECT_EQ(count_kind(ops, TPaintOp::blue_move), 1u);
    // Ten seconds of 40 samples are 400 points: one move to the first and 399 lines.
    EXPECT_EQ(count_kind(ops, TPaintOp::blue_line), 399u);
    EXPECT_EQ(count_kind(ops, TPaintOp::red_line), 0u);
    const auto first = std::find_if(
        ops.begin(), ops.end(), [](const TPaintOp& o) { return o.kind == TPaintOp::blue_move; });
    EXPECT_EQ(first->x1, kTraceLeft);
    // Second 105's samples (50) are the strip's lowest: low in the strip.
    EXPECT_GT(first->y1, t.baseline + v.strip_height() / 2 - 5);
}

TEST(QuickViewRings, AGapBetweenHeldSecondsDrawsARedLine) {
    TQuickView v;
    v.start();
    v.set_plot_size(490, 100);
    // Two seconds are held with 101 missing between them, which makes one gap.
    v.take(seconds(100, 2, 0, {100, 102}));
    const auto ops = v.paint(false, false);
    ASSERT_EQ(count_kind(ops, TPaintOp::red_line), 1u);
    const auto red = std::find_if(ops.begin(), ops.end(),
                                  [](const TPaintOp& o) { return o.kind == TPaintOp::red_line; });
    EXPECT_EQ(red->x1, red->x2);
    // The line spans the strip, as twice its half height in whole pixels, so an odd strip height
    // would give one pixel less.
    EXPECT_EQ(red->y2 - red->y1, v.strip_height() / 2 * 2);
    // The trace goes on from its last point: still one move.
    EXPECT_EQ(count_kind(ops, TPaintOp::blue_move), 1u);
}

TEST(QuickViewRings, AFlatTraceHasNoScaleAndDrawsOnItsBaseline) {
    TQuickView v;
    v.start();
    v.set_plot_size(490, 100);
    TQuickReply r = seconds(100, 1);
    // With all samples equal the range is 0 and no scale can be divided out of it. The scale stays
    // 0, which puts every point on the baseline whatever the samples' value.
    r.entries[0].samples.fill(7);
    v.take(r);
    const auto ops = v.paint(false, false);
    EXPECT_EQ(v.trace(0).scale, 0);
    for (const TPaintOp& o : ops)
        if (o.kind == TPaintOp::blue_move || o.kind == TPaintOp::blue_line) {
            EXPECT_EQ(o.y1, v.trace(0).baseline);
        }
    EXPECT_NE(
        std::find_if(ops.begin(), ops.end(), [](const TPaintOp& o) { return o.text == "WIN=0"; }),
        ops.end());
}

TEST(QuickViewStrips, TheStripHeightDecidesTheTextsShown) {
    // With one channel the strip is as high as the plot, so each limit is tried from both sides:
    // the RMS and AVG texts come at 40, WIN at 60, MAX and MIN at 90.
    struct Case {
        int height;
        std::vector<std::string> want;
    } cases[] = {
        {39, {"Channel 1"}},
        {40, {"Channel 1", "RMS", "AVG"}},
        {59, {"Channel 1", "RMS", "AVG"}},
        {60, {"Channel 1", "RMS", "AVG", "WIN"}},
        {89, {"Channel 1", "RMS", "AVG", "WIN"}},
        {90, {"Channel 1", "RMS", "AVG", "WIN", "MAX", "MIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        TQuickView v;
        v.start();
        v.set_plot_size(490, c.height);
        v.take(seconds(100, 3));
        EXPECT_EQ(v.strip_height(), c.height);
        EXPECT_EQ(labels(v.paint(false, false)), c.want);
    }
}

TEST(QuickViewStrips, PresentChannelsGetStripsInChannelOrder) {
    TQuickView v;
    v.start();
    v.set_plot_size(490, 300);
    TQuickReply r = seconds(100, 1, 4);
    // 0x15 is binary 10101, channel indexes 0, 2 and 4. These get strips 0, 1 and 2, each 300 / 3
    // = 100 high, and an absent channel has strip -1.
    r.mask = 0x15; // channels 1, 3, 5
    const TTakeResult t = v.take(r);
    EXPECT_TRUE(t.relaid);
    EXPECT_EQ(t.channels, 3);
    EXPECT_EQ(v.strip_height(), 100);
    EXPECT_EQ(v.strip_of(0), 0);
    EXPECT_EQ(v.strip_of(1), -1);
    EXPECT_EQ(v.strip_of(2), 1);
    EXPECT_EQ(v.strip_of(4), 2);
    // trace() takes a strip number and not a channel. The third strip's baseline is half a strip,
    // plus 4, plus the two strips above it: 50 + 4 + 200 = 254.
    EXPECT_EQ(v.trace(2).baseline, 50 + 4 + 200);
    EXPECT_EQ(v.trace(2).count, 1);
    // Channels without a second of their own yet: their strips stay empty.
    EXPECT_EQ(labels(v.paint(false, false)),
              (std::vector<std::string>{"Channel 5", "RMS", "AVG", "WIN", "MAX", "MIN"}));
    // An entry for a channel outside the mask has no strip to go to.
    TQuickReply stray = seconds(101, 1, 1);
    // The mask is the same as before, so the strips are not laid out again, and the entry for
    // channel index 1 is dropped and not filed under a neighbour.
    stray.mask = 0x15;
    EXPECT_FALSE(v.take(stray).relaid);
    EXPECT_EQ(v.trace(0).count, 0);
}

TEST(QuickViewStrips, ScaleLockGivesEveryTraceTheSmallestScale) {
    TQuickView v;
    v.start();
    v.set_plot_size(490, 200);
    TQuickReply r;
    r.base_time = 100;
    r.mask = 3;
    for (int c = 0; c < 2; ++c) {
        TQuickEntry e;
        e.channel = c;
        e.samples.fill(0);
        // Gives the two traces ranges of 1000 and 10, so that their own scales differ widely.
        e.samples[1] = c == 0 ? 1000 : 10;
        r.entries.push_back(e);
    }
    v.set_factors(
        {kBaseFactor, kBaseFactor / 4, kBaseFactor, kBaseFactor, kBaseFactor, kBaseFactor});
    v.take(r);
    // Scales are worked out while painting, so each group of checks needs a paint() before it.
    v.paint(false, false);
    // A strip of 200 / 2 = 100 pixels uses 97 of them for the range, here 97 / 1000. The second
    // trace would get 97 / 10 = 9.7 but is held at 2.
    EXPECT_DOUBLE_EQ(v.trace(0).scale, 97.0 / 1000);
    EXPECT_DOUBLE_EQ(v.trace(1).scale, 2.0);
    v.paint(true, false);
    EXPECT_DOUBLE_EQ(v.trace(1).scale, 97.0 / 1000);
    v.paint(true, true);
    // In volts each trace keeps the common scale per volt.
    EXPECT_DOUBLE_EQ(v.trace(0).scale, 97.0 / 1000);
    // The second channel's factor is a quarter of the first's, so one count is a quarter of the
    // volts and must be drawn a quarter as high: 0.097 / 4 = 0.02425.
    EXPECT_DOUBLE_EQ(v.trace(1).scale, 97.0 / 1000 / 4);
}

TEST(QuickViewSession, AfterStopAReplyIsIgnoredAndNothingIsAsked) {
    TSessionGlobals s;
    TDeviceGlobals d;
    init_globals(s, d);
    TQuickViewSession q(s, d);
    int requests = 0;
    // Counting takes the place of the engine, so the test sees each request the session would
    // make.
    q.queue_request = [&] { ++requests; };
    q.mask = 0x21;
    q.open(true);
    EXPECT_EQ(requests, 1);
    // Time 0 goes out in the first request, when no second is held yet; mask 0x21 asks for
    // channels 1 and 6.
    EXPECT_EQ(be32(d.quickview_request.data()), 0u);
    EXPECT_EQ(be16(d.quickview_request.data() + 4), 0x21);

    const auto b = reply(700, 3, 1, {{0, 0, 0, 5, {}}});
    std::copy(b.begin(), b.end(), d.quickview.begin());
    d.quickview_length = b.size();
    EXPECT_TRUE(q.take());
    EXPECT_EQ(requests, 2);
    // The accepted reply moves the next request to its base time plus its advance, 700 + 3,
    // although it held only one second.
    EXPECT_EQ(be32(d.quickview_request.data()), 703u);

    q.stop();
    // The same reply is still in the buffer, so it is the stop alone that makes take() refuse it.
    // The trace keeps its one second and no third request is made.
    EXPECT_FALSE(q.take());
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(q.view.trace(0).count, 1);
}
