// The complex transform and the real-data step against numpy, their error
// numbers and report lines, and the yield to the message loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>

#include "tessival/spectra/dtfg_uni.h"
#include "tessival/spectra/dtfr_uni.h"
#include "tessival/spectra/imports.h"
#include "tests/tessival/spectra/spectra_py.h"

using namespace tess;
using cplx = std::complex<double>;

namespace {

// The tests compare the whole list of lines, so their order, an empty line and any extra line
// count. An empty list shows that a call stayed silent.
struct ReportLog {
    std::vector<std::string> lines;
    ReportLog() {
        set_report_target([this](const std::string& s) { lines.push_back(s); });
    }
    ~ReportLog() { set_report_target(nullptr); }
};

// Draws the real part before the imaginary one; braces guarantee that order, so a seed gives the
// same values under any compiler that shares the library's distribution.
std::vector<cplx> random_complex(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> d(0, 1);
    std::vector<cplx> v(n);
    for (auto& z : v)
        z = {d(rng), d(rng)};
    return v;
}

// The scale for tolerances. Rounding error spreads over all outputs in proportion to the largest,
// so a bin that nearly cancels cannot be held to a tolerance relative to itself.
double max_abs(const std::vector<cplx>& v) {
    double m = 0;
    for (auto z : v)
        m = std::max(m, std::abs(z));
    return m;
}

// Interleaved transform in place, through the double view of the array.
int32_t transform(std::vector<cplx>& v, int32_t sign) {
    // err is read as well as written: 0 on entry asks for failures to be reported, while
    // kFftSilent keeps them quiet.
    int32_t err = 0;
    double* d = reinterpret_cast<double*>(v.data());
    // The real and imaginary pointers are one double apart, and the magnitude of sign is the step
    // between elements. Interleaved data therefore needs -2 or 2, while separate arrays use -1.
    fft_mixed_radix(d, d + 1, int32_t(v.size()), sign, err);
    return err;
}

} // namespace

// The transform's definition summed in long double, both signs (forward
// first): the reference for short lengths.
std::array<std::vector<cplx>, 2> direct_dft(const std::vector<cplx>& x) {
    // The cost grows with the square of n: 1,617 points take about 2.6 million steps, but
    // 8,640,000 would take some 7 x 10^13, which is why long lengths go to numpy.
    const size_t n = x.size();
    std::vector<std::complex<long double>> root(n);
    for (size_t m = 0; m < n; ++m) {
        const long double a = -2.0L * 3.141592653589793238462643383279502884L * m / n;
        root[m] = {std::cos(a), std::sin(a)};
    }
    std::array<std::vector<cplx>, 2> out{std::vector<cplx>(n), std::vector<cplx>(n)};
    for (size_t k = 0; k < n; ++k) {
        std::complex<long double> f = 0, b = 0;
        for (size_t j = 0; j < n; ++j) {
            const std::complex<long double> xj(x[j].real(), x[j].imag());
            // Reducing j x k modulo n picks the root from the table exactly. Computing the angle
            // from the full product would lose precision as the product grows.
            const auto w = root[(j * k) % n];
            f += xj * w;
            // The conjugate root gives the other sign. No 1 / n is applied, matching the
            // transform's unscaled inverse.
            b += xj * std::conj(w);
        }
        out[0][k] = {double(f.real()), double(f.imag())};
        out[1][k] = {double(b.real()), double(b.imag())};
    }
    return out;
}

