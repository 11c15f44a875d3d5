// Tessival's end of the Steim decoder: the shared kernels (bytes in,
// differences or samples out) and the staging of decoded samples as trace
// sample words. Compiled for speed: every waveform reading runs through it.
#pragma once

#include <cstdint>

#include "common/steimdecode.h"

namespace tess {

// Turns n samples into trace sample words (29-bit value and marker) in dst
// and adds them to the running sum, maximum and minimum.
void steim_stage_samples(const int32_t* samples, int n, uint32_t marker, uint32_t* dst,
                         int64_t& sum, int32_t& maximum, int32_t& minimum);

} // namespace tess
