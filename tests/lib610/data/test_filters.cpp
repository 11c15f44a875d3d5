// FIR decimation and IIR design and filtering, compared with scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lib610/libfilters.h"
#include "tests/lib610/data/pyref.h"

using namespace lib610;

// Checks IIR design, IIR filtering, FIR decimation and block averaging, partly against numbers
// worked out by hand and partly against scipy or numpy. Reference values come from short Python
// scripts that read their input as text and print numbers for parse_numbers; those tests are
// skipped where Python is not available. An IIR section is described by poles, ratio and
// high_pass, and needs fill_iir_coefficients before it is used in an instance. FIR filters go
// through create_fir_state, after which fir_input takes one sample at a time and returns true when
// an output is due.
TEST(IirDesign, FirstOrderAtQuarterRate) {
    for (bool hp : {false, true}) {
        TIirSection s;
        s.poles = 1;
        s.ratio = 0.25;
        s.high_pass = hp;
        ASSERT_TRUE(fill_iir_coefficients(s));
        // The ratio is the corner as a fraction of the sampling rate. At 0.25 the bilinear
        // transform's tan(pi * 0.25) is 1, so the numerator is 1 / (1 + 1) = 0.5 and the second
        // denominator term (1 - 1) / (1 + 1) = 0. A high pass differs only in the sign of the
        // second numerator term.
        EXPECT_NEAR(s.num[0], 0.5, 1e-15);
        EXPECT_NEAR(s.num[1], hp ? -0.5 : 0.5, 1e-15);
        EXPECT_NEAR(s.den[0], 1.0, 1e-15);
        EXPECT_NEAR(s.den[1], 0.0, 1e-15);
    }
}

TEST(IirDesign, RefusesWhatTheRecordCannotHold) {
    // These are the counts just outside the range 1 to 8, which the scipy comparison covers in
    // full.
    for (int poles : {0, 9}) {
        TIirSection s;
        s.poles = poles;
        s.ratio = 0.1;
        EXPECT_FALSE(fill_iir_coefficients(s));
    }
    // Two poles are allowed, so the refusal here is due to the ratio alone: 0.5 is the Nyquist
    // frequency, where the tangent in the design has no finite value.
    TIirSection s;
    s.poles = 2;
    s.ratio = 0.5;
    EXPECT_FALSE(fill_iir_coefficients(s));
}

TEST(IirDesign, MatchesScipyButterworth) {
    if (!python_available()) GTEST_SKIP() << "no numpy/scipy";
    struct Case {
        int n;
        double r;
        bool hp;
    };
    // Cases and input lines are built in the same loop, because the results are matched to the
    // cases by order alone.
    std::vector<Case> cases;
    std::string input;
    for (int n = 1; n <= 8; ++n)
        for (double r : {0.01, 0.1, 0.23, 0.4})
            for (bool hp : {false, true}) {
                cases.push_back({n, r, hp});
                input +=
                    std::to_string(n) + " " + std::to_string(r) + " " + (hp ? "1" : "0") + "\n";
            }
    // The script doubles the ratio, since scipy gives the corner as a fraction of the Nyquist
    // frequency. For n poles it prints n + 1 numerator and then n + 1 denominator coefficients.
    std::vector<double> ref = parse_numbers(
        run_python("import sys\nfrom scipy import signal\n"
                   "for line in sys.stdin:\n"
                   "    n,r,hp=line.split()\n"
                   "    b,a=signal.butter(int(n),2*float(r),'high' if hp=='1' else 'low')\n"
                   "    print(' '.join(repr(x) for x in list(b)+list(a)))\n",
                   input));
    size_t pos = 0;
    for (const Case& c : cases) {
        TIirSection s;
        s.poles = c.n;
        // The ratio takes the same way through six-decimal text as the script's input, so both
        // sides design for the same number.
        s.ratio = std::stod(std::to_string(c.r));
        s.high_pass = c.hp;
        ASSERT_TRUE(fill_iir_coefficients(s));
        std::vector<double> v;
        for (int k = 0; k <= c.n; ++k)
            v.push_back(s.num[k]);
        for (int k = 0; k <= c.n; ++k)
            v.push_back(s.den[k]);
        // Stops before reading past the end if the script printed too little.
        ASSERT_LE(pos + v.size(), ref.size());
        // pos runs on through all cases while i starts again for each. The tolerance is relative
        // for coefficients above 1 and absolute below.
        for (size_t i = 0; i < v.size(); ++i, ++pos)
            EXPECT_NEAR(v[i], ref[pos], 1e-9 * std::max(1.0, std::fabs(ref[pos])))
                << "poles " << c.n << " ratio " << c.r << " hp " << c.hp << " coefficient " << i;
    }
    // Numbers left over would mean that cases and output had gone out of step.
    EXPECT_EQ(pos, ref.size());
}

