// The spectral estimation: lengths, band plans, the PSD against scipy's
// periodogram with the same detrend and window, pairs, responses and zoom.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tessival/spectra/imports.h"
#include "tessival/spectra/noisealyze.h"
#include "tests/tessival/spectra/spectra_py.h"

using namespace tess;

namespace {

// Captures report lines for as long as the object lives. The target is a single global slot and
// the lambda holds this object's address, so the destructor must clear it. A second log created
// while the first is alive takes over the reporting, and the first then receives nothing more.
struct ReportLog {
    std::vector<std::string> lines;
    ReportLog() {
        set_report_target([this](const std::string& s) { lines.push_back(s); });
    }
    ~ReportLog() { set_report_target(nullptr); }
    // Matches a whole line exactly, so spacing and number formatting in the expected text count.
    bool has(const std::string& s) const {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    }
};

using Slots = std::array<TSpectrumTrace, kMaxSpectrumTraces>;

// Puts x into the zero-based slot k, which then carries the one-based number and name: k = 0 gives
// slot 1, "T1". The buffer is ten zeros longer than the data, while sample_count holds the data
// length alone.
void fill(Slots& slots, int k, const std::vector<double>& x, uint8_t sensor = 0) {
    TSpectrumTrace& s = slots[size_t(k)];
    s.slot_number = k + 1;
    s.sensor_type = sensor;
    s.name = "T" + std::to_string(k + 1);
    s.sample_count = int32_t(x.size());
    s.samples.assign(x.size() + 10, 0.0);
    std::copy(x.begin(), x.end(), s.samples.begin());
}

// The fixed seed makes each run repeatable. Two traces with the same seed and sigma would be
// identical, so tests that need independent traces must pass different seeds.
std::vector<double> noise(size_t n, double sigma, unsigned seed) {
    std::mt19937_64 rng{seed};
    std::normal_distribution<double> d(0, sigma);
    std::vector<double> x(n);
    for (auto& v : x)
        v = d(rng);
    return x;
}

// The defaults give 100 linear bands at 100 samples per second without zoom. Judging by the plans
// tested below, b sets the bands per decade when log is true and c the number of linear bands.
struct Params {
    int32_t zoom = 1;
    bool kaiser = false, log = false;
    double fs = 100;
    int32_t b = 6, c = 100;
};

// Takes the parameters by non-const reference because compute_spectra may change them: the zoom
// test reads the lowered factor back from r. The slots change too, since samples are overwritten
// by their spectrum, so refill a slot before analysing the same data again.
std::unique_ptr<tanspectrumgroup> run(Slots& slots, int t, int32_t n, Params& r) {
    auto res = std::make_unique<tanspectrumgroup>();
    compute_spectra(slots, t, n, r.zoom, r.kaiser, r.log, r.fs, *res, r.b, r.c);
    return res;
}

} // namespace

TEST(Estimation, LengthRounding) {
    // No expected length exceeds its input. The long cases keep three leading digits, as 2,345,678
    // gives 2,340,000, but 101 gives 100, so cutting to three digits is not the whole rule.
    struct Case {
        int32_t in, out;
    } cases[] = {{86437, 86400}, {150250, 150000}, {2345678, 2340000}, {77, 77},
                 {100, 100},     {101, 100},       {100999, 100000},   {1000000, 1000000}};
    for (const Case& c : cases)
        EXPECT_EQ(spectrum_length(c.in), c.out) << c.in;
    ReportLog log;
    Slots slots;
    fill(slots, 0, noise(86437, 1, 1));
    Params r;
    run(slots, 1, 86437, r);
    ASSERT_FALSE(log.lines.empty());
    // The rounded length has to be the first line reported, ahead of anything about bands or fits,
    // and it must show that compute_spectra applied the rounding itself to the 86,437 samples
    // passed in.
    EXPECT_EQ(log.lines[0], "86400 actual points used");
}

