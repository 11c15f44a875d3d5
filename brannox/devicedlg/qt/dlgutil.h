// Small helpers the device dialogs share: the naming and text helpers of
// every window, and the OK / Cancel row.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "brannox/devicedlg/devicedlg.h"
#include "platform/qt/uiutil.h"

namespace devdlg {

using platform::named;
using platform::qs;
using platform::ss;

// An edit in row `row` of a grid, its caption beside it naming it (the
// caption's buddy), limited to `max_length` characters when that is above 0.
inline QLineEdit* labelled_edit(QGridLayout* g, int row, const char* caption, const char* name,
                                int max_length = 0) {
    auto* label = new QLabel(caption);
    auto* e = named(new QLineEdit, name);
    if (max_length > 0) e->setMaxLength(max_length);
    label->setBuddy(e);
    g->addWidget(label, row, 0);
    g->addWidget(e, row, 1);
    return e;
}

// The OK and Cancel buttons at the foot of an editor, OK the default; OK
// accepts, Cancel is left to the caller to connect.
inline void ok_cancel_row(QDialog* dlg, QBoxLayout* lay, QPushButton*& ok, QPushButton*& cancel) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok = named(new QPushButton("OK"), "OKBtn");
    cancel = named(new QPushButton("Cancel"), "CancelBtn");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
}

// The same row with Cancel rejecting.
inline void add_ok_cancel(QDialog* dlg, QBoxLayout* lay, QPushButton*& ok, QPushButton*& cancel) {
    ok_cancel_row(dlg, lay, ok, cancel);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

// An editor's OK checks its fields while the dialog is still open: a bad
// field keeps it open for correction, nothing queued. `read` takes the
// controls into the form, `ok` stores and queues or refuses. True when the
// dialog may close with `r`.
template <class Read, class Ok> bool may_close(int r, TDeviceContext* ctx, Read read, Ok ok) {
    if (r != QDialog::Accepted || !ctx) return true;
    read();
    return ok(*ctx);
}

} // namespace devdlg
