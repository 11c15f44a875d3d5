/*
 * Converts in place between a packed spectrum and a one-sided one by combining mirrored bins k and
 * n - k with rotation factors. A call checks its arguments, fetches the rotations cached in g_rot,
 * handles the end bins, then walks the pairs inward.
 */
#include "tessival/spectra/dtfr_uni.h"

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "tessival/spectra/dtfg_uni.h"
#include "tessival/spectra/imports.h"

namespace tess {

namespace {

void fail(int32_t& error, int32_t code) {
    // Read before the code is stored, because one variable carries both request and result.
    const bool silent = error == kFftSilent;
    error = code;
    if (silent) return;
    report_line("");
    report_line("TFR:20813 raised error indicator to " + std::to_string(code));
}

// e^(-i pi k / n), whose conjugate gives cos and sin of pi k / n, from two
// small tables kept for the last length: no table of n values to make and
// read for a day's length.
struct TRotations {
    int32_t n = 0;
    std::unique_ptr<TUnitRoots> roots;
    const TUnitRoots& make(int32_t len) {
        if (n != len || !roots) {
            roots = std::make_unique<TUnitRoots>(2 * int64_t(len));
            // Set after the table is built, so a throwing allocation leaves length and table
            // matching.
            n = len;
        }
        return *roots;
    }
};
TRotations g_rot;

} // namespace

void fft_real_step(double* re, double* im, int32_t n, int32_t sign, int32_t& error) {
    if (n < 2) return fail(error, kFftErrLength);
    if (sign == 0) return fail(error, kFftErrSign);
    error = 0;
    const int64_t st = sign < 0 ? -int64_t(sign) : int64_t(sign);
    const TUnitRoots& rot = g_rot.make(n);
    auto R = [&](int64_t k) -> double& { return re[k * st]; };
    auto I = [&](int64_t k) -> double& { return im[k * st]; };
    const bool forward = sign < 0;
    const double S = forward ? 1.0 / (2.0 * n) : 0.5;
    if (forward) {
        const double h = R(0), o = I(0);
        R(0) = (h + o) / n;
        I(0) = 0.0;
        R(n) = (h - o) / n;
        I(n) = 0.0;
        // With n = 8 the loop pairs 1-7, 2-6 and 3-5; bin 4 is its own mirror, where the formulas
        // reduce to division by n. The inverse leaves it unchanged.
        if (n % 2 == 0) {
            R(n / 2) /= n;
            I(n / 2) /= n;
        }
    } else {
        const double y0 = R(0), yn = R(n);
        R(0) = (y0 + yn) / 2;
        I(0) = (y0 - yn) / 2;
    }
    const int32_t half = (n - 1) / 2;
    for (int32_t k = 1; k <= half; ++k) {
        const std::complex<double> z = rot(k);
        const double c = z.real(), s = -z.imag();
        // The same formulas serve both directions and only S differs. All four values are read
        // first because the results overwrite them.
        const double A = R(k), B = R(n - k), D = I(k), E = I(n - k);
        const double sum = A + B, diff = A - B, isum = D + E, idiff = D - E;
        R(k) = S * (sum + c * isum - s * diff);
        I(k) = S * (c * diff + s * isum - idiff);
        R(n - k) = S * (sum - c * isum + s * diff);
        I(n - k) = S * (c * diff + s * isum + idiff);
    }
    yield_steps(half);
}

} // namespace tess
