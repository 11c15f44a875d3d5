// The drawing layer over QPainter: a day of 100 Hz samples with a gap and an
// event span drawn on an offscreen image, checked pixel by pixel and kept as
// a PNG for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "tessival/plots/qt/qtcanvas.h"
#include "tests/tessival_plots/trace_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

constexpr int64_t kDaySamples = 8640000;
constexpr int64_t kGapFrom = 3000000, kGapTo = 3050000;
constexpr int64_t kEventFrom = 5000000, kEventTo = 5100000;

bool is(QRgb p, uint32_t colour) {
    return (p & 0xFFFFFF) == (to_qcolor(colour).rgb() & 0xFFFFFF);
}

int count_in_column(const QImage& img, int x, int top, int bottom, uint32_t colour) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        if (is(img.pixel(x, y), colour)) ++n;
    return n;
}

} // namespace

TEST(PlotRendering, DayWithGapAndEventOnAnImage) {
    TTraceSet fx;
    const double start = secs2000(2024, 3, 7);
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

    prepare_plot(fx.shell, fx.sel, 0);
    QImage img(1000, 600, QImage::Format_RGB32);
    {
        TQtCanvas canvas(&img);
        TPlotState& p = fx.sel.plot;
        p.plot_width = 1000;
        p.plot_height = 600;
        p.line_height = canvas.line_height();
        p.char_width = canvas.char_width();
        TDrawContext ctx;
        ctx.canvas = &canvas;
        ASSERT_EQ(lay_out_and_draw(fx.shell, fx.sel, ctx), TComputeResult::Done);
    }
    const TPlotState& p = fx.sel.plot;
    const QString dir = QStringLiteral(ARTEFACT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(img.save(dir + "/plot_day.png"));

    const TColourTable& c = kLightColours;
    const int top = t.panel_top, h = p.panel_height, mid = p.panel_mid;
    // The gap line, from the baseline up to the panel's top, where no trace passes.
    const int gap_column = int(std::nearbyint(kGapTo / 100.0 / 86.4));
    EXPECT_TRUE(is(img.pixel(gap_column, top + 2), c[kGapLine]));
    EXPECT_TRUE(is(img.pixel(gap_column, top + (mid - int(h / 2.4)) / 2), c[kGapLine]));
    EXPECT_FALSE(is(img.pixel(gap_column + 3, top + 2), c[kGapLine]));
    // Columns inside the gap draw no samples.
    for (int x = int(kGapFrom / 8640) + 1; x < int(kGapTo / 8640); ++x) {
        EXPECT_EQ(count_in_column(img, x, top, top + h, c[kNormTrace]), 0) << x;
        EXPECT_EQ(count_in_column(img, x, top, top + h, c[kEvtTrace]), 0) << x;
    }
    // Inside the event span the strokes are in the event colour, elsewhere normal.
    for (int x = int(kEventFrom / 8640) + 1; x < int(kEventTo / 8640); ++x) {
        EXPECT_GT(count_in_column(img, x, top, top + h, c[kEvtTrace]), 0) << x;
        EXPECT_EQ(count_in_column(img, x, top, top + h, c[kNormTrace]), 0) << x;
    }
    for (int x : {100, 300, 700, 900}) {
        EXPECT_GT(count_in_column(img, x, top, top + h, c[kNormTrace]), 0) << x;
        EXPECT_EQ(count_in_column(img, x, top, top + h, c[kEvtTrace]), 0) << x;
    }
    // Without picks shown the event span is drawn in the normal colour.
    fx.sel.plot.options[kOptShowPicks] = 0;
    {
        TQtCanvas canvas(&img);
        TDrawContext ctx;
        ctx.canvas = &canvas;
        draw_plot(fx.shell, fx.sel, ctx);
    }
    EXPECT_EQ(count_in_column(img, 585, top, top + h, c[kEvtTrace]), 0);
    EXPECT_GT(count_in_column(img, 585, top, top + h, c[kNormTrace]), 0);
}

TEST(PlotRendering, PinnedFontMetrics) {
    // The same font in every run: its metrics are those of DejaVu Sans.
    QImage img(10, 10, QImage::Format_RGB32);
    TQtCanvas canvas(&img);
    EXPECT_EQ(plot_font().family(), "DejaVu Sans");
    EXPECT_EQ(canvas.line_height(), 13);
    EXPECT_EQ(canvas.char_width(), 7);
}
