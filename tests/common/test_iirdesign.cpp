// The Butterworth section design: sections worked out by hand, the refusals,
// and what makes a section Butterworth: unit gain in the pass band and half
// the power at the corner.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "common/iirdesign.h"

namespace {

TEST(IirSectionDesign, WorkedSections) {
    const double r2 = std::sqrt(2.0);
    const double g = 1 / (2 + r2);
    struct {
        const char* name;
        int poles;
        bool high_pass;
        std::vector<double> b, a;
    } cases[] = {
        {"1 pole low", 1, false, {0.5, 0.5}, {1, 0}},
        {"1 pole high", 1, true, {0.5, -0.5}, {1, 0}},
        {"2 poles low", 2, false, {g, 2 * g, g}, {1, 0, (2 - r2) / (2 + r2)}},
        {"2 poles high", 2, true, {g, -2 * g, g}, {1, 0, (2 - r2) / (2 + r2)}},
    };
    for (const auto& c : cases) {
        TIirCoefficients s;
        ASSERT_TRUE(design_iir_section(c.poles, 0.25, c.high_pass, s)) << c.name;
        for (size_t i = 0; i < s.b.size(); ++i) {
            EXPECT_NEAR(s.b[i], i < c.b.size() ? c.b[i] : 0, 1e-15) << c.name << " b" << i;
            EXPECT_NEAR(s.a[i], i < c.a.size() ? c.a[i] : 0, 1e-15) << c.name << " a" << i;
        }
    }
}

TEST(IirSectionDesign, RefusesWhatCannotBeDesigned) {
    struct {
        int poles;
        double ratio;
    } cases[] = {{0, 0.1}, {9, 0.1},  {-1, 0.1}, {2, 0.0},
                 {2, 0.5}, {2, -0.1}, {2, 0.7},  {2, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& c : cases) {
        TIirCoefficients s;
        s.b.fill(5);
        s.a.fill(5);
        EXPECT_FALSE(design_iir_section(c.poles, c.ratio, false, s)) << c.poles << " " << c.ratio;
        EXPECT_EQ(s.b, decltype(s.b){}) << c.poles << " " << c.ratio;
        EXPECT_EQ(s.a, decltype(s.a){}) << c.poles << " " << c.ratio;
    }
}

// |H| at `cycles` per sample.
double gain_at(const TIirCoefficients& s, int poles, double cycles) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * cycles); // 1/z
    std::complex<double> b = 0, a = 0, p = 1;
    for (int i = 0; i <= poles; ++i, p *= z1) {
        b += s.b[size_t(i)] * p;
        a += s.a[size_t(i)] * p;
    }
    return std::abs(b / a);
}

TEST(IirSectionDesign, UnitPassBandAndHalfPowerAtTheCorner) {
    for (int poles = 1; poles <= kMaxIirPoles; ++poles)
        // Corners well away from 0: there the expanded polynomials of a section
        // of many poles (the form sections are held in) lose their precision.
        for (double ratio : {0.05, 0.1, 0.25, 0.45})
            for (bool high : {false, true}) {
                SCOPED_TRACE(std::to_string(poles) + " poles, ratio " + std::to_string(ratio) +
                             (high ? " high" : " low"));
                TIirCoefficients s;
                ASSERT_TRUE(design_iir_section(poles, ratio, high, s));
                EXPECT_DOUBLE_EQ(s.a[0], 1.0);
                for (int i = poles + 1; i <= kMaxIirPoles; ++i) {
                    EXPECT_EQ(s.b[size_t(i)], 0.0);
                    EXPECT_EQ(s.a[size_t(i)], 0.0);
                }
                EXPECT_NEAR(gain_at(s, poles, high ? 0.5 : 0.0), 1.0, 1e-9);
                EXPECT_NEAR(gain_at(s, poles, ratio), std::sqrt(0.5), 1e-6);
            }
}

} // namespace
