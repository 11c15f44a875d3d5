/*
 * Collects what a registration needs: the datalogger's port and interface, the PC's transport, the
 * serial options and the authorization code. run() first calls prepare(), which loads the controls
 * from the engine and the station settings and sets the engine pointer the handlers rely on, and
 * then blocks in exec(). Handlers keep dependent controls in step, and some write straight into
 * the engine, so those changes outlast a Close. On Register, request() turns the controls into a
 * request, and the dialog is accepted only if the engine reports the link opened.
 */
#include "brannox/app/serverdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/pcinterface.h"
#include "brannox/app/uiutil.h"
#include "brannox/core/broxparams.h"
#include "platform/qt/spinbutton.h"

namespace {

bool address_set(const std::string& a) {
    return !a.empty() && a != "0.0.0.0";
}

} // namespace

Tserverdlg::Tserverdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Register with V610");
    auto* lay = new QVBoxLayout(this);

    auto* port = new QGroupBox("V610 Port");
    auto* pl = new QHBoxLayout(port);
    rb_cfg = named(new QRadioButton("Configuration"), "rb_cfg");
    rb_spec = named(new QRadioButton("Special Functions"), "rb_spec");
    ck_bcast = named(new QCheckBox("Use IP Broadcast"), "ck_bcast");
    auto* pg = new QButtonGroup(this);
    pg->addButton(rb_cfg);
    pg->addButton(rb_spec);
    pl->addWidget(rb_cfg);
    pl->addWidget(rb_spec);
    pl->addWidget(ck_bcast);
    lay->addWidget(port);

    auto* iface = new QGroupBox("V610 Interface");
    auto* il = new QVBoxLayout(iface);
    rb_eth = named(new QRadioButton("Ethernet   "), "rb_eth");
    rb_ser1 = named(new QRadioButton("Serial 1    "), "rb_ser1");
    rb_ser2 = named(new QRadioButton("Serial 2    "), "rb_ser2");
    rb_cust = named(new QRadioButton("Custom"), "rb_cust");
    cust_box = named(new QComboBox, "cust_box");
    cust_box->setEditable(true);
    // Custom sits in a row of its own with its box but joins this group, so choosing it clears the
    // other three.
    auto* ig = new QButtonGroup(this);
    for (QRadioButton* b : {rb_eth, rb_ser1, rb_ser2}) {
        ig->addButton(b);
        il->addWidget(b);
    }
    ig->addButton(rb_cust);
    auto* crow = new QHBoxLayout;
    crow->addWidget(rb_cust);
    crow->addWidget(cust_box, 1);
    il->addLayout(crow);
    lay->addWidget(iface);

    // The braces bind references to this dialog's pointers in the order of the struct's fields.
    // The pointers are set only by this call, so the connects below must come after it.
    gb_net = make_pc_interface_group(this, "PC Interface",
                                     {rb_win, rb_dir, rb_modem, ck_tcp, lb_comlb, lb_com, scr_com});
    lay->addWidget(gb_net);

    gb_serial = new QGroupBox("Serial Options");
    auto* sl = new QHBoxLayout(gb_serial);
    ck_rts = named(new QCheckBox("RTS"), "ck_rts");
    ck_cts = named(new QCheckBox("CTS"), "ck_cts");
    ck_irda = named(new QCheckBox("Infrared"), "ck_irda");
    lb_baud = named(new QLabel("19200"), "lb_baud");
    scr_baud = new TSpinButton("scr_baud");
    // The list type is spelled out because pointers to different widget classes give no common
    // type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{ck_rts, ck_cts, ck_irda, lb_baud, scr_baud})
        sl->addWidget(w);
    lay->addWidget(gb_serial);

    auto* code = new QFormLayout;
    edt_auth = named(new QLineEdit, "edt_auth");
    edt_auth->setEchoMode(QLineEdit::Password); // a secret: never shown in the clear
    code->addRow("Authorization Code", edt_auth);
    ck_save = named(new QCheckBox("Save Authorization Code"), "ck_save");
    code->addRow(ck_save);
    lay->addLayout(code);

    auto* row = new QHBoxLayout;
    OKBtn = named(new QPushButton("Register"), "OKBtn");
    BitBtn1 = named(new QPushButton("Close"), "BitBtn1");
    bt_ping = named(new QPushButton("VNP Ping"), "bt_ping");
    for (QPushButton* b : {OKBtn, BitBtn1, bt_ping}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    OKBtn->setDefault(true);
    lay->addLayout(row);

    // clicked is not sent by setChecked, so prepare() can set the buttons without running
    // handlers, but must then apply the rules itself.
    connect(rb_cfg, &QRadioButton::clicked, this, &Tserverdlg::rb_portClick);
    connect(rb_spec, &QRadioButton::clicked, this, &Tserverdlg::rb_portClick);
    for (QRadioButton* b : {rb_eth, rb_ser1, rb_ser2, rb_cust})
        connect(b, &QRadioButton::clicked, this, &Tserverdlg::rb_interfaceClick);
    connect(rb_win, &QRadioButton::clicked, this, &Tserverdlg::rb_winClick);
    connect(rb_dir, &QRadioButton::clicked, this, &Tserverdlg::rb_dirClick);
    connect(ck_tcp, &QCheckBox::clicked, this, &Tserverdlg::ck_tcpClick);
    connect(scr_com, &TSpinButton::up, this, [this] {
        // The spin button keeps the port within 1 to 31: a step up at 31 stays there. 0 is left
        // out because it stands for the network.
        com_ = std::min(31, com_ + 1);
        lb_com->setNum(com_);
    });
    connect(scr_com, &TSpinButton::down, this, [this] {
        com_ = std::max(1, com_ - 1);
        lb_com->setNum(com_);
    });
    connect(scr_baud, &TSpinButton::up, this, [this] {
        baud_ = step_baud_rate(baud_, true);
        lb_baud->setNum(baud_);
    });
    connect(scr_baud, &TSpinButton::down, this, [this] {
        baud_ = step_baud_rate(baud_, false);
        lb_baud->setNum(baud_);
    });
    connect(OKBtn, &QPushButton::clicked, this, &Tserverdlg::OKBtnClick);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    connect(bt_ping, &QPushButton::clicked, this, &Tserverdlg::bt_pingClick);
}

