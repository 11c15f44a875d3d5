// Steim 2: the word packer's choice of form, records read back by libmseed,
// the datalogger blockette decoder and the word copier.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/steim_reference.h"

using namespace lib610;

namespace {

// Compresses `samples` into 512-byte records the way the record builder does.
std::vector<uint8_t> compress_to_records(const std::vector<int32_t>& samples, int32_t previous = 0,
                                         int* breaks = nullptr) {
    // One writer serves the whole series, so the previous sample it holds carries over and is the
    // base of the next record's first difference. Each pass zeroes a record, packs what fits,
    // stores the last sample, then writes the header.
    std::vector<uint8_t> out;
    TSteimWriter w;
    w.previous = previous;
    size_t pos = 0;
    double t = 315532800.0; // 2010-01-01
    while (pos < samples.size()) {
        uint8_t rec[512] = {};
        steim_start_record(w, rec);
        int n = steim2_compress_record(w, samples.data() + pos, int(samples.size() - pos));
        // A record that takes no sample would leave pos unchanged and the loop would never end.
        // ADD_FAILURE is used because the ASSERT macros return without a value, which this
        // function cannot do.
        if (n == 0) {
            ADD_FAILURE() << "no progress at sample " << pos;
            break;
        }
        // A record that ended with samples left and room to spare was stopped by a difference too
        // wide to pack. The last record is left out, since it may simply have run out of samples.
        if (breaks && pos + size_t(n) < samples.size() && !steim_record_full(w)) ++*breaks;
        steim_store_last_sample(w);
        TSeedHeader h;
        std::memcpy(h.station, "TEST ", 5);
        std::memcpy(h.channel, "BHZ", 3);
        std::memcpy(h.network, "XX", 2);
        h.start_time = t;
        h.samples = uint16_t(n);
        h.rate_factor = 100;
        h.blockette_count = 2;
        h.data_offset = 64;
        h.b1000_next = 56;
        // frames_used also counts the 64 header bytes as a frame, so a full 512-byte record gives
        // 8 - 1 = 7 data frames.
        h.frame_count = uint8_t(w.frames_used - 1);
        uint8_t* p = rec;
        store_data_header(p, h, true);
        out.insert(out.end(), rec, rec + 512);
        pos += size_t(n);
        t += n / 100.0;
    }
    return out;
}

// Signals that make every difference width appear.
std::vector<int32_t> make_signal(unsigned seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<int32_t> v;
    int64_t x = 0;
    static const int widths[] = {3, 4, 5, 6, 8, 10, 15, 20, 29};
    for (size_t i = 0; i < n; ++i) {
        // The width changes every 37 samples and the cycle repeats after 9 * 37 = 333. A short
        // series sees only the first widths: 100 samples use 3, 4 and 5 bits, 200 samples reach
        // 10.
        int wdt = widths[(i / 37) % 9];
        std::uniform_int_distribution<int32_t> d(-(1 << (wdt - 1)) + 1, (1 << (wdt - 1)) - 1);
        x += d(rng);
        // Falling back to 0 from beyond 2000000000 is itself a step too wide for 30 bits, so a
        // long series can also force a record break.
        if (x > 2000000000 || x < -2000000000) x = 0;
        v.push_back(int32_t(x));
    }
    return v;
}

// Returns the code of word 3, the first with differences, as words 0 to 2 hold the codes, X0 and
// Xn. Two bits per word from the top put it at shift 30 - 2 * 3 = 24.
int first_code(const uint8_t* rec) {
    return int(be32(rec + 64) >> 24 & 3);
}

} // namespace

