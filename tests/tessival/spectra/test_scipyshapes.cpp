// The spectrum window's estimate against scipy on the same samples, for
// signals whose spectra are not a single line: a square wave (odd harmonics),
// a linear chirp (a plateau) and white noise, in log-period bands (the
// window's default) and in linear bands. scipy's one-sided density is summed
// over the bins of each listed band and divided by the band's width, as the
// estimation divides its band power; the listed level must agree band for
// band, so a peak or a dip that scipy does not see cannot pass.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <cmath>

#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/spectra_py.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

constexpr double kRate = 20;
constexpr int32_t kCount = 72000; // one hour

std::vector<int32_t> signal(const std::string& kind) {
    std::vector<int32_t> v(static_cast<size_t>(kCount));
    const double span = kCount / kRate;
    for (int32_t k = 0; k < kCount; ++k) {
        const double t = k / kRate;
        if (kind == "square") {
            // 0.1 Hz: its odd harmonics fall in different log bands.
            v[size_t(k)] = std::fmod(t, 10.0) < 5.0 ? 1000 : -1000;
        } else if (kind == "chirp") {
            // 0.01 Hz to 5 Hz, linear in time.
            const double f0 = 0.01, f1 = 5;
            v[size_t(k)] = int32_t(
                std::lround(1000 * std::cos(2 * M_PI * (f0 * t + 0.5 * (f1 - f0) / span * t * t))));
        }
    }
    if (kind == "noise") v = white_noise(size_t(kCount), 100, 11);
    return v;
}

} // namespace

TEST(SpectrumAgainstScipy, SquareChirpAndNoiseBandForBand) {
    ASSERT_TRUE(SpectraPy::available()) << "/usr/bin/python3 with numpy and scipy is required";
    for (const std::string kind : {"square", "chirp", "noise"})
        for (bool log_bands : {true, false}) {
            SCOPED_TRACE(kind + (log_bands ? ", log bands" : ", linear bands"));
            SpectrumFixture f;
            const std::vector<int32_t> x = signal(kind);
            f.add("00", "HHZ", kRate, 0, x);
            f.compute();
            Tspectrumdlg w;
            w.prepare(f.shell, f.sel, "TEST LIBRARY");
            w.show();
            w.ck_logavg->setChecked(log_bands);
            w.sb_bands->setValue(300);
            w.bt_calculate->click();
            ASSERT_FALSE(w.calculating());
            const tanspectrum& s = w.results()->singles[0];
            ASSERT_GT(s.band_count, 10);

            SpectraPy py;
            std::vector<double> samples(x.begin(), x.end());
            py.write("in.bin", samples);
            ASSERT_TRUE(py.run("periodogram " + py.path("in.bin") + " " + py.path("out.bin") + " " +
                               std::to_string(kRate) + " cosine"));
            const auto pxx = py.read<double>("out.bin");
            const int32_t u = kCount / 2;
            ASSERT_EQ(pxx.size(), size_t(u + 1));
            const double m = kRate / 2, df = m / u;

            // The bands are contiguous runs of bins from the first one down.
            int64_t first;
            if (log_bands) {
                const double b = 6;
                const double a = std::trunc(b * std::log10(2.0 / kRate)) + 1;
                first = int64_t(u / (m * std::pow(10.0, a / b)));
            } else {
                first = std::lround(0.99 * u);
            }
            std::vector<double> expected;
            int64_t bin = first; // 1-based: bin i stands for (i - 1) df
            for (int k = 0; k < s.band_count; ++k) {
                const TSpectrumBand& band = s.bands[size_t(k)];
                double sum = 0;
                for (int j = 0; j < band.ncoef; ++j, --bin) {
                    ASSERT_GE(bin, 2);
                    sum += pxx[size_t(bin - 1)];
                }
                // PA / bw is four times the density's band integral over the
                // width; the listing takes 6.02 dB off.
                expected.push_back(10 * std::log10(4 * sum * df / (band.width * 0.001)) - 6.02);
            }
            const auto top = std::max_element(expected.begin(), expected.end());
            // Between the square wave's harmonics the bins hold the
            // transforms' rounding, some 300 dB below the peak: there both
            // need only stay far down.
            const double floor = *top - 160;
            int peak_ours = 0;
            for (int k = 0; k < s.band_count; ++k) {
                const double got = s.bands[size_t(k)].apsd, expect = expected[size_t(k)];
                if (got > s.bands[size_t(peak_ours)].apsd) peak_ours = k;
                if (expect < floor) {
                    EXPECT_LT(got, floor + 20) << "band " << k;
                    continue;
                }
                EXPECT_NEAR(got, expect, 1e-3 + 2e-7 * std::abs(expect))
                    << "band " << k << " at " << s.bands[size_t(k)].centre << " Hz";
            }
            const int peak_scipy = int(top - expected.begin());
            EXPECT_EQ(peak_ours, peak_scipy);
            w.hide();
            w.finish();
        }
}
