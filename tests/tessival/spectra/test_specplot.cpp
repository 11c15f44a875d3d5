// The spectrum picture on a recording target: noise models, units, grid and
// labels, legend indices and colours, the pick analysis with THD and SNR, and
// the preview's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tessival/spectra/noisealyze.h"
#include "tessival/spectra/specplot.h"
#include "tessival/spectra/teksim.h"
#include "tests/tessival/spectra/record_surface.h"

using namespace tess;

namespace {

// A single record with bands at the given centres (Hz), all at one level.
tanspectrum flat_record(std::vector<double> centres, float level) {
    // The bands keep the order of the centres passed in, and callers list them highest first.
    // ncoef and width are just 1, so only centre and level matter to the drawn curve.
    tanspectrum r;
    for (double c : centres) {
        TSpectrumBand b;
        b.ncoef = 1;
        b.centre = float(c);
        b.width = 1;
        b.apsd = level;
        r.bands.push_back(b);
    }
    // band_count is held apart from the vector and has to agree with its size. The name keeps five
    // leading blanks, which the legend test needs to show how labels are joined.
    r.band_count = int32_t(r.bands.size());
    r.name_a = "     HHZ,DS:none";
    return r;
}

// Converts through the windows that the last paint_spectrum left in the tek state, so it is only
// meaningful after a paint. The 0 for x is arbitrary, as only y is returned.
int pixel_y(double db) {
    const TTekPoint v = tek_user_to_screen(0, db);
    return tek_to_pixel(v.x, v.y).y;
}

} // namespace

// With an empty group and no items, only the noise models can leave red lines. The two are told
// apart by pen: solid and three wide, or style 3 and one wide.
TEST(SpectrumPlot, NoiseModelOneIsRedAndThreeWide) {
    RecordSurface box(1200, 900);
    tek_init(&box, nullptr);
    tanspectrumgroup g;
    TSpectrumPlotSettings s;
    paint_spectrum(g, {}, s, {});
    int thick = 0, dashed = 0;
    for (const auto& l : box.lines) {
        if (l.rgb != 0xFF0000) continue;
        if (l.width == 3 && l.style == 0) ++thick;
        if (l.width == 1 && l.style == 3) ++dashed;
    }
    EXPECT_GT(thick, 50);
    EXPECT_GT(dashed, 50);
    // Unchecking the models leaves them out.
    box.clear();
    // The surface was cleared first because it gathers lines over all paints; the red ones from
    // the first paint would otherwise fail the check below.
    s.lnm = false;
    paint_spectrum(g, {}, s, {});
    for (const auto& l : box.lines)
        EXPECT_NE(l.rgb, 0xFF0000u);
    // The tables are bounded.
    EXPECT_EQ(noise_model_level(2, 10), 0.0);
    // Valid models are 0 and 1 and valid points 0 to 239. Model 2 and point 240 are each one past
    // the end and give 0.0 rather than a read outside the table.
    EXPECT_EQ(noise_model_level(0, 240), 0.0);
    EXPECT_FLOAT_EQ(float(noise_model_level(0, 0)), -153.4f);
    EXPECT_FLOAT_EQ(float(noise_model_level(1, 239)), -161.9f);
    EXPECT_DOUBLE_EQ(noise_model_frequency(0), 0.0001059);
    EXPECT_DOUBLE_EQ(noise_model_frequency(239), 100.0);
}