TEST(Steim2Word, FormChoice) {
    struct Case {
        std::vector<int32_t> diffs;
        int expect_samples;
        int expect_bits;
    };
    // Several rows sit just outside a narrower form: 128 is above the 127 of 8 bits, 600 above the
    // 511 of 10 bits, 16384 above the 16383 of 15 bits. A form also needs enough pending
    // differences to fill it, which is why {5, 5} gets two 15-bit fields despite its small values.
    const Case cases[] = {
        {{3, -7, 7, 0, 1, 2, -1}, 7, 4},    // seven 4-bit differences
        {{3, -8, 7, 0, 1, 2, -1}, 6, 5},    // -8 is not used in 4 bits
        {{100, -127, 1, 1, 5, 5, 5}, 4, 8}, // bytes
        {{128, 0, 0, 0, 0, 0, 0}, 3, 10},
        {{600, 0, 0, 0, 0, 0, 0}, 2, 15},
        {{16384, 0, 0, 0, 0, 0, 0}, 1, 30},
        {{5, 5}, 2, 15},     // two pending: form 5
        {{40000, 5}, 1, 30}, // two pending, wide: form 6
    };
    for (const Case& c : cases) {
        TSteimWriter w;
        uint8_t rec[512] = {};
        steim_start_record(w, rec);
        int32_t x = 0;
        for (int32_t d : c.diffs)
            steim_push_sample(w, x += d);
        bool brk = false;
        // The first word of a record also writes X0 and Xn; pack it and compare.
        int n = steim2_compress_word(w, brk);
        EXPECT_FALSE(brk);
        EXPECT_EQ(n, c.expect_samples) << c.diffs[0] << "," << c.diffs[1];
        EXPECT_EQ(kSteimForms[w.form].bits, c.expect_bits);
        uint32_t word = w.frame[3];
        const TSteimForm& f = kSteimForms[w.form];
        uint32_t mask = (1u << f.bits) - 1;
        for (int k = 0; k < n; ++k) {
            uint32_t field = word >> (f.bits * (n - 1 - k)) & mask;
            // Moves the field's sign bit to bit 31 and shifts back arithmetically to extend the
            // sign: 4-bit 1001 becomes 0x90000000, then -7.
            int32_t v = int32_t(field << (32 - f.bits)) >> (32 - f.bits);
            EXPECT_EQ(v, c.diffs[k]);
        }
    }
}

TEST(Steim2Records, LibmseedReadsOurRecordsExactly) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::vector<int32_t> s = make_signal(seed, 5000);
        // The last two samples differ by 1610612738 - 2147483644 = -536870906, close to the lower
        // end of what a 30-bit field holds.
        s.push_back(INT32_MAX - 3);
        s.push_back(INT32_MAX - 536870911 + 2);
        std::vector<uint8_t> recs = compress_to_records(s);
        TMseedRecord r = mseed_read_all(recs, 512);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.log, "");
        EXPECT_EQ(r.samples, s);
        // Our own reader agrees.
        std::vector<int32_t> mine;
        // Seven frames are passed even for a record that uses fewer; the sample count from header
        // bytes 30 and 31 tells the reader where to stop.
        for (size_t off = 0; off < recs.size(); off += 512) {
            int32_t buf[512];
            int n =
                steim2_decode_frames(recs.data() + off + 64, 7, be16(recs.data() + off + 30), buf);
            ASSERT_GT(n, 0);
            mine.insert(mine.end(), buf, buf + n);
        }
        EXPECT_EQ(mine, s);
    }
}

TEST(Steim2Records, UncompressibleDifferenceStartsANewRecord) {
    // Jumps beyond 30 bits: each one ends its record, the next starts with the
    // true value as X0, and nothing decodes wrong.
    std::vector<int32_t> s = {0, 5, 7, 2000000000, 2000000001, -2000000000, -1999999990, 3, 4};
    // The series makes four records, of 3, 2, 2 and 2 samples. The second jump is -4000000001,
    // which wraps to 294967295 in 32 bits and would then seem to fit a 30-bit field, so the packer
    // has to judge the true difference for the count to reach three.
    int breaks = 0;
    std::vector<uint8_t> recs = compress_to_records(s, 0, &breaks);
    EXPECT_EQ(breaks, 3);
    TMseedRecord r = mseed_read_all(recs, 512);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.samples, s);
}

