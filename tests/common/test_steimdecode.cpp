// The fast Steim kernels against the general per-word path on random frames,
// and the prefix sums against a plain running sum, for the portable and (where
// the processor has it) the AVX2 kernels alike.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/byteorder.h"
#include "common/steimdecode.h"

namespace {

using steim_detail::TKernelSet;

std::vector<const TKernelSet*> kernel_sets() {
    std::vector<const TKernelSet*> v = {&steim_detail::portable_kernels()};
    // A null pointer means the set cannot be used on this processor, so a machine without these
    // instructions tests the portable kernels alone.
    if (steim_detail::avx2_kernels()) v.push_back(steim_detail::avx2_kernels());
    if (steim_detail::avx512_kernels()) v.push_back(steim_detail::avx512_kernels());
    return v;
}

// A frame of random words; `two_block_every` > 0 puts a level-2 two-block
// code (code 2, top bits 00) in about one frame in that many.
std::vector<uint8_t> random_frame(std::mt19937& rng, int two_block_every) {
    // A frame is sixteen big-endian 32-bit words; word 0 is the control word, holding a two-bit
    // code for each of the other fifteen.
    std::vector<uint8_t> f(64);
    for (int i = 0; i < 16; ++i)
        put_be32(f.data() + 4 * i, uint32_t(rng()));
    // With 4, about three frames in four are rewritten and the rest stay fully random. Zero skips
    // the rewriting, which is what the level-1 runs ask for.
    if (two_block_every > 0 && rng() % uint32_t(two_block_every) != 0) {
        // Move every code-2 word away from top bits 00.
        const uint32_t ctrl = be32(f.data());
        // The code of word i sits at bit 30 - 2i of the control word: word 1 at bits 29 and 28,
        // word 15 at bits 1 and 0. Setting 0x40000000 turns top bits 00 into 01, so the word keeps
        // its code but is no longer a two-block one.
        for (int i = 1; i <= 15; ++i)
            if ((ctrl >> (30 - 2 * i) & 3) == 2 && be32(f.data() + 4 * i) >> 30 == 0)
                put_be32(f.data() + 4 * i, be32(f.data() + 4 * i) | 0x40000000u);
    }
    return f;
}

} // namespace

TEST(SteimKernels, FramesAgreeWithTheGeneralPath) {
    std::mt19937 rng(610);
    struct Case {
        int level;
        unsigned flags;
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{2, kUnpackStrict}}) {
        for (const TKernelSet* k : kernel_sets()) {
            int fast = 0, general = 0;
            for (int n = 0; n < 20000; ++n) {
                const std::vector<uint8_t> f = random_frame(rng, 4);
                int32_t want[kMaxFrameDiffs];
                TFrameInfo info;
                // The general path gives the reference: the differences, their count and the
                // faults it met.
                const int wn = steim_frame_diffs(c.level, f.data(), false, want, info);
                bool general_only = info.faults != 0;
                // Key 8 sends a level-2 frame to the general path whatever the flags, key 15 only
                // under kUnpackStrict. Level 1 has no such keys, so the loop does not run for it.
                for (int i = 1; i <= 15 && c.level == 2; ++i) {
                    const uint32_t key =
                        steim_key(be32(f.data()) >> (30 - 2 * i), be32(f.data() + 4 * i));
                    general_only |= key == 8 || (key == 15 && (c.flags & kUnpackStrict));
                }
                int32_t got[kFrameDiffRoom];
                const int gn = k->unpack_frame(c.level, be32(f.data()), f.data(), got, c.flags);
                if (general_only) {
                    // The fast kernel must refuse such a frame with -1 rather than return part of
                    // it; what it may have written to the buffer is not looked at.
                    EXPECT_EQ(gn, -1);
                    ++general;
                    continue;
                }
                ++fast;
                ASSERT_EQ(gn, wn) << c.level;
                for (int j = 0; j < wn; ++j)
                    ASSERT_EQ(got[j], want[j]) << c.level << " " << j;
            }
            // Guards against a test that passes without testing: the random frames must have
            // exercised the fast path, and at level 2 the refusals as well.
            EXPECT_GT(fast, 1000);
            if (c.level == 2) {
                EXPECT_GT(general, 1000);
            }
        }
    }
}

