/*
 * Shows five scroll bars over TScalingForm and passes each movement on at once. A moved bar calls
 * its setter on the form, then fill() writes the form's values and labels back to all the bars, as
 * one setting can change what the others show. ctx_ is set only while open_scaling() runs its
 * modal loop, and loading_ marks changes made by fill() itself.
 */
#include "brannox/devicedlg/qt/scaling.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;

Tscaledlg::Tscaledlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Digitizer Scaling");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    // Adds one row of caption, bar and value label. The label pointer comes in by reference and is
    // set here, and row moves on after the last cell.
    auto bar = [&](const char* caption, const char* name, const char* label, int lo, int hi,
                   QLabel*& lb) {
        g->addWidget(new QLabel(caption), row, 0);
        auto* s = named(new QScrollBar(Qt::Horizontal), name);
        s->setRange(lo, hi);
        s->setMinimumWidth(260);
        g->addWidget(s, row, 1);
        lb = named(new QLabel, label);
        g->addWidget(lb, row++, 2);
        return s;
    };
    scr_chan = bar("Channel", "scr_chan", "lb_chan", 0, 5, lb_chan);
    scr_freq = bar("Sample Rate", "scr_freq", "lb_freq", 0, 6, lb_freq);
    scr_scale = bar("Scale", "scr_scale", "lb_scale", -8192, 8192, lb_scale);
    scr_off = bar("Offset", "scr_off", "lb_off", -32767, 32767, lb_off);
    scr_gain = bar("Gain", "scr_gain", "lb_gain", -8192, 8192, lb_gain);
    lay->addLayout(g);
    auto* b = new QHBoxLayout;
    bt_chan = named(new QPushButton("All Channels"), "bt_chan");
    bt_freq = named(new QPushButton("All Frequencies"), "bt_freq");
    Button1 = named(new QPushButton("Reset to Defaults"), "Button1");
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    for (QPushButton* p : {bt_chan, bt_freq, Button1, OKBtn, CancelBtn})
        b->addWidget(p);
    lay->addLayout(b);
    // No copy of its own: both buttons only close; Global Programming's Apply sends.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Builds a slot from a pointer to one of the form's setters, so the five bars share the same
    // guard and refresh.
    auto moved = [this](void (TScalingForm::*set)(TDeviceContext&, int)) {
        return [this, set](int v) {
            // setValue() in fill() emits valueChanged too; without this test it would set the form
            // again and call fill() from within fill().
            if (loading_ || !ctx_) return;
            (form.*set)(*ctx_, v);
            fill();
        };
    };
    connect(scr_chan, &QScrollBar::valueChanged, this, moved(&TScalingForm::set_channel));
    connect(scr_freq, &QScrollBar::valueChanged, this, moved(&TScalingForm::set_frequency));
    connect(scr_scale, &QScrollBar::valueChanged, this, moved(&TScalingForm::set_scale));
    connect(scr_off, &QScrollBar::valueChanged, this, moved(&TScalingForm::set_offset));
    connect(scr_gain, &QScrollBar::valueChanged, this, moved(&TScalingForm::set_gain));
    // This slot and the next two use ctx_ directly, so they may run only while open_scaling() has
    // it set.
    connect(bt_chan, &QPushButton::clicked, this, [this] { form.all_channels(*ctx_); });
    connect(bt_freq, &QPushButton::clicked, this, [this] { form.all_frequencies(*ctx_); });
    connect(Button1, &QPushButton::clicked, this, [this] {
        form.reset_defaults(*ctx_);
        fill();
    });
}

void Tscaledlg::fill() {
    loading_ = true;
    scr_chan->setValue(form.chan);
    // The maximum comes first because setValue() clamps: with an old maximum of 6, a value of 8
    // would end up as 6.
    scr_freq->setMaximum(form.freq_max);
    scr_freq->setValue(form.freq);
    scr_scale->setValue(form.scale);
    scr_off->setValue(form.offset);
    scr_gain->setValue(form.gain);
    lb_chan->setText(qs(form.chan_label));
    lb_freq->setText(qs(form.freq_label));
    lb_scale->setText(qs(form.scale_label));
    lb_off->setText(qs(form.offset_label));
    lb_gain->setText(qs(form.gain_label));
    loading_ = false;
}

void Tscaledlg::open_scaling(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    setWindowTitle(qs(form.caption));
    fill();
    // The result is not looked at, since the setters have already acted on the form by the time
    // either button closes the dialog.
    exec();
    ctx_ = nullptr;
}