// Both the vector passes (where the processor has them) and the portable
// ones. Besides the lengths of the everyday data, checked against numpy, the
// table holds short lengths, checked against the direct sum, with each radix
// (2, 3, 4, 5, 8 and general odd ones) as the first pass, whose butterflies
// run side by side, and as a later one; odd butterfly counts and odd strides;
// and powers of two that end in a two, a four or two fours.
TEST(Fft, EqualsNumpyForEveryLengthAndBothSigns) {
    ASSERT_TRUE(SpectraPy::available()) << "/usr/bin/python3 with numpy and scipy is required";
    // Restores the setting on every way out, including an early return from a failed ASSERT, so
    // that later tests do not run with the vector passes switched off.
    struct SimdOff {
        ~SimdOff() { fft_allow_simd(true); }
    } restore;
    struct Length {
        int32_t n;
        bool numpy;
    };
    // 175 = 5 x 5 x 7; 1,617 = 3 x 7 x 7 x 11; 1,048,576 = 2^20.
    const Length lengths[] = {
        {2, true},       {3, true},       {4, true},     {5, true},     {7, true},
        {16, true},      {100, true},     {99700, true}, {65536, true}, {100000, true},
        {1048576, true}, {8640000, true}, {8, false},    {24, false},   {40, false},
        {45, false},     {56, false},     {72, false},   {128, false},  {135, false},
        {175, false},    {256, false},    {1000, false}, {1210, false}, {1617, false}};
    for (const auto [n, numpy] : lengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto input = random_complex(size_t(n), unsigned(n));
        std::array<std::vector<cplx>, 2> ref;
        if (numpy) {
            SpectraPy py;
            py.write("in.bin", input);
            ASSERT_TRUE(py.run("fft " + py.path("in.bin") + " " + py.path("out.bin")));
            const auto both = py.read<cplx>("out.bin");
            ASSERT_EQ(both.size(), 2 * size_t(n));
            // The script's output holds both transforms end to end, forward first, which is the
            // order direct_dft uses and the sign lookup below relies on.
            ref[0].assign(both.begin(), both.begin() + n);
            ref[1].assign(both.begin() + n, both.end());
        } else {
            ref = direct_dft(input);
        }
        for (bool simd : {true, false}) {
            SCOPED_TRACE(simd ? "vector passes" : "portable passes");
            fft_allow_simd(simd);
            for (int32_t sign : {-2, 2}) {
                // The transform overwrites its argument, so each sign starts from a fresh copy.
                auto v = input;
                ASSERT_EQ(transform(v, sign), 0);
                const std::vector<cplx>& expect = ref[sign < 0 ? 0 : 1];
                const double tol = 1e-12 * max_abs(expect);
                double worst = 0;
                for (size_t k = 0; k < size_t(n); ++k)
                    worst = std::max(worst, std::abs(v[k] - expect[k]));
                EXPECT_LE(worst, tol) << "sign " << sign;
            }
            // Forward then inverse gives n times the input.
            auto v = input;
            ASSERT_EQ(transform(v, -2), 0);
            ASSERT_EQ(transform(v, 2), 0);
            double worst = 0;
            for (size_t k = 0; k < size_t(n); ++k)
                worst = std::max(worst, std::abs(v[k] / double(n) - input[k]));
            EXPECT_LE(worst, 1e-12 * max_abs(input));
        }
    }
}

TEST(Fft, SeparateArraysAndStrideOneGiveTheInterleavedResult) {
    const int32_t n = 360;
    const auto input = random_complex(n, 7);
    auto inter = input;
    ASSERT_EQ(transform(inter, -2), 0);
    std::vector<double> re(n), im(n);
    for (int k = 0; k < n; ++k) {
        re[size_t(k)] = input[size_t(k)].real();
        im[size_t(k)] = input[size_t(k)].imag();
    }
    int32_t err = 0;
    // Stride one, forward. The length 360 = 8 x 9 x 5 mixes several radices, so the stride is
    // exercised in more than one kind of pass.
    fft_mixed_radix(re.data(), im.data(), n, -1, err);
    ASSERT_EQ(err, 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(re[size_t(k)], inter[size_t(k)].real(), 1e-12);
        EXPECT_NEAR(im[size_t(k)], inter[size_t(k)].imag(), 1e-12);
    }
}

TEST(Fft, ErrorsReportTheirLinesAndLeaveTheDataAlone) {
    // request is the value of err on entry and error its value afterwards. The 1000 cases have
    // length 1, the 2000 cases a zero sign and the 3000 cases a length whose tables do not fit. A
    // silent request drops the lines but still returns the number.
    struct Case {
        int32_t n, sign, request, error;
        std::vector<std::string> lines;
    } cases[] = {
        {1, -2, 0, 1000, {"", "TFG:20812 raised error indicator to 1000"}},
        {16, 0, 0, 2000, {"", "TFG:20812 raised error indicator to 2000"}},
        // 2 x 2,503: the largest factor's tables alone need 4 x 2,503 doubles.
        {5006, -2, 0, 3000, {"", "TFG:20812 raised error indicator to 3000"}},
        {5006, -2, kFftSilent, 3000, {}},
        {1, 2, kFftSilent, 1000, {}},
        {8, 0, kFftSilent, 2000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + " sign " + std::to_string(c.sign));
        ReportLog log;
        auto v = random_complex(size_t(c.n), 3);
        const auto before = v;
        int32_t err = c.request;
        double* d = reinterpret_cast<double*>(v.data());
        fft_mixed_radix(d, d + 1, c.n, c.sign, err);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(log.lines, c.lines);
        // Compared exactly: a refusal must come before any pass or permutation has touched the
        // data.
        EXPECT_EQ(v, before);
    }
}

