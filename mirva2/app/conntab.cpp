/*
 * Lets the user set up and control one station's connection. fill copies the record's values into
 * the controls and values() reads them back as one structure; in between, clicks on modes,
 * interfaces, speed and logging are written straight to the record. shown_ names the station on
 * display, and handlers look it up again at each use because it may be gone. follow_state adjusts
 * what is visible or editable as the station's context and library state change. The COM and baud
 * labels are storage as well as display, since stepping and values() parse their text.
 */
#include "mirva2/app/conntab.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "lib610/libclient.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "platform/qt/spinbutton.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Yields null for an index without a record, so each caller tests the result before using it.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// The width follows the permitted length at 9 pixels a character plus 12: five characters give 57
// and three give 39. Only the length is limited here, so the box also accepts text that is not a
// number.
QLineEdit* number_box(const char* name, int length, const char* hint) {
    auto* e = named(new QLineEdit, name);
    e->setMaxLength(length);
    e->setFixedWidth(length * 9 + 12);
    e->setToolTip(hint);
    return e;
}

} // namespace

// Builds the controls, then the layout, then the connections. Button ids, label texts and the
// shared grid cell for Start and Stop are relied on by the methods below.
TConnectionPage::TConnectionPage(TMainView& view, QWidget* parent) : QWidget(parent), view_(view) {
    // ---- Registration Configuration.
    congrp_reg = named(new QGroupBox("Registration Configuration"), "congrp_reg");
    auto* mode = new QGroupBox("Operational Mode");
    conrb_log = named(new QRadioButton("Mirva DP on Data 1"), "conrb_log");
    conrb_log->setToolTip("Normal operating mode");
    conrb_web = named(new QRadioButton("WebServer only:"), "conrb_web");
    conlb_web = named(new QLabel, "conlb_web");
    // Each of the three groups is exclusive on its own, so choosing a mode does not disturb the
    // interface choice. The ids are the tags that select_connection_option switches on, and they
    // must stay distinct across all groups because one handler serves them all.
    auto* mode_group = new QButtonGroup(this);
    mode_group->addButton(conrb_log, 0);
    mode_group->addButton(conrb_web, 1);
    auto* ml = new QGridLayout(mode);
    ml->addWidget(conrb_log, 0, 0, 1, 2);
    ml->addWidget(conrb_web, 1, 0);
    ml->addWidget(conlb_web, 1, 1);

    congrp_ifc = named(new QGroupBox("V610 Interface"), "congrp_ifc");
    congrp_ifc->setToolTip("Use the IP address associated V610 interface");
    conrb_eth = named(new QRadioButton("Ethernet"), "conrb_eth");
    conrb_ser1 = named(new QRadioButton("Serial 1"), "conrb_ser1");
    conrb_ser2 = named(new QRadioButton("Serial 2"), "conrb_ser2");
    conedt_dyn = named(new QLineEdit, "conedt_dyn");
    conedt_dyn->setToolTip("For a Dynamic IP Address enter it manually in this box");
    auto* ifc_group = new QButtonGroup(this);
    // These ids are the case tags 3, 4 and 5, not the interface numbers. The numbers in the record
    // are 3 for Ethernet, 0 for Serial 1 and 1 for Serial 2.
    ifc_group->addButton(conrb_eth, 3);
    ifc_group->addButton(conrb_ser1, 4);
    ifc_group->addButton(conrb_ser2, 5);
    auto* il = new QGridLayout(congrp_ifc);
    il->addWidget(conrb_eth, 0, 0, 1, 2);
    il->addWidget(conrb_ser1, 1, 0, 1, 2);
    il->addWidget(conrb_ser2, 2, 0, 1, 2);
    il->addWidget(new QLabel("Using:"), 3, 0);
    il->addWidget(conedt_dyn, 3, 1);

    congrp_pc = named(new QGroupBox("Mirva Interface on the PC"), "congrp_pc");
    congrp_pc->setToolTip("Selects the Brannox host interface");
    conrb_win = named(new QRadioButton("Winsock (network)"), "conrb_win");
    conrb_win->setToolTip("Network Connection between PC and V610");
    conrb_dir = named(new QRadioButton("Serial"), "conrb_dir");
    conrb_dir->setToolTip("Direct Connection between PC and V610 using SLIP");
    auto* pc_group = new QButtonGroup(this);
    pc_group->addButton(conrb_win, 8);
    pc_group->addButton(conrb_dir, 9);
    conlb_comlb = named(new QLabel("On COM"), "conlb_comlb");
    // The label must hold a bare number, because step_com_port and values() convert its text back.
    // The same goes for conlb_baud.
    conlb_com = named(new QLabel("1"), "conlb_com");
    conscr_com = new TSpinButton("conscr_com");
    conscr_com->setToolTip("Select COM port to use for serial or modem connection");
    conlb_bl = named(new QLabel("Baud:"), "conlb_bl");
    conlb_baud = named(new QLabel("19200"), "conlb_baud");
    conscr_baud = new TSpinButton("conscr_baud");
    conck_rts = named(new QCheckBox("Hardware Flow Control"), "conck_rts");
    conck_tcp = named(new QCheckBox("Tunnel610 (TCP)"), "conck_tcp");
    auto* pl = new QGridLayout(congrp_pc);
    pl->addWidget(conrb_win, 0, 0, 1, 3);
    pl->addWidget(conck_tcp, 0, 3, 1, 2);
    pl->addWidget(conrb_dir, 1, 0);
    pl->addWidget(conlb_comlb, 1, 1);
    pl->addWidget(conlb_com, 1, 2);
    pl->addWidget(conscr_com, 1, 3);
    pl->addWidget(conlb_bl, 2, 1);
    pl->addWidget(conlb_baud, 2, 2);
    pl->addWidget(conscr_baud, 2, 3);
    pl->addWidget(conck_rts, 3, 0, 1, 4);

    congrp_auth = named(new QGroupBox("Authorization Code"), "congrp_auth");
    conedt_auth = named(new QLineEdit, "conedt_auth");
    // The code is masked on screen, but text() still returns what was typed, which is what
    // values() reads.
    conedt_auth->setEchoMode(QLineEdit::Password);
    conedt_auth->setToolTip("Enter Authorization code (Hexadecimal-ASCII)");
    conck_save = named(new QCheckBox("Save Authorization Code"), "conck_save");
    conck_save->setToolTip("If checked, saves Authorization code in database");
    auto* al = new QVBoxLayout(congrp_auth);
    al->addWidget(conedt_auth);
    al->addWidget(conck_save);

    congrp_copt = named(new QGroupBox("Connection Options"), "congrp_copt");
    conck_dynip = named(new QCheckBox("Dynamic IP, Lifetime"), "conck_dynip");
    conck_dynip->setToolTip(
        "If checked the V610 Interface address is not used, it must be supplied by a POC");
    conedt_iplife = number_box("conedt_iplife", 5, "Lifetime of a dynamic address, minutes");
    conedt_conn = number_box("conedt_conn", 5, "End a connection after this many minutes");
    conedt_cwait = number_box("conedt_cwait", 5, "Minutes to wait before registering again");
    conedt_hiber = number_box("conedt_hiber", 5, "After failing to register, cease for this long");
    conedt_regatt = number_box("conedt_regatt", 5, "Registration attempts before hibernating");
    // Three characters are enough for a percentage up to 100.
    conedt_buflevel =
        number_box("conedt_buflevel", 3, "End a connection when the data buffer drains to this");
    auto* ol = new QGridLayout(congrp_copt);
    ol->addWidget(conck_dynip, 0, 0);
    ol->addWidget(conedt_iplife, 0, 1);
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"Max Connection Time", conedt_conn},     {"Connection Wait Time", conedt_cwait},
        {"Hibernate Time", conedt_hiber},         {"Registration Attempts", conedt_regatt},
        {"Data Buffer Percent", conedt_buflevel},
    };
    // Row 0 holds the dynamic address box with its lifetime, so the captioned rows begin at 1.
    int r = 1;
    for (const auto& [caption, edit] : rows) {
        ol->addWidget(new QLabel(caption), r, 0);
        ol->addWidget(edit, r++, 1);
    }

    auto* reg_layout = new QGridLayout(congrp_reg);
    reg_layout->addWidget(mode, 0, 0);
    reg_layout->addWidget(congrp_ifc, 1, 0);
    reg_layout->addWidget(congrp_pc, 0, 1);
    reg_layout->addWidget(congrp_auth, 1, 1);
    reg_layout->addWidget(congrp_copt, 0, 2, 2, 1);

    // ---- Logging, User Message, ping, buttons.
    congrp_log = named(new QGroupBox("Logging"), "congrp_log");
    conck_sdump = named(new QCheckBox("Status Dump"), "conck_sdump");
    conck_cmdretry = named(new QCheckBox("Command Retries"), "conck_cmdretry");
    conck_regmsg = named(new QCheckBox("Registration Messages"), "conck_regmsg");
    conck_verb = named(new QCheckBox("Verbose"), "conck_verb");
    conck_aux = named(new QCheckBox("Netserv/Webserv/DSS Msgs"), "conck_aux");
    conck_com = named(new QCheckBox("Communications"), "conck_com");
    auto* ll = new QGridLayout(congrp_log);
    QCheckBox* boxes[] = {conck_sdump, conck_cmdretry, conck_regmsg,
                          conck_verb,  conck_aux,      conck_com};
    // The boxes run down the columns: index 4 goes to row 1 of the second column.
    for (int i = 0; i < 6; ++i) {
        ll->addWidget(boxes[i], i % 3, i / 3);
        // The clicked signal comes from the user and not from setChecked, so fill can load the
        // boxes without writing the options back to the record.
        connect(boxes[i], &QCheckBox::clicked, this, [this] { apply_message_options(); });
    }

    congrp_user = named(new QGroupBox("User Message"), "congrp_user");
    conedt_user = named(new QLineEdit, "conedt_user");
    // Caps the typed text at 79 characters; whether it may be sent is decided separately in
    // check_user_message.
    conedt_user->setMaxLength(79);
    conbt_send = named(new QPushButton("Send"), "conbt_send");
    auto* ul = new QHBoxLayout(congrp_user);
    ul->addWidget(conedt_user, 1);
    ul->addWidget(conbt_send);

    conpan_ping = named(new QWidget, "conpan_ping");
    conbt_ping = named(new QPushButton("VNP Ping"), "conbt_ping");
    conlb_ping = named(new QLabel, "conlb_ping");
    auto* pingl = new QHBoxLayout(conpan_ping);
    pingl->setContentsMargins(0, 0, 0, 0);
    pingl->addWidget(conbt_ping);
    pingl->addWidget(new QLabel("Ping Time:"));
    pingl->addWidget(conlb_ping, 1);

    conbt_start = named(new QPushButton("Start"), "conbt_start");
    conbt_stop = named(new QPushButton("Stop"), "conbt_stop");
    conbt_cancel = named(new QPushButton("Cancel Cmd"), "conbt_cancel");
    // Stays hidden until show_command_activity finds a command in progress.
    conbt_cancel->hide();
    conlb_webport = named(new QLabel, "conlb_webport");
    conlb_dssport = named(new QLabel, "conlb_dssport");

    auto* bottom = new QGridLayout;
    bottom->addWidget(congrp_log, 0, 0, 2, 1);
    bottom->addWidget(congrp_user, 0, 1, 1, 3);
    bottom->addWidget(conpan_ping, 1, 1);
    // Start and Stop occupy the same cell. follow_state shows exactly one of them, depending on
    // whether the station has a context.
    bottom->addWidget(conbt_start, 1, 2);
    bottom->addWidget(conbt_stop, 1, 2);
    bottom->addWidget(conbt_cancel, 1, 3);
    bottom->addWidget(conlb_webport, 2, 0, 1, 2);
    bottom->addWidget(conlb_dssport, 2, 2, 1, 2);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(congrp_reg);
    lay->addLayout(bottom);
    lay->addStretch(1);

    // The radio buttons' common click handler takes the button's tag.
    for (QButtonGroup* g : {mode_group, ifc_group, pc_group})
        connect(g, &QButtonGroup::idClicked, this,
                [this](int tag) { select_connection_option(tag); });
    connect(conscr_baud, &TSpinButton::up, this, [this] { step_baud_rate(true); });
    connect(conscr_baud, &TSpinButton::down, this, [this] { step_baud_rate(false); });
    connect(conscr_com, &TSpinButton::up, this, [this] { step_com_port(true); });
    connect(conscr_com, &TSpinButton::down, this, [this] { step_com_port(false); });
    // textChanged also fires when code alters the text, so the Send button follows typing and
    // clearing alike.
    connect(conedt_user, &QLineEdit::textChanged, this, [this] { check_user_message(); });
    connect(conbt_send, &QPushButton::clicked, this, [this] { send_user_text(); });
    // A clicked connection does not run for setChecked, so fill has to call set_dynip_edit itself
    // after loading this box.
    connect(conck_dynip, &QCheckBox::clicked, this, [this] { set_dynip_edit(); });
    connect(conck_tcp, &QCheckBox::clicked, this, [this] { set_tcp_tunnel(); });
    connect(conbt_start, &QPushButton::clicked, this, [this] { conbt_startClick(); });
    connect(conbt_stop, &QPushButton::clicked, this, [this] { conbt_stopClick(); });
    connect(conbt_ping, &QPushButton::clicked, this, [this] { conbt_pingClick(); });
    connect(conbt_cancel, &QPushButton::clicked, this, [this] { conbt_cancelClick(); });
}

