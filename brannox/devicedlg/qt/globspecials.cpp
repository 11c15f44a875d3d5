/*
 * Builds a dialog of two check boxes that neither loads nor stores their values: the opener sets
 * both boxes before exec() and reads them after an accepted close.
 */
#include "brannox/devicedlg/qt/globspecials.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;

Tengtestdlg::Tengtestdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Engineering Tests");
    auto* lay = new QVBoxLayout(this);
    ck_gtest = named(
        new QCheckBox("Gain Range Test Mode (Hit \"Apply\" on Global Programming Form to change)"),
        "ck_gtest");
    ck_allgains = named(new QCheckBox("Enable all Gain Settings"), "ck_allgains");
    lay->addWidget(ck_gtest);
    lay->addWidget(ck_allgains);
    auto* b = new QHBoxLayout;
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    b->addStretch(1);
    b->addWidget(OKBtn);
    b->addWidget(CancelBtn);
    lay->addLayout(b);
    // Both buttons just close with a result; the boxes keep their ticks even after Cancel.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}
