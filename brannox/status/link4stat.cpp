/*
 * Builds one column of labels and a gauge for each of four data ports and refreshes them one port
 * at a time. refresh_data_port_status combines the port's status block with its packet memory from
 * the fixed values, lets data_port_column make the texts, and copies them into that port's entry
 * in ports. The constructor has to create the widgets, lb_reduced included, before its closing
 * loop runs the first refreshes.
 */
#include "brannox/status/link4stat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/link4stat.h"

namespace {

QLabel* named_label(const std::string& name) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromStdString(name));
    l->setAccessibleName(QString::fromStdString(name));
    return l;
}

} // namespace

Tlstat4dlg::Tlstat4dlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tlstat4dlg", "Data Port Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* cols = new QHBoxLayout;
    for (int p = 0; p < 4; ++p) {
        TDataPortLabels& l = ports[size_t(p)];
        // Object names count from 1 while the index counts from 0, so ports[0] holds lb_sent1 and
        // gg_buffer1.
        const std::string n = std::to_string(p + 1);
        l.group = new QGroupBox(qs("Data Port " + n));
        l.group->setObjectName(qs("grp_port" + n));
        auto* g = new QGridLayout(l.group);
        int row = 0;
        // The lambda captures row by reference and advances it, so the gauge and flags rows added
        // by hand below continue from the line after Interface.
        auto add = [&](const char* caption, const char* stem) {
            g->addWidget(new QLabel(caption), row, 0);
            QLabel* v = named_label(stem + n);
            g->addWidget(v, row++, 1);
            return v;
        };
        l.sent = add("Data Packets Sent:", "lb_sent");
        l.flood = add("Flood Packets Sent:", "lb_flood");
        l.resent = add("Packets Re-Sent:", "lb_resent");
        l.sequence_errors = add("Sequence Errors:", "lb_seqerr");
        l.buffer_used = add("Packet Buffer Used:", "lb_used");
        l.retransmission = add("Retran. Time:", "lb_retran");
        l.interface_ = add("Interface:", "lb_iface");
        g->addWidget(new QLabel("Packet Buffer:"), row, 0);
        l.gauge = new QProgressBar;
        l.gauge->setObjectName(qs("gg_buffer" + n));
        l.gauge->setAccessibleName(qs("gg_buffer" + n));
        l.gauge->setRange(0, 100);
        l.gauge->setValue(0);
        l.gauge->setFormat("%p%");
        // Lime background, red bar.
        l.gauge->setStyleSheet("QProgressBar { background-color: lime; text-align: center; }"
                               "QProgressBar::chunk { background-color: red; }");
        g->addWidget(l.gauge, row++, 1);
        l.flags = named_label("lb_flags" + n);
        g->addWidget(l.flags, row++, 0, 1, 2);
        cols->addWidget(l.group);
    }
    lay->addLayout(cols);
    lb_reduced = named(new QLabel("Reduced Packet Memory"), "lb_reduced");
    lb_reduced->setStyleSheet("color: red");
    lb_reduced->hide();
    lay->addWidget(lb_reduced);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // The ports are refreshed in ascending order, so the reduced-memory label first reflects the
    // port with index 3.
    for (int p = 0; p < 4; ++p)
        refresh_data_port_status(p);
}

QString Tlstat4dlg::first_caption() const {
    return qs(env_.s.station_id + " - Config - Data Port Status");
}

void Tlstat4dlg::every_showing() {
    // The station identifier is read again at each showing, so a change made since the last one
    // reaches the caption.
    setWindowTitle(first_caption());
}

void Tlstat4dlg::refresh_data_port_status(int port) {
    if (port < 0 || port > 3) return;
    TDataPortLabels& l = ports[size_t(port)];
    const TDataPortColumn c =
        data_port_column(env_.d.data_port_status[size_t(port)].data(),
                         data_port_packet_memory(env_.s.fixed_values.data(), port));
    show_value(l.sent, c.sent);
    show_value(l.flood, c.flood);
    show_value(l.resent, c.resent);
    show_value(l.sequence_errors, c.sequence_errors);
    show_value(l.buffer_used, c.buffer_used);
    show_value(l.retransmission, c.retransmission);
    show_value(l.interface_, c.interface_);
    // When the column reports no gauge change, the bar keeps its previous percentage instead of
    // falling to zero. QProgressBar also ignores values outside its range of 0 to 100.
    if (c.gauge_changes) l.gauge->setValue(c.gauge_percent);
    show_value(l.flags, c.flags);
    // One label for the window: the port refreshed last decides.
    lb_reduced->setVisible(c.reduced_memory);
}
