// The drawing surface of the plots: the screen's paint box, an offscreen
// image and the printer all take the same calls. Colours are 0x00BBGGRR.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

class TCanvas {
  public:
    virtual ~TCanvas() = default;
    // Fills [left, right) x [top, bottom).
    virtual void fill_rect(int left, int top, int right, int bottom, uint32_t colour) = 0;
    // A line with both end points, in the pen's colour and width.
    virtual void line(int x0, int y0, int x1, int y1, uint32_t colour, int width) = 0;
    // A line drawn so that drawing it again restores what was there.
    virtual void invert_line(int x0, int y0, int x1, int y1, uint32_t colour, int width) = 0;
    // Text with its top left corner at (x, y), on an opaque background.
    virtual void text(int x, int y, const std::string& s, uint32_t colour, uint32_t background) = 0;
    virtual int text_width(const std::string& s) = 0;
    // Height and width of the letter "X" in the canvas's font.
    virtual int line_height() = 0;
    virtual int char_width() = 0;
    // A frame round a rectangle (the printed page).
    virtual void frame_rect(int left, int top, int right, int bottom, uint32_t colour) = 0;
};

} // namespace tess