TEST(Estimation, LinearBandPlans) {
    // glob is the number of bins per band and nbands the count that results. With 10,000,000
    // samples there are 5,000,000 bins; divided by 30,000 that is 166.7, which becomes 167 and
    // leaves 29,940 bands. The second case plans one bin per band first, then doubles to two, so
    // it logs two plans and ncoef is checked against the last.
    struct Case {
        int32_t n, c;
        std::vector<std::string> lines;
        int32_t ncoef;
    } cases[] = {
        {100000, 1000, {"bands=1000 glob=50 nbands=1000"}, 50},
        {100000, 50000, {"bands=50000 glob=1 nbands=50000", "bands=50000 glob=2 nbands=25000"}, 2},
        {10000000, 30000, {"bands=30000 glob=167 nbands=29940"}, 167},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " samples, " + std::to_string(c.c) + " bands");
        ReportLog log;
        Slots slots;
        fill(slots, 0, noise(size_t(c.n), 1, 2));
        Params r;
        r.c = c.c;
        auto res = run(slots, 1, c.n, r);
        std::vector<std::string> plan;
        // Other report lines, such as the number of points used, share the log, so only those that
        // begin with the plan's prefix are kept, in order.
        for (auto& l : log.lines)
            if (l.rfind("bands=", 0) == 0) plan.push_back(l);
        EXPECT_EQ(plan, c.lines);
        const tanspectrum& s = res->singles[0];
        ASSERT_GT(s.band_count, 0);
        EXPECT_EQ(s.bands[0].ncoef, c.ncoef);
        EXPECT_EQ(s.log_bands, 0);
        // Bands of u div c bins each, from 0.99 u down towards 0.0001 u.
        const int64_t u = c.n / 2;
        // The walk adds the bins above i_low; the band completing at i_low is dropped.
        const int64_t span = llround(0.99 * u) - std::max<int64_t>(2, llround(1e-4 * u));
        // For 100,000 samples and 50 bins per band, u is 50,000 and the span is 49,500 - 5 =
        // 49,495. Rounding up gives 990 bands, and taking off the dropped one leaves 989.
        EXPECT_EQ(int64_t(s.band_count), (span + c.ncoef - 1) / c.ncoef - 1);
        // Highest frequency first.
        EXPECT_GT(s.bands.front().centre, s.bands.back().centre);
    }
}

TEST(Estimation, LogBandPlanStartsAtTheDocumentedBand) {
    ReportLog log;
    Slots slots;
    fill(slots, 0, noise(20000, 1, 3));
    Params r;
    r.log = true;
    r.fs = 1;
    r.b = 6;
    auto res = run(slots, 1, 20000, r);
    EXPECT_TRUE(log.has("bands/decade=6"));
    const tanspectrum& s = res->singles[0];
    ASSERT_GT(s.band_count, 2);
    EXPECT_EQ(s.log_bands, 1);
    // Band edges are periods at whole sixths of a decade. At one sample per second the Nyquist
    // period is 2 s, so the band from 1.47 s to 2.15 s would cross it, and the first usable one
    // runs from 2.15 s to 3.16 s.
    const double t_lo = std::pow(10.0, 1.0 / 3), t_hi = std::pow(10.0, 0.5);
    EXPECT_NEAR(s.bands[0].centre, 0.3831, 5e-5);
    // The centre is the geometric mean of the edges, which is the midpoint on a log scale. An
    // arithmetic mean of the two edge frequencies would give about 0.390 Hz instead.
    EXPECT_NEAR(s.bands[0].centre, 1 / std::sqrt(t_lo * t_hi), 1e-6);
    // Centres are in Hz but widths in mHz, hence the factor 1000: 0.4642 - 0.3162 Hz is about 148
    // mHz.
    EXPECT_NEAR(s.bands[0].width, (1 / t_lo - 1 / t_hi) * 1000, 1e-3);
    // Each next band one sixth of a decade lower.
    EXPECT_NEAR(s.bands[0].centre / s.bands[1].centre, std::pow(10.0, 1.0 / 6), 1e-5);
}

