#include "tessival/spectra/dtfg_uni.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bigmem.h"
#include "tessival/spectra/imports.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tess {

TFftFactors fft_factor(int64_t n) {
    TFftFactors f;
    int64_t k = n;
    while (k % 16 == 0) {
        f.factors.push_back(4);
        k /= 16;
    }
    if (k % 4 == 0) {
        f.factors.push_back(2);
        k /= 4;
    }
    for (int64_t j = 3; j * j <= k; j += 2)
        while (k % (j * j) == 0) {
            f.factors.push_back(int(j));
            k /= j * j;
        }
    f.square_count = int(f.factors.size());
    f.square_free = k;
    for (int64_t j = 2; j <= k; j = (j == 2) ? 3 : j + 2)
        while (k % j == 0) {
            f.factors.push_back(int(j));
            ++f.square_free_primes;
            k /= j;
        }
    for (int j = f.square_count - 1; j >= 0; --j)
        f.factors.push_back(f.factors[size_t(j)]);
    return f;
}

bool fft_storage_fits(int64_t n) {
    const TFftFactors f = fft_factor(n);
    int64_t largest = 1;
    for (int v : f.factors)
        largest = std::max<int64_t>(largest, v);
    if (largest < 6) largest = 1;
    const int64_t before_mirror = f.square_count + f.square_free_primes;
    int64_t perm = f.square_free_primes >= 2 ? f.square_free - 1 : 2 * before_mirror;
    perm = std::max<int64_t>(perm, int64_t(f.factors.size()) + 1);
    return 4 * largest + perm <= kFftWorkStorage;
}

TUnitRoots::TUnitRoots(int64_t n) {
    n = std::max<int64_t>(n, 1);
    // A power of two at or above sqrt(n): the index splits by a shift.
    while ((int64_t(1) << shift_) * (int64_t(1) << shift_) < n)
        ++shift_;
    step_ = int64_t(1) << shift_;
    const double angle = -2.0 * M_PI / double(n);
    fine_.resize(size_t(step_));
    for (int64_t k = 0; k < step_; ++k)
        fine_[size_t(k)] = {std::cos(angle * double(k)), std::sin(angle * double(k))};
    coarse_.resize(size_t(n / step_ + 1));
    for (int64_t k = 0; k < int64_t(coarse_.size()); ++k) {
        // The angle reduced to within one turn before it is taken.
        const double e = double((k * step_) % n);
        coarse_[size_t(k)] = {std::cos(angle * e), std::sin(angle * e)};
    }
}

