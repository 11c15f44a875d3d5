// TCoolGauge: its property rules and what it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "mirva2/app/coolgauge.h"

namespace {

// grab() renders the widget into a pixmap even when it was never shown, so the pixel tests need no
// show().
QImage paint(TCoolGauge& g) {
    return g.grab().toImage();
}

} // namespace

TEST(CoolGauge, PropertyRules) {
    TCoolGauge g;
    EXPECT_EQ(g.width(), 100);
    EXPECT_EQ(g.height(), 20);
    EXPECT_EQ(g.Text(), "%d%%");
    EXPECT_EQ(g.Style(), tCoolGaugeStyle::sDithered);
    // A minimum at or above the maximum is refused, but the progress rises to it.
    g.SetMinValue(200);
    EXPECT_EQ(g.MinValue(), 0);
    EXPECT_EQ(g.Progress(), 200);
    g.SetMaxValue(50);
    EXPECT_EQ(g.MaxValue(), 50);
    EXPECT_EQ(g.Progress(), 50);
    g.SetProgress(60); // outside the range: unchanged
    EXPECT_EQ(g.Progress(), 50);
    g.SetMaxValue(-5); // not above the minimum, yet the progress follows it down
    EXPECT_EQ(g.MaxValue(), 50);
    EXPECT_EQ(g.Progress(), -5);
    g.SetProgress(25);
    EXPECT_EQ(g.Progress(), 25);
    // The default text is a format filled with the percentage of the range: 25 of 0 to 50 gives
    // 50%. A text without a placeholder, as set next, is shown as it stands.
    EXPECT_EQ(g.shown_text(), "50%");
    g.SetText("12.50");
    EXPECT_EQ(g.shown_text(), "12.50");
    g.SetText("");
    EXPECT_EQ(g.shown_text(), "");
}

TEST(CoolGauge, ProgressThatKeepsTheBarWidthDoesNotRepaint) {
    TCoolGauge g;
    g.resize(10, 20);
    g.show();
    g.SetProgress(50); // 5 pixels
    // Painting is queued, so the events from show() and the first progress are handled before the
    // count is taken as a baseline.
    QApplication::processEvents();
    const int before = g.paint_count();
    g.SetProgress(51); // 10 / 100 * 51 = 5.1: still 5 pixels
    QApplication::processEvents();
    EXPECT_EQ(g.paint_count(), before);
    g.SetProgress(60); // 6 pixels
    QApplication::processEvents();
    EXPECT_EQ(g.paint_count(), before + 1);
}

// With 256 pixels for the 256 levels of red, pixel x has the level x + 1, capped at 255: pixel 0
// shows 1, pixel 100 shows 101, and pixels 254 and 255 both show 255.
TEST(CoolGauge, GradientStripsMoveOneStepEach) {
    TCoolGauge g;
    g.resize(256, 10);
    g.SetBorderStyle(TBorderStyle::bsNone);
    g.SetText("");
    g.SetForeColor1(QColor(0, 0, 0));
    g.SetForeColor2(QColor(255, 0, 0));
    g.SetProgress(100);
    const QImage img = paint(g);
    EXPECT_EQ(QColor(img.pixel(0, 5)).red(), 1);
    EXPECT_EQ(QColor(img.pixel(254, 5)).red(), 255);
    EXPECT_EQ(QColor(img.pixel(255, 5)).red(), 255);
    EXPECT_EQ(QColor(img.pixel(100, 5)).red(), 101);

    // Equal colours: one uniform bar; the back colour beyond the progress.
    g.SetForeColor1(QColor(0, 0, 255));
    g.SetForeColor2(QColor(0, 0, 255));
    g.SetBackColor(Qt::white);
    g.SetProgress(50);
    const QImage half = paint(g);
    EXPECT_EQ(QColor(half.pixel(3, 5)), QColor(0, 0, 255));
    // Half of 256 pixels is 128, so pixel 120 still lies in the bar and pixel 200 beyond it.
    EXPECT_EQ(QColor(half.pixel(120, 5)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(half.pixel(200, 5)), QColor(Qt::white));
}

TEST(CoolGauge, NegativeMinimumAndZeroMaximumDrawNoBar) {
    TCoolGauge g;
    g.resize(50, 10);
    g.SetBorderStyle(TBorderStyle::bsNone);
    g.SetStyle(tCoolGaugeStyle::sSolid);
    g.SetForeColor1(QColor(255, 0, 0));
    g.SetMinValue(-140);
    g.SetProgress(0);
    // Progress 0 lies 140 / 240 of the way up from the minimum, which would be about 29 of the 50
    // pixels. The white pixel shows that the bar is not measured from the minimum.
    EXPECT_EQ(QColor(paint(g).pixel(1, 5)), QColor(Qt::white));
    g.SetMaxValue(0);
    // -10 is inside the range of -140 to 0 and is accepted; with a maximum of 0 there is neither a
    // percentage nor a bar.
    g.SetProgress(-10);
    EXPECT_EQ(g.MaxValue(), 0);
    EXPECT_EQ(g.shown_text(), "");
    EXPECT_EQ(QColor(paint(g).pixel(1, 5)), QColor(Qt::white));
}
