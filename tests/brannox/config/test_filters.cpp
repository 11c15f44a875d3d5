// FIR filter list and the `fir` file as Brannox loads them; IIR section
// design and cascades against scipy.signal (the system's /usr/bin/python3).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/brannox/config/config_fixture.h"

namespace {

// ---- The system's Python as the independent reference.

bool scipy_available() {
    // The second check catches an interpreter without the packages; either way the callers skip
    // instead of failing.
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    return std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0;
}

// Runs the script with the input on its stdin and returns the numbers it prints. A script that
// fails yields a short or empty vector, not an error, so callers must check the size before
// indexing. The process id in the path keeps test processes running side by side apart.
std::vector<double> run_python(const std::string& script, const std::string& input) {
    const std::string dir = ::testing::TempDir() + "brannox_py_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // The unnamed streams close at the end of their statements, so both files are complete before
    // the command starts.
    std::ofstream(dir + "/s.py") << script;
    std::ofstream(dir + "/in.txt") << input;
    std::string out;
    const std::string cmd = "/usr/bin/python3 " + dir + "/s.py < " + dir + "/in.txt";
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    // Only after pclose, which waits for the script to end and so to be done with its files.
    std::filesystem::remove_all(dir);
    std::vector<double> v;
    std::istringstream in(out);
    double x;
    // Stops at the first word that does not read as a number, dropping the rest.
    while (in >> x)
        v.push_back(x);
    return v;
}

std::string fir_file(const std::string& text) {
    // One path per process and test: a second call in the same test overwrites the first text, so
    // each file must be loaded before the next is written.
    const std::string path = ::testing::TempDir() + "brannox_fir_" + std::to_string(::getpid()) +
                             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

// ---- FIR.

TEST(FirFilters, BuiltInsFirst) {
    TFirFilterList list;
    std::vector<std::string> log;
    // The path does not exist, and the exact match of the log shows that a missing file adds no
    // line of its own.
    load_fir_filters(list, "/nonexistent/fir", [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(log, (std::vector<std::string>{"FIR filter DEC10 loaded with 400 points.",
                                             "FIR filter VLP389 loaded with 389 points.",
                                             "FIR filter ULP379 loaded with 379 points."}));
    // The delay is (points - 1) / 2, the centre of a symmetric filter: 399 / 2 = 199.5 for 400
    // points, 388 / 2 = 194 for 389.
    struct Case {
        const char* name;
        int points;
        double delay;
        double sum;
    } cases[] = {{"DEC10", 400, 199.5, 1.00615},
                 {"VLP389", 389, 194, 0.99120},
                 {"ULP379", 379, 189, 0.98951}};
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const TFirFilter& f = *list[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.name, cases[i].name);
        EXPECT_EQ(f.id, i);
        EXPECT_EQ(f.points, cases[i].points);
        EXPECT_EQ(f.decimation, 10);
        EXPECT_DOUBLE_EQ(f.delay, cases[i].delay);
        double sum = 0;
        for (int k = 0; k < f.points; ++k) {
            sum += f.coefficients[size_t(k)];
            // Linear phase: DEC10's second half mirrors the half the table keeps.
            EXPECT_EQ(f.coefficients[size_t(k)], f.coefficients[size_t(f.points - 1 - k)]);
        }
        // The sum is the filter's gain at frequency zero, hence near 1; the expected values carry
        // five decimals, which sets the tolerance.
        EXPECT_NEAR(sum, cases[i].sum, 1e-5);
    }
}

TEST(FirFilters, TheFileAsBrannoxLoadsIt) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> log;     // lines after the three built-ins
        std::vector<std::string> boxes;   // error boxes
        std::vector<double> coefficients; // of the last filter loaded
        double delay;
    };
    // 201 values are the full first half of a symmetric 401-point filter, so the definition is
    // complete and only its point count gets it refused.
    std::string big = "1\nBIG\n401\n1\n10\n";
    for (int i = 0; i < 201; ++i)
        big += "0.001 ";
    // Where a name is dropped, its values must still be read past, or the next definition would
    // start in the wrong place: MYLP loads after the dropped dec10. A bad number ends the reading
    // instead, so THREE never appears.
    const Case cases[] = {
        {"symmetric: the first half listed",
         "1\nMYLP a comment\n4\n2.0\n5\n0.1 0.15\n",
         {"FIR filter MYLP loaded with 4 points."},
         {},
         {0.2, 0.3, 0.3, 0.2},
         1.5},
        {"DELAY=3 lists every point",
         "1\nMYLP\n4\n2.0\n5 DELAY=3\n0.1 0.15 0.15 0.1\n",
         {"FIR filter MYLP loaded with 4 points."},
         {},
         {0.2, 0.3, 0.3, 0.2},
         3},
        {"delay 3",
         "1\nD\n2\n1\n2 delay 3\n1 2\n",
         {"FIR filter D loaded with 2 points."},
         {},
         {1, 2},
         3},
        {"DELAY=x is 0",
         "1\nD\n2\n1\n2 DELAY=x\n1 2\n",
         {"FIR filter D loaded with 2 points."},
         {},
         {1, 2},
         0},
        {"odd symmetric: the last value listed is the centre",
         "1\nODD\n5\n1\n2\n0.1 0.2 0.4\n",
         {"FIR filter ODD loaded with 5 points."},
         {},
         {0.1, 0.2, 0.4, 0.2, 0.1},
         2},
        {"a built-in's name in lower case is dropped, as is a second MYLP",
         "3\ndec10\n2\n1\n1\n1\nMYLP\n2\n1\n1\n7\nmylp\n2\n1\n1\n9\n",
         {"FIR filter MYLP loaded with 2 points."},
         {},
         {7, 7},
         0.5},
        {"a count above the definitions",
         "2\nONE\n2\n1\n1\n3\n",
         {"FIR filter ONE loaded with 2 points.", "FIR file ends before its 2 filter definitions"},
         {},
         {3, 3},
         0.5},
        {"a bad number stops reading, earlier filters kept",
         "3\nONE\n2\n1\n1\n3\nTWO\n2\n1\n1\nabc\nTHREE\n2\n1\n1\n4\n",
         {"FIR filter ONE loaded with 2 points."},
         {"'abc' is not a valid floating point value"},
         {3, 3},
         0.5},
        {"401 points", big, {"FIR filter BIG has more than 400 points, not loaded"}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture per case keeps one case's boxes out of the next one's comparison.
        platform::MessageCapture boxes;
        TFirFilterList list;
        std::vector<std::string> log;
        load_fir_filters(list, fir_file(c.text), [&](const std::string& l) { log.push_back(l); });
        // Skips the three built-in lines, which BuiltInsFirst checks.
        EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()), c.log);
        EXPECT_EQ(boxes.texts(), c.boxes);
        // No coefficients marks a case whose filter is refused, leaving the built-ins alone in the
        // list.
        if (c.coefficients.empty()) {
            EXPECT_EQ(list.size(), 3u);
            continue;
        }
        // Filters from the file are appended behind the built-ins, so the last one is the case's.
        const TFirFilter& f = *list.back();
        ASSERT_EQ(f.points, int(c.coefficients.size()));
        for (size_t i = 0; i < c.coefficients.size(); ++i)
            EXPECT_DOUBLE_EQ(f.coefficients[i], c.coefficients[i]) << i;
        EXPECT_DOUBLE_EQ(f.delay, c.delay);
        EXPECT_EQ(f.id, 0); // until a token names it
    }
}