namespace {

// std::complex for its guaranteed layout over an interleaved double array;
// products are written out so that no library NaN handling runs per point.
using cd = std::complex<double>;
inline cd cmul(cd a, cd b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
template <bool Inv> inline cd twiddle(cd w) {
    if constexpr (Inv)
        return {w.real(), -w.imag()};
    else
        return w;
}

// One Stockham pass (decimation in frequency, autosorting): length m = n / s
// still to split, radix r, stride s. It reads x[q + s (p + j mp)] and writes
// y[q + s (r p + j)] for q < s, p < mp, j < r.
struct TPass {
    int radix = 0;
    int64_t s = 0, mp = 0; // stride; m / r
    std::vector<cd, platform::TLargeAllocator<cd>>
        tw; // tw[p (r - 1) + j - 1] = e^(-2 pi i j p s / n)
    // The first pass's table would hold nearly n values, as many as the data:
    // that pass takes each twiddle from the two small root tables instead
    // (the same product the table would have held), and its tw is empty.
    const TUnitRoots* roots = nullptr;
    std::vector<double> cs, sn; // odd radix > 5: cos and sin of 2 pi k / r
    int64_t charge = 0;         // yield steps of the pass
};

struct TPlan {
    int64_t n = 0;
    bool simd = false; // for the vector passes
    std::unique_ptr<TUnitRoots> roots;
    std::vector<TPass> passes;
    // Interleaved doubles, written by the passes before they are read.
    mutable std::vector<double, platform::TLargeAllocator<double>> work;
    std::vector<double, platform::TLargeAllocator<double>> gather;
};

// The radices the passes use: for the power of two, eights for the vector
// passes and fours for the portable ones, which keep fewer values in
// registers, then a four or a two for what is left (two fours rather than an
// eight and a two); then the odd primes in increasing order. The powers of
// two come first so that the strides of the later passes stay even, as the
// vector passes take two points at a time.
std::vector<int> pass_radices(int64_t n, bool simd) {
    std::vector<int> r;
    int twos = 0;
    while (n % 2 == 0) {
        ++twos;
        n /= 2;
    }
    if (simd) {
        int eights = twos / 3;
        if (twos % 3 == 1 && eights > 0) --eights;
        r.assign(size_t(eights), 8);
        twos -= 3 * eights;
    }
    r.insert(r.end(), size_t(twos / 2), 4);
    if (twos % 2) r.push_back(2);
    for (int64_t p = 3; n > 1; p += 2) {
        if (p * p > n) p = n;
        while (n % p == 0) {
            r.push_back(int(p));
            n /= p;
        }
    }
    return r;
}

std::unique_ptr<TPlan> make_plan(int64_t n, bool simd) {
    auto plan = std::make_unique<TPlan>();
    plan->n = n;
    plan->simd = simd;
    // A day's length holds millions of twiddles: a cosine and a sine for
    // each took most of a first transform's time.
    plan->roots = std::make_unique<TUnitRoots>(n);
    const TUnitRoots& root = *plan->roots;
    const std::vector<int> radices = pass_radices(n, simd);
    // The message loop runs as often as with one yield per butterfly of the
    // passes over the factor list: n / f butterflies for each factor f.
    int64_t charge = 0;
    for (int f : fft_factor(n).factors)
        charge += n / f;
    int64_t s = 1;
    for (size_t i = 0; i < radices.size(); ++i) {
        const int r = radices[i];
        TPass pass;
        pass.radix = r;
        pass.s = s;
        pass.mp = n / s / r;
        pass.charge = charge / int64_t(radices.size()) +
                      (i + 1 == radices.size() ? charge % int64_t(radices.size()) : 0);
        if (s == 1) {
            pass.roots = &root;
        } else {
            // Written once each, in index order p (r - 1) + j - 1; j p s
            // stays below n, within one turn.
            pass.tw.reserve(size_t(pass.mp * (r - 1)));
            pass.tw.insert(pass.tw.end(), size_t(r - 1), cd{1, 0});
            for (int64_t p = 1; p < pass.mp; ++p)
                for (int j = 1; j < r; ++j)
                    pass.tw.push_back(root(int64_t(j) * p * s));
        }
        if (r > 5) {
            pass.cs.resize(size_t(r));
            pass.sn.resize(size_t(r));
            for (int k = 0; k < r; ++k) {
                pass.cs[size_t(k)] = std::cos(2.0 * M_PI * k / r);
                pass.sn[size_t(k)] = std::sin(2.0 * M_PI * k / r);
            }
        }
        plan->passes.push_back(std::move(pass));
        s *= r;
    }
    plan->work.resize(2 * size_t(n));
    return plan;
}

// The plans of the last lengths, kept between calls: twiddles and the work
// array are made once per length.
struct TPlanCache {
    static constexpr size_t kKept = 3;
    std::vector<std::unique_ptr<TPlan>> plans;
    TPlan& get(int64_t n, bool simd) {
        for (size_t i = 0; i < plans.size(); ++i)
            if (plans[i]->n == n && plans[i]->simd == simd) {
                std::rotate(plans.begin(), plans.begin() + long(i), plans.begin() + long(i) + 1);
                return *plans.front();
            }
        if (plans.size() >= kKept) plans.pop_back();
        plans.insert(plans.begin(), make_plan(n, simd));
        return *plans.front();
    }
};
TPlanCache g_plans;
bool g_allow_simd = true;

// w[j - 1] = e^(-2 pi i j p s / n) for j = 1 .. r - 1, the twiddles of
// butterfly p. Not inlined, so that the vector passes' fused multiply-add
// cannot change the products of the root tables.
__attribute__((noinline)) void pass_twiddles(const TPass& ps, int64_t p, cd* w) {
    const int r = ps.radix;
    if (!ps.roots) {
        std::copy_n(&ps.tw[size_t(p * (r - 1))], r - 1, w);
        return;
    }
    for (int j = 1; j < r; ++j)
        w[j - 1] = p == 0 ? cd{1, 0} : (*ps.roots)(int64_t(j) * p * ps.s);
}

// ---------------------------------------------------------------------------
// Portable passes, one complex value at a time.

namespace scalar {

using V = cd;
template <bool Inv> inline V rot(V a) {
    if constexpr (Inv)
        return {-a.imag(), a.real()};
    else
        return {a.imag(), -a.real()};
}
#include "tessival/spectra/dtfg_butterflies.inc"

// Points q0 .. s - 1 of the butterflies p0 .. p1 - 1.
template <int R, bool Inv>
void pass(const TPass& ps, const cd* x, cd* y, int64_t p0, int64_t p1, int64_t q0) {
    const int64_t s = ps.s, mp = ps.mp;
    for (int64_t p = p0; p < p1; ++p) {
        const cd* xp = x + s * p;
        cd* yp = y + s * (R * p);
        if (p == 0) {
            for (int64_t q = q0; q < s; ++q) {
                cd a[R];
                for (int j = 0; j < R; ++j)
                    a[j] = xp[q + j * s * mp];
                butterfly<R, Inv>(a);
                for (int j = 0; j < R; ++j)
                    yp[q + s * j] = a[j];
            }
            continue;
        }
        cd tw[R - 1];
        pass_twiddles(ps, p, tw);
        cd w[R];
        for (int j = 1; j < R; ++j)
            w[j] = twiddle<Inv>(tw[j - 1]);
        for (int64_t q = q0; q < s; ++q) {
            cd a[R];
            for (int j = 0; j < R; ++j)
                a[j] = xp[q + j * s * mp];
            butterfly<R, Inv>(a);
            yp[q] = a[0];
            for (int j = 1; j < R; ++j)
                yp[q + s * j] = cmul(a[j], w[j]);
        }
    }
}

// Any odd radix: the pairs j, r - j share their cosine and sine sums.
template <bool Inv> void pass_odd(const TPass& ps, const cd* x, cd* y, int64_t p0, int64_t p1) {
    const int r = ps.radix, h = (r - 1) / 2;
    const int64_t s = ps.s, mp = ps.mp;
    // Grown to the largest radix met, then kept.
    static thread_local std::vector<cd> b, d, out, twp;
    if (out.size() < size_t(r)) {
        b.resize(size_t(h) + 1);
        d.resize(size_t(h) + 1);
        out.resize(size_t(r));
        twp.resize(size_t(r));
    }
    const double sgn = Inv ? 1.0 : -1.0;
    for (int64_t p = p0; p < p1; ++p) {
        const cd* tw = twp.data();
        pass_twiddles(ps, p, twp.data());
        for (int64_t q = 0; q < s; ++q) {
            const cd a0 = x[q + s * p];
            cd sum = a0;
            for (int k = 1; k <= h; ++k) {
                const cd ak = x[q + s * (p + k * mp)], ark = x[q + s * (p + (r - k) * mp)];
                b[size_t(k)] = ak + ark;
                d[size_t(k)] = ak - ark;
                sum = sum + b[size_t(k)];
            }
            out[0] = sum;
            for (int j = 1; j <= h; ++j) {
                cd re = a0, im = {0, 0};
                int idx = 0;
                for (int k = 1; k <= h; ++k) {
                    idx += j;
                    if (idx >= r) idx -= r;
                    re = re + b[size_t(k)] * ps.cs[size_t(idx)];
                    im = im + d[size_t(k)] * ps.sn[size_t(idx)];
                }
                // i * sgn * im
                const cd u = {-sgn * im.imag(), sgn * im.real()};
                out[size_t(j)] = re + u;
                out[size_t(r - j)] = re - u;
            }
            cd* yo = y + s * (int64_t(r) * p) + q;
            yo[0] = out[0];
            for (int j = 1; j < r; ++j)
                yo[s * j] = p == 0 ? out[size_t(j)] : cmul(out[size_t(j)], twiddle<Inv>(tw[j - 1]));
        }
    }
}

template <bool Inv> void run_pass(const TPass& ps, const cd* x, cd* y, int64_t p0, int64_t p1) {
    switch (ps.radix) {
    case 2:
        return pass<2, Inv>(ps, x, y, p0, p1, 0);
    case 3:
        return pass<3, Inv>(ps, x, y, p0, p1, 0);
    case 4:
        return pass<4, Inv>(ps, x, y, p0, p1, 0);
    case 5:
        return pass<5, Inv>(ps, x, y, p0, p1, 0);
    case 8:
        return pass<8, Inv>(ps, x, y, p0, p1, 0);
    default:
        return pass_odd<Inv>(ps, x, y, p0, p1);
    }
}

} // namespace scalar

// ---------------------------------------------------------------------------
// Vector passes, two complex values at a time (AVX2 with fused multiply-add),
// used when the processor has them.

// Clang ignores the GCC target pragma below, so its builds (the fuzzing tree)
// take the portable passes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TESS_FFT_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace avx2 {

using V = __m256d;
template <bool Inv> inline V rot(V a) {
    // (re, im) -> (im, -re) forward, (-im, re) inverse.
    const V sw = _mm256_permute_pd(a, 0b0101);
    const V sign =
        Inv ? _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
    return _mm256_xor_pd(sw, sign);
}
#include "tessival/spectra/dtfg_butterflies.inc"

// a times (wr + i wi), or its conjugate for the inverse.
template <bool Inv> inline V cmul(V a, V wr, V wi) {
    const V t = _mm256_permute_pd(a, 0b0101) * wi;
    return Inv ? _mm256_fmsubadd_pd(a, wr, t) : _mm256_fmaddsub_pd(a, wr, t);
}

template <int R, bool Inv>
void pass(const TPass& ps, const cd* xc, cd* yc, int64_t p0, int64_t p1) {
    const int64_t s = ps.s, mp = ps.mp;
    const double* x = reinterpret_cast<const double*>(xc);
    double* y = reinterpret_cast<double*>(yc);
    const double* tw = reinterpret_cast<const double*>(ps.tw.data());
    if (s == 1) {
        const double* co = ps.roots ? reinterpret_cast<const double*>(ps.roots->coarse()) : nullptr;
        const double* fi = ps.roots ? reinterpret_cast<const double*>(ps.roots->fine()) : nullptr;
        const int shift = ps.roots ? ps.roots->shift() : 0;
        const int64_t mask = ps.roots ? ps.roots->fine_size() - 1 : 0;
        // Two butterflies side by side; their outputs interleave.
        int64_t p = p0;
        for (; p + 1 < p1; p += 2) {
            V a[R];
            for (int j = 0; j < R; ++j)
                a[j] = _mm256_loadu_pd(x + 2 * (p + j * mp));
            butterfly<R, Inv>(a);
            for (int j = 1; j < R; ++j) {
                V w;
                if (ps.roots) {
                    // The root tables' product, rounded as the scalar one:
                    // (ar br - ai bi, ar bi + ai br), no fused step.
                    const int64_t k0 = j * p, k1 = k0 + j;
                    const V c = _mm256_loadu2_m128d(co + 2 * (k1 >> shift), co + 2 * (k0 >> shift));
                    const V f = _mm256_loadu2_m128d(fi + 2 * (k1 & mask), fi + 2 * (k0 & mask));
                    V t1 = _mm256_mul_pd(c, _mm256_movedup_pd(f));
                    V t2 =
                        _mm256_mul_pd(_mm256_permute_pd(c, 0b0101), _mm256_permute_pd(f, 0b1111));
                    // Keeps the compiler from fusing the products into the sum.
                    asm("" : "+x"(t1), "+x"(t2));
                    w = _mm256_addsub_pd(t1, t2);
                    // Butterfly 0's twiddles are exactly 1, as the table had
                    // them (the product gives a negative zero).
                    if (p == 0) w = _mm256_blend_pd(w, _mm256_setr_pd(1, 0, 0, 0), 0b0011);
                } else {
                    w = _mm256_loadu2_m128d(tw + 2 * ((p + 1) * (R - 1) + j - 1),
                                            tw + 2 * (p * (R - 1) + j - 1));
                }
                a[j] = cmul<Inv>(a[j], _mm256_movedup_pd(w), _mm256_permute_pd(w, 0b1111));
            }
            double* y0 = y + 2 * (R * p);
            double* y1 = y0 + 2 * R;
            if constexpr (R % 2 == 0) {
                for (int j = 0; j < R; j += 2) {
                    _mm256_storeu_pd(y0 + 2 * j, _mm256_permute2f128_pd(a[j], a[j + 1], 0x20));
                    _mm256_storeu_pd(y1 + 2 * j, _mm256_permute2f128_pd(a[j], a[j + 1], 0x31));
                }
            } else {
                for (int j = 0; j < R; ++j) {
                    _mm_storeu_pd(y0 + 2 * j, _mm256_castpd256_pd128(a[j]));
                    _mm_storeu_pd(y1 + 2 * j, _mm256_extractf128_pd(a[j], 1));
                }
            }
        }
        if (p < p1) scalar::pass<R, Inv>(ps, xc, yc, p, p1, 0);
        return;
    }
    for (int64_t p = p0; p < p1; ++p) {
        const double* xp = x + 2 * s * p;
        double* yp = y + 2 * s * R * p;
        const int64_t jx = 2 * s * mp, jy = 2 * s;
        int64_t q = 0;
        if (p == 0) {
            for (; q + 1 < s; q += 2) {
                V a[R];
                for (int j = 0; j < R; ++j)
                    a[j] = _mm256_loadu_pd(xp + 2 * q + j * jx);
                butterfly<R, Inv>(a);
                for (int j = 0; j < R; ++j)
                    _mm256_storeu_pd(yp + 2 * q + j * jy, a[j]);
            }
        } else {
            V wr[R], wi[R];
            for (int j = 1; j < R; ++j) {
                wr[j] = _mm256_broadcast_sd(tw + 2 * (p * (R - 1) + j - 1));
                wi[j] = _mm256_broadcast_sd(tw + 2 * (p * (R - 1) + j - 1) + 1);
            }
            for (; q + 1 < s; q += 2) {
                V a[R];
                for (int j = 0; j < R; ++j)
                    a[j] = _mm256_loadu_pd(xp + 2 * q + j * jx);
                butterfly<R, Inv>(a);
                _mm256_storeu_pd(yp + 2 * q, a[0]);
                for (int j = 1; j < R; ++j)
                    _mm256_storeu_pd(yp + 2 * q + j * jy, cmul<Inv>(a[j], wr[j], wi[j]));
            }
        }
        if (q < s) scalar::pass<R, Inv>(ps, xc, yc, p, p + 1, q);
    }
}

template <bool Inv> void run_pass(const TPass& ps, const cd* x, cd* y, int64_t p0, int64_t p1) {
    switch (ps.radix) {
    case 2:
        return pass<2, Inv>(ps, x, y, p0, p1);
    case 3:
        return pass<3, Inv>(ps, x, y, p0, p1);
    case 4:
        return pass<4, Inv>(ps, x, y, p0, p1);
    case 5:
        return pass<5, Inv>(ps, x, y, p0, p1);
    case 8:
        return pass<8, Inv>(ps, x, y, p0, p1);
    default:
        return scalar::pass_odd<Inv>(ps, x, y, p0, p1);
    }
}

} // namespace avx2

#pragma GCC pop_options
#endif

bool simd_available() {
#ifdef TESS_FFT_AVX2
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
#else
    return false;
#endif
}

// Runs the passes over data, ending in data: the passes alternate between
// data and the work array, and with an odd count the last one, whose
// butterflies read and write the same points, runs in place.
template <bool Inv> void run(const TPlan& plan, cd* data) {
    using Fn = void (*)(const TPass&, const cd*, cd*, int64_t, int64_t);
    Fn fn = scalar::run_pass<Inv>;
#ifdef TESS_FFT_AVX2
    if (plan.simd) fn = avx2::run_pass<Inv>;
#endif
    // Points between two counts of the yield.
    constexpr int64_t kChunk = 1 << 14;
    cd* x = data;
    cd* y = reinterpret_cast<cd*>(plan.work.data());
    const size_t count = plan.passes.size();
    for (size_t i = 0; i < count; ++i) {
        const TPass& ps = plan.passes[i];
        const bool in_place = i + 1 == count && count % 2 == 1;
        if (in_place) y = x;
        const int64_t step = std::max<int64_t>(1, kChunk / (ps.s * ps.radix));
        int64_t charged = 0;
        for (int64_t p0 = 0; p0 < ps.mp; p0 += step) {
            const int64_t p1 = std::min(ps.mp, p0 + step);
            fn(ps, x, y, p0, p1);
            const int64_t due = ps.charge * p1 / ps.mp;
            yield_steps(due - charged);
            charged = due;
        }
        if (!in_place) std::swap(x, y);
    }
}

void fail(int32_t& error, int32_t code, const char* tag) {
    const bool silent = error == kFftSilent;
    error = code;
    if (silent) return;
    report_line("");
    report_line(std::string(tag) + std::to_string(code));
}

} // namespace

