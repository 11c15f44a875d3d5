#include "tessival/spectra/noisealyze.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessival/spectra/dtfg_uni.h"
#include "tessival/spectra/dtfr_uni.h"
#include "tessival/spectra/imports.h"

namespace tess {

double cabs(TComplex a) {
    return std::sqrt(cabs2(a));
}

TComplex crecip(TComplex a) {
    const double m = cabs2(a);
    if (!(m > 0)) return {0, 0};
    return {a.re / m, -a.im / m};
}

namespace {

enum class TModel : uint8_t { Unity, Seismometer, Flat, HighPass, Gauge, LowPass };

struct TSensor {
    const char* name;
    double g;
    TModel model;
    double G = 0;          // seismometer generator constant
    double pr = 0, pi = 0; // seismometer pole p = pr + i pi
    double factor = 1;     // flat / high-pass factor applied after K0 g
    bool digitizer = true; // K0 applies
    double a = 0;          // high-pass pole on the positive real axis
};

constexpr double kP1 = 0.01234, kP2 = 0.03702, kP3 = 0.01851, kPg = 4.442;

const TSensor kSensors[kSensorTypes] = {
    {"none", 1, TModel::Unity},
    {"STS1", 1, TModel::Seismometer, 2400, -kP1, kP1},
    {"STS2", 1, TModel::Seismometer, 1500, -kP2, kP2},
    {"T240", 1, TModel::Seismometer, 1200, -kP3, kP3},
    {"STS2HG", 1, TModel::Seismometer, 20000, -kP2, kP2},
    {"STS1/HR", 4, TModel::Seismometer, 2400, -kP1, kP1},
    {"STS2/HR", 4, TModel::Seismometer, 1500, -kP2, kP2},
    {"T240/HR", 4, TModel::Seismometer, 1200, -kP3, kP3},
    {"STS2HG/HR", 4, TModel::Seismometer, 20000, -kP2, kP2},
    {"STS1/pre", 30, TModel::Seismometer, 2400, -kP1, kP1},
    {"STS2/pre", 30, TModel::Seismometer, 1500, -kP2, kP2},
    {"T240/pre", 30, TModel::Seismometer, 1200, -kP3, kP3},
    {"STS2HG/pre", 30, TModel::Seismometer, 20000, -kP2, kP2},
    {"STS1/HR-pre", 80, TModel::Seismometer, 2400, -kP1, kP1},
    {"STS2/HR-pre", 80, TModel::Seismometer, 1500, -kP2, kP2},
    {"T240/HR-pre", 80, TModel::Seismometer, 1200, -kP3, kP3},
    {"STS2HG/HR-pre", 80, TModel::Seismometer, 20000, -kP2, kP2},
    {"KVX/2G", 1, TModel::Flat, 0, 0, 0, 10 * 0.102},
    {"STS6", 1, TModel::Seismometer, 1200, -kP1, kP1},
    {"STS6/HR", 4, TModel::Seismometer, 1200, -kP1, kP1},
    {"STS6/HR-pre", 80, TModel::Seismometer, 1200, -kP1, kP1},
    {"TLQ2", 1, TModel::Seismometer, 750, -kP2, kP2},
    {"GS21", 1, TModel::Seismometer, 414, -kPg, kPg},
    {"GS21A", 1, TModel::Seismometer, 1852, -kPg, kPg},
    {"G20171", 1, TModel::Seismometer, 291, -kPg, kPg},
    {"GS13", 1, TModel::Seismometer, 2015, -kPg, kPg},
    {"VPSD", 1, TModel::Flat},
    {"VPSD/HR", 4, TModel::Flat},
    {"VPSD/pre", 30, TModel::Flat},
    {"VPSD/HR-pre", 80, TModel::Flat},
    {"EP1/VPSD", 1.943, TModel::Flat},
    {"EP3-CH1/VPSD", 0.9537, TModel::Flat},
    {"EP3-CH23/VPSD", 7.6, TModel::Flat},
    {"EP/uBAR", 10, TModel::Flat, 0, 0, 0, 1, false},
    {"EP1/270", 1.943, TModel::Flat, 0, 0, 0, 0.0001666},
    {"EP3/270", 0.9537, TModel::Flat, 0, 0, 0, 0.0001666},
    {"EP3/NCPA", 7.6, TModel::HighPass, 0, 0, 0, 0.0246, true, 0.04084070449666731},
    {"EP3/MB3A", 7.6, TModel::HighPass, 0, 0, 0, 0.02, true, 0.06283185307179587},
    {"MB3A", 1, TModel::HighPass, 0, 0, 0, 0.02, true, 0.06283185307179587},
    {"DPG/UCSD", 503000, TModel::Gauge},
    {"DPG/WHOI", 1340, TModel::Gauge},
    {"DPG/LDEO", 99.7, TModel::LowPass, 0, 0, 0, 1, false},
};

TComplex cdiv(TComplex a, TComplex b) {
    return cmul(a, crecip(b));
}
TComplex cscale(TComplex a, double k) {
    return {a.re * k, a.im * k};
}

} // namespace

TComplex sensor_response(int type, double omega) {
    if (type <= 0 || type >= kSensorTypes) return {1, 0};
    const TSensor& t = kSensors[type];
    const TComplex s = {0, omega};
    const double k0 = t.digitizer ? kDigitizerK0 : 1.0;
    switch (t.model) {
    case TModel::Unity:
        return {1, 0};
    case TModel::Seismometer: {
        const TComplex p = {t.pr, t.pi};
        const TComplex den = cmul(csub(s, p), csub(s, cconj(p)));
        return cscale(cdiv(s, den), k0 * t.g * t.G);
    }
    case TModel::Flat:
        return {k0 * t.g * t.factor, 0};
    case TModel::HighPass:
        return cscale(cdiv(s, csub(s, {t.a, 0})), k0 * t.g * t.factor);
    case TModel::Gauge: {
        const double C = 820.279 * t.g;
        TComplex num = cmul(cmul(s, s), cadd(s, {11656, 0}));
        TComplex den = cadd(s, {0.016667, 0});
        for (double c : {57.471, 100.0, 0.21277, 1655.6})
            den = cmul(den, cadd(s, {c, 0}));
        return cscale(cdiv(num, den), C);
    }
    case TModel::LowPass: {
        const TComplex one = cdiv({261.77, 0}, cadd(s, {261.77, 0}));
        TComplex r = {1, 0};
        for (int k = 0; k < 8; ++k)
            r = cmul(r, one);
        return cscale(r, t.g);
    }
    }
    return {1, 0};
}

double sensor_response_magnitude(int type, double omega) {
    return cabs(sensor_response(type, omega));
}

std::string sensor_type_name(int type) {
    if (type <= 0 || type >= kSensorTypes) return "none";
    return kSensors[type].name;
}

// ---------------------------------------------------------------------------

void tanspectrumgroup::clear() {
    for (auto& r : singles)
        r = tanspectrum{};
    for (auto& r : pairs)
        r = tanspectrum{};
}

std::vector<std::pair<int, int>> spectrum_pair_table(int t) {
    std::vector<std::pair<int, int>> p;
    if (t == 1) p.push_back({1, 0});
    for (int a = 1; a < t; ++a)
        for (int b = a + 1; b <= t; ++b)
            p.push_back({a, b});
    return p;
}

int32_t spectrum_length(int32_t n) {
    if (n > 100) n -= n % 100;
    if (n > 100000) n -= n % 1000;
    if (n > 1000000) n -= n % 10000;
    return n;
}

double floored_log10(double v) {
    if (!(v >= 1e-30)) return -30.0;
    return std::log10(v);
}

namespace {

std::string fixed(double v, int width, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

// The modified Bessel function of order zero, by its power series (all
// terms positive, so it converges to full precision for the arguments of the
// window, 0 to 15).
double bessel_i0(double x) {
    const double q = x * x / 4;
    double term = 1, sum = 1;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

constexpr double kKaiserBeta = 15.0;

struct TLine {
    double slope = 0, intercept = 0;
    double mean = 0; // of the samples, as the correlation takes it
};

// The least-squares lines over the abscissa 1 .. n of U arrays at once, each
// with its mean and centred sum of squares in closed form. Every array's sums
// add the same terms in the same order as a pass over it alone; side by side
// their additions overlap instead of each waiting on the one before.
template <size_t U> void fit_lines(const double* const* x, int32_t n, TLine* out) {
    const double N = n;
    const double kbar = (N + 1) / 2;
    std::array<double, U> sy{}, sky{};
    for (int32_t k = 0; k < n; ++k) {
        const double c = k + 1 - kbar;
        for (size_t j = 0; j < U; ++j) {
            sy[j] += x[j][k];
            sky[j] += c * x[j][k];
        }
    }
    const double skk = N * (N * N - 1) / 12;
    for (size_t j = 0; j < U; ++j) {
        TLine& l = out[j];
        l.slope = skk > 0 ? sky[j] / skk : 0.0;
        l.intercept = sy[j] / N - l.slope * kbar;
        l.mean = sy[j] / N;
    }
}

// The window's value at k = 1 .. (n + 1) / 2 (it is symmetric: w(k) =
// w(n + 1 - k)).
class TWindow {
  public:
    TWindow(int32_t n, bool kaiser)
        : n_(n), kaiser_(kaiser), i0b_(bessel_i0(kKaiserBeta)),
          // cos(2 pi (k - 0.5) / n) is the real part of the 2n-th root 2k - 1.
          roots_(kaiser ? 1 : 2 * int64_t(n)) {}
    double operator()(int32_t k) const {
        if (kaiser_) {
            const double xx = n_ > 1 ? 1.0 - 2.0 * (k - 1) / (n_ - 1) : 0.0;
            return bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - xx * xx))) / i0b_;
        }
        return 1 - roots_(2 * int64_t(k) - 1).real();
    }
    // sqrt 2 / sqrt(sum of w^2 / n): the factor that keeps the power.
    double scale() const {
        double sum2 = 0;
        for (int32_t k = 1; k <= (n_ + 1) / 2; ++k) {
            const double w = (*this)(k);
            sum2 += w * w;
            if (n_ + 1 - k != k) sum2 += w * w;
        }
        return std::sqrt(2.0) / std::sqrt(sum2 / n_);
    }

