// The sensor catalogue: the documented values, the relations between the
// variants, and the seismometer model against scipy's zero-pole response.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

#include "tessival/spectra/noisealyze.h"
#include "tests/tessival/spectra/spectra_py.h"

using namespace tess;

// The tolerance is absolute, in the magnitude's own units, so a row with 0.0 demands exactly the
// listed double. Type 38 at its corner gives the plateau 419430.4 * 0.02 divided by the square
// root of 2.
TEST(SensorResponse, DocumentedValues) {
    struct Case {
        int type;
        double omega, magnitude, tolerance;
    } cases[] = {
        {2, 1.0, 629143236.67, 0.005},                 // STS2 at 1 rad/s
        {28, 0.01, 12582912.0, 0.0},                   // VPSD/pre: 30 K0
        {28, 500.0, 12582912.0, 0.0},                  //
        {33, 0.3, 10.0, 0.0},                          // EP/uBAR: no digitizer factor
        {33, 30.0, 10.0, 0.0},                         //
        {41, 261.77, 6.23125, 1e-9},                   // DPG/LDEO at its corner
        {17, 2.0, 419430.4 * 1.02, 1e-6},              // KVX/2G
        {26, 7.0, 419430.4, 0.0},                      // VPSD
        {30, 7.0, 419430.4 * 1.943, 1e-6},             // EP1/VPSD
        {34, 1.0, 419430.4 * 1.943 * 0.0001666, 1e-9}, // EP1/270
        {38, 1000.0, 419430.4 * 0.02, 0.01},           // MB3A well above its corner
        {38, 0.06283185307179587, 419430.4 * 0.02 / std::sqrt(2.0), 1e-6}, // at the corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sensor_type_name(c.type));
        EXPECT_NEAR(sensor_response_magnitude(c.type, c.omega), c.magnitude, c.tolerance);
    }
    // Flat above the corner: within 0.001 per cent of K0 x 1500.
    EXPECT_NEAR(sensor_response_magnitude(2, 1.0) / (kDigitizerK0 * 1500), 1.0, 1e-5);
}

// Real and imaginary parts are compared separately, so a variant must keep its base model's phase
// as well as scale its magnitude: type 8 must be 4 times type 4 in both parts.
TEST(SensorResponse, VariantsScaleTheirBaseModel) {
    struct Case {
        int type, base;
        double factor;
    } cases[] = {
        {13, 1, 80}, {5, 1, 4},    {9, 1, 30},    {14, 2, 80},
        {8, 4, 4},   {20, 18, 80}, {37, 38, 7.6}, {29, 26, 80},
    };
    for (const Case& c : cases)
        for (double w : {0.001, 0.05, 1.0, 60.0}) {
            const TComplex a = sensor_response(c.type, w), b = sensor_response(c.base, w);
            // The relative term vanishes when the base part is zero; the added 1e-12 then still
            // leaves a little room for rounding.
            EXPECT_NEAR(a.re, b.re * c.factor, 1e-9 * std::abs(b.re * c.factor) + 1e-12);
            EXPECT_NEAR(a.im, b.im * c.factor, 1e-9 * std::abs(b.im * c.factor) + 1e-12);
        }
}

TEST(SensorResponse, HighPassPoleLiesOnThePositiveAxis) {
    // s / (s - a) at s = i a: i / (i - 1) = (1 - i) / 2.
    const double a = 0.06283185307179587;
    const TComplex h = sensor_response(38, a);
    const double k = kDigitizerK0 * 0.02;
    EXPECT_NEAR(h.re / k, 0.5, 1e-12);
    // The sign tells the pole's side. A pole at -a would give i / (i + 1) = (1 + i) / 2, with the
    // same magnitude, so the magnitude check at this corner cannot tell the two apart.
    EXPECT_NEAR(h.im / k, -0.5, 1e-12);
}

