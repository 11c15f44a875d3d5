// The trace sample reader and its IIR filters against scipy.signal: cascades
// of second-order sections (the file keeps the feedback coefficients with the
// opposite sign to scipy's), priming, and running at the design rate on a
// held input when the trace is slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tessival/plots/plotread.h"
#include "tests/lib610/data/pyref.h"
#include "tests/tessival_plots/trace_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

TIirFilter one_section(std::vector<double> b, std::vector<double> a = {}) {
    TIirFilter f;
    f.name = "F";
    f.section_count = 1;
    f.rate_code = 100;
    TIirSection& s = f.sections[0];
    s.order = int32_t(std::max(b.size(), a.size())) - 1;
    for (size_t k = 0; k < b.size(); ++k)
        s.b[k] = b[k];
    for (size_t k = 0; k < a.size(); ++k)
        s.a[k] = a[k];
    return f;
}

// Reads every sample of the first trace through the reader.
std::vector<double> read_all(TTraceSet& fx, const TIirFilter* global, int fg, const TIirFilter* own,
                             int ft, int64_t count, std::vector<uint8_t>* flags = nullptr) {
    TSampleReader reader(fx.shell, fx.sel);
    TTrace& t = *fx.sel.traces[0];
    t.filter_primed = 0;
    reader.set_filters(global, fg, own, ft);
    reader.start(0, t);
    std::vector<double> out;
    for (int64_t k = 0; k < count; ++k) {
        double v;
        uint8_t f;
        reader.next(v, f, false);
        out.push_back(v);
        if (flags) flags->push_back(f);
    }
    return out;
}

// scipy's cascade of the sections over the input, each section primed as
// if the first value had been applied for ever; with factor > 1 each input
// is held for factor steps and the outputs are averaged with sinc weights.
std::vector<double> scipy_reference(const std::string& sos_text, const std::vector<double>& x,
                                    int factor, bool dc_block) {
    std::ostringstream in;
    in.precision(17);
    in << factor << " " << (dc_block ? 1 : 0) << " " << x.size() << "\n";
    for (double v : x)
        in << v << "\n";
    in << sos_text;
    const std::string script = R"(
import sys
import numpy as np
from scipy import signal
data = sys.stdin.read().split()
factor, dc, n = int(data[0]), int(data[1]), int(data[2])
x = np.array([float(v) for v in data[3:3 + n]])
sos = np.array([float(v) for v in data[3 + n:]]).reshape(-1, 6)
v0 = x[0]
xu = np.repeat(x, max(factor, 1))
y = xu
for row in sos:
    b, a = row[:3], row[3:]
    past = 0.0 if dc else v0
    zi = signal.lfiltic(b, a, y=[past, past], x=[v0, v0])
    y, _ = signal.lfilter(b, a, y, zi=zi)
if factor > 1:
    j = np.arange(1, factor + 1)
    u = ((j - 0.5) - factor * 0.5) * 2 * np.pi / factor
    w = np.where(u == 0, 1.0, np.sin(u) / np.where(u == 0, 1.0, u))
    y = (y.reshape(-1, factor) * w).sum(axis=1) / w.sum()
for v in y:
    print(repr(float(v)))
)";
    return parse_numbers(run_python(script, in.str()));
}

// A 4th-order low-pass designed by scipy, as sections of the filter file.
struct TDesigned {
    TIirFilter filter;
    std::string sos_text;
};
TDesigned designed(const std::string& design, int rate_code) {
    const std::string text = run_python("from scipy import signal\nimport numpy as np\n"
                                        "sos = " +
                                        design +
                                        "\n"
                                        "print(' '.join(repr(float(v)) for v in sos.ravel()))\n");
    const std::vector<double> v = parse_numbers(text);
    TDesigned d;
    d.sos_text = text;
    d.filter.name = "LP";
    d.filter.rate_code = rate_code;
    d.filter.section_count = int32_t(v.size() / 6);
    for (int s = 0; s < d.filter.section_count; ++s) {
        TIirSection& sec = d.filter.sections[size_t(s)];
        sec.order = 2;
        for (int k = 0; k < 3; ++k)
            sec.b[size_t(k)] = v[size_t(6 * s + k)];
        // scipy subtracts its feedback terms; the filter file adds them.
        for (int k = 1; k < 3; ++k)
            sec.a[size_t(k)] = -v[size_t(6 * s + 3 + k)];
    }
    return d;
}