// The first difference, 4200000000, fits no field, but the record must still take the sample: a
// decoder starts from X0 and does not need that difference. A packer that refused it would make no
// progress and fail in compress_to_records.
TEST(Steim2Records, FirstRecordFarFromPreviousSample) {
    std::vector<int32_t> s = {2100000000, 2100000001};
    std::vector<uint8_t> recs = compress_to_records(s, -2100000000);
    TMseedRecord r = mseed_read_all(recs, 512);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.samples, s);
}

TEST(Steim2Records, OurReaderReadsLibmseedRecords) {
    std::vector<int32_t> s = make_signal(9, 3000);
    std::vector<uint8_t> recs = mseed_pack(s, 512);
    std::vector<int32_t> mine;
    for (size_t off = 0; off < recs.size(); off += 512) {
        const uint8_t* rec = recs.data() + off;
        int32_t buf[600];
        // libmseed decides where the data begins, so the offset is read from header bytes 44 and
        // 45 and the frame count derived from it: 64 gives 7 frames, 128 gives 6.
        int n = steim2_decode_frames(rec + be16(rec + 44), (512 - be16(rec + 44)) / 64,
                                     be16(rec + 30), buf);
        ASSERT_GT(n, 0);
        mine.insert(mine.end(), buf, buf + n);
    }
    EXPECT_EQ(mine, s);
}

TEST(Steim2Records, ReaderRefusesCorruptFrames) {
    std::vector<int32_t> s = make_signal(4, 200);
    std::vector<uint8_t> recs = compress_to_records(s);
    int32_t buf[600];
    std::vector<uint8_t> bad(recs.begin(), recs.begin() + 512);
    // Offset 72 is word 2 of the first data frame. The codes and differences stay intact, so only
    // the final comparison with Xn can fail.
    put_be32(bad.data() + 72, be32(bad.data() + 72) + 1); // Xn off by one
    EXPECT_EQ(steim2_decode_frames(bad.data() + 64, 7, be16(bad.data() + 30), buf),
              int(TSteimError::last_mismatch));
}

namespace {

// A datalogger blockette built from the words of a record: map codes 1 turned
// into 0 on every third word, as the datalogger may send them.
std::vector<uint8_t> blockette_from_record(const uint8_t* rec, int32_t previous, int& samples) {
    std::vector<uint32_t> words;
    std::vector<int> codes;
    samples = be16(rec + 30);
    int frames = rec[63];
    for (int f = 0; f < frames; ++f) {
        const uint8_t* fr = rec + 64 + 64 * f;
        uint32_t ctrl = be32(fr);
        for (int wi = f == 0 ? 3 : 1; wi < 16; ++wi) {
            int code = int(ctrl >> (30 - 2 * wi) & 3);
            // In a record code 0 marks a word without differences, so such words are dropped
            // before any code 1 is rewritten; in the blockette a 0 then stands for data.
            if (code == 0) continue;
            if (code == 1 && words.size() % 3 == 0) code = 0;
            words.push_back(be32(fr + 4 * wi));
            codes.push_back(code);
        }
    }
    // Each 16-bit map entry holds eight codes, rounded up: 17 words need 3 entries, which puts the
    // data at 10 + 6 = 16.
    size_t maps = (words.size() + 7) / 8;
    size_t offset = 10 + 2 * maps;
    std::vector<uint8_t> b(offset + 4 * words.size(), 0);
    b[0] = 0xE8;
    put_be16(b.data() + 2, uint16_t(b.size()));
    put_be32(b.data() + 4, uint32_t(previous));
    put_be16(b.data() + 8, uint16_t(offset));
    for (size_t i = 0; i < words.size(); ++i) {
        uint8_t* m = b.data() + 10 + 2 * (i / 8);
        // Codes fill an entry from the top, so word 9 goes into the second entry at shift 12.
        // OR-ing keeps the codes already there.
        put_be16(m, uint16_t(be16(m) | codes[i] << (14 - 2 * (i % 8))));
        put_be32(b.data() + offset + 4 * i, words[i]);
    }
    return b;
}

} // namespace

