#include "libsteim.h"

#include <algorithm>
#include <cstring>

#include "byteorder.h"

namespace lib610 {

const TSteimForm kSteimForms[7] = {
    {7, 4, 3, 2, 7},       {6, 5, 3, 1, 15},      {5, 6, 3, 0, 31},          {4, 8, 1, 0, 127},
    {3, 10, 2, 3, 511},    {2, 15, 2, 2, 16383},  {1, 30, 2, 1, 536870911},
};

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
    for (int i = 0; i < 16; ++i) put_be32(p + 4 * i, w.frame[i]);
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

int32_t sign_extend(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return int32_t((v ^ m) - m);
}

} // namespace

bool steim_push_sample(TSteimWriter& w, int32_t sample) {
    if (w.pending_count >= 16) return false;
    w.pending[(w.pending_read + w.pending_count) & 15] = sample;
    ++w.pending_count;
    return true;
}

int steim2_compress_word(TSteimWriter& w, bool& needs_break) {
    needs_break = false;
    if (w.pending_count == 0 || !w.record) return 0;
    int32_t first = w.pending[w.pending_read];
    if (at_first_data_word(w)) {
        // A record stands on its own: X0 holds the true first value, so a
        // first difference that no field can hold is simply made 0.
        int64_t d0 = int64_t(first) - w.previous;
        if (w.samples == 0 && (d0 > kSteimForms[6].limit || d0 < -kSteimForms[6].limit))
            w.previous = first;
        begin_first_frame(w, first);
    }

    int n = std::min(w.pending_count, 7);
    int64_t maxabs[8];
    maxabs[0] = 0;
    int64_t prev = w.previous;
    int usable = n;
    for (int k = 0; k < n; ++k) {
        int64_t s = w.pending[(w.pending_read + k) & 15];
        int64_t d = s - prev;
        int64_t a = d < 0 ? -d : d;
        if (a > kSteimForms[6].limit) {
            usable = k;
            break;
        }
        maxabs[k + 1] = std::max(maxabs[k], a);
        prev = s;
    }
    if (usable == 0) {
        // The difference does not fit even the widest field: the record ends
        // here and the sample opens the next one.
        needs_break = true;
        return 0;
    }

    int lowest = 7 - usable;
    if (w.form < lowest) w.form = lowest;
    const int start = w.form;
    int best = -1;
    int f = start;
    for (;;) {
        const TSteimForm& fm = kSteimForms[f];
        bool fits = maxabs[fm.samples] <= fm.limit;
        if (!fits) {
            if (best >= 0) {
                f = best;
                break;
            }
            ++f; // form 6 always fits the usable samples
            continue;
        }
        if (f > start) break;
        if (f > lowest) {
            best = f;
            --f;
            continue;
        }
        break;
    }
    w.form = f;

    const TSteimForm& fm = kSteimForms[f];
    uint32_t word = 0;
    uint32_t mask = (1u << fm.bits) - 1;
    int32_t p = w.previous;
    for (int k = 0; k < fm.samples; ++k) {
        int32_t s = w.pending[(w.pending_read + k) & 15];
        uint32_t d = uint32_t(s) - uint32_t(p);
        word = (word << fm.bits) | (d & mask);
        p = s;
    }
    word |= fm.header << 30;
    w.previous = p;
    w.pending_read = (w.pending_read + fm.samples) & 15;
    w.pending_count -= fm.samples;
    w.samples += fm.samples;
    append_word(w, word, fm.code);
    return fm.samples;
}

int steim2_copy_words(TSteimWriter& w, const TDecodedWord* words, int word_count, int& next_word,
                      const int32_t* samples) {
    if (next_word >= word_count || !w.record || steim_record_full(w)) return 0;
    int start = words[next_word].first;
    if (at_first_data_word(w)) begin_first_frame(w, samples[start]);
    for (;;) {
        const TDecodedWord& dw = words[next_word];
        ++next_word;
        bool frame_done = w.word_index == 15;
        append_word(w, dw.word, dw.code);
        if (frame_done || next_word >= word_count) break;
    }
    int end = words[next_word].first; // the table ends with an end marker
    w.previous = samples[end - 1];
    w.samples += uint32_t(end - start);
    return end - start;
}

void steim_finish_partial_frame(TSteimWriter& w) {
    if (w.word_index > 1 && w.word_index < 16 && !steim_record_full(w)) {
        w.control <<= 2 * (16 - w.word_index);
        write_frame(w);
    }
}

