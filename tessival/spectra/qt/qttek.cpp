/*
 * Draws the virtual screen's primitives with a QPainter on the paint device it is given. The
 * painter opens with the surface and ends with it, so the device stays occupied for the surface's
 * whole life. Text is measured with the font and device it is drawn with, so measured widths match
 * the picture.
 */
#include "tessival/spectra/qt/qttek.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPalette>

namespace tess {

namespace {

// Takes 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
QColor rgb_colour(uint32_t rgb) {
    return QColor(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
}

// The platform fonts the pictures name are stood in for by DejaVu Sans,
// loaded from its file when the system has it, so text measures the same in
// every run.
QString stand_in_family() {
    // The static initialiser registers the font file once, on the first call.
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.front();
    }();
    return family;
}

} // namespace

TQtTekSurface::TQtTekSurface(QPaintDevice* device) : device_(device), painter_(device) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    set_font(8, "MS Sans Serif");
}

int TQtTekSurface::width() {
    return device_->width();
}
int TQtTekSurface::height() {
    return device_->height();
}

void TQtTekSurface::fill(int left, int top, int right, int bottom, uint32_t rgb) {
    // Right and bottom are exclusive: (0, 0, 10, 5) covers columns 0 to 9 and rows 0 to 4.
    if (right > left && bottom > top)
        painter_.fillRect(left, top, right - left, bottom - top, rgb_colour(rgb));
}

void TQtTekSurface::line(int x0, int y0, int x1, int y1, uint32_t rgb, int style, int width) {
    QPen pen(rgb_colour(rgb));
    pen.setWidth(std::max(1, width));
    pen.setStyle(style == 1 ? Qt::DotLine : style == 3 ? Qt::DashLine : Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    painter_.setPen(pen);
    // With flat caps a line of no length would cover nothing, so it becomes a point.
    if (x0 == x1 && y0 == y1)
        painter_.drawPoint(x0, y0);
    else
        painter_.drawLine(x0, y0, x1, y1);
}

void TQtTekSurface::text(int x, int y, const std::string& s, uint32_t rgb) {
    painter_.setPen(rgb_colour(rgb));
    const QFontMetrics fm(painter_.font(), device_);
    // The caller's y is the top of the text, while drawText() wants the baseline.
    painter_.drawText(x, y + fm.ascent(), QString::fromStdString(s));
}

int TQtTekSurface::text_width(const std::string& s) {
    return QFontMetrics(painter_.font(), device_).horizontalAdvance(QString::fromStdString(s));
}

int TQtTekSurface::text_height() {
    return QFontMetrics(painter_.font(), device_).height();
}

// The font name is ignored; the size is kept at 1 or more because QFont refuses less.
void TQtTekSurface::set_font(int points, const std::string&) {
    QFont f(stand_in_family());
    f.setPointSize(std::max(1, points));
    painter_.setFont(f);
}

uint32_t TQtTekSurface::highlight() {
    const QColor c = QGuiApplication::palette().color(QPalette::Highlight);
    return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

} // namespace tess