TEST(SteimKernels, KeyedWordsAgreeWithTheWordKernel) {
    std::mt19937 rng(7);
    for (const TKernelSet* k : kernel_sets()) {
        for (int n = 0; n < 2000; ++n) {
            // From 0 to 39 words, so the empty run is covered. The spare word and spare key keep
            // both vectors from being empty then.
            const int count = int(rng() % 40);
            std::vector<uint8_t> words(4 * size_t(count) + 4);
            std::vector<uint8_t> keys(size_t(count) + 1);
            std::vector<int32_t> want;
            for (int i = 0; i < count; ++i) {
                // Codes 1 to 3 only; a word with code 0 carries no differences.
                uint32_t w = uint32_t(rng()), code = 1 + rng() % 3;
                if (code == 2 && w >> 30 == 0) w |= 0x40000000u; // no two-block code
                put_be32(words.data() + 4 * i, w);
                keys[size_t(i)] = uint8_t(steim_key(code, w));
                int32_t d[9];
                const int m = steim_word_diffs<2>(code, w, d);
                want.insert(want.end(), d, d + m);
            }
            // The spare elements give a kernel room to store past the last difference. The resize
            // below cuts them off, so their content does not matter, but the returned count must
            // be exact.
            std::vector<int32_t> got(want.size() + 16);
            ASSERT_EQ(k->unpack_keyed(words.data(), keys.data(), count, got.data()),
                      int(want.size()));
            got.resize(want.size());
            EXPECT_EQ(got, want);
        }
    }
}

TEST(SteimKernels, SumsAreRunningSums) {
    std::mt19937 rng(11);
    for (const TKernelSet* k : kernel_sets()) {
        // The lengths sit on both sides of 8 and 16, the number of 32-bit values in an AVX2 and an
        // AVX-512 register, so whole vectors, leftovers and the empty run are all met.
        for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 143, 1000}) {
            std::vector<int32_t> d(static_cast<size_t>(n));
            for (int32_t& v : d)
                v = int32_t(rng()); // wraps, as integration does
            const int32_t x = int32_t(rng());
            std::vector<int32_t> want(static_cast<size_t>(n));
            // Added up unsigned, because signed overflow is undefined in C++ while unsigned sums
            // wrap modulo 2^32, as the kernels must.
            uint32_t v = uint32_t(x);
            TSampleStats ws;
            // Both sets of statistics start from the same odd extremes. A kernel has to widen what
            // it is given: if it overwrote these values, the run of length 0 would show it.
            ws.maximum = -5, ws.minimum = 5;
            for (int j = 0; j < n; ++j) {
                v += uint32_t(d[size_t(j)]);
                want[size_t(j)] = int32_t(v);
                ws.sum += int32_t(v);
                ws.maximum = std::max(ws.maximum, int32_t(v));
                ws.minimum = std::min(ws.minimum, int32_t(v));
            }
            std::vector<int32_t> got(static_cast<size_t>(n));
            // The return value is the last sample, ready to start the next call, or x itself when
            // there is nothing to add. The start value is not stored: the first output is x +
            // d[0].
            EXPECT_EQ(k->sum(x, d.data(), n, got.data()), n ? want.back() : x) << n;
            EXPECT_EQ(got, want) << n;

            // One word more than needed, filled with a marker that must still be there afterwards.
            std::vector<uint32_t> words(static_cast<size_t>(n) + 1, 0xDEADBEEF);
            TSampleStats gs;
            gs.maximum = -5, gs.minimum = 5;
            // Each sample is masked and then combined with the tag: -1 becomes 0x1FFFFFFF and then
            // 0xBFFFFFFF. The statistics are taken from the full sample, not from the masked word.
            EXPECT_EQ(k->sum_words(x, d.data(), n, 0x1FFFFFFF, 0xA0000000u, words.data(), gs),
                      n ? want.back() : x);
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(words[size_t(j)], (uint32_t(want[size_t(j)]) & 0x1FFFFFFF) | 0xA0000000u);
            EXPECT_EQ(words[size_t(n)], 0xDEADBEEF) << "written past the end";
            // A kernel may keep its totals in a partial form between calls, so they are compared
            // only after the fold.
            steim_fold_stats(gs);
            EXPECT_EQ(gs.sum, ws.sum) << n;
            EXPECT_EQ(gs.maximum, ws.maximum) << n;
            EXPECT_EQ(gs.minimum, ws.minimum) << n;
        }
    }
}

