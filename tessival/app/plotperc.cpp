/*
 * Runs a small modal window in which a spin button moves a percentage and a label shows it. ask()
 * puts the starting value in percent_, each spin click sends it through step(), and ask() returns
 * whatever percent_ holds once the window has closed.
 */
#include "tessival/app/plotperc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/spinbutton.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/shell.h"

Tplotpercdlg::Tplotpercdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Plot Percentage");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Percent of Desktop"));
    lb_value = named(new QLabel, "lb_value");
    lb_value->setMinimumWidth(lb_value->fontMetrics().horizontalAdvance("000") + 8);
    row->addWidget(lb_value);
    ud_percent = new TSpinButton("ud_percent");
    row->addWidget(ud_percent);
    lay->addLayout(row);
    bt_ok = named(new QPushButton("OK"), "bt_ok");
    bt_ok->setDefault(true);
    lay->addWidget(bt_ok, 0, Qt::AlignHCenter);
    connect(ud_percent, &TSpinButton::up, this, [this] { step(true); });
    connect(ud_percent, &TSpinButton::down, this, [this] { step(false); });
    connect(bt_ok, &QPushButton::clicked, this, &QDialog::accept);
}

void Tplotpercdlg::step(bool up) {
    percent_ = tess::step_plot_percent(percent_, up);
    lb_value->setText(QString::number(percent_));
}

int Tplotpercdlg::ask(int percent) {
    percent_ = percent;
    lb_value->setText(QString::number(percent_));
    // The result of exec() is not looked at: leaving with Escape keeps the stepped value just as
    // OK does.
    exec();
    return percent_;
}