TEST(SpectrumPlot, VelocityLiesBelowAccelerationAtOneHertz) {
    // Going from acceleration to velocity divides by 2 pi f, which at 1 Hz is 20 log10(6.2832) =
    // 15.96 dB. Displacement divides twice, hence 31.93 dB. Pressure is not converted.
    EXPECT_NEAR(unit_lowering(TSpectrumUnit::Vel, 1.0), 15.96, 0.005);
    EXPECT_NEAR(unit_lowering(TSpectrumUnit::Disp, 1.0), 31.92, 0.01);
    EXPECT_EQ(unit_lowering(TSpectrumUnit::Pa, 1.0), 0.0);
    // The drawn curve: its 1 Hz point moves down by 15.96 dB.
    tanspectrumgroup g;
    g.singles[0] = flat_record({2.0, 1.0, 0.5}, -150);
    // Besides returning the list entries, this call writes each record's legend_index into g, so
    // it has to come before the paint that colours the curves.
    auto items = build_spectrum_items(g);
    items[0].checked = true;
    for (auto unit : {TSpectrumUnit::Acc, TSpectrumUnit::Vel}) {
        RecordSurface box(1200, 900);
        tek_init(&box, nullptr);
        TSpectrumPlotSettings s;
        s.unit = unit;
        // The record has legend index 0, so the bias alone picks the colour. Blue keeps the curve
        // apart from the red noise models and the grey grid when the lines are searched.
        s.colour_bias = 1; // blue
        paint_spectrum(g, items, s, {});
        // Taken after the paint, since pixel_y needs its windows. Both levels, -150 and -165.96,
        // lie inside the default -200 .. -120 range, so clipping does not move the point.
        const int expect = pixel_y(unit == TSpectrumUnit::Acc ? -150 : -150 - 15.9636);
        bool found = false;
        // The default frequency axis is logarithmic, so user x = 0 is log10 of 1 Hz. The y passed
        // along has no effect on the x that is read back.
        const int x1hz = tek_to_pixel(tek_user_to_screen(0, 0).x, 0).x;
        for (const auto& l : box.lines)
            if (l.rgb == 0x0000FF && l.x1 == x1hz) {
                EXPECT_NEAR(l.y1, expect, 1);
                found = true;
            }
        // Without this flag a curve that never reached the 1 Hz column would pass, because the
        // loop would then compare nothing.
        EXPECT_TRUE(found);
    }
}

