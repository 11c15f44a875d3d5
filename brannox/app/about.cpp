/*
 * Shows the product name and version in a small dialog. The version label is both display and
 * storage: FormShow passes its current text back through load_version_info before each showing,
 * and version_text hands the same text to callers.
 */
#include "brannox/app/about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "common/version.h"

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    auto* lay = new QVBoxLayout(this);
    // "&&" in a caption shows one ampersand.
    ProductName = named(new QLabel(QString("Brannox V610 Setup && Control").replace("&&", "&")),
                        "ProductName");
    ProductName->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout;
    Label1 = named(new QLabel("Version"), "Label1");
    // The design text stays only where the build gave no version.
    Version = named(new QLabel(qs(load_version_info("1.579"))), "Version");
    row->addWidget(Label1);
    row->addWidget(Version);
    row->addStretch();
    lay->addWidget(ProductName);
    lay->addLayout(row);
    auto* close = new QPushButton("Close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    lay->addWidget(close, 0, Qt::AlignRight);
}

void TAboutBox::FormShow() {
    // The label's own text goes in as the fallback, so a repeated showing starts from whatever the
    // label already held.
    Version->setText(qs(load_version_info(ss(Version->text()))));
}

QString TAboutBox::version_text() const {
    return Version->text();
}

void TAboutBox::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}
