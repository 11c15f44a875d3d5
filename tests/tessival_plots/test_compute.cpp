// The plot computation: a day of 100 Hz samples on 1000 columns against a
// numpy reduction over the same sample blocks, the drawing's gap line and
// event colours, multi-rate stepping with and without Preserve Timing, and
// the edge cases of views, scales and cursor limits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/msgbox.h"
#include "tests/lib610/data/pyref.h"
#include "tests/tessival_plots/trace_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

constexpr int64_t kDaySamples = 8640000;
constexpr int64_t kGapFrom = 3000000, kGapTo = 3050000;
constexpr int64_t kEventFrom = 5000000, kEventTo = 5100000;

// 24 h of 100 sps: sine with spikes, one gap with its mark, an event span.
TTrace& day_trace(TTraceSet& fx, double start) {
    std::vector<uint32_t> w(kDaySamples);
    for (int64_t i = 0; i < kDaySamples; ++i) {
        uint32_t word = uint32_t(signal(i, 100)) & kValueMask;
        if (i >= kEventFrom && i < kEventTo) word |= kMarkerEvent;
        if (i >= kGapFrom && i < kGapTo) word = kGapWord;
        w[size_t(i)] = word;
    }
    TTrace& t = fx.add("00-HHZ", 100, start, std::move(w));
    TTraceMark gap;
    gap.kind = TMarkKind::Gap;
    gap.time = start + kGapTo / 100.0;
    t.marks.push_back(gap);
    return t;
}

// Per-column largest and smallest (NaN for none) by numpy over blocks of step samples.
std::vector<double> numpy_columns(const tess::TSampleBuffer& words, int step, int columns) {
    char dir_tpl[] = "/tmp/tessplotXXXXXX";
    const std::string dir = mkdtemp(dir_tpl);
    const std::string path = dir + "/words.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    const std::string script = R"(
import sys, warnings
import numpy as np
path, step, cols = sys.stdin.read().split()
step, cols = int(step), int(cols)
w = np.fromfile(path, dtype='<u4').astype(np.int64)
v = (((w & 0x1FFFFFFF) ^ 0x10000000) - 0x10000000).astype(float)
v[(w & 0x80000000) != 0] = np.nan
b = v[:step * cols].reshape(cols, step)
with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    hi, lo = np.nanmax(b, axis=1), np.nanmin(b, axis=1)
for h, l in zip(hi, lo):
    print(9e99 if np.isnan(h) else h, 9e99 if np.isnan(l) else l)
)";
    const std::vector<double> out = parse_numbers(
        run_python(script, path + " " + std::to_string(step) + " " + std::to_string(columns)));
    std::filesystem::remove_all(dir);
    return out;
}

} // namespace

TEST(PlotComputation, DayOf100HzOn1000ColumnsAgainstNumpy) {
    if (!python_available()) GTEST_SKIP() << "no numpy";
    TTraceSet fx;
    const double start = secs2000(2024, 3, 7);
    TTrace& t = day_trace(fx, start);
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    const TPlotState& p = fx.sel.plot;
    // 8640 + 0.5 rounds to the even step 8640: 1000 columns of 86.4 s.
    EXPECT_EQ(t.step, 8640);
    EXPECT_EQ(p.columns, 1000);
    EXPECT_DOUBLE_EQ(p.seconds_per_column, 86.4);
    EXPECT_DOUBLE_EQ(p.view_start, start);

    const std::vector<double> ref = numpy_columns(t.samples, 8640, 1000);
    ASSERT_EQ(ref.size(), 2000u);
    int empty = 0, event = 0;
    for (int l = 0; l < 1000; ++l) {
        const TColumn& c = t.columns[size_t(l)];
        if (ref[size_t(2 * l)] == 9e99) {
            EXPECT_FALSE(c.flags & kColumnValid) << l;
            ++empty;
            continue;
        }
        ASSERT_TRUE(c.flags & kColumnValid) << l;
        EXPECT_EQ(c.largest, ref[size_t(2 * l)]) << l;
        EXPECT_EQ(c.smallest, ref[size_t(2 * l + 1)]) << l;
        if ((c.flags & kColumnQuality) == 0x40) ++event;
    }
    EXPECT_EQ(empty,
              int(kGapTo / 8640 - (kGapFrom + 8639) / 8640)); // columns wholly inside the gap
    EXPECT_EQ(event, int((kEventTo + 8639) / 8640 - kEventFrom / 8640));
}

