#include "data/steim.h"

#include <algorithm>

namespace tess {

// Long runs (a whole record) vectorize; the wider units are used where the
// processor has them. Not under the thread checker: the clone is picked by a
// resolver that runs while the program loads, before the checker's runtime.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define TESS_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESS_WIDE_CLONES
#endif

TESS_WIDE_CLONES void steim_stage_samples(const int32_t* samples, int n, uint32_t marker,
                                          uint32_t* dst, int64_t& sum, int32_t& maximum,
                                          int32_t& minimum) {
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
