// SLIP framing: the encoder's exact bytes, and the streaming decoder under
// each set of rules the serial links use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/slip.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The decoder cases write the same bytes as literals in their expected strings: \xC0 is E, \xDB is
// X and \xDC is XE.
constexpr uint8_t E = slip::kEnd, X = slip::kEsc, XE = slip::kEscEnd, XX = slip::kEscEsc;

// Each frame is opened and closed by END, so even an empty one gives two bytes. Inside it END
// becomes X XE and ESC becomes X XX, which leaves END to mean a border and nothing else. The
// second bytes of those pairs need no escape when they turn up as data.
TEST(SlipEncode, EscapesEveryEndAndEscIncludingAtTheFrameEnds) {
    struct {
        const char* name;
        Bytes in, out;
    } cases[] = {
        {"empty", {}, {E, E}},
        {"plain", {1, 2}, {E, 1, 2, E}},
        {"END first and last", {E, 5, E}, {E, X, XE, 5, X, XE, E}},
        {"ESC first and last", {X, 5, X}, {E, X, XX, 5, X, XX, E}},
        {"escape codes alone stay", {XE, XX}, {E, XE, XX, E}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slip_encode(c.in.data(), c.in.size()), c.out) << c.name;
        // The overload with an output argument must append: the 0xFF already there has to survive
        // in front of the frame.
        Bytes appended = {0xFF};
        slip_encode(c.in.data(), c.in.size(), appended);
        Bytes want = {0xFF};
        want.insert(want.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(appended, want) << c.name;
    }
}

// The size is checked after a whole unit is written, and a piece goes out once it is larger than
// the limit. With a limit of 4, E 1 2 3 is four bytes and stays open; the next byte makes five and
// the piece is cut. An escape pair counts as one unit, so E 1 2 followed by X XE leaves as five
// bytes.
TEST(SlipEncode, PiecesCutBehindWholeUnitsOnceOverTheLimit) {
    struct {
        const char* name;
        Bytes in;
        size_t piece;
        std::vector<Bytes> pieces;
    } cases[] = {
        {"fits in one", {1, 2}, 4, {{E, 1, 2, E}}},
        {"cut after the fifth byte", {1, 2, 3, 4, 5}, 4, {{E, 1, 2, 3, 4}, {5, E}}},
        {"escape pair kept whole", {1, 2, E, 3}, 4, {{E, 1, 2, X, XE}, {3, E}}},
        {"last data byte fills a piece: END alone", {1, 2, 3, 4}, 4, {{E, 1, 2, 3, 4}, {E}}},
        {"empty", {}, 4, {{E, E}}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> got;
        // The bytes are copied inside the callback, so nothing here depends on how long the
        // encoder keeps its buffer.
        slip_encode_pieces(c.in.data(), c.in.size(), c.piece,
                           [&](const uint8_t* b, size_t n) { got.emplace_back(b, b + n); });
        EXPECT_EQ(got, c.pieces) << c.name;
    }
}

// Frames of at most 8 bytes. A second ESC leaves the decoder waiting for the code, a stray byte
// after ESC ends the escape, and an overlong frame is dropped up to its END.
const TSlipRules kSkip{8, TSlipRules::DoubleEscape::still_waiting, true,
                       TSlipRules::Overflow::skip_to_end};
// Here the second ESC of a pair yields one literal ESC and closes the escape, so X X XE decodes to
// \xDB\xDC.
const TSlipRules kRestart{8, TSlipRules::DoubleEscape::literal, true,
                          TSlipRules::Overflow::start_again};
// The false keeps an escape open across a stray byte: X a XE gives a and then \xC0, where kSkip
// gives a and \xDC.
const TSlipRules kPending{8, TSlipRules::DoubleEscape::still_waiting, false,
                          TSlipRules::Overflow::start_again};

// Runs reads through a decoder: each frame as its bytes, each overflow as "!".
std::vector<std::string> decode(TSlipDecoder& d, const std::vector<Bytes>& reads) {
    std::vector<std::string> out;
    for (const Bytes& r : reads) {
        const uint8_t* at = r.data();
        // One read can hold several frames, so next() is called until it asks for more. It moves
        // the read position itself, and each frame is copied out before the next call can
        // overwrite it.
        for (;;) {
            TSlipResult res = d.next(at, r.data() + r.size());
            if (res == TSlipResult::need_more) {
                // Asking for more is only right once the whole read is used up; bytes left behind
                // here would be lost, as the loop goes on to the next read.
                EXPECT_EQ(at, r.data() + r.size());
                break;
            }
            if (res == TSlipResult::overflow)
                out.push_back("!");
            else
                out.emplace_back(d.frame(), d.frame() + d.frame_size());
        }
    }
    return out;
}

struct DecodeCase {
    const char* name;
    TSlipRules rules;
    std::vector<Bytes> reads;
    std::vector<std::string> want;
};

TEST(SlipDecode, Cases) {
    // In the overlong cases the ninth byte is the one that overflows, and it is not kept. Skipping
    // then also drops the x and resumes after END, giving "!" and "a". Starting again gathers from
    // the x, so a frame "x" comes out in between.
    const DecodeCase cases[] = {
        {"empty frames are not reported", kSkip, {{E, E, E}}, {}},
        {"without a leading END", kSkip, {{'a', 'b', E}}, {"ab"}},
        {"two frames sharing an END", kSkip, {{E, 'a', E, 'b', E}}, {"a", "b"}},
        {"escapes at both frame ends",
         kSkip,
         {{E, X, XE, 'a', X, XX, E}},
         {"\xC0"
          "a\xDB"}},
        {"ESC at the end of one read, its code in the next",
         kSkip,
         {{E, 'a', X}, {XE, 'b', E}},
         {"a\xC0"
          "b"}},
        {"ESC ESC at a read boundary", kSkip, {{E, 'a', X}, {XX, E}}, {"a\xDB"}},
        {"a frame split over three reads", kRestart, {{E, 'a'}, {'b'}, {'c', E}}, {"abc"}},
        {"END right after ESC ends the frame", kSkip, {{'a', X, E, XE, E}}, {"a", "\xDC"}},
        {"frame exactly the longest",
         kSkip,
         {{'1', '2', '3', '4', '5', '6', '7', '8', E}},
         {"12345678"}},
        {"overlong: skipped up to the next END",
         kSkip,
         {{'1', '2', '3', '4', '5', '6', '7', '8', '9', 'x', E, 'a', E}},
         {"!", "a"}},
        {"overlong: gathering starts again",
         kRestart,
         {{'1', '2', '3', '4', '5', '6', '7', '8', '9', 'x', E, 'a', E}},
         {"!", "x", "a"}},
        {"ESC ESC still waiting for the code", kSkip, {{X, X, XE, E}}, {"\xC0"}},
        {"ESC ESC standing for ESC", kRestart, {{X, X, XE, E}}, {"\xDB\xDC"}},
        {"stray byte after ESC ends the escape", kSkip, {{X, 'a', XE, E}}, {"a\xDC"}},
        {"stray byte after ESC leaves it pending", kPending, {{X, 'a', XE, E}}, {"a\xC0"}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so that an escape or half frame left by one cannot reach
        // the next.
        TSlipDecoder d(c.rules);
        EXPECT_EQ(decode(d, c.reads), c.want) << c.name;
    }
}

TEST(SlipDecode, SkipToEndDropsWhatFollowsAFrameButKeepsTheFrameReadable) {
    TSlipDecoder d(kSkip);
    const Bytes in = {E, 'a', 'b', E, 'c', 'd', E, 'e', E};
    const uint8_t* at = in.data();
    ASSERT_EQ(d.next(at, in.data() + in.size()), TSlipResult::frame);
    // The first call stopped just behind the END after "ab". From here "cd" is discarded up to its
    // END, so the next frame reported is "e".
    d.skip_to_end();
    EXPECT_EQ(std::string(d.frame(), d.frame() + d.frame_size()), "ab");
    ASSERT_EQ(d.next(at, in.data() + in.size()), TSlipResult::frame);
    EXPECT_EQ(std::string(d.frame(), d.frame() + d.frame_size()), "e");
}

// Without the reset, XE would complete the pending escape and the frame would be "ab\xC0". After
// it, XE is an ordinary byte and the frame holds just \xDC.
TEST(SlipDecode, ResetForgetsAHalfFrameAndAPendingEscape) {
    TSlipDecoder d(kSkip);
    EXPECT_TRUE(decode(d, {{E, 'a', 'b', X}}).empty());
    d.reset();
    EXPECT_EQ(decode(d, {{XE, E}}), std::vector<std::string>{"\xDC"});
}

TEST(SlipDecode, RoundTripsWhatTheEncoderMakes) {
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    const Bytes frame = slip_encode(all.data(), all.size());
    for (const TSlipRules base : {kSkip, kRestart, kPending}) {
        TSlipRules rules = base;
        // The shared rules allow 8 bytes; all 256 byte values must fit in one frame here, or the
        // decoder would report an overflow.
        rules.max_frame = all.size();
        // One byte a read: every escape is split from its code once.
        std::vector<Bytes> reads;
        for (uint8_t b : frame)
            reads.push_back({b});
        TSlipDecoder d(rules);
        EXPECT_EQ(decode(d, reads), std::vector<std::string>{std::string(all.begin(), all.end())});
    }
}

} // namespace
