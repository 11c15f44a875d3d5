/*
 * Draws a bar gauge as one off-screen picture for each paint. The setters store a value and ask
 * for a repaint where it matters, and paintEvent() does the drawing later, so several changes in a
 * row can end in one paint. bar_ holds the fill for the full width, and a paint copies only its
 * left part. A new style or fill colour just sets bar_dirty_, which makes the next paint rebuild
 * it.
 */
#include "mirva2/app/coolgauge.h"

#include <QPainter>
#include <cmath>

TCoolGauge::TCoolGauge(QWidget* parent) : QWidget(parent), bar_(1, 1) {
    // Opaque: the whole area is painted each time, nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 20);
}

// The length is measured from zero, not from min_: at width 100 and maximum 200, progress 50 gives
// 25 pixels whatever the minimum is.
int TCoolGauge::bar_width(int progress) const {
    // A maximum of 0 (reachable only with a negative minimum) draws no bar.
    if (max_ == 0) return 0;
    return int(std::lround(double(width()) / max_ * progress));
}

void TCoolGauge::SetBorderStyle(TBorderStyle v) {
    if (v == border_) return;
    border_ = v;
    update();
}

void TCoolGauge::SetMinValue(int v) {
    if (v == min_) return;
    if (v < max_) min_ = v;
    if (progress_ < v) progress_ = v;
    update();
}

void TCoolGauge::SetMaxValue(int v) {
    if (v == max_) return;
    if (min_ < v) max_ = v;
    if (v < progress_) progress_ = v;
    update();
}

// A value outside the range is dropped. At width 100 and maximum 1000, going from 500 to 504
// leaves the bar at 50 pixels, so the text waits for a later paint too.
void TCoolGauge::SetProgress(int v) {
    if (v == progress_) return;
    const int old_width = bar_width(progress_);
    if (v >= min_ && v <= max_) progress_ = v;
    if (bar_width(progress_) != old_width) update();
}

void TCoolGauge::SetBackColor(const QColor& c) {
    if (c == back_) return;
    back_ = c;
    update();
}

void TCoolGauge::SetForeColor1(const QColor& c) {
    if (c == fore1_) return;
    fore1_ = c;
    bar_dirty_ = true;
    update();
}

void TCoolGauge::SetForeColor2(const QColor& c) {
    if (c == fore2_) return;
    fore2_ = c;
    bar_dirty_ = true;
    update();
}

void TCoolGauge::SetStyle(tCoolGaugeStyle s) {
    if (s == style_) return;
    style_ = s;
    bar_dirty_ = true;
    update();
}

void TCoolGauge::SetText(const QString& t) {
    if (t == text_) return;
    text_ = t;
    update();
}

void TCoolGauge::SetFrame(bool f) {
    if (f == frame_) return;
    frame_ = f;
    update();
}

// One pass from left to right, so inserted digits are not scanned again: "%d%%" with 42 gives
// "42%". A % before another character, or at the end, is kept.
QString TCoolGauge::format_text(const QString& format, int percent) {
    QString out;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') {
                out += QString::number(percent);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

QString TCoolGauge::shown_text() const {
    if (text_.isEmpty() || max_ == 0) return {};
    return format_text(text_, int(std::lround(double(progress_) / max_ * 100.0)));
}

void TCoolGauge::rebuild_bar() {
    // A pixmap without width or height cannot be painted on, hence the floor of 1.
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    bar_ = QPixmap(w, h);
    QPainter p(&bar_);
    if (style_ == tCoolGaugeStyle::sSolid) {
        p.fillRect(0, 0, w, h, fore1_);
        return;
    }
    int rgb[3] = {fore1_.red(), fore1_.green(), fore1_.blue()};
    const int target[3] = {fore2_.red(), fore2_.green(), fore2_.blue()};
    for (int i = 0; i < 256; ++i) {
        // Each channel moves one step toward the second colour first, so the
        // first strip is already one step away from the first colour.
        for (int c = 0; c < 3; ++c)
            if (rgb[c] != target[c]) rgb[c] += rgb[c] < target[c] ? 1 : -1;
        // Each strip starts where the one before ended, so rounding leaves no gap. Below 256
        // pixels some strips are empty: at width 100, strip 0 runs from 0 to 0.
        const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
        p.fillRect(x0, 0, x1 - x0, h, QColor(rgb[0], rgb[1], rgb[2]));
    }
}

void TCoolGauge::paintEvent(QPaintEvent*) {
    ++paints_;
    const int w = width(), h = height();
    if (bar_.width() != w || bar_.height() != h || bar_dirty_) {
        bar_dirty_ = false;
        rebuild_bar();
    }
    QPixmap work(std::max(w, 1), std::max(h, 1));
    {
        // The inner block ends this painter before the finished pixmap is drawn to the widget.
        QPainter p(&work);
        p.fillRect(0, 0, w, h, back_);
        const int bw = bar_width(progress_);
        // Qt takes a source width of 0 as the rest of the pixmap, so an empty bar must be skipped.
        // The cap is there because the progress can stand above the maximum.
        if (bw > 0) p.drawPixmap(0, 0, bar_, 0, 0, std::min(bw, w), h);
        const QString s = shown_text();
        if (!s.isEmpty()) {
            p.setFont(font());
            p.setPen(palette().color(QPalette::WindowText));
            const QFontMetrics fm(font());
            // drawText() takes the baseline, so the ascent is added to the top of the centred
            // line.
            p.drawText((w - fm.horizontalAdvance(s)) / 2, (h - fm.height()) / 2 + fm.ascent(), s);
        }
        if (border_ == TBorderStyle::bsSingle) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawRect(0, 0, w - 1, h - 1);
        }
    }
    QPainter(this).drawPixmap(0, 0, work);
}
