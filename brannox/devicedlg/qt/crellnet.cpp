/*
 * Shows a TCrell66Network in a group box and passes the user's changes back to it. A radio click
 * first copies the edits into the network and then runs its handler; typing goes straight to the
 * handler for that field. Both then redraw the controls from the network. The network is kept by
 * reference and must outlive the box. The constructor fills nothing in, so show_network has to be
 * called before the box is seen.
 */
#include "brannox/devicedlg/qt/crellnet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

void set_text(QLineEdit* e, const std::string& text) {
    // Typing must keep its cursor: only a different text is set.
    if (ss(e->text()) != text) e->setText(qs(text));
}

} // namespace

TCrell66NetworkBox::TCrell66NetworkBox(TCrell66Network& net, QWidget* parent)
    : QGroupBox("Crell66 Network", parent), net_(net) {
    named(this, "grp_net", true);
    auto* g = new QGridLayout(this);
    auto* choice = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    rb_dhcp = named(new QRadioButton("DHCP"), "rb_dhcp");
    rb_default = named(new QRadioButton("OS (Special)"), "rb_default");
    rb_exp = named(new QRadioButton("Explicit"), "rb_exp");
    for (QRadioButton* b : {rb_dhcp, rb_default, rb_exp}) {
        group->addButton(b);
        choice->addWidget(b);
    }
    g->addLayout(choice, 0, 0, 1, 2);
    edt_ip = devdlg::labelled_edit(g, 1, "IP Address", "edt_ip");
    edt_port = devdlg::labelled_edit(g, 2, "Base Port", "edt_port");
    grp_mask = named(new QGroupBox("NetMask and Router"), "grp_mask", true);
    auto* mg = new QGridLayout(grp_mask);
    edt_mask = devdlg::labelled_edit(mg, 0, "NetMask 255.255.255.", "edt_mask");
    edt_route = devdlg::labelled_edit(mg, 1, "Router last byte", "edt_route");
    lb_router = named(new QLabel, "lb_router");
    mg->addWidget(new QLabel("Router"), 2, 0);
    mg->addWidget(lb_router, 2, 1);
    g->addWidget(grp_mask, 3, 0, 1, 2);

    // The edits are read before the handler runs, so it works on what stands in them now. Each
    // connection keeps its own copy of the lambda, which therefore outlives the constructor.
    auto clicked = [this](void (TCrell66Network::*f)()) {
        if (showing_) return;
        read();
        (net_.*f)();
        show_network();
    };
    connect(rb_dhcp, &QRadioButton::clicked, this,
            [clicked] { clicked(&TCrell66Network::dhcp_clicked); });
    connect(rb_default, &QRadioButton::clicked, this,
            [clicked] { clicked(&TCrell66Network::os_clicked); });
    connect(rb_exp, &QRadioButton::clicked, this,
            [clicked] { clicked(&TCrell66Network::given_clicked); });
    // textEdited comes only from the user, not from setText, so the redraw here cannot run the
    // handler again.
    auto edited = [this](void (TCrell66Network::*f)(const std::string&), const QString& t) {
        (net_.*f)(ss(t));
        show_network();
    };
    connect(edt_ip, &QLineEdit::textEdited, this,
            [edited](const QString& t) { edited(&TCrell66Network::ip_changed, t); });
    connect(edt_port, &QLineEdit::textEdited, this,
            [edited](const QString& t) { edited(&TCrell66Network::port_changed, t); });
    connect(edt_mask, &QLineEdit::textEdited, this,
            [edited](const QString& t) { edited(&TCrell66Network::mask_changed, t); });
    connect(edt_route, &QLineEdit::textEdited, this,
            [edited](const QString& t) { edited(&TCrell66Network::route_changed, t); });
}

void TCrell66NetworkBox::show_network() {
    showing_ = true;
    // In an exclusive group the checked radio ignores setChecked(false) and goes off when another
    // is set, so the order of these three calls does not matter.
    rb_dhcp->setChecked(net_.mode == TCrellAddress::dhcp);
    rb_default->setChecked(net_.mode == TCrellAddress::os);
    rb_exp->setChecked(net_.mode == TCrellAddress::given);
    set_text(edt_ip, net_.ip);
    set_text(edt_port, net_.port);
    set_text(edt_mask, net_.mask);
    set_text(edt_route, net_.route);
    edt_ip->setVisible(net_.ip_visible);
    grp_mask->setVisible(net_.mask_visible);
    lb_router->setText(qs(net_.router));
    // A base port the device ignores greys what goes with it.
    const QPalette app = QApplication::palette();
    // The colour comes from the application's palette, not the widget's own, so an edit greyed
    // earlier turns normal again once the port is in use.
    const QColor base = app.color(net_.port_in_use ? QPalette::Base : QPalette::Mid);
    for (QWidget* w : std::initializer_list<QWidget*>{edt_port, edt_mask, edt_route, lb_router}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, base);
        // An edit paints its background with Base, a label with Window and only when auto-fill is
        // on, so both roles are set.
        p.setColor(QPalette::Window, base);
        w->setAutoFillBackground(w == lb_router);
        w->setPalette(p);
    }
    showing_ = false;
}

// Copies the raw texts without checking them or running the change handlers, so the router is not
// worked out again here.
void TCrell66NetworkBox::read() {
    net_.ip = ss(edt_ip->text());
    net_.port = ss(edt_port->text());
    net_.mask = ss(edt_mask->text());
    net_.route = ss(edt_route->text());
}

// The edit is returned without a parent; the caller has to place it in a layout or own it.
QLineEdit* crell_options_edit() {
    auto* e = named(new QLineEdit, "edt_cr66cfg");
    e->setMaxLength(int(crell::kTextMax));
    e->setPlaceholderText("crell option string, space-separated name=value pairs: circ=[s]data "
                          "auth=u[,p] cs=med  ");
    return e;
}