TEST(PlotComputation, DrawingOfTheDay) {
    TTraceSet fx;
    const double start = secs2000(2024, 3, 7);
    day_trace(fx, start);
    const TRecordCanvas canvas = fx.draw(1000);
    EXPECT_TRUE(canvas.has_text("Zoom=1, Ticks=1 HOUR, dPixel=86.400, Filt=None Station=XX-STA1"));
    const TColourTable& c = kLightColours;
    const int gap_column = int(std::nearbyint(kGapTo / 100.0 / 86.4));
    bool gap_line = false;
    int event_strokes = 0, normal_strokes = 0;
    for (const TRecordedLine& l : canvas.lines) {
        if (l.colour == c[kGapLine] && l.x0 == gap_column && l.x1 == gap_column) gap_line = true;
        if (l.colour == c[kEvtTrace]) {
            ++event_strokes;
            EXPECT_GE(l.x1, int(kEventFrom / 8640));
            EXPECT_LE(l.x1, int(kEventTo / 8640));
        }
        if (l.colour == c[kNormTrace]) ++normal_strokes;
    }
    EXPECT_TRUE(gap_line);
    EXPECT_GT(event_strokes, 10);
    EXPECT_GT(normal_strokes, 900);
    // Cursors at columns 4 and 996 after the first layout, inverted.
    EXPECT_EQ(fx.sel.plot.left_cursor, 4);
    EXPECT_EQ(fx.sel.plot.right_cursor, 996);
}

namespace {

// Samples read per column of a ramp trace: largest - smallest + 1.
std::vector<int> counts(const TTrace& t, int columns) {
    std::vector<int> out;
    for (int l = 0; l < columns; ++l) {
        const TColumn& c = t.columns[size_t(l)];
        out.push_back(c.flags & kColumnValid ? int(c.largest - c.smallest) + 1 : 0);
    }
    return out;
}

} // namespace