TEST(Estimation, PsdEqualsBandMeansOfScipyPeriodogram) {
    ASSERT_TRUE(SpectraPy::available()) << "/usr/bin/python3 with numpy and scipy is required";
    for (bool kaiser : {false, true}) {
        SCOPED_TRACE(kaiser ? "Kaiser" : "cosine");
        const int32_t n = 60000;
        auto x = noise(size_t(n), 100, 4);
        // The trend climbs to 600 and the sinusoid has amplitude 500, both well above the noise. A
        // detrend or window that differs from the reference would therefore show up clearly in the
        // bands.
        for (int32_t k = 0; k < n; ++k)
            x[size_t(k)] += 0.01 * k + 500 * std::sin(0.37 * k);
        SpectraPy py;
        py.write("in.bin", x);
        ASSERT_TRUE(py.run("periodogram " + py.path("in.bin") + " " + py.path("out.bin") + " 40 " +
                           (kaiser ? "kaiser" : "cosine")));
        const auto pxx = py.read<double>("out.bin");
        ASSERT_EQ(pxx.size(), size_t(n / 2 + 1));
        Slots slots;
        fill(slots, 0, x);
        Params r;
        r.fs = 40;
        r.kaiser = kaiser;
        r.c = 300;
        auto res = run(slots, 1, n, r);
        const tanspectrum& s = res->singles[0];
        ASSERT_GT(s.band_count, 100);
        // m is the Nyquist frequency for the 40 samples per second set above, and u is the number
        // of bins up to it, so multiplying a frequency by u / m gives a bin position.
        const double m = 20.0, u = n / 2;
        for (int b = 0; b < s.band_count; ++b) {
            const TSpectrumBand& band = s.bands[size_t(b)];
            const int K = band.ncoef;
            // Recovers the band's lowest bin from its centre, which lies K / 2 bins above it. With
            // K = 100, a band over bins 5,000 to 5,099 has its centre at 5,050, or 3.3667 Hz.
            // Rounding absorbs the single-precision error in the stored centre.
            const long first = lround(double(band.centre) * u / m - K * 0.5);
            double mean = 0;
            for (long k = first; k < first + K; ++k)
                mean += pxx[size_t(k)];
            // Power is averaged before the logarithm is taken; a mean of decibel values would come
            // out lower. The 6.02 below must stay as it is: 10 log10(4) is 6.0206, and using the
            // exact figure would shift the result by 0.0006 dB, far beyond the tolerance.
            mean /= K;
            // PA / bw is four times the one-sided density; the listing takes 6.02 dB off.
            const double expect = 10 * std::log10(4 * mean) - 6.02;
            // The band entries are single-precision: 1e-6 dB plus the float's rounding.
            EXPECT_NEAR(band.apsd, expect, 1e-6 + 1.2e-7 * std::abs(expect)) << "band " << b;
        }
    }
}

TEST(Estimation, WhiteNoiseLevelAndSinusoidPower) {
    // sigma 100 counts at 100 sps: 10 log10(2 sigma^2 / fs).
    const int32_t n = 360000;
    Slots slots;
    fill(slots, 0, noise(size_t(n), 100, 5));
    Params r;
    auto res = run(slots, 1, n, r);
    const tanspectrum& s = res->singles[0];
    // Here the decibel values themselves are averaged. That is close enough because each band
    // holds 1,800 bins, so its level scatters by only about 0.1 dB around the expected 23.01 dB.
    double mean = 0;
    for (int b = 0; b < s.band_count; ++b)
        mean += s.bands[size_t(b)].apsd;
    mean /= s.band_count;
    EXPECT_NEAR(mean, 10 * std::log10(2 * 100.0 * 100.0 / 100.0), 1.0);

    // A sinusoid centred in a band: band power PA / 4 = A^2 / 2 with either window.
    for (bool kaiser : {false, true}) {
        const int32_t len = 100000;
        Slots one;
        Params rr;
        rr.kaiser = kaiser;
        rr.c = 100; // bands of 500 bins, 0.5 Hz wide at 100 sps
        // Probe once to find a band, then place the sinusoid at its centre.
        fill(one, 0, noise(size_t(len), 1e-3, 6));
        auto probe = run(one, 1, len, rr);
        // Copied by value, as only the band's position matters. Both runs use the same length and
        // parameters, so index 20 names the same band in the second run.
        const TSpectrumBand pb = probe->singles[0].bands[20];
        // Moves the frequency a quarter of a bin below the band centre, so that it does not fall
        // exactly on a bin. Width is in mHz, hence 0.001; one bin here is 0.001 Hz and the shift
        // 0.00025 Hz. About 250 bins remain on either side to hold the window's leakage.
        const double f = (pb.centre - 0.25 * 0.001 * pb.width / pb.ncoef);
        std::vector<double> x(static_cast<size_t>(len));
        const double A = 250;
        for (int32_t k = 0; k < len; ++k)
            x[size_t(k)] = A * std::sin(2 * M_PI * f * k / 100.0);
        fill(one, 0, x);
        auto res2 = run(one, 1, len, rr);
        const TSpectrumBand& band = res2->singles[0].bands[20];
        // Undoes the listing's 6.02 dB and multiplies by the width in Hz to get PA. For A = 250,
        // A^2 / 2 is 31,250 and PA is 125,000; spread over 0.5 Hz that makes 250,000 per Hz,
        // listed as about 47.96 dB.
        const double pa = std::pow(10.0, (band.apsd + 6.02) / 10) * band.width * 0.001;
        EXPECT_NEAR(pa / 4 / (A * A / 2), 1.0, 0.01) << (kaiser ? "Kaiser" : "cosine");
    }
}

