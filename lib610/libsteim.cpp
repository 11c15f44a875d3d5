#include "lib610/libsteim.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/steimdecode.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lib610 {

const TSteimForm kSteimForms[7] = {
    {7, 4, 3, 2, 7},    {6, 5, 3, 1, 15},     {5, 6, 3, 0, 31},         {4, 8, 1, 0, 127},
    {3, 10, 2, 3, 511}, {2, 15, 2, 2, 16383}, {1, 30, 2, 1, 536870911},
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

} // namespace

bool steim_push_sample(TSteimWriter& w, int32_t sample) {
    if (w.pending_count >= 16) return false;
    w.pending[(w.pending_read + w.pending_count) & 15] = sample;
    ++w.pending_count;
    return true;
}

namespace {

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

#if defined(__x86_64__) && defined(__GNUC__)
#define STEIM_PACK_AVX2 1

// Each form's fields in eight lanes: the mask of its width on the lanes it
// packs (0 beyond them) and each field's place in the word.
struct alignas(32) TPackLanes {
    int32_t mask[8];
    int32_t shift[8];
};
constexpr std::array<TPackLanes, 7> pack_lanes() {
    std::array<TPackLanes, 7> t{};
    const int widths[7] = {4, 5, 6, 8, 10, 15, 30};
    for (int f = 0; f < 7; ++f) {
        const int samples = 7 - f, bits = widths[f];
        for (int k = 0; k < 8; ++k) {
            t[size_t(f)].mask[k] = k < samples ? int32_t((1u << bits) - 1) : 0;
            t[size_t(f)].shift[k] = k < samples ? bits * (samples - 1 - k) : 0;
        }
    }
    return t;
}
constexpr std::array<TPackLanes, 7> kPackLanes = pack_lanes();

// The forms of the words that could start at each position ahead, worked
// out eight positions at a time and well before the packer reaches them, so
// that packing walks from word to word without a branch on the data:
//   narrow[j]: the narrowest form that holds difference j (7: none, which
//     includes a difference that overflows 32 bits, and every position past
//     the samples the record may take);
//   form[p]: the narrowest form whose 7 - f samples from p all fit it
//     (the widest of narrow[p .. p + 6 - f] at most f); 7 when none fits.
// The same choice as pack_word: forms that would take samples past the end
// fail on the padding.
class TFormsAhead {
  public:
    static constexpr int kBlock = 64;

    // A new run of samples, the difference before the first from `previous`;
    // `most` positions at most are read (a record's frames hold no more).
    void start(const int32_t* s, int count, int32_t previous, int most) {
        s_ = s;
        count_ = std::min(count, most);
        previous_ = previous;
        known_ = 0;
        const size_t room = size_t(most) + 2 * kBlock + 16;
        if (diff_.size() < room) {
            diff_.resize(room);
            narrow_.resize(room);
            form_.resize(room);
        }
    }

