// The in-place complex fast Fourier transform of any length that factors into
// primes small enough for the fixed work-storage rule (see fft_mixed_radix).
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace tess {

// The silent-failure request of the error indicator.
constexpr int32_t kFftSilent = -12345;
// Errors returned in the indicator.
constexpr int32_t kFftErrLength = 1000;  // n < 2
constexpr int32_t kFftErrSign = 2000;    // sign 0
constexpr int32_t kFftErrStorage = 3000; // factor tables and permutation exceed the work storage
// The work storage, in doubles, that bounds the largest factor and the
// permutation table.
constexpr int kFftWorkStorage = 10000;

// X(k) = sum_j x(j) e^(s 2 pi i j k / n), s the sign of `sign`, unscaled,
// in place and in natural order. The real parts are read from re[0],
// re[|sign|], ... and the imaginary parts from im[0], im[|sign|], ...; with
// |sign| = 2 and im = re + 1 one interleaved array holds both. `error` is a
// request on entry (kFftSilent: report nothing) and 0, 1000, 2000 or 3000 on
// return; a failure leaves the data unchanged and, unless silent, reports an
// empty line and "TFG:20812 raised error indicator to <error>".
void fft_mixed_radix(double* re, double* im, int32_t n, int32_t sign, int32_t& error);

// Whether the transform may use the processor's vector instructions where it
// has them (the default); the portable passes give the same transform
// otherwise. Lets the tests check both.
void fft_allow_simd(bool allow);

// The factor list the work-storage rule is decided on: square factors (16 as
// 4, then 4 as 2, then 9, 25, 49 ... as 3, 5, 7 ...), the square-free part by
// trial division, the square factors again in mirror order.
struct TFftFactors {
    std::vector<int> factors;
    int square_count = 0;    // square factors before mirroring
    int64_t square_free = 1; // the square-free part
    int square_free_primes = 0;
};
TFftFactors fft_factor(int64_t n);
// Whether a length of n points fits the work storage (n >= 2).
bool fft_storage_fits(int64_t n);

// e^(-2 pi i k / n) for any k from 0 to n - 1, as the product of two tables
// of about sqrt(n) values each: a length's twiddles then cost a complex
// product each rather than a cosine and a sine, within a few units in the
// last place of the directly computed value.
class TUnitRoots {
  public:
    explicit TUnitRoots(int64_t n);
    std::complex<double> operator()(int64_t k) const {
        const std::complex<double> a = coarse_[size_t(k >> shift_)],
                                   b = fine_[size_t(k & (step_ - 1))];
        return {a.real() * b.real() - a.imag() * b.imag(),
                a.real() * b.imag() + a.imag() * b.real()};
    }

    // The two tables, for a caller that takes several roots at a time: root
    // k is coarse()[k >> shift()] times fine()[k & (fine_size() - 1)].
    const std::complex<double>* coarse() const { return coarse_.data(); }
    const std::complex<double>* fine() const { return fine_.data(); }
    int shift() const { return shift_; }
    int64_t fine_size() const { return step_; }

  private:
    int shift_ = 0;
    int64_t step_ = 1;
    std::vector<std::complex<double>> coarse_, fine_;
};

} // namespace tess
