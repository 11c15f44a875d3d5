// Steim decoding checked against libmseed: records it packs at every record
// length with series that use every difference width must decode to exactly
// its samples; Steim 3 frames are checked code by code.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "common/byteorder.h"
#include "common/timebase.h"
#include "tessival/data/decompress.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace tesstest;

namespace {

// A series whose differences come in runs of each width in turn, so that
// every packing code is used; values stay within +-bound.
std::vector<int32_t> mixed_series(uint32_t seed, size_t n, const std::vector<int>& widths,
                                  int32_t bound) {
    std::mt19937 rng(seed);
    std::vector<int32_t> out;
    int64_t x = 0;
    size_t wi = 0;
    while (out.size() < n) {
        const int w = widths[wi++ % widths.size()];
        const int run = 1 + int(rng() % 12);
        // Sizes for which a positive difference needs all w bits: 64 to 127 for 8 bits, 4 to 7 for
        // 4 bits.
        const int64_t hi = (int64_t(1) << (w - 1)) - 1, lo = w > 1 ? (int64_t(1) << (w - 2)) : 0;
        for (int k = 0; k < run && out.size() < n; ++k) {
            int64_t d = lo + int64_t(rng() % uint64_t(hi - lo + 1));
            if (rng() & 1) d = -d;
            if (x + d > bound || x + d < -bound) d = -d;
            // If neither sign stays inside the bound, the series drops back to 0. With x = 0,
            // bound 2^28 - 1 and width 30, d is at least 2^28, both signs fail and x stays 0. A
            // run can thus be narrower than w.
            if (x + d > bound || x + d < -bound) d = -x;
            x += d;
            out.push_back(int32_t(x));
        }
    }
    return out;
}

// The codes (and level-2 sub-codes) found in the data words of the records.
std::set<int> codes_used(const std::vector<std::vector<uint8_t>>& records, int level) {
    std::set<int> used;
    for (const auto& r : records) {
        const int first = be16(r.data() + 44) / 64;
        for (size_t f = size_t(first); f < r.size() / 64; ++f) {
            const uint8_t* fr = r.data() + 64 * f;
            const uint32_t ctrl = be32(fr);
            for (int w = 1; w <= 15; ++w) {
                // Word 0 carries two code bits for each data word, from word 1 in bits 28 and 29
                // down to word 15 in bits 0 and 1.
                const int c = int(ctrl >> (30 - 2 * w)) & 3;
                if (c == 0) continue;
                // At level 2 the codes 2 and 3 are split by the word's own top two bits: code 2
                // with sub-code 1 becomes 21, code 3 with 0 becomes 30. Level 1 has no sub-codes.
                used.insert(level == 2 && c >= 2 ? c * 10 + int(be32(fr + 4 * w) >> 30) : c);
            }
        }
    }
    return used;
}

std::vector<int32_t> libmseed_samples(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<int32_t> all;
    for (const auto& r : records) {
        const auto s = unpack_samples(r);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// Marks every record clock-locked so the trace closes without a message.
void lock_clock(std::vector<std::vector<uint8_t>>& records) {
    for (auto& r : records)
        r[37] |= 0x20;
}

// Lays a Steim 2 record out as Steim 3 where the codes are bit-identical:
// X0 becomes a constant word, empty words become filler words.
std::vector<uint8_t> relay_as_steim3(std::vector<uint8_t> r) {
    // Byte 52 is the encoding field of the blockette 1000 at offset 48, 19 being Steim 3. r is a
    // copy, so the caller's Steim 2 record stays intact.
    r[52] = 19;
    const int first = be16(r.data() + 44) / 64;
    for (size_t f = size_t(first); f < r.size() / 64; ++f) {
        uint8_t* fr = r.data() + 64 * f;
        uint32_t ctrl = be32(fr);
        for (int w = 1; w <= 15; ++w) {
            // Words with a code are kept as they are. Code 00 has to be rewritten, because Steim 3
            // reads it as two 16-bit differences and a zero word would add two samples.
            if ((ctrl >> (30 - 2 * w) & 3) != 0) continue;
            if (int(f) == first && w == 1) {
                // A constant word has its top three bits set and keeps 29 bits of value, enough
                // because the series is bounded by 2^28 - 1. Its code becomes 11.
                put_be32(fr + 4, 0xE0000000u | (be32(fr + 4) & 0x1FFFFFFFu));
                ctrl |= 3u << 28;
            } else {
                // The filler is skipped even though its code stays 00. Word 2 of the first frame
                // is overwritten too, so the Steim 2 end value is not carried over.
                put_be32(fr + 4 * w, 0xC8000000u);
            }
        }
        put_be32(fr, ctrl);
    }
    return r;
}

struct TLibmseedCase {
    int encoding;
    int reclen;
};

class LibmseedRecords : public ::testing::TestWithParam<TLibmseedCase> {};

TEST_P(LibmseedRecords, DecodeToLibmseedSamples) {
    const auto [encoding, reclen] = GetParam();
    const int level = encoding == 10 ? 1 : 2;
    const std::vector<int> widths =
        level == 1 ? std::vector<int>{8, 16, 30} : std::vector<int>{4, 5, 6, 8, 10, 15, 30};
    // Values within 29 bits: the trace's sample word keeps 29 bits.
    const auto series =
        mixed_series(uint32_t(reclen * 3 + encoding), size_t(reclen) * 2, widths, (1 << 28) - 1);
    TPackParams pack;
    pack.encoding = encoding;
    pack.reclen = reclen;
    pack.start_us = unix_us(2024, 3, 7, 5, 0, 0.0);
    auto records = pack_records(pack, series);
    ASSERT_GE(records.size(), 2u);
    lock_clock(records);
    // Steim 1 has 4x8, 2x16 and 1x32. Steim 2 has 4x8, then 1x30, 2x15 and 3x10 under code 2, and
    // 5x6, 6x5 and 7x4 under code 3.
    const std::set<int> want =
        level == 1 ? std::set<int>{1, 2, 3} : std::set<int>{1, 21, 22, 23, 30, 31, 32};
    EXPECT_EQ(codes_used(records, level), want);
    const auto expected = libmseed_samples(records);
    // libmseed must first give back what it packed, otherwise its samples would be no reference
    // for the decoder.
    ASSERT_EQ(expected, series);

    TTraceFixture fx;
    fx.decode(records);
    finish_trace(fx.g);
    EXPECT_EQ(fx.values(), expected);
    // The streamed front() is evaluated just when the check fails, that is when there is a
    // message, so it does not touch an empty list.
    EXPECT_TRUE(fx.messages().empty()) << fx.messages().front();
    EXPECT_TRUE(fx.trace->marks.empty());
    // The decoder's running totals are those of the samples.
    const TDecoderState& d = fx.g.decoder;
    // The doubles can be compared exactly: at most 32768 samples below 2^28 sum to less than 2^43.
    // The int64_t start value keeps accumulate from adding in int.
    EXPECT_EQ(d.sum, double(std::accumulate(expected.begin(), expected.end(), int64_t(0))));
    EXPECT_EQ(d.maximum, *std::max_element(expected.begin(), expected.end()));
    EXPECT_EQ(d.minimum, *std::min_element(expected.begin(), expected.end()));

    // Steim 1 records cannot be relaid: their codes 2 and 3 mean 2x16 and 1x32, which Steim 3
    // reads differently.
    if (level == 2) {
        // The same records laid out as Steim 3 give libmseed's samples too.
        std::vector<std::vector<uint8_t>> relaid;
        for (const auto& r : records)
            relaid.push_back(relay_as_steim3(r));
        TTraceFixture fx3;
        fx3.decode(relaid);
        finish_trace(fx3.g);
        EXPECT_EQ(fx3.values(), expected);
        EXPECT_TRUE(fx3.messages().empty()) << fx3.messages().front();
    }
    EXPECT_TRUE(take_mseed_log().empty());
}

std::vector<TLibmseedCase> all_lengths() {
    std::vector<TLibmseedCase> v;
    for (int enc : {10, 11})
        for (int len = 256; len <= 16384; len *= 2)
            v.push_back({enc, len});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Steim1And2, LibmseedRecords, ::testing::ValuesIn(all_lengths()),
                         [](const auto& info) {
                             return std::string(info.param.encoding == 10 ? "Steim1_" : "Steim2_") +
                                    std::to_string(info.param.reclen);
                         });

TEST(LibmseedRecords, BlocketteFrameCountAndMicroseconds) {
    // A blockette 1001 behind the 1000 gives the frame count and the
    // microseconds of the start time.
    TPackParams pack;
    pack.encoding = 11;
    pack.reclen = 4096;
    pack.start_us = unix_us(2024, 1, 2, 3, 4, 5.0);
    const auto series = mixed_series(7, 3000, {4, 8, 15, 30}, (1 << 28) - 1);
    auto records = pack_records(pack, series);
    lock_clock(records);
    for (auto& r : records) {
        // Number of the last frame with a non-zero control word. Frame 0 is the header, so this
        // equals the count of data frames in use.
        int frames = 0;
        for (size_t f = 1; f < r.size() / 64; ++f)
            if (be32(r.data() + 64 * f) != 0) frames = int(f);
        // Two blockettes now follow the header: the 1000 at 48 links to 56, where eight bytes
        // remain before the data at 64. Byte 61 holds the microseconds, byte 63 the frame count.
        r[39] = 2;
        put_be16(r.data() + 50, 56);
        put_be16(r.data() + 56, 1001);
        r[61] = 23;
        r[63] = uint8_t(frames);
    }
    TTraceFixture fx;
    fx.decode(records);
    finish_trace(fx.g);
    EXPECT_EQ(fx.values(), libmseed_samples(records));
    EXPECT_TRUE(fx.messages().empty());
    // 23 is the microsecond byte set above. A double near 7.6e8 seconds resolves about 1e-7, so a
    // tolerance of one microsecond is fine enough to see it.
    EXPECT_NEAR(fx.trace->start_time, double(pack.start_us / 1000000 - kUnixTo2000) + 0.000023,
                1e-6);
    EXPECT_TRUE(fx.trace->marks.empty());
    // A frame count beyond the record is refused.
    records[0][63] = 64;
    // 4096 / 64 gives 64 frames including the header, so 63 is the largest count that fits.
    TTraceFixture bad;
    bad.decode({records[0]});
    EXPECT_EQ(bad.messages(),
              std::vector<std::string>{"Invalid Number of frames in Record, ignored"});
    EXPECT_TRUE(take_mseed_log().empty());
}

// --- Steim 3 frames, code by code. ---

struct TFrameCase {
    const char* name;
    int level;
    uint32_t ctrl;
    std::vector<std::pair<int, uint32_t>> words; // others: filler (level 3) or 0
    std::vector<int32_t> diffs;
    // Fault bits expected in TFrameInfo; diffs then lists what was decoded before the fault.
    uint32_t faults;
    int order;
};

std::vector<int32_t> ones(int n) {
    return std::vector<int32_t>(size_t(n), 1);
}
std::vector<int32_t> cat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SteimFrames, EveryCode) {
    // Sub-code 11, then nine 3-bit fields from bit 24 down in two's complement: 4 is -4, 7 is -1,
    // 6 is -2, 5 is -3.
    const uint32_t e3 = 0xC0000000u | 3u << 24 | 4u << 21 | 1u << 18 | 7u << 15 | 0u << 12 |
                        2u << 9 | 3u << 6 | 6u << 3 | 5u;
    // Five 12-bit differences spread over twice 30 bits. The third is split: its upper six bits
    // end this word and its lower six start the next, here 0 and 1, giving 1.
    const uint32_t t12a = 0x7FFu << 18 | 0x800u << 6 | 0x0u;
    const uint32_t t12b = 0x01u << 24 | 0xFFFu << 12 | 0x064u;
    // Three 20-bit differences, the middle one split ten and ten: 0x200 and 0 join to 0x80000,
    // which is -524288. The second word's sub-code tells the layouts apart, 00 for 5x12 and 01 for
    // 3x20.
    const uint32_t t20a = 0x7FFFFu << 10 | (0x80000u >> 10);
    const uint32_t t20b = 0x40000000u | (0x80000u & 0x3FFu) << 20 | 5u;
    const uint32_t flag_a = 0x01010101u; // four differences of 1 in every data word
    // In the flag cases the low 24 bits of the control word carry further differences, which come
    // after the 60 of the data words. Flag 1 splits 0x7563C0 into 011 101 010 110 001 111 000 000,
    // that is 3, -3, 2, -2, 1, -1, 0, 0.
    const std::vector<TFrameCase> cases = {
        {"L3 00: 2x16", 3, 0, {{1, 0x7FFF8000u}}, {32767, -32768}, 0, 1},
        {"L3 01: 4x8", 3, 1u << 28, {{1, 0x7F80FF01u}}, {127, -128, -1, 1}, 0, 1},
        {"L3 10/01: 1x30", 3, 2u << 28, {{1, 0x60000000u}}, {-536870912}, 0, 1},
        {"L3 10/10: 2x15",
         3,
         2u << 28,
         {{1, 0x80000000u | 0x3FFFu << 15 | 0x4000u}},
         {16383, -16384},
         0,
         1},
        {"L3 10/11: 3x10",
         3,
         2u << 28,
         {{1, 0xC0000000u | 0x1FFu << 20 | 0x200u << 10 | 1u}},
         {511, -512, 1},
         0,
         1},
        {"L3 11/00: 5x6",
         3,
         3u << 28,
         {{1, 31u << 24 | 32u << 18 | 1u << 12 | 63u << 6}},
         {31, -32, 1, -1, 0},
         0,
         1},
        {"L3 11/01: 6x5",
         3,
         3u << 28,
         {{1, 0x40000000u | 15u << 25 | 16u << 20 | 1u << 15 | 31u << 10 | 2u}},
         {15, -16, 1, -1, 0, 2},
         0,
         1},
        {"L3 11/10: 7x4",
         3,
         3u << 28,
         {{1, 0x80000000u | 7u << 24 | 8u << 20 | 1u << 16 | 15u << 12 | 2u << 4 | 3u}},
         {7, -8, 1, -1, 0, 2, 3},
         0,
         1},
        {"L3 11/11: 9x3", 3, 3u << 28, {{1, e3}}, {3, -4, 1, -1, 0, 2, 3, -2, -3}, 0, 1},
        {"L3 two-block 5x12", 3, 2u << 28, {{1, t12a}, {2, t12b}}, {2047, -2048, 1, -1, 100}, 0, 1},
        {"L3 two-block 3x20", 3, 2u << 28, {{1, t20a}, {2, t20b}}, {524287, -524288, 5}, 0, 1},
        {"L3 two-block bad second word",
         3,
         2u << 28,
         {{1, t20a}, {2, 0x80000005u}},
         {},
         kFaultTwoBlockSubcode,
         1},
        {"L3 two-block at word 15", 3, 2u, {{15, t20a}}, {}, kFaultTwoBlockAtEnd, 1},
        {"L3 second differences",
         3,
         0x80000000u | 1u << 28,
         {{1, 0x01020304u}},
         {1, 2, 3, 4},
         0,
         2},
        {"L3 filler word skipped", 3, 3u << 28, {{1, 0xC8000000u}}, {}, 0, 1},
        {"L3 flag 1: 8x3",
         3,
         0x51000000u | 0x7563C0u,
         {},
         cat(ones(60), {3, -3, 2, -2, 1, -1, 0, 0}),
         0,
         1},
        {"L3 flag 2: 6x4",
         3,
         0x52000000u | 0x7819F0u,
         {},
         cat(ones(60), {7, -8, 1, -7, -1, 0}),
         0,
         1},
        {"L3 flag 3: 4x6", 3, 0x53000000u | 0x7E0FC1u, {}, cat(ones(60), {31, -32, -1, 1}), 0, 1},
        {"L3 flag 4: 3x8", 3, 0x54000000u | 0x7F80FFu, {}, cat(ones(60), {127, -128, -1}), 0, 1},
        {"L3 flag 5: 2x12", 3, 0x55000000u | 0x7FF800u, {}, cat(ones(60), {2047, -2048}), 0, 1},
        {"L3 flag 6: 1x24", 3, 0x56000000u | 0x800000u, {}, cat(ones(60), {-8388608}), 0, 1},
        {"L3 flag 0 illegal", 3, 0x50000000u, {}, ones(60), kFaultFlagWordSubcode, 1},
        {"L3 flag 7 illegal", 3, 0x57000000u, {}, ones(60), kFaultFlagWordSubcode, 1},
        {"L1 10: 2x16", 1, 2u << 28, {{1, 0x7FFF8000u}}, {32767, -32768}, 0, 1},
        {"L1 11: 1x32", 1, 3u << 28, {{1, 0x80000000u}}, {INT32_MIN}, 0, 1},
        {"L2 11/10: 7x4",
         2,
         3u << 28,
         {{1, 0x80000000u | 7u << 24 | 8u << 20}},
         {7, -8, 0, 0, 0, 0, 0},
         0,
         1},
    };
    for (const TFrameCase& c : cases) {
        uint8_t frame[64];
        put_be32(frame, c.ctrl);
        // Data words get a neutral value first, so that diffs lists just the words under test. In
        // flag frames all fifteen words count and are set to flag_a.
        for (int w = 1; w <= 15; ++w)
            put_be32(frame + 4 * w,
                     c.level == 3 ? ((c.ctrl >> 28 & 7) >= 5 ? flag_a : 0xC8000000u) : 0);
        for (auto [w, v] : c.words)
            put_be32(frame + 4 * w, v);
        int32_t d[kMaxFrameDiffs];
        TFrameInfo info;
        const int n = steim_frame_diffs(c.level, frame, false, d, info);
        EXPECT_EQ(std::vector<int32_t>(d, d + n), c.diffs) << c.name;
        EXPECT_EQ(info.faults, c.faults) << c.name;
        EXPECT_EQ(info.order, c.order) << c.name;
    }
}

TEST(SteimFrames, IntegrationConstantsOfTheFirstFrame) {
    uint8_t frame[64];
    for (int w = 0; w < 16; ++w)
        put_be32(frame + 4 * w, 0xC8000000u);
    put_be32(frame, 0x3Fu << 24); // words 1-3 code 11
    put_be32(frame + 4, 0xE0000000u | (uint32_t(-5) & 0x1FFFFFFFu));
    put_be32(frame + 8, 0xE0000000u | 7u);
    put_be32(frame + 12, 0xF0000000u); // -2^28
    int32_t d[kMaxFrameDiffs];
    TFrameInfo info;
    // Constants and filler words yield no differences. X0, X1 and XN are told apart by their
    // order, as the three words carry the same top bits.
    EXPECT_EQ(steim_frame_diffs(3, frame, true, d, info), 0);
    EXPECT_TRUE(info.x0_found && info.x1_found && info.xn_found);
    EXPECT_EQ(info.x0, -5);
    EXPECT_EQ(info.x1, 7);
    EXPECT_EQ(info.xn, -(1 << 28));
    // Outside the first frame the constants are skipped but not taken.
    steim_frame_diffs(3, frame, false, d, info);
    // info still holds the first call's result, so the false flags show that a call resets them.
    EXPECT_FALSE(info.x0_found || info.x1_found || info.xn_found);

    // Steim 2 marks its constants by place instead: words 1 and 2 under code 00, 32 bits each and
    // without an X1.
    uint8_t l2[64] = {};
    put_be32(l2 + 4, uint32_t(-9));
    put_be32(l2 + 8, 42);
    steim_frame_diffs(2, l2, true, d, info);
    EXPECT_TRUE(info.x0_found && info.xn_found);
    EXPECT_EQ(info.x0, -9);
    EXPECT_EQ(info.xn, 42);
}

} // namespace
