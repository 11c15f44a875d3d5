/*
 * Shows the last seconds of up to six channels in a non-modal window laid over a
 * TQuickViewSession. The session asks for data through a callback that queues command 95; each
 * reply comes to take_quickview_data(), which passes on the current channel boxes, lets the
 * session take the data and repaints. The plot holds no data of its own: it replays the drawing
 * operations that session.view.paint() returns. Channel choice, scale lock, size and position are
 * kept in TWindowPlaces, which may be null, in which case nothing is remembered.
 */
#include "brannox/opercmd/quickview.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "brannox/core/engine.h"
#include "platform/qt/uiutil.h"
#include "platform/screenplace.h"

using platform::named;
using platform::qs;

namespace {

// In seconds, one per radio button in the same order; the button count is written out as 4 both in
// the constructor's loop and in the class.
constexpr int kDurations[] = {10, 30, 60, 120};

// The plot: draws what the core works out, while the window shows and the
// exchange runs.
class TQuickPlot : public QWidget {
  public:
    TQuickPlot(Tquickdlg& dlg) : dlg_(dlg) {
        setMinimumSize(200, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

  protected:
    // The drawing operations come back in widget pixels, so the view must know the size before the
    // next paint.
    void resizeEvent(QResizeEvent*) override { dlg_.session.view.set_plot_size(width(), height()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (dlg_.session.view.stopped()) return;
        const auto ops =
            dlg_.session.view.paint(dlg_.cb_lock->isChecked(), dlg_.cb_volts->isChecked());
        QPainterPath trace;
        // Strokes the blue trace gathered so far, then starts a new path at its last point, so
        // later blue_line operations carry on without a gap. A path holding only a moveTo counts
        // as empty, so nothing is drawn twice and a pending start point survives.
        auto flush = [&] {
            if (trace.isEmpty()) return;
            p.setPen(Qt::blue);
            p.drawPath(trace);
            const QPointF last = trace.currentPosition();
            trace = QPainterPath();
            trace.moveTo(last);
        };
        using Op = quickview::TPaintOp;
        for (const Op& op : ops) {
            switch (op.kind) {
            case Op::fill_white:
                p.fillRect(0, 0, op.x2, op.y2, Qt::white);
                break;
            case Op::label:
                // Flushing first keeps the drawing order. It also leaves the pen blue, so the pen
                // for this operation has to be set after it.
                flush();
                p.setPen(Qt::black);
                p.drawText(QRect(op.x1, op.y1, width(), 14), Qt::AlignLeft | Qt::AlignTop,
                           qs(op.text));
                break;
            case Op::grey_line:
                flush();
                p.setPen(Qt::gray);
                p.drawLine(op.x1, op.y1, op.x2, op.y2);
                break;
            case Op::red_line:
                flush();
                p.setPen(Qt::red);
                p.drawLine(op.x1, op.y1, op.x2, op.y2);
                break;
            case Op::blue_move:
                flush();
                // Drops the point flush() carried over, so no line joins the old trace to the new
                // one.
                trace = QPainterPath();
                trace.moveTo(op.x1, op.y1);
                break;
            case Op::blue_line:
                // Only collected here; the whole run is stroked as one path by the next flush().
                trace.lineTo(op.x1, op.y1);
                break;
            }
        }
        // No operation follows the last trace to push it out.
        flush();
    }

  private:
    Tquickdlg& dlg_;
};

std::vector<platform::TRect> monitors() {
    std::vector<platform::TRect> v;
    for (QScreen* sc : QGuiApplication::screens()) {
        const QRect r = sc->availableGeometry();
        v.push_back(platform::TRect{r.left(), r.top(), r.width(), r.height()});
    }
    return v;
}

// Finds the window's slot by name, so the order of kStatusWindowNames can change without touching
// this code. An unknown name falls back to slot 0.
size_t quick_section() {
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i)
        if (std::string(kStatusWindowNames[i]) == "quick") return i;
    return 0;
}

} // namespace

Tquickdlg::Tquickdlg(TSessionGlobals& s, TDeviceGlobals& d, TEngine& engine, TWindowPlaces* places,
                     std::function<void(bool)> check_menu_item, QWidget* parent)
    : QDialog(parent), session(s, d), s_(s), d_(d), places_(places),
      check_menu_item_(std::move(check_menu_item)) {
    setObjectName("quickdlg");
    setWindowTitle("QuickView");
    setModal(false);
    // Holds the engine by reference, so the engine must outlive this window.
    session.queue_request = [&engine] { engine.queue_command(95, 0); };
    // Keeps the six channel bits, bit 0 being channel 1. A stored 0x1C5 becomes 0x05, which is
    // channels 1 and 3.
    if (places_) session.mask = uint16_t(places_->quick_map & 0x3F);

    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    for (int i = 0; i < quickview::kChannels; ++i) {
        const std::string caption = "Ch" + std::to_string(i + 1);
        ch[size_t(i)] = named(new QCheckBox(qs(caption)), "cb_ch" + std::to_string(i + 1), true);
        top->addWidget(ch[size_t(i)]);
    }
    top->addStretch(1);
    cb_volts = named(new QCheckBox("Volts"), "cb_volts", true);
    cb_lock = named(new QCheckBox("Scale Lock"), "cb_lock", true);
    top->addWidget(cb_volts);
    top->addWidget(cb_lock);
    lay->addLayout(top);

    plot = named(new TQuickPlot(*this), "pb_plot");
    lay->addWidget(plot, 1);

    auto* bottom = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    for (size_t i = 0; i < 4; ++i) {
        const std::string caption = std::to_string(kDurations[i]) + "s";
        durations[i] = named(new QRadioButton(qs(caption)), "rb_" + caption, true);
        group->addButton(durations[i]);
        bottom->addWidget(durations[i]);
        const int seconds = kDurations[i];
        connect(durations[i], &QRadioButton::toggled, this, [this, seconds](bool on) {
            // A change of duration fires toggled twice, for the button released and the one
            // pressed; only the latter counts.
            if (!on) return;
            session.view.set_duration(seconds);
            plot->update();
        });
    }
    // Done after the connections so that the handler gives the view its first duration, and after
    // the plot exists because the handler repaints it.
    durations[0]->setChecked(true);
    bottom->addWidget(new QLabel("Boost"));
    ud_boost = named(new QSpinBox, "ud_boost");
    ud_boost->setRange(0, 20);
    lb_boost = named(new QLabel("1"), "lb_boost");
    bottom->addWidget(ud_boost);
    bottom->addWidget(lb_boost);
    connect(ud_boost, &QSpinBox::valueChanged, this, [this](int position) {
        session.view.set_boost_position(position);
        lb_boost->setText(QString::number(std::llround(session.view.boost())));
        plot->update();
    });
    lb_dur = named(new QLabel, "lb_dur");
    bottom->addWidget(lb_dur, 1);
    bt_close = named(new QPushButton("&Close"), "bt_close");
    bottom->addWidget(bt_close);
    lay->addLayout(bottom);
    connect(bt_close, &QPushButton::clicked, this, &Tquickdlg::stop_quickview);
    connect(cb_lock, &QCheckBox::toggled, this, [this](bool on) {
        if (places_) places_->quick_lock = on;
        plot->update();
    });
    // update() is overloaded, so the version without arguments has to be picked by name.
    connect(cb_volts, &QCheckBox::toggled, plot, qOverload<>(&QWidget::update));
    resize(places_ ? places_->quick_width : 470, places_ ? places_->quick_height : 400);
}

uint16_t Tquickdlg::checked_mask() const {
    uint16_t m = 0;
    for (int i = 0; i < quickview::kChannels; ++i)
        if (ch[size_t(i)]->isChecked()) m |= uint16_t(1u << i);
    return m;
}

void Tquickdlg::set_label(const std::string& text) {
    lb_dur->setText(qs(text));
    lb_dur->setAccessibleDescription(qs(text));
}

void Tquickdlg::toggle() {
    if (isVisible())
        stop_quickview();
    else
        open_quickview();
}

void Tquickdlg::open_quickview() {
    const bool fresh = !isVisible();
    if (fresh) {
        // Only a hidden window is set up again; opening one that already shows leaves the
        // operator's boxes alone. A channel with gain code 0 is disabled and unchecked.
        const auto in = quickview::factor_inputs(s_, d_, 0);
        for (int i = 0; i < quickview::kChannels; ++i) {
            QCheckBox* b = ch[size_t(i)];
            const bool usable = quickview::gain_code(in.gain_map, i) != 0;
            b->setEnabled(usable);
            b->setChecked(usable && (session.mask & (1u << i)));
        }
        if (places_) cb_lock->setChecked(places_->quick_lock);
        // Taken back from the boxes so that unusable channels drop out: a mask of 0x07 with
        // channel 2 unusable becomes 0x05, and that is also what gets remembered.
        session.mask = checked_mask();
        if (places_) places_->quick_map = session.mask;
        if (session.mask == 0) set_label(quickview::kSelectChannel);
        session.view.set_plot_size(plot->width(), plot->height());
    }
    // There is no show() here; take_quickview_data() shows the window when data comes in.
    session.open(fresh);
}

void Tquickdlg::stop_quickview() {
    // Stopped before hiding, so that a reply still on its way meets the stopped() check in
    // take_quickview_data() and doesn't bring the window back.
    session.stop();
    hide();
}

void Tquickdlg::take_quickview_data() {
    if (session.view.stopped()) return;
    if (!isVisible()) show();
    // The boxes as they are now go with the next request.
    session.mask = checked_mask();
    if (places_) places_->quick_map = session.mask;
    quickview::TTakeResult r;
    session.take(&r);
    if (session.mask == 0)
        set_label(quickview::kSelectChannel);
    else if (const std::string label = quickview::duration_label(r); !label.empty())
        set_label(label);
    plot->update();
}

void Tquickdlg::showEvent(QShowEvent* e) {
    if (first_showing_pending_) {
        // Cleared first, so the move and resize below are recorded by record_place() as the
        // window's actual place.
        first_showing_pending_ = false;
        ud_boost->setValue(0);
        // Needed besides setValue(0), which emits nothing when the spin box already stands at 0.
        session.view.set_boost_position(0);
        const std::string id = s_.station_id.empty() ? s_.station_name : s_.station_id;
        setWindowTitle(qs(id + " QuickView"));
        platform::TRect form{x(), y(), width(), height()};
        if (places_) {
            const TWindowPlace& w = places_->windows[quick_section()];
            form = platform::TRect{w.left, w.top, places_->quick_width, places_->quick_height};
        }
        const auto mons = monitors();
        // The saved place may lie on a screen that is no longer connected, so it is fitted to the
        // monitors present now.
        if (!mons.empty()) form = platform::keep_form_on_monitor(form, mons);
        move(form.left, form.top);
        resize(form.width, form.height);
    }
    if (check_menu_item_) check_menu_item_(true);
    QDialog::showEvent(e);
}

void Tquickdlg::hideEvent(QHideEvent* e) {
    if (check_menu_item_) check_menu_item_(false);
    QDialog::hideEvent(e);
}

void Tquickdlg::record_place() {
    // Until the first showing the window isn't at its saved place yet, and recording its
    // provisional geometry would overwrite the one showEvent() is about to read.
    if (first_showing_pending_ || !places_) return;
    places_->quick_width = width();
    places_->quick_height = height();
    TWindowPlace& w = places_->windows[quick_section()];
    w.left = x();
    w.top = y();
}

void Tquickdlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    record_place();
}

void Tquickdlg::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    record_place();
}