TEST(PlotComputation, MultiRateSamplesPerColumn) {
    const double start = secs2000(2024, 3, 7);
    struct {
        const char* what;
        uint8_t preserve;
        std::vector<int> first;
    } cases[] = {{"preserve timing", 1, {2, 2, 1, 2, 1, 2, 2, 1, 2, 1}},
                 {"without", 0, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTraceSet fx;
        fx.defaults[kOptPreserveTiming] = c.preserve;
        fx.add("00-HHZ", 100, start, ramp_words(4000));
        TTrace& slow = fx.add("00-BHZ", 40, start, ramp_words(1600));
        ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
        EXPECT_EQ(fx.sel.traces[0]->step, 4);
        EXPECT_EQ(slow.step, 2);
        EXPECT_TRUE(slow.fractional);
        EXPECT_EQ(counts(slow, 10), c.first);
        // With the fraction the trace keeps time: 1.6 samples per column.
        int64_t total = 0;
        for (int n : counts(slow, 1000))
            total += n;
        EXPECT_EQ(total, 1600); // without the fraction the samples run out early
        EXPECT_EQ(slow.columns[999].flags & kColumnValid, c.preserve ? kColumnValid : 0);
    }
    // 40 Hz and 1 Hz locked to the highest rate with 40 samples per column:
    // one sample of the slow trace per column.
    TTraceSet fx;
    fx.add("00-BHZ", 40, start, ramp_words(40000));
    TTrace& slow = fx.add("00-LHZ", 1, start, ramp_words(1000));
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    EXPECT_EQ(fx.sel.traces[0]->step, 40);
    EXPECT_EQ(slow.samples_per_column, 1);
    EXPECT_EQ(counts(slow, 5), (std::vector<int>{1, 1, 1, 1, 1}));
    // Locked to the lowest rate at one column per 1 Hz sample the 40 Hz
    // trace reads 40 per column.
    fx.sel.plot.options[kOptLockLowest] = 1;
    fx.sel.plot.view_start = start;
    fx.sel.plot.view_end = start + 999;
    ASSERT_EQ(fx.recompute(1000), TComputeResult::Done);
    EXPECT_EQ(fx.sel.plot.reference, &slow);
    EXPECT_EQ(slow.step, -1);
    EXPECT_EQ(counts(*fx.sel.traces[0], 3), (std::vector<int>{40, 40, 40}));
}

TEST(PlotComputation, ShortViewsAndColumnsPerSample) {
    const double start = secs2000(2024, 3, 7);
    // Two samples on 600 columns: widened to 12 samples, step -50.
    TTraceSet fx;
    TTrace& t = fx.add("00-HHZ", 100, start, ramp_words(2, 10));
    ASSERT_EQ(fx.compute(600), TComputeResult::Done);
    EXPECT_EQ(t.step, -50);
    EXPECT_EQ(fx.sel.plot.columns, 600);
    EXPECT_DOUBLE_EQ(fx.sel.plot.seconds_per_column, 1 / 5000.0);
    // The view begins 5 samples before the trace: those columns stay empty;
    // each sample holds one column of its own and 49 joined to it.
    int valid = 0, own = 0;
    for (int l = 0; l < 600; ++l) {
        const TColumn& c = t.columns[size_t(l)];
        if (c.flags & kColumnValid) ++valid;
        if (!(c.flags & kColumnEmpty)) ++own;
    }
    EXPECT_EQ(valid, 2);
    EXPECT_EQ(own, 12);
    EXPECT_EQ(t.columns[250].flags & kColumnValid, kColumnValid);
    EXPECT_EQ(t.columns[250].largest, 10);
    EXPECT_EQ(t.columns[300].largest, 11);
}

TEST(PlotComputation, LateTraceLeavesItsFirstColumnsEmpty) {
    const double start = secs2000(2024, 3, 7);
    TTraceSet fx;
    fx.add("00-HHZ", 100, start, ramp_words(10000));
    TTrace& late = fx.add("00-HHN", 100, start + 5, ramp_words(9500));
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    EXPECT_EQ(late.leading_gap, 500);
    for (int l = 0; l < 50; ++l)
        EXPECT_FALSE(late.columns[size_t(l)].flags & kColumnValid) << l;
    EXPECT_TRUE(late.columns[50].flags & kColumnValid);
    EXPECT_EQ(late.columns[50].smallest, 0);
}

TEST(PlotComputation, ScalesOffsetsAndCursorLimits) {
    const double start = secs2000(2024, 3, 7);
    std::vector<uint32_t> spiky = ramp_words(10000);
    spiky[100] = 50000; // a spike in column 10
    TTraceSet fx;
    TTrace& t = fx.add("00-HHZ", 100, start, spiky);
    TTrace& flat = fx.add("00-HHN", 100, start, std::vector<uint32_t>(10000, kGapWord));
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    EXPECT_EQ(t.maximum, 50000);
    // A trace of gaps only: mean, largest and smallest 0, and nothing drawn.
    EXPECT_EQ(flat.mean, 0);
    EXPECT_EQ(flat.maximum, 0);
    EXPECT_EQ(flat.minimum, 0);
    EXPECT_EQ(flat.plotted_columns, 0);
    // Cursor limits: the spike outside the cursors does not change the scale.
    fx.sel.plot.options[kOptCursorLimits] = 1;
    fx.sel.plot.left_cursor = 20;
    fx.sel.plot.right_cursor = 980;
    fx.sel.plot.view_start = start;
    fx.sel.plot.view_end = start + 100;
    ASSERT_EQ(fx.recompute(1000), TComputeResult::Done);
    EXPECT_EQ(t.maximum, 9809);
    EXPECT_EQ(t.minimum, 200);
    EXPECT_EQ(t.plotted_columns, 961);
    // Locked vertical scale: both traces take the smallest scale.
    EXPECT_EQ(flat.scale, t.scale);
    const double mean = t.mean;
    // Zero offset: the midline is zero counts.
    fx.sel.plot.options[kOptZero] = 1;
    fx.sel.plot.view_start = start;
    fx.sel.plot.view_end = start + 100;
    ASSERT_EQ(fx.recompute(1000), TComputeResult::Done);
    EXPECT_NE(mean, 0);
    EXPECT_EQ(t.mean, 0);
}

namespace {

// 400 samples of 100 Hz at `base` with one sample raised to base + up (in
// column 10 of a 200-column plot, two samples per column) and one lowered to
// base - down (in column 20).
std::vector<uint32_t> two_spikes(int32_t base, int32_t up, int32_t down, int at = 0) {
    std::vector<uint32_t> w(400, uint32_t(base) & kValueMask);
    w[size_t(20 + at)] = uint32_t(base + up) & kValueMask;
    w[size_t(41 + at)] = uint32_t(base - down) & kValueMask;
    return w;
}

} // namespace

TEST(PlotComputation, ScalesAndPixelRowsOfKnownExtremes) {
    // Two traces on 200 columns of a plot 600 high: the trace area is 573
    // rows (600 - 2 x 13 - 1), each panel 286 with its midline at 143; the
    // first panel begins at row 1 (the remainder), the second at 287. The
    // first trace swings 300 about its mean of 500, the second 30 about
    // -1000: v = 1.2 x amplitude gives the scales 286 / 720 and 286 / 72.
    // A column's row is the midline less the rounded distance times the
    // scale: 300 x 286 / 720 = 119.17 and 30 x 286 / 72 = 119.17 rows, while
    // with the first trace's scale the second's 30 are 11.92 rows.
    struct TRows {
        int column;
        uint16_t largest, smallest;
    };
    struct {
        const char* what;
        uint8_t lock;
        double scale[2], amplitude[2];
        std::vector<TRows> rows[2];
    } cases[] = {
        {"own scales",
         0,
         {286.0 / 720, 286.0 / 72},
         {300, 30},
         {{{0, 144, 144}, {10, 25, 144}, {20, 144, 263}},
          {{0, 430, 430}, {30, 311, 430}, {40, 430, 549}}}},
        {"locked to the smallest scale",
         1,
         {286.0 / 720, 286.0 / 720},
         {300, 300},
         {{{0, 144, 144}, {10, 25, 144}, {20, 144, 263}},
          {{0, 430, 430}, {30, 418, 430}, {40, 430, 442}}}},
    };
    const double start = secs2000(2024, 3, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTraceSet fx;
        fx.defaults[kOptLock] = c.lock;
        TTrace& a = fx.add("00-HHZ", 100, start, two_spikes(500, 300, 300));
        TTrace& b = fx.add("00-HHN", 100, start, two_spikes(-1000, 30, 30, 40));
        ASSERT_EQ(fx.compute(200), TComputeResult::Done);
        ASSERT_EQ(a.step, 2);
        ASSERT_EQ(fx.sel.plot.columns, 200);
        ASSERT_EQ(fx.sel.plot.panel_height, 286);
        EXPECT_EQ(a.mean, 500);
        EXPECT_EQ(b.mean, -1000);
        EXPECT_EQ(a.maximum, 800);
        EXPECT_EQ(b.minimum, -1030);
        const TTrace* t[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(t[k]->scale, c.scale[k]) << k;
            EXPECT_EQ(t[k]->amplitude, c.amplitude[k]) << k;
            for (const TRows& r : c.rows[k]) {
                const TColumn& col = t[k]->columns[size_t(r.column)];
                EXPECT_EQ(col.row_largest, r.largest) << k << " column " << r.column;
                EXPECT_EQ(col.row_smallest, r.smallest) << k << " column " << r.column;
            }
        }
    }
}

TEST(PlotComputation, FlatTraceAndOneSamplePerManyColumns) {
    const double start = secs2000(2024, 3, 7);
    TTraceSet fx;
    fx.defaults[kOptLock] = 0;
    // A flat trace first in the chain has no amplitude: it takes 800.
    TTrace& flat = fx.add("00-HHZ", 100, start, std::vector<uint32_t>(400, 42));
    TTrace& b = fx.add("00-HHN", 100, start, two_spikes(-1000, 30, 30, 40));
    ASSERT_EQ(fx.compute(200), TComputeResult::Done);
    EXPECT_EQ(flat.scale, 800);
    EXPECT_EQ(flat.columns[5].row_largest, 144);
    EXPECT_DOUBLE_EQ(b.scale, 286.0 / 72);
    // Four samples on 600 columns: widened to 12, 50 columns per sample.
    // A column of a sample that spans columns draws one row, the largest's.
    TTraceSet wide;
    std::vector<uint32_t> w = {0, 100, uint32_t(-100) & kValueMask, 0};
    TTrace& t = wide.add("00-HHZ", 100, start, w);
    ASSERT_EQ(wide.compute(600), TComputeResult::Done);
    ASSERT_EQ(t.step, -50);
    // One panel of 573 rows, midline 286; mean 0, amplitude 100, scale
    // 573 / 240: 100 counts are 238.75 rows.
    EXPECT_DOUBLE_EQ(t.scale, 573.0 / 240);
    const int first = 4 * 50; // the view begins 4 samples before the trace
    EXPECT_EQ(t.columns[size_t(first + 50)].row_largest, 286 - 239);
    EXPECT_EQ(t.columns[size_t(first + 50)].row_smallest, 286 - 239);
    EXPECT_EQ(t.columns[size_t(first + 100)].row_largest, 286 + 239);
    EXPECT_EQ(t.columns[size_t(first + 100)].row_smallest, 286 + 239);
}

TEST(PlotComputation, AbortStopsWhereItIs) {
    const double start = secs2000(2024, 3, 7);
    TTraceSet fx;
    fx.add("00-HHZ", 100, start, ramp_words(100000));
    TTrace& second = fx.add("00-HHN", 100, start, ramp_words(100000));
    int turns = 0;
    fx.g.process_messages = [&] {
        if (++turns == 3) fx.g.abort_flag = true;
    };
    EXPECT_EQ(fx.compute(1000), TComputeResult::Aborted);
    EXPECT_TRUE(fx.logged("plot aborted"));
    EXPECT_EQ(second.plotted_columns, 0);
    EXPECT_EQ(fx.sel.traces[0]->plotted_columns, 129); // columns 0 to 128
}

TEST(PlotComputation, FastModeAfterTenMillionSamples) {
    const double start = secs2000(2024, 3, 7);
    TTraceSet fx;
    fx.add("00-HHZ", 200, start, ramp_words(12000000));
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    EXPECT_TRUE(fx.logged("...processing 00-HHZ 10 megasamples"));
    EXPECT_TRUE(fx.logged("...switching to fast zoom level 1 for initial view"));
    EXPECT_EQ(fx.sel.plot.options[kOptFastZoom], 1);
    // From the switch on, one sample per column.
    const TTrace& t = *fx.sel.traces[0];
    EXPECT_EQ(t.columns[998].largest, t.columns[998].smallest);
    EXPECT_EQ(t.columns[1].largest - t.columns[1].smallest, 11999);
}

TEST(PlotComputation, FastModeColumnsShowEverySampleTheyCover) {
    // 12,000,000 samples of 200 Hz on 1000 columns of 12,000 samples: a slow
    // swing of 1000 counts, and a 2-Hz burst of 20 s inside column 916,
    // which begins after the first of its samples (the one read in fast
    // mode) and ends before the next column's.
    const double rate = 200;
    const int64_t n = 12000000, burst_from = 916 * 12000 + 3000, burst_to = burst_from + 4000;
    std::vector<uint32_t> w(static_cast<size_t>(n));
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double x = 1000 * std::sin(2 * M_PI * t / 7200);
        if (i >= burst_from && i < burst_to) x += 5000 * std::sin(2 * M_PI * 2 * t);
        v[size_t(i)] = int32_t(std::lround(x));
        w[size_t(i)] = uint32_t(v[size_t(i)]) & kValueMask;
    }
    TTraceSet fx;
    TTrace& t = fx.add("00-HHZ", rate, secs2000(2024, 3, 7), std::move(w));
    ASSERT_EQ(fx.compute(1000), TComputeResult::Done);
    ASSERT_EQ(fx.sel.plot.options[kOptFastZoom], 1);
    ASSERT_EQ(t.step, 12000);
    auto extremes = [&](int column) {
        const auto from = v.begin() + column * 12000;
        const auto [lo, hi] = std::minmax_element(from, from + 12000);
        return std::make_pair(double(*hi), double(*lo));
    };
    // The one sample read stays the column's value and the trace's figures
    // come from it: the burst does not reach them.
    const TColumn& b = t.columns[916];
    EXPECT_EQ(b.largest, v[916 * 12000]);
    EXPECT_EQ(b.smallest, v[916 * 12000]);
    EXPECT_LT(t.maximum, 1001);
    EXPECT_GT(t.minimum, -1001);
    // Every column, before and after the switch, shows its samples' extremes.
    for (int column : {10, 500, 900, 916, 917, 999}) {
        const TColumn& c = t.columns[size_t(column)];
        EXPECT_EQ(std::make_pair(c.shown_largest, c.shown_smallest), extremes(column)) << column;
    }
    EXPECT_GT(b.shown_largest - b.shown_smallest, 9900); // the burst's 10,000 counts
    // Beyond the one-sample scale the burst's rows reach the panel's edges.
    const int top = t.panel_top, bottom = top + fx.sel.plot.panel_height - 1;
    EXPECT_EQ(b.row_largest, top);
    EXPECT_EQ(b.row_smallest, bottom);
    const TColumn& next = t.columns[917];
    EXPECT_GT(next.row_largest, top + 10);
    EXPECT_LT(next.row_smallest, bottom - 10);
}

