/*
 * Turns moves and draws on a virtual screen into device lines through two mappings: user units to
 * virtual points by the scale and offset recompute derives, then virtual points to pixels by the
 * canvas size, read at each call. User draws are clipped to the user window first and remember
 * their last unclipped point with its outcode, so each draw depends on the move or draw before it.
 * All of this lives in the single global g, so two pictures cannot be drawn interleaved. tek_init
 * resets it and erases the target, while tek_attach swaps the target and keeps windows, pen and
 * position.
 */
#include "tessival/spectra/teksim.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tess {

namespace {

constexpr std::array<uint32_t, kTekColours> kTable = {
    0x000000, 0x0000FF, 0x008000, 0x000000 /* highlight, from the target */,
    0xFF0000, 0x800000, 0x808000, 0xC0C0C0,
    0x808080, 0x000080, 0x00FF00, 0x00FFFF,
    0x800080, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// sx and sy bound the screen window in virtual points, ux and uy the user window. sc and of lead
// from user to screen, isc and iof back. The pen (cx, cy) is in virtual points; lux, luy and
// last_code describe the last user point, which may lie outside the window.
struct TTekState {
    TTekSurface* paint_box = nullptr;
    TTekSurface* printer = nullptr;
    TTekSurface* canvas = nullptr;
    std::array<uint32_t, kTekColours> colours = kTable;
    uint32_t colour = 0;
    int style = 0, width = 1;
    int cx = 0, cy = 3071;
    int sx0 = 0, sx1 = kTekMaxX, sy0 = 0, sy1 = kTekMaxY;
    double ux0 = 0, ux1 = kTekMaxX, uy0 = 0, uy1 = kTekMaxY;
    double scx = 1, scy = 1, ofx = 0, ofy = 0;
    double iscx = 1, iscy = 1, iofx = 0, iofy = 0;
    double lux = 0, luy = 0;
    int last_code = 0;
};
TTekState g;

// At least 1, as the way back from pixels divides by it.
int W() {
    return g.canvas ? std::max(1, g.canvas->width()) : 1;
}
int H() {
    return g.canvas ? std::max(1, g.canvas->height()) : 1;
}
// Rounds to a pixel or point; values a picture of damaged data can reach
// (infinities, NaN) are held to a range an int takes.
int round_i(double v) {
    // Only NaN differs from itself; clamp would let it through to the cast, where it has no int
    // value.
    if (!(v == v)) return 0;
    return int(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

// Must follow each window change. Screen 0 to 4095 with user 10 to 20 gives scx 409.5 and ofx
// -4095, so 10 lands on 0 and 20 on 4095. Neither window may have zero width or height, as both
// the scale and its inverse divide.
void recompute() {
    g.scx = (g.sx1 - g.sx0) / (g.ux1 - g.ux0);
    g.scy = (g.sy1 - g.sy0) / (g.uy1 - g.uy0);
    g.ofx = g.sx0 - g.ux0 * g.scx;
    g.ofy = g.sy0 - g.uy0 * g.scy;
    g.iscx = 1 / g.scx;
    g.iscy = 1 / g.scy;
    g.iofx = g.ux0 - g.sx0 * g.iscx;
    g.iofy = g.uy0 - g.sy0 * g.iscy;
}

void line_to(int x, int y) {
    if (g.canvas) {
        const TTekPoint a = tek_to_pixel(g.cx, g.cy), b = tek_to_pixel(x, y);
        g.canvas->line(a.x, a.y, b.x, b.y, g.colour, g.style, g.width);
    }
    // The pen moves even without a canvas, so relative moves still add up.
    g.cx = x;
    g.cy = y;
}

// The crossing of the segment's line with the edge a code names.
void clip_point(int k, double& x, double& y, bool vertical, double slope, double icept) {
    // The bits are those of tek_outcode, and a side edge is tried before top or bottom. In a
    // window 0 to 10 both ways, the line y = 2x - 4 from (-5, -14) has code 65: x = 0 gives y =
    // -4, below the window, so y becomes 0 and x becomes 2.
    if (k & (1 | 4)) {
        x = (k & 1) ? g.ux0 : g.ux1;
        y = vertical ? y : slope * x + icept;
        if (y > g.uy1 || y < g.uy0) {
            y = y > g.uy1 ? g.uy1 : g.uy0;
            if (!vertical && slope != 0) x = (y - icept) / slope;
        }
    } else {
        y = (k & 16) ? g.uy1 : g.uy0;
        if (!vertical && slope != 0) {
            x = (y - icept) / slope;
            // The line meets this edge beside the window. The point moved to the side edge still
            // lies above or below, and tek_draw_user then drops the segment.
            if (x < g.ux0 || x > g.ux1) {
                x = x < g.ux0 ? g.ux0 : g.ux1;
                y = slope * x + icept;
            }
        }
    }
}

} // namespace

TTekPoint tek_to_pixel(int x, int y) {
    // Pixels grow downwards, so virtual y 3120 becomes row 0 and y 0 becomes h.
    const double w = W(), h = H();
    return {round_i(w / kTekMaxX * x), round_i(h - h / kTekMaxY * y)};
}

TTekPoint tek_from_pixel(int px, int py) {
    const double w = W(), h = H();
    return {round_i(px * double(kTekMaxX) / w), round_i((h - py) * double(kTekMaxY) / h)};
}

TTekUserPoint tek_pixel_to_user(int px, int py) {
    // Passes through whole virtual points, so the result moves in steps: a user window 0 to 1 over
    // the full width resolves 1/4095.
    const TTekPoint v = tek_from_pixel(px, py);
    return tek_screen_to_user(v.x, v.y);
}

void tek_init(TTekSurface* paint_box, TTekSurface* printer) {
    g = TTekState{};
    recompute();
    tek_set_target(paint_box, printer);
    tek_move_abs(0, 3071);
}

void tek_set_target(TTekSurface* paint_box, TTekSurface* printer) {
    g.paint_box = paint_box;
    g.printer = printer;
    g.canvas = paint_box ? paint_box : printer;
    // Reloading first leaves the highlight entry black when there is no canvas, not in the
    // previous target's colour.
    g.colours = kTable;
    if (g.canvas) g.colours[kTekHighlight] = g.canvas->highlight();
    tek_erase(0);
}

void tek_attach(TTekSurface* paint_box, TTekSurface* printer) {
    g.paint_box = paint_box;
    g.printer = printer;
    g.canvas = paint_box ? paint_box : printer;
    // A pen colour already chosen stays as it was; only a later tek_colour picks up the new
    // highlight.
    if (g.canvas) g.colours[kTekHighlight] = g.canvas->highlight();
}

TTekSurface* tek_target() {
    return g.canvas;
}
bool tek_on_printer() {
    return !g.paint_box && g.printer;
}

void tek_erase(int colour) {
    if (g.canvas) g.canvas->fill(0, 0, W(), H(), tek_table_colour(colour));
}

uint32_t tek_table_colour(int colour) {
    // An index off either end takes entry 0, not the nearest: 16 gives black, not white.
    if (colour < 0 || colour >= kTekColours) colour = 0;
    return g.colours[size_t(colour)];
}

void tek_colour(int colour) {
    g.colour = tek_table_colour(colour);
}
void tek_colour_rgb(uint32_t rgb) {
    g.colour = rgb;
}

void tek_pen(int style, int width) {
    // An unknown style keeps the one in force, but the width is still taken. On the printer width
    // 2 becomes 10, while 1 stays 1.
    if (style == 0 || style == 1 || style == 3) g.style = style;
    g.width = (tek_on_printer() && width > 1) ? width * 5 : width;
}

void tek_font(int points, const std::string& name) {
    if (g.canvas) g.canvas->set_font(points, name);
}

void tek_move_abs(int x, int y) {
    g.cx = x;
    g.cy = y;
}
void tek_draw_abs(int x, int y) {
    line_to(x, y);
}
void tek_move_rel(int dx, int dy) {
    tek_move_abs(g.cx + dx, g.cy + dy);
}
void tek_draw_rel(int dx, int dy) {
    line_to(g.cx + dx, g.cy + dy);
}

void tek_text(const std::string& s) {
    if (!g.canvas) return;
    const TTekPoint p = tek_to_pixel(g.cx, g.cy);
    g.canvas->text(p.x, p.y, s, g.colour);
    // Leaves the pen at the text's end, so a second text continues the first.
    g.cx += tek_text_width(s);
}

int tek_text_width(const std::string& s) {
    if (!g.canvas) return 0;
    return round_i(g.canvas->text_width(s) * double(kTekMaxX) / W());
}

int tek_text_height() {
    if (!g.canvas) return 0;
    return round_i(g.canvas->text_height() * double(kTekMaxY) / H());
}

void tek_set_screen_window(int xmin, int xmax, int ymin, int ymax) {
    // A limit out of range goes to the outer edge of its own side, not the nearest: xmin 5000
    // becomes 0.
    g.sx0 = (xmin < 0 || xmin > kTekMaxX) ? 0 : xmin;
    g.sx1 = (xmax < 0 || xmax > kTekMaxX) ? kTekMaxX : xmax;
    g.sy0 = (ymin < 0 || ymin > kTekMaxY) ? 0 : ymin;
    g.sy1 = (ymax < 0 || ymax > kTekMaxY) ? kTekMaxY : ymax;
    recompute();
}

void tek_set_user_window(double xmin, double xmax, double ymin, double ymax) {
    g.ux0 = xmin;
    g.ux1 = xmax;
    g.uy0 = ymin;
    g.uy1 = ymax;
    recompute();
}

TTekWindows tek_windows() {
    return {g.sx0, g.sx1, g.sy0, g.sy1, g.ux0, g.ux1, g.uy0, g.uy1};
}

TTekPoint tek_user_to_screen(double x, double y) {
    // Far outside points are held to a range the pixel mapping can take.
    const double sx = std::clamp(x * g.scx + g.ofx, -1e6, 1e6);
    const double sy = std::clamp(y * g.scy + g.ofy, -1e6, 1e6);
    return {round_i(sx), round_i(sy)};
}

TTekUserPoint tek_screen_to_user(int x, int y) {
    return {x * g.iscx + g.iofx, y * g.iscy + g.iofy};
}

// A point on an edge counts as inside. At most one bit per axis is set, so left and above gives
// 17.
int tek_outcode(double x, double y) {
    int c = 0;
    if (x < g.ux0)
        c += 1;
    else if (x > g.ux1)
        c += 4;
    if (y < g.uy0)
        c += 64;
    else if (y > g.uy1)
        c += 16;
    return c;
}

void tek_move_user(double x, double y) {
    const int c = tek_outcode(x, y);
    if (c == 0) {
        const TTekPoint p = tek_user_to_screen(x, y);
        tek_move_abs(p.x, p.y);
    }
    // Kept even when the pen did not move, so that the next draw can clip from here.
    g.lux = x;
    g.luy = y;
    g.last_code = c;
}

void tek_draw_user(double x, double y) {
    const int c = tek_outcode(x, y);
    const int d = g.last_code;
    if (c == 0 && d == 0) {
        const TTekPoint p = tek_user_to_screen(x, y);
        // Starts at the pen, not at lux, luy: a text or absolute move in between shifts the line's
        // start.
        line_to(p.x, p.y);
    } else if ((c & d) == 0) {
        // Not both beyond the same edge: part of the segment may show.
        const bool vertical = x == g.lux;
        const double slope = vertical ? 0 : (y - g.luy) / (x - g.lux);
        const double icept = vertical ? 0 : g.luy - slope * g.lux;
        double x0 = g.lux, y0 = g.luy, x1 = x, y1 = y;
        if (d) clip_point(d, x0, y0, vertical, slope, icept);
        if (c) clip_point(c, x1, y1, vertical, slope, icept);
        // A segment passing a corner outside the window clips to a point
        // outside it: nothing of it shows.
        const double ex = 1e-9 * std::max(1.0, std::abs(g.ux1 - g.ux0));
        const double ey = 1e-9 * std::max(1.0, std::abs(g.uy1 - g.uy0));
        // The margin absorbs rounding in slope * x + icept, which could otherwise drop a segment
        // ending exactly on an edge.
        auto inside = [&](double px, double py) {
            return px >= g.ux0 - ex && px <= g.ux1 + ex && py >= g.uy0 - ey && py <= g.uy1 + ey;
        };
        if (inside(x0, y0) && inside(x1, y1)) {
            const TTekPoint a = tek_user_to_screen(x0, y0);
            tek_move_abs(a.x, a.y);
            const TTekPoint b = tek_user_to_screen(x1, y1);
            line_to(b.x, b.y);
        }
    }
    // The unclipped end is stored, so the next segment keeps its true slope.
    g.lux = x;
    g.luy = y;
    g.last_code = c;
}

void tek_draw_user_rel(double dx, double dy) {
    tek_draw_user(g.lux + dx, g.luy + dy);
}

TTekPoint tek_current() {
    return {g.cx, g.cy};
}

} // namespace tess
