/*
 * Two windows show two status blocks as caption and value rows, with texts that model functions
 * make from the raw bytes. Tboomdlg also has six painted bars that keep no copy of their data: a
 * refresh asks for a repaint, and paint_bar reads the block again when Qt delivers it. Its rows
 * are built without the newer model's changes, which prepare makes just before the first showing.
 */
#include "brannox/status/pwr.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/pwr.h"
#include "brannox/status/statpaint.h"
#include "common/byteorder.h"

Tpwrdlg::Tpwrdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tpwrdlg", "SMU Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    lb_phase = value_row(g, row++, "Charging Phase:", "lb_phase");
    lb_btemp = value_row(g, row++, "Battery Temperature:", "lb_btemp");
    lb_cap = value_row(g, row++, "Battery Capacity:", "lb_cap");
    lb_dod = value_row(g, row++, "Depth of Discharge:", "lb_dod");
    lb_bvolt = value_row(g, row++, "Battery Voltage:", "lb_bvolt");
    lb_ivolt = value_row(g, row++, "Input Voltage:", "lb_ivolt");
    lb_bcur = value_row(g, row++, "Battery Current:", "lb_bcur");
    lb_bpwr = value_row(g, row++, "Battery Power:", "lb_bpwr");
    lb_abs = value_row(g, row++, "Absorption Setpoint:", "lb_abs");
    lb_float = value_row(g, row++, "Float Setpoint:", "lb_float");
    lb_off1 = value_row(g, row++, "Loads Off:", "lb_off1");
    // The second text of switched-off loads has no caption; it sits in the value column under
    // lb_off1 and reads as its continuation.
    lb_off2 = named(new QLabel, "lb_off2");
    g->addWidget(lb_off2, row++, 1);
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    refresh_power_supply_status();
}

void Tpwrdlg::refresh_power_supply_status() {
    const TPowerSupplyView v = power_supply_view(env_.s.power_supply_status.data());
    show_value(lb_phase, v.phase);
    show_value(lb_btemp, v.temperature);
    show_value(lb_cap, v.capacity);
    show_value(lb_dod, v.discharge);
    show_value(lb_bvolt, v.battery_voltage);
    show_value(lb_ivolt, v.input_voltage);
    show_value(lb_bcur, v.current);
    show_value(lb_bpwr, v.power);
    show_value(lb_abs, v.absorption);
    show_value(lb_float, v.float_setpoint);
    show_value(lb_off1, v.loads_off1);
    show_value(lb_off2, v.loads_off2);
}

Tboomdlg::Tboomdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tboomdlg", "Miscellaneous Analog", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* bars = new QGridLayout;
    // Captions and object names count from 1, while pb and paint_bar count from 0, so "pb1" draws
    // channel 0.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        bars->addWidget(new QLabel(qs("Boom " + n + ":")), i, 0);
        // The handler takes i by value because it runs at each paint, long after the loop variable
        // is gone.
        pb[i] = new TStatusPaintBox(("pb" + n).c_str(), QSize(64, 17),
                                    [this, i](QPainter& p) { paint_bar(p, i); });
        // A painter opened on a widget starts with that widget's font, so this is what makes the
        // text in paint_bar bold.
        QFont f = pb[i]->font();
        f.setBold(true);
        pb[i]->setFont(f);
        bars->addWidget(pb[i], i, 1);
    }
    lay->addLayout(bars);
    auto* g = new QGridLayout;
    int row = 0;
    lb_apos = value_row(g, row++, "Analog Positive Supply:", "lb_apos");
    lb_ivolt = value_row(g, row++, "Input Voltage:", "lb_ivolt");
    lb_stemp = value_row(g, row++, "System Temperature:", "lb_stemp");
    lb_mcur = value_row(g, row++, "Main Current:", "lb_mcur");
    lb_acur = value_row(g, row++, "Antenna Current:", "lb_acur");
    lb_mpwr = value_row(g, row++, "Main Power:", "lb_mpwr");
    lb_atemp = value_row(g, row++, "Sensor A Temperature:", "lb_atemp");
    lb_btemp = value_row(g, row++, "Sensor B Temperature:", "lb_btemp");
    // The caption label is kept here, and in the two rows below, because prepare has to rename or
    // show it later.
    lb_spt = value_row(g, row++, "Calibrator Timeouts:", "lb_spt", &lbt_spt);
    lb_sacur = value_row(g, row++, "Sensor A Current:", "lb_sacur", &lbt_acur);
    lb_sbcur = value_row(g, row++, "Sensor B Current:", "lb_sbcur", &lbt_bcur);
    for (QLabel* l : {lbt_acur, lb_sacur, lbt_bcur, lb_sbcur})
        l->hide();
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    refresh_misc_analog_status();
}

