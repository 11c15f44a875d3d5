// Steim decoding shared by every reader of compressed data: the differences of
// one data word and of one 64-byte frame (levels 1, 2 and 3, every rule and
// fault of the format), and beside them the fast kernels of levels 1 and 2:
// frames unpacked without a branch per word from a 16-entry table of field
// widths, and integration as a prefix sum written once into the caller's
// samples or trace words. The fast kernels use AVX-512 (level-1 frames) and
// AVX2 where the processor has them and a portable path elsewhere; the
// choice is made once, at first use.
// No state, no I/O: bytes in, differences or samples out.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>

// Maximum differences one frame yields: 15 words of 9, plus 8 of a flag word.
constexpr int kMaxFrameDiffs = 15 * 9 + 8;

enum TFrameFault : uint32_t {
    kFaultTwoBlockAtEnd = 1,   // two-block code in the last word
    kFaultTwoBlockSubcode = 2, // second word of a two-block code has bad top bits
    kFaultFlagWordSubcode = 4, // flag-word replacement sub-code 0 or 7
};

struct TFrameInfo {
    int order = 1; // 1 first differences, 2 second differences
    bool x0_found = false, x1_found = false, xn_found = false;
    int32_t x0 = 0, x1 = 0, xn = 0;
    uint32_t faults = 0; // TFrameFault bits
};

// The word kernel is always inlined: its callers keep their running value and
// output position in registers only when it is.
#if defined(__GNUC__)
#define STEIM_INLINE inline __attribute__((always_inline))
#else
#define STEIM_INLINE inline
#endif

namespace steim_detail {

// N fields of W bits, right-aligned in the word, the first in the most
// significant position; a field with its sign bit set is negative. Unrolled
// at any optimisation level.
template <int N, int W, class Emit, int... K>
STEIM_INLINE void emit_fields(uint32_t w, Emit& emit, std::integer_sequence<int, K...>) {
    (emit(int32_t(w << (32 - W - (N - 1 - K) * W)) >> (32 - W)), ...);
}

template <int N, int W, class Emit> STEIM_INLINE int fields(uint32_t w, Emit& emit) {
    emit_fields<N, W>(w, emit, std::make_integer_sequence<int, N>{});
    return N;
}

} // namespace steim_detail

// Hands the differences of one data word, first one first, to emit(int32_t),
// chosen by the word's 2-bit control code and, from level 2 on, its top two
// bits. Level 1: code 1 four 8-bit, code 2 two 16-bit, code 3 one 32-bit
// difference. Level 2 (and level 3 for these words): code 1 four 8-bit; code 2
// with top bits 01, 10, 11 one 30-bit, two 15-bit, three 10-bit; code 3 with
// top bits 00 to 11 five 6-bit, six 5-bit, seven 4-bit, nine 3-bit. Returns
// the number of differences: 0 for code 0 (no differences), -1 for level 2's
// code 2 with top bits 00, which is no word of its own (a two-block code
// where level 3 allows one). A reader that takes nine 3-bit differences for
// no word of level 2 (they came with level 3) passes NineThree false and gets
// -1 for them too, without a test of its own on every word.
template <int Level, bool NineThree = true, class Emit>
STEIM_INLINE int steim_word_each(uint32_t code, uint32_t w, Emit&& emit) {
    static_assert(Level == 1 || Level == 2, "single words have level 1 or level 2 layouts");
    using steim_detail::fields;
    switch ((code & 3) << 2 | w >> 30) {
    case 0:
    case 1:
    case 2:
    case 3:
        return 0;
    case 4:
    case 5:
    case 6:
    case 7:
        return fields<4, 8>(w, emit);
    case 8:
        if (Level == 1) return fields<2, 16>(w, emit);
        return -1;
    case 9:
        return Level == 1 ? fields<2, 16>(w, emit) : fields<1, 30>(w, emit);
    case 10:
        return Level == 1 ? fields<2, 16>(w, emit) : fields<2, 15>(w, emit);
    case 11:
        return Level == 1 ? fields<2, 16>(w, emit) : fields<3, 10>(w, emit);
    case 12:
        return Level == 1 ? fields<1, 32>(w, emit) : fields<5, 6>(w, emit);
    case 13:
        return Level == 1 ? fields<1, 32>(w, emit) : fields<6, 5>(w, emit);
    case 14:
        return Level == 1 ? fields<1, 32>(w, emit) : fields<7, 4>(w, emit);
    default:
        if (Level == 1) return fields<1, 32>(w, emit);
        return NineThree ? fields<9, 3>(w, emit) : -1;
    }
}

// The differences of one data word (see steim_word_each) written to d, which
// has room for nine. Returns their number, 0 or -1 as steim_word_each does.
template <int Level, bool NineThree = true>
STEIM_INLINE int steim_word_diffs(uint32_t code, uint32_t w, int32_t* d) {
    int n = 0;
    return steim_word_each<Level, NineThree>(code, w, [&](int32_t v) { d[n++] = v; });
}

// Compression level from the encoding byte: 10 -> 1, 11 -> 2, 19 -> 3; 0 for
// any other value (the caller treats it as level 1).
int steim_level(uint8_t encoding);

