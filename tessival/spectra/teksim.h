// The virtual screen of the spectrum window: 4096 x 3121 addressable points
// (y growing upwards) mapped onto the paint box or the printer's page, with a
// user coordinate window and clipped drawing in it, so that one drawing code
// produces both the screen picture and the printout. One global state: there
// is exactly one current target at a time.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

// A drawing target in device pixels (left and top 0). Colours are RGB
// 0x00RRGGBB.
class TTekSurface {
  public:
    virtual ~TTekSurface() = default;
    virtual int width() = 0;
    virtual int height() = 0;
    virtual void fill(int left, int top, int right, int bottom, uint32_t rgb) = 0;
    // style: 0 solid, 1 dotted, 3 dashed.
    virtual void line(int x0, int y0, int x1, int y1, uint32_t rgb, int style, int width) = 0;
    // Text with its top left corner at (x, y), on a transparent background.
    virtual void text(int x, int y, const std::string& s, uint32_t rgb) = 0;
    virtual int text_width(const std::string& s) = 0;
    virtual int text_height() = 0;
    virtual void set_font(int points, const std::string& name) = 0;
    // The system's highlight colour (colour 3 of the table).
    virtual uint32_t highlight() { return 0x0078D7; }
};

constexpr int kTekMaxX = 4095;
constexpr int kTekMaxY = 3120;
constexpr int kTekColours = 16;

// Colour indices of the table.
enum TTekColour : int {
    kTekBlack = 0,
    kTekBlue = 1,
    kTekGreen = 2,
    kTekHighlight = 3,
    kTekRed = 4,
    kTekMaroon = 5,
    kTekOlive = 6,
    kTekSilver = 7,
    kTekGrey = 8,
    kTekNavy = 9,
    kTekLime = 10,
    kTekAqua = 11,
    kTekPurple = 12,
    kTekFuchsia = 13,
    kTekYellow = 14,
    kTekWhite = 15,
};

struct TTekPoint {
    int x = 0, y = 0;
};
struct TTekUserPoint {
    double x = 0, y = 0;
};

// Resets the state and selects the target (paint box first, else printer).
void tek_init(TTekSurface* paint_box, TTekSurface* printer);
// Selects the target, loads the colour table and erases it with colour 0.
void tek_set_target(TTekSurface* paint_box, TTekSurface* printer);
// Points the virtual screen at a target again without erasing it or
// touching the windows: a window's picture lives in an image whose painter
// exists only while it is drawn on.
void tek_attach(TTekSurface* paint_box, TTekSurface* printer);
TTekSurface* tek_target();
bool tek_on_printer();
void tek_erase(int colour);
// Sets pen and font colour: a table index (bounded to the table) or, with
// tek_colour_rgb, any colour.
void tek_colour(int colour);
void tek_colour_rgb(uint32_t rgb);
uint32_t tek_table_colour(int colour);
void tek_pen(int style, int width);
void tek_font(int points, const std::string& name);
void tek_move_abs(int x, int y);
void tek_draw_abs(int x, int y);
void tek_move_rel(int dx, int dy);
void tek_draw_rel(int dx, int dy);
void tek_text(const std::string& s);
int tek_text_width(const std::string& s);
// The font's height in virtual y units.
int tek_text_height();
void tek_set_screen_window(int xmin, int xmax, int ymin, int ymax);
void tek_set_user_window(double xmin, double xmax, double ymin, double ymax);
TTekPoint tek_user_to_screen(double x, double y);
TTekUserPoint tek_screen_to_user(int x, int y);
int tek_outcode(double x, double y);
void tek_move_user(double x, double y);
void tek_draw_user(double x, double y);
void tek_draw_user_rel(double dx, double dy);
// Device mapping.
TTekPoint tek_to_pixel(int x, int y);
TTekPoint tek_from_pixel(int px, int py);
TTekUserPoint tek_pixel_to_user(int px, int py);
TTekPoint tek_current();
// The screen and user windows in force.
struct TTekWindows {
    int sx0, sx1, sy0, sy1;
    double ux0, ux1, uy0, uy1;
};
TTekWindows tek_windows();

} // namespace tess
