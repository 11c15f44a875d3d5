/*
 * Asks a yes-or-no question and returns the answer as the dialog result: accepted for Yes,
 * rejected for No. Escape or closing the window counts as No, since QDialog rejects then as well.
 */
#include "brannox/app/closeprg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"

Tclosedlg::Tclosedlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Close Program");
    auto* lay = new QVBoxLayout(this);
    Label1 = named(new QLabel("Do you really want to Exit?"), "Label1");
    lay->addWidget(Label1);
    auto* row = new QHBoxLayout;
    YesBtn = named(new QPushButton("&Yes"), "YesBtn");
    NoBtn = named(new QPushButton("&No"), "NoBtn");
    row->addStretch();
    row->addWidget(YesBtn);
    row->addWidget(NoBtn);
    lay->addLayout(row);
    connect(YesBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(NoBtn, &QPushButton::clicked, this, &QDialog::reject);
}