TEST(Steim2Blockette, DecodeAndCopyGiveRecordsLibmseedReads) {
    // A hundred samples fit one record even at one per word, since seven frames offer 7 * 15 - 2 =
    // 103 data words.
    std::vector<int32_t> s = make_signal(11, 100);
    std::vector<uint8_t> recs = compress_to_records(s, 0);
    int count = 0;
    std::vector<uint8_t> blk = blockette_from_record(recs.data(), 0, count);
    TBlocketteLayout lay;
    ASSERT_TRUE(parse_compressed_blockette(blk.data(), blk.size(), lay));
    std::vector<int32_t> out(200);
    // One entry more than there are words: the decoder closes the table with an entry whose first
    // is the total number of samples.
    std::vector<TDecodedWord> words(lay.word_count + 1);
    int used = 0;
    int32_t last = 0;
    int n = steim2_decode_words(lay.map, lay.map_bytes, lay.data, lay.word_count, lay.previous,
                                out.data(), 200, words.data(), used, last);
    ASSERT_EQ(n, count);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n),
              std::vector<int32_t>(s.begin(), s.begin() + n));
    // Copy the words into a fresh record: code 0 must appear as 1 there.
    TSteimWriter w;
    uint8_t rec[512] = {};
    steim_start_record(w, rec);
    int next = 0;
    int covered = 0;
    while (next < used)
        covered += steim2_copy_words(w, words.data(), used, next, out.data());
    EXPECT_EQ(covered, n);
    steim_finish_partial_frame(w);
    steim_store_last_sample(w);
    TSeedHeader h;
    h.start_time = 315532800.0;
    h.samples = uint16_t(n);
    h.rate_factor = 100;
    h.blockette_count = 2;
    h.data_offset = 64;
    h.b1000_next = 56;
    h.frame_count = uint8_t(w.frames_used - 1);
    uint8_t* p = rec;
    store_data_header(p, h, true);
    TMseedRecord r = mseed_read(rec, 512);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.samples, std::vector<int32_t>(s.begin(), s.begin() + n));
    (void)first_code;
}

TEST(Steim2Blockette, NeverWritesPastTheSecond) {
    std::vector<int32_t> s = make_signal(12, 100);
    std::vector<uint8_t> recs = compress_to_records(s, 0);
    int count = 0;
    std::vector<uint8_t> blk = blockette_from_record(recs.data(), 0, count);
    TBlocketteLayout lay;
    ASSERT_TRUE(parse_compressed_blockette(blk.data(), blk.size(), lay));
    for (int limit : {1, 10, 40, 50}) {
        // The eight extra elements act as a guard: a store beyond the limit would replace the
        // pattern.
        std::vector<int32_t> out(limit + 8, 0x5A5A5A5A);
        std::vector<TDecodedWord> words(lay.word_count + 1);
        int used = 0;
        int32_t last = 0;
        int n = steim2_decode_words(lay.map, lay.map_bytes, lay.data, lay.word_count, lay.previous,
                                    out.data(), limit, words.data(), used, last);
        EXPECT_LE(n, limit);
        // A word is decoded whole or not at all. With at most seven samples in a word, stopping
        // before one that does not fit leaves up to six places free, so limit 40 gives 34 to 40.
        EXPECT_GE(n, limit - 6);
        for (int i = limit; i < limit + 8; ++i)
            EXPECT_EQ(out[size_t(i)], 0x5A5A5A5A);
        EXPECT_EQ(words[size_t(used)].first, n);
    }
}

