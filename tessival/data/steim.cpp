#include "steim.h"

#include <algorithm>
#include <array>

#include "byteorder.h"

namespace tess {

namespace {

// N differences of W bits, right-aligned in the word, the first in the most
// significant position; a field with its sign bit set is negative.
template <int N, int W> inline int put_diffs(uint32_t w, int32_t* out) {
    for (int k = 0; k < N; ++k) {
        const int shift = (N - 1 - k) * W;
        out[k] = int32_t(w << (32 - W - shift)) >> (32 - W);
    }
    return N;
}

inline int32_t sext(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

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
    info = TFrameInfo{};
    const uint32_t ctrl = be32(frame);
    int n = 0;
    bool flag_word = false;
    uint32_t forced = 0;
    if (level == 3) {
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
        if (level == 3 && w == 0xC8000000u) continue; // filler word
        switch (c) {
        case 0:
            if (level == 3) {
                n += put_diffs<2, 16>(w, d + n);
            } else if (first_frame) {
                if (i == 1) {
                    info.x0_found = true;
                    info.x0 = int32_t(w);
                } else if (i == 2) {
                    info.xn_found = true;
                    info.xn = int32_t(w);
                }
            }
            break;
        case 1:
            n += put_diffs<4, 8>(w, d + n);
            break;
        case 2:
            if (level <= 1) {
                n += put_diffs<2, 16>(w, d + n);
                break;
            }
            switch (w >> 30) {
            case 0: { // two-block code: the next word belongs to this one
                if (i == 15) {
                    info.faults |= kFaultTwoBlockAtEnd;
                    break;
                }
                const uint32_t w2 = be32(frame + 4 * (i + 1));
                ++i;
                if ((w2 >> 30) == 0) {
                    d[n++] = sext(w >> 18, 12);
                    d[n++] = sext(w >> 6, 12);
                    d[n++] = sext((w & 0x3F) << 6 | ((w2 >> 24) & 0x3F), 12);
                    d[n++] = sext(w2 >> 12, 12);
                    d[n++] = sext(w2, 12);
                } else if ((w2 >> 30) == 1) {
                    d[n++] = sext(w >> 10, 20);
                    d[n++] = sext((w & 0x3FF) << 10 | ((w2 >> 20) & 0x3FF), 20);
                    d[n++] = sext(w2, 20);
                } else {
                    info.faults |= kFaultTwoBlockSubcode;
                }
                break;
            }
            case 1:
                n += put_diffs<1, 30>(w, d + n);
                break;
            case 2:
                n += put_diffs<2, 15>(w, d + n);
                break;
            default:
                n += put_diffs<3, 10>(w, d + n);
                break;
            }
            break;
        default: // code 3
            if (level <= 1) {
                d[n++] = int32_t(w);
                break;
            }
            if (level == 3 && (w >> 29) == 7) {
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
                break;
            }
            switch (w >> 30) {
            case 0:
                n += put_diffs<5, 6>(w, d + n);
                break;
            case 1:
                n += put_diffs<6, 5>(w, d + n);
                break;
            case 2:
                n += put_diffs<7, 4>(w, d + n);
                break;
            default:
                n += put_diffs<9, 3>(w, d + n);
                break;
            }
            break;
        }
    }
    if (flag_word) {
        switch ((ctrl >> 24) & 7) {
        case 1:
            n += put_diffs<8, 3>(ctrl, d + n);
            break;
        case 2:
            n += put_diffs<6, 4>(ctrl, d + n);
            break;
        case 3:
            n += put_diffs<4, 6>(ctrl, d + n);
            break;
        case 4:
            n += put_diffs<3, 8>(ctrl, d + n);
            break;
        case 5:
            n += put_diffs<2, 12>(ctrl, d + n);
            break;
        case 6:
            n += put_diffs<1, 24>(ctrl, d + n);
            break;
        default:
            info.faults |= kFaultFlagWordSubcode;
            break;
        }
    }
    return n;
}

namespace {

// Integrates N differences of W bits (laid out as put_diffs reads them).
template <int N, int W> inline void take(uint32_t w, uint32_t& x, int32_t* out, int& n) {
    for (int k = 0; k < N; ++k) {
        const int shift = (N - 1 - k) * W;
        x += uint32_t(int32_t(w << (32 - W - shift)) >> (32 - W));
        out[n++] = int32_t(x);
    }
}

// One dispatch per word on its code and top two bits.
template <int Level> int frame_samples_fast(const uint8_t* frame, uint32_t& x, int32_t* out) {
    uint32_t codes = be32(frame); // word i's code moves to the top at step i
    int n = 0;
    for (int i = 1; i <= 15; ++i) {
        const uint32_t w = be32(frame + 4 * i);
        codes <<= 2;
        switch ((codes >> 28 & 0xC) | w >> 30) {
        case 0: case 1: case 2: case 3:
            break;
        case 4: case 5: case 6: case 7:
            take<4, 8>(w, x, out, n);
            break;
        case 8:
            if (Level == 2) return -1; // two-block code
            take<2, 16>(w, x, out, n);
            break;
        case 9:
            if (Level == 1) take<2, 16>(w, x, out, n); else take<1, 30>(w, x, out, n);
            break;
        case 10:
            if (Level == 1) take<2, 16>(w, x, out, n); else take<2, 15>(w, x, out, n);
            break;
        case 11:
            if (Level == 1) take<2, 16>(w, x, out, n); else take<3, 10>(w, x, out, n);
            break;
        case 12:
            if (Level == 1) take<1, 32>(w, x, out, n); else take<5, 6>(w, x, out, n);
            break;
        case 13:
            if (Level == 1) take<1, 32>(w, x, out, n); else take<6, 5>(w, x, out, n);
            break;
        case 14:
            if (Level == 1) take<1, 32>(w, x, out, n); else take<7, 4>(w, x, out, n);
            break;
        default:
            if (Level == 1) take<1, 32>(w, x, out, n); else take<9, 3>(w, x, out, n);
            break;
        }
    }
    return n;
}

} // namespace

int steim_frame_samples_fast(int level, const uint8_t* frame, int32_t seed[2], int32_t* out) {
    uint32_t x = uint32_t(seed[1]);
    const int n = level == 1   ? frame_samples_fast<1>(frame, x, out)
                  : level == 2 ? frame_samples_fast<2>(frame, x, out)
                               : -1;
    if (n >= 2) {
        seed[0] = out[n - 2];
        seed[1] = out[n - 1];
    } else if (n == 1) {
        seed[0] = seed[1];
        seed[1] = out[0];
    }
    return n;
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

// Long runs (a whole record) vectorize; the wider units are used where the
// processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define TESS_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESS_WIDE_CLONES
#endif

TESS_WIDE_CLONES void steim_stage_samples(const int32_t* samples, int n, uint32_t marker, uint32_t* dst,
                         int64_t& sum, int32_t& maximum, int32_t& minimum) {
    int64_t s = 0;
    int32_t mx = maximum, mn = minimum;
    for (int i = 0; i < n; ++i) {
        const int32_t x = samples[i];
        s += x;
        mx = std::max(mx, x);
        mn = std::min(mn, x);
        dst[i] = (uint32_t(x) & 0x1FFFFFFFu) | marker;
    }
    sum += s;
    maximum = mx;
    minimum = mn;
}

} // namespace tess
