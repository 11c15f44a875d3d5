#include "steim_reference.h"

#include "common/byteorder.h"
#include "common/steimdecode.h"

using lib610::TDecodedWord;
using lib610::TSteimError;

namespace steimref {

int reference_decode_words(const uint8_t* map, size_t map_bytes, const uint8_t* data,
                           size_t word_count, int32_t previous, int32_t* out, int max_out,
                           TDecodedWord* words, int& words_used, int32_t& last) {
    int pos = 0;
    uint32_t val = uint32_t(previous);
    size_t i = 0;
    for (; i < word_count && pos < max_out; ++i) {
        size_t mi = 2 * (i / 8);
        if (mi + 2 > map_bytes) break;
        uint32_t code = (be16(map + mi) >> (14 - 2 * (i % 8))) & 3;
        uint32_t wd = be32(data + 4 * i);
        uint32_t t = wd >> 30;
        // The blockette's codes as a record's control word carries them:
        // codes 0 and 1 (and 2 without a width) are four bytes, which a
        // record says with code 1, as code 0 there means no data.
        uint8_t mcode;
        if (code < 2 || (code == 2 && t == 0)) {
            mcode = 1;
        } else if (code == 2) {
            mcode = 2;
        } else {
            if (t == 3) break; // end of the blockette's data
            mcode = 3;
        }
        int32_t d[9];
        const int cnt = steim_word_diffs<2>(mcode, wd, d);
        if (pos + cnt > max_out) break;
        words[i] = {wd, mcode, uint16_t(pos)};
        for (int j = 0; j < cnt; ++j) {
            val += uint32_t(d[j]);
            out[pos++] = int32_t(val);
        }
    }
    words_used = int(i);
    words[i].first = uint16_t(pos);
    last = int32_t(val);
    return pos;
}

int reference_decode_frames(const uint8_t* frames, int nframes, int nsamples, int32_t* out) {
    if (nframes <= 0 || nsamples <= 0) return 0;
    const uint32_t x0 = be32(frames + 4);
    const uint32_t xn = be32(frames + 8);
    uint32_t val = x0;
    int pos = 0;
    bool first = true;
    for (int f = 0; f < nframes && pos < nsamples; ++f) {
        const uint8_t* fr = frames + 64 * f;
        const uint32_t ctrl = be32(fr);
        for (int wi = (f == 0 ? 3 : 1); wi < 16; ++wi) {
            const uint32_t code = (ctrl >> (30 - 2 * wi)) & 3;
            if (code == 0) continue;
            const uint32_t wd = be32(fr + 4 * wi);
            // Steim 2 words stand alone: two-block codes and nine 3-bit
            // differences belong to the later level and are errors here.
            if (!first && pos + 7 <= nsamples) {
                // Room for any word: integrate straight into the output.
                const int cnt = steim_word_each<2, false>(
                    code, wd, [&](int32_t d) { out[pos++] = int32_t(val += uint32_t(d)); });
                if (cnt < 0) return int(TSteimError::bad_code);
                continue;
            }
            int32_t d[9];
            const int cnt = steim_word_diffs<2, false>(code, wd, d);
            if (cnt < 0) return int(TSteimError::bad_code);
            int j = 0;
            if (first) {
                first = false; // the first difference links to the record before
                out[pos++] = int32_t(val);
                j = 1;
            }
            if (pos + (cnt - j) <= nsamples) {
                for (; j < cnt; ++j)
                    out[pos++] = int32_t(val += uint32_t(d[j]));
            } else {
                for (; j < cnt && pos < nsamples; ++j)
                    out[pos++] = int32_t(val += uint32_t(d[j]));
                break;
            }
        }
    }
    if (pos > 0 && val != xn) return int(TSteimError::last_mismatch);
    return pos;
}

} // namespace steimref
