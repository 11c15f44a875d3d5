/*
 * Draws a block of vertical lines, shaded by a colour ramp, that slides across the widget as a
 * timer ticks. gauge_tick hands the step to advance_gauge, which moves percent_ and asks for a
 * repaint; paintEvent then takes the columns from block_lines and their colours from ramp_. The
 * ramp is derived from front_, back_ and gauge_size_, so a change to one of these must be followed
 * by build_gauge_ramp.
 */
#include "tessival/app/imGauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cmath>

TimGauge::TimGauge(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 25);
    color_ = palette().color(QPalette::Button);
    back_ = color_;
    front_ = palette().color(QPalette::Inactive, QPalette::Highlight);
    build_gauge_ramp();
}

void TimGauge::setColor(const QColor& c) {
    color_ = c;
    update();
}

void TimGauge::setCtl3D(bool on) {
    ctl3d_ = on;
    update();
}

void TimGauge::setGaugeDirection(TGaugeDirection d) {
    direction_ = d;
    update();
}

void TimGauge::setGaugeSize(unsigned size) {
    // The limit is the width at the time of this call; a later resize does not apply it again.
    gauge_size_ = std::min<unsigned>(size, unsigned(std::max(0, width())));
    build_gauge_ramp();
    update();
}

void TimGauge::setBorderStyle(TGaugeBorder b) {
    border_ = b;
    update();
}

void TimGauge::setFrontColor(const QColor& c) {
    front_ = c;
    build_gauge_ramp();
    update();
}

void TimGauge::setBackColor(const QColor& c) {
    back_ = c;
    build_gauge_ramp();
    update();
}

void TimGauge::setPercent(int percent) {
    percent_ = std::clamp(percent, 0, 100);
    update();
}

void TimGauge::setInterval(unsigned ms) {
    interval_ = ms;
    if (timer_) timer_->setInterval(int(ms));
}

bool TimGauge::setStepSize(unsigned step) {
    if (step >= 100) return false;
    step_ = step;
    return true;
}

void TimGauge::start_gauge() {
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(int(interval_));
    connect(timer_.get(), &QTimer::timeout, this, &TimGauge::gauge_tick);
    timer_->start();
}

void TimGauge::stop_gauge() {
    timer_.reset(); // the block stays where it is
}

void TimGauge::gauge_tick() {
    advance_gauge(step_);
}

void TimGauge::advance_gauge(unsigned step) {
    // With step 30 percent_ runs 0, 30, 60, 90; at 90 the test 90 < 70 fails, so the direction
    // flips and the block starts again at 0 from the other edge.
    if (percent_ < 100 - int(step)) {
        percent_ += int(step);
    } else {
        direction_ = direction_ == TGaugeDirection::gdLeft ? TGaugeDirection::gdRight
                                                           : TGaugeDirection::gdLeft;
        percent_ = 0;
    }
    update();
}

void TimGauge::build_gauge_ramp() {
    ramp_.clear();
    const unsigned n = gauge_size_;
    if (n == 0) return;
    // A single entry is handled apart, as channel would divide by n - 1 = 0.
    if (n == 1) {
        ramp_.push_back(front_);
        return;
    }
    auto channel = [&](int back, int front, unsigned i) {
        return int(std::lround(back + double(i) * (front - back) / double(n - 1)));
    };
    for (unsigned i = 0; i < n; ++i)
        ramp_.emplace_back(channel(back_.red(), front_.red(), i),
                           channel(back_.green(), front_.green(), i),
                           channel(back_.blue(), front_.blue(), i));
}

std::vector<TimGauge::TLine> TimGauge::block_lines(int width, int percent, unsigned gauge_size) {
    std::vector<TLine> out;
    const int w = std::max(0, width);
    // How far the block's front has come: width 200 at 50 percent gives 100, so a block of 50
    // takes distances 50 to 99. At 10 percent it is 20, and only entries 30 to 49 show, at
    // distances 0 to 19.
    const int a = std::min(w, int(std::lround(double(percent) * w / 100.0)));
    if (a <= 0 || gauge_size == 0) return out;
    const int size = int(gauge_size);
    if (a > size) {
        // The whole block: its trailing line (ramp entry 0) a - size from the edge.
        for (int k = 0; k < size; ++k)
            out.push_back({a - size + k, size_t(k)});
    } else {
        // Entering: the leading a lines with the last a ramp entries.
        for (int k = 0; k < a; ++k)
            out.push_back({k, size_t(size - a + k)});
    }
    return out;
}

void TimGauge::paintEvent(QPaintEvent* e) {
    if (!isVisible()) return;
    QPixmap bitmap(size());
    QPainter p(&bitmap);
    QRect r = rect();
    if (border_ == TGaugeBorder::bsSingle) {
        if (ctl3d_) {
            p.setPen(palette().color(QPalette::Dark));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(palette().color(QPalette::Light));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        } else {
            p.setPen(Qt::black);
            // A one pixel pen draws the outline one pixel past the right and bottom, hence the
            // smaller rectangle.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        r.adjust(1, 1, -1, -1);
    }
    p.fillRect(r, color_);
    for (const TLine& l : block_lines(r.width(), percent_, gauge_size_)) {
        if (l.entry >= ramp_.size()) continue;
        // right() is the last column inside, so distance 0 lies on the edge in both directions.
        const int x =
            direction_ == TGaugeDirection::gdRight ? r.left() + l.distance : r.right() - l.distance;
        p.setPen(ramp_[l.entry]);
        p.drawLine(x, r.top(), x, r.bottom());
    }
    p.end();
    QPainter out(this);
    out.drawPixmap(e->rect(), bitmap, e->rect());
}
