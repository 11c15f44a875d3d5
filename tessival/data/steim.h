// Tessival's end of the Steim decoder: the shared kernels (bytes in,
// differences, samples or trace words out), and the staging of samples that
// the general path decoded as trace sample words.
#pragma once

#include <cstdint>

#include "common/steimdecode.h"

namespace tess {

// Turns n samples into trace sample words (29-bit value and marker) in dst
// and adds them to the running sum, maximum and minimum (the general path;
// levels 1 and 2 integrate straight into trace words with steim_sum_words).
void steim_stage_samples(const int32_t* samples, int n, uint32_t marker, uint32_t* dst,
                         int64_t& sum, int32_t& maximum, int32_t& minimum);

} // namespace tess
