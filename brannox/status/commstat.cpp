/*
 * A status window that also sends commands. A refresh decodes the dialer status block into labels
 * and decides which controls apply; until the first one, prepare keeps the control and back-off
 * groups hidden. The three buttons share send, which stores the command body in the shared
 * environment, queues the command and puts a short note in lb_cmdstat.
 */
#include "brannox/status/commstat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/core/utils.h"
#include "brannox/status/model/ucrelcmd.h"
#include "brannox/status/ucrelcmd.h"
#include "common/v610cmds.h"

Tcommstatdlg::Tcommstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tcommstatdlg", "Recording and Comm. Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    lb_status = value_row(g, 0, "Current Status:", "lb_status");
    lb_lastpwr = value_row(g, 1, "Last Power-up:", "lb_lastpwr");
    lb_npwr = value_row(g, 2, "Power-ups:", "lb_npwr");
    lb_time = value_row(g, 3, "Time On:", "lb_time");
    lay->addLayout(g);

    grp_ctrl = named(new QGroupBox("Control"), "grp_ctrl");
    auto* c = new QVBoxLayout(grp_ctrl);
    bt_off = named(new QPushButton("Request Power Off"), "bt_off");
    c->addWidget(bt_off);
    // The button, edit and caption sit in one container so that a single setVisible call switches
    // them together. Its margins are zeroed to line it up with the buttons above and below.
    keep_row = new QWidget;
    auto* k = new QHBoxLayout(keep_row);
    k->setContentsMargins(0, 0, 0, 0);
    bt_keep = named(new QPushButton("Keep DP's Connected"), "bt_keep");
    edt_keep = named(new QLineEdit("600"), "edt_keep");
    k->addWidget(bt_keep);
    k->addWidget(edt_keep);
    k->addWidget(new QLabel("Seconds"));
    c->addWidget(keep_row);
    bt_clear = named(new QPushButton("Clear Back-Offs"), "bt_clear");
    c->addWidget(bt_clear);
    lay->addWidget(grp_ctrl);

    grp_backoff = named(new QGroupBox("Data Port Back-Off Hours"), "grp_backoff");
    auto* b = new QGridLayout(grp_backoff);
    static const char* const kNames[] = {"lb_bo1", "lb_bo2", "lb_bo3"};
    static const char* const kCaptions[] = {"Data Port 1:", "Data Port 2:", "Data Port 3:"};
    for (int i = 0; i < 3; ++i)
        lb_bo[i] = value_row(b, i, kCaptions[i], kNames[i]);
    lay->addWidget(grp_backoff);

    lb_cmdstat = named(new QLabel, "lb_cmdstat");
    lay->addWidget(lb_cmdstat);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    // QLabel guesses the format by default, so text that looks like markup would be rendered as
    // rich text; this shows it literally.
    for (QLabel* l : {lb_status, lb_lastpwr, lb_npwr, lb_time, lb_cmdstat})
        l->setTextFormat(Qt::PlainText);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(bt_off, &QPushButton::clicked, this, &Tcommstatdlg::bt_offClick);
    connect(bt_keep, &QPushButton::clicked, this, &Tcommstatdlg::bt_keepClick);
    connect(bt_clear, &QPushButton::clicked, this, &Tcommstatdlg::bt_clearClick);
}

void Tcommstatdlg::prepare() {
    grp_ctrl->hide();
    grp_backoff->hide();
}

void Tcommstatdlg::refresh_comm_status() {
    // Without a time zone callback the offset is 0. The date and time formats are joined into one
    // string before quoting.
    const TCommStatusView v = comm_status_view(
        env_.s.crell_dialer_status.data(), env_.time_zone_offset ? env_.time_zone_offset() : 0,
        quote_date_format(env_.s.dateformat + " " + env_.s.timeformat));
    // The group is shown in every case, so power off is offered as soon as a status has been
    // decoded; the keep row, the clear button and the back-off hours appear only when
    // keep_controls is set.
    grp_ctrl->show();
    keep_row->setVisible(v.keep_controls);
    bt_clear->setVisible(v.keep_controls);
    grp_backoff->setVisible(v.keep_controls);
    show_value(lb_status, v.current_status);
    show_value(lb_lastpwr, v.last_power_up);
    show_value(lb_npwr, v.power_ups);
    show_value(lb_time, v.time_on);
    for (size_t i = 0; i < 3; ++i)
        show_value(lb_bo[i], v.back_off[i]);
}

// The one path by which the buttons issue their command; they differ only in the action word and
// the note.
void Tcommstatdlg::send(uint16_t action_word, const char* note) {
    // The body has to be in place before the command is queued, because queue_command is not given
    // it.
    env_.d.crell_dialout_control = crell_command_body(0, action_word);
    env_.engine.queue_command(code_byte(TCommandCode::crell_dialout_control), 0);
    // The note follows the queueing at once and does not wait for a reply.
    show_value(lb_cmdstat, note);
}

void Tcommstatdlg::bt_offClick() {
    send(kCrellTurnOffWord, "Turn Off Sent");
}

void Tcommstatdlg::bt_keepClick() {
    const TCrellTimeCheck c = check_extend_time(ss(edt_keep->text()));
    // A rejected time queues nothing and leaves the note as it was; an accepted one arrives
    // already encoded in c.word.
    if (!time_accepted(c)) return;
    send(c.word, "Extend Sent");
}

void Tcommstatdlg::bt_clearClick() {
    send(kClearBackOffsWord, "Clear Sent");
}
