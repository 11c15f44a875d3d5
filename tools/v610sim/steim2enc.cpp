#include "tools/v610sim/steim2enc.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tools/v610sim/v610sim.h"

namespace v610sim {

namespace {
struct Form {
    int samples, bits;
    uint32_t code, header; // header: top two bits of the word, or -1 (none) for code 1
};
// Most samples first: the encoder takes the densest form that fits.
const Form kForms[] = {{7, 4, 3, 2},  {6, 5, 3, 1},  {5, 6, 3, 0}, {4, 8, 1, 4},
                       {3, 10, 2, 3}, {2, 15, 2, 2}, {1, 30, 2, 1}};

bool fits(int64_t d, int bits) {
    return std::llabs(d) <= (int64_t(1) << (bits - 1)) - 1;
}
} // namespace

Steim2Words steim2_encode(int32_t previous, const std::vector<int32_t>& s) {
    Steim2Words out;
    std::vector<uint32_t> codes;
    size_t i = 0;
    int64_t prev = previous;
    while (i < s.size()) {
        size_t left = s.size() - i;
        const Form* chosen = nullptr;
        for (const Form& f : kForms) {
            if (size_t(f.samples) > left) continue;
            bool ok = true;
            int64_t p = prev;
            for (int k = 0; k < f.samples && ok; ++k) {
                ok = fits(int64_t(s[i + size_t(k)]) - p, f.bits);
                p = s[i + size_t(k)];
            }
            if (ok) {
                chosen = &f;
                break;
            }
        }
        if (!chosen) {
            chosen = &kForms[6]; // only the low 30 bits of the difference survive
            out.clipped = true;
        }
        uint32_t word = chosen->header == 4 ? 0 : chosen->header << 30;
        uint32_t mask = (chosen->bits == 32) ? 0xFFFFFFFFu : ((1u << chosen->bits) - 1);
        for (int k = 0; k < chosen->samples; ++k) {
            int64_t d = int64_t(s[i + size_t(k)]) - prev;
            prev = s[i + size_t(k)];
            word |= (uint32_t(d) & mask) << (chosen->bits * (chosen->samples - 1 - k));
        }
        out.data.push_back(word);
        codes.push_back(chosen->code);
        i += size_t(chosen->samples);
    }
    for (size_t k = 0; k < codes.size(); k += 8) {
        uint16_t m = 0;
        for (size_t j = 0; j < 8; ++j)
            m = uint16_t(m << 2 | (k + j < codes.size() ? codes[k + j] : 0));
        out.map.push_back(m);
    }
    return out;
}

int rate_of_code(uint8_t code) {
    if (code == 0) return 0;
    if (code < 128) return code;
    static const int high[] = {200, 250, 300, 400, 500, 800, 1000};
    int n = code & 0x0F;
    return n >= 4 && n <= 10 ? high[n - 4] : 0;
}

namespace {
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
} // namespace

int32_t signal_sample(uint64_t seed, int channel, int freq_bit, int64_t index,
                      bool uncompressible) {
    // A sine of 20 samples per period whose amplitude steps through 2^0..2^15
    // from one second to the next (the second is taken at 100 samples), small
    // seeded noise, and a step of 2^28 each minute: every Steim 2 form occurs
    // within a minute, and differences stay within 30 bits.
    const int64_t second_ish = index / 100;
    const int64_t minute_ish = index / 6000;
    double amp = double(int64_t(1) << (second_ish % 16));
    double sine = amp * std::sin(2.0 * M_PI * double(index % 20) / 20.0 + channel);
    uint64_t h =
        mix(seed ^ mix(uint64_t(channel) << 8 ^ uint64_t(freq_bit)) ^ mix(uint64_t(index)));
    int32_t noise = int32_t(h % 7) - 3;
    int64_t step = (minute_ish % 2) ? (1 << 27) : -(1 << 27);
    if (uncompressible && (index % 50) == 0) step = (index / 50 % 2) ? 0x7FFFFFFF : -0x7FFFFFFF;
    int64_t v = step + std::llround(sine) + noise + channel * 1000;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
}

} // namespace v610sim
