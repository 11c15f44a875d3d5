/*
 * Draws the plots' lines, boxes and text through one QPainter that stays open on the device for
 * the canvas's whole life, so the device must outlive the canvas. Smoothing is off throughout, and
 * text is drawn and measured with the same font. Right and bottom edges of boxes are exclusive.
 */
#include "tessival/plots/qt/qtcanvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintDevice>

#include "platform/qt/qtplatform.h"

namespace tess {

QFont plot_font() {
    // The font file is registered once, on the first call; if that fails, the family is asked for
    // by name.
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.front();
    }();
    QFont f(family);
    // Pixels rather than points, so the size does not follow the device's resolution.
    f.setPixelSize(11);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

TQtCanvas::TQtCanvas(QPaintDevice* device, const QFont& font) : painter_(device) {
    painter_.setFont(font);
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
}

void TQtCanvas::fill_rect(int left, int top, int right, int bottom, uint32_t colour) {
    // Left 10 and right 15 fill columns 10 to 14; empty or reversed boxes draw nothing.
    if (right > left && bottom > top)
        painter_.fillRect(left, top, right - left, bottom - top, to_qcolor(colour));
}

void TQtCanvas::line(int x0, int y0, int x1, int y1, uint32_t colour, int width) {
    QPen pen(to_qcolor(colour));
    pen.setWidth(width);
    pen.setCapStyle(Qt::SquareCap);
    painter_.setPen(pen);
    if (x0 == x1 && y0 == y1)
        painter_.drawPoint(x0, y0);
    else
        painter_.drawLine(x0, y0, x1, y1);
}

void TQtCanvas::invert_line(int x0, int y0, int x1, int y1, uint32_t colour, int width) {
    // XOR makes a second call with the same arguments restore the pixels beneath.
    painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(to_qcolor(colour));
    pen.setWidth(width);
    pen.setCapStyle(Qt::FlatCap);
    painter_.setPen(pen);
    // A wide pen is centred on the line: keep its pixels the same each time.
    painter_.drawLine(x0, y0, x1, y1);
    // The other methods rely on the normal mode and do not set it themselves.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TQtCanvas::text(int x, int y, const std::string& s, uint32_t colour, uint32_t background) {
    const QString t = platform::ui_text(s);
    const QFontMetrics fm(painter_.font());
    const QRect r(x, y, fm.horizontalAdvance(t), fm.height());
    // Wipes the text's own box first, so a shorter text leaves the tail of a longer one standing.
    painter_.fillRect(r, to_qcolor(background));
    painter_.setPen(to_qcolor(colour));
    painter_.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, t);
}

int TQtCanvas::text_width(const std::string& s) {
    return QFontMetrics(painter_.font()).horizontalAdvance(platform::ui_text(s));
}

int TQtCanvas::line_height() {
    return QFontMetrics(painter_.font()).height();
}

int TQtCanvas::char_width() {
    return QFontMetrics(painter_.font()).horizontalAdvance(QLatin1Char('X'));
}

void TQtCanvas::frame_rect(int left, int top, int right, int bottom, uint32_t colour) {
    painter_.setPen(to_qcolor(colour));
    painter_.setBrush(Qt::NoBrush);
    // The one-pixel outline reaches one past the given size: left 10 and right 20 give width 9,
    // covering columns 10 to 19.
    painter_.drawRect(left, top, right - left - 1, bottom - top - 1);
}

} // namespace tess
