/*
 * Edits four interfaces side by side, building for each only the controls it has and leaving the
 * other pointers null. edit_physical_interfaces() opens the form, fills the controls, runs the
 * dialog, then reads the controls back and closes the form whatever the result. Accepting is
 * checked in done(), which keeps the dialog open while the form reports an error. The speed is the
 * exception to this read-back: its arrow buttons change the form directly and the label merely
 * mirrors it.
 */
#include "brannox/devicedlg/qt/cfg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

Tphydlg::Tphydlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Interfaces");
    FormCreate();
}

void Tphydlg::FormCreate() {
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    lay->addLayout(grid);
    static const char* const kTitles[] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    static const char* const kPrefix[] = {"ser1", "ser2", "ser3", "eth"};
    // The index is shared by ifc, form.ifs and both tables: 0 and 1 are the full serial ports, 2
    // is the reduced third one, 3 is ethernet.
    for (int i = 0; i < 4; ++i) {
        auto* box = new QGroupBox(kTitles[i]);
        auto* g = new QGridLayout(box);
        TInterfaceControls& c = ifc[size_t(i)];
        const std::string p = kPrefix[i];
        // Joins prefix and suffix, so i = 1 with "flow" gives "ser2_flow".
        auto name = [&](const char* suffix) { return p + "_" + suffix; };
        auto check = [&](const char* caption, const char* suffix) {
            auto* b = named(new QCheckBox(caption), name(suffix));
            return b;
        };
        // Counted up as controls are added, so an interface that lacks some of them has no empty
        // rows.
        int row = 0;
        c.enab = check(i == 2 ? "Enable CNP" : "Enable", "enab");
        g->addWidget(c.enab, row++, 0, 1, 2);
        if (i != 2) {
            g->addWidget(new QLabel("IP Address"), row, 0);
            c.ip = named(new QLineEdit, name("ip"));
            g->addWidget(c.ip, row++, 1);
        }
        if (i < 2) {
            g->addWidget(new QLabel("Speed"), row, 0);
            auto* sp = new QHBoxLayout;
            c.speed = named(new QLabel, name("speed"));
            auto* up = named(new QToolButton, name("spnup"));
            auto* down = named(new QToolButton, name("spndown"));
            up->setArrowType(Qt::UpArrow);
            down->setArrowType(Qt::DownArrow);
            sp->addWidget(c.speed);
            sp->addWidget(up);
            sp->addWidget(down);
            g->addLayout(sp, row++, 1);
            connect(up, &QToolButton::clicked, this,
                    i == 0 ? &Tphydlg::ser1_spnUpClick : &Tphydlg::ser2_spnUpClick);
            connect(down, &QToolButton::clicked, this,
                    i == 0 ? &Tphydlg::ser1_spnDownClick : &Tphydlg::ser2_spnDownClick);
            g->addWidget(new QLabel("Max Bytes/Sec"), row, 0);
            c.max = named(new QLineEdit, name("max"));
            g->addWidget(c.max, row++, 1);
            c.flow = check("RTS/CTS Flow", "flow");
            g->addWidget(c.flow, row++, 0, 1, 2);
        }
        if (i != 3) {
            c.brk = check("Break Detect", "break");
            g->addWidget(c.brk, row++, 0, 1, 2);
            // Though hidden, the box is still filled and read, which carries the stored flag
            // through an edit unchanged.
            c.brk->setVisible(i != 2); // serial 3's stays hidden
        }
        if (i == 3) {
            c.on = check("Always On", "on");
            g->addWidget(c.on, row++, 0, 1, 2);
        }
        if (i != 2) {
            c.ping = check("Restricted ICMP Ping", "ping");
            c.tcp = check("Restricted TCP", "tcp");
            g->addWidget(c.ping, row++, 0, 1, 2);
            g->addWidget(c.tcp, row++, 0, 1, 2);
        }
        c.route = check("Routing", "route");
        g->addWidget(c.route, row++, 0, 1, 2);
        if (i != 2) {
            c.uping = check("Restricted VNP Ping", "uping");
            c.unlock = check("Unlock Always", "unlock");
            g->addWidget(c.uping, row++, 0, 1, 2);
            g->addWidget(c.unlock, row++, 0, 1, 2);
            auto* bootp = new QGroupBox("BOOTP");
            auto* bl = new QHBoxLayout(bootp);
            // The group makes the three buttons exclusive, and load_interface_tab() reaches it
            // again through b->group().
            auto* group = new QButtonGroup(bootp);
            c.never = named(new QRadioButton("Never"), name("never"));
            c.first = named(new QRadioButton("Try First"), name("first"));
            c.second = named(new QRadioButton("Try Second"), name("second"));
            for (QRadioButton* b : {c.never, c.first, c.second}) {
                bl->addWidget(b);
                group->addButton(b);
            }
            g->addWidget(bootp, row++, 0, 1, 2);
        }
        grid->addWidget(box, 0, i);
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("Base Port"));
    edt_base = named(new QLineEdit, "edt_base");
    bottom->addWidget(edt_base);
    bottom->addWidget(new QLabel("MAC"));
    eth_mac = named(new QLineEdit, "eth_mac");
    bottom->addWidget(eth_mac);
    bt_a1 = named(new QPushButton("Serial 1 Advanced"), "bt_a1");
    bt_a2 = named(new QPushButton("Serial 2 Advanced"), "bt_a2");
    bt_a3 = named(new QPushButton("Ethernet Advanced"), "bt_a3");
    for (QPushButton* b : {bt_a1, bt_a2, bt_a3}) {
        // Stays so until an opening finds a handler in on_advanced.
        b->setEnabled(false);
        bottom->addWidget(b);
    }
    connect(bt_a1, &QPushButton::clicked, this, &Tphydlg::bt_a1Click);
    connect(bt_a2, &QPushButton::clicked, this, &Tphydlg::bt_a2Click);
    connect(bt_a3, &QPushButton::clicked, this, &Tphydlg::bt_a3Click);
    lay->addLayout(bottom);
    devdlg::ok_cancel_row(this, lay, OKBtn, CancelBtn);
    connect(CancelBtn, &QPushButton::clicked, this, &Tphydlg::CancelBtnClick);
}