TEST(SteimKernels, TotalsKeptOverManyCallsFoldToTheSamplesTotals) {
    // Samples at the ends of the 32-bit range, and a block's worth of calls
    // of every length before one fold.
    std::mt19937 rng(29);
    for (const TKernelSet* k : kernel_sets()) {
        TSampleStats want, got;
        int64_t samples = 0;
        // Starting three below the maximum makes even small steps wrap early to the negative end.
        int32_t x = INT32_MAX - 3;
        std::vector<uint32_t> words(300);
        while (samples < 8192) {
            // At most 299 differences, which the 300 words above can hold; a length of 0 occurs
            // too.
            const int n = int(rng() % 300);
            std::vector<int32_t> d(static_cast<size_t>(n));
            // About a third of the steps are arbitrary 32-bit values, the others lie between -8
            // and 8.
            for (int32_t& v : d)
                v = rng() % 3 == 0 ? int32_t(rng()) : int32_t(rng() % 17) - 8;
            uint32_t v = uint32_t(x);
            for (int32_t dv : d) {
                v += uint32_t(dv);
                want.sum += int32_t(v);
                want.maximum = std::max(want.maximum, int32_t(v));
                want.minimum = std::min(want.minimum, int32_t(v));
            }
            // Both the running sample and the unfolded totals are carried from call to call, the
            // way a block is built up.
            x = k->sum_words(x, d.data(), n, 0x1FFFFFFF, 0, words.data(), got);
            ASSERT_EQ(x, int32_t(v));
            samples += n;
        }
        steim_fold_stats(got);
        EXPECT_EQ(got.sum, want.sum);
        EXPECT_EQ(got.maximum, want.maximum);
        EXPECT_EQ(got.minimum, want.minimum);
        // Folding again adds nothing.
        steim_fold_stats(got);
        EXPECT_EQ(got.sum, want.sum);
    }
}

TEST(SteimKernels, RecordsAgreeWithTheFrameKernel) {
    // Runs of frames as a record holds them, some with a frame that needs
    // the general path, unpacked at once and frame by frame, with and
    // without a limit on the differences wanted.
    std::mt19937 rng(4096);
    for (int level : {1, 2}) {
        for (const TKernelSet* k : kernel_sets()) {
            int general = 0;
            for (int n = 0; n < 3000; ++n) {
                const int count = 1 + int(rng() % 63);
                std::vector<uint8_t> frames;
                for (int f = 0; f < count; ++f) {
                    // At level 2 about one frame in 200 may keep a two-block code, so most records
                    // unpack fully and enough of them still fail.
                    const std::vector<uint8_t> fr = random_frame(rng, level == 2 ? 200 : 0);
                    frames.insert(frames.end(), fr.begin(), fr.end());
                }
                // Zero means no limit, and about half the records get it.
                const int limit = rng() % 2 ? 0 : int(rng() % (count * 40 + 1));
                std::vector<int32_t> want(size_t(count) * 135 + kFrameDiffRoom);
                int wn = 0, wfirst = 0;
                for (int f = 0; f < count; ++f) {
                    const int m = k->unpack_frame(level, be32(frames.data() + 64 * f),
                                                  frames.data() + 64 * f, want.data() + wn, 0);
                    // One refused frame makes the whole record -1, even when earlier frames were
                    // already unpacked.
                    if (m < 0) {
                        wn = -1;
                        break;
                    }
                    if (f == 0) wfirst = m;
                    wn += m;
                    // The limit is checked after a whole frame, so the count may pass it: with a
                    // limit of 100 and frames of 60 differences, two frames are unpacked and 120
                    // returned. A frame beyond that point is not reached, so it cannot make the
                    // record fail.
                    if (limit != 0 && wn >= limit) break;
                }
                std::vector<int32_t> got(want.size());
                // A value no frame count can have, so a kernel that fails to set it is noticed.
                int first = -7;
                const int gn =
                    k->unpack_frames(level, frames.data(), count, limit, got.data(), first);
                ASSERT_EQ(gn, wn) << level;
                if (wn < 0) {
                    ++general;
                    // After a refusal neither the first count nor the output is compared.
                    continue;
                }
                EXPECT_EQ(first, wfirst);
                for (int j = 0; j < wn; ++j)
                    ASSERT_EQ(got[size_t(j)], want[size_t(j)]) << level << " " << j;
            }
            if (level == 2) {
                EXPECT_GT(general, 50);
            }
        }
    }
}
