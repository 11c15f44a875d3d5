#include "common/steimdecode.h"

#include <cstring>

#include "common/byteorder.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

inline int32_t sext(uint32_t v, int bits) {
    return int32_t(v << (32 - bits)) >> (32 - bits);
}

// One frame at a fixed level; the words that stand on their own go through
// the shared word kernel (level 3 lays them out as level 2 does).
template <int Level>
int frame_diffs(const uint8_t* frame, bool first_frame, int32_t* d, TFrameInfo& info) {
    using steim_detail::fields;
    constexpr int kWordLevel = Level == 1 ? 1 : 2;
    auto put = [&d](int32_t v) { *d++ = v; };
    int32_t* const start = d;
    info = TFrameInfo{};
    const uint32_t ctrl = be32(frame);
    bool flag_word = false;
    uint32_t forced = 0;
    if (Level == 3) {
        // Bit 31 selects second differences; a control word whose bits 30-28
        // are 101, 110 or 111 is a flag word that gives every data word the
        // code 01, 10 or 11 and packs further differences in its low 24 bits.
        info.order = (ctrl >> 31) ? 2 : 1;
        const uint32_t t = (ctrl >> 28) & 7;
        if (t >= 5) {
            flag_word = true;
            forced = t - 4;
        }
    }
    for (int i = 1; i <= 15; ++i) {
        const uint32_t c = flag_word ? forced : (ctrl >> (30 - 2 * i)) & 3;
        const uint32_t w = be32(frame + 4 * i);
        if (Level == 3 && w == 0xC8000000u) continue; // filler word
        if (c == 0) {
            if (Level == 3) {
                fields<2, 16>(w, put);
            } else if (first_frame) {
                if (i == 1) {
                    info.x0_found = true;
                    info.x0 = int32_t(w);
                } else if (i == 2) {
                    info.xn_found = true;
                    info.xn = int32_t(w);
                }
            }
            continue;
        }
        if (Level >= 2 && c == 2 && (w >> 30) == 0) {
            // Two-block code: the next word belongs to this one.
            if (i == 15) {
                info.faults |= kFaultTwoBlockAtEnd;
                continue;
            }
            const uint32_t w2 = be32(frame + 4 * (i + 1));
            ++i;
            if ((w2 >> 30) == 0) {
                put(sext(w >> 18, 12));
                put(sext(w >> 6, 12));
                put(sext((w & 0x3F) << 6 | ((w2 >> 24) & 0x3F), 12));
                put(sext(w2 >> 12, 12));
                put(sext(w2, 12));
            } else if ((w2 >> 30) == 1) {
                put(sext(w >> 10, 20));
                put(sext((w & 0x3FF) << 10 | ((w2 >> 20) & 0x3FF), 20));
                put(sext(w2, 20));
            } else {
                info.faults |= kFaultTwoBlockSubcode;
            }
            continue;
        }
        if (Level == 3 && c == 3 && (w >> 29) == 7) {
            // An integration constant in the low 29 bits.
            const int32_t v = sext(w, 29);
            if (first_frame) {
                if (i == 1) {
                    info.x0_found = true;
                    info.x0 = v;
                } else if (i == 2) {
                    info.x1_found = true;
                    info.x1 = v;
                } else if (i == 3) {
                    info.xn_found = true;
                    info.xn = v;
                }
            }
            continue;
        }
        steim_word_each<kWordLevel>(c, w, put);
    }
    if (flag_word) {
        switch ((ctrl >> 24) & 7) {
        case 1:
            fields<8, 3>(ctrl, put);
            break;
        case 2:
            fields<6, 4>(ctrl, put);
            break;
        case 3:
            fields<4, 6>(ctrl, put);
            break;
        case 4:
            fields<3, 8>(ctrl, put);
            break;
        case 5:
            fields<2, 12>(ctrl, put);
            break;
        case 6:
            fields<1, 24>(ctrl, put);
            break;
        default:
            info.faults |= kFaultFlagWordSubcode;
            break;
        }
    }
    return int(d - start);
}

} // namespace

int steim_level(uint8_t encoding) {
    switch (encoding) {
    case 10:
        return 1;
    case 11:
        return 2;
    case 19:
        return 3;
    default:
        return 0;
    }
}

