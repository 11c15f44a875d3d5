#include "common/iirdesign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

bool design_iir_section(int poles, double ratio, bool high_pass, TIirCoefficients& out) {
    out.b.fill(0);
    out.a.fill(0);
    const int n = poles;
    if (n < 1 || n > kMaxIirPoles || !(ratio > 0 && ratio < 0.5)) return false;
    const double pi = std::numbers::pi;
    const double g = std::tan(pi * ratio);
    double k = 1;
    double den[kMaxIirPoles + 1] = {1};
    int order = 0;
    auto multiply = [&](const double* f, int deg) {
        double r[kMaxIirPoles + 1] = {};
        for (int i = 0; i <= order; ++i)
            for (int j = 0; j <= deg; ++j)
                r[i + j] += den[i] * f[j];
        order += deg;
        std::copy(r, r + kMaxIirPoles + 1, den);
    };
    // A(z): one second-order factor per pole pair, a first-order one for an
    // odd pole; k collects the gain that makes the pass band 1.
    for (int i = 0; i < n / 2; ++i) {
        const double c = -2 * std::cos(pi / (2 * n) + pi / 2 + i * pi / n);
        const double d = c * g + 1 + g * g;
        k *= g * g / d;
        const double f[3] = {1, 2 * (g * g - 1) / d, (1 - c * g + g * g) / d};
        multiply(f, 2);
    }
    if (n % 2) {
        const double d = g + 1;
        k *= g / d;
        const double f[2] = {1, (g - 1) / d};
        multiply(f, 1);
    }
    std::copy(den, den + kMaxIirPoles + 1, out.a.begin());
    // B(z) = k (1 + 1/z)^n, or (k / g^n)(1 - 1/z)^n for a high pass.
    double binom = 1;
    for (int i = 0; i <= n; ++i) {
        double v = k * binom;
        if (high_pass) v = (i % 2 ? -v : v) / std::pow(g, n);
        out.b[size_t(i)] = v;
        binom = binom * (n - i) / (i + 1);
    }
    return true;
}