void Tphydlg::load_interface_tab(int i) {
    const TInterfaceFields& f = form.ifs[size_t(i)];
    TInterfaceControls& c = ifc[size_t(i)];
    // Each pointer is tested because the interfaces differ: serial 3, for instance, has neither
    // address nor speed, and ethernet has no break box.
    if (c.ip) c.ip->setText(qs(f.address));
    if (c.max) c.max->setText(qs(f.limit));
    if (c.speed) c.speed->setText(qs(speed_text(f.speed)));
    auto set = [](QCheckBox* b, bool v) {
        if (b) b->setChecked(v);
    };
    set(c.enab, f.enab);
    set(c.on, f.on);
    set(c.flow, f.flow);
    set(c.brk, f.brk);
    set(c.ping, f.ping);
    set(c.tcp, f.tcp);
    set(c.route, f.route);
    set(c.uping, f.uping);
    set(c.unlock, f.unlock);
    // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity is
    // lifted while all three are cleared. Without that, a choice from an earlier opening could
    // stay checked when the new value matches none of them.
    if (c.never) {
        // A BOOTP value of 3 checks none of the three.
        for (QRadioButton* b : {c.never, c.first, c.second})
            b->group()->setExclusive(false), b->setChecked(false);
        if (f.bootp == 0) c.never->setChecked(true);
        if (f.bootp == 1) c.first->setChecked(true);
        if (f.bootp == 2) c.second->setChecked(true);
        // Restored last, so that the user's clicks again leave at most one button checked.
        c.never->group()->setExclusive(true);
    }
}