    // Forms known for positions up to `upto` (and diffs to upto + 8).
    __attribute__((target("avx2"))) void reach(int upto) {
        while (known_ < upto) {
            const int b = known_;
            // Differences and their narrowest forms for [b, b + kBlock + 8).
            for (int j = b; j < b + kBlock + 8; j += 8) {
                __m256i cur, before;
                if (j + 8 <= count_ && j >= 1) {
                    cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s_ + j));
                    before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s_ + j - 1));
                } else {
                    alignas(32) int32_t c[8], p[8];
                    for (int k = 0; k < 8; ++k) {
                        const int at = j + k;
                        c[k] = at < count_ ? s_[at] : 0;
                        p[k] = at == 0 ? previous_ : at - 1 < count_ ? s_[at - 1] : 0;
                    }
                    cur = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
                    before = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
                }
                const __m256i diff = _mm256_sub_epi32(cur, before);
                // Overflow: the operands differ in sign and the result takes
                // the subtrahend's.
                const __m256i overflow = _mm256_srai_epi32(
                    _mm256_and_si256(_mm256_xor_si256(cur, before), _mm256_xor_si256(cur, diff)),
                    31);
                const __m256i mag = _mm256_abs_epi32(diff); // INT32_MIN stays negative
                __m256i narrow = _mm256_setzero_si256();
                for (const int limit : {7, 15, 31, 127, 511, 16383, 536870911})
                    narrow =
                        _mm256_sub_epi32(narrow, _mm256_cmpgt_epi32(mag, _mm256_set1_epi32(limit)));
                const __m256i past =
                    _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_set1_epi32(j),
                                                        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                       _mm256_set1_epi32(count_ - 1));
                const __m256i none =
                    _mm256_or_si256(_mm256_or_si256(overflow, _mm256_srai_epi32(mag, 31)), past);
                narrow = _mm256_max_epi32(narrow, _mm256_and_si256(none, _mm256_set1_epi32(7)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(diff_.data() + j), diff);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(narrow_.data() + j), narrow);
            }
            // Forms of the positions [b, b + kBlock): the count of forms
            // that do not fit is the narrowest that does.
            for (int p = b; p < b + kBlock; p += 8) {
                __m256i widest =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(narrow_.data() + p));
                __m256i form = _mm256_setzero_si256();
                for (int k = 0; k <= 6; ++k) {
                    if (k > 0)
                        widest = _mm256_max_epi32(
                            widest, _mm256_loadu_si256(
                                        reinterpret_cast<const __m256i*>(narrow_.data() + p + k)));
                    // widest of the first k + 1 differences: form 6 - k needs it at most 6 - k
                    form = _mm256_sub_epi32(form,
                                            _mm256_cmpgt_epi32(widest, _mm256_set1_epi32(6 - k)));
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(form_.data() + p), form);
            }
            known_ = b + kBlock;
        }
    }
    int form(int p) const { return form_[size_t(p)]; }
    const int32_t* diffs(int p) const { return diff_.data() + p; }

  private:
    const int32_t* s_ = nullptr;
    int count_ = 0;
    int32_t previous_ = 0;
    int known_ = 0;
    std::vector<int32_t> diff_, narrow_, form_;
};

bool have_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// At the start of a record's first data frame: X0, and a first difference
// that no field can hold is made 0 (X0 carries the true value).
inline void open_first_frame(TSteimWriter& w, int32_t first) {
    const int64_t d0 = int64_t(first) - w.previous;
    if (w.samples == 0 && (d0 > kSteimForms[6].limit || d0 < -kSteimForms[6].limit))
        w.previous = first;
    begin_first_frame(w, first);
}

} // namespace

int steim2_compress_word(TSteimWriter& w, bool& needs_break) {
    needs_break = false;
    if (w.pending_count == 0 || !w.record) return 0;
    if (at_first_data_word(w)) open_first_frame(w, w.pending[w.pending_read]);
    int32_t s[7];
    const int n = std::min(w.pending_count, 7);
    for (int k = 0; k < n; ++k)
        s[k] = w.pending[(w.pending_read + k) & 15];
    uint32_t word, code;
    const int packed = pack_word(s, n, w.previous, w.form, word, code);
    if (packed == 0) {
        // The difference does not fit even the widest field: the record ends
        // here and the sample opens the next one.
        needs_break = true;
        return 0;
    }
    w.pending_read = (w.pending_read + packed) & 15;
    w.pending_count -= packed;
    w.samples += uint32_t(packed);
    append_word(w, word, code);
    return packed;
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

#ifdef STEIM_PACK_AVX2
namespace {

// Packs from the forms ahead until the record is full, the samples run out or
// a difference fits no field; returns the samples packed.
__attribute__((target("avx2"))) int compress_record_avx2(TSteimWriter& w, const int32_t* samples,
                                                         int count) {
    // One set of arrays per thread, grown to the largest record it packs.
    // A record's frames hold at most 105 samples each, so no word of it
    // reaches past that many positions.
    static thread_local TFormsAhead ahead;
    const int limit = std::min(count, 105 * (w.max_frames - w.frames_used + 1));
    ahead.start(samples, count, w.previous, limit);
    int in = 0;
    uint32_t control = w.control;
    int index = w.word_index;
    int form = w.form;
    while (w.frames_used <= w.max_frames && in < limit) {
        ahead.reach(in + 8);
        const int f = ahead.form(in);
        if (f > 6) break; // no field holds the difference: the sample opens the next record
        const TPackLanes& pl = kPackLanes[size_t(f)];
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ahead.diffs(in)));
        const __m256i v = _mm256_sllv_epi32(
            _mm256_and_si256(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(pl.mask))),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pl.shift)));
        __m128i h = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        h = _mm_or_si128(h, _mm_unpackhi_epi64(h, h));
        h = _mm_or_si128(h, _mm_shuffle_epi32(h, 1));
        w.frame[index++] = uint32_t(_mm_cvtsi128_si32(h)) | kSteimForms[f].header << 30;
        control = (control << 2) | kSteimForms[f].code;
        form = f;
        in += 7 - f;
        if (index > 15) {
            w.control = control;
            w.word_index = index;
            write_frame(w);
            control = w.control;
            index = w.word_index;
        }
    }
    w.samples += uint32_t(in);
    if (in > 0) w.previous = samples[in - 1];
    w.form = form;
    w.control = control;
    w.word_index = index;
    return in;
}

} // namespace
#endif

