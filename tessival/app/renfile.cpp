/*
 * Asks for a file name in a modal window with one text field and returns the text to the caller;
 * no file is touched here.
 */
#include "tessival/app/renfile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tessival/app/uiutil.h"

Trendlg::Trendlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Rename");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel("New File Name:"));
    edt_name = named(new QLineEdit, "edt_name");
    edt_name->setMinimumWidth(300);
    lay->addWidget(edt_name);
    auto* row = new QHBoxLayout;
    bt_apply = named(new QPushButton("Apply"), "bt_apply");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    row->addWidget(bt_apply);
    row->addWidget(bt_cancel);
    lay->addLayout(row);
    connect(bt_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string Trendlg::ask_new_name(const std::string& current) {
    edt_name->setText(qs(current));
    if (exec() != QDialog::Accepted) return {};
    // Outer spaces are cut, so a field of blanks gives an empty string, the same answer as Cancel.
    return ss(edt_name->text().trimmed());
}