TEST(FirFilters, Lookups) {
    TFirFilterList list;
    load_fir_filters(list, fir_file("1\nMYLP\n2\n1\n1\n1\n"), nullptr);
    EXPECT_EQ(find_fir_by_id(list, 0), list[0].get()); // DEC10, never MYLP's 0
    EXPECT_EQ(find_fir_by_id(list, 2), list[2].get());
    // The list has an entry at position 3, but its id is 0: the search goes by id, not by
    // position.
    EXPECT_EQ(find_fir_by_id(list, 3), nullptr);
    EXPECT_EQ(find_fir_by_name(list, "vlp389"), list[1].get());
    // Case is ignored, but the whole name must match; a leading part is not enough.
    EXPECT_EQ(find_fir_by_name(list, "MYL"), nullptr);
    list[3]->id = 7;
    list[1]->id = 9;
    // Built-ins get their position back as id, and a filter from the file returns to 0.
    reset_fir_ids(list);
    EXPECT_EQ(list[1]->id, 1);
    EXPECT_EQ(list[3]->id, 0);
}

// ---- IIR.

TEST(IirDesign, TheWorkedSections) {
    // At a quarter of the sample rate the bilinear transform's tan(pi * 0.25) is 1, so the
    // two-pole Butterworth reduces to (1 + z)^2 over (2 + sqrt 2) + (2 - sqrt 2) z^2, with z the
    // one-sample delay. Dividing by 2 + sqrt 2 gives g, about 0.2929, and a last term of 0.1716,
    // stored negated. At frequency zero the low pass gives 4g / 1.1716 = 1.
    const double g = 1 / (2 + std::sqrt(2.0));
    struct Case {
        uint8_t poles, high_pass;
        std::vector<double> numerator, denominator;
    } cases[] = {
        {2, 0, {g, 2 * g, g}, {1, 0, -(2 - std::sqrt(2.0)) / (2 + std::sqrt(2.0))}},
        {1, 0, {0.5, 0.5}, {1, 0}},
        {2, 1, {g, -2 * g, g}, {1, 0, -(2 - std::sqrt(2.0)) / (2 + std::sqrt(2.0))}},
    };
    for (const Case& c : cases) {
        TIirSection s;
        s.poles = c.poles;
        s.high_pass = c.high_pass;
        // 0.25 is exact in a float, so the result can be held to 1e-15.
        s.corner = 0.25f;
        ASSERT_TRUE(fill_iir_coefficients(s));
        for (size_t i = 0; i < c.numerator.size(); ++i) {
            EXPECT_NEAR(s.numerator[i], c.numerator[i], 1e-15);
            EXPECT_NEAR(s.denominator[i], c.denominator[i], 1e-15);
        }
    }
}