int steim2_compress_record(TSteimWriter& w, const int32_t* samples, int count) {
    // The same packing as word by word through the pending ring, straight
    // from the caller's samples.
    w.pending_count = 0;
    int in = 0;
#ifdef STEIM_PACK_AVX2
    if (have_avx2() && count > 0 && !steim_record_full(w)) {
        if (at_first_data_word(w)) open_first_frame(w, samples[0]);
        in = compress_record_avx2(w, samples, count);
    }
#endif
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
    if (!steim_record_full(w)) steim_finish_partial_frame(w);
    return in;
}

namespace {

// A blockette word's key in the record tables, by its map code and its top
// two bits: the blockette's codes as a record's control word carries them.
// Codes 0 and 1 (and 2 without a width) are four bytes, which a record says
// with code 1, as code 0 there means no data; code 3 with top bits 11 ends
// the blockette's data.
constexpr uint8_t kEndOfData = 0xFF;
constexpr std::array<uint8_t, 16> blockette_keys() {
    std::array<uint8_t, 16> k{};
    for (uint32_t code = 0; code < 4; ++code)
        for (uint32_t top = 0; top < 4; ++top) {
            uint32_t mcode;
            if (code < 2 || (code == 2 && top == 0))
                mcode = 1;
            else if (code == 2)
                mcode = 2;
            else
                mcode = top == 3 ? 0 : 3;
            k[code << 2 | top] = mcode ? uint8_t(mcode << 2 | top) : kEndOfData;
        }
    return k;
}
constexpr std::array<uint8_t, 16> kBlocketteKeys = blockette_keys();

static_assert(sizeof(TDecodedWord) == 8 && offsetof(TDecodedWord, code) == 4 &&
                  offsetof(TDecodedWord, first) == 6,
              "the word table's entries are written whole");

} // namespace