void steim_store_last_sample(TSteimWriter& w) {
    if (!w.record) return;
    put_be32(w.record + 64 * (w.blockette_frames + 1) + 8, uint32_t(w.previous));
}

void steim_start_record(TSteimWriter& w, uint8_t* record, uint16_t blockette_frames) {
    w.record = record;
    w.control = 0;
    std::memset(w.frame, 0, sizeof w.frame);
    w.blockette_frames = blockette_frames;
    w.frames_used = uint16_t(blockette_frames + 1);
    w.word_index = 1;
    w.form = 0;
    w.samples = 0;
}

int steim2_compress_record(TSteimWriter& w, const int32_t* samples, int count) {
    int taken = 0;
    int in = 0;
    while (!steim_record_full(w)) {
        while (w.pending_count < 16 && in < count) steim_push_sample(w, samples[in++]);
        if (w.pending_count == 0) break;
        bool brk = false;
        int n = steim2_compress_word(w, brk);
        if (brk) break;
        taken += n;
    }
    if (!steim_record_full(w)) steim_finish_partial_frame(w);
    // Samples still pending go back to the caller.
    w.pending_count = 0;
    return taken;
}

int steim2_decode_words(const uint8_t* map, size_t map_bytes, const uint8_t* data,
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
        int cnt, bits;
        uint8_t mcode;
        if (code < 2 || (code == 2 && t == 0)) {
            // Codes 0 and 1 (and 2 without a width) are four bytes; a record's
            // control word says so with code 1, as code 0 there means no data.
            cnt = 4, bits = 8, mcode = 1;
        } else if (code == 2) {
            static const int c2[4][2] = {{0, 0}, {1, 30}, {2, 15}, {3, 10}};
            cnt = c2[t][0], bits = c2[t][1], mcode = 2;
        } else {
            if (t == 3) break; // end of the blockette's data
            static const int c3[3][2] = {{5, 6}, {6, 5}, {7, 4}};
            cnt = c3[t][0], bits = c3[t][1], mcode = 3;
        }
        if (pos + cnt > max_out) break;
        words[i] = {wd, mcode, uint16_t(pos)};
        for (int j = cnt - 1; j >= 0; --j) {
            val += uint32_t(sign_extend(wd >> (bits * j), bits));
            out[pos++] = int32_t(val);
        }
    }
    words_used = int(i);
    words[i].first = uint16_t(pos);
    last = int32_t(val);
    return pos;
}

bool parse_compressed_blockette(const uint8_t* blk, size_t length, TBlocketteLayout& out) {
    if (length < 10) return false;
    size_t offset = be16(blk + 8);
    if (offset < 10 || offset > length) return false;
    out.previous = int32_t(be32(blk + 4));
    out.map = blk + 10;
    out.map_bytes = offset - 10;
    out.data = blk + offset;
    out.word_count = (length - offset) / 4;
    return true;
}

int steim2_decode_frames(const uint8_t* frames, int nframes, int nsamples, int32_t* out) {
    if (nframes <= 0 || nsamples <= 0) return 0;
    const uint32_t x0 = be32(frames + 4);
    const uint32_t xn = be32(frames + 8);
    uint32_t val = x0;
    int pos = 0;
    bool first = true;
    for (int f = 0; f < nframes && pos < nsamples; ++f) {
        const uint8_t* fr = frames + 64 * f;
        uint32_t ctrl = be32(fr);
        for (int wi = (f == 0 ? 3 : 1); wi < 16 && pos < nsamples; ++wi) {
            uint32_t code = (ctrl >> (30 - 2 * wi)) & 3;
            if (code == 0) continue;
            uint32_t wd = be32(fr + 4 * wi);
            int cnt, bits;
            if (code == 1) {
                cnt = 4, bits = 8;
            } else {
                uint32_t t = wd >> 30;
                if (code == 2) {
                    if (t == 0) return int(TSteimError::bad_code);
                    cnt = int(t), bits = t == 1 ? 30 : t == 2 ? 15 : 10;
                } else {
                    if (t == 3) return int(TSteimError::bad_code);
                    cnt = 5 + int(t), bits = t == 0 ? 6 : t == 1 ? 5 : 4;
                }
            }
            for (int j = cnt - 1; j >= 0 && pos < nsamples; --j) {
                if (first) {
                    first = false; // the first difference links to the record before
                } else {
                    val += uint32_t(sign_extend(wd >> (bits * j), bits));
                }
                out[pos++] = int32_t(val);
            }
        }
    }
    if (pos > 0 && val != xn) return int(TSteimError::last_mismatch);
    return pos;
}

} // namespace lib610
