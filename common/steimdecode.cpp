#include "common/steimdecode.h"

#include "common/byteorder.h"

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

// Integrated samples of a frame without integration constants: one dispatch
// per word on its code and top two bits.
template <int Level> int frame_samples_fast(const uint8_t* frame, uint32_t& x, int32_t* out) {
    uint32_t codes = be32(frame); // word i's code moves to the top at step i
    int n = 0;
    auto take = [&](int32_t v) {
        x += uint32_t(v);
        out[n++] = int32_t(x);
    };
    for (int i = 1; i <= 15; ++i) {
        const uint32_t w = be32(frame + 4 * i);
        codes <<= 2;
        if (steim_word_each<Level>(codes >> 30, w, take) < 0) return -1; // two-block code
    }
    return n;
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