void fft_mixed_radix(double* re, double* im, int32_t n, int32_t sign, int32_t& error) {
    if (n < 2) return fail(error, kFftErrLength, "TFG:20812 raised error indicator to ");
    if (sign == 0) return fail(error, kFftErrSign, "TFG:20812 raised error indicator to ");
    if (!fft_storage_fits(n))
        return fail(error, kFftErrStorage, "TFG:20812 raised error indicator to ");
    error = 0;
    TPlan& plan = g_plans.get(n, g_allow_simd && simd_available());
    const bool inv = sign > 0;
    const int64_t stride = sign < 0 ? -int64_t(sign) : int64_t(sign);
    if (stride == 2 && im == re + 1) {
        cd* data = reinterpret_cast<cd*>(re);
        inv ? run<true>(plan, data) : run<false>(plan, data);
        return;
    }
    if (plan.gather.empty()) plan.gather.resize(2 * size_t(n));
    cd* g = reinterpret_cast<cd*>(plan.gather.data());
    for (int64_t k = 0; k < n; ++k)
        g[k] = {re[k * stride], im[k * stride]};
    inv ? run<true>(plan, g) : run<false>(plan, g);
    for (int64_t k = 0; k < n; ++k) {
        re[k * stride] = g[k].real();
        im[k * stride] = g[k].imag();
    }
}

void fft_allow_simd(bool allow) {
    g_allow_simd = allow;
}

} // namespace tess