TEST(PlotComputation, FastModeRefusesIndexesPast2G) {
    platform::MessageCapture boxes;
    TTraceSet fx;
    fx.defaults[kOptFastZoom] = 1;
    const double start = secs2000(2024, 3, 7);
    fx.add("00-HHZ", 1000, start, ramp_words(10));
    fx.add("00-HHN", 0.001, start, ramp_words(10)); // stretches the view to 10000 s
    fx.sel.traces[0]->end_time = start + 3e6;       // ... and further
    ASSERT_EQ(fx.compute(1000), TComputeResult::Aborted);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0],
              "You cannot plot more than 2G samples on 00-HHZ. Select a shorter duration and "
              "avoid spanning large time gaps with high sample rate data");
    EXPECT_TRUE(fx.logged("plot aborted"));
}

TEST(PlotComputation, FilterWithoutDesignRateIsNotApplied) {
    TTraceSet fx;
    TIirFilter f;
    f.name = "NORATE";
    f.section_count = 1;
    f.sections[0].order = 1;
    f.sections[0].b = {0.5, 0.5};
    fx.add("00-HHZ", 100, secs2000(2024, 3, 7), ramp_words(1000));
    fx.sel.plot.global_filter = &f;
    tess::TPlotState& p = fx.sel.plot;
    prepare_plot(fx.shell, fx.sel, 0);
    p.global_filter = &f;
    fx.recompute(500);
    EXPECT_TRUE(fx.logged("filter NORATE has no design rate: not applied to 00-HHZ"));
    EXPECT_EQ(fx.sel.traces[0]->columns[0].smallest, 0);
}

