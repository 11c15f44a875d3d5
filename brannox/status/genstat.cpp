/*
 * Shows the general status, decoded by general_status_view from three stored blocks plus a context
 * of model, mode, port, time zone and date format. The same window serves two models: controls
 * that belong to the older one are tagged at construction, and prepare hides them when the newer
 * model is in use. Refreshing rewrites the labels without a visibility check, so they are up to
 * date even while the window is hidden.
 */
#include "brannox/status/genstat.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/utils.h"
#include "brannox/status/model/genstat.h"

namespace {
// The older model's controls carry this tag; the newer model hides them.
constexpr int kOlderModelTag = 610;
} // namespace

Tgenstatdlg::Tgenstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tgenstatdlg", "General Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    lb_total = value_row(g, row++, "Total Hours:", "lb_total");
    lb_pon = value_row(g, row++, "Power On Time:", "lb_pon");
    lb_boot = value_row(g, row++, "Time of Last Boot:", "lb_boot");
    lb_nboot = value_row(g, row++, "Total Number of Boots:", "lb_nboot");
    lb_resync = value_row(g, row++, "Time of Last Re-Sync:", "lb_resync");
    lb_nresync = value_row(g, row++, "Total Number of Re-Syncs:", "lb_nresync");
    // The caption's pointer is kept for this row and the next, so that the caption can be hidden
    // along with its value.
    lb_statin = value_row(g, row++, "Status Inputs:", "lb_statin", &lbt_statin);
    lb_amb = value_row(g, row++, "AMB Voltage Control:", "lb_amb", &lbt_amb);
    lay->addLayout(g);
    auto* inputs = new QGridLayout;
    // Makes a label without a caption; the decoded text has to say by itself which input it
    // describes.
    auto input = [&](const char* name, int r, int c) {
        QLabel* l = named(new QLabel, name);
        inputs->addWidget(l, r, c);
        return l;
    };
    lb_acok = input("lb_acok", 0, 0);
    lb_in1 = input("lb_in1", 0, 1);
    lb_in2 = input("lb_in2", 1, 0);
    lb_afault = input("lb_afault", 1, 1);
    lb_pwron = input("lb_pwron", 2, 0);
    lb_aon = input("lb_aon", 2, 1);
    lb_trig = input("lb_trig", 3, 0);
    lb_mag = input("lb_mag", 3, 1);
    // Text and colour are fixed here; a refresh only switches this label's visibility.
    lb_mag->setText("Magnetic Switch On");
    lb_mag->setStyleSheet("color: blue");
    lb_mag->hide();
    lay->addLayout(inputs);
    // A control that belongs to the older model only must be listed here, together with its
    // caption, or it will remain visible on the newer one.
    for (QWidget* w : std::initializer_list<QWidget*>{lbt_statin, lb_statin, lbt_amb, lb_amb,
                                                      lb_afault, lb_pwron, lb_aon})
        w->setProperty("tag", kOlderModelTag);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // Last, because it writes to the labels created above.
    refresh_general_status();
}

void Tgenstatdlg::prepare() {
    // The model is read at this point rather than in the constructor, so the window can be built
    // before it is known.
    if (!env_.d.newer_model) return;
    // The search covers all descendants. A widget without the tag yields an invalid property that
    // converts to 0, so it never matches.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("tag").toInt() == kOlderModelTag) w->hide();
}

void Tgenstatdlg::refresh_general_status() {
    // Gathers the settings the decoder needs, so that it depends on its arguments and not on this
    // window. Without a time zone callback the offset is 0.
    TGeneralStatusContext c;
    c.newer_model = env_.d.newer_model;
    c.expert_mode = env_.s.expert_mode;
    c.special_port = env_.d.port_selector == 1;
    c.time_zone_offset = env_.time_zone_offset ? env_.time_zone_offset() : 0;
    c.date_time_format = quote_date_format(env_.s.dateformat + " " + env_.s.timeformat);
    const TGeneralStatusView v =
        general_status_view(env_.s.general_status.data(), env_.s.fixed_values.data(),
                            env_.s.global_programming_received.data(), c);
    show_value(lb_total, v.total_hours);
    show_value(lb_pon, v.power_on_time);
    show_value(lb_boot, v.last_boot);
    show_value(lb_nboot, v.boots);
    show_value(lb_resync, v.last_resync);
    show_value(lb_nresync, v.resyncs);
    show_value(lb_statin, v.status_inputs);
    // The decoder also decides whether the status inputs line is enabled or greyed out.
    lb_statin->setEnabled(v.status_inputs_enabled);
    show_value(lb_acok, v.acok);
    show_value(lb_in1, v.input1);
    show_value(lb_in2, v.input2);
    show_value(lb_afault, v.analog_fault);
    show_value(lb_pwron, v.power_on_input);
    show_value(lb_aon, v.analog_on_input);
    show_value(lb_trig, v.trigger_input);
    lb_mag->setVisible(v.magnetic_switch);
    show_value(lb_amb, v.amb_voltage);
}