// Broadcast is offered only for plain network traffic to the configuration port. Otherwise the
// engine's flag is cleared as well, not just the box: going to Special Functions and back leaves
// the box enabled but unticked.
void Tserverdlg::apply_port_rules() {
    const bool network_udp = rb_win->isChecked() && !ck_tcp->isChecked();
    if (network_udp && rb_cfg->isChecked()) {
        ck_bcast->setEnabled(true);
        ck_bcast->setChecked(e_->s.broadcast);
    } else {
        ck_bcast->setChecked(false);
        ck_bcast->setEnabled(false);
        e_->s.broadcast = false;
    }
}

// Without a saved code, or with an empty one, the field is emptied and saving is unticked.
void Tserverdlg::load_code() {
    std::optional<std::string> code = e_->load_saved_auth_code();
    edt_auth->setText(code ? qs(*code) : QString());
    ck_save->setChecked(code.has_value() && !code->empty());
}

// Only visibility changes here: hidden boxes keep their ticks, so request() has to check the
// transport before it uses them.
void Tserverdlg::show_transport() {
    const bool serial = !rb_win->isChecked();
    lb_comlb->setVisible(serial);
    lb_com->setVisible(serial);
    scr_com->setVisible(serial);
    // RTS, CTS, infrared and the speed belong to a serial line only.
    gb_serial->setVisible(serial);
    ck_tcp->setVisible(!serial);
    ck_irda->setVisible(rb_dir->isChecked());
    lb_com->setNum(com_);
}

void Tserverdlg::prepare(TEngine& e, const TStationSettings& st) {
    e_ = &e;
    TSessionGlobals& s = e.s;
    setWindowTitle(qs(s.station_name + " Registration"));
    // The session counts as unregistered from the moment the dialog is prepared, even if the user
    // then closes it.
    s.registered = false;
    s.config_unsaved = false;
    s.discovery_poll_running = false;
    // Infrared forces flow control off and the speed to 19200. This must come before the session's
    // values are copied into the controls below.
    if (s.infrared) {
        s.rts_flow = s.cts_flow = false;
        s.baud = 19200;
    }
    (e.d.port_selector == 1 ? rb_spec : rb_cfg)->setChecked(true);

    const std::string base = ":" + std::to_string(s.base_port);
    struct Iface {
        QRadioButton* b;
        const char* label;
        int index;
    };
    // The number is the slot in interface_addresses: 0 and 1 for the serial ports, 3 for Ethernet.
    // rb_interfaceClick uses the same slots.
    for (const Iface& i : {Iface{rb_eth, "Ethernet   ", 3}, Iface{rb_ser1, "Serial 1    ", 0},
                           Iface{rb_ser2, "Serial 2    ", 1}}) {
        const std::string& a = s.interface_addresses[size_t(i.index)];
        i.b->setText(qs(i.label + a + base));
        i.b->setEnabled(address_set(a));
    }
    cust_box->clear();
    for (const std::string& c : st.custom_addresses)
        cust_box->addItem(qs(c));
    rb_cust->setEnabled(!st.custom_addresses.empty());
    cust_box->setEnabled(!st.custom_addresses.empty());
    // A custom index counts only if the entry still exists: with two entries, 0 and 1 do, while -1
    // or 2 falls back to the stored interface. There, anything but 0 or 1 selects Ethernet.
    if (e.d.custom_index >= 0 && e.d.custom_index < cust_box->count()) {
        cust_box->setCurrentIndex(e.d.custom_index);
        rb_cust->setChecked(true);
    } else {
        (s.interface_index == 0   ? rb_ser1
         : s.interface_index == 1 ? rb_ser2
                                  : rb_eth)
            ->setChecked(true);
    }

    com_ = e.d.com_port;
    baud_ = int(s.baud);
    // Port 0 means the network; any other number selects direct serial on that port.
    if (com_ == 0) {
        rb_win->setChecked(true);
        ck_tcp->setChecked(e.d.tcp_tunnel);
    } else {
        rb_dir->setChecked(true);
        ck_irda->setChecked(s.infrared);
    }
    ck_rts->setChecked(s.rts_flow);
    ck_cts->setChecked(s.cts_flow);
    lb_baud->setNum(baud_);
    // These calls read the radio buttons and the engine's port selector, so they come after all of
    // those are set.
    show_transport();
    apply_port_rules();
    load_code();
    // Pinging needs a callback from outside; without it the button stays disabled.
    bt_ping->setEnabled(bool(ping_station));
}

