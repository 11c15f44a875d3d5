/*
 * Builds and runs the two settings dialogs of a station. An edit call loads a parameter struct,
 * copies it onto the widgets, blocks in exec, then reads the widgets back and hands the result to
 * the core's write function. In the larger dialog a stepped value lives in one of two places: a
 * few numbers stay in params_ and are redrawn on labels, while the other stepped values exist only
 * as label text. values() joins both with the edit fields and check boxes, and it serves the check
 * on closing as well as the final write. The disk button adds its outcome to state_, which goes to
 * the same write.
 */
#include "mirva2/app/stationparams.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mirva2/app/allocdisk.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/connpage.h"
#include "mirva2/core/stationmgr.h"
#include "platform/qt/spinbutton.h"

namespace {

QLabel* value_label(const char* name) {
    auto* l = named(new QLabel, name);
    l->setMinimumWidth(56);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    return l;
}

// A width of 0 leaves the size to the layout. Qt applies max_length to setText as well as to
// typing, so a loaded value longer than the limit is cut when shown, and the cut text is what gets
// read back.
QLineEdit* edit(const char* name, int max_length, int width = 0) {
    auto* e = named(new QLineEdit, name);
    e->setMaxLength(max_length);
    if (width > 0) e->setMinimumWidth(width);
    return e;
}

// A row of a grid: caption, value and its spin button.
void spin_row(QGridLayout* g, int row, const char* caption, QLabel* value, TSpinButton* spin) {
    g->addWidget(new QLabel(caption), row, 0);
    g->addWidget(value, row, 1);
    g->addWidget(spin, row, 2);
}

// The default span of 2 lets the field cover the value and spin button columns of spin_row, so
// both kinds of row line up in one grid. A span of 1 leaves column 2 free, as the web port row
// needs for its check box.
void edit_row(QGridLayout* g, int row, const char* caption, QWidget* w, int span = 2) {
    g->addWidget(new QLabel(caption), row, 0);
    g->addWidget(w, row, 1, 1, span);
}

// Labels are read back as data here, so the text of a value label must stay the bare value,
// without a unit or other decoration.
std::string text_of(const QLabel* l) {
    return ss(l->text());
}

} // namespace