// Decides whether the PC's direct serial choice is offered, since that choice goes with a serial
// interface on the station.
bool TConnectionPage::serial_interface_checked() const {
    return conrb_ser1->isChecked() || conrb_ser2->isChecked();
}

// Loads the page from the record, replacing whatever was typed. Order matters: the interface
// buttons are set before the serial choice is shown, and the serial controls are shown or hidden
// before their values are filled in.
void TConnectionPage::fill(int index) {
    // Set before the null test, so that with no station the handlers look up the same missing
    // index and do nothing to a record. follow_state also needs it to equal index.
    shown_ = index;
    TStationRecord* s = station(index);
    if (!s) {
        conbt_start->hide();
        conbt_stop->hide();
        congrp_reg->hide();
        congrp_log->hide();
        congrp_user->hide();
        conlb_webport->clear();
        conlb_dssport->clear();
        return;
    }
    // The ping result and the typed message belong to the station shown before, so neither is
    // carried over.
    conlb_ping->clear();
    conedt_user->clear();
    // Clearing a box that is already empty emits no textChanged, so the button is disabled
    // explicitly.
    conbt_send->setEnabled(false);
    congrp_log->show();
    congrp_reg->show();
    follow_state(index);

    const TConnectionPageValues v = connection_values_of(*s);
    // The stored port counts from 0 and the caption from 1, so port 0 reads "Data 1".
    conrb_log->setText(qs("Mirva DP on Data " + std::to_string(s->data_port() + 1)));
    // A setting of -1 is shown as "OS"; for every other setting the label gives the port number
    // held in the record.
    conlb_web->setText(s->web_port_setting == -1 ? QString("OS")
                                                 : QString::number(s->web_server_port));
    // Web-only needs the web server; without it the mode is not offered.
    conrb_web->setEnabled(web_hooks().start_web_server != nullptr);
    // In an exclusive group, unchecking the checked button has no effect, and checking the other
    // one releases it. Whichever of these two calls passes true therefore settles the pair. No
    // idClicked is emitted, so the record is not written.
    conrb_log->setChecked(!v.web_only);
    conrb_web->setChecked(v.web_only);
    conlb_web->setVisible(v.web_only);
    // In web-only mode the authorization, interface and option groups have no use, so they are
    // hidden as a set, just as select_connection_option does on a click.
    for (QWidget* w : {static_cast<QWidget*>(congrp_auth), static_cast<QWidget*>(congrp_ifc),
                       static_cast<QWidget*>(congrp_pc), static_cast<QWidget*>(congrp_copt)})
        w->setVisible(!v.web_only);

    // interface_addresses is indexed by interface number: 3 for Ethernet, 0 and 1 for the serial
    // ports. The unequal spacing only lines up the addresses.
    conrb_eth->setText(qs("Ethernet   " + s->interface_addresses[3]));
    conrb_ser1->setText(qs("Serial 1    " + s->interface_addresses[0]));
    conrb_ser2->setText(qs("Serial 2    " + s->interface_addresses[1]));
    conedt_dyn->setText(qs(v.address));
    // One of 0, 1 or 3 checks its button and the group releases the others.
    conrb_ser1->setChecked(v.datalogger_interface == 0);
    conrb_ser2->setChecked(v.datalogger_interface == 1);
    conrb_eth->setChecked(v.datalogger_interface == 3);

    conrb_dir->setEnabled(v.serial_offered);
    conscr_com->setEnabled(v.serial_offered);
    // A COM port of 0 stands for a network connection and any other number for a direct serial
    // one. The click handler keeps to the same convention.
    const bool serial = v.com_port != 0;
    // Must follow the interface buttons above, since it reads their new state.
    conrb_dir->setVisible(serial_interface_checked());
    show_interface_controls(serial);
    if (serial) {
        conrb_dir->setChecked(true);
        conlb_com->setText(QString::number(v.com_port));
    } else {
        conrb_win->setChecked(true);
        // The tunnel box is loaded only for a network connection, because show_interface_controls
        // hides it for a serial one.
        conck_tcp->setChecked(v.tcp);
    }

    conck_rts->setChecked(v.flow_control);
    // Each option is one bit of message_options, and values() puts the same bits together again.
    conck_sdump->setChecked(v.message_options & kOptStatusDump);
    conck_cmdretry->setChecked(v.message_options & kOptCommandRetries);
    conck_regmsg->setChecked(v.message_options & kOptRegistration);
    conck_verb->setChecked(v.message_options & kOptVerbose);
    conck_aux->setChecked(v.message_options & kOptServers);
    conck_com->setChecked(v.message_options & kOptCommunications);
    conck_dynip->setChecked(v.dynamic_ip);
    // setChecked did not run the click handler, so the address box is enabled or disabled here.
    set_dynip_edit();
    conedt_iplife->setText(qs(v.dynip_lifetime));
    conedt_conn->setText(qs(v.max_connection));
    conedt_regatt->setText(qs(v.registration_attempts));
    conedt_buflevel->setText(qs(v.buffer_level));
    conedt_hiber->setText(qs(v.hibernate));
    conedt_cwait->setText(qs(v.connection_wait));
    conlb_baud->setText(QString::number(v.baud));

    conedt_auth->setText(qs(v.auth_code));
    conck_save->setChecked(v.save_auth);
    show_server_labels(*s);
}

