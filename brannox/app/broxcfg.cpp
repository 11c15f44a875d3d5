/*
 * Edits one station's communication parameters in a modal dialog. A working copy, p_, holds the
 * values: load fills it and the controls, the click handlers change its numbers and interface
 * choice at once, and take_fields collects the remaining controls after the dialog closes.
 * edit_brannox_parameters runs that sequence and writes the result to the station's ini file.
 */
#include "brannox/app/broxcfg.h"

#include <QCheckBox>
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
#include "brannox/core/stationops.h"
#include "platform/msgbox.h"
#include "platform/qt/spinbutton.h"

Tbrannoxdlg::Tbrannoxdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Brannox Parameters");
    auto* lay = new QVBoxLayout(this);

    // These seven members get their widgets here and nowhere else in the constructor, so this must
    // run before the connects below use them.
    lay->addWidget(make_pc_interface_group(
        this, "Current Interface", {rb_win, rb_dir, rb_modem, ck_tcp, lb_comlb, lb_com, scr_com}));

    auto* ser = new QGroupBox("Serial Interface Options");
    auto* sl = new QHBoxLayout(ser);
    ck_rts = named(new QCheckBox("RTS"), "ck_rts");
    ck_cts = named(new QCheckBox("CTS"), "ck_cts");
    ck_irda = named(new QCheckBox("Infrared"), "ck_irda");
    edt_cts = named(new QLineEdit, "edt_cts");
    edt_cts->setToolTip("CTSTime");
    lb_baud = named(new QLabel("19200"), "lb_baud");
    scr_baud = new TSpinButton("scr_baud");
    for (QWidget* w : std::initializer_list<QWidget*>{
             ck_rts, ck_cts, ck_irda, new QLabel("CTSTime"), edt_cts, lb_baud, scr_baud})
        sl->addWidget(w);
    lay->addWidget(ser);

    auto* gen = new QGroupBox("General Options");
    auto* gl = new QFormLayout(gen);
    edt_serip = named(new QLineEdit, "edt_serip");
    edt_serip->setToolTip("IP addr of PC's COM port");
    gl->addRow("Serial IP", edt_serip);
    auto* to = new QHBoxLayout;
    lb_cmd = named(new QLabel, "lb_cmd");
    scr_cmd = new TSpinButton("scr_cmd");
    lb_max = named(new QLabel, "lb_max");
    scr_max = new TSpinButton("scr_max");
    to->addWidget(new QLabel("Min."));
    to->addWidget(lb_cmd);
    to->addWidget(scr_cmd);
    to->addWidget(new QLabel("Max."));
    to->addWidget(lb_max);
    to->addWidget(scr_max);
    to->addStretch();
    gl->addRow("Command Timeout", to);
    lay->addWidget(gen);

    auto* fmt = new QGroupBox("Time and Date Formatting");
    auto* fl = new QFormLayout(fmt);
    fl->addRow("Date", edt_date = named(new QLineEdit, "edt_date"));
    fl->addRow("Time", edt_time = named(new QLineEdit, "edt_time"));
    lay->addWidget(fmt);

    auto* ff = new QGroupBox("Configuration and Token File Format");
    auto* ffl = new QHBoxLayout(ff);
    rb_xml = named(new QRadioButton("Optimized XML"), "rb_xml");
    rb_vxml = named(new QRadioButton("Verbose XML"), "rb_vxml");
    ffl->addWidget(rb_xml);
    ffl->addWidget(rb_vxml);
    lay->addWidget(ff);

    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    // The clicked signal comes from the user, not from setChecked, so load can set the buttons
    // without these handlers altering p_.
    connect(rb_win, &QRadioButton::clicked, this, &Tbrannoxdlg::rb_winClick);
    connect(rb_dir, &QRadioButton::clicked, this, &Tbrannoxdlg::rb_dirClick);
    connect(ck_tcp, &QCheckBox::clicked, this, &Tbrannoxdlg::ck_tcpClick);
    connect(scr_cmd, &TSpinButton::up, this, &Tbrannoxdlg::scr_cmdUpClick);
    connect(scr_cmd, &TSpinButton::down, this, &Tbrannoxdlg::scr_cmdDownClick);
    connect(scr_max, &TSpinButton::up, this, &Tbrannoxdlg::scr_maxUpClick);
    connect(scr_max, &TSpinButton::down, this, &Tbrannoxdlg::scr_maxDownClick);
    connect(scr_com, &TSpinButton::up, this, &Tbrannoxdlg::scr_comUpClick);
    connect(scr_com, &TSpinButton::down, this, &Tbrannoxdlg::scr_comDownClick);
    connect(scr_baud, &TSpinButton::up, this, &Tbrannoxdlg::scr_baudUpClick);
    connect(scr_baud, &TSpinButton::down, this, &Tbrannoxdlg::scr_baudDownClick);
}

void Tbrannoxdlg::show_com(bool on) {
    lb_com->setVisible(on);
    lb_comlb->setVisible(on);
    scr_com->setVisible(on);
}

