// The plots' drawing layer over QPainter: the screen's paint box (through
// its backing image), offscreen images saved as PNG, and later the printer
// draw through it. Text uses one pinned font so its metrics are the same in
// every run.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>

#include "tessival/plots/canvas.h"

class QPaintDevice;

namespace tess {

// The plots' font: DejaVu Sans at a fixed pixel size, loaded from its file
// when the system has it.
QFont plot_font();
// A colour of the plot's tables (0x00BBGGRR).
inline QColor to_qcolor(uint32_t c) {
    return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
}
inline uint32_t from_qcolor(const QColor& c) {
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

class TQtCanvas : public TCanvas {
  public:
    explicit TQtCanvas(QPaintDevice* device, const QFont& font = plot_font());
    void fill_rect(int left, int top, int right, int bottom, uint32_t colour) override;
    void line(int x0, int y0, int x1, int y1, uint32_t colour, int width) override;
    void invert_line(int x0, int y0, int x1, int y1, uint32_t colour, int width) override;
    void text(int x, int y, const std::string& s, uint32_t colour, uint32_t background) override;
    int text_width(const std::string& s) override;
    int line_height() override;
    int char_width() override;
    void frame_rect(int left, int top, int right, int bottom, uint32_t colour) override;

  private:
    QPainter painter_;
};

} // namespace tess