// The web server is optional: without its status hook the label is blank. The DSS text comes from
// the library through the station's current context.
void TConnectionPage::show_server_labels(const TStationRecord& s) {
    conlb_webport->setText(web_hooks().web_status_text ? qs(web_hooks().web_status_text(s))
                                                       : QString());
    conlb_dssport->setText(qs(lib610::dss_status_text(s.context.load())));
}

// Changes of stations that are not on display are ignored, so it can be called for any index. It
// touches visibility and enabling but none of the values entered.
void TConnectionPage::follow_state(int index) {
    TStationRecord* s = station(index);
    if (!s || index != shown_) return;
    lib610::TStationState state;
    {
        // The lock covers only the copy of the state. The widgets are then updated from that copy,
        // without holding up other users of the record.
        Lock lock(s->station_lock);
        state = lib610::TStationState(s->library_state);
    }
    using enum lib610::TStationState;
    const bool context = s->has_context();
    // Ping is offered from reading_config through running, and also when no context exists. The
    // range test depends on the order of the library's state values, so states in between are
    // included.
    conpan_ping->setVisible((state >= reading_config && state <= running) || !context);
    conbt_start->setVisible(!context);
    conbt_stop->setVisible(context);
    // Registration settings can be edited only while no context exists; Stop and this group are
    // thus never both active.
    congrp_reg->setEnabled(!context);
    congrp_user->setVisible(state == running);
    // The servers follow the state: the web server moves to an advertised
    // port and the DSS server opens with the running state.
    show_server_labels(*s);
}