int steim_frame_diffs(int level, const uint8_t* frame, bool first_frame, int32_t* d,
                      TFrameInfo& info) {
    if (level <= 1) return frame_diffs<1>(frame, first_frame, d, info);
    if (level == 3) return frame_diffs<3>(frame, first_frame, d, info);
    return frame_diffs<2>(frame, first_frame, d, info);
}

void steim_integrate(int order, const int32_t seed[2], const int32_t* diffs, int n, int32_t* out) {
    if (order == 1) {
        uint32_t x = uint32_t(seed[1]);
        for (int k = 0; k < n; ++k) {
            x += uint32_t(diffs[k]);
            out[k] = int32_t(x);
        }
    } else {
        uint32_t a = uint32_t(seed[0]), b = uint32_t(seed[1]);
        for (int k = 0; k < n; ++k) {
            const uint32_t x = 2 * b - a + uint32_t(diffs[k]);
            out[k] = int32_t(x);
            a = b;
            b = x;
        }
    }
}

// ---------------------------------------------------------------------------
// The fast kernels of levels 1 and 2.
//
// Each word is unpacked as if it held eight fields (nine at level 2): field k
// is the word shifted left by left[k] and arithmetically right by 32 - width,
// all lanes at once; the output pointer then moves by the word's count, so
// the next word overwrites the lanes that held nothing. The caller's spare
// room takes the last word's surplus lanes.

