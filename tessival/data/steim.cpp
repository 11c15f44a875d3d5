/*
 * Packs decoded samples into trace words, the low 29 bits ORed with the caller's marker, while the
 * sum, maximum and minimum take the full 32-bit values.
 */
#include "tessival/data/steim.h"

#include <algorithm>

namespace tess {

void steim_stage_samples(const int32_t* samples, int n, uint32_t marker, uint32_t* dst,
                         int64_t& sum, int32_t& maximum, int32_t& minimum) {
    int64_t s = 0;
    int32_t mx = maximum, mn = minimum;
    for (int i = 0; i < n; ++i) {
        const int32_t x = samples[i];
        s += x;
        mx = std::max(mx, x);
        mn = std::min(mn, x);
        dst[i] = (uint32_t(x) & 0x1FFFFFFFu) | marker;
    }
    sum += s;
    maximum = mx;
    minimum = mn;
}

} // namespace tess
