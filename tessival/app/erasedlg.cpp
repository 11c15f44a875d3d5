/*
 * Lets the user choose the ages beyond which data and log files are deleted, and reports whether
 * Delete was pressed. The spin buttons write straight into data_days and log_days of the shared
 * settings, and show_counts() copies those values to the labels. No file is touched here: ask()
 * just returns the answer for its caller to act on.
 */
#include "tessival/app/erasedlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/spinbutton.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/eraseold.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

Terasedlg::Terasedlg(TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Delete Old Files");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    lb_datadays = named(new QLabel, "lb_datadays");
    lb_logdays = named(new QLabel, "lb_logdays");
    ud_datadays = new TSpinButton("ud_datadays");
    ud_datadays->setToolTip(
        "Select how far back to start deleting data, \"All\" deletes all data files");
    ud_logdays = new TSpinButton("ud_logdays");
    ud_logdays->setToolTip(
        "Select how far back to start deleting log files, \"All\" deletes all log files");
    // Room for the longest expected text plus 8 pixels, so the columns stay put as the counts
    // change between "All" and numbers.
    const int width = lb_datadays->fontMetrics().horizontalAdvance("All 000") + 8;
    int row = 0;
    for (auto [text, label, spin] : {std::tuple{"Data Older than", lb_datadays, ud_datadays},
                                     std::tuple{"Logs Older than", lb_logdays, ud_logdays}}) {
        label->setMinimumWidth(width);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(new QLabel(text), row, 0);
        grid->addWidget(label, row, 1);
        grid->addWidget(new QLabel("Days"), row, 2);
        grid->addWidget(spin, row, 3);
        ++row;
    }
    lay->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    bt_delete = named(new QPushButton("Delete"), "bt_delete");
    bt_delete->setToolTip("Delete data and log files older than the indicated days");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    buttons->addWidget(bt_delete);
    buttons->addWidget(bt_cancel);
    lay->addLayout(buttons);
    // Builds a click handler for one counter and one direction. The inner lambda holds a reference
    // to the counter in g_, not to a local, so it stays valid after the constructor returns for as
    // long as the globals live. The labels are refreshed after every step.
    const auto stepper = [this](int& days, bool up) {
        return [this, &days, up] {
            days = step_days(days, up);
            show_counts();
        };
    };
    connect(ud_datadays, &TSpinButton::up, this, stepper(g_.data_days, true));
    connect(ud_datadays, &TSpinButton::down, this, stepper(g_.data_days, false));
    connect(ud_logdays, &TSpinButton::up, this, stepper(g_.log_days, true));
    connect(ud_logdays, &TSpinButton::down, this, stepper(g_.log_days, false));
    connect(bt_delete, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Terasedlg::show_counts() {
    lb_datadays->setText(qs(days_text(g_.data_days)));
    lb_logdays->setText(qs(days_text(g_.log_days)));
}

bool Terasedlg::ask() {
    // The counts live outside the dialog and may have changed since it was last open, so the
    // labels are renewed before it appears.
    show_counts();
    return exec() == QDialog::Accepted;
}
