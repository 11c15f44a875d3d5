// The Steim kernels of the decoder: bytes in, differences or samples out; no
// state, no I/O, so they can be tested and measured on their own. Compiled
// for speed: every waveform reading runs through them.
#pragma once

#include <cstdint>

namespace tess {


// Maximum differences one frame yields: 15 words of 9, plus 8 of a flag word.
constexpr int kMaxFrameDiffs = 15 * 9 + 8;

enum TFrameFault : uint32_t {
    kFaultTwoBlockAtEnd = 1,       // two-block code in the last word
    kFaultTwoBlockSubcode = 2,     // second word of a two-block code has bad top bits
    kFaultFlagWordSubcode = 4,     // flag-word replacement sub-code 0 or 7
};

struct TFrameInfo {
    int order = 1; // 1 first differences, 2 second differences
    bool x0_found = false, x1_found = false, xn_found = false;
    int32_t x0 = 0, x1 = 0, xn = 0;
    uint32_t faults = 0; // TFrameFault bits
};

// Compression level from the encoding byte: 10 -> 1, 11 -> 2, 19 -> 3; 0 for
// any other value (the caller treats it as level 1).
int steim_level(uint8_t encoding);

// Decodes the differences of one 64-byte frame. `first_frame` tells whether
// it is the record's first frame (where the integration constants live).
// Returns the number of differences written to diffs.
int steim_frame_diffs(int level, const uint8_t* frame, bool first_frame, int32_t* diffs,
                      TFrameInfo& info);

// Samples of a frame that is not the record's first, at level 1 or 2 (first
// differences), integrated from the seeds (the sample before last, the last
// sample), which are updated. Returns the number of samples written to out
// (room for kMaxFrameDiffs), or -1, changing nothing but out, when the frame
// uses a code that needs steim_frame_diffs (two-block codes).
int steim_frame_samples_fast(int level, const uint8_t* frame, int32_t seed[2], int32_t* out);

// Integrates n differences (first or second order) from the seeds (the
// sample before last, the last sample) into out.
void steim_integrate(int order, const int32_t seed[2], const int32_t* diffs, int n, int32_t* out);

// Turns n samples into trace sample words (29-bit value and marker) in dst
// and adds them to the running sum, maximum and minimum.
void steim_stage_samples(const int32_t* samples, int n, uint32_t marker, uint32_t* dst,
                         int64_t& sum, int32_t& maximum, int32_t& minimum);

} // namespace tess