TEST(IirDesign, SectionsThatCannotBeDesignedGetZeroCoefficients) {
    struct Case {
        int poles;
        // Poles must be 1 to 8, and the corner above 0 and below 0.5, half the sample rate. NaN
        // must be refused too, although it compares false with either limit.
        float corner;
    } cases[] = {{0, 0.1f}, {9, 0.1f}, {2, 0.0f}, {2, 0.5f}, {2, -0.1f}, {2, NAN}};
    for (const Case& c : cases) {
        TIirSection s;
        s.poles = uint8_t(c.poles);
        s.corner = c.corner;
        // A leftover value, to show that a refused design clears the coefficients and does not
        // just leave them alone.
        s.numerator[0] = 5;
        EXPECT_FALSE(fill_iir_coefficients(s)) << c.poles << " " << c.corner;
        EXPECT_EQ(s.numerator, (std::array<double, 9>{}));
    }
}

TEST(IirDesign, EqualsScipyButterworth) {
    if (!scipy_available()) GTEST_SKIP() << "numpy/scipy not available";
    // One line per case: poles, corner, high pass; scipy's b then a.
    std::string input;
    std::vector<TIirSection> sections;
    // 8 orders, 4 corners and both kinds make 64 designs, all sent to one Python run, as starting
    // the interpreter for each would be slow.
    for (int n = 1; n <= 8; ++n)
        for (float c : {0.001f, 0.05f, 0.25f, 0.45f})
            for (int hp = 0; hp <= 1; ++hp) {
                TIirSection s;
                s.poles = uint8_t(n);
                s.corner = c;
                s.high_pass = uint8_t(hp);
                ASSERT_TRUE(fill_iir_coefficients(s));
                sections.push_back(s);
                char line[64];
                // 17 digits pass on the exact value of the float, so scipy designs for the same
                // corner: 0.05f is not quite 0.05.
                std::snprintf(line, sizeof line, "%d %.17g %d\n", n, double(c), hp);
                input += line;
            }
    // scipy counts the corner in units of half the sample rate, hence the factor 2: 0.25 here is
    // 0.5 there. repr prints enough digits to read back the same double.
    const std::vector<double> ref = run_python(R"(
import sys
from scipy import signal
for line in sys.stdin:
    n, c, hp = line.split()
    b, a = signal.butter(int(n), 2 * float(c), 'highpass' if hp == '1' else 'lowpass')
    print(' '.join(repr(float(x)) for x in list(b) + list(a)))
)",
                                               input);
    // Walks the flat list of numbers: a case with n poles takes n + 1 values of b, then n + 1 of
    // a, so two poles take 6.
    size_t at = 0;
    for (const TIirSection& s : sections) {
        SCOPED_TRACE("poles " + std::to_string(s.poles) + " corner " + std::to_string(s.corner) +
                     (s.high_pass ? " high" : " low"));
        const int n = s.poles;
        // Ends the test when the script printed too little, before the loops read past the end of
        // ref.
        ASSERT_LE(at + 2 * size_t(n + 1), ref.size());
        auto close = [](double ours, double theirs, double scale) {
            return std::fabs(ours - theirs) <= 1e-12 * scale;
        };
        // b and a are scaled apart because a low corner makes the low pass b tiny beside a; one
        // common scale would hide errors in b. Measuring against the largest coefficient also
        // spares the small ones an unfair relative test.
        double bscale = 0, ascale = 0;
        for (int i = 0; i <= n; ++i) {
            bscale = std::max(bscale, std::fabs(ref[at + size_t(i)]));
            ascale = std::max(ascale, std::fabs(ref[at + size_t(n + 1 + i)]));
        }
        for (int i = 0; i <= n; ++i) {
            EXPECT_PRED3(close, s.numerator[size_t(i)], ref[at + size_t(i)], bscale) << "b" << i;
            // The stored denominator is -A (A0 stays 1).
            const double a = ref[at + size_t(n + 1 + i)];
            EXPECT_PRED3(close, s.denominator[size_t(i)], i == 0 ? a : -a, ascale) << "a" << i;
        }
        at += 2 * size_t(n + 1);
    }
    // Nothing may be left over, which would mean the two sides disagree on the number of values
    // per case.
    EXPECT_EQ(at, ref.size());
}

