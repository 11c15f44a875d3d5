/*
 * Sends a ping to a datalogger and shows how long the answer took. There are two ways in: one
 * opens a link for the ping, the other uses the link already registered, and owns_link_ records
 * which, so that the Close button ends only a link opened here. The result comes in through
 * show_ping_result while exec() keeps the window open.
 */
#include "brannox/app/ping.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/utils.h"
#include "platform/msgbox.h"

Tpingdlg::Tpingdlg(TShellContext& ctx, TEngine& engine, QWidget* parent)
    : QDialog(parent), ctx_(ctx), e_(engine) {
    setWindowTitle("VNP Ping V610");
    auto* lay = new QVBoxLayout(this);
    lb_result = named(new QLabel, "lb_result");
    lb_result->setMinimumWidth(200);
    lay->addWidget(lb_result);
    auto* row = new QHBoxLayout;
    bt_again = named(new QPushButton("Ping Again"), "bt_again");
    bt_close = named(new QPushButton("&Close"), "bt_close");
    row->addStretch();
    row->addWidget(bt_again);
    row->addWidget(bt_close);
    lay->addLayout(row);
    connect(bt_again, &QPushButton::clicked, this, &Tpingdlg::bt_againClick);
    connect(bt_close, &QPushButton::clicked, this, &Tpingdlg::bt_closeClick);
}

void Tpingdlg::ping_station(const std::string& station_id, int port_offset,
                            const TProbeTransport& t) {
    // Both steps return an error text, and an empty one means success.
    std::string err = load_probe_station(e_, ctx_.working_dir, station_id);
    if (!err.empty()) {
        platform::message_box(err, platform::MsgKind::error);
        return;
    }
    bool opened = false;
    err = start_ping(e_, t, port_offset, opened);
    if (!err.empty()) {
        platform::message_box(err, platform::MsgKind::error);
        return;
    }
    // No error does not yet mean an open link; without one there is nothing to show or to stop.
    if (!opened) return;
    // exec() returns only when the window closes, so the timers, the title and the ownership flag
    // must be set before it.
    if (enable_timers) enable_timers(true);
    setWindowTitle(qs("Ping " + e_.s.station_id));
    owns_link_ = true;
    lb_result->clear();
    exec();
}

void Tpingdlg::ping_registered() {
    setWindowTitle(qs("Ping " + e_.s.station_id));
    owns_link_ = false;
    lb_result->clear();
    e_.queue_command(56, 4);
    exec();
}

void Tpingdlg::show_ping_result(bool timed_out) {
    // The round trip is the present time minus the stored send time: sent at 100.0 and answered at
    // 100.5 gives 0.5 to format.
    lb_result->setText(timed_out
                           ? QString("No Response")
                           : qs(format_round_trip(seconds_since_2000() - e_.s.ping_send_time)));
}

void Tpingdlg::bt_againClick() {
    lb_result->clear();
    e_.queue_command(56, 4);
}

void Tpingdlg::bt_closeClick() {
    // A registered link must survive the window. Clearing the flag keeps a later close from
    // stopping a probe that is no longer running.
    if (owns_link_) {
        if (enable_timers) enable_timers(false);
        stop_probe(e_);
        owns_link_ = false;
    }
    accept();
}