int steim2_decode_words(const uint8_t* map, size_t map_bytes, const uint8_t* data,
                        size_t word_count, int32_t previous, int32_t* out, int max_out,
                        TDecodedWord* words, int& words_used, int32_t& last) {
    // In runs of up to kRun words, eight to a map word: each word's key from
    // its map code and its top bits, its entry in the word table, and the
    // checks that end the data (the end code, a word that no longer fits);
    // then the run is unpacked and integrated by the shared kernels,
    // straight into the caller's samples.
    constexpr size_t kRun = 64;
    const size_t mapped = std::min(word_count, map_bytes / 2 * 8);
    uint8_t keys[kRun];
    int32_t diffs[kRun * 9 + 16];
    int pos = 0;
    int32_t val = previous;
    size_t i = 0;
    bool stop = false;
    while (!stop && i < mapped && pos < max_out) {
        // Runs start on a map word: i is a multiple of kRun here.
        const size_t run = std::min(kRun, mapped - i);
        size_t n = 0;
        int room = pos;
        for (; n < run && !stop; n += 8) {
            const uint32_t m = be16(map + 2 * ((i + n) / 8));
            const uint8_t* w = data + 4 * (i + n);
            const size_t group = std::min<size_t>(8, run - n);
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) {
                if (j == group) break;
                const uint8_t key = kBlocketteKeys[(m >> (14 - 2 * j) & 3) << 2 | w[4 * j] >> 6];
                const int cnt = kSteimWordCount[1][key & 15]; // at least 1
                if (key == kEndOfData || room + cnt > max_out) {
                    n += j;
                    stop = true;
                    break;
                }
                // The word's entry in one store: word, code, first sample.
                const uint64_t entry = uint64_t(be32(w + 4 * j)) | uint64_t(key >> 2) << 32 |
                                       uint64_t(uint16_t(room)) << 48;
                std::memcpy(&words[i + n + j], &entry, sizeof entry);
                keys[n + j] = key;
                room += cnt;
            }
            if (stop) break;
        }
        n = std::min(n, run);
        const int got = steim_unpack_keyed(data + 4 * i, keys, int(n), diffs);
        val = steim_sum(val, diffs, got, out + pos);
        pos += got;
        i += n;
    }
    words_used = int(i);
    words[i].first = uint16_t(pos);
    last = val;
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

namespace {

// One frame word by word, for the frames the table does not take: a word
// that belongs to a later level (a two-block code, nine 3-bit differences)
// is an error when the decoding reaches it.
int decode_frame_by_word(const uint8_t* fr, int first_word, int nsamples, int32_t* out, int& pos,
                         uint32_t& val, bool& first) {
    const uint32_t ctrl = be32(fr);
    for (int wi = first_word; wi < 16; ++wi) {
        const uint32_t code = (ctrl >> (30 - 2 * wi)) & 3;
        if (code == 0) continue;
        int32_t d[9];
        const int cnt = steim_word_diffs<2, false>(code, be32(fr + 4 * wi), d);
        if (cnt < 0) return int(TSteimError::bad_code);
        int j = 0;
        if (first) {
            first = false; // the first difference links to the record before
            out[pos++] = int32_t(val);
            j = 1;
        }
        for (; j < cnt && pos < nsamples; ++j)
            out[pos++] = int32_t(val += uint32_t(d[j]));
        if (j < cnt) break;
    }
    return 0;
}

} // namespace

int steim2_decode_frames(const uint8_t* frames, int nframes, int nsamples, int32_t* out) {
    if (nframes <= 0 || nsamples <= 0) return 0;
    const uint32_t x0 = be32(frames + 4);
    const uint32_t xn = be32(frames + 8);
    uint32_t val = x0;
    int pos = 0;
    bool first = true;
    int32_t diffs[kFrameDiffRoom];
    for (int f = 0; f < nframes && pos < nsamples; ++f) {
        const uint8_t* fr = frames + 64 * f;
        // Frame 0's words 1 and 2 are X0 and Xn, whatever their codes say.
        const uint32_t ctrl = f == 0 ? be32(fr) & 0xC3FFFFFFu : be32(fr);
        const int n = steim_unpack_frame(2, ctrl, fr, diffs, kUnpackStrict);
        if (n < 0) {
            const int rc = decode_frame_by_word(fr, f == 0 ? 3 : 1, nsamples, out, pos, val, first);
            if (rc < 0) return rc;
            continue;
        }
        int j = 0;
        if (first && n > 0) {
            first = false; // the first difference links to the record before
            out[pos++] = int32_t(val);
            j = 1;
        }
        const int take = std::min(n - j, nsamples - pos);
        val = uint32_t(steim_sum(int32_t(val), diffs + j, take, out + pos));
        pos += take;
    }
    if (pos > 0 && val != xn) return int(TSteimError::last_mismatch);
    return pos;
}

} // namespace lib610