// Collects the raw contents of the controls without checking them. Number fields travel as text,
// and hidden controls are read as well, so the result also covers settings the current mode does
// not show.
TConnectionPageValues TConnectionPage::values() const {
    TConnectionPageValues v;
    v.web_only = conrb_web->isChecked();
    // Ethernet gives 3 and Serial 1 gives 0. Everything else gives 1, which covers Serial 2 and a
    // group with nothing checked.
    v.datalogger_interface = conrb_eth->isChecked() ? 3 : conrb_ser1->isChecked() ? 0 : 1;
    v.address = ss(conedt_dyn->text());
    v.network = conrb_win->isChecked();
    v.serial_offered = conrb_dir->isEnabled();
    // Text that is not a number converts to 0, the value that elsewhere means no serial port.
    v.com_port = conlb_com->text().toInt();
    v.baud = conlb_baud->text().toUInt();
    v.flow_control = conck_rts->isChecked();
    v.tcp = conck_tcp->isChecked();
    v.dynamic_ip = conck_dynip->isChecked();
    v.hibernate = ss(conedt_hiber->text());
    v.max_connection = ss(conedt_conn->text());
    v.connection_wait = ss(conedt_cwait->text());
    v.registration_attempts = ss(conedt_regatt->text());
    v.dynip_lifetime = ss(conedt_iplife->text());
    v.buffer_level = ss(conedt_buflevel->text());
    v.auth_code = ss(conedt_auth->text());
    v.save_auth = conck_save->isChecked();
    // Starts from zero and adds a bit for each checked box, so clearing a box drops its option.
    uint16_t o = 0;
    if (conck_sdump->isChecked()) o |= kOptStatusDump;
    if (conck_cmdretry->isChecked()) o |= kOptCommandRetries;
    if (conck_regmsg->isChecked()) o |= kOptRegistration;
    if (conck_verb->isChecked()) o |= kOptVerbose;
    if (conck_aux->isChecked()) o |= kOptServers;
    if (conck_com->isChecked()) o |= kOptCommunications;
    v.message_options = o;
    return v;
}