// Decodes the differences of one 64-byte frame. `first_frame` tells whether
// it is the record's first frame (where the integration constants live).
// Returns the number of differences written to diffs (room for kMaxFrameDiffs).
int steim_frame_diffs(int level, const uint8_t* frame, bool first_frame, int32_t* diffs,
                      TFrameInfo& info);

// Integrates n differences (first or second order) from the seeds (the
// sample before last, the last sample) into out.
void steim_integrate(int order, const int32_t seed[2], const int32_t* diffs, int n, int32_t* out);

// ---- The fast kernels of levels 1 and 2.

// Room a caller gives steim_unpack_frame for one frame: 15 words of up to
// nine differences, and the spare lanes written past the last one.
constexpr int kFrameDiffRoom = 15 * 9 + 16;

// A word's key in the tables: its 2-bit code, then its top two bits.
constexpr uint32_t steim_key(uint32_t code, uint32_t word) {
    return (code & 3) << 2 | word >> 30;
}

// The differences a word gives by its key, at level 1 and at level 2 (-1:
// a two-block code, which only the general path takes). Level 2's key 15 is
// nine 3-bit differences, a layout that came with level 3.
constexpr int8_t kSteimWordCount[2][16] = {
    {0, 0, 0, 0, 4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1},
    {0, 0, 0, 0, 4, 4, 4, 4, -1, 1, 2, 3, 5, 6, 7, 9},
};

// Readers for which nine 3-bit differences are no level-2 word of their own.
constexpr unsigned kUnpackStrict = 1;

// The differences of the 15 data words of a level-1 or level-2 frame, whose
// word codes are taken from `ctrl` (a caller that skips words clears their
// codes), written to diffs (room for kFrameDiffRoom). Returns their number,
// or -1, having written nothing that counts, when a word needs the general
// path (steim_frame_diffs): a two-block code, or with kUnpackStrict nine
// 3-bit differences.
int steim_unpack_frame(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                       unsigned flags = 0);

// The differences of up to `count` consecutive level-1 or level-2 frames, each
// with its own control word, written one after another to diffs (room for
// count x 135 + kFrameDiffRoom). The unpacking stops after the frame that
// brings their number to `limit` or beyond (0: no limit). Returns their
// number, with the first frame's in `first`; -1 when a frame needs the
// general path (as steim_unpack_frame).
int steim_unpack_frames(int level, const uint8_t* frames, int count, int limit, int32_t* diffs,
                        int& first);

// The differences of `count` level-2 data words (big-endian, as they travel)
// with their keys, written to diffs (room for their differences and 16 spare
// lanes). Every key must be one the table unpacks (no two-block code).
// Returns their number.
int steim_unpack_keyed(const uint8_t* words, const uint8_t* keys, int count, int32_t* diffs);

// Integrates n first differences from x into out (room for n); returns the
// last sample (x when n is 0).
int32_t steim_sum(int32_t x, const int32_t* diffs, int n, int32_t* out);

// Running figures of the samples integrated into trace words. A vector
// kernel keeps its own lane by lane between calls (the extremes, and the sum
// split into each sample's high 16 bits, signed, and low 16 bits), so that
// no call ends in a reduction across lanes: steim_fold_stats moves them into
// sum, maximum and minimum, and must run before those are read and at least
// every kStatsFoldSamples samples (the lanes' sums hold no more).
struct TSampleStats {
    int64_t sum = 0;
    int32_t maximum = INT32_MIN, minimum = INT32_MAX;
    alignas(32) int32_t lane_max[8] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                                       INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    alignas(32) int32_t lane_min[8] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                       INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    alignas(32) int32_t lane_high[8] = {};
    alignas(32) uint32_t lane_low[8] = {};
};
constexpr int64_t kStatsFoldSamples = int64_t(1) << 19;

// Moves the lanes of `stats` into its sum, maximum and minimum and clears them.
void steim_fold_stats(TSampleStats& stats);

// Integrates n first differences from x into trace words, each the sample's
// bits under `mask` with `marker` added (room for n), and adds the samples to
// `stats` (to be folded, see TSampleStats); returns the last sample (x when n
// is 0).
int32_t steim_sum_words(int32_t x, const int32_t* diffs, int n, uint32_t mask, uint32_t marker,
                        uint32_t* out, TSampleStats& stats);

namespace steim_detail {

// One implementation of the fast kernels, for the tests that hold the
// portable and the AVX2 paths against each other.
struct TKernelSet {
    int (*unpack_frame)(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                        unsigned flags);
    int (*unpack_frames)(int level, const uint8_t* frames, int count, int limit, int32_t* diffs,
                         int& first);
    int (*unpack_keyed)(const uint8_t* words, const uint8_t* keys, int count, int32_t* diffs);
    int32_t (*sum)(int32_t x, const int32_t* diffs, int n, int32_t* out);
    int32_t (*sum_words)(int32_t x, const int32_t* diffs, int n, uint32_t mask, uint32_t marker,
                         uint32_t* out, TSampleStats& stats);
};
const TKernelSet& portable_kernels();
// Null where the processor has no AVX2.
const TKernelSet* avx2_kernels();
// Level 1 unpacked with AVX-512, the rest as avx2_kernels; null where the
// processor has no AVX-512 (foundation and byte/word instructions).
const TKernelSet* avx512_kernels();

} // namespace steim_detail