namespace {

// The shifts of one key's lanes (64 bytes, one cache line).
struct alignas(64) TLanes {
    int32_t left[8];
    int32_t right[8];
};

struct TLaneTable {
    TLanes key[16];
    int32_t advance[16]; // differences each key gives (0 for a word the table does not take)
    uint32_t general;    // bit k: key k needs the general path
};

constexpr TLanes lanes(int count, int width) {
    TLanes t{};
    for (int k = 0; k < 8; ++k) {
        t.left[k] = k < count ? 32 - width * (count - k) : 0;
        t.right[k] = 32 - width;
    }
    return t;
}

constexpr TLaneTable level1_table() {
    TLaneTable t{};
    const int counts[4] = {0, 4, 2, 1}, widths[4] = {32, 8, 16, 32};
    for (int k = 0; k < 16; ++k) {
        t.key[k] = lanes(counts[k >> 2], widths[k >> 2]);
        t.advance[k] = counts[k >> 2];
    }
    return t;
}

constexpr TLaneTable level2_table(bool strict) {
    TLaneTable t{};
    const int counts[16] = {0, 0, 0, 0, 4, 4, 4, 4, 0, 1, 2, 3, 5, 6, 7, 9};
    const int widths[16] = {32, 32, 32, 32, 8, 8, 8, 8, 32, 30, 15, 10, 6, 5, 4, 3};
    for (int k = 0; k < 16; ++k) {
        t.key[k] = lanes(counts[k], widths[k]);
        t.advance[k] = counts[k];
    }
    t.general = 1u << 8; // two-block code
    if (strict) {
        t.general |= 1u << 15;
        t.advance[15] = 0;
    }
    return t;
}

constexpr TLaneTable kLevel1 = level1_table();
constexpr TLaneTable kLevel2 = level2_table(false);
constexpr TLaneTable kLevel2Strict = level2_table(true);

// The tables agree with the counts the header publishes.
constexpr bool counts_agree() {
    for (int k = 0; k < 16; ++k) {
        if (kLevel1.advance[k] != kSteimWordCount[0][k]) return false;
        if ((kLevel2.general >> k & 1) ? kSteimWordCount[1][k] != -1
                                       : kLevel2.advance[k] != kSteimWordCount[1][k])
            return false;
    }
    return true;
}
static_assert(counts_agree(), "lane tables and word counts differ");

const TLaneTable& table_of(int level, unsigned flags) {
    if (level == 1) return kLevel1;
    return (flags & kUnpackStrict) ? kLevel2Strict : kLevel2;
}

inline uint32_t load_be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// ---- Portable path.

template <int Lanes>
inline int32_t* unpack_word(uint32_t w, const TLaneTable& tab, uint32_t key, int32_t* out) {
    const TLanes& t = tab.key[key];
    for (int k = 0; k < (Lanes < 8 ? Lanes : 8); ++k)
        out[k] = int32_t(w << t.left[k]) >> t.right[k];
    if (Lanes == 9) out[8] = int32_t(w << 29) >> 29; // only nine 3-bit fields reach it
    return out + tab.advance[key];
}

template <int Lanes>
int unpack_frame_portable_at(const TLaneTable& tab, uint32_t ctrl, const uint8_t* frame,
                             int32_t* diffs) {
    int32_t* out = diffs;
    uint32_t present = 0;
#pragma GCC unroll 15
    for (int i = 1; i <= 15; ++i) {
        const uint32_t w = load_be32(frame + 4 * i);
        const uint32_t key = steim_key(ctrl >> (30 - 2 * i), w);
        present |= 1u << key;
        out = unpack_word<Lanes>(w, tab, key, out);
    }
    return (present & tab.general) ? -1 : int(out - diffs);
}

int unpack_frame_portable(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                          unsigned flags) {
    if (level == 1) return unpack_frame_portable_at<4>(kLevel1, ctrl, frame, diffs);
    return unpack_frame_portable_at<9>(table_of(level, flags), ctrl, frame, diffs);
}

// The frames of a record one after another, each frame's spare lanes lying
// where the next one writes.
template <class Frame>
inline int unpack_frames_with(Frame frame, const uint8_t* frames, int count, int limit,
                              int32_t* diffs, int& first) {
    int total = 0;
    first = 0;
    for (int f = 0; f < count; ++f) {
        const int n = frame(frames + 64 * f, diffs + total);
        if (n < 0) return -1;
        if (f == 0) first = n;
        total += n;
        if (limit != 0 && total >= limit) break;
    }
    return total;
}

int unpack_frames_portable(int level, const uint8_t* frames, int count, int limit, int32_t* diffs,
                           int& first) {
    if (level == 1)
        return unpack_frames_with(
            [](const uint8_t* f, int32_t* d) {
                return unpack_frame_portable_at<4>(kLevel1, load_be32(f), f, d);
            },
            frames, count, limit, diffs, first);
    return unpack_frames_with(
        [](const uint8_t* f, int32_t* d) {
            return unpack_frame_portable_at<9>(kLevel2, load_be32(f), f, d);
        },
        frames, count, limit, diffs, first);
}

int unpack_keyed_portable(const uint8_t* words, const uint8_t* keys, int count, int32_t* diffs) {
    int32_t* out = diffs;
    for (int i = 0; i < count; ++i)
        out = unpack_word<9>(load_be32(words + 4 * i), kLevel2, keys[i] & 15u, out);
    return int(out - diffs);
}

int32_t sum_portable(int32_t x, const int32_t* d, int n, int32_t* out) {
    uint32_t v = uint32_t(x);
    for (int k = 0; k < n; ++k) {
        v += uint32_t(d[k]);
        out[k] = int32_t(v);
    }
    return int32_t(v);
}

int32_t sum_words_portable(int32_t x, const int32_t* d, int n, uint32_t mask, uint32_t marker,
                           uint32_t* out, TSampleStats& stats) {
    uint32_t v = uint32_t(x);
    int64_t sum = 0;
    int32_t mx = stats.maximum, mn = stats.minimum;
    for (int k = 0; k < n; ++k) {
        v += uint32_t(d[k]);
        const int32_t s = int32_t(v);
        sum += s;
        mx = s > mx ? s : mx;
        mn = s < mn ? s : mn;
        out[k] = (v & mask) | marker;
    }
    stats.sum += sum;
    stats.maximum = mx;
    stats.minimum = mn;
    return int32_t(v);
}

const steim_detail::TKernelSet kPortable = {unpack_frame_portable, unpack_frames_portable,
                                            unpack_keyed_portable, sum_portable,
                                            sum_words_portable};

// ---- AVX2 path.

#if defined(__x86_64__) && defined(__GNUC__)
#define STEIM_AVX2 __attribute__((target("avx2")))

// A frame's 16 words in host order and their keys, all at once: word 0 is
// the control word, whose key is 0.
STEIM_AVX2 inline void frame_words_and_keys(int level, uint32_t ctrl, const uint8_t* frame,
                                            uint32_t* words, uint32_t* keys) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                          2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i a =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame)), swap);
    const __m256i b =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + 32)), swap);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8), b);
    const __m256i c = _mm256_set1_epi32(int32_t(ctrl));
    const __m256i three = _mm256_set1_epi32(3);
    __m256i ka = _mm256_and_si256(
        _mm256_srlv_epi32(c, _mm256_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16)), three);
    __m256i kb =
        _mm256_and_si256(_mm256_srlv_epi32(c, _mm256_setr_epi32(14, 12, 10, 8, 6, 4, 2, 0)), three);
    ka = _mm256_slli_epi32(ka, 2);
    kb = _mm256_slli_epi32(kb, 2);
    if (level != 1) {
        ka = _mm256_or_si256(ka, _mm256_srli_epi32(a, 30));
        kb = _mm256_or_si256(kb, _mm256_srli_epi32(b, 30));
    }
    ka = _mm256_blend_epi32(ka, _mm256_setzero_si256(), 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys), ka);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys + 8), kb);
}