std::vector<uint32_t> words_of(const std::vector<int32_t>& v) {
    std::vector<uint32_t> w;
    for (int32_t x : v)
        w.push_back(uint32_t(x) & kValueMask);
    return w;
}

std::vector<int32_t> test_signal(int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(
            int32_t(std::lround(1000 * std::sin(i * 0.07) + 400 * std::sin(i * 1.9) + 5000)));
    v[size_t(n / 3)] += 20000;
    return v;
}

} // namespace

TEST(SampleReader, GapsEndAndGain) {
    TTraceSet fx;
    fx.add("00-HHZ", 100, 0, {5, kGapWord, 0x2000000Au, 0x1000000u | 0x40000000u, 0x1FFFFFFFu});
    fx.sel.rows[0]->gain = -1.0f;
    std::vector<uint8_t> flags;
    // Five samples read seven times: five values and two gaps.
    EXPECT_EQ(read_all(fx, nullptr, 1, nullptr, 1, 7, &flags),
              (std::vector<double>{-5, 0, -10, -16777216, 1, 0, 0}));
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x80, 0, 0xA0, 0xC0, 0x80, 0, 0}));
    EXPECT_TRUE(fx.sel.plot.end_flag);
}

TEST(SampleReader, PrimingExamples) {
    TTraceSet fx;
    fx.add("00-HHZ", 100, 0, words_of({10, 10, 10}));
    const TIirFilter average = one_section({0.5, 0.5});
    const TIirFilter dc_block = one_section({1, -1});
    EXPECT_FALSE(filter_blocks_dc(average));
    EXPECT_TRUE(filter_blocks_dc(dc_block));
    // Primed with 10, the average returns 10 for a first input of 10; the
    // DC blocker returns 0.
    EXPECT_EQ(read_all(fx, &average, 1, nullptr, 1, 1), (std::vector<double>{10}));
    EXPECT_EQ(read_all(fx, &dc_block, 1, nullptr, 1, 1), (std::vector<double>{0}));
    // Factors 0 and 1 both filter once per sample; the filter entry itself
    // keeps its state.
    const TIirFilter gain2 = one_section({2});
    EXPECT_EQ(read_all(fx, &gain2, 0, nullptr, 1, 2), (std::vector<double>{20, 20}));
    EXPECT_EQ(read_all(fx, &gain2, 1, nullptr, 1, 2), (std::vector<double>{20, 20}));
    EXPECT_EQ(gain2.sections[0].x[0], 0);
    // The trace's own filter runs after the global one, both primed with the
    // sample's own value; the same filter runs once.
    EXPECT_EQ(read_all(fx, &gain2, 1, &gain2, 1, 1), (std::vector<double>{20}));
    EXPECT_EQ(read_all(fx, &gain2, 1, &average, 1, 2), (std::vector<double>{15, 20}));
    EXPECT_EQ(read_all(fx, &dc_block, 1, &gain2, 1, 1), (std::vector<double>{0}));
}

TEST(SampleReader, SettlingSamples) {
    // A step through a one-pole low-pass rises as 1 - 2^-(n+1) until the
    // output reaches 1.0 exactly (n = 53); it turns flat at 54 and has
    // settled on the next sample.
    EXPECT_EQ(filter_settling_samples(one_section({0.5}, {0, 0.5})), 56);
    // A DC blocker turns twice and stays flat.
    EXPECT_EQ(filter_settling_samples(one_section({1, -1})), 2);
    // A resonant section rings and settles.
    TIirFilter ring = one_section({0.05}, {0, 1.6, -0.7});
    const int64_t n = filter_settling_samples(ring);
    EXPECT_GT(n, 20);
    EXPECT_LT(n, 1000);
    EXPECT_EQ(ring.sections[0].y[1], 0); // the filter's own state stays as it was
}

