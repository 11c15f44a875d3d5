// The busy gauge: its steps, its ramp and the block it paints.
#include <gtest/gtest.h>

#include <QImage>

#include "tessival/app/imGauge.h"

namespace {

// Checks TimGauge in four parts: how its percentage steps, the colour ramp, the lines the moving
// block covers, and the pixels painted from these. The stepping test calls gauge_tick itself, so
// no timer has to run, and block_lines is static, so its geometry is tested without a widget.
TEST(BusyGauge, StepsWrapAndReverse) {
    TimGauge g;
    EXPECT_EQ(g.width(), 100);
    EXPECT_EQ(g.height(), 25);
    // A refused step leaves the earlier one, here the default of 1, in force.
    EXPECT_FALSE(g.setStepSize(100));
    EXPECT_EQ(g.StepSize(), 1u);
    ASSERT_TRUE(g.setStepSize(3));
    g.setPercent(96);
    g.gauge_tick(); // 96 is below 100 - 3: grows by 3
    EXPECT_EQ(g.Percent(), 99);
    g.setPercent(97);
    EXPECT_EQ(g.GaugeDirection(), TGaugeDirection::gdRight);
    g.gauge_tick(); // 97 is not below 100 - 3: wraps and reverses
    EXPECT_EQ(g.Percent(), 0);
    EXPECT_EQ(g.GaugeDirection(), TGaugeDirection::gdLeft);
}

TEST(BusyGauge, GaugeSizeIsCutToTheWidthAndTheRampRunsBackToFront) {
    TimGauge g;
    g.setGaugeSize(500);
    EXPECT_EQ(g.GaugeSize(), 100u);
    g.setGaugeSize(5);
    g.setBackColor(QColor(0, 0, 0));
    g.setFrontColor(QColor(200, 100, 40));
    ASSERT_EQ(g.ramp().size(), 5u);
    EXPECT_EQ(g.ramp().front(), QColor(0, 0, 0));
    // Entry 2 of 5 lies halfway, 2 / 4 of the distance between the two colours.
    EXPECT_EQ(g.ramp()[2], QColor(100, 50, 20));
    EXPECT_EQ(g.ramp().back(), QColor(200, 100, 40));
    g.setGaugeSize(1);
    // One entry leaves no interval to blend over, and the front colour wins.
    EXPECT_EQ(g.ramp(), std::vector<QColor>{QColor(200, 100, 40)});
    g.setGaugeSize(0);
    EXPECT_TRUE(g.ramp().empty());
}

TEST(BusyGauge, TheBlockEntersGraduallyAndThenSlides) {
    struct {
        int width, percent;
        unsigned size;
        std::vector<TimGauge::TLine> lines;
    } cases[] = {
        {98, 0, 5, {}},                                        // nothing at 0
        {98, 2, 5, {{0, 3}, {1, 4}}},                          // 2 of 5 lines entered
        {98, 10, 5, {{5, 0}, {6, 1}, {7, 2}, {8, 3}, {9, 4}}}, // the whole block
        {10,
         100,
         20,
         {{0, 10},
          {1, 11},
          {2, 12},
          {3, 13},
          {4, 14},
          {5, 15},
          {6, 16},
          {7, 17},
          {8, 18},
          {9, 19}}},
    };
    for (const auto& c : cases) {
        const auto got = TimGauge::block_lines(c.width, c.percent, c.size);
        // Must stop here on a mismatch, since the loop below indexes the expected lines by the
        // size of the result.
        ASSERT_EQ(got.size(), c.lines.size()) << c.percent;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].distance, c.lines[k].distance);
            EXPECT_EQ(got[k].entry, c.lines[k].entry);
        }
    }
}

TEST(BusyGauge, PaintsTheFrameAndTheBlockOnItsBackground) {
    TimGauge g;
    g.setColor(Qt::white);
    g.setGaugeSize(10);
    g.setBackColor(Qt::blue);
    g.setFrontColor(Qt::red);
    g.setPercent(50);
    g.show();
    QImage img(g.size(), QImage::Format_RGB32);
    g.render(&img);
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::black));  // the frame
    EXPECT_EQ(QColor(img.pixel(2, 12)), QColor(Qt::white)); // background before the block
    // The leading line, 49 pixels in (50% of the 98 inside the frame).
    EXPECT_EQ(QColor(img.pixel(1 + 48, 12)), QColor(Qt::red));
    // Ten lines end at distance 48, so the last one is at 39 and shows the first ramp entry, the
    // back colour. The 1 added to x skips the frame.
    EXPECT_EQ(QColor(img.pixel(1 + 39, 12)), QColor(Qt::blue));
    g.setPercent(0);
    g.render(&img);
    // Rendered into the same image, so the old block must be painted over, not just left out.
    EXPECT_EQ(QColor(img.pixel(1 + 48, 12)), QColor(Qt::white));
    g.start_gauge();
    EXPECT_TRUE(g.running());
    g.stop_gauge();
    EXPECT_FALSE(g.running());
}

} // namespace
