// Small helpers the device dialogs share: the naming and text helpers of
// every window, and the OK / Cancel row.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

#include "platform/qt/uiutil.h"

namespace devdlg {

using platform::named;
using platform::qs;
using platform::ss;

// The editors' foot: OK (the default button, accepting) and Cancel
// (rejecting) at the right of a row added to `lay`.
inline void add_ok_cancel(QDialog* dlg, QBoxLayout* lay, QPushButton*& ok, QPushButton*& cancel) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok = named(new QPushButton("OK"), "OKBtn");
    cancel = named(new QPushButton("Cancel"), "CancelBtn");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

} // namespace devdlg