// Makes the same switch that follow_state makes once a context exists, but without looking at the
// record.
void TConnectionPage::acquisition_started() {
    conbt_start->hide();
    conbt_stop->show();
    congrp_reg->setEnabled(false);
}

// Blanks both server texts; the next show_server_labels call fills them again.
void TConnectionPage::clear_port_labels() {
    conlb_webport->clear();
    conlb_dssport->clear();
}

// The station lock is held while the text is built, so the ping data cannot change halfway. The
// index is not compared with shown_, so the caller passes the station on display.
void TConnectionPage::show_ping_result(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    Lock lock(s->station_lock);
    conlb_ping->setText(qs(ping_result_text(s->ping)));
}

// Cancel is visible exactly as long as the record says a command is in progress. The flag is read
// under the station lock.
void TConnectionPage::show_command_activity(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    Lock lock(s->station_lock);
    conbt_cancel->setVisible(s->command_in_progress);
}

// Handles clicks from all three radio groups by tag. Without a station the controls still react,
// but nothing is stored. Choices are written to the record at once, not held back until Start.
void TConnectionPage::select_connection_option(int tag) {
    TStationRecord* s = station(shown_);
    switch (tag) {
    case 0:
    case 1: {
        const bool web = tag == 1;
        for (QWidget* w : {static_cast<QWidget*>(congrp_auth), static_cast<QWidget*>(congrp_ifc),
                           static_cast<QWidget*>(congrp_pc), static_cast<QWidget*>(congrp_copt)})
            w->setVisible(!web);
        conlb_web->setVisible(web);
        // The record takes the mode immediately, so a later fill shows the same choice.
        if (s) s->web_only = web;
        // Returning to the data mode reloads the code and its save mark from the record, replacing
        // text left in the box while it was hidden.
        if (!web && s) {
            const TSavedAuthCode code = show_auth_code(*s);
            conedt_auth->setText(qs(code.text));
            conck_save->setChecked(code.saved);
        }
        break;
    }
    case 3:
        // The Ethernet address from the record replaces whatever was typed in the box.
        if (s) conedt_dyn->setText(qs(s->interface_addresses[3]));
        show_interface_controls(false);
        // Ethernet rules out direct serial, so the PC side goes back to the network. setChecked
        // emits no idClicked, which is why the steps of case 8 are repeated here.
        conrb_win->setChecked(true);
        conrb_dir->hide();
        if (s) s->com_port = 0;
        conlb_com->setText("0");
        break;
    case 4:
    case 5:
        // Tag 4 takes address 0 and tag 5 takes address 1.
        if (s) conedt_dyn->setText(qs(s->interface_addresses[tag == 4 ? 0 : 1]));
        conrb_dir->setVisible(serial_interface_checked());
        // If direct serial was already chosen, its controls stay up when the user moves between
        // the two serial ports. A network choice is left alone.
        if (!conrb_win->isChecked()) show_interface_controls(true);
        break;
    case 8:
        show_interface_controls(false);
        // Zero marks the connection as network in both places, so that record and label agree.
        if (s) s->com_port = 0;
        conlb_com->setText("0");
        break;
    case 9:
        show_interface_controls(true);
        // Direct serial needs a port, so 0 becomes 1, while a port already chosen, say 3, is kept.
        // Record and label are tested separately because the record may be absent.
        if (s && s->com_port == 0) s->com_port = 1;
        if (conlb_com->text().toInt() == 0) conlb_com->setText("1");
        break;
    default:
        break;
    }
}