// Eight lanes (and, at level 2, a ninth: it only ever holds the last of nine
// 3-bit differences, the word's low three bits).
STEIM_AVX2 inline int32_t* unpack_word_avx2_9(uint32_t w, const TLaneTable& tab, uint32_t key,
                                              int32_t* out) {
    const TLanes& t = tab.key[key];
    const __m256i bw = _mm256_set1_epi32(int32_t(w));
    __m256i v = _mm256_sllv_epi32(bw, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.left)));
    v = _mm256_srav_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.right)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    const __m128i low = _mm256_castsi256_si128(bw);
    _mm_storeu_si32(out + 8, _mm_srai_epi32(_mm_slli_epi32(low, 29), 29));
    return out + tab.advance[key];
}

STEIM_AVX2 inline int32_t* unpack_word_avx2_4(const uint32_t* w, const TLaneTable& tab,
                                              uint32_t key, int32_t* out) {
    const TLanes& t = tab.key[key];
    __m128i v = _mm_set1_epi32(int32_t(*w));
    v = _mm_sllv_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(t.left)));
    v = _mm_srav_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(t.right)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    return out + tab.advance[key];
}

template <int Level>
STEIM_AVX2 inline int unpack_frame_avx2_at(const TLaneTable& tab, uint32_t ctrl,
                                           const uint8_t* frame, int32_t* diffs) {
    alignas(32) uint32_t words[16], keys[16];
    frame_words_and_keys(Level, ctrl, frame, words, keys);
    int32_t* out = diffs;
    if (Level == 1) {
#pragma GCC unroll 15
        for (int i = 1; i <= 15; ++i)
            out = unpack_word_avx2_4(words + i, tab, keys[i], out);
        return int(out - diffs);
    }
    uint32_t present = 0;
#pragma GCC unroll 15
    for (int i = 1; i <= 15; ++i) {
        present |= 1u << keys[i];
        out = unpack_word_avx2_9(words[i], tab, keys[i], out);
    }
    return (present & tab.general) ? -1 : int(out - diffs);
}

STEIM_AVX2 int unpack_frame_avx2(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                                 unsigned flags) {
    if (level == 1) return unpack_frame_avx2_at<1>(kLevel1, ctrl, frame, diffs);
    return unpack_frame_avx2_at<2>(table_of(level, flags), ctrl, frame, diffs);
}

STEIM_AVX2 int unpack_frames_avx2(int level, const uint8_t* frames, int count, int limit,
                                  int32_t* diffs, int& first) {
    // The loop is written out here so that the frame kernel inlines into it.
    int total = 0;
    first = 0;
    for (int f = 0; f < count; ++f) {
        const uint8_t* frame = frames + 64 * f;
        const int n =
            level == 1 ? unpack_frame_avx2_at<1>(kLevel1, load_be32(frame), frame, diffs + total)
                       : unpack_frame_avx2_at<2>(kLevel2, load_be32(frame), frame, diffs + total);
        if (n < 0) return -1;
        if (f == 0) first = n;
        total += n;
        if (limit != 0 && total >= limit) break;
    }
    return total;
}

STEIM_AVX2 int unpack_keyed_avx2(const uint8_t* words, const uint8_t* keys, int count,
                                 int32_t* diffs) {
    int32_t* out = diffs;
    for (int i = 0; i < count; ++i)
        out = unpack_word_avx2_9(load_be32(words + 4 * i), kLevel2, keys[i] & 15u, out);
    return int(out - diffs);
}

// Prefix sums of eight lanes: within each half by two shifted adds, then the
// low half's total carried into the high half. The running base is added by
// the caller; the block's total (lane 7) moves the base on, so the loop
// carries only one add from block to block.
STEIM_AVX2 inline __m256i prefix8(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i carry = _mm256_shuffle_epi32(_mm256_permute2x128_si256(v, v, 0x08), 0xFF);
    return _mm256_add_epi32(v, carry);
}

