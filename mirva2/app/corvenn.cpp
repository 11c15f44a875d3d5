/*
 * Lets the operator edit a port number and an enable switch in a modal dialog. The values come
 * from the core when the dialog is shown and go back to it on Apply; the widgets hold them only in
 * between.
 */
#include "mirva2/app/corvenn.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "mirva2/app/uiutil.h"
#include "mirva2/core/corvenn.h"

Tpocdlg::Tpocdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Corvenn Receiver");
    spedt_port = named(new QLineEdit, "spedt_port");
    // Five characters are enough for the highest port, 65535.
    spedt_port->setMaxLength(5);
    spck_enab = named(new QCheckBox("Enable"), "spck_enab");
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    auto* cancel = new QPushButton("Cancel");
    auto* lay = new QGridLayout(this);
    lay->addWidget(new QLabel("Port Number"), 0, 0);
    lay->addWidget(spedt_port, 0, 1);
    lay->addWidget(spck_enab, 1, 1);
    lay->addWidget(OKBtn, 2, 0);
    lay->addWidget(cancel, 2, 1);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Tpocdlg::show_poc_dialog() {
    const TPocDialogValues v = poc_dialog_values();
    spedt_port->setText(qs(v.port));
    spck_enab->setChecked(v.enabled);
    // Blocks until the dialog closes. The boxes are refilled at each call, so edits dropped with
    // Cancel do not come back.
    exec();
}

void Tpocdlg::OKBtnClick() {
    TPocDialogValues v;
    v.port = ss(spedt_port->text());
    v.enabled = spck_enab->isChecked();
    if (apply_poc_dialog(v)) accept();
}
