#include "status/festat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/uiutil.h"
#include "status/model/pll.h"

namespace {

QGroupBox* side_group(const char* caption, const char* name, const std::string& suffix,
                      TFrontEndLabels& l) {
    auto* box = named(new QGroupBox(caption), name);
    auto* g = new QGridLayout(box);
    int row = 0;
    auto add = [&](const char* text, const char* stem) {
        auto* c = new QLabel(text);
        QLabel* v = new QLabel;
        const std::string n = std::string(stem) + suffix;
        v->setObjectName(QString::fromStdString(n));
        v->setAccessibleName(QString::fromStdString(n));
        g->addWidget(c, row, 0);
        g->addWidget(v, row++, 1);
        return v;
    };
    l.state = add("State:", "lb_state");
    l.initial_vco = add("Initial VCO:", "lb_ivco");
    l.time_error = add("Time Error:", "lb_terr");
    l.best_vco = add("Best VCO:", "lb_best");
    l.since_lock = add("Since Track or Lock:", "lb_since");
    l.vco_control = add("VCO Control:", "lb_vco");
    l.since_resync = add("Seconds Since Re-Sync:", "lb_sresync");
    l.resyncs = add("Number of Re-Syncs:", "lb_nresync");
    l.since_boot = add("Seconds since Boot:", "lb_sboot");
    l.comm_errors = add("Communications Errors:", "lb_commerr");
    l.input_voltage = add("Input Voltage:", "lb_volts");
    l.sensor_bitmap = add("Sensor Control Bitmap:", "lb_sensor");
    l.calibrator = add("Calibrator Status:", "lb_cal");
    l.gain_relay[0] = add("Channel 1 Gain Relay:", "lb_gain1");
    l.gain_relay[1] = add("Channel 2 Gain Relay:", "lb_gain2");
    l.gain_relay[2] = add("Channel 3 Gain Relay:", "lb_gain3");
    return box;
}

} // namespace

Tfestatdlg::Tfestatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tfestatdlg", "Front-End Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* sides = new QHBoxLayout;
    grp_13 = side_group("Channels 1-3 (Sensor A)", "grp_13", "_a", side_a);
    grp_46 = side_group("Channels 4-6 (Sensor B)", "grp_46", "_b", side_b);
    sides->addWidget(grp_13);
    sides->addWidget(grp_46);
    lay->addLayout(sides);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    refresh_front_end_status();
}

void Tfestatdlg::fill(TFrontEndLabels& l, const TFrontEndSideView& v) {
    l.state->setText(qs(v.state));
    l.initial_vco->setText(qs(v.initial_vco));
    l.time_error->setText(qs(v.time_error));
    l.best_vco->setText(qs(v.best_vco));
    l.since_lock->setText(qs(v.since_lock));
    l.vco_control->setText(qs(v.vco_control));
    l.since_resync->setText(qs(v.since_resync));
    l.resyncs->setText(qs(v.resyncs));
    l.since_boot->setText(qs(v.since_boot));
    l.comm_errors->setText(qs(v.comm_errors));
    l.input_voltage->setText(qs(v.input_voltage));
    l.sensor_bitmap->setText(qs(v.sensor_bitmap));
    l.calibrator->setText(qs(v.calibrator));
    for (int i = 0; i < 3; ++i)
        l.gain_relay[i]->setText(qs(v.gain_relay[i]));
}

void Tfestatdlg::refresh_front_end_status() {
    const TFrontEndView v =
        front_end_view(env_.d.front_end_status.data(), env_.d.front_end_status.size());
    fill(side_a, v.a);
    // With one front end the second side is hidden and keeps what it showed.
    grp_46->setVisible(v.side_b);
    if (v.side_b) fill(side_b, v.b);
}