TEST(PlotComputation, AxisNumbers) {
    struct {
        double v;
        const char* text;
    } cases[] = {{1234.5, "1234"}, {999.6, "1000"},  {100, "100.0"}, {99.5, "99.50"},
                 {3e9, "???"},     {-0.25, "-0.25"}, {0, "0.00"},    {-2147483640.0, "???"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_axis_number(c.v), c.text) << c.v;
    EXPECT_EQ(trim_number(" 86.400000"), "86.400");
    EXPECT_EQ(trim_number("0.010000"), "0.010");
    EXPECT_EQ(trim_number("  12"), "12");
    std::string label;
    EXPECT_EQ(tick_interval(25, label), 1);
    EXPECT_EQ(label, "1 SEC");
    EXPECT_EQ(tick_interval(2 * 86400, label), 86400);
    EXPECT_EQ(label, "1 DAY");
}

TEST(PlotComputation, OverlayColoursAndTicks) {
    EXPECT_EQ(overlay_colour(kLightColours, 3), kLightColours[kEvtLine]);
    EXPECT_EQ(overlay_colour(kLightColours, 1), kLightColours[kNormTrace]);
    EXPECT_EQ(overlay_colour(kLightColours, 11), 0u);
    // A 2-day view: "1 DAY" ticks, a long tick at every hour.
    TTraceSet fx;
    const double start = secs2000(2024, 3, 7);
    fx.add("00-LHZ", 1, start, ramp_words(2 * 86400));
    const TRecordCanvas canvas = fx.draw(960);
    EXPECT_NE(canvas.texts.back().text.find("Ticks=1 DAY"), std::string::npos);
    const TPlotState& p = fx.sel.plot;
    std::vector<int> ticks;
    for (int c = 0; c < 960; ++c)
        if (p.tick_map[size_t(c)]) ticks.push_back(c);
    EXPECT_EQ(ticks, (std::vector<int>{0, 480}));
    const int h = p.panel_height, b = h - p.line_height - 4;
    int long_ticks = 0;
    for (const TRecordedLine& l : canvas.lines)
        if (l.x0 == 480 && l.x1 == 480 && l.y0 == b && l.y1 == b - h / 5) ++long_ticks;
    EXPECT_EQ(long_ticks, 1);
    EXPECT_EQ(snap_to_tick(fx.sel, 3), 0);
    EXPECT_EQ(snap_to_tick(fx.sel, 300), 480);
    EXPECT_EQ(snap_to_tick(fx.sel, 240), 480); // the left one only when strictly nearer
    EXPECT_EQ(snap_to_tick(fx.sel, 239), 0);
}
