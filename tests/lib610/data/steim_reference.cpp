#include "tests/lib610/data/steim_reference.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"
#include "common/steimdecode.h"

using lib610::kSteimForms;
using lib610::TDecodedWord;
using lib610::TSteimError;
using lib610::TSteimForm;
using lib610::TSteimWriter;

namespace steimref {

namespace {

bool at_first_data_word(const TSteimWriter& w) {
    return w.frames_used == w.blockette_frames + 1 && w.word_index <= 1;
}

// Word 1 carries X0 (the record's first sample) and word 2 Xn (stored when the
// record is finished); data words follow from word 3.
void begin_first_frame(TSteimWriter& w, int32_t x0) {
    w.frame[1] = uint32_t(x0);
    w.frame[2] = 0;
    w.word_index = 3;
    w.control = 0;
    w.form = 0;
}

void write_frame(TSteimWriter& w) {
    w.frame[0] = w.control;
    uint8_t* p = w.record + 64 * w.frames_used;
    for (int i = 0; i < 16; ++i)
        put_be32(p + 4 * i, w.frame[i]);
    std::memset(w.frame, 0, sizeof w.frame);
    ++w.frames_used;
    w.word_index = 1;
    w.control = 0;
}

void append_word(TSteimWriter& w, uint32_t word, uint32_t code) {
    w.frame[w.word_index] = word;
    w.control = (w.control << 2) | code;
    ++w.word_index;
    if (w.word_index > 15) write_frame(w);
}

// Chooses the form for the next word from `s` (`avail` samples, oldest first)
// and packs it. The search starts at the current form and moves to the
// narrowest form that holds the samples, never packing more samples than are
// available. Returns the samples packed; 0 when the first difference fits no
// field at all.
inline int pack_word(const int32_t* s, int avail, int32_t& prev, int& form, uint32_t& word,
                     uint32_t& code) {
    const int n = avail < 7 ? avail : 7;
    // Largest magnitude of the first k differences, worked out only as far as
    // the search needs it; `usable` stops at a difference no field holds.
    int64_t maxabs[8];
    maxabs[0] = 0;
    int known = 0;
    int usable = n;
    int64_t p = prev;
    auto extend = [&](int upto) {
        while (known < upto && known < usable) {
            const int64_t x = s[known];
            int64_t d = x - p;
            d = d < 0 ? -d : d;
            if (d > kSteimForms[6].limit) {
                usable = known;
                break;
            }
            maxabs[known + 1] = d > maxabs[known] ? d : maxabs[known];
            p = x;
            ++known;
        }
    };
    extend(1);
    if (usable == 0) return 0;
    // A form fits when all its samples are usable and their differences are
    // within its limit; wider forms fit whenever a narrower one does.
    auto fits = [&](int f) {
        const TSteimForm& fm = kSteimForms[f];
        extend(fm.samples);
        return known >= fm.samples && maxabs[fm.samples] <= fm.limit;
    };
    const int lowest = 7 - n;
    if (form < lowest) form = lowest;
    int f = form;
    if (!fits(f)) {
        do
            ++f;
        while (!fits(f)); // form 6 always fits a usable sample
    } else {
        while (f > lowest && fits(f - 1))
            --f;
    }
    form = f;
    const TSteimForm& fm = kSteimForms[f];
    const uint32_t mask = (1u << fm.bits) - 1;
    uint32_t wd = 0;
    uint32_t q = uint32_t(prev);
    for (int k = 0; k < fm.samples; ++k) {
        const uint32_t x = uint32_t(s[k]);
        wd = (wd << fm.bits) | ((x - q) & mask);
        q = x;
    }
    word = wd | fm.header << 30;
    code = fm.code;
    prev = int32_t(q);
    return fm.samples;
}

// At the start of a record's first data frame: X0, and a first difference
// that no field can hold is made 0 (X0 carries the true value).
inline void open_first_frame(TSteimWriter& w, int32_t first) {
    const int64_t d0 = int64_t(first) - w.previous;
    if (w.samples == 0 && (d0 > kSteimForms[6].limit || d0 < -kSteimForms[6].limit))
        w.previous = first;
    begin_first_frame(w, first);
}

} // namespace

void reference_finish_partial_frame(TSteimWriter& w) {
    if (w.word_index > 1 && w.word_index < 16 && !steim_record_full(w)) {
        w.control <<= 2 * (16 - w.word_index);
        write_frame(w);
    }
}

int reference_compress_record(TSteimWriter& w, const int32_t* samples, int count) {
    // The same packing as word by word through the pending ring, straight
    // from the caller's samples.
    w.pending_count = 0;
    int in = 0;
    while (!steim_record_full(w) && in < count) {
        if (at_first_data_word(w)) open_first_frame(w, samples[in]);
        const int avail = std::min(count - in, 16);
        uint32_t word, code;
        const int packed = pack_word(samples + in, avail, w.previous, w.form, word, code);
        if (packed == 0) break;
        in += packed;
        w.samples += uint32_t(packed);
        append_word(w, word, code);
    }
    if (!steim_record_full(w)) reference_finish_partial_frame(w);
    return in;
}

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