TEST(Estimation, IdenticalTracesAreFullyCoherent) {
    const int32_t n = 50000;
    const auto x = noise(size_t(n), 10, 7);
    Slots slots;
    fill(slots, 0, x);
    fill(slots, 1, x);
    Params r;
    auto res = run(slots, 2, n, r);
    const tanspectrum& p = res->pairs[0];
    EXPECT_NEAR(p.correlation, 1.0, 1e-12);
    EXPECT_EQ(p.name_a, "T1");
    EXPECT_EQ(p.name_b, "T2");
    ASSERT_GT(p.band_count, 10);
    for (int b = 0; b < p.band_count; ++b) {
        const TSpectrumBand& band = p.bands[size_t(b)];
        EXPECT_NEAR(band.coherence, 1.0, 1e-6);
        EXPECT_NEAR(band.phase, 0.0, 1e-6);
        EXPECT_NEAR(band.sratio_a, 0.0, 1e-6);
        EXPECT_NEAR(band.sratio_p, 0.0, 1e-6);
        // Identical traces leave no incoherent part, so the noise levels are only bounded from
        // above. Rounding residue or minus infinity passes, while a NaN fails the comparison.
        EXPECT_LE(band.anpsd, band.apsd - 100);
        EXPECT_LE(band.bnpsd, band.bpsd - 100);
        EXPECT_LE(band.eqnpsd, band.apsd - 100);
        EXPECT_FLOAT_EQ(band.apsd, band.bpsd);
    }
    // Both single records carry the pair's bands for their own trace.
    EXPECT_EQ(res->singles[0].band_count, p.band_count);
    EXPECT_EQ(res->singles[1].band_count, p.band_count);
    // A single record keeps its own trace in the a fields, even for slot 2, which is the b side of
    // the pair.
    EXPECT_FLOAT_EQ(res->singles[1].bands[3].apsd, p.bands[3].bpsd);
}

TEST(Estimation, PhaseIsPositiveForADelayedCopy) {
    // B is A delayed by two samples: the cross phase grows as +360 f d / fs.
    const int32_t n = 40000;
    const auto base = noise(size_t(n) + 2, 10, 8);
    // Both are cut from one longer series, so b[k] equals a[k - 2] with no padding at the ends.
    std::vector<double> a(base.begin() + 2, base.end()), b(base.begin(), base.end() - 2);
    Slots slots;
    fill(slots, 0, a);
    fill(slots, 1, b);
    Params r;
    r.fs = 100;
    auto res = run(slots, 2, n, r);
    const tanspectrum& p = res->pairs[0];
    int checked = 0;
    for (int k = 0; k < p.band_count; ++k) {
        const TSpectrumBand& band = p.bands[size_t(k)];
        const double expect = 360.0 * band.centre * 2 / 100.0;
        // The expected phase is 7.2 degrees per Hz. Above 170 degrees (about 23.6 Hz) it comes
        // near the wrap at 180, and below 5 degrees a sign error would be hard to tell within the
        // 3 degree tolerance, so both ends are skipped.
        if (expect > 170 || expect < 5) continue;
        EXPECT_NEAR(band.phase, expect, 3.0) << band.centre;
        ++checked;
    }
    // Guards against a pass with nothing compared, should the bands be missing or all be skipped.
    EXPECT_GT(checked, 10);
}