TEST(Steim2Blockette, LayoutIsCheckedAgainstItsLength) {
    // Length 16 at byte 2, data offset 12 at byte 8, one map entry 0x4000 giving the first word
    // code 1, then that word. The data part is (16 - 12) / 4 = 1 word.
    uint8_t b[16] = {0xE8, 0, 0, 16, 0, 0, 0, 0, 0, 12, 0x40, 0, 0, 0, 0, 1};
    TBlocketteLayout lay;
    EXPECT_TRUE(parse_compressed_blockette(b, 16, lay));
    EXPECT_EQ(lay.word_count, 1u);
    EXPECT_FALSE(parse_compressed_blockette(b, 9, lay));  // too short for its head
    EXPECT_FALSE(parse_compressed_blockette(b, 11, lay)); // data offset beyond the end
    b[9] = 4;
    EXPECT_FALSE(parse_compressed_blockette(b, 16, lay)); // data offset inside the head
    // The end code stops decoding; a map shorter than the words stops too.
    b[9] = 12;
    b[10] = 0xC0; // code 3
    // The word's own top two bits are 3 as well, which with map code 3 forms the end code. No
    // sample comes out, so last keeps the previous value 7.
    put_be32(b + 12, 0xC0000000u);
    int32_t out[8];
    TDecodedWord words[2];
    int used = 0;
    int32_t last = 0;
    EXPECT_TRUE(parse_compressed_blockette(b, 16, lay));
    EXPECT_EQ(steim2_decode_words(lay.map, lay.map_bytes, lay.data, lay.word_count, 7, out, 8,
                                  words, used, last),
              0);
    EXPECT_EQ(last, 7);
    EXPECT_EQ(
        steim2_decode_words(lay.map, 0, lay.data, lay.word_count, 7, out, 8, words, used, last), 0);
}

// The readers against their word-by-word form from before the table-driven
// kernels, on random frames and blockettes: the same samples, counts, errors
// and word table.
TEST(Steim2Readers, RandomFramesAndBlockettesReadAsBefore) {
    std::mt19937 rng(2610);
    auto random_words = [&](size_t n, bool tidy) {
        std::vector<uint8_t> b(4 * n);
        for (size_t i = 0; i < n; ++i) {
            uint32_t w = uint32_t(rng());
            put_be32(b.data() + 4 * i, w);
        }
        if (tidy) // frames with no two-block code and no nine 3-bit differences
            for (size_t f = 0; f < n / 16; ++f) {
                uint8_t* fr = b.data() + 64 * f;
                for (int i = 1; i <= 15; ++i) {
                    // Codes come from the random control word itself, and only the top two bits of
                    // the data word change: code 2 with 0 there becomes 1, code 3 with 3 becomes
                    // 2.
                    const uint32_t c = be32(fr) >> (30 - 2 * i) & 3;
                    uint32_t w = be32(fr + 4 * i);
                    if (c == 2 && w >> 30 == 0) w |= 0x40000000u;
                    if (c == 3 && w >> 30 == 3) w &= 0xBFFFFFFFu;
                    put_be32(fr + 4 * i, w);
                }
            }
        return b;
    };
    int decoded = 0;
    for (int n = 0; n < 20000; ++n) {
        const int nframes = 1 + int(rng() % 8);
        std::vector<uint8_t> frames = random_words(size_t(16 * nframes), n % 3 != 0);
        // At seven samples a word a frame holds 15 * 7 = 105, so the factor 110 also asks for more
        // samples than the frames can deliver.
        const int nsamples = 1 + int(rng() % uint32_t(nframes * 110));
        const int32_t unwritten = 0x5A5A5A5A;
        std::vector<int32_t> want(size_t(nsamples) + 1, unwritten);
        int w = steimref::reference_decode_frames(frames.data(), nframes, nsamples, want.data());
        if (w == int(TSteimError::last_mismatch) && n % 2 == 0) {
            // Most random records end on another Xn: give half of them theirs.
            size_t last = size_t(nsamples);
            // Finds the last sample written by stepping back over the pattern; it becomes Xn at
            // byte 8, and the reference runs again on a refilled buffer.
            while (last > 0 && want[last - 1] == unwritten)
                --last;
            if (last > 0) put_be32(frames.data() + 8, uint32_t(want[last - 1]));
            std::fill(want.begin(), want.end(), unwritten);
            w = steimref::reference_decode_frames(frames.data(), nframes, nsamples, want.data());
        }
        std::vector<int32_t> got(want.size(), unwritten);
        const int g = steim2_decode_frames(frames.data(), nframes, nsamples, got.data());
        ASSERT_EQ(g, w) << n;
        EXPECT_EQ(got, want) << n;
        decoded += w > 0;
    }
    EXPECT_GT(decoded, 3000);
    for (int n = 0; n < 20000; ++n) {
        const size_t count = rng() % 140;
        const std::vector<uint8_t> map = random_words((count + 15) / 16 + 1, false);
        const size_t map_bytes = rng() % (map.size() + 1);
        const std::vector<uint8_t> data = random_words(count, false);
        const int max_out = int(rng() % 1100);
        const int32_t previous = int32_t(rng());
        std::vector<int32_t> got(size_t(max_out) + 1, 0x5A5A5A5A), want = got;
        std::vector<TDecodedWord> gw(count + 1), ww(count + 1);
        int gu = -1, wu = -1;
        int32_t gl = 0, wl = 0;
        const int g = steim2_decode_words(map.data(), map_bytes, data.data(), count, previous,
                                          got.data(), max_out, gw.data(), gu, gl);
        const int w =
            steimref::reference_decode_words(map.data(), map_bytes, data.data(), count, previous,
                                             want.data(), max_out, ww.data(), wu, wl);
        ASSERT_EQ(g, w) << n;
        ASSERT_EQ(gu, wu) << n;
        EXPECT_EQ(gl, wl) << n;
        EXPECT_EQ(got, want) << n;
        // Runs one past the used words, because the first of the closing entry is compared too.
        for (int i = 0; i <= wu; ++i) {
            EXPECT_EQ(gw[size_t(i)].first, ww[size_t(i)].first) << n << " " << i;
            if (i < wu) {
                EXPECT_EQ(gw[size_t(i)].word, ww[size_t(i)].word) << n << " " << i;
                EXPECT_EQ(gw[size_t(i)].code, ww[size_t(i)].code) << n << " " << i;
            }
        }
    }
}

