/*
 * Shows interface counters as rows of a title and a value label. The constructor lays out the full
 * set of rows once; refresh_interface_status then has interface_view turn the raw status blocks
 * into texts and flags, and copies them into the labels, hiding the rows that do not apply. The
 * readings live in env_.s and not in the window, so a refresh rebuilds the display from there.
 */
#include "brannox/status/phystat.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/phystat.h"

Tpstatdlg::Tpstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tpstatdlg", "Interface Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    lb_cksum = value_row(g, row++, "Checksum Errors:", "lb_cksum");
    lb_io = value_row(g, row++, "I/O Errors:", "lb_io");
    lb_unreach = value_row(g, row++, "Dest. Unreachable:", "lb_unreach");
    lb_quench = value_row(g, row++, "Source Quench:", "lb_quench");
    lb_echo = value_row(g, row++, "Echo Replies:", "lb_echo");
    lb_redirect = value_row(g, row++, "Redirect:", "lb_redirect");
    // From here on the title label is kept too, since a refresh rewrites its text or hides it with
    // its value.
    lb_overrun = value_row(g, row++, "Character Overrun:", "lb_overrun", &lbt_overrun);
    lb_framing = value_row(g, row++, "Framing Errors:", "lb_framing", &lbt_framing);
    lb_bcast = value_row(g, row++, "Broadcast Frames:", "lb_bcast", &lbt_bcast);
    lb_ucast = value_row(g, row++, "Unicast Frames:", "lb_ucast", &lbt_ucast);
    lb_good = value_row(g, row++, "Total Good Frames:", "lb_good", &lbt_good);
    lb_jabber = value_row(g, row++, "Jabber Errors:", "lb_jabber", &lbt_jabber);
    lb_oow = value_row(g, row++, "Out of Window:", "lb_oow", &lbt_oow);
    lb_txok = value_row(g, row++, "Transmit OK:", "lb_txok", &lbt_txok);
    lb_missed = value_row(g, row++, "Packets Missed:", "lb_missed", &lbt_missed);
    lb_coll = value_row(g, row++, "Collisions:", "lb_coll", &lbt_coll);
    lb_link = value_row(g, row++, "Link Status/Polarity:", "lb_link", &lbt_link);
    lb_ip = value_row(g, row++, "IP Address:", "lb_ip", &lbt_ip);
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // Must stay after the rows: it writes to the labels made above, and so gives the window its
    // texts before it is first shown.
    refresh_interface_status();
}

void Tpstatdlg::refresh_interface_status() {
    const TInterfaceView v =
        interface_view(env_.s.interface_status.data(), env_.s.dynamic_ip_status.data(),
                       env_.s.window_caption_prefix);
    setWindowTitle(qs(v.caption));
    show_value(lb_cksum, v.checksum_errors);
    show_value(lb_io, v.io_errors);
    show_value(lb_unreach, v.unreachable);
    show_value(lb_quench, v.source_quench);
    show_value(lb_echo, v.echo_replies);
    show_value(lb_redirect, v.redirect);
    // These two titles come from the view with their values, so the construction texts last only
    // until the first refresh.
    show_value(lbt_overrun, v.label28);
    show_value(lb_overrun, v.value28);
    show_value(lbt_framing, v.label32);
    show_value(lb_framing, v.value32);
    const std::pair<QLabel*, QLabel*> ethernet_rows[] = {
        {lbt_ucast, lb_ucast}, {lbt_good, lb_good}, {lbt_jabber, lb_jabber},
        {lbt_oow, lb_oow},     {lbt_txok, lb_txok}, {lbt_missed, lb_missed},
        {lbt_coll, lb_coll},   {lbt_link, lb_link}};
    // Title and value share the flag, so no title is left without its number.
    for (auto [t, l] : ethernet_rows) {
        t->setVisible(v.ethernet_rows);
        l->setVisible(v.ethernet_rows);
    }
    // Written even while the rows are hidden, so the labels hold the texts of the latest refresh.
    show_value(lb_ucast, v.unicast);
    show_value(lb_good, v.total_good);
    show_value(lb_jabber, v.jabber);
    show_value(lb_oow, v.out_of_window);
    show_value(lb_txok, v.transmit_ok);
    show_value(lb_missed, v.missed);
    show_value(lb_coll, v.collisions);
    show_value(lb_link, v.link);
    lbt_bcast->setVisible(v.broadcast_row);
    lb_bcast->setVisible(v.broadcast_row);
    // The title is rewritten only when its row shows; a hidden one keeps its earlier text.
    if (v.broadcast_row) show_value(lbt_bcast, v.broadcast_label);
    show_value(lb_bcast, v.broadcast);
    lbt_ip->setVisible(v.ip_row);
    lb_ip->setVisible(v.ip_row);
    show_value(lb_ip, v.ip_address);
}
