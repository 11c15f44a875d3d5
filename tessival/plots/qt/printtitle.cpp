/*
 * Builds a modal-style form for a title and one of three colour choices. Print and Cancel only
 * accept or reject the dialog, so the outcome is its result code, and the title and the checked
 * button are read from the public members.
 */
#include "tessival/plots/qt/printtitle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tess {

Tptitledlg::Tptitledlg(QWidget* parent) : QDialog(parent) {
    setObjectName("Tptitledlg");
    setWindowTitle("Printing Options");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel("Optional Title"));
    edt_ptitle = new QLineEdit;
    edt_ptitle->setObjectName("edt_ptitle");
    edt_ptitle->setAccessibleName("edt_ptitle");
    edt_ptitle->setToolTip("Enter text to add to the plot when printing");
    v->addWidget(edt_ptitle);
    auto* group = new QButtonGroup(this);
    // The doubled ampersand shows as one; a single one would turn the W into a shortcut key.
    rb_bw = new QRadioButton("B&&W");
    rb_bw->setObjectName("rb_bw");
    rb_scr = new QRadioButton("Screen Colors");
    rb_scr->setObjectName("rb_scr");
    rb_light = new QRadioButton("Light Background Defaults");
    rb_light->setObjectName("rb_light");
    for (QRadioButton* b : {rb_bw, rb_scr, rb_light}) {
        group->addButton(b);
        v->addWidget(b);
    }
    // The group is exclusive, so with one button checked from the start there is exactly one
    // choice.
    rb_scr->setChecked(true);
    auto* h = new QHBoxLayout;
    bt_print = new QPushButton("Print");
    bt_print->setObjectName("bt_print");
    bt_print->setDefault(true);
    bt_cancel = new QPushButton("Cancel");
    bt_cancel->setObjectName("bt_cancel");
    h->addWidget(bt_print);
    h->addWidget(bt_cancel);
    v->addLayout(h);
    connect(bt_print, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs at each showing, so typing goes to the title at once; text left from an earlier showing
// stays.
void Tptitledlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    edt_ptitle->setFocus();
}

} // namespace tess