// Serial controls and the TCP tunnel box exclude each other: showing one side hides the other.
// Values are left untouched, so switching back finds the earlier speed and flow control.
void TConnectionPage::show_interface_controls(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(conck_rts), static_cast<QWidget*>(conlb_bl),
                       static_cast<QWidget*>(conlb_baud), static_cast<QWidget*>(conscr_baud),
                       static_cast<QWidget*>(conlb_comlb), static_cast<QWidget*>(conlb_com),
                       static_cast<QWidget*>(conscr_com)})
        w->setVisible(visible);
    conck_tcp->setVisible(!visible);
}

void TConnectionPage::step_baud_rate(bool up) {
    // The step starts from the label's text, so it works even with no station. The new speed goes
    // to both record and label to keep them equal.
    const uint32_t baud = next_baud_rate(conlb_baud->text().toUInt(), up);
    if (TStationRecord* s = station(shown_)) s->reg.serial_speed = baud;
    conlb_baud->setText(QString::number(baud));
}

void TConnectionPage::step_com_port(bool up) {
    // The leading colons select the free function; inside the class the plain name would mean this
    // method.
    const int com = ::step_com_port(conlb_com->text().toInt(), up);
    if (TStationRecord* s = station(shown_)) s->com_port = uint16_t(com);
    conlb_com->setText(QString::number(com));
}

