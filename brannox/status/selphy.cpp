/*
 * Asks with four radio buttons which interface to show and stores the answer in the session
 * globals. select_status_interface checks a button, waits for the user in exec, and hands the
 * dialog's result to take_result. The preset and the answer use different globals: interface_index
 * is only read, and selected_interface is only written.
 */
#include "brannox/status/selphy.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/phystat.h"

Tselphydlg::Tselphydlg(TStatusEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
    setWindowTitle("Interface");
    auto* lay = new QVBoxLayout(this);
    auto* grp = new QGroupBox("V610 Interface");
    auto* gl = new QVBoxLayout(grp);
    rb_eth = named(new QRadioButton("Ethernet"), "rb_eth");
    rb_ser1 = named(new QRadioButton("Serial 1"), "rb_ser1");
    rb_ser2 = named(new QRadioButton("Serial 2"), "rb_ser2");
    rb_ser3 = named(new QRadioButton("Serial 3"), "rb_ser3");
    auto* bg = new QButtonGroup(this);
    for (QRadioButton* b : {rb_eth, rb_ser1, rb_ser2, rb_ser3}) {
        bg->addButton(b);
        gl->addWidget(b);
    }
    lay->addWidget(grp);
    OKBtn = named(new QPushButton("Select"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

// Presets from interface_index at each opening, so an earlier pick is not carried over.
void Tselphydlg::prepare() {
    switch (interface_choice_for(env_.s.interface_index)) {
    case TInterfaceChoice::ethernet:
        rb_eth->setChecked(true);
        break;
    case TInterfaceChoice::serial1:
        rb_ser1->setChecked(true);
        break;
    case TInterfaceChoice::serial2:
        rb_ser2->setChecked(true);
        break;
    case TInterfaceChoice::serial3:
        rb_ser3->setChecked(true);
        break;
    }
}

void Tselphydlg::take_result(int result) {
    // Closing with Escape or the window frame gives Rejected, which leaves both the selected
    // interface and the poll counter as they were.
    if (result != QDialog::Accepted) return;
    const TInterfaceChoice c = rb_eth->isChecked()    ? TInterfaceChoice::ethernet
                               : rb_ser1->isChecked() ? TInterfaceChoice::serial1
                               : rb_ser2->isChecked() ? TInterfaceChoice::serial2
                                                      : TInterfaceChoice::serial3;
    env_.s.selected_interface = uint16_t(selected_interface_for(c));
    // The same value show_status uses to bring on the next poll, so the new choice does not wait
    // out the interval.
    env_.s.status_poll_counter = 1000;
}

void Tselphydlg::select_status_interface() {
    prepare();
    take_result(exec());
}