TEST(Fft, WorkStorageRuleDecidesTheLengths) {
    // For twice a prime p, the tables need 4p plus 2p - 1 for the permutation. With p = 1,663 that
    // is 9,977, which fits; with p = 1,667 it is 6,668 + 3,333 = 10,001, which does not. These two
    // cases pin the limit closely, so a change in the storage size shows here.
    struct Case {
        int64_t n;
        bool fits;
    } cases[] = {
        {99700, true},    // 4 x 25 x 997: one prime in the square-free part
        {2499, true},     // a prime alone: 4 x 2,499 + 2
        {2503, false},    // 4 x 2,503 exceeds the storage by itself
        {1999, true},     //
        {3998, false},    // 2 x 1,999: the permutation table needs 3,997 more
        {2 * 1663, true}, // 4 x 1,663 + 3,325 = 9,977
        {2 * 1667, false}, {8640000, true}, {15000000, true}, {1 << 20, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fft_storage_fits(c.n), c.fits) << c.n;
    // The factor list is symmetric about its square-free middle.
    const TFftFactors f = fft_factor(99700);
    EXPECT_EQ(f.factors, (std::vector<int>{2, 5, 997, 5, 2}));
    EXPECT_EQ(fft_factor(16 * 16 * 3).factors, (std::vector<int>{4, 4, 3, 4, 4}));
}

TEST(Fft, YieldsToTheMessageLoopDuringLongTransforms) {
    int pumped = 0;
    set_message_pump([&] { ++pumped; });
    reset_yield_count();
    auto v = random_complex(1 << 20, 1);
    ASSERT_EQ(transform(v, -2), 0);
    // The pump refers to a local counter, so it is removed before that counter goes out of scope.
    set_message_pump(nullptr);
    // 10 radix-4 passes of 2^18 butterflies each.
    EXPECT_GE(pumped, 20);
    EXPECT_LE(yield_count(), 100000);
}

// ---------------------------------------------------------------------------

namespace {

// The forward chain on N real samples: packed transform then the real step;
// returns the N/2 + 1 one-sided values.
std::vector<cplx> forward_real(const std::vector<double>& x) {
    // N real samples are taken as N / 2 complex ones, even samples as real parts and odd ones as
    // imaginary, so x must have an even length.
    const int32_t n = int32_t(x.size() / 2);
    // The result has n + 1 complex values, two doubles more than the samples fill, so the extra
    // room is required and not just a margin.
    std::vector<double> w(x.size() + 10, 0.0);
    std::copy(x.begin(), x.end(), w.begin());
    int32_t err = 0;
    fft_mixed_radix(w.data(), w.data() + 1, n, -2, err);
    EXPECT_EQ(err, 0);
    // Separates the spectrum of the real samples from the packed one, so it must follow the
    // complex transform and take the same half length.
    fft_real_step(w.data(), w.data() + 1, n, -2, err);
    EXPECT_EQ(err, 0);
    std::vector<cplx> y(size_t(n) + 1);
    for (int32_t k = 0; k <= n; ++k)
        y[size_t(k)] = {w[size_t(2 * k)], w[size_t(2 * k + 1)]};
    return y;
}

} // namespace

TEST(RealStep, EqualsScaledConjugateRfftForEvenAndOddHalfLengths) {
    ASSERT_TRUE(SpectraPy::available()) << "/usr/bin/python3 with numpy and scipy is required";
    // Even and odd halves differ in the middle: the step works on bins k and half - k, and for an
    // even half these meet in a single bin.
    for (int32_t half : {2, 3, 4, 5, 50, 99, 4320, 49850}) {
        SCOPED_TRACE("half length " + std::to_string(half));
        std::mt19937_64 rng{unsigned(half)};
        std::normal_distribution<double> d(0, 1);
        std::vector<double> x(size_t(2 * half));
        for (auto& v : x)
            v = d(rng);
        SpectraPy py;
        py.write("in.bin", x);
        ASSERT_TRUE(py.run("realstep " + py.path("in.bin") + " " + py.path("out.bin")));
        const auto ref = py.read<cplx>("out.bin");
        ASSERT_EQ(ref.size(), size_t(half) + 1);
        const auto y = forward_real(x);
        const double tol = 1e-12 * max_abs(ref);
        for (size_t k = 0; k < ref.size(); ++k)
            EXPECT_LE(std::abs(y[k] - ref[k]), tol) << k;
        // The zero-frequency and Nyquist values of real data have no imaginary part, and the step
        // must store exact zeros there, not rounding residue.
        EXPECT_EQ(y[0].imag(), 0.0);
        EXPECT_EQ(y[size_t(half)].imag(), 0.0);
    }
}

TEST(RealStep, ConstantAndOnBinCosine) {
    auto y = forward_real(std::vector<double>(8, 1.0));
    // The forward chain scales by 2 / N: eight ones sum to 8, and 8 x 2 / 8 = 2. The same scale
    // makes a cosine on a bin read as its own amplitude, 3.5 below.
    EXPECT_DOUBLE_EQ(y[0].real(), 2.0);
    for (size_t k = 1; k < y.size(); ++k)
        EXPECT_NEAR(std::abs(y[k]), 0.0, 1e-15);
    const int N = 64;
    // The lowest bin, one inside and the last one below Nyquist, which is bin 32 for 64 samples.
    for (int k : {1, 5, 31}) {
        std::vector<double> x(N);
        for (int j = 0; j < N; ++j)
            x[size_t(j)] = 3.5 * std::cos(2 * M_PI * k * j / N + 0.3);
        y = forward_real(x);
        EXPECT_NEAR(std::abs(y[size_t(k)]), 3.5, 1e-12) << k;
    }
}

TEST(RealStep, ForwardThenInverseReturnsTheSamples) {
    for (int32_t half : {4, 5, 1000, 4995}) {
        std::mt19937_64 rng{unsigned(half)};
        std::uniform_real_distribution<double> d(-1000, 1000);
        std::vector<double> x(size_t(2 * half) + 10, 0.0);
        for (int32_t k = 0; k < 2 * half; ++k)
            x[size_t(k)] = d(rng);
        auto w = x;
        int32_t err = 0;
        fft_mixed_radix(w.data(), w.data() + 1, half, -2, err);
        fft_real_step(w.data(), w.data() + 1, half, -2, err);
        // The inverse runs the two stages in reverse order. The samples come back unscaled,
        // although the complex pair alone would multiply them by half, because the forward real
        // step has already divided by it.
        fft_real_step(w.data(), w.data() + 1, half, 2, err);
        fft_mixed_radix(w.data(), w.data() + 1, half, 2, err);
        ASSERT_EQ(err, 0);
        for (int32_t k = 0; k < 2 * half; ++k)
            EXPECT_NEAR(w[size_t(k)], x[size_t(k)], 1e-9) << k;
    }
}

TEST(RealStep, ErrorsReportTheirOwnTag) {
    // The numbers match those of the complex transform for the same faults, so only the tag in the
    // line tells which routine refused.
    struct Case {
        int32_t n, sign, request, error;
        std::vector<std::string> lines;
    } cases[] = {
        {1, -2, 0, 1000, {"", "TFR:20813 raised error indicator to 1000"}},
        {8, 0, 0, 2000, {"", "TFR:20813 raised error indicator to 2000"}},
        {1, -2, kFftSilent, 1000, {}},
    };
    for (const Case& c : cases) {
        ReportLog log;
        std::vector<double> w(40, 1.0);
        int32_t err = c.request;
        fft_real_step(w.data(), w.data() + 1, c.n, c.sign, err);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(log.lines, c.lines);
        EXPECT_EQ(w, std::vector<double>(40, 1.0));
    }
}