// Copies the texts as typed; judging them is left to form.validate(). Speed is not read here,
// because the arrow handlers have already stored it in form.ifs.
void Tphydlg::read_controls() {
    form.base = ss(edt_base->text());
    form.mac = ss(eth_mac->text());
    for (int i = 0; i < 4; ++i) {
        TInterfaceFields& f = form.ifs[size_t(i)];
        const TInterfaceControls& c = ifc[size_t(i)];
        if (c.ip) f.address = ss(c.ip->text());
        if (c.max) f.limit = ss(c.max->text());
        auto get = [](QCheckBox* b, bool& v) {
            if (b) v = b->isChecked();
        };
        get(c.enab, f.enab);
        get(c.on, f.on);
        get(c.flow, f.flow);
        get(c.brk, f.brk);
        get(c.ping, f.ping);
        get(c.tcp, f.tcp);
        get(c.route, f.route);
        get(c.uping, f.uping);
        get(c.unlock, f.unlock);
        // Having no button checked reads as 0, the same as "Never".
        if (c.never) f.bootp = c.first->isChecked() ? 1 : c.second->isChecked() ? 2 : 0;
    }
}

void Tphydlg::edit_physical_interfaces(TDeviceContext& ctx) {
    // The dialog object can be opened again, and a flag left from an earlier Cancel would make
    // done() skip validation on the next OK.
    cancelled_ = false;
    ctx_ = &ctx;
    form.open(ctx);
    CancelBtn->setVisible(form.cancel_visible);
    ifc[2].route->setEnabled(form.ser3_route_enabled);
    edt_base->setText(qs(form.base));
    eth_mac->setText(qs(form.mac));
    eth_mac->setEnabled(form.mac_enabled);
    for (int i = 0; i < 4; ++i)
        load_interface_tab(i);
    for (QPushButton* b : {bt_a1, bt_a2, bt_a3})
        b->setVisible(form.advanced_visible);
    // Tested at every opening, so a handler assigned after construction still enables the buttons.
    bt_a1->setEnabled(bool(on_advanced));
    bt_a2->setEnabled(bool(on_advanced));
    bt_a3->setEnabled(bool(on_advanced));
    setWindowTitle(qs(form.caption));
    const int r = exec();
    // Needed here as well as in done(), which reads the controls only for an accepted close, while
    // form.close() runs for both results.
    read_controls();
    form.close(ctx, r == QDialog::Accepted);
}

void Tphydlg::done(int r) {
    // Any close but Cancel is checked first: a bad field keeps the dialog open.
    if (r == QDialog::Accepted && !cancelled_) {
        read_controls();
        const std::string bad = form.validate();
        if (!bad.empty()) {
            ctx_->notify.error(bad);
            // Returning without QDialog::done() leaves the modal loop running with the entries
            // intact.
            return;
        }
    }
    QDialog::done(r);
}

void Tphydlg::CancelBtnClick() {
    // Must be set before reject(), which calls done() before it returns.
    cancelled_ = true;
    reject();
}

void Tphydlg::ser1_spnUpClick() {
    // The form decides the next speed and its limits; the label is then repainted from the form's
    // field rather than worked out here.
    form.speed_up(0);
    ifc[0].speed->setText(qs(speed_text(form.ifs[0].speed)));
}
void Tphydlg::ser1_spnDownClick() {
    form.speed_down(0);
    ifc[0].speed->setText(qs(speed_text(form.ifs[0].speed)));
}
void Tphydlg::ser2_spnUpClick() {
    form.speed_up(1);
    ifc[1].speed->setText(qs(speed_text(form.ifs[1].speed)));
}
void Tphydlg::ser2_spnDownClick() {
    form.speed_down(1);
    ifc[1].speed->setText(qs(speed_text(form.ifs[1].speed)));
}

void Tphydlg::bt_a1Click() {
    if (on_advanced) on_advanced(0);
}
void Tphydlg::bt_a2Click() {
    if (on_advanced) on_advanced(1);
}
void Tphydlg::bt_a3Click() {
    // Ethernet's key is 3, its index in ifc and form.ifs; index 2, serial 3, has no Advanced
    // button.
    if (on_advanced) on_advanced(3);
}