TEST(SampleReader, CascadeAgainstScipy) {
    if (!python_available()) GTEST_SKIP() << "no scipy";
    const TDesigned lp = designed("signal.butter(4, 5, fs=100, output='sos')", 100);
    ASSERT_EQ(lp.filter.section_count, 2);
    const TDesigned hp = designed("signal.butter(2, 1, btype='high', fs=100, output='sos')", 100);
    ASSERT_TRUE(filter_blocks_dc(hp.filter));
    const std::vector<int32_t> x = test_signal(3000);
    struct {
        const char* what;
        const TDesigned& d;
        bool dc;
    } cases[] = {{"low-pass", lp, false}, {"high-pass", hp, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTraceSet fx;
        fx.add("00-HHZ", 100, 0, words_of(x));
        const std::vector<double> got = read_all(fx, &c.d.filter, 1, nullptr, 1, int64_t(x.size()));
        const std::vector<double> want =
            scipy_reference(c.d.sos_text, std::vector<double>(x.begin(), x.end()), 1, c.dc);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(got[k], want[k], 1e-6 * (1 + std::fabs(want[k]))) << k;
    }
}

TEST(SampleReader, UpsamplingAgainstScipy) {
    if (!python_available()) GTEST_SKIP() << "no scipy";
    // A filter designed for 100 Hz on a 20 Hz trace runs 5 times per sample.
    const TDesigned lp = designed("signal.butter(2, 3, fs=100, output='sos')", 100);
    const std::vector<int32_t> x = test_signal(800);
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "trace filter" : "global filter");
        TTraceSet fx;
        fx.add("00-BHZ", 20, 0, words_of(x));
        const std::vector<double> got =
            own ? read_all(fx, nullptr, 1, &lp.filter, 5, int64_t(x.size()))
                : read_all(fx, &lp.filter, 5, nullptr, 1, int64_t(x.size()));
        const std::vector<double> want =
            scipy_reference(lp.sos_text, std::vector<double>(x.begin(), x.end()), 5, false);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(got[k], want[k], 1e-6 * (1 + std::fabs(want[k]))) << k;
    }
}

TEST(SampleReader, ComputationUsesTheFilterWithPreRoll) {
    if (!python_available()) GTEST_SKIP() << "no scipy";
    const TDesigned lp = designed("signal.butter(4, 5, fs=100, output='sos')", 100);
    const std::vector<int32_t> x = test_signal(6000);
    TTraceSet fx;
    fx.add("00-HHZ", 100, 0, words_of(x));
    prepare_plot(fx.shell, fx.sel, 0);
    fx.sel.plot.global_filter = &lp.filter;
    // A view of the trace's second half: the filter settles on the samples before it.
    fx.sel.plot.view_start = 30;
    fx.sel.plot.view_end = 60;
    fx.sel.plot.previous_start = 0;
    ASSERT_EQ(fx.recompute(3001), TComputeResult::Done);
    const TTrace& t = *fx.sel.traces[0];
    ASSERT_EQ(t.step, -1);
    const int64_t settle = filter_settling_samples(lp.filter);
    EXPECT_EQ(t.pre_roll, settle);
    // Started settle samples early and primed there, the view's samples are
    // scipy's cascade over the same samples.
    const std::vector<double> want = scipy_reference(
        lp.sos_text, std::vector<double>(x.begin() + 3000 - settle, x.end()), 1, false);
    for (int l = 0; l < 3000; ++l)
        ASSERT_NEAR(t.columns[size_t(l)].largest, want[size_t(settle + l)],
                    1e-6 * (1 + std::fabs(want[size_t(settle + l)])))
            << l;
}