// The packer against its form from before: the same records, byte for byte,
// for series of every difference width, steps no field holds, and records
// that end where the samples do.
TEST(Steim2Word, RandomSeriesPackAsBefore) {
    std::mt19937 rng(9);
    for (int n = 0; n < 400; ++n) {
        std::vector<int32_t> s(size_t(1 + rng() % 2000));
        int64_t x = int32_t(rng());
        for (int32_t& v : s) {
            const int width = int(rng() % 32);
            // Width 4 gives steps from -8 to 7, width 0 gives 0, and width 31 goes beyond 30 bits,
            // so it can break records too. x may leave the int32_t range, and the narrowing below
            // then wraps it.
            x += int64_t(rng() % (uint64_t(1) << width)) - (int64_t(1) << width) / 2;
            if (rng() % 500 == 0) x = int32_t(rng()); // a step no field holds
            v = int32_t(x);
        }
        TSteimWriter a, b;
        a.previous = b.previous = int32_t(rng());
        const uint16_t frames = uint16_t(1 + rng() % 7);
        size_t pa = 0, pb = 0;
        for (int rec = 0; rec < 400 && pa < s.size(); ++rec) {
            std::vector<uint8_t> ra(64 * 8, 0), rb(64 * 8, 0);
            steim_start_record(a, ra.data());
            steim_start_record(b, rb.data());
            a.max_frames = b.max_frames = frames;
            const int na = steim2_compress_record(a, s.data() + pa, int(s.size() - pa));
            const int nb =
                steimref::reference_compress_record(b, s.data() + pb, int(s.size() - pb));
            ASSERT_EQ(na, nb) << n << " " << rec;
            ASSERT_EQ(ra, rb) << n << " " << rec;
            // Both writers live on into the next record, so their state must agree as well as the
            // bytes: a difference in previous would surface only later.
            ASSERT_EQ(a.previous, b.previous);
            ASSERT_EQ(a.form, b.form);
            ASSERT_EQ(a.samples, b.samples);
            ASSERT_GT(na, 0);
            pa += size_t(na);
            pb += size_t(nb);
        }
    }
}