TEST(IirFilter, CascadeMatchesScipyLfilter) {
    if (!python_available()) GTEST_SKIP() << "no numpy/scipy";
    TIirFilter f;
    // The gain belongs to the whole cascade. The script multiplies it into the first numerator,
    // which gives the same result because the filters are linear.
    f.gain = 2.5f;
    f.section_count = 2;
    f.sections[0].poles = 4;
    f.sections[0].ratio = 0.1;
    f.sections[1].poles = 3;
    f.sections[1].ratio = 0.02;
    f.sections[1].high_pass = true;
    // The coefficients have to be there before the instance is made from the filter.
    for (int i = 0; i < 2; ++i)
        fill_iir_coefficients(f.sections[i]);
    TIirInstance inst;
    create_iir_instance(inst, f, 100);
    EXPECT_EQ(inst.output.size(), 100u);
    std::mt19937 rng(5);
    std::normal_distribution<double> nd(0, 1000);
    // The 500 samples are five times the instance's output length, so the run goes well past one
    // buffer.
    std::vector<double> x(500), y;
    for (double& v : x)
        v = std::round(nd(rng));
    for (double v : x)
        y.push_back(iir_filter(inst, v));
    // The ratios 0.1 and 0.02 appear here doubled, as 0.2 and 0.04. lfilter starts from zero
    // state, so a new instance must start at rest as well.
    std::vector<double> ref =
        parse_numbers(run_python("import sys, numpy as np\nfrom scipy import signal\n"
                                 "x=np.array([float(v) for v in sys.stdin.read().split()])\n"
                                 "b,a=signal.butter(4,0.2,'low'); y=signal.lfilter(b*2.5,a,x)\n"
                                 "b,a=signal.butter(3,0.04,'high'); y=signal.lfilter(b,a,y)\n"
                                 "print('\\n'.join(repr(v) for v in y))\n",
                                 join_numbers(x)));
    ASSERT_EQ(ref.size(), y.size());
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_NEAR(y[i], ref[i], 1e-6 * std::max(1.0, std::fabs(ref[i])));
}

TEST(FirBuiltins, ShapeAndSums) {
    std::vector<TFirFilter> list = create_builtin_firs();
    struct Case {
        const char* name;
        int taps;
        double delay, sum;
    };
    // The delay is (taps - 1) / 2, which falls between two samples for an even count: 399 / 2 =
    // 199.5. The sums are not exactly 1 although the gain is 1.0, so the coefficients are used
    // without being normalised.
    const Case cases[] = {{"DEC10", 400, 199.5, 1.00615},
                          {"VLP389", 389, 194, 0.99120},
                          {"ULP379", 379, 189, 0.98951}};
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const TFirFilter& f = list[size_t(i)];
        EXPECT_EQ(f.name, cases[i].name);
        EXPECT_EQ(f.number, i);
        EXPECT_EQ(f.taps, cases[i].taps);
        EXPECT_EQ(int(f.coefficients.size()), f.taps);
        EXPECT_DOUBLE_EQ(f.delay, cases[i].delay);
        EXPECT_EQ(f.decimation, 10);
        EXPECT_DOUBLE_EQ(f.gain, 1.0);
        double sum = 0;
        for (int k = 0; k < f.taps; ++k) {
            sum += f.coefficients[size_t(k)];
            // Coefficient k must equal its mirror image, 0 with 399 for 400 taps; this symmetry is
            // what makes the delay the same at all frequencies.
            EXPECT_EQ(f.coefficients[size_t(k)], f.coefficients[size_t(f.taps - 1 - k)]);
        }
        EXPECT_NEAR(sum, cases[i].sum, 1e-9);
    }
    EXPECT_EQ(find_fir(list, 1)->name, "VLP389");
    // The search goes by the filter's number, not its place in the list: 7 is absent now, and is
    // found after the append as the fourth entry.
    EXPECT_EQ(find_fir(list, 7), nullptr);
    TFirFilter app;
    app.name = "MINE";
    app.number = 7;
    app.coefficients = {0.5, 0.5};
    app.taps = 2;
    app.decimation = 2;
    append_fir_list(list, {app});
    EXPECT_EQ(find_fir(list, 7)->name, "MINE");
}

