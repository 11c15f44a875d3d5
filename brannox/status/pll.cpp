/*
 * Builds a column of caption and value rows and fills it with the texts that pll_view makes from
 * the raw status block in the session globals. The constructor fills the labels once itself, so
 * the window has its texts before it is first shown; later refreshes overwrite them in place.
 */
#include "brannox/status/pll.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/pll.h"

Tplldlg::Tplldlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tplldlg", "PLL Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    lb_state = value_row(g, row++, "State:", "lb_state");
    lb_ivco = value_row(g, row++, "Initial VCO:", "lb_ivco");
    lb_terr = value_row(g, row++, "Time Error:", "lb_terr");
    lb_rms = value_row(g, row++, "RMS VCO:", "lb_rms");
    lb_best = value_row(g, row++, "Best VCO:", "lb_best");
    lb_since = value_row(g, row++, "Since Track or Lock:", "lb_since");
    lb_vco = value_row(g, row++, "VCO Control:", "lb_vco");
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // Comes last because it writes through the label pointers that the rows above have just set.
    refresh_pll_status();
}

void Tplldlg::refresh_pll_status() {
    const TPllView v = pll_view(env_.s.pll_status.data());
    show_value(lb_state, v.state);
    show_value(lb_ivco, v.initial_vco);
    show_value(lb_terr, v.time_error);
    show_value(lb_rms, v.rms_vco);
    show_value(lb_best, v.best_vco);
    show_value(lb_since, v.since_lock);
    show_value(lb_vco, v.vco_control);
}