STEIM_AVX2 int32_t sum_avx2(int32_t x, const int32_t* d, int n, int32_t* out) {
    int k = 0;
    if (n >= 8) {
        const __m256i last = _mm256_set1_epi32(7);
        __m256i base = _mm256_set1_epi32(x);
        for (; k + 8 <= n; k += 8) {
            const __m256i p = prefix8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_add_epi32(p, base));
            base = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(p, last));
        }
        x = _mm256_cvtsi256_si32(base);
    }
    return sum_portable(x, d + k, n - k, out + k);
}

STEIM_AVX2 int32_t sum_words_avx2(int32_t x, const int32_t* d, int n, uint32_t mask,
                                  uint32_t marker, uint32_t* out, TSampleStats& stats) {
    int k = 0;
    if (n >= 8) {
        const __m256i last = _mm256_set1_epi32(7);
        const __m256i maskv = _mm256_set1_epi32(int32_t(mask));
        const __m256i markv = _mm256_set1_epi32(int32_t(marker));
        const __m256i low16 = _mm256_set1_epi32(0xFFFF);
        __m256i base = _mm256_set1_epi32(x);
        auto lanes = [](auto* p) { return reinterpret_cast<__m256i*>(p); };
        __m256i mx = _mm256_load_si256(lanes(stats.lane_max));
        __m256i mn = _mm256_load_si256(lanes(stats.lane_min));
        __m256i hi = _mm256_load_si256(lanes(stats.lane_high));
        __m256i lo = _mm256_load_si256(lanes(stats.lane_low));
        for (; k + 8 <= n; k += 8) {
            const __m256i p = prefix8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k)));
            const __m256i v = _mm256_add_epi32(p, base);
            base = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(p, last));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                                _mm256_or_si256(_mm256_and_si256(v, maskv), markv));
            mx = _mm256_max_epi32(mx, v);
            mn = _mm256_min_epi32(mn, v);
            // The sum in two 32-bit halves per lane: no widening in the loop.
            hi = _mm256_add_epi32(hi, _mm256_srai_epi32(v, 16));
            lo = _mm256_add_epi32(lo, _mm256_and_si256(v, low16));
        }
        x = _mm256_cvtsi256_si32(base);
        _mm256_store_si256(lanes(stats.lane_max), mx);
        _mm256_store_si256(lanes(stats.lane_min), mn);
        _mm256_store_si256(lanes(stats.lane_high), hi);
        _mm256_store_si256(lanes(stats.lane_low), lo);
    }
    return sum_words_portable(x, d + k, n - k, mask, marker, out + k, stats);
}

const steim_detail::TKernelSet kAvx2 = {unpack_frame_avx2, unpack_frames_avx2, unpack_keyed_avx2,
                                        sum_avx2, sum_words_avx2};

// ---- AVX-512 path: level 1 only (level 2 goes the AVX2 way).
//
// A level-1 frame's 16 words are spread four lanes to a word over four
// registers; each lane takes its field by two shifts worked out from the
// word's code (width 4 << code, field k at k x width from the top), the
// lanes a code leaves empty are masked off, and the rest are compressed
// together and stored, so that no word is handled on its own.

#define STEIM_AVX512 __attribute__((target("avx512f,avx512bw,avx2,popcnt")))

// The unmasked AVX-512 intrinsics start from an undefined register that
// GCC 12 takes for an uninitialised value.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

STEIM_AVX512 inline int unpack_frame1_avx512(const uint8_t* frame, int32_t* diffs) {
    const __m512i swap = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    const __m512i w = _mm512_shuffle_epi8(_mm512_loadu_si512(frame), swap);
    const uint32_t ctrl = load_be32(frame);
    // Word i's code from the control word; word 0 (the control word) has none.
    const __m512i code =
        _mm512_maskz_and_epi32(0xFFFE,
                               _mm512_srlv_epi32(_mm512_set1_epi32(int32_t(ctrl)),
                                                 _mm512_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16,
                                                                   14, 12, 10, 8, 6, 4, 2, 0)),
                               _mm512_set1_epi32(3));
    const __m512i lane_word = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i field = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i two = _mm512_set1_epi32(2), four = _mm512_set1_epi32(4);
    const __m512i bits = _mm512_set1_epi32(32);
    int32_t* out = diffs;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m512i at = _mm512_add_epi32(lane_word, _mm512_set1_epi32(4 * j));
        const __m512i wv = _mm512_permutexvar_epi32(at, w);
        const __m512i cv = _mm512_permutexvar_epi32(at, code);
        const __m512i width = _mm512_sllv_epi32(four, cv);
        const __m512i left = _mm512_sllv_epi32(field, _mm512_add_epi32(cv, two));
        const __mmask16 take = _mm512_cmplt_epu32_mask(left, bits) & _mm512_test_epi32_mask(cv, cv);
        const __m512i v =
            _mm512_srav_epi32(_mm512_sllv_epi32(wv, left), _mm512_sub_epi32(bits, width));
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(take, v));
        out += __builtin_popcount(unsigned(take));
    }
    return int(out - diffs);
}