TEST(FirBuiltins, StopBandBeyondOutputNyquist) {
    if (!python_available()) GTEST_SKIP() << "no numpy/scipy";
    for (const TFirFilter& f : create_builtin_firs()) {
        // Decimating by 10 puts the output's Nyquist frequency at 0.05 of the input rate, and
        // whatever lies above it folds back. The script scales the response to 1 at zero frequency
        // and prints the smallest attenuation from 0.05 upwards.
        std::vector<double> att =
            parse_numbers(run_python("import sys, numpy as np\nfrom scipy import signal\n"
                                     "h=np.array([float(v) for v in sys.stdin.read().split()])\n"
                                     "w,r=signal.freqz(h/h.sum(),worN=1<<15,fs=1.0)\n"
                                     "print(-20*np.log10(np.abs(r[w>=0.05]).max()))\n",
                                     join_numbers(f.coefficients)));
        ASSERT_EQ(att.size(), 1u);
        EXPECT_GT(att[0], 140.0) << f.name;
    }
}

TEST(FirDecimation, FirstOutputOnFirstInputThenEveryTenth) {
    if (!python_available()) GTEST_SKIP() << "no numpy/scipy";
    std::vector<TFirFilter> list = create_builtin_firs();
    for (const TFirFilter& f : list) {
        TFirState s = create_fir_state(f);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> d(-100000, 100000);
        std::vector<double> x(1000), y;
        std::vector<int> at;
        for (double& v : x)
            v = d(rng);
        for (size_t i = 0; i < x.size(); ++i) {
            double out;
            // out is read only when the call returns true.
            if (fir_input(s, x[i], out)) {
                y.push_back(out);
                at.push_back(int(i));
            }
        }
        // 1000 inputs give outputs at indexes 0, 10 and so on to 990, which makes 100.
        ASSERT_EQ(y.size(), 100u);
        for (size_t m = 0; m < at.size(); ++m)
            EXPECT_EQ(at[m], int(10 * m));
        // The reference treats samples before the first as zeros, so output 0 is x[0] times the
        // last coefficient. The full convolution runs on past the input, hence the cut to 100
        // values. The tap count goes first in the text so that the script can tell coefficients
        // from samples.
        std::vector<double> ref = parse_numbers(run_python(
            "import sys, numpy as np\nv=[float(t) for t in sys.stdin.read().split()]\n"
            "n=int(v[0]); h=np.array(v[1:1+n]); x=np.array(v[1+n:])\n"
            "y=np.convolve(x,h[::-1])[::10][:100]\nprint('\\n'.join(repr(t) for t in y))\n",
            std::to_string(f.taps) + "\n" + join_numbers(f.coefficients) + join_numbers(x)));
        ASSERT_EQ(ref.size(), y.size());
        for (size_t i = 0; i < y.size(); ++i)
            EXPECT_NEAR(y[i], ref[i], 1e-6) << f.name << " output " << i;
    }
}

TEST(FirDecimation, WaitOneKeepsTheWindow) {
    std::vector<TFirFilter> list = create_builtin_firs();
    TFirState s = create_fir_state(list[0]);
    double out;
    EXPECT_TRUE(fir_input(s, 1.0, out));
    EXPECT_FALSE(fir_input(s, 1.0, out));
    // After the first output the next would be due ten inputs later; this call makes the very next
    // input give one. Only the timing is checked, not the value.
    fir_wait_one(s);
    EXPECT_TRUE(fir_input(s, 1.0, out));
}

TEST(FirDecimation, FactorBeyondTheWindowIsSafe) {
    TFirFilter f;
    f.coefficients = {1, 1, 1};
    f.taps = 3;
    // The factor 50 is far larger than the 3 samples the window holds, so the count kept in the
    // state must stay within 0 to 3 after each input.
    f.decimation = 50;
    TFirState s = create_fir_state(f);
    double out;
    for (int i = 0; i < 20; ++i) {
        fir_input(s, 1.0, out);
        EXPECT_LE(s.count, 3);
        EXPECT_GE(s.count, 0);
    }
}

TEST(Averaging, ReportsEveryBlock) {
    TAveraging avg;
    std::vector<std::string> texts;
    auto sink = [&](int code, double, const std::string& s) {
        EXPECT_EQ(code, 125);
        texts.push_back(s);
    };
    // Blocks of 10 out of 25 samples give two reports and leave 5 samples in the open block.
    for (int i = 1; i <= 25; ++i)
        average_sample(avg, 10, "XX-TEST:BHZ", i % 2 ? 3.0 : -4.0, i, 0, sink);
    ASSERT_EQ(texts.size(), 2u);
    // For the first block, 5.500 is the mean of i from 1 to 10, 3.536 is the root mean square of
    // the samples, sqrt((5 * 9 + 5 * 16) / 10), and 4.000 is the largest absolute value, here from
    // a negative sample.
    EXPECT_EQ(texts[0], "XX-TEST:BHZ:       5.500       3.536       4.000");
    EXPECT_EQ(avg.count, 5);
}