// Refreshes even when the window is already showing, a case in which show_status returns without
// doing anything.
void Tboomdlg::show_misc_analog_status() {
    refresh_misc_analog_status();
    show_status();
}

// The flag is still true here, since showEvent clears it only after prepare has run, so the switch
// happens on the way to the first showing. newer_model must be set by then, as later calls return
// early. Showing the extra rows now also lets adjustSize in showEvent count them.
void Tboomdlg::prepare() {
    if (!first_showing_pending_ || !env_.d.newer_model) return;
    lbt_spt->setText("Backup Voltage:");
    for (QLabel* l : {lbt_acur, lb_sacur, lbt_bcur, lb_sbcur})
        l->show();
}

void Tboomdlg::refresh_misc_analog_status() {
    const TMiscAnalogView v =
        misc_analog_view(env_.s.misc_analog_status.data(), env_.d.newer_model);
    show_value(lb_apos, v.analog_supply);
    show_value(lb_ivolt, v.input_voltage);
    show_value(lb_stemp, v.system_temperature);
    show_value(lb_mcur, v.main_current);
    show_value(lb_acur, v.antenna_current);
    show_value(lb_mpwr, v.main_power);
    show_value(lb_atemp, v.sensor_a_temperature);
    show_value(lb_btemp, v.sensor_b_temperature);
    // One label serves both readings, chosen by the same flag that prepare uses for its caption;
    // keep the two in step.
    show_value(lb_spt, env_.d.newer_model ? v.backup_voltage : v.calibrator_timeouts);
    show_value(lb_sacur, v.sensor_a_current);
    show_value(lb_sbcur, v.sensor_b_current);
    for (int i = 0; i < 6; ++i) {
        // The bar's value is read on the accessibility bus as its description.
        pb[i]->setAccessibleDescription(qs(v.booms[i].text));
        pb[i]->update();
    }
}

void Tboomdlg::paint_bar(QPainter& p, int channel) {
    // A channel is a signed big-endian 16-bit word, two bytes apart from the next, so channel 3 is
    // read from bytes 6 and 7. The cast restores the sign: FF FE reads as 65534 and becomes -2.
    const TBoomBar b = boom_bar(int16_t(be16(env_.s.misc_analog_status.data() + 2 * channel)));
    const QColor fill = b.lime ? QColor(0, 255, 0) : QColor(Qt::red);
    p.setPen(QPen(fill, 2));
    p.setBrush(fill);
    // A QRect made from two points includes both corners, so this covers 64 by 17 pixels, the
    // fixed size of the box.
    p.drawRect(QRect(QPoint(0, 0), QPoint(63, 16)));
    p.setPen(QPen(b.lime ? Qt::black : Qt::white, 2));
    p.drawLine(b.x, 0, b.x, 15);
    p.setPen(Qt::black);
    // The text area ends at the bar's right edge wherever it starts: a text_x of 20 leaves a width
    // of 44.
    p.drawText(QRect(b.text_x, b.text_y, 64 - b.text_x, 15), Qt::AlignLeft | Qt::AlignTop,
               qs(b.text));
}
