// The Steim kernels held against each other on any bytes: the table-driven
// frame unpacking (portable, AVX2 and AVX-512), frame by frame and as a
// record, against the general per-word path, and
// lib610's packer and its record and blockette readers against their
// word-by-word form. The first byte picks the check; the rest are frames, a
// blockette, or samples to pack.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/steimdecode.h"
#include "lib610/libsteim.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/lib610/data/steim_reference.h"

using namespace lib610;

namespace {

// Takes the general path's differences for each frame as the truth and holds each available kernel
// to them, first frame by frame and then over the whole run. A frame that the kernels must leave
// to the general path has to come back as -1.
void frames_against_general(const std::vector<uint8_t>& frames, int level, unsigned flags) {
    std::vector<const steim_detail::TKernelSet*> sets = {&steim_detail::portable_kernels()};
    // These return null where the instruction set cannot be used, so only the portable set is sure
    // to be tested.
    if (steim_detail::avx2_kernels()) sets.push_back(steim_detail::avx2_kernels());
    if (steim_detail::avx512_kernels()) sets.push_back(steim_detail::avx512_kernels());
    std::vector<int32_t> all; // every frame's differences, one after another
    bool any_general = false;
    // Bytes after the last whole 64-byte frame are left out.
    for (size_t f = 0; f + 64 <= frames.size(); f += 64) {
        const uint8_t* fr = frames.data() + f;
        int32_t want[kMaxFrameDiffs];
        TFrameInfo info;
        const int wn = steim_frame_diffs(level, fr, false, want, info);
        bool general = info.faults != 0;
        // The frame's first word holds a two-bit code for each of the other fifteen: word 1 is
        // shifted down by 28, word 15 by 0. At level 2, key 8, or key 15 under kUnpackStrict,
        // makes a refusal the expected answer even if the general path reported no fault.
        for (int i = 1; i <= 15 && level == 2; ++i) {
            const uint32_t key = steim_key(be32(fr) >> (30 - 2 * i), be32(fr + 4 * i));
            general |= key == 8 || (key == 15 && (flags & kUnpackStrict));
        }
        for (const steim_detail::TKernelSet* k : sets) {
            int32_t got[kFrameDiffRoom];
            // The kernels get kFrameDiffRoom entries, and only the first wn are compared; what a
            // kernel leaves beyond them does not count.
            const int gn = k->unpack_frame(level, be32(fr), fr, got, flags);
            if (general) {
                FUZZ_CHECK(gn == -1);
            } else {
                FUZZ_CHECK(gn == wn);
                FUZZ_CHECK(std::memcmp(got, want, sizeof(int32_t) * size_t(wn)) == 0);
            }
        }
        any_general |= general;
        all.insert(all.end(), want, want + wn);
    }
    // The frames as one record (the strict reading is the frame kernel's).
    const int count = int(frames.size() / 64);
    // unpack_frames() takes no flags, so a strict run has nothing to compare here.
    if (flags != 0 || count == 0) return;
    for (const steim_detail::TKernelSet* k : sets) {
        // Each frame has 135 entries and the end has kFrameDiffRoom more, so two frames get 270
        // plus that room and the last frame is not short of space.
        std::vector<int32_t> got(size_t(count) * 135 + kFrameDiffRoom);
        int first = 0;
        const int gn = k->unpack_frames(level, frames.data(), count, 0, got.data(), first);
        // One refused frame refuses the whole record; all then holds differences that are not
        // compared.
        if (any_general) {
            FUZZ_CHECK(gn == -1);
        } else {
            FUZZ_CHECK(gn == int(all.size()));
            FUZZ_CHECK(std::equal(all.begin(), all.end(), got.begin()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t pick = in.u8();
    switch (pick % 5) {
    case 0:
        // The byte that picked this case also gives the level and strictness: 5 means level 2 and
        // not strict, 10 means level 1 and strict.
        frames_against_general(in.rest(), 1 + (pick >> 2 & 1), (pick & 8) ? kUnpackStrict : 0);
        break;
    case 1: { // the record reader
        const int nsamples = 1 + in.u16() % 1200;
        const std::vector<uint8_t> frames = in.rest();
        const int nframes = int(frames.size() / 64);
        if (nframes == 0) break;
        // Both buffers start with the same pattern, so the comparison also shows a sample that
        // only one reader wrote.
        std::vector<int32_t> got(size_t(nsamples), 0x5A5A5A5A), want = got;
        const int g = steim2_decode_frames(frames.data(), nframes, nsamples, got.data());
        const int w =
            steimref::reference_decode_frames(frames.data(), nframes, nsamples, want.data());
        FUZZ_CHECK(g == w && got == want);
        break;
    }
    case 4: { // the packer, record after record
        const uint16_t frames = uint16_t(1 + in.u8() % 63);
        // Repeats the 16 bits in both halves, so two bytes reach the whole range: 0x8000 becomes
        // 0x80008000, a large negative value.
        const int32_t previous = int32_t(in.u16() * 65537u);
        const std::vector<uint8_t> raw = in.rest();
        std::vector<int32_t> s(raw.size() / 4);
        // Skipped when empty, since data() may then be null, which memcpy does not allow even for
        // zero bytes.
        if (!s.empty()) std::memcpy(s.data(), raw.data(), 4 * s.size());
        TSteimWriter a, b;
        // Set once before the loop: each writer carries its own previous from record to record, so
        // a difference in one record would also show in later ones.
        a.previous = b.previous = previous;
        size_t at = 0;
        while (at < s.size()) {
            // Both buffers are new and zeroed for each record, so bytes that the packers leave
            // alone compare equal. They hold one 64-byte block more than max_frames.
            std::vector<uint8_t> ra(64 * (frames + 1), 0), rb = ra;
            steim_start_record(a, ra.data());
            steim_start_record(b, rb.data());
            a.max_frames = b.max_frames = frames;
            const int na = steim2_compress_record(a, s.data() + at, int(s.size() - at));
            const int nb =
                steimref::reference_compress_record(b, s.data() + at, int(s.size() - at));
            FUZZ_CHECK(na == nb && ra == rb && a.previous == b.previous && a.form == b.form);
            // A packer that took no samples would leave at where it is, and the loop would never
            // end.
            FUZZ_CHECK(na > 0);
            at += size_t(na);
        }
        break;
    }
    default: { // the blockette reader
        // The map's length is drawn apart from the number of words, so either may run out first.
        const size_t map_bytes = in.u8();
        const int max_out = in.u16() % 1200;
        const int32_t previous = int32_t(in.u16() * 65537u);
        const std::vector<uint8_t> map = in.bytes(map_bytes);
        const std::vector<uint8_t> words = in.rest();
        const size_t count = words.size() / 4;
        // The entry beyond max_out keeps the buffer from being empty when max_out is 0 and shows a
        // write past the limit by one reader alone.
        std::vector<int32_t> got(size_t(max_out) + 1, 0x5A5A5A5A), want = got;
        std::vector<TDecodedWord> gw(count + 1), ww(count + 1);
        int gu = -1, wu = -1;
        int32_t gl = 0, wl = 0;
        const int g = steim2_decode_words(map.data(), map.size(), words.data(), count, previous,
                                          got.data(), max_out, gw.data(), gu, gl);
        const int w =
            steimref::reference_decode_words(map.data(), map.size(), words.data(), count, previous,
                                             want.data(), max_out, ww.data(), wu, wl);
        FUZZ_CHECK(g == w && gu == wu && gl == wl && got == want);
        // The entry at wu is compared by first only, as it closes the last word: with wu at 2,
        // first is compared for 0, 1 and 2, but word and code for 0 and 1. That is why gw and ww
        // have count + 1 entries. If wu stays -1 nothing is compared.
        for (int i = 0; i <= wu; ++i) {
            FUZZ_CHECK(gw[size_t(i)].first == ww[size_t(i)].first);
            if (i < wu)
                FUZZ_CHECK(gw[size_t(i)].word == ww[size_t(i)].word &&
                           gw[size_t(i)].code == ww[size_t(i)].code);
        }
        break;
    }
    }
    return 0;
}