  private:
    int32_t n_;
    bool kaiser_;
    double i0b_;
    TUnitRoots roots_;
};

// The cosine window's scale depends on the length alone: one sum over the
// window for all the slots of a Calculate, kept for the next one of the same
// length.
double cosine_window_scale(int32_t n) {
    static thread_local int32_t last_n = 0;
    static thread_local double last = 0;
    if (n != last_n) {
        last = TWindow(n, false).scale();
        last_n = n;
    }
    return last;
}

// x = (x less the line) times the window times its scale, in place: the
// same arithmetic, step for step, as taking the line off, windowing and
// scaling in three passes. The cosine window costs a complex product a point,
// so its sum of squares is taken first and each point is written once; the
// Kaiser window's Bessel series is worth keeping, so its points are scaled in
// a second pass.
void detrend_and_window(double* x, int32_t n, const TLine& line, bool kaiser, double cosine_scale) {
    const TWindow win(n, kaiser);
    auto point = [&](int32_t k, double wk) {
        double v = x[k - 1] - (line.slope * k + line.intercept);
        return v *= wk;
    };
    if (!kaiser) {
        const double scale = cosine_scale;
        for (int32_t k = 1; k <= (n + 1) / 2; ++k) {
            const double wk = win(k);
            const int32_t mirror = n + 1 - k;
            x[k - 1] = point(k, wk) * scale;
            if (mirror != k) x[mirror - 1] = point(mirror, wk) * scale;
        }
        return;
    }
    double sum2 = 0;
    for (int32_t k = 1; k <= (n + 1) / 2; ++k) {
        const double wk = win(k);
        const int32_t mirror = n + 1 - k;
        x[k - 1] = point(k, wk);
        sum2 += wk * wk;
        if (mirror != k) {
            x[mirror - 1] = point(mirror, wk);
            sum2 += wk * wk;
        }
    }
    const double scale = std::sqrt(2.0) / std::sqrt(sum2 / n);
    for (int32_t k = 0; k < n; ++k)
        x[k] *= scale;
}

// Pearson's r of every pair (a, b) of the table, 1-based, about the means the
// line fit took; 0 for a pair with an absent slot. It reads the samples, so it
// runs before the transforms overwrite them. The sums run over all the
// slots at once, so that each slot's samples are read once however many
// pairs hold it; each sum adds the same terms in the same order as a pass
// over one pair would.
std::vector<double> correlations(const std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots,
                                 const std::vector<std::pair<int, int>>& table, int32_t n,
                                 const std::array<double, kMaxSpectrumTraces>& means) {
    std::vector<double> r(table.size(), 0.0);
    std::array<const double*, kMaxSpectrumTraces> x{};
    std::array<double, kMaxSpectrumTraces> m{};
    std::array<int, kMaxSpectrumTraces> at{}; // slot -> place in x
    int used = 0;
    std::vector<std::pair<int, int>> pairs; // places of each correlated pair
    std::vector<size_t> which;
    for (size_t pi = 0; pi < table.size(); ++pi) {
        const auto [ia, ib] = table[pi];
        if (ib <= 0 || slots[size_t(ia - 1)].samples.empty() ||
            slots[size_t(ib - 1)].samples.empty())
            continue;
        int place[2];
        for (int h = 0; h < 2; ++h) {
            const int s = (h == 0 ? ia : ib) - 1;
            bool found = false;
            for (int j = 0; j < used; ++j)
                if (at[size_t(j)] == s) {
                    place[h] = j;
                    found = true;
                }
            if (!found) {
                at[size_t(used)] = s;
                x[size_t(used)] = slots[size_t(s)].samples.data();
                m[size_t(used)] = means[size_t(s)];
                place[h] = used++;
            }
        }
        pairs.push_back({place[0], place[1]});
        which.push_back(pi);
    }
    if (pairs.empty()) return r;
    std::array<double, kMaxSpectrumTraces> ss{};
    std::vector<double> sab(pairs.size(), 0.0);
    if (used == 3 && pairs.size() == 3 && pairs[0] == std::pair{0, 1} &&
        pairs[1] == std::pair{0, 2} && pairs[2] == std::pair{1, 2}) {
        // Three slots, the usual case: every sum in a register.
        double s0 = 0, s1 = 0, s2 = 0, s01 = 0, s02 = 0, s12 = 0;
        const double *x0 = x[0], *x1 = x[1], *x2 = x[2];
        for (int32_t k = 0; k < n; ++k) {
            const double d0 = x0[k] - m[0], d1 = x1[k] - m[1], d2 = x2[k] - m[2];
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s01 += d0 * d1;
            s02 += d0 * d2;
            s12 += d1 * d2;
        }
        ss = {s0, s1, s2};
        sab = {s01, s02, s12};
    } else {
        std::array<double, kMaxSpectrumTraces> d{};
        for (int32_t k = 0; k < n; ++k) {
            for (int j = 0; j < used; ++j) {
                d[size_t(j)] = x[size_t(j)][k] - m[size_t(j)];
                ss[size_t(j)] += d[size_t(j)] * d[size_t(j)];
            }
            for (size_t q = 0; q < pairs.size(); ++q)
                sab[q] += d[size_t(pairs[q].first)] * d[size_t(pairs[q].second)];
        }
    }
    for (size_t q = 0; q < pairs.size(); ++q) {
        const double saa = ss[size_t(pairs[q].first)], sbb = ss[size_t(pairs[q].second)];
        r[which[q]] = (!(saa > 0) || !(sbb > 0)) ? 0.0 : sab[q] / std::sqrt(saa * sbb);
    }
    return r;
}

// The cosine window's detrending of every slot that takes part together with
// the pairs' correlations (as `correlations` gives them): one pass over the
// samples in index order, each window value taken once for all the slots, and
// each sample replaced by its windowed value once the sums have taken it.
// Every value and sum is the same arithmetic as the separate passes'.
std::vector<double> detrend_and_correlate(std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots,
                                          int t, const std::vector<std::pair<int, int>>& table,
                                          int32_t n,
                                          const std::array<TLine, kMaxSpectrumTraces>& lines,
                                          double scale) {
    std::vector<int> on; // slots, 0-based
    for (int k = 0; k < t; ++k)
        if (!slots[size_t(k)].samples.empty()) on.push_back(k);
    const size_t U = on.size();
    std::vector<std::pair<int, int>> pairs; // places in `on`
    std::vector<size_t> which;
    auto place = [&](int slot) { return int(std::find(on.begin(), on.end(), slot) - on.begin()); };
    for (size_t pi = 0; pi < table.size(); ++pi) {
        const auto [ia, ib] = table[pi];
        if (ib <= 0 || slots[size_t(ia - 1)].samples.empty() ||
            slots[size_t(ib - 1)].samples.empty())
            continue;
        pairs.push_back({place(ia - 1), place(ib - 1)});
        which.push_back(pi);
    }
    const size_t Q = pairs.size();
    bool all_pairs = Q == U * (U - 1) / 2;
    for (size_t j = 0, q = 0; j < U && all_pairs; ++j)
        for (size_t h = j + 1; h < U; ++h, ++q)
            all_pairs = pairs[q] == std::pair{int(j), int(h)};
    std::array<double*, kMaxSpectrumTraces> x{};
    std::array<TLine, kMaxSpectrumTraces> l{};
    for (size_t j = 0; j < U; ++j) {
        x[j] = slots[size_t(on[j])].samples.data();
        l[j] = lines[size_t(on[j])];
    }
    const TWindow win(n, false);
    std::array<double, kMaxSpectrumTraces> ss{};
    std::array<double, kMaxSpectrumPairs> sab{};
    auto sweep = [&]<size_t UU>() {
        const size_t nu = UU > 0 ? UU : U, nq = UU > 0 ? UU * (UU - 1) / 2 : Q;
        std::array<std::pair<int, int>, kMaxSpectrumPairs> qp{};
        for (size_t q = 0; q < Q; ++q)
            qp[q] = pairs[q];
        if constexpr (UU > 0)
            for (size_t j = 0, q = 0; j < UU; ++j)
                for (size_t h = j + 1; h < UU; ++h, ++q)
                    qp[q] = {int(j), int(h)};
        std::array<double, kMaxSpectrumTraces> s2{}, d{};
        std::array<double, kMaxSpectrumPairs> sp{};
        for (int32_t k = 1; k <= n; ++k) {
            // The window is symmetric: w(k) = w(n + 1 - k).
            const double wk = win(std::min(k, n + 1 - k));
            for (size_t j = 0; j < nu; ++j) {
                const double v = x[j][k - 1];
                d[j] = v - l[j].mean;
                s2[j] += d[j] * d[j];
                double e = v - (l[j].slope * k + l[j].intercept);
                e *= wk;
                x[j][k - 1] = e * scale;
            }
            for (size_t q = 0; q < nq; ++q)
                sp[q] += d[size_t(qp[q].first)] * d[size_t(qp[q].second)];
        }
        ss = s2;
        sab = sp;
    };
    if (all_pairs && U == 3)
        sweep.template operator()<3>();
    else if (all_pairs && U == 2)
        sweep.template operator()<2>();
    else if (all_pairs && U == 1)
        sweep.template operator()<1>();
    else
        sweep.template operator()<0>();
    std::vector<double> r(table.size(), 0.0);
    for (size_t q = 0; q < Q; ++q) {
        const double saa = ss[size_t(pairs[q].first)], sbb = ss[size_t(pairs[q].second)];
        r[which[q]] = (!(saa > 0) || !(sbb > 0)) ? 0.0 : sab[q] / std::sqrt(saa * sbb);
    }
    return r;
}

double wrapped_degrees(double re, double im) {
    double d = std::atan2(im, re) * 180.0 / M_PI;
    if (d < 0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

} // namespace

void compute_spectra(std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots, int t, int32_t n,
                     int32_t& zoom, bool kaiser, bool log_bands, double& fs,
                     tanspectrumgroup& results, int32_t bins_per_decade, int32_t linear_bands) {
    // 1. Length.
    n = spectrum_length(n);
    if (!(fs > 0) || !std::isfinite(fs)) {
        // A rate of 0 (a damaged record) would divide by zero below.
        report_line("sample rate must be above 0 for spectral analysis");
        return;
    }
    report_line(std::to_string(n) + " actual points used");
    t = std::clamp(t, 0, kMaxSpectrumTraces);

    // 2. Bands.
    int32_t b = bins_per_decade < 0 ? -bins_per_decade : bins_per_decade;
    if (5LL * b > kMaxBands) b = 6000;
    if (b < 1) b = 1;
    int32_t c = std::max<int32_t>(1, linear_bands);
    const int32_t band_setting_in = c;
    if (log_bands) {
        report_line("bands/decade=" + std::to_string(b));
    } else {
        int64_t glob = std::max<int64_t>(1, int64_t(std::nearbyint(n * 0.5 / c)));
        int64_t nbands = n / (2 * glob);
        auto line = [&] {
            return "bands=" + std::to_string(c) + " glob=" + std::to_string(glob) +
                   " nbands=" + std::to_string(nbands);
        };
        while (nbands > kMaxBands) {
            report_line(line());
            ++glob;
            nbands = n / (2 * glob);
        }
        report_line(line());
        c = int32_t(std::max<int64_t>(1, nbands));
    }

    // 3. Nyquist and half length.
    double m = fs / 2;
    const int32_t u = n / 2;

    // 4. Each slot: detrend, window, transform, response correction.
    int32_t p = zoom;
    std::array<double, kMaxSpectrumTraces> means{};
    std::array<TLine, kMaxSpectrumTraces> lines{};
    // With the cosine window and a transform that cannot fail (so no message
    // comes between the slots' line fits), the slots are detrended together
    // with the pairs' correlations, then transformed.
    const bool together = !kaiser && zoom < 2 && n >= 4 && fft_storage_fits(u);
    const auto table = spectrum_pair_table(t);
    std::vector<double> corr;
    auto transform = [&](TSpectrumTrace& s) {
        double* w = s.samples.data();
        // Zeros behind the n points, where the real step puts Y(u); the
        // samples the length's rounding dropped are not read again.
        std::fill(w + n, w + n + 10, 0.0);
        double domega;
        int32_t err = 0;
        if (zoom < 2) {
            fft_mixed_radix(w, w + 1, u, -2, err);
            err = 0;
            fft_real_step(w, w + 1, u, -2, err);
            domega = 2 * M_PI * m / u;
        } else {
            p = zoom;
            int64_t G = int64_t(p) * n;
            while (G > kZoomLimit && p > 1) {
                --p;
                G = int64_t(p) * n;
            }
            std::vector<double> big(size_t(G) + 10, 0.0);
            std::copy(w, w + n, big.begin());
            const int32_t half = int32_t(G / 2);
            fft_mixed_radix(big.data(), big.data() + 1, half, -2, err);
            err = 0;
            fft_real_step(big.data(), big.data() + 1, half, -2, err);
            std::copy(big.begin(), big.begin() + n, w);
            domega = 2 * M_PI * m / double(half);
            const double sp = std::sqrt(double(p));
            for (int32_t i = 0; i < n; ++i)
                w[i] *= sp;
        }
        if (s.sensor_type != 0) {
            w[0] = w[1] = 0;
            for (int32_t i = 2; i <= u; ++i) {
                const TComplex h = crecip(sensor_response(s.sensor_type, (i - 1) * domega));
                const TComplex y = {w[2 * (i - 1)], w[2 * (i - 1) + 1]};
                const TComplex r = cmul(y, h);
                w[2 * (i - 1)] = r.re;
                w[2 * (i - 1) + 1] = r.im;
            }
        }
    };
    // Each slot's samples become its spectrum in place: the line fits and,
    // unless they are taken with the detrending, the pairs' correlations read
    // them before any is transformed.
    for (int k = 0; k < t; ++k) {
        TSpectrumTrace& s = slots[size_t(k)];
        if (s.samples.empty()) continue;
        if (s.samples.size() < size_t(n) + 10) s.samples.resize(size_t(n) + 10, 0.0);
        if (n < 4) {
            // Too short for the line fit, the window and the transform.
            report_line("too few points for a spectrum: " + std::to_string(n));
            s.samples.clear();
            continue;
        }
    }
    {
        std::array<const double*, kMaxSpectrumTraces> x{};
        std::array<int, kMaxSpectrumTraces> of{};
        std::array<TLine, kMaxSpectrumTraces> fitted{};
        size_t used = 0;
        for (int k = 0; k < t; ++k)
            if (!slots[size_t(k)].samples.empty()) {
                x[used] = slots[size_t(k)].samples.data();
                of[used++] = k;
            }
        // Three at a time: their six sums stay in registers.
        for (size_t j = 0; j < used; j += 3) {
            if (used - j >= 3)
                fit_lines<3>(&x[j], n, &fitted[j]);
            else if (used - j == 2)
                fit_lines<2>(&x[j], n, &fitted[j]);
            else
                fit_lines<1>(&x[j], n, &fitted[j]);
        }
        for (size_t j = 0; j < used; ++j) {
            lines[size_t(of[j])] = fitted[j];
            means[size_t(of[j])] = fitted[j].mean;
        }
    }
    if (!together) corr = correlations(slots, table, n, means);
    for (int k = 0; k < t; ++k) {
        TSpectrumTrace& s = slots[size_t(k)];
        if (s.samples.empty()) continue;
        const TLine& line = lines[size_t(k)];
        report_line("lin: " + fixed(line.slope, 12, 6) + "  avg: " + fixed(line.intercept, 12, 6));
        if (together) continue;
        double* w = s.samples.data();
        detrend_and_window(w, n, line, kaiser, kaiser ? 0.0 : cosine_window_scale(n));
        transform(s);
    }
    if (together) {
        corr = detrend_and_correlate(slots, t, table, n, lines, cosine_window_scale(n));
        for (int k = 0; k < t; ++k)
            if (!slots[size_t(k)].samples.empty()) transform(slots[size_t(k)]);
    }
    if (zoom >= 2) zoom = p;

    // 5. Zoomed frequency scale.
    if (zoom > 1) {
        m = m / zoom;
        report_line("frequency zoom factor: " + std::to_string(zoom));
    }

    // 6. Pairs.
    auto takes_part = [&](int ia, int ib) {
        return !slots[size_t(ia - 1)].samples.empty() &&
               (ib <= 0 || !slots[size_t(ib - 1)].samples.empty());
    };

    // Band plan: the same for every pair.
    double r = 0, t_lo = 0, t_hi = 0;
    int64_t i_top, i_low;
    if (log_bands) {
        r = std::pow(10.0, 1.0 / b);
        // A rate near the double's limits puts the first edge out of
        // reach: held to a range an integer takes (no band follows).
        const double first = std::clamp(b * std::log10(2.0 * zoom / fs), -1e6, 1e6);
        const int64_t a = int64_t(std::trunc(first)) + 1;
        t_lo = std::pow(10.0, double(a) / b);
        t_hi = r * t_lo;
        // Held to the transform's bins before it becomes an integer.
        const double top = u / (m * t_lo);
        i_top = top >= double(u) + 1 ? int64_t(u) + 1 : (top > 0 ? int64_t(top) : 0);
        i_low = 2;
    } else {
        i_top = int64_t(std::nearbyint(0.99 * u));
        i_low = std::max<int64_t>(2, int64_t(std::nearbyint(0.0001 * u)));
    }
    // Bins beyond the transform's values (the real step leaves u + 1).
    const int64_t i_first = std::min<int64_t>(i_top, u + 1);

    // The bands' sums, over every slot and pair at once: each slot's
    // spectrum is read once however many pairs hold it, and every sum adds
    // the same terms in the same order as a pass over one pair would.
    std::vector<int> members;                 // slots, 0-based
    std::vector<std::pair<int, int>> crossed; // places in members of each pair
    std::vector<int> cross_of(table.size(), -1);
    auto place = [&](int slot) {
        for (size_t j = 0; j < members.size(); ++j)
            if (members[j] == slot) return int(j);
        members.push_back(slot);
        return int(members.size() - 1);
    };
    size_t taking = 0;
    for (size_t pi = 0; pi < table.size(); ++pi) {
        const auto [ia, ib] = table[pi];
        if (!takes_part(ia, ib)) continue;
        ++taking;
        const int pa = place(ia - 1);
        if (ib > 0) {
            cross_of[pi] = int(crossed.size());
            crossed.push_back({pa, place(ib - 1)});
        }
    }
    const size_t U = members.size(), Q = crossed.size();
    struct TBandEnd {
        int64_t K = 0;
        double centre = 0, width = 0;
    };
    std::vector<TBandEnd> ends;
    std::vector<double> power, rms; // per band and member; rms: the running sum
    std::vector<TComplex> sum, cross;
    bool limit = false;
    if (taking > 0 && i_top >= i_low) {
        const int64_t per_band = u / c;
        std::vector<const double*> y(U);
        for (size_t j = 0; j < U; ++j)
            y[j] = slots[size_t(members[j])].samples.data();
        // With the usual one, two or three slots (all their pairs, in the
        // table's order) the counts are constants, so that the sums stay in
        // registers.
        bool all_pairs = Q == U * (U - 1) / 2;
        for (size_t j = 0, q = 0; j < U && all_pairs; ++j)
            for (size_t h = j + 1; h < U; ++h, ++q)
                all_pairs = crossed[q] == std::pair{int(j), int(h)};
        auto sweep = [&]<size_t UU>() {
            const size_t nu = UU > 0 ? UU : U, nq = UU > 0 ? UU * (UU - 1) / 2 : Q;
            std::array<double, kMaxSpectrumTraces> P{}, R{};
            std::array<TComplex, kMaxSpectrumTraces> S{}, a{};
            std::array<TComplex, kMaxSpectrumPairs> C{};
            std::array<std::pair<int, int>, kMaxSpectrumPairs> qp{};
            for (size_t q = 0; q < Q; ++q)
                qp[q] = crossed[q];
            if constexpr (UU > 0)
                for (size_t j = 0, q = 0; j < UU; ++j)
                    for (size_t h = j + 1; h < UU; ++h, ++q)
                        qp[q] = {int(j), int(h)};
            int64_t K = 0;
            // A log band is complete at bin i once u / (m (i - 1)) reaches
            // t_hi. That quotient only grows as i falls, so the test holds
            // from one bin (`edge`) downward: found once per band, without a
            // division a bin.
            auto reaches = [&](int64_t i) { return double(u) / (m * double(i - 1)) >= t_hi; };
            auto edge_below = [&](int64_t from) {
                const double guess = double(u) / (m * t_hi) + 1;
                int64_t e = guess >= double(from)       ? from
                            : guess > double(i_low - 1) ? int64_t(guess)
                                                        : i_low - 1;
                while (e < from && reaches(e + 1))
                    ++e;
                while (e >= i_low && !reaches(e))
                    --e;
                return e;
            };
            int64_t edge = log_bands ? edge_below(i_first) : 0;
            for (int64_t i = i_first; i >= i_low; --i) {
                const bool complete = log_bands ? i <= edge : (K >= per_band || i == i_low);
                if (complete) {
                    TBandEnd e;
                    if (log_bands) {
                        e.centre = 1.0 / std::sqrt(t_lo * t_hi);
                        e.width = (1.0 / t_lo - 1.0 / t_hi) * 1000.0;
                    } else {
                        e.centre = (K == 1 ? double(i) : K * 0.5 + double(i)) * m / u;
                        e.width = double(K) * 1000.0 * m / u;
                    }
                    if (K == 0 || (!log_bands && i == i_low)) break;
                    if (ends.size() >= size_t(kMaxBands)) {
                        limit = true;
                        break;
                    }
                    e.K = K;
                    ends.push_back(e);
                    power.insert(power.end(), P.begin(), P.begin() + long(nu));
                    rms.insert(rms.end(), R.begin(), R.begin() + long(nu));
                    sum.insert(sum.end(), S.begin(), S.begin() + long(nu));
                    cross.insert(cross.end(), C.begin(), C.begin() + long(nq));
                    P = {};
                    S = {};
                    C = {};
                    K = 0;
                    if (log_bands) {
                        t_lo = t_hi;
                        t_hi *= r;
                        edge = edge_below(i - 1);
                    }
                }
                const size_t at = size_t(2 * (i - 1));
                for (size_t j = 0; j < nu; ++j) {
                    a[j] = {y[j][at], y[j][at + 1]};
                    const double a2 = cabs2(a[j]);
                    P[j] += a2;
                    S[j] = cadd(S[j], a[j]);
                    if (i > 3) R[j] += a2;
                }
                for (size_t q = 0; q < nq; ++q)
                    C[q] = cadd(C[q], cmul(cconj(a[size_t(qp[q].first)]), a[size_t(qp[q].second)]));
                ++K;
                if ((i & 0xFFFF) == 0) yield_steps(0x10000 * int64_t(taking));
            }
        };
        if (all_pairs && U == 3)
            sweep.template operator()<3>();
        else if (all_pairs && U == 2)
            sweep.template operator()<2>();
        else if (all_pairs && U == 1)
            sweep.template operator()<1>();
        else
            sweep.template operator()<0>();
    }

    for (size_t pi = 0; pi < table.size(); ++pi) {
        const auto [ia, ib] = table[pi];
        if (!takes_part(ia, ib)) continue;
        TSpectrumTrace& A = slots[size_t(ia - 1)];
        TSpectrumTrace* B = ib > 0 ? &slots[size_t(ib - 1)] : nullptr;
        tanspectrum& sa = results.singles[size_t(ia - 1)];
        tanspectrum* sb = B ? &results.singles[size_t(ib - 1)] : nullptr;
        tanspectrum* pr = B ? &results.pairs[pi] : nullptr;
        if (pr) pr->correlation = corr[pi];
        if (i_top < i_low) continue;
        const size_t ja = size_t(place(ia - 1));
        const size_t jb = B ? size_t(place(ib - 1)) : 0;
        const int q = cross_of[pi];
        for (auto* rec : {&sa, sb, pr})
            if (rec) rec->bands.clear();
        int32_t count = 0;
        for (size_t e = 0; e < ends.size(); ++e) {
            const double centre = ends[e].centre, width = ends[e].width;
            const int64_t K = ends[e].K;
            const double PA = power[e * U + ja], rms_a = rms[e * U + ja];
            const TComplex SA = sum[e * U + ja];
            ++count;
            const double bw = width * 0.001;
            TSpectrumBand band;
            band.ncoef = int32_t(K);
            band.centre = float(centre);
            band.width = float(width);
            const double la = 10 * floored_log10(PA / bw);
            band.apsd = float(la - 6.02);
            band.instr_a = float(
                20 * floored_log10(sensor_response_magnitude(A.sensor_type, 2 * M_PI * centre)));
            TSpectrumBand single_a = band;
            if (B) {
                const double PB = power[e * U + jb], rms_b = rms[e * U + jb];
                const TComplex SB = sum[e * U + jb], C = cross[e * Q + size_t(q)];
                const double g = (PA > 0 && PB > 0) ? cabs(C) / std::sqrt(PA * PB) : 0.0;
                const double lb = 10 * floored_log10(PB / bw);
                const double inco = 10 * floored_log10(1 - g * g);
                band.coherence = float(g);
                band.phase = float(wrapped_degrees(C.re, C.im));
                band.bpsd = float(lb - 6.02);
                band.anpsd = float(la - 9.03 + inco);
                band.bnpsd = float(lb - 9.03 + inco);
                band.eqnpsd = float(10 * floored_log10((PA + PB) / bw) - 12.04 + inco);
                band.instr_b = float(20 * floored_log10(sensor_response_magnitude(
                                              B->sensor_type, 2 * M_PI * centre)));
                const TComplex qr = cmul(SA, crecip(SB));
                const double qa = 20 * floored_log10(cabs(qr));
                const double qp = wrapped_degrees(qr.re, qr.im);
                if (std::isfinite(qa) && std::isfinite(qp)) {
                    band.sratio_a = float(qa);
                    band.sratio_p = float(qp);
                }
                pr->bands.push_back(band);
                TSpectrumBand single_b = band;
                single_b.apsd = band.bpsd;
                single_b.instr_a = band.instr_b;
                single_b.phase = single_b.coherence = 0;
                single_b.bpsd = single_b.anpsd = single_b.bnpsd = single_b.eqnpsd = 0;
                single_b.instr_b = single_b.sratio_a = single_b.sratio_p = 0;
                sb->bands.push_back(single_b);
                sb->rms = std::sqrt(rms_b) / 2;
            }
            sa.bands.push_back(single_a);
            sa.rms = std::sqrt(rms_a) / 2;
            auto head = [&](tanspectrum& rec, bool single, const TSpectrumTrace& own) {
                rec.band_count = count;
                rec.band_setting = log_bands ? band_setting_in : c;
                rec.zoom = zoom;
                if (single) {
                    rec.log_bands = log_bands ? 1 : 0;
                    rec.comment = own.comment;
                    rec.name_a = own.name;
                    rec.sensor_a = own.sensor_type;
                }
            };
            head(sa, true, A);
            if (B) {
                head(*sb, true, *B);
                head(*pr, false, A);
                pr->name_a = A.name;
                pr->name_b = B->name;
                pr->sensor_a = A.sensor_type;
                pr->sensor_b = B->sensor_type;
            }
        }
        if (limit) report_line("band limit reached. try reducing number of bands");
    }
}

} // namespace tess
