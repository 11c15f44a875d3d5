// The virtual screen: device mapping, windows, clipping, text and pens.
#include <gtest/gtest.h>

#include "tessival/spectra/teksim.h"
#include "tests/tessival/spectra/record_surface.h"

using namespace tess;

TEST(Teksim, CornersMapToThePixelCorners) {
    RecordSurface box(800, 600);
    tek_init(&box, nullptr);
    // Virtual y grows upwards and pixel y downwards, so the origin lands at the bottom. The far
    // corner maps to the full width and height, not to one less.
    EXPECT_EQ(tek_to_pixel(0, 0).x, 0);
    EXPECT_EQ(tek_to_pixel(0, 0).y, 600);
    EXPECT_EQ(tek_to_pixel(4095, 3120).x, 800);
    EXPECT_EQ(tek_to_pixel(4095, 3120).y, 0);
    // 400 of 800 pixels is 2047.5 points, rounded up to 2048.
    EXPECT_EQ(tek_from_pixel(400, 300).x, 2048);
    EXPECT_EQ(tek_from_pixel(400, 300).y, 1560);
    // The mapping follows the target's size at each call.
    box.w = 400;
    EXPECT_EQ(tek_to_pixel(4095, 0).x, 400);
    EXPECT_EQ(tek_current().x, 0);
    // tek_init leaves the current point at the top left, (0, 3071), and the conversions above do
    // not move it.
    EXPECT_EQ(tek_current().y, 3071);
}

TEST(Teksim, ScreenWindowIsHeldToTheVirtualScreen) {
    RecordSurface box(100, 100);
    tek_init(&box, nullptr);
    // Each limit is held on its own: -5, 5000 and 4000 are brought to the edge, while 100 is
    // already inside and stays.
    tek_set_screen_window(-5, 5000, 100, 4000);
    const TTekWindows w = tek_windows();
    EXPECT_EQ(w.sx0, 0);
    EXPECT_EQ(w.sx1, 4095);
    EXPECT_EQ(w.sy0, 100);
    EXPECT_EQ(w.sy1, 3120);
    tek_set_user_window(0, 10, -5, 5);
    EXPECT_EQ(tek_user_to_screen(10, 5).x, 4095);
    // The user window is laid over the held limits, so its lower edge falls on 100. The inverse
    // below has to return the same corner.
    EXPECT_EQ(tek_user_to_screen(0, -5).y, 100);
    EXPECT_NEAR(tek_screen_to_user(4095, 3120).x, 10, 1e-9);
}

TEST(Teksim, ClippedDrawingShowsOnlyTheVisiblePart) {
    RecordSurface box(4095, 3120); // one pixel per point in x
    tek_init(&box, nullptr);
    tek_set_screen_window(0, 4095, 0, 3120);
    tek_set_user_window(0, 4095, 0, 3120);
    // In the last case the ends share no outer side: one is left of the window, the other above
    // it. The line is at y = 3750 where it crosses x = 0, so it misses the corner, which only the
    // clipping itself can find out. The expected points are unused when nothing is drawn.
    struct Case {
        double x0, y0, x1, y1;
        bool drawn;
        double ex0, ey0, ex1, ey1; // expected virtual end points
    } cases[] = {
        {100, 100, 5000, 100, true, 100, 100, 4095, 100},     // leaves past xmax
        {100, 4000, 3000, 5000, false, 0, 0, 0, 0},           // both above ymax
        {-1000, 1000, 5095, 1000, true, 0, 1000, 4095, 1000}, // enters and leaves
        {-100, -100, 200, 200, true, 0, 0, 200, 200},         // enters at the corner
        {500, -50, 500, 4000, true, 500, 0, 500, 3120},       // vertical through
        {5000, 5000, 6000, -10, false, 0, 0, 0, 0},           // beyond xmax both
        {-500, 3000, 500, 4500, false, 0, 0, 0, 0},           // passes outside a corner
    };
    for (const Case& c : cases) {
        box.clear();
        tek_move_user(c.x0, c.y0);
        tek_draw_user(c.x1, c.y1);
        ASSERT_EQ(box.lines.size(), c.drawn ? 1u : 0u) << c.x0 << "," << c.y0;
        if (!c.drawn) continue;
        const auto& l = box.lines[0];
        EXPECT_NEAR(l.x0, c.ex0, 1);
        // The surface records pixels counted from the top, so y is turned back before comparing.
        EXPECT_NEAR(3120 - l.y0, c.ey0, 1);
        EXPECT_NEAR(l.x1, c.ex1, 1);
        EXPECT_NEAR(3120 - l.y1, c.ey1, 1);
    }
    // Outcodes: one x part and one y part at most.
    EXPECT_EQ(tek_outcode(-1, -1), 65);
    EXPECT_EQ(tek_outcode(5000, 4000), 20);
    EXPECT_EQ(tek_outcode(10, 10), 0);
}

TEST(Teksim, TextAdvancesTheCurrentPoint) {
    RecordSurface box(819, 624); // 5 points a pixel
    tek_init(&box, nullptr);
    tek_move_abs(100, 1000);
    tek_text("abc");
    tek_text("de");
    ASSERT_EQ(box.texts.size(), 2u);
    // A character is 30 points wide, so "abc" moves the point by 90, which is 18 pixels at 5
    // points a pixel.
    EXPECT_EQ(box.texts[1].x, box.texts[0].x + 18);
    EXPECT_EQ(box.texts[1].y, box.texts[0].y);
    EXPECT_EQ(tek_text_width("abc"), 90);
}

TEST(Teksim, PenWidthOnThePrinterAndColourBounds) {
    struct Case {
        bool printer;
        int width, pixels;
    } cases[] = {{true, 3, 15}, {true, 1, 1}, {false, 3, 3}, {false, 1, 1}};
    // The second argument of tek_init is the printer. There a width of 3 becomes 15 pixels, while
    // a width of 1 stays a single pixel; the screen takes widths as they are.
    for (const Case& c : cases) {
        RecordSurface s(1000, 800);
        if (c.printer)
            tek_init(nullptr, &s);
        else
            tek_init(&s, nullptr);
        tek_pen(0, c.width);
        tek_move_abs(0, 0);
        tek_draw_abs(100, 100);
        ASSERT_EQ(s.lines.size(), 1u);
        EXPECT_EQ(s.lines[0].width, c.pixels);
    }
    // The loop's surfaces no longer exist, so a new one is attached before drawing again.
    RecordSurface s(10, 10);
    tek_init(&s, nullptr);
    EXPECT_EQ(tek_table_colour(4), 0xFF0000u);
    EXPECT_EQ(tek_table_colour(3), 0x3399FFu);
    EXPECT_EQ(tek_table_colour(15), 0xFFFFFFu);
    // Indices outside the table, on either side, give black.
    EXPECT_EQ(tek_table_colour(99), 0x000000u);
    EXPECT_EQ(tek_table_colour(-3), 0x000000u);
    // Pen style 2 leaves the style alone.
    tek_pen(3, 1);
    tek_pen(2, 1);
    tek_move_abs(0, 0);
    tek_draw_abs(10, 10);
    EXPECT_EQ(s.lines.back().style, 3);
}