TEST(SpectrumPlot, DbGridAndLabels) {
    // The step shrinks with the dB span: 80 gives 10, 30 gives 5, 15 gives 2 and 5 gives 1. The
    // labels carry a trailing blank, and the last two lists are samples rather than the full set.
    struct Case {
        std::string lo, hi;
        int step;
        std::vector<std::string> labels;
    } cases[] = {
        {"-200", "-120", 10, {"-200 ", "-180 ", "-160 ", "-140 ", "-120 "}},
        {"-150", "-120", 5, {"-150 ", "-145 ", "-140 ", "-135 ", "-130 ", "-125 ", "-120 "}},
        {"-130", "-115", 2, {"-130 ", "-128 ", "-116 "}},
        {"-125", "-120", 1, {"-125 ", "-121 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo + " .. " + c.hi);
        RecordSurface box(1200, 900);
        tek_init(&box, nullptr);
        tanspectrumgroup g;
        TSpectrumPlotSettings s;
        s.db_min = c.lo;
        s.db_max = c.hi;
        s.lnm = false;
        paint_spectrum(g, {}, s, {});
        for (const auto& l : c.labels)
            EXPECT_NE(box.find_text(l), nullptr) << l;
        // Horizontal grey lines: one per step inside the range.
        int rows = 0, wide = 0;
        // Equal y at both ends keeps the vertical grid lines out of the count.
        for (const auto& l : box.lines)
            if (l.rgb == 0x808080 && l.y0 == l.y1) {
                ++rows;
                if (l.width == 2) ++wide;
            }
        const int lo = std::stoi(c.lo), hi = std::stoi(c.hi);
        // Both ends count, hence the + 1: -200 .. -120 by 10 has 9 rows. The division truncates,
        // so -130 .. -115 by 2 has 8, ending at -116.
        EXPECT_EQ(rows, (hi - lo) / c.step + 1);
        int twenties = 0;
        // Multiples of 20 are drawn two wide. For -150 .. -120 by 5 these are -140 and -120. A
        // remainder of zero is zero for negative values too, so the test needs no sign handling.
        for (int v = lo; v <= hi; ++v)
            if (v % 20 == 0 && v % c.step == 0) ++twenties;
        EXPECT_EQ(wide, twenties);
    }
    // The 80-dB span has no label between the multiples of 20.
    RecordSurface box(1200, 900);
    // The surfaces of the loop are gone by now, so the new one has to be attached before anything
    // is painted.
    tek_init(&box, nullptr);
    tanspectrumgroup g;
    paint_spectrum(g, {}, TSpectrumPlotSettings{}, {});
    EXPECT_EQ(box.find_text("-190 "), nullptr);
    EXPECT_NE(box.find_text("Acc PSD"), nullptr);
    EXPECT_NE(box.find_text("Frequency (Hz)"), nullptr);
    EXPECT_NE(box.find_text("Power Spectral Density (dB)"), nullptr);
    EXPECT_NE(box.find_text("0.00100"), nullptr);
    EXPECT_NE(box.find_text("10.00000"), nullptr);
    EXPECT_TRUE(box.has_text_prefix("Vorlanix Tessival "));
}

TEST(SpectrumPlot, UnreadableLimitsTakeTheDefaults) {
    TSpectrumPlotSettings s;
    s.f_min = "abc";
    // This parses as a number but lies above the default maximum of -120, so the dB pair falls
    // back to -200 and -120. The text in f_min is not a number at all.
    s.db_min = "-50";
    TSpectrumAxes a = spectrum_axes(s);
    EXPECT_EQ(a.f_min, 0.001);
    EXPECT_EQ(a.f_max, 10);
    EXPECT_EQ(a.db_min, -200);
    EXPECT_EQ(a.db_max, -120);
    s = {};
    s.f_max = "0.0001"; // below fmin
    EXPECT_EQ(spectrum_axes(s).f_max, 10);
    s = {};
    // On the linear axis the lower limit comes out as 0 instead of the logarithmic 0.001. A tick
    // of 0 could not step along the axis, so 1 replaces it.
    s.lin_freq = true;
    s.f_tick = "0";
    a = spectrum_axes(s);
    EXPECT_EQ(a.f_min, 0);
    EXPECT_EQ(a.f_tick, 1);
}

TEST(SpectrumPlot, LegendIndicesAndColours) {
    tanspectrumgroup g;
    for (int k = 0; k < 3; ++k)
        g.singles[size_t(k)] = flat_record({1.0, 0.5}, -150);
    for (int k = 0; k < 3; ++k) {
        g.pairs[size_t(k)] = flat_record({1.0, 0.5}, -150);
        g.pairs[size_t(k)].name_b = "     HHN,DS:none";
    }
    const auto items = build_spectrum_items(g);
    ASSERT_EQ(items.size(), 6u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(g.singles[size_t(k)].legend_index, k);
        // With three singles present the pairs continue the numbering at 3, so no two of the six
        // curves share an index.
        EXPECT_EQ(g.pairs[size_t(k)].legend_index, 3 + k);
    }
    // The first name loses its leading blanks, while the second keeps its five after the star and
    // a blank.
    EXPECT_EQ(items[3].text, "HHZ,DS:none *      HHN,DS:none");
    EXPECT_EQ(spectrum_curve_colour(0, 5), 0xFF0000u);
    EXPECT_EQ(spectrum_curve_colour(0, 0), 0x000000u);
    EXPECT_EQ(spectrum_curve_colour(18, 1), 0x000000u); // wraps round the 19 colours
    // A negative index does not wrap round the table; it has a colour of its own.
    EXPECT_EQ(spectrum_curve_colour(-1, 0), 0x4FD8F0u);
    EXPECT_EQ(label_field(items[3].text, 1), "HHZ");
    // Fields count from 1 and the star is not one of them: HHZ, DS, none, HHN, DS, none. Asking
    // past the sixth gives an empty string.
    EXPECT_EQ(label_field(items[3].text, 4), "HHN");
    EXPECT_EQ(label_field(items[3].text, 6), "none");
    EXPECT_EQ(label_field(items[3].text, 8), "");
}

TEST(SpectrumPlot, ThdPickOfThreeHarmonics) {
    // 5 Hz with its second and third harmonics at 100 sps, linear bands.
    const double A1 = 1000, A2 = 50, A3 = 20, fs = 100;
    const int32_t n = 100000;
    std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
    TSpectrumTrace& t = slots[0];
    t.name = "     HHZ,DS:none";
    t.samples.assign(size_t(n) + 10, 0.0);
    // The fixed seed gives the same noise in each run, which the narrow tolerances below rely on.
    std::mt19937_64 rng{21};
    std::normal_distribution<double> noise(0, 1);
    for (int32_t k = 0; k < n; ++k) {
        const double x = 2 * M_PI * 5.0 * k / fs;
        t.samples[size_t(k)] =
            A1 * std::sin(x) + A2 * std::sin(2 * x + 0.3) + A3 * std::sin(3 * x + 1.1) + noise(rng);
    }
    tanspectrumgroup g;
    int32_t zoom = 1;
    double rate = fs;
    compute_spectra(slots, 1, n, zoom, false, false, rate, g, 6, 1000);
    auto items = build_spectrum_items(g);
    ASSERT_EQ(items.size(), 1u);
    // Checked puts the curve in the picture; highlighted makes the pick measure it.
    items[0].checked = items[0].highlighted = true;

    RecordSurface box(1200, 900);
    tek_init(&box, nullptr);
    TSpectrumPlotSettings s;
    s.db_min = "-60";
    s.db_max = "100";
    s.f_min = "0.1";
    s.f_max = "50";
    s.thd = true;
    // The paint has to precede px, which maps through the windows it sets.
    paint_spectrum(g, items, s, {});
    auto px = [&](double f, double db) {
        const TTekPoint v = tek_user_to_screen(spectrum_x(s, f), spectrum_y(s, db));
        return tek_to_pixel(v.x, v.y);
    };
    // The rectangle spans 4 to 6 Hz, so it holds the 5 Hz fundamental but neither harmonic at 10
    // or 15 Hz; the pick has to find those itself.
    const TTekPoint a = px(4.0, 0), b = px(6.0, 60);
    const auto texts = spectrum_pick(g, items, s, a.x, a.y, b.x, b.y);
    // Harmonic power over fundamental power: (2500 + 400) / 1000000 = 0.0029, or about -25.4 dB.
    // The factor 1/2 of each sine's mean square cancels, and the phases do not matter.
    const double expect = 10 * std::log10((A2 * A2 + A3 * A3) / (A1 * A1));
    EXPECT_NEAR(g.singles[0].thd, expect, 0.2);
    EXPECT_GT(g.singles[0].snr, 20);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("rms=", 0), 0u);
    EXPECT_EQ(texts[2].rfind("f(mHz)=", 0), 0u);
    // The band RMS of the rectangle is the fundamental's RMS, A1 / sqrt 2.
    EXPECT_NEAR(std::stod(texts[0].substr(4)), A1 / std::sqrt(2.0), A1 * 0.01);

    // The header line appears at the next repaint, and goes when THD is cleared.
    box.clear();
    paint_spectrum(g, items, s, {});
    EXPECT_TRUE(box.has_text_prefix("RMS="));
    clear_thd(g);
    box.clear();
    // The surface was cleared again beforehand, as the "RMS=" text of the previous paint would
    // still be found.
    paint_spectrum(g, items, s, {});
    EXPECT_FALSE(box.has_text_prefix("RMS="));

    // A rectangle with a corner outside the plot does nothing.
    EXPECT_TRUE(spectrum_pick(g, items, s, 1, 1, b.x, b.y).empty());
}

TEST(SpectrumPlot, HarmonicBandsAndTheLastBand) {
    tanspectrum r;
    for (int k = 0; k < 40; ++k) {
        TSpectrumBand b;
        // Band k sits at 20 - 0.5 k Hz, so 10 Hz is band 20 and 0.5 Hz is band 39, the last one.
        b.centre = float(20.0 - 0.5 * k); // 20 .. 0.5 Hz, highest first
        b.width = 500;
        b.apsd = -100;
        r.bands.push_back(b);
    }
    r.band_count = 40;
    // 10 Hz +- 6.6 per cent: 9.5 .. 10.5 Hz, bands 19 .. 21.
    TBandRange h = find_harmonic_bands(r, 1, 10.0);
    EXPECT_EQ(h.first, 19);
    EXPECT_EQ(h.last, 21);
    // The second harmonic of 5 Hz: +- 3.3 per cent of 10 Hz, the peak alone.
    h = find_harmonic_bands(r, 2, 5.0);
    // The window is 9.67 .. 10.33 Hz, which misses the neighbours at 9.5 and 10.5 Hz.
    EXPECT_EQ(h.first, h.last);
    // A peak at the lowest band is no range.
    h = find_harmonic_bands(r, 1, 0.5);
    EXPECT_EQ(h.first, h.last);
    // A peak at the highest band extends downwards only.
    h = find_harmonic_bands(r, 1, 20.0);
    EXPECT_EQ(h.first, 0);
    // The lower bound is 18.68 Hz, so 19.5 and 19.0 Hz are in and 18.5 Hz is out.
    EXPECT_EQ(h.last, 2);
}

TEST(SpectrumPlot, ReadoutInsideThePlotOnly) {
    RecordSurface box(1200, 900);
    tek_init(&box, nullptr);
    TSpectrumPlotSettings s;
    tanspectrumgroup g;
    paint_spectrum(g, {}, s, {});
    const TTekPoint v = tek_user_to_screen(0, -160); // 1 Hz, -160 dB
    const TTekPoint p = tek_to_pixel(v.x, v.y);
    const std::string t = spectrum_readout(s, p.x, p.y);
    ASSERT_FALSE(t.empty());
    // The readout is the frequency, a comma and the level. The tolerances cover the rounding of
    // the position to whole pixels.
    const double f = std::stod(t.substr(0, t.find(','))), db = std::stod(t.substr(t.find(',') + 1));
    EXPECT_NEAR(f, 1.0, 0.02);
    EXPECT_NEAR(db, -160, 0.2);
    EXPECT_EQ(spectrum_readout(s, 2, 2), "");
}

TEST(SpectrumPreview, ZoomArithmeticAndAutoscale) {
    TPreviewState st;
    st.time_offset = 0;
    st.time_span = 1000;
    preview_zoom_in(st);
    // Zooming in halves the span about its centre: the middle stays at 500, so the offset moves by
    // a quarter of 1000.
    EXPECT_EQ(st.time_offset, 250);
    EXPECT_EQ(st.time_span, 500);
    EXPECT_EQ(st.amp_min, -500);
    EXPECT_EQ(st.amp_max, 500);
    st.time_offset = 100;
    st.time_span = 1000;
    st.amp_min = -10;
    st.amp_max = 30;
    preview_zoom_out(st);
    // Doubling about the centre at 600 would start at -400, but the offset is held at 0. The
    // amplitudes have no such bound: -10 .. 30 is centred on 10 and widens to -30 .. 50.
    EXPECT_EQ(st.time_offset, 0);
    EXPECT_EQ(st.time_span, 2000);
    EXPECT_EQ(st.amp_min, -30);
    EXPECT_EQ(st.amp_max, 50);

    std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
    slots[0].sample_rate = 20;
    slots[0].sample_count = 400;
    slots[0].samples.assign(410, 0.0);
    preview_autoscale(st, slots);
    // Samples that are all zero would give a window of no height, so the limits become -1000 and
    // 1000. The span is 400 / 20 = 20 s.
    EXPECT_EQ(st.amp_min, -1000);
    EXPECT_EQ(st.amp_max, 1000);
    EXPECT_EQ(st.time_span, 20);
    slots[1].sample_rate = 20;
    slots[1].sample_count = 800;
    slots[1].samples.assign(810, 0.0);
    slots[1].samples[5] = -200;
    preview_autoscale(st, slots);
    // The longer slot sets the span, 800 / 20 = 40 s. The single sample of -200 sets the upper
    // limit too, as 200 plus five per cent.
    EXPECT_EQ(st.time_span, 40);
    EXPECT_DOUBLE_EQ(st.amp_max, 210);

    RecordSurface box(800, 600);
    tek_init(&box, nullptr);
    draw_preview(st, slots, "2024-03-07 00:00:00", nullptr, nullptr);
    EXPECT_TRUE(box.has_text_prefix("2024-03-07 00:00:00,40s"));
    int slot_lines = 0;
    for (const auto& l : box.lines)
        if (l.rgb == spectrum_curve_colour(2, 0)) ++slot_lines;
    EXPECT_GT(slot_lines, 700);
}
