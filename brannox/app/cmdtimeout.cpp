/*
 * Shows a fixed warning with two ways out: put the window away, or ask for the timer restart
 * through a callback. It measures no time itself, so whoever shows it must do so at the right
 * moment.
 */
#include "brannox/app/cmdtimeout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"

Tcmdtimeoutdlg::Tcmdtimeoutdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Warning");
    auto* lay = new QVBoxLayout(this);
    Label1 = named(new QLabel("You have not sent a command to the V610 for 9 minutes."), "Label1");
    Label2 = named(new QLabel("The V610 will de-register you in 1 minute.."), "Label2");
    lay->addWidget(Label1);
    lay->addWidget(Label2);
    auto* row = new QHBoxLayout;
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    bt_reset = named(new QPushButton("Reset Timeout"), "bt_reset");
    row->addStretch();
    row->addWidget(OKBtn);
    row->addWidget(bt_reset);
    lay->addLayout(row);
    connect(OKBtn, &QPushButton::clicked, this, &Tcmdtimeoutdlg::OKBtnClick);
    connect(bt_reset, &QPushButton::clicked, this, &Tcmdtimeoutdlg::bt_resetClick);
}

// Sends nothing, so the inactivity timer keeps running.
void Tcmdtimeoutdlg::OKBtnClick() {
    hide();
}

// The callback may be unset, and calling an empty std::function would throw.
void Tcmdtimeoutdlg::bt_resetClick() {
    // Sending the command hides the window.
    if (reset_timeout) reset_timeout();
}
