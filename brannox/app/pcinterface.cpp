/*
 * Builds the controls for choosing how the PC reaches the datalogger and returns them in one group
 * box. It connects no signals and sets no initial choice, so the calling dialog must do both after
 * the call.
 */
#include "brannox/app/pcinterface.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "platform/qt/spinbutton.h"

// Although `c` is passed by value, its fields are references to the caller's pointers, so each
// assignment below sets a member of the calling dialog.
QGroupBox* make_pc_interface_group(QWidget* owner, const char* caption, TPcInterfaceControls c) {
    auto* box = new QGroupBox(caption);
    auto* l = new QVBoxLayout(box);
    c.rb_win = named(new QRadioButton("Winsock (network)"), "rb_win");
    c.rb_dir = named(new QRadioButton("Direct Serial"), "rb_dir");
    c.rb_modem = named(new QRadioButton("Modem"), "rb_modem");
    // Modem dial-out is not part of the program: the choice is not offered.
    c.rb_modem->setEnabled(false);
    // The hidden button still exists, so the caller's pointer to it is valid.
    c.rb_modem->setVisible(false);
    c.ck_tcp = named(new QCheckBox("Tunnel610 (TCP)"), "ck_tcp");
    auto* g = new QButtonGroup(owner);
    for (QRadioButton* b : {c.rb_win, c.rb_dir, c.rb_modem}) {
        g->addButton(b);
        l->addWidget(b);
    }
    l->addWidget(c.ck_tcp);
    auto* comrow = new QHBoxLayout;
    c.lb_comlb = named(new QLabel("On COM"), "lb_comlb");
    c.lb_com = named(new QLabel("1"), "lb_com");
    c.scr_com = new TSpinButton("scr_com");
    comrow->addWidget(c.lb_comlb);
    comrow->addWidget(c.lb_com);
    comrow->addWidget(c.scr_com);
    comrow->addStretch();
    l->addLayout(comrow);
    return box;
}
