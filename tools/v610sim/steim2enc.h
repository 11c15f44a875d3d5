// Steim 2 encoder of the simulated datalogger: one second of samples as map
// words (eight 2-bit codes each, first code in bits 15-14) and data words, in
// the standard forms only:
//   code 1: four 8-bit differences
//   code 2: top bits 1/2/3: one 30-bit, two 15-bit, three 10-bit differences
//   code 3: top bits 0/1/2: five 6-bit, six 5-bit, seven 4-bit differences
// A difference d fits width w when |d| <= 2^(w-1) - 1. The first difference is
// taken against the previous sample (the last of the preceding second).
#pragma once

#include <cstdint>
#include <vector>

namespace v610sim {

struct Steim2Words {
    std::vector<uint16_t> map;  // ceil(n / 8) words
    std::vector<uint32_t> data; // n words
    bool clipped = false;       // a difference did not fit 30 bits
};

Steim2Words steim2_encode(int32_t previous, const std::vector<int32_t>& samples);

// The data signal and the sample rate of a frequency code (0 = unused).
int rate_of_code(uint8_t code);

} // namespace v610sim
