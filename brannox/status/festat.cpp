/*
 * Two identical columns of labels show the sensor sides of the front end. One builder makes both,
 * storing the label pointers in a struct per side, and one fill routine writes a decoded side into
 * such a struct. A refresh decodes the block once, fills side A, and fills side B only when the
 * view reports it.
 */
#include "brannox/status/festat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/pll.h"

namespace {

// Builds one side's group box and stores its value labels in l. The box is returned without a
// parent and gets one when the caller's layout takes it in.
QGroupBox* side_group(const char* caption, const char* name, const std::string& suffix,
                      TFrontEndLabels& l) {
    auto* box = named(new QGroupBox(caption), name);
    auto* g = new QGridLayout(box);
    int row = 0;
    // Adds a caption and its value label and returns the value label. The suffix keeps names
    // distinct between sides: stem "lb_state" with "_a" becomes "lb_state_a".
    auto add = [&](const char* text, const char* stem) {
        auto* c = new QLabel(text);
        QLabel* v = new QLabel;
        const std::string n = std::string(stem) + suffix;
        v->setObjectName(QString::fromStdString(n));
        v->setAccessibleName(QString::fromStdString(n));
        g->addWidget(c, row, 0);
        // The row advances only here, after the caption has used it, so both land on the same
        // line; "State:" takes row 0 and the third gain relay row 15.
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
    // Must come after both groups are built and laid out: it writes through their labels, and
    // setVisible(true) on a box still without a parent would open it as a separate window.
    refresh_front_end_status();
}

// Writes only through l, so it serves either side. A field added to the labels needs a line here
// as well as in side_group, or its label stays blank.
void Tfestatdlg::fill(TFrontEndLabels& l, const TFrontEndSideView& v) {
    show_value(l.state, v.state);
    show_value(l.initial_vco, v.initial_vco);
    show_value(l.time_error, v.time_error);
    show_value(l.best_vco, v.best_vco);
    show_value(l.since_lock, v.since_lock);
    show_value(l.vco_control, v.vco_control);
    show_value(l.since_resync, v.since_resync);
    show_value(l.resyncs, v.resyncs);
    show_value(l.since_boot, v.since_boot);
    show_value(l.comm_errors, v.comm_errors);
    show_value(l.input_voltage, v.input_voltage);
    show_value(l.sensor_bitmap, v.sensor_bitmap);
    show_value(l.calibrator, v.calibrator);
    for (int i = 0; i < 3; ++i)
        show_value(l.gain_relay[i], v.gain_relay[i]);
}

void Tfestatdlg::refresh_front_end_status() {
    const TFrontEndView v =
        front_end_view(env_.d.front_end_status.data(), env_.d.front_end_status.size());
    fill(side_a, v.a);
    // With one front end the second side is hidden and keeps what it showed.
    grp_46->setVisible(v.side_b);
    // When the second side is reported again, its box is shown and refilled in the same call.
    if (v.side_b) fill(side_b, v.b);
}
