/*
 * Shows one byte of the general status split into main code and subcode, and can queue a command
 * to clear it. The labels are filled at construction and again before each show_fault_code, so the
 * window opens with the current byte.
 */
#include "brannox/status/faultcode.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/status/model/genstat.h"

Tfaultdlg::Tfaultdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tfaultdlg", "Fault Code", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    lb_main = value_row(g, 0, "Main Code:", "lb_main");
    lb_sub = value_row(g, 1, "Subcode:", "lb_sub");
    lay->addLayout(g);
    auto* row = new QHBoxLayout;
    OKBtn = named(new QPushButton("Clear Fault Code"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    row->addStretch();
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    lay->addLayout(row);
    connect(OKBtn, &QPushButton::clicked, this, &Tfaultdlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &Tfaultdlg::CancelBtnClick);
    refresh_fault_code();
}

void Tfaultdlg::refresh_fault_code() {
    const TFaultCodeView v = fault_code_view(env_.s.general_status[6]);
    show_value(lb_main, v.main_code);
    show_value(lb_sub, v.subcode);
}

void Tfaultdlg::show_fault_code() {
    refresh_fault_code();
    show_status();
}

void Tfaultdlg::OKBtnClick() {
    // The flags are set first because the command is queued without them as an argument.
    env_.d.control_flags = kClearFaultFlags;
    env_.engine.queue_command(25, 0);
    // The window closes without waiting for the fault byte to change; reopening it reads the byte
    // again.
    hide();
}

void Tfaultdlg::CancelBtnClick() {
    hide();
}