STEIM_AVX512 int unpack_frame_avx512(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                                     unsigned flags) {
    if (level != 1) return unpack_frame_avx2(level, ctrl, frame, diffs, flags);
    return unpack_frame1_avx512(frame, diffs);
}

STEIM_AVX512 int unpack_frames_avx512(int level, const uint8_t* frames, int count, int limit,
                                      int32_t* diffs, int& first) {
    if (level != 1) return unpack_frames_avx2(level, frames, count, limit, diffs, first);
    int total = 0;
    first = 0;
    for (int f = 0; f < count; ++f) {
        const int n = unpack_frame1_avx512(frames + 64 * f, diffs + total);
        if (f == 0) first = n;
        total += n;
        if (limit != 0 && total >= limit) break;
    }
    return total;
}

#pragma GCC diagnostic pop

const steim_detail::TKernelSet kAvx512 = {unpack_frame_avx512, unpack_frames_avx512,
                                          unpack_keyed_avx2, sum_avx2, sum_words_avx2};

const steim_detail::TKernelSet* detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

const steim_detail::TKernelSet* detect_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt")
               ? &kAvx512
               : nullptr;
}
#else
const steim_detail::TKernelSet* detect_avx2() {
    return nullptr;
}
const steim_detail::TKernelSet* detect_avx512() {
    return nullptr;
}
#endif

const steim_detail::TKernelSet& chosen() {
    static const steim_detail::TKernelSet* k = [] {
        if (const steim_detail::TKernelSet* a = detect_avx512()) return a;
        const steim_detail::TKernelSet* a = detect_avx2();
        return a ? a : &kPortable;
    }();
    return *k;
}

} // namespace

namespace steim_detail {

const TKernelSet& portable_kernels() {
    return kPortable;
}

const TKernelSet* avx2_kernels() {
    static const TKernelSet* k = detect_avx2();
    return k;
}

const TKernelSet* avx512_kernels() {
    static const TKernelSet* k = detect_avx512();
    return k;
}

} // namespace steim_detail

int steim_unpack_frame(int level, uint32_t ctrl, const uint8_t* frame, int32_t* diffs,
                       unsigned flags) {
    return chosen().unpack_frame(level, ctrl, frame, diffs, flags);
}

int steim_unpack_frames(int level, const uint8_t* frames, int count, int limit, int32_t* diffs,
                        int& first) {
    return chosen().unpack_frames(level, frames, count, limit, diffs, first);
}

void steim_fold_stats(TSampleStats& s) {
    const TSampleStats clear;
    for (int j = 0; j < 8; ++j) {
        s.sum += int64_t(s.lane_high[j]) * 65536 + int64_t(s.lane_low[j]);
        s.maximum = s.lane_max[j] > s.maximum ? s.lane_max[j] : s.maximum;
        s.minimum = s.lane_min[j] < s.minimum ? s.lane_min[j] : s.minimum;
        s.lane_max[j] = clear.lane_max[j];
        s.lane_min[j] = clear.lane_min[j];
        s.lane_high[j] = 0;
        s.lane_low[j] = 0;
    }
}

int steim_unpack_keyed(const uint8_t* words, const uint8_t* keys, int count, int32_t* diffs) {
    return chosen().unpack_keyed(words, keys, count, diffs);
}

int32_t steim_sum(int32_t x, const int32_t* diffs, int n, int32_t* out) {
    return chosen().sum(x, diffs, n, out);
}

int32_t steim_sum_words(int32_t x, const int32_t* diffs, int n, uint32_t mask, uint32_t marker,
                        uint32_t* out, TSampleStats& stats) {
    return chosen().sum_words(x, diffs, n, mask, marker, out, stats);
}