// The four labels only mirror p_; nothing reads their text back. A change to one of these numbers
// therefore has to go into p_ first and be followed by this call.
void Tbrannoxdlg::refresh_numbers() {
    lb_cmd->setNum(p_.cmdtimeout);
    lb_max->setNum(p_.cmdmaxto);
    lb_baud->setNum(p_.baud);
    lb_com->setNum(p_.myphy);
}

// Copies the parameters into p_ before anything else, because refresh_numbers at the end reads p_
// and not the argument.
void Tbrannoxdlg::load(const TShellContext& ctx, const TBrannoxParams& p) {
    p_ = p;
    setWindowTitle(qs(brannox_params_caption(ctx.station_name)));
    edt_time->setText(qs(p.timeformat));
    edt_date->setText(qs(p.dateformat));
    // Format 1 selects verbose XML and every other value selects optimized. Disabling rb_xml does
    // not uncheck it, so a stored optimized format is still kept.
    rb_vxml->setChecked(p.fileformat == 1);
    rb_xml->setChecked(p.fileformat != 1);
    rb_xml->setEnabled(ctx.options.optimized_xml_allowed);
    edt_serip->setText(qs(p.slipip));
    // A myphy of 0 means no COM port is used; any other value is the port number shown in lb_com.
    if (p.myphy != 0) {
        show_com(true);
        // A stored modem interface falls back to the direct serial line.
        rb_dir->setChecked(true);
        ck_tcp->setVisible(false);
    } else {
        rb_win->setChecked(true);
        show_com(false);
        ck_tcp->setVisible(true);
        ck_tcp->setChecked(p.tcp);
    }
    ck_rts->setChecked(p.iflow);
    ck_cts->setChecked(p.oflow);
    ck_irda->setChecked(p.infrared);
    refresh_numbers();
}

// Picks up the controls that have no click handler of their own. Timeouts, baud rate, port number
// and the tcp flag are already in p_ by now.
void Tbrannoxdlg::take_fields() {
    p_.infrared = ck_irda->isChecked();
    p_.iflow = ck_rts->isChecked();
    p_.oflow = ck_cts->isChecked();
    p_.timeformat = ss(edt_time->text());
    p_.dateformat = ss(edt_date->text());
    p_.slipip = ss(edt_serip->text());
    p_.fileformat = rb_vxml->isChecked() ? 1 : 0;
    // Keeps the two interface fields consistent: choosing rb_win forces the port to 0, and any
    // other choice clears serialmode.
    if (rb_win->isChecked())
        p_.myphy = 0;
    else
        p_.serialmode = 0;
}

void Tbrannoxdlg::rb_winClick() {
    show_com(false);
    ck_tcp->setVisible(true);
    p_.myphy = 0;
    refresh_numbers();
}

void Tbrannoxdlg::rb_dirClick() {
    show_com(true);
    ck_tcp->setVisible(false);
    // Port 0 would mean the other interface, so it becomes 1. For example, with port 3, clicking
    // rb_win sets 0, and clicking rb_dir afterwards gives 1, not 3.
    if (p_.myphy == 0) p_.myphy = 1;
    refresh_numbers();
}

void Tbrannoxdlg::ck_tcpClick() {
    p_.tcp = ck_tcp->isChecked();
}

// Like the other spin handlers, steps p_ first and then redraws, in that order, because
// refresh_numbers shows whatever p_ holds. The limits are left to the step functions.
void Tbrannoxdlg::scr_cmdUpClick() {
    step_cmd_timeout(p_, true), refresh_numbers();
}
void Tbrannoxdlg::scr_cmdDownClick() {
    step_cmd_timeout(p_, false), refresh_numbers();
}
void Tbrannoxdlg::scr_maxUpClick() {
    step_max_timeout(p_, true), refresh_numbers();
}
void Tbrannoxdlg::scr_maxDownClick() {
    step_max_timeout(p_, false), refresh_numbers();
}
void Tbrannoxdlg::scr_comUpClick() {
    p_.myphy = step_com_port(p_.myphy, true), refresh_numbers();
}
void Tbrannoxdlg::scr_comDownClick() {
    p_.myphy = step_com_port(p_.myphy, false), refresh_numbers();
}
void Tbrannoxdlg::scr_baudUpClick() {
    p_.baud = step_baud_rate(p_.baud, true), refresh_numbers();
}
void Tbrannoxdlg::scr_baudDownClick() {
    p_.baud = step_baud_rate(p_.baud, false), refresh_numbers();
}

void Tbrannoxdlg::edit_brannox_parameters(TShellContext& ctx, const std::string& source_id, bool) {
    // The slash is added in the caller's context, so ctx.station_dir stays changed after the call.
    ctx.station_dir = add_slash(ctx.station_dir);
    // The values may come from another station through source_id, but the write below goes to
    // ctx.station_dir, which is how settings are copied from one station to another.
    load(ctx, read_brannox_params(settings_source_path(ctx.working_dir, ctx.station_dir, source_id),
                                  ctx.options.optimized_xml_allowed));
    exec(); // OK only: closing by any means counts
    take_fields();
    if (!write_brannox_params(station_ini_path(ctx.station_dir), p_))
        platform::message_box("Could not write to " + station_ini_path(ctx.station_dir),
                              platform::MsgKind::error);
}
