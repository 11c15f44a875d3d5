/*
 * Shows an auxiliary channel processor's status as two read-only tables and, when the status
 * reports a heater, offers controls to command it. refresh_acp_status() parses a raw block into
 * acp_, and fill() rebuilds the tables and the heater group's visibility from that alone. In the
 * other direction, Send turns the controls into a command body, puts it in the shared device data
 * and queues the command on the engine.
 */
#include "brannox/status/acpstat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "common/v610cmds.h"
#include "platform/msgbox.h"

namespace {

QTableWidget* grid(const char* name) {
    auto* t = named(new QTableWidget(1, 2), name);
    // The built-in headers are hidden because fill_grid() writes the headings into row 0 as
    // ordinary cells.
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setMinimumSize(300, 300);
    return t;
}

void fill_grid(QTableWidget* t, const char* first, const char* second, const TGridRows& rows) {
    // One row more than the data, for the headings: three entries make four rows, and entry i goes
    // to row i + 1. The table owns its items, and setItem() deletes the one it replaces, so
    // repeated fills don't pile up.
    t->setRowCount(int(rows.size()) + 1);
    t->setItem(0, 0, new QTableWidgetItem(first));
    t->setItem(0, 1, new QTableWidgetItem(second));
    for (size_t i = 0; i < rows.size(); ++i) {
        t->setItem(int(i) + 1, 0, new QTableWidgetItem(qs(rows[i].first)));
        t->setItem(int(i) + 1, 1, new QTableWidgetItem(qs(rows[i].second)));
    }
}

} // namespace

Tacpstatdlg::Tacpstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tacpstatdlg", "Auxiliary Channel Processor", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* grids = new QHBoxLayout;
    acpsgrid = grid("acpsgrid");
    acpdgrid = grid("acpdgrid");
    grids->addWidget(acpsgrid);
    grids->addWidget(acpdgrid);
    lay->addLayout(grids);

    grp_wxtht = named(new QGroupBox("WXT5x0 Heater Control"), "grp_wxtht");
    auto* h = new QGridLayout(grp_wxtht);
    rb_disable = named(new QRadioButton("Disable"), "rb_disable");
    rb_enable = named(new QRadioButton("Enable"), "rb_enable");
    rb_enablefor = named(new QRadioButton("Enable For"), "rb_enablefor");
    rb_disable->setChecked(true);
    edt_wxtht = named(new QLineEdit, "edt_wxtht");
    // Days and Minutes get a parent of their own because Qt makes radio buttons exclusive per
    // parent. Directly in the group box, choosing a unit would clear "Enable For".
    auto* units = new QWidget;
    auto* u = new QVBoxLayout(units);
    rb_days = named(new QRadioButton("Days"), "rb_days");
    rb_minutes = named(new QRadioButton("Minutes"), "rb_minutes");
    rb_minutes->setChecked(true);
    u->addWidget(rb_days);
    u->addWidget(rb_minutes);
    bt_send = named(new QPushButton("Send"), "bt_send");
    h->addWidget(rb_disable, 0, 0);
    h->addWidget(rb_enable, 1, 0);
    h->addWidget(rb_enablefor, 2, 0);
    h->addWidget(edt_wxtht, 2, 1);
    h->addWidget(units, 2, 2);
    h->addWidget(bt_send, 3, 0);
    grp_wxtht->hide();
    lay->addWidget(grp_wxtht);

    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(bt_send, &QPushButton::clicked, this, &Tacpstatdlg::bt_sendClick);
    // Runs last because it fills the tables and shows or hides the heater group, all of which must
    // exist by then.
    prepare();
}

void Tacpstatdlg::prepare() {
    acpsgrid->setColumnWidth(0, 140);
    acpsgrid->setColumnWidth(1, 200);
    acpdgrid->setColumnWidth(0, 130);
    acpdgrid->setColumnWidth(1, 110);
    fill();
}

void Tacpstatdlg::fill() {
    fill_grid(acpsgrid, "Parameter", "", acp_status_rows(acp_));
    fill_grid(acpdgrid, "Parameter", "Value", acp_data_rows(acp_));
    grp_wxtht->setVisible(acp_.heater_present);
}

void Tacpstatdlg::refresh_acp_status(const uint8_t* block, size_t length) {
    // The previous status is replaced as a whole, so the tables never mix two blocks.
    acp_ = parse_acp_status(block, length);
    fill();
}

void Tacpstatdlg::bt_sendClick() {
    // Disable is what remains when neither of the other two buttons is checked.
    const THeaterChoice choice = rb_enable->isChecked()      ? THeaterChoice::enable
                                 : rb_enablefor->isChecked() ? THeaterChoice::enable_for
                                                             : THeaterChoice::disable;
    const THeaterCommand c =
        heater_command(acp_, choice, ss(edt_wxtht->text()), rb_days->isChecked());
    // On bad input the operator gets the message and nothing is stored or queued; the entry stays
    // in the box to be corrected.
    if (!c.ok) {
        platform::message_box(c.message, platform::MsgKind::warning, platform::MsgButtons::ok);
        return;
    }
    // The body is put in place before the command is queued, so it is there whenever the engine
    // gets to it.
    env_.d.acp_tunnel = c.body;
    env_.engine.queue_command(code_byte(TCommandCode::acp_tunnel), 12);
}