bool Tserverdlg::run(TEngine& e, const TStationSettings& st) {
    prepare(e, st);
    return exec() == QDialog::Accepted;
}

TRegisterRequest Tserverdlg::request() const {
    TRegisterRequest r;
    r.port_selector = rb_spec->isChecked() ? 1 : 0;
    // Port selector 1 is Special Functions, which takes no broadcast, so the tick counts only for
    // 0.
    r.broadcast = r.port_selector == 0 && ck_bcast->isChecked();
    r.code_text = ss(edt_auth->text());
    r.save_code = ck_save->isChecked();
    r.interface = rb_cust->isChecked()   ? TRegisterRequest::Interface::custom
                  : rb_ser1->isChecked() ? TRegisterRequest::Interface::serial1
                  : rb_ser2->isChecked() ? TRegisterRequest::Interface::serial2
                                         : TRegisterRequest::Interface::ethernet;
    r.custom_text = ss(cust_box->currentText());
    // -1 marks that no custom entry was used; text typed into the box travels in custom_text.
    r.custom_index = rb_cust->isChecked() ? cust_box->currentIndex() : -1;
    r.transport = !rb_win->isChecked()  ? TRegisterRequest::Transport::direct_serial
                  : ck_tcp->isChecked() ? TRegisterRequest::Transport::tcp_tunnel
                                        : TRegisterRequest::Transport::network;
    // In network mode com_ is 0 and the request carries 1 instead, so the transport field, not the
    // port, tells the two modes apart.
    r.com_port = com_ == 0 ? 1 : com_;
    r.baud = uint32_t(baud_);
    r.rts_flow = ck_rts->isChecked();
    r.cts_flow = ck_cts->isChecked();
    // The infrared box can still be ticked while hidden, so direct serial is checked too.
    r.infrared = rb_dir->isChecked() && ck_irda->isChecked();
    return r;
}

// The selector is stored before the rules and the code are refreshed. Loading the code again
// replaces anything typed into the field.
void Tserverdlg::rb_portClick() {
    e_->d.port_selector = rb_spec->isChecked() ? 1 : 0;
    apply_port_rules();
    load_code();
}

void Tserverdlg::rb_interfaceClick() {
    TSessionGlobals& s = e_->s;
    if (rb_cust->isChecked()) {
        setWindowTitle(qs(s.station_name + " Registration to Custom Address"));
    } else {
        const int i = rb_ser1->isChecked() ? 0 : rb_ser2->isChecked() ? 1 : 3;
        setWindowTitle(qs(s.station_name + " Registration to " + s.interface_addresses[size_t(i)]));
    }
    // Direct Serial is shown for both serial ports and for a custom address, and hidden for
    // Ethernet alone.
    const bool serial_iface = !rb_eth->isChecked();
    rb_dir->setVisible(serial_iface);
}

void Tserverdlg::rb_winClick() {
    // Going to the network drops the chosen port: from COM 4 to Winsock and back to Direct Serial
    // gives COM 1.
    com_ = 0;
    show_transport();
    apply_port_rules();
}

void Tserverdlg::rb_dirClick() {
    // A port already chosen is kept, so clicking Direct Serial twice does not reset it.
    if (com_ == 0) com_ = 1;
    show_transport();
    apply_port_rules();
}

void Tserverdlg::ck_tcpClick() {
    // Written to the engine at once, without waiting for Register. The tunnel also rules out
    // broadcast, so the port rules run again.
    e_->d.tcp_tunnel = ck_tcp->isChecked();
    apply_port_rules();
}

void Tserverdlg::OKBtnClick() {
    // Any other outcome leaves the dialog open with its entries, so the user can change them and
    // try again.
    if (e_->confirm_registration(request()) == RegisterOutcome::opened) accept();
}

void Tserverdlg::bt_pingClick() {
    // The second argument is the port offset: 1 for Special Functions, 0 for Configuration, the
    // same numbers as the port selector.
    if (ping_station) ping_station(e_->s.station_id, rb_spec->isChecked() ? 1 : 0);
}
