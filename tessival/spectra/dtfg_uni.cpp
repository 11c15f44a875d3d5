#include "spectra/dtfg_uni.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>

#include "spectra/imports.h"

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

namespace {

// std::complex for its guaranteed layout over an interleaved double array;
// products are written out so that no library NaN handling runs per point.
using cd = std::complex<double>;
inline cd cmul(cd a, cd b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// Multiplication by -i (forward) or +i (inverse).
template <bool Inv> inline cd rot(cd a) {
    if constexpr (Inv)
        return {-a.imag(), a.real()};
    else
        return {a.imag(), -a.real()};
}
template <bool Inv> inline cd twiddle(cd w) {
    if constexpr (Inv)
        return {w.real(), -w.imag()};
    else
        return w;
}

// One Stockham pass (decimation in frequency, autosorting): length m = n / s
// still to split, radix r, stride s.
struct TPass {
    int radix = 0;
    int64_t s = 0, mp = 0;      // stride; m / r
    std::vector<cd> tw;         // tw[p (r - 1) + j - 1] = e^(-2 pi i j p s / n), p >= 1
    std::vector<double> cs, sn; // odd radix > 5: cos and sin of 2 pi k / r
};

struct TPlan {
    int64_t n = 0;
    std::vector<TPass> passes;
    std::unique_ptr<cd[]> work, gather;
};

// The radices the passes use: fours first, a two when needed, then the odd
// primes in increasing order.
std::vector<int> pass_radices(int64_t n) {
    std::vector<int> r;
    while (n % 4 == 0) {
        r.push_back(4);
        n /= 4;
    }
    if (n % 2 == 0) {
        r.push_back(2);
        n /= 2;
    }
    for (int64_t p = 3; n > 1; p += 2) {
        if (p * p > n) p = n;
        while (n % p == 0) {
            r.push_back(int(p));
            n /= p;
        }
    }
    return r;
}

std::unique_ptr<TPlan> make_plan(int64_t n) {
    auto plan = std::make_unique<TPlan>();
    plan->n = n;
    int64_t s = 1;
    const double step = -2.0 * M_PI / double(n);
    for (int r : pass_radices(n)) {
        TPass pass;
        pass.radix = r;
        pass.s = s;
        pass.mp = n / s / r;
        pass.tw.resize(size_t(pass.mp * (r - 1)));
        for (int64_t p = 1; p < pass.mp; ++p)
            for (int j = 1; j < r; ++j) {
                // Reduced modulo n so that the angle stays within one turn.
                const int64_t e = (int64_t(j) * p * s) % n;
                pass.tw[size_t(p * (r - 1) + j - 1)] = {std::cos(step * double(e)),
                                                        std::sin(step * double(e))};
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
    plan->work.reset(new cd[size_t(n)]);
    return plan;
}

// The plans of the last lengths, kept between calls: twiddles and the work
// array are made once per length.
struct TPlanCache {
    static constexpr size_t kKept = 3;
    std::vector<std::unique_ptr<TPlan>> plans;
    TPlan& get(int64_t n) {
        for (size_t i = 0; i < plans.size(); ++i)
            if (plans[i]->n == n) {
                std::rotate(plans.begin(), plans.begin() + long(i), plans.begin() + long(i) + 1);
                return *plans.front();
            }
        if (plans.size() >= kKept) plans.pop_back();
        plans.insert(plans.begin(), make_plan(n));
        return *plans.front();
    }
};
TPlanCache g_plans;

// Counts butterflies into the shared yield in batches.
struct TYieldBatch {
    int64_t pending = 0;
    void add(int64_t k) {
        pending += k;
        if (pending >= 4096) flush();
    }
    void flush() {
        if (pending) yield_steps(pending);
        pending = 0;
    }
};

template <bool Inv> void pass2(const TPass& ps, const cd* x, cd* y, TYieldBatch& yb) {
    const int64_t s = ps.s, mp = ps.mp;
    for (int64_t p = 0; p < mp; ++p) {
        const cd* a = x + s * p;
        const cd* b = x + s * (p + mp);
        cd* y0 = y + s * (2 * p);
        cd* y1 = y0 + s;
        if (p == 0) {
            for (int64_t q = 0; q < s; ++q) {
                y0[q] = a[q] + b[q];
                y1[q] = a[q] - b[q];
            }
        } else {
            const cd w = twiddle<Inv>(ps.tw[size_t(p)]);
            for (int64_t q = 0; q < s; ++q) {
                y0[q] = a[q] + b[q];
                y1[q] = cmul(a[q] - b[q], w);
            }
        }
        yb.add(s);
    }
}

template <bool Inv> void pass4(const TPass& ps, const cd* x, cd* y, TYieldBatch& yb) {
    const int64_t s = ps.s, mp = ps.mp;
    for (int64_t p = 0; p < mp; ++p) {
        const cd* a0 = x + s * p;
        const cd* a1 = a0 + s * mp;
        const cd* a2 = a1 + s * mp;
        const cd* a3 = a2 + s * mp;
        cd* y0 = y + s * (4 * p);
        cd* y1 = y0 + s;
        cd* y2 = y1 + s;
        cd* y3 = y2 + s;
        if (p == 0) {
            for (int64_t q = 0; q < s; ++q) {
                const cd t0 = a0[q] + a2[q], t1 = a0[q] - a2[q];
                const cd t2 = a1[q] + a3[q], t3 = rot<Inv>(a1[q] - a3[q]);
                y0[q] = t0 + t2;
                y1[q] = t1 + t3;
                y2[q] = t0 - t2;
                y3[q] = t1 - t3;
            }
        } else {
            const cd* tw = &ps.tw[size_t(p * 3)];
            const cd w1 = twiddle<Inv>(tw[0]), w2 = twiddle<Inv>(tw[1]), w3 = twiddle<Inv>(tw[2]);
            for (int64_t q = 0; q < s; ++q) {
                const cd t0 = a0[q] + a2[q], t1 = a0[q] - a2[q];
                const cd t2 = a1[q] + a3[q], t3 = rot<Inv>(a1[q] - a3[q]);
                y0[q] = t0 + t2;
                y1[q] = cmul(t1 + t3, w1);
                y2[q] = cmul(t0 - t2, w2);
                y3[q] = cmul(t1 - t3, w3);
            }
        }
        yb.add(s);
    }
}

template <bool Inv> void pass3(const TPass& ps, const cd* x, cd* y, TYieldBatch& yb) {
    constexpr double kSin60 = 0.8660254037844386;
    const int64_t s = ps.s, mp = ps.mp;
    for (int64_t p = 0; p < mp; ++p) {
        const cd* a0 = x + s * p;
        const cd* a1 = a0 + s * mp;
        const cd* a2 = a1 + s * mp;
        cd* y0 = y + s * (3 * p);
        cd* y1 = y0 + s;
        cd* y2 = y1 + s;
        const cd* tw = &ps.tw[size_t(p * 2)];
        const cd w1 = twiddle<Inv>(tw[0]), w2 = twiddle<Inv>(tw[1]);
        for (int64_t q = 0; q < s; ++q) {
            const cd b = a1[q] + a2[q];
            const cd t = a0[q] - b * 0.5;
            const cd u = rot<Inv>(a1[q] - a2[q]) * kSin60;
            y0[q] = a0[q] + b;
            if (p == 0) {
                y1[q] = t + u;
                y2[q] = t - u;
            } else {
                y1[q] = cmul(t + u, w1);
                y2[q] = cmul(t - u, w2);
            }
        }
        yb.add(s);
    }
}

template <bool Inv> void pass5(const TPass& ps, const cd* x, cd* y, TYieldBatch& yb) {
    const double c1 = std::cos(2 * M_PI / 5), c2 = std::cos(4 * M_PI / 5);
    const double s1 = std::sin(2 * M_PI / 5), s2 = std::sin(4 * M_PI / 5);
    const int64_t s = ps.s, mp = ps.mp;
    for (int64_t p = 0; p < mp; ++p) {
        const cd* a0 = x + s * p;
        const cd* a1 = a0 + s * mp;
        const cd* a2 = a1 + s * mp;
        const cd* a3 = a2 + s * mp;
        const cd* a4 = a3 + s * mp;
        cd* y0 = y + s * (5 * p);
        const cd* tw = &ps.tw[size_t(p * 4)];
        cd w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = twiddle<Inv>(tw[j]);
        for (int64_t q = 0; q < s; ++q) {
            const cd b1 = a1[q] + a4[q], b2 = a2[q] + a3[q];
            const cd d1 = a1[q] - a4[q], d2 = a2[q] - a3[q];
            const cd t1 = a0[q] + b1 * c1 + b2 * c2;
            const cd t2 = a0[q] + b1 * c2 + b2 * c1;
            const cd u1 = rot<Inv>(d1 * s1 + d2 * s2);
            const cd u2 = rot<Inv>(d1 * s2 - d2 * s1);
            y0[q] = a0[q] + b1 + b2;
            cd r1 = t1 + u1, r2 = t2 + u2, r3 = t2 - u2, r4 = t1 - u1;
            if (p != 0) {
                r1 = cmul(r1, w[0]);
                r2 = cmul(r2, w[1]);
                r3 = cmul(r3, w[2]);
                r4 = cmul(r4, w[3]);
            }
            y0[q + s] = r1;
            y0[q + 2 * s] = r2;
            y0[q + 3 * s] = r3;
            y0[q + 4 * s] = r4;
        }
        yb.add(s);
    }
}

// Any odd radix: the pairs j, r - j share their cosine and sine sums.
template <bool Inv> void pass_odd(const TPass& ps, const cd* x, cd* y, TYieldBatch& yb) {
    const int r = ps.radix, h = (r - 1) / 2;
    const int64_t s = ps.s, mp = ps.mp;
    std::vector<cd> b(size_t(h) + 1), d(size_t(h) + 1), out(static_cast<size_t>(r));
    const double sgn = Inv ? 1.0 : -1.0;
    for (int64_t p = 0; p < mp; ++p) {
        const cd* tw = &ps.tw[size_t(p * (r - 1))];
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
        yb.add(s);
    }
}

template <bool Inv> cd* run(TPlan& plan, cd* data) {
    TYieldBatch yb;
    cd* x = data;
    cd* y = plan.work.get();
    for (const TPass& ps : plan.passes) {
        switch (ps.radix) {
        case 2:
            pass2<Inv>(ps, x, y, yb);
            break;
        case 3:
            pass3<Inv>(ps, x, y, yb);
            break;
        case 4:
            pass4<Inv>(ps, x, y, yb);
            break;
        case 5:
            pass5<Inv>(ps, x, y, yb);
            break;
        default:
            pass_odd<Inv>(ps, x, y, yb);
            break;
        }
        std::swap(x, y);
    }
    yb.flush();
    return x;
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
    TPlan& plan = g_plans.get(n);
    const bool inv = sign > 0;
    const int64_t stride = sign < 0 ? -int64_t(sign) : int64_t(sign);
    if (stride == 2 && im == re + 1) {
        cd* data = reinterpret_cast<cd*>(re);
        cd* out = inv ? run<true>(plan, data) : run<false>(plan, data);
        if (out != data) std::memcpy(data, out, sizeof(cd) * size_t(n));
        return;
    }
    if (!plan.gather) plan.gather.reset(new cd[size_t(n)]);
    cd* g = plan.gather.get();
    for (int64_t k = 0; k < n; ++k)
        g[k] = {re[k * stride], im[k * stride]};
    cd* out = inv ? run<true>(plan, g) : run<false>(plan, g);
    for (int64_t k = 0; k < n; ++k) {
        re[k * stride] = out[k].real();
        im[k * stride] = out[k].imag();
    }
}

} // namespace tess
