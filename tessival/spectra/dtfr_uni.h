// The real-data step: turns the complex transform of 2n real samples packed
// as n complex values into their one-sided transform, and back.
#pragma once

#include <cstdint>

namespace tess {

// Same conventions as fft_mixed_radix (stride |sign|, error request and
// result). n is the number of complex points (half the real samples).
// Forward (sign < 0, after fft_mixed_radix with the same sign): leaves
// Y(k) = (2 / N) sum_j x(j) e^(+2 pi i j k / N) for k = 0 .. n, the value of
// k = n in the two doubles behind the packed data; Y(0) and Y(n) are real.
// Inverse (sign > 0, before fft_mixed_radix with the same sign): makes the
// packed form back from the n + 1 values. Failures report an empty line and
// "TFR:20813 raised error indicator to <error>" unless silent.
void fft_real_step(double* re, double* im, int32_t n, int32_t sign, int32_t& error);

} // namespace tess