TEST(SensorResponse, NamesAndBounds) {
    EXPECT_EQ(sensor_type_name(0), "none");
    EXPECT_EQ(sensor_type_name(1), "STS1");
    EXPECT_EQ(sensor_type_name(16), "STS2HG/HR-pre");
    EXPECT_EQ(sensor_type_name(25), "GS13");
    EXPECT_EQ(sensor_type_name(41), "DPG/LDEO");
    // Types outside the catalogue, on either side, must act like type 0: the name "none" and a
    // magnitude of 1.
    for (int bad : {42, 255, -1, 100000}) {
        EXPECT_EQ(sensor_type_name(bad), "none");
        EXPECT_EQ(sensor_response_magnitude(bad, 1.0), 1.0);
    }
    EXPECT_EQ(sensor_response_magnitude(0, 3.0), 1.0);
    // A zero response has a zero reciprocal, never a division by zero.
    const TComplex r = crecip({0, 0});
    EXPECT_EQ(r.re, 0.0);
    EXPECT_EQ(r.im, 0.0);
}

// Each model has a conjugate pole pair at -pole ± i pole, which means a corner at pole times the
// square root of 2 and a damping of 0.707. For 0.03702 the corner is about 0.05235 rad/s, a period
// near 120 s.
TEST(SensorResponse, SeismometersMatchScipyZeroPoleResponse) {
    ASSERT_TRUE(SpectraPy::available()) << "/usr/bin/python3 with numpy and scipy is required";
    struct Case {
        int type;
        double gain, pole;
    } cases[] = {
        {1, 2400, 0.01234},  {2, 1500, 0.03702}, {3, 1200, 0.01851}, {12, 30 * 20000.0, 0.03702},
        {18, 1200, 0.01234}, {22, 414, 4.442},   {25, 2015, 4.442},
    };
    // std::to_string keeps six decimals, so each frequency here must fit in them: 0.0005 goes out
    // as 0.000500, but 0.0000001 would reach scipy as zero.
    const std::vector<double> omegas = {0.0005, 0.01, 0.02, 0.05, 0.3, 1, 6, 30, 300};
    std::string w;
    for (double o : omegas)
        w += (w.empty() ? "" : ",") + std::to_string(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(sensor_type_name(c.type));
        SpectraPy py;
        char poles[128];
        // Seventeen significant digits bring a double back unchanged, which the 1e-12 comparison
        // below relies on.
        std::snprintf(poles, sizeof poles, "%.17g:%.17g,%.17g:%.17g", -c.pole, c.pole, -c.pole,
                      -c.pole);
        char gain[64];
        std::snprintf(gain, sizeof gain, "%.17g", kDigitizerK0 * c.gain);
        ASSERT_TRUE(py.run("zpk " + py.path("out.bin") + " " + gain + " " + poles + " " + w));
        const auto ref = py.read<double>("out.bin");
        // Stops the test before a short result could be indexed past its end.
        ASSERT_EQ(ref.size(), omegas.size());
        for (size_t k = 0; k < omegas.size(); ++k)
            EXPECT_NEAR(sensor_response_magnitude(c.type, omegas[k]) / ref[k], 1.0, 1e-12)
                << omegas[k];
    }
}

TEST(SensorResponse, PressureGaugeModel) {
    // C s^2 (s + 11656) / ((s + 0.016667)(s + 57.471)(s + 100)(s + 0.21277)(s + 1655.6)),
    // evaluated here with std::complex as a second computation.
    for (int type : {39, 40})
        for (double w : {0.001, 0.1, 10.0, 2000.0}) {
            const std::complex<double> s(0, w);
            // The two types share poles and zeros and differ only in this constant.
            const double C = 820.279 * (type == 39 ? 503000 : 1340);
            const auto h =
                C * s * s * (s + 11656.0) /
                ((s + 0.016667) * (s + 57.471) * (s + 100.0) * (s + 0.21277) * (s + 1655.6));
            // Only magnitudes are compared, so this check says nothing about the phase.
            EXPECT_NEAR(sensor_response_magnitude(type, w) / std::abs(h), 1.0, 1e-12);
        }
}