TEST(Estimation, PairTableAndRecords) {
    // Slot numbers in the table are one-based, and a lone trace gets one entry whose partner is 0.
    // More traces give every pair with the lower number first, so seven give 7 x 6 / 2 = 21.
    EXPECT_EQ(spectrum_pair_table(1), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(spectrum_pair_table(3), (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(spectrum_pair_table(7).size(), 21u);
    const int32_t n = 20000;
    Slots slots;
    for (int k = 0; k < 3; ++k)
        fill(slots, k, noise(size_t(n), 1, unsigned(10 + k)));
    Params r;
    auto res = run(slots, 3, n, r);
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(res->pairs[size_t(k)].band_count, 0) << k;
    EXPECT_EQ(res->pairs[3].band_count, 0);
    EXPECT_EQ(res->pairs[2].name_a, "T2");
    EXPECT_EQ(res->pairs[2].name_b, "T3");
    // Independent noise of 20,000 samples has a correlation scatter of about 0.007, so 0.05 leaves
    // about seven standard deviations.
    EXPECT_LT(std::abs(res->pairs[1].correlation), 0.05);
}

// Each slot's samples become its spectrum in place. Whatever the path (the
// cosine window's detrending together with the correlations, the Kaiser
// window, the zoom), a slot's bands are those it has alone, and each pair's
// correlation is that of the samples as given, not of a slot already
// transformed.
TEST(Estimation, SlotsComputedTogetherMatchEachAloneAndCorrelateTheirSamples) {
    struct Case {
        const char* name;
        bool kaiser, log;
        int32_t zoom;
    };
    const Case cases[] = {{"cosine linear", false, false, 1},
                          {"cosine log", false, true, 1},
                          {"Kaiser", true, false, 1},
                          {"zoom 3", false, false, 3}};
    const int32_t n = 30000;
    // B follows A partly, C is A with a trend: known, unequal correlations.
    const auto a = noise(size_t(n), 10, 31), e = noise(size_t(n), 10, 32);
    std::vector<double> b(static_cast<size_t>(n)), c(static_cast<size_t>(n));
    for (size_t k = 0; k < size_t(n); ++k) {
        // The weights satisfy 0.36 + 0.64 = 1, so b keeps a's variance and correlates with it at
        // about 0.6. The trend in c rises to 30 and adds variance of about 75 to the 100, which
        // lowers its correlation with a to about 0.76.
        b[k] = 0.6 * a[k] + 0.8 * e[k];
        c[k] = a[k] + 0.001 * double(k);
    }
    const std::vector<double>* inputs[] = {&a, &b, &c};
    // Removes only the mean, never a line, so the trend in c counts. A correlation taken after
    // detrending would disagree with this reference by far more than 1e-12.
    auto pearson = [n](const std::vector<double>& x, const std::vector<double>& y) {
        double mx = 0, my = 0;
        for (int32_t k = 0; k < n; ++k) {
            mx += x[size_t(k)];
            my += y[size_t(k)];
        }
        mx /= n;
        my /= n;
        double sxx = 0, syy = 0, sxy = 0;
        for (int32_t k = 0; k < n; ++k) {
            const double dx = x[size_t(k)] - mx, dy = y[size_t(k)] - my;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
        return sxy / std::sqrt(sxx * syy);
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Params r;
        r.kaiser = cs.kaiser;
        r.log = cs.log;
        r.zoom = cs.zoom;
        // Filled anew for each case, because the previous run has turned the samples into spectra.
        Slots all;
        for (int k = 0; k < 3; ++k)
            fill(all, k, *inputs[k]);
        auto together = run(all, 3, n, r);
        // Zero-based counterparts of the pair table for three traces, in the same order, so that q
        // indexes both.
        const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 2}};
        for (size_t q = 0; q < 3; ++q)
            EXPECT_NEAR(together->pairs[q].correlation,
                        pearson(*inputs[pairs[q].first], *inputs[pairs[q].second]), 1e-12)
                << "pair " << q + 1;
        for (int k = 0; k < 3; ++k) {
            Slots one;
            fill(one, 0, *inputs[k]);
            Params ra;
            ra.kaiser = cs.kaiser;
            ra.log = cs.log;
            ra.zoom = cs.zoom;
            auto alone = run(one, 1, n, ra);
            const tanspectrum &x = together->singles[size_t(k)], &y = alone->singles[0];
            ASSERT_GT(y.band_count, 10) << "slot " << k + 1;
            ASSERT_EQ(x.band_count, y.band_count) << "slot " << k + 1;
            // Exact equality is intended here and for the bands: a slot must go through the same
            // arithmetic on the same numbers whether or not others are present.
            EXPECT_EQ(x.rms, y.rms) << "slot " << k + 1;
            for (int bnd = 0; bnd < y.band_count; ++bnd)
                EXPECT_EQ(x.bands[size_t(bnd)].apsd, y.bands[size_t(bnd)].apsd)
                    << "slot " << k + 1 << " band " << bnd;
        }
    }
}

TEST(Estimation, ResponseCorrectionDividesBySensor) {
    const int32_t n = 20000;
    const auto x = noise(size_t(n), 100, 9);
    Slots raw, corrected;
    fill(raw, 0, x, 0);
    fill(corrected, 0, x, 2); // STS2
    Params r1, r2;
    auto a = run(raw, 1, n, r1);
    auto b = run(corrected, 1, n, r2);
    const TSpectrumBand& ba = a->singles[0].bands[5];
    const TSpectrumBand& bb = b->singles[0].bands[5];
    // Counts per acceleration: K0 x 1500 / omega well above the corner.
    const double omega = 2 * M_PI * bb.centre;
    // Dividing the power by the squared response lowers the level by 20 log10 of its magnitude, so
    // raw minus corrected gives the response. Band 5 lies near 47 Hz, far above the corner, where
    // the simple 1 / omega form holds within 0.05 dB.
    EXPECT_NEAR(ba.apsd - bb.apsd, 20 * std::log10(kDigitizerK0 * 1500 / omega), 0.05);
    EXPECT_NEAR(bb.instr_a, 20 * std::log10(sensor_response_magnitude(2, 2 * M_PI * bb.centre)),
                1e-3);
    EXPECT_FLOAT_EQ(ba.instr_a, 0.0f); // no sensor: unity
    EXPECT_EQ(b->singles[0].sensor_a, 2);
}

TEST(Estimation, ZoomIsLoweredToTheWorkLimit) {
    ReportLog log;
    const int32_t n = 1000000;
    Slots slots;
    fill(slots, 0, noise(size_t(n), 1, 11));
    Params r;
    r.zoom = 100;
    auto res = run(slots, 1, n, r);
    // The lowered factor has to reach the caller's variable, the report and the record alike,
    // since all three are read as the factor in effect.
    EXPECT_EQ(r.zoom, 30);
    EXPECT_TRUE(log.has("frequency zoom factor: 30"));
    EXPECT_EQ(res->singles[0].zoom, 30);
    // The zoomed bins are 30 times narrower.
    // 100 bands of 5,000 bins over a Nyquist of 50 / 30 Hz.
    EXPECT_NEAR(res->singles[0].bands[0].width, 5000 * 1000 * (50.0 / 30) / 500000, 1e-3);
}

TEST(Estimation, DetrendLineAndRateZeroRefused) {
    ReportLog log;
    const int32_t n = 1000;
    std::vector<double> x(n);
    for (int32_t k = 0; k < n; ++k)
        x[size_t(k)] = 3.0 * (k + 1) + 7.0;
    Slots slots;
    fill(slots, 0, x);
    Params r;
    run(slots, 1, n, r);
    EXPECT_TRUE(log.has("lin:     3.000000  avg:     7.000000"));
    // Takes over the report target while the first log is still alive, so the refusal can only
    // appear here.
    ReportLog log2;
    Params zero;
    zero.fs = 0;
    auto res = run(slots, 1, n, zero);
    EXPECT_TRUE(log2.has("sample rate must be above 0 for spectral analysis"));
    EXPECT_EQ(res->singles[0].band_count, 0);
}