// All six boxes are gathered again on each click, so the record receives the complete set of
// options and not just the one that changed. The free function of the same name does the storing.
void TConnectionPage::apply_message_options() {
    if (TStationRecord* s = station(shown_)) ::apply_message_options(*s, values().message_options);
}

// Runs on every change of the text, so Send is enabled only while the current message passes
// user_message_sendable.
void TConnectionPage::check_user_message() {
    conbt_send->setEnabled(user_message_sendable(ss(conedt_user->text())));
}

// Hands the typed text to the library for the station's current context and then leaves this page
// for the overview. Without a station the page stays up and nothing is sent.
void TConnectionPage::send_user_text() {
    TStationRecord* s = station(shown_);
    if (!s) return;
    lib610::send_user_message(s->context.load(), ss(conedt_user->text()));
    view_.show_page(kPageOverview);
}

// A dynamic address takes the place of the typed one, so the box is locked while that option is
// checked. Its text is kept.
void TConnectionPage::set_dynip_edit() {
    conedt_dyn->setEnabled(!conck_dynip->isChecked());
}

void TConnectionPage::set_tcp_tunnel() {
    if (TStationRecord* s = station(shown_)) s->tcp_tunnel = conck_tcp->isChecked();
}

// Both flags are set before the start, so code reached from start_acquisition already sees them:
// started is true and this is not a start of all stations.
void TConnectionPage::conbt_startClick() {
    globals().start_all = false;
    globals().started = true;
    start_acquisition(view_);
}

// Acts on the view's selected station and not on shown_.
void TConnectionPage::conbt_stopClick() {
    stop_acquisition(view_.selected_station(), false, view_);
}

// The old time is removed first, so a result seen afterwards belongs to this ping.
void TConnectionPage::conbt_pingClick() {
    conlb_ping->clear();
    ping_station(view_);
}

// The button is not hidden here; show_command_activity does that once the record no longer has a
// command in progress.
void TConnectionPage::conbt_cancelClick() {
    if (TStationRecord* s = station(shown_)) lib610::cancel_command(s->context.load());
}