TEST(IirDesign, ACascadeWithGainEqualsChainedLfilter) {
    if (!scipy_available()) GTEST_SKIP() << "numpy/scipy not available";
    TTokenIirFilter f;
    f.sections = 4;
    f.gain = 3.5f;
    f.rate = 100;
    const struct {
        int poles;
        float corner;
        int hp;
    } sections[4] = {{2, 0.1f, 0}, {4, 0.02f, 1}, {3, 0.3f, 0}, {8, 0.2f, 0}};
    // Each section is designed here by the code that EqualsScipyButterworth checks, so this test
    // is about running them in a chain: 2 + 4 + 3 + 8 = 17 poles, with a high pass among the low
    // passes.
    for (int k = 0; k < 4; ++k) {
        TIirSection& s = f.section[size_t(k)];
        s.poles = uint8_t(sections[k].poles);
        s.corner = sections[k].corner;
        s.high_pass = uint8_t(sections[k].hp);
        ASSERT_TRUE(fill_iir_coefficients(s));
    }
    // The fixed seed repeats the same input on each run, so a failure can be reproduced.
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<double> x(10000);
    for (double& v : x)
        v = u(rng);
    // Each section's coefficients as we hold them (the gain on the first);
    // scipy runs them one after the other.
    std::ostringstream o;
    // 17 significant digits carry a double through text unchanged.
    o.precision(17);
    o << f.gain << "\n";
    for (int k = 0; k < 4; ++k) {
        const TIirSection& s = f.section[size_t(k)];
        for (int i = 0; i <= s.poles; ++i)
            o << s.numerator[size_t(i)] << " ";
        o << "\n";
        // Turns the stored signs back into the form lfilter expects, with a leading 1.
        for (int i = 0; i <= s.poles; ++i)
            o << (i == 0 ? 1.0 : -s.denominator[size_t(i)]) << " ";
        o << "\n";
    }
    for (double v : x)
        o << v << " ";
    o << "\n";
    const std::vector<double> ref = run_python(R"(
import sys
from scipy import signal
lines = sys.stdin.read().split('\n')
gain = float(lines[0])
y = [float(v) for v in lines[9].split()]
for k in range(4):
    b = [float(v) for v in lines[1 + 2 * k].split()]
    a = [float(v) for v in lines[2 + 2 * k].split()]
    if k == 0:
        b = [gain * v for v in b]
    y = signal.lfilter(b, a, y)
print('\n'.join(repr(float(v)) for v in y))
)",
                                               o.str());
    // Also catches a script that failed, as ref is indexed by sample below.
    ASSERT_EQ(ref.size(), x.size());
    // First and last section, both included: the reference runs all four.
    TIirCascade c = make_iir_cascade(f, 0, 3);
    double worst = 0, peak = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // The cascade carries its state from one sample to the next, so the samples must go
        // through once and in order.
        const double y = iir_cascade_step(c, x[i]);
        worst = std::max(worst, std::fabs(y - ref[i]));
        peak = std::max(peak, std::fabs(ref[i]));
    }
    // Measured against the peak, not sample by sample: rounding fed back through the poles does
    // not shrink where the output happens to pass near zero.
    EXPECT_LE(worst, 1e-9 * peak);
}

TEST(IirLookups, ByNumberAndByName) {
    TIirFilterList list;
    for (const char* n : {"LP2", "HP4"}) {
        auto f = std::make_unique<TTokenIirFilter>();
        f->name = n;
        // The size before the push, so LP2 gets 0 and HP4 gets 1; 2 is the first id not in use.
        f->id = uint8_t(list.size());
        list.push_back(std::move(f));
    }
    EXPECT_EQ(find_iir_by_id(list, 1), list[1].get());
    EXPECT_EQ(find_iir_by_id(list, 2), nullptr);
    EXPECT_EQ(find_iir_by_name(list, "hp4"), list[1].get());
    EXPECT_EQ(find_iir_by_name(list, "HP"), nullptr);
}
