// The virtual screen's targets over QPainter: the spectrum window's paint
// boxes (their backing images) and the printer's page.
#pragma once

#include <QFont>
#include <QPainter>

#include "tessival/spectra/teksim.h"

class QPaintDevice;

namespace tess {

class TQtTekSurface : public TTekSurface {
  public:
    explicit TQtTekSurface(QPaintDevice* device);
    int width() override;
    int height() override;
    void fill(int left, int top, int right, int bottom, uint32_t rgb) override;
    void line(int x0, int y0, int x1, int y1, uint32_t rgb, int style, int width) override;
    void text(int x, int y, const std::string& s, uint32_t rgb) override;
    int text_width(const std::string& s) override;
    int text_height() override;
    void set_font(int points, const std::string& name) override;
    uint32_t highlight() override;
    QPainter& painter() { return painter_; }

  private:
    QPaintDevice* device_;
    QPainter painter_;
};

} // namespace tess