Thalvdlg::Thalvdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Mirva Parameters");
    lb_cmd = value_label("lb_cmd");
    lb_max = value_label("lb_max");
    lb_baud = value_label("lb_baud");
    lb_comnum = value_label("lb_comnum");
    lb_log = value_label("lb_log");
    lb_buf = value_label("lb_buf");
    lb_flush = value_label("lb_flush");
    lb_mb = value_label("lb_mb");
    lb_pcnt = value_label("lb_pcnt");
    lb_sync = value_label("lb_sync");
    lb_nbuf = value_label("lb_nbuf");
    lb_com = named(new QLabel("COM"), "lb_com");
    scr_cmd = new TSpinButton("scr_cmd");
    scr_max = new TSpinButton("scr_max");
    scr_baud = new TSpinButton("scr_baud");
    scr_com = new TSpinButton("scr_com");
    scr_log = new TSpinButton("scr_log");
    scr_buf = new TSpinButton("scr_buf");
    scr_flush = new TSpinButton("scr_flush");
    scr_mb = new TSpinButton("scr_mb");
    scr_pcnt = new TSpinButton("scr_pcnt");
    scr_sync = new TSpinButton("scr_sync");
    scr_nbuf = new TSpinButton("scr_nbuf");
    rb_win = named(new QRadioButton("Winsock (network)"), "rb_win");
    rb_dir = named(new QRadioButton("Serial"), "rb_dir");
    // The group makes the two buttons exclusive, so exactly one interface is chosen once either is
    // checked, and values() needs to test only rb_win.
    auto* phy = new QButtonGroup(this);
    phy->addButton(rb_win);
    phy->addButton(rb_dir);
    ck_tcp = named(new QCheckBox("Tunnel610 (TCP)"), "ck_tcp");
    ck_flow = named(new QCheckBox("Hardware Flow Control"), "ck_flow");
    ck_verb = named(new QCheckBox("Verbose"), "ck_verb");
    ck_cont = named(new QCheckBox("Continuity"), "ck_cont");
    ck_regmsg = named(new QCheckBox("Reg. Messages"), "ck_regmsg");
    ck_cmdretry = named(new QCheckBox("Command Retries"), "ck_cmdretry");
    ck_sdump = named(new QCheckBox("Status Dump"), "ck_sdump");
    ck_aux = named(new QCheckBox("Server Messages"), "ck_aux");
    ck_dynip = named(new QCheckBox("Dynamic IP, Lifetime"), "ck_dynip");
    ck_webportall = named(new QCheckBox("Enable"), "ck_webportall");
    edt_slip = edit("edt_slip", 80, 120);
    edt_time = edit("edt_time", 40);
    edt_date = edit("edt_date", 40);
    edt_advip = edit("edt_advip", 249, 160);
    edt_advport = edit("edt_advport", 5);
    edt_web = edit("edt_web", 12);
    edt_netport = edit("edt_netport", 12);
    edt_iplife = edit("edt_iplife", 5);
    edt_hiber = edit("edt_hiber", 5);
    edt_conn = edit("edt_conn", 5);
    edt_cwait = edit("edt_cwait", 5);
    edt_regatt = edit("edt_regatt", 5);
    edt_buflevel = edit("edt_buflevel", 3);
    mem_white = named(new QPlainTextEdit, "mem_white");
    mem_white->setMinimumSize(200, 90);
    Button1 = named(new QPushButton("Allocate Disk"), "Button1");
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    // Made once with the dialog as its parent and reused for each press of the button; the dialog
    // deletes it.
    allocdlg = new Tallocdlg(this);

    // The widgets above were made without a parent. Adding them to a group box's layout makes them
    // children of that box, and the layout set on the dialog at the end takes over the boxes, so
    // nothing here has to be deleted by hand.
    auto* timeouts = named(new QGroupBox("Command Timeouts"), "Command Timeouts");
    auto* gt = new QGridLayout(timeouts);
    spin_row(gt, 0, "Min. Command Timeout", lb_cmd, scr_cmd);
    spin_row(gt, 1, "Max.", lb_max, scr_max);

    auto* pc = named(new QGroupBox("PC Interface"), "PC Interface");
    auto* gp = new QGridLayout(pc);
    gp->addWidget(rb_win, 0, 0, 1, 2);
    gp->addWidget(ck_tcp, 0, 2, 1, 2);
    gp->addWidget(rb_dir, 1, 0);
    gp->addWidget(lb_com, 1, 1);
    gp->addWidget(lb_comnum, 1, 2);
    gp->addWidget(scr_com, 1, 3);
    gp->addWidget(new QLabel("Baud"), 2, 0);
    gp->addWidget(lb_baud, 2, 1, 1, 2);
    gp->addWidget(scr_baud, 2, 3);
    gp->addWidget(ck_flow, 3, 0, 1, 4);
    gp->addWidget(new QLabel("Serial IP"), 4, 0);
    gp->addWidget(edt_slip, 4, 1, 1, 3);

    auto* msgs = named(new QGroupBox("Messages"), "Messages");
    auto* gm = new QGridLayout(msgs);
    gm->addWidget(ck_verb, 0, 0);
    gm->addWidget(ck_cont, 0, 1);
    gm->addWidget(ck_regmsg, 1, 0);
    gm->addWidget(ck_cmdretry, 1, 1);
    gm->addWidget(ck_sdump, 2, 0);
    gm->addWidget(ck_aux, 2, 1);
    gm->addWidget(new QLabel("Time"), 3, 0);
    gm->addWidget(edt_time, 3, 1);
    gm->addWidget(new QLabel("Date"), 4, 0);
    gm->addWidget(edt_date, 4, 1);

    auto* archive = named(new QGroupBox("Archive"), "Archive");
    auto* ga = new QGridLayout(archive);
    spin_row(ga, 0, "Retrieve Buffers", lb_log, scr_log);
    spin_row(ga, 1, "Recording Buffers", lb_buf, scr_buf);
    spin_row(ga, 2, "Flush Interval", lb_flush, scr_flush);
    spin_row(ga, 3, "Disk MB", lb_mb, scr_mb);
    ga->addWidget(Button1, 4, 0, 1, 3);

    auto* web = named(new QGroupBox("Web Server"), "Web Server");
    auto* gw = new QGridLayout(web);
    edit_row(gw, 0, "Port", edt_web, 1);
    gw->addWidget(ck_webportall, 0, 2);
    edit_row(gw, 1, "Override WebServer Advertisement", edt_advip);
    edit_row(gw, 2, "Advertised Port", edt_advport);

    auto* net = named(new QGroupBox("NetServ"), "NetServ");
    auto* gn = new QGridLayout(net);
    spin_row(gn, 0, "Number of Servers", lb_pcnt, scr_pcnt);
    spin_row(gn, 1, "Sync Time", lb_sync, scr_sync);
    spin_row(gn, 2, "Buffer MB", lb_nbuf, scr_nbuf);
    edit_row(gn, 3, "Base Port Override", edt_netport);
    gn->addWidget(new QLabel("Client IP Ranges"), 4, 0, 1, 3);
    gn->addWidget(mem_white, 5, 0, 1, 3);

    auto* conn = named(new QGroupBox("Connection Options"), "Connection Options");
    auto* gc = new QGridLayout(conn);
    gc->addWidget(ck_dynip, 0, 0);
    gc->addWidget(edt_iplife, 0, 1);
    edit_row(gc, 1, "Hibernate", edt_hiber, 1);
    edit_row(gc, 2, "Max. Connect Time", edt_conn, 1);
    edit_row(gc, 3, "Connect Wait", edt_cwait, 1);
    edit_row(gc, 4, "Reg. Attempts", edt_regatt, 1);
    edit_row(gc, 5, "Buffer Level %", edt_buflevel, 1);

    auto* grid = new QGridLayout;
    grid->addWidget(timeouts, 0, 0);
    grid->addWidget(pc, 1, 0);
    grid->addWidget(msgs, 2, 0);
    grid->addWidget(archive, 0, 1);
    grid->addWidget(web, 1, 1);
    grid->addWidget(conn, 2, 1);
    // Spans all three rows of the third column, which gives the client list room to grow.
    grid->addWidget(net, 0, 2, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addLayout(buttons);

    // Wires a value kept as text. The label is its working copy: a click passes the label's text
    // to the step function and puts the answer back, without touching params_. The inner lambdas
    // capture label and step by value because they run long after this constructor has returned.
    auto step_text = [this](TSpinButton* spin, QLabel* label,
                            std::string (*step)(const std::string&, bool)) {
        connect(spin, &TSpinButton::up, this, [this, label, step] {
            label->setText(qs(step(text_of(label), true)));
            describe_values();
        });
        connect(spin, &TSpinButton::down, this, [this, label, step] {
            label->setText(qs(step(text_of(label), false)));
            describe_values();
        });
    };
    step_text(scr_log, lb_log, step_buffers);
    step_text(scr_buf, lb_buf, step_buffers);
    step_text(scr_flush, lb_flush, step_flush);
    step_text(scr_pcnt, lb_pcnt, step_servers);
    step_text(scr_sync, lb_sync, step_sync_time);
    step_text(scr_mb, lb_mb, step_disk_mb);
    // Qt runs the slots of a signal in the order they were connected. These come after step_text's
    // connections for the same button, so update_ok sees the new disk size and not the one before
    // the click.
    connect(scr_mb, &TSpinButton::up, this, [this] { update_ok(); });
    connect(scr_mb, &TSpinButton::down, this, [this] { update_ok(); });
    // Wires a value kept as a number in params_. The step changes the member and show_values then
    // redraws the number labels. Each connection holds its own copy of step, since the lambdas
    // passed in below are temporaries.
    auto step_int = [this](TSpinButton* spin, auto&& step) {
        connect(spin, &TSpinButton::up, this, [this, step] {
            step(true);
            show_values();
        });
        connect(spin, &TSpinButton::down, this, [this, step] {
            step(false);
            show_values();
        });
    };
    // The minimum and the maximum are each stepped with the other one passed along. As show_values
    // redraws both labels, a change to either value is seen.
    step_int(scr_cmd,
             [this](bool up) { step_cmd_timeout(params_.cmd_timeout, params_.cmd_max, up); });
    step_int(scr_max, [this](bool up) { step_cmd_max(params_.cmd_max, params_.cmd_timeout, up); });
    step_int(scr_baud, [this](bool up) {
        params_.baud = static_cast<int>(next_baud_rate(static_cast<uint32_t>(params_.baud), up));
    });
    step_int(scr_com, [this](bool up) { params_.com_port = step_com_port(params_.com_port, up); });
    // The buffer size is kept as a whole number of tenths, so repeated steps add up no rounding
    // error; buffer_mb_text turns it into the label's text.
    step_int(scr_nbuf, [this](bool up) {
        params_.buffer_tenths = step_buffer_tenths(params_.buffer_tenths, up);
    });
    // A com_port of 0 stands for the network interface, so the former port number is given up
    // here. With COM 3 set, a click on Winsock and then on Serial gives COM 1, not 3. The signal
    // is clicked, which setChecked does not send, so loading a station does not run this.
    connect(rb_win, &QRadioButton::clicked, this, [this] {
        params_.com_port = 0;
        show_interface(false);
    });
    connect(rb_dir, &QRadioButton::clicked, this, [this] {
        // Serial needs a port other than 0, because 0 would be loaded as Winsock next time. A
        // second click on Serial leaves the port as it is.
        if (params_.com_port == 0) params_.com_port = 1;
        lb_comnum->setText(QString::number(params_.com_port));
        show_interface(true);
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // accept ends in done(), so the OK button passes the same check as the other ways of closing.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

// Shows the controls that matter for the chosen interface. Hiding ck_tcp does not clear it:
// values() reads its state for a serial station too, so the setting survives a change of
// interface.
void Thalvdlg::show_interface(bool serial) {
    lb_com->setVisible(serial);
    lb_comnum->setVisible(serial);
    scr_com->setVisible(serial);
    ck_tcp->setVisible(!serial);
}

// The values kept as numbers (those the spin buttons step) onto their labels.
void Thalvdlg::show_values() {
    // Draws only the numbers. The text values must not be drawn from params_ here, since it still
    // holds them as loaded and every step of a number would undo the steps made on their labels.
    lb_cmd->setText(QString::number(params_.cmd_timeout));
    lb_max->setText(QString::number(params_.cmd_max));
    lb_baud->setText(QString::number(params_.baud));
    lb_comnum->setText(QString::number(params_.com_port));
    lb_nbuf->setText(qs(buffer_mb_text(params_.buffer_tenths)));
    describe_values();
}

// A value label's text is its accessible description, where a screen reader
// and the end-to-end driver read it.
void Thalvdlg::describe_values() {
    // A new value label has to be added to this list as well, or its description stays empty.
    // lb_com is left out because it is a fixed caption.
    for (QLabel* l : {lb_cmd, lb_max, lb_baud, lb_comnum, lb_log, lb_buf, lb_flush, lb_mb, lb_pcnt,
                      lb_sync, lb_nbuf})
        l->setAccessibleDescription(l->text());
}

// The answer depends on the disk size shown and on state_.allocated_mb, so this runs when a
// station is loaded, after each disk step and after the allocation dialog. It governs the button
// only; Escape and the title bar are checked in done().
void Thalvdlg::update_ok() {
    OKBtn->setEnabled(station_params_ok_enabled(text_of(lb_mb), state_.allocated_mb));
}

// Collects the settings as they stand on the screen without changing the dialog, so done() can
// call it on each attempt to close.
TStationParams Thalvdlg::values() const {
    // Starting from a copy brings along what no widget is read for below: the command timeouts,
    // the baud rate and the buffer size, which the spin buttons change directly in params_.
    TStationParams p = params_;
    p.com_port = rb_win->isChecked() ? 0 : params_.com_port;
    p.hardware_flow = ck_flow->isChecked();
    p.tunnel = ck_tcp->isChecked();
    p.verbose = ck_verb->isChecked();
    p.continuity = ck_cont->isChecked();
    p.reg_messages = ck_regmsg->isChecked();
    p.command_retries = ck_cmdretry->isChecked();
    p.status_dump = ck_sdump->isChecked();
    p.server_messages = ck_aux->isChecked();
    p.dynamic_ip = ck_dynip->isChecked();
    p.web_port_all = ck_webportall->isChecked();
    p.time_format = ss(edt_time->text());
    p.date_format = ss(edt_date->text());
    p.retrieve_buffers = text_of(lb_log);
    p.recording_buffers = text_of(lb_buf);
    p.flush = text_of(lb_flush);
    p.disk_mb = text_of(lb_mb);
    p.servers = text_of(lb_pcnt);
    p.sync_time = text_of(lb_sync);
    p.serial_ip = ss(edt_slip->text());
    p.advert_address = ss(edt_advip->text());
    p.advert_port = ss(edt_advport->text());
    p.web_port = ss(edt_web->text());
    p.net_port = ss(edt_netport->text());
    p.ip_life = ss(edt_iplife->text());
    p.hibernate = ss(edt_hiber->text());
    p.max_connect = ss(edt_conn->text());
    p.connect_wait = ss(edt_cwait->text());
    p.reg_attempts = ss(edt_regatt->text());
    p.buffer_level = ss(edt_buflevel->text());
    // The copy already holds the clients as loaded, so they are dropped before the box's lines are
    // added. The split keeps empty parts: an empty box gives one empty entry, not an empty list,
    // and a line break at the end adds one more.
    p.clients.clear();
    for (const QString& line : mem_white->toPlainText().split('\n'))
        p.clients.push_back(ss(line));
    return p;
}

// Loads the station into the members, fills the widgets, runs the dialog and writes. The members
// are replaced on each call, so one dialog object can serve station after station. The result is
// state_.disk_allocated, which Button1Click sets.
bool Thalvdlg::edit_station_parameters(const std::string& station_dir, const std::string& id,
                                       const std::string& template_name, bool new_station) {
    const TStationId sid = split_station_id(id);
    setWindowTitle(qs(station_params_caption(sid.code, sid.data_port)));
    TStationParamsOpen o = open_station_params(station_dir, template_name, new_station);
    // Kept as members because the slots work on them while the dialog runs: the spin buttons
    // change params_, and the allocation changes state_.
    state_ = o.state;
    params_ = o.params;
    // Another name for params_, not a copy. The widget calls below do not change it, as the slots
    // that do are tied to clicks and spin buttons.
    const TStationParams& p = params_;
    show_values();
    ck_flow->setChecked(p.hardware_flow);
    ck_tcp->setChecked(p.tunnel);
    ck_verb->setChecked(p.verbose);
    ck_cont->setChecked(p.continuity);
    ck_regmsg->setChecked(p.reg_messages);
    ck_cmdretry->setChecked(p.command_retries);
    ck_sdump->setChecked(p.status_dump);
    ck_aux->setChecked(p.server_messages);
    ck_dynip->setChecked(p.dynamic_ip);
    ck_webportall->setChecked(p.web_port_all);
    edt_time->setText(qs(p.time_format));
    edt_date->setText(qs(p.date_format));
    lb_log->setText(qs(p.retrieve_buffers));
    lb_buf->setText(qs(p.recording_buffers));
    lb_flush->setText(qs(p.flush));
    lb_mb->setText(qs(p.disk_mb));
    lb_pcnt->setText(qs(p.servers));
    lb_sync->setText(qs(p.sync_time));
    edt_slip->setText(qs(p.serial_ip));
    edt_advip->setText(qs(p.advert_address));
    edt_advport->setText(qs(p.advert_port));
    edt_web->setText(qs(p.web_port));
    edt_netport->setText(qs(p.net_port));
    edt_iplife->setText(qs(p.ip_life));
    edt_hiber->setText(qs(p.hibernate));
    edt_conn->setText(qs(p.max_connect));
    edt_cwait->setText(qs(p.connect_wait));
    edt_regatt->setText(qs(p.reg_attempts));
    edt_buflevel->setText(qs(p.buffer_level));
    QStringList lines;
    for (const std::string& l : p.clients)
        lines << qs(l);
    mem_white->setPlainText(lines.join('\n'));
    describe_values();
    // In an exclusive group Qt ignores unchecking the checked button, so the call that passes true
    // does the switch. With com_port 3 the first call selects Serial and clears Winsock; with 0
    // the second selects Winsock. Together they also reset the choice left by the station shown
    // before.
    rb_dir->setChecked(p.com_port != 0);
    rb_win->setChecked(p.com_port == 0);
    show_interface(p.com_port != 0);
    // A running station's archive files are in use: they are not reallocated.
    Button1->setEnabled(!managed_station_running(id));
    update_ok();
    // The result is not looked at, so Escape leads to the same write as OK.
    exec();
    // The widgets outlive the closing of the window, so their values can still be read here.
    // state_ carries the file size and the allocation flag if the disk was allocated meanwhile.
    write_station_params(state_, values());
    return state_.disk_allocated;
}

void Thalvdlg::done(int r) {
    // Returning without calling the base class leaves the dialog open, so exec keeps running and
    // nothing is written until the values are acceptable.
    if (!station_params_acceptable(values())) return;
    QDialog::done(r);
}

// Runs the allocation dialog for the disk size shown. Only a success changes state_, which takes
// the new file size for the later write.
void Thalvdlg::Button1Click() {
    mirva2::TDiskAllocation a;
    a.data_dir = state_.data_dir;
    a.index_dir = state_.index_dir;
    const std::string shown = text_of(lb_mb);
    // strtoul reads the leading digits and gives 0 for text that does not start with a number.
    const uint32_t mb = static_cast<uint32_t>(std::strtoul(shown.c_str(), nullptr, 10));
    if (allocdlg->allocate_disk(a, mb, state_.allocated_mb)) {
        state_.file_size = a.file_size;
        state_.disk_allocated = true;
    }
    update_ok();
}

Tv610dlg::Tv610dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("V610 Parameters");
    edt_ser1 = edit("edt_ser1", 80, 160);
    edt_ser2 = edit("edt_ser2", 80, 160);
    edt_eth = edit("edt_eth", 80, 160);
    edt_port = edit("edt_port", 5);
    edt_sn = edit("edt_sn", 16);
    rb_ser1 = named(new QRadioButton("Serial Port 1"), "rb_ser1");
    rb_ser2 = named(new QRadioButton("Serial Port 2"), "rb_ser2");
    rb_eth = named(new QRadioButton("Ethernet"), "rb_eth");
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    auto* addresses = named(new QGroupBox("V610 Addresses"), "V610 Addresses");
    auto* g = new QGridLayout(addresses);
    edit_row(g, 0, "Serial 1", edt_ser1);
    edit_row(g, 1, "Serial 2", edt_ser2);
    edit_row(g, 2, "Ethernet", edt_eth);
    edit_row(g, 3, "Base Port", edt_port);
    edit_row(g, 4, "Serial Number", edt_sn);
    auto* use = named(new QGroupBox("Interface"), "Interface");
    auto* u = new QVBoxLayout(use);
    // The three buttons get the same parent, the group box, and Qt makes radio buttons with one
    // parent exclusive, so no button group is needed.
    for (QRadioButton* b : {rb_ser1, rb_ser2, rb_eth})
        u->addWidget(b);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(addresses);
    top->addWidget(use);
    lay->addLayout(top);
    lay->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

// Fills the form from one source and writes the result to station_dir. With a template the values
// may come from another station, but the data port written is the one in this station's own ID.
void Tv610dlg::edit_datalogger_parameters(const std::string& station_dir, const std::string& id,
                                          const std::string& template_name,
                                          const TConfigServerStation* server) {
    const TStationId sid = split_station_id(id);
    setWindowTitle(qs(datalogger_params_caption(sid.code, sid.data_port)));
    // The server's values win over both the template and the station's own settings, which are
    // then not read.
    const TDataloggerParams shown = server ? datalogger_params_from_server(*server)
                                           : read_datalogger_params(station_dir, template_name);
    edt_ser1->setText(qs(shown.ser1));
    edt_ser2->setText(qs(shown.ser2));
    edt_eth->setText(qs(shown.eth));
    edt_port->setText(qs(shown.base_port));
    edt_sn->setText(qs(shown.serial));
    rb_ser1->setChecked(shown.phy == 0);
    rb_ser2->setChecked(shown.phy == 1);
    // Any phy other than 0 or 1 shows as Ethernet, so one button is checked whatever was loaded.
    rb_eth->setChecked(shown.phy != 0 && shown.phy != 1);
    exec();
    // This starts as a fresh struct and not as a copy of shown, so a field added to
    // TDataloggerParams needs a line here or it is written with its default.
    TDataloggerParams p;
    p.ser1 = ss(edt_ser1->text());
    p.ser2 = ss(edt_ser2->text());
    p.eth = ss(edt_eth->text());
    p.base_port = ss(edt_port->text());
    p.serial = ss(edt_sn->text());
    // Ethernet is written as 3. A station loaded with phy 2 therefore shows Ethernet and is saved
    // with 3.
    p.phy = rb_ser1->isChecked() ? 0 : rb_ser2->isChecked() ? 1 : 3;
    write_datalogger_params(station_dir, p, sid.data_port);
}
