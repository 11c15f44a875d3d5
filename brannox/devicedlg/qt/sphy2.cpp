/*
 * Edits one serial interface's settings in a dialog whose groups come and go with the port type.
 * The form holds the settings and decides what may be seen or used; fill_advanced_serial() writes
 * its fields to the widgets, show_states() applies its visibility and enabling, and
 * read_controls() collects the entries. Most slots read the controls, call a form method and then
 * refresh. edit_advanced_serial() runs the dialog and sets ctx_ for its duration, and filling_
 * silences the port-type and Crell unlock slots while widgets are set from code.
 */
#include "brannox/devicedlg/qt/sphy2.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/crellnet.h"
#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

// A titled row of radio buttons, one choice among them; each pointer set.
QGroupBox*
radio_group(const char* title, const char* name,
            std::initializer_list<std::tuple<QRadioButton**, const char*, const char*>> buttons) {
    auto* box = named(new QGroupBox(title), name, true);
    auto* h = new QHBoxLayout(box);
    // The group limits exclusivity to these buttons and gives fill_advanced_serial() a handle,
    // through group(), for lifting it on the data ports.
    auto* group = new QButtonGroup(box);
    for (const auto& [out, caption, button_name] : buttons) {
        *out = named(new QRadioButton(caption), button_name);
        h->addWidget(*out);
        group->addButton(*out);
    }
    return box;
}

// Leaves the range at Qt's default of 0 to 99; the real limits are set by the caller or, where
// they depend on the form, in fill_advanced_serial().
QScrollBar* scroll_bar(QGridLayout* g, int row, const char* caption, const char* name,
                       QLabel*& value, const char* value_name) {
    auto* label = new QLabel(caption);
    auto* s = named(new QScrollBar(Qt::Horizontal), name);
    s->setMinimumWidth(120);
    value = named(new QLabel, value_name);
    label->setBuddy(s);
    g->addWidget(label, row, 0);
    g->addWidget(s, row, 1);
    g->addWidget(value, row, 2);
    return s;
}

// A user name and its password (shown masked), each cut to its slot.
QGroupBox* login_group(const char* title, const char* name, const char* user_name,
                       const char* pass_name, int max_length, QLineEdit*& user, QLineEdit*& pass) {
    // Both edits get the same limit, and their pointers are handed back through the reference
    // parameters.
    auto* box = named(new QGroupBox(title), name, true);
    auto* g = new QGridLayout(box);
    user = devdlg::labelled_edit(g, 0, "User Name", user_name, max_length);
    pass = devdlg::labelled_edit(g, 1, "Password", pass_name, max_length);
    pass->setEchoMode(QLineEdit::Password);
    return box;
}

// Only ever checks a button. Its exclusive group clears the previous one, and Qt would ignore an
// attempt to uncheck the current one. If no button of a group matches the form's value, the
// earlier choice therefore stays.
void set_radio(QRadioButton* b, bool on) {
    if (on) b->setChecked(true);
}

} // namespace

Tsphy2dlg::Tsphy2dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Advanced Serial Interface");
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Interface"));
    lb_ifnum = named(new QLabel, "lb_ifnum");
    top->addWidget(lb_ifnum);
    top->addStretch(1);
    lay->addLayout(top);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    lay->addLayout(columns);

    grp_kind = radio_group("Port Type", "grp_kind",
                           {{&s1_tl, "Telemetry", "s1_tl"},
                            {&s1_di, "Dial-in/out", "s1_di"},
                            {&s1_ss, "Serial Sensor", "s1_ss"},
                            {&s1_ep, "Env. Proc.", "s1_ep"},
                            {&s1_bl, "Crell22", "s1_bl"},
                            {&s1_pb, "Crell66/V610S", "s1_pb"}});
    left->addWidget(grp_kind);
    grp_protocol = radio_group("Protocol", "grp_protocol",
                               {{&s1_slip, "SLIP", "s1_slip"}, {&s1_ppp, "PPP", "s1_ppp"}});
    left->addWidget(grp_protocol);
    grp_dialin = radio_group("Dial-In Authorization", "grp_dialin",
                             {{&s1_dis, "Disabled", "s1_dis"},
                              {&s1_pap, "PAP", "s1_pap"},
                              {&s1_chap, "CHAP", "s1_chap"},
                              {&s1_nauth, "No Authentication", "s1_nauth"}});
    left->addWidget(grp_dialin);

    grp_act = named(new QGroupBox("Dialout Activation"), "grp_act", true);
    {
        auto* g = new QGridLayout(grp_act);
        s1_rwd = named(new QCheckBox("Scheduled acquisition done"), "s1_rwd");
        g->addWidget(s1_rwd, 0, 0, 1, 2);
        s1_bf = named(new QCheckBox("Buffer Fill Percent"), "s1_bf");
        s1_tp = named(new QLineEdit, "s1_tp");
        g->addWidget(s1_bf, 1, 0);
        g->addWidget(s1_tp, 1, 1);
        s1_min = named(new QCheckBox("At Maximum Interval"), "s1_min");
        s1_int = named(new QLineEdit, "s1_int");
        g->addWidget(s1_min, 2, 0);
        g->addWidget(s1_int, 2, 1);
    }
    left->addWidget(grp_act);

    grp_dp = radio_group("Data Port", "grp_dp",
                         {{&s1_l1, "1", "s1_l1"},
                          {&s1_l2, "2", "s1_l2"},
                          {&s1_l3, "3", "s1_l3"},
                          {&s1_l4, "4", "s1_l4"}});
    left->addWidget(grp_dp);

    grp_poc = named(new QGroupBox("Point-of-Contact (POC)  IP Address and Port"), "grp_poc", true);
    {
        auto* g = new QGridLayout(grp_poc);
        lb_pb = named(new QLabel("POC IP"), "lb_pb", true);
        s1_ip = named(new QLineEdit, "s1_ip");
        lb_pb->setBuddy(s1_ip);
        g->addWidget(lb_pb, 0, 0);
        g->addWidget(s1_ip, 0, 1);
        lb_port = named(new QLabel("UDP Port"), "lb_port", true);
        s1_port = named(new QLineEdit, "s1_port");
        lb_port->setBuddy(s1_port);
        g->addWidget(lb_port, 1, 0);
        g->addWidget(s1_port, 1, 1);
        lb_altip = named(new QLabel("Dial-In IP Suggestion"), "lb_altip", true);
        s1_altip = named(new QLineEdit, "s1_altip");
        lb_altip->setBuddy(s1_altip);
        g->addWidget(lb_altip, 2, 0);
        g->addWidget(s1_altip, 2, 1);
    }
    left->addWidget(grp_poc);

    grp_sensor = named(new QGroupBox("Serial Sensor"), "grp_sensor", true);
    {
        auto* g = new QGridLayout(grp_sensor);
        g->addWidget(radio_group("Sensor Type", "grp_stype",
                                 {{&s1_pspres, "Series 1000, 6000, 9000", "s1_pspres"},
                                  {&s1_met3, "MET3, MET3A", "s1_met3"}}),
                     0, 0, 1, 3);
        scr_sps = scroll_bar(g, 1, "Sample Rate", "scr_sps", lb_sps, "lb_sps");
        scr_lsb = scroll_bar(g, 2, "Resolution", "scr_lsb", lb_lsb, "lb_lsb");
        ck_temp = named(new QCheckBox("Include Internal Temperature"), "ck_temp");
        g->addWidget(ck_temp, 3, 0, 1, 3);
        // A box of its own, so that show_states() can hide the units through units_visible while
        // the rest of the sensor group stays.
        grp_units = named(new QGroupBox("Pressure Units"), "grp_units", true);
        auto* ug = new QGridLayout(grp_units);
        scr_pres = scroll_bar(ug, 0, "Units", "scr_pres", lb_pres, "lb_pres");
        // The one bar here with a fixed range; sample rate and resolution get theirs from the form
        // at each filling.
        scr_pres->setRange(0, 8);
        g->addWidget(grp_units, 4, 0, 1, 3);
    }
    left->addWidget(grp_sensor);

    grp_ep = radio_group(
        "Environmental Processor Heater", "grp_ep",
        {{&rb_htcmd, "On Command", "rb_htcmd"}, {&rb_htcont, "Continuous", "rb_htcont"}});
    left->addWidget(grp_ep);
    left->addStretch(1);

    grp_modem = named(new QGroupBox("Modem Control"), "grp_modem", true);
    {
        auto* g = new QGridLayout(grp_modem);
        g->addWidget(radio_group("Modem Attention", "grp_attention",
                                 {{&md_dtr, "DTR", "md_dtr"}, {&md_plus, "+++", "md_plus"}}),
                     0, 0, 1, 2);
        md_off = devdlg::labelled_edit(g, 1, "Minimum Off Time (mins)", "md_off");
        md_retry = devdlg::labelled_edit(g, 2, "Retry Count", "md_retry");
        md_regto = devdlg::labelled_edit(g, 3, "Registration Timeout (mins)", "md_regto");
        edt_rto = devdlg::labelled_edit(g, 4, "Routed Packet Timeout (mins)", "edt_rto");
        lb_reinit = named(new QLabel("Modem Re-init Interval (mins)"), "lb_reinit", true);
        lb_reinitmin = named(new QLabel, "lb_reinitmin");
        g->addWidget(lb_reinit, 5, 0);
        g->addWidget(lb_reinitmin, 5, 1);
    }
    right->addWidget(grp_modem);

    grp_strings = named(new QGroupBox("Modem Strings"), "grp_strings", true);
    {
        auto* g = new QGridLayout(grp_strings);
        s1_init = devdlg::labelled_edit(g, 0, "Init String", "s1_init", 39);
        s1_dial = devdlg::labelled_edit(g, 1, "Dial String", "s1_dial", 39);
    }
    right->addWidget(grp_strings);

    grp_user = login_group("Dial-Out User", "grp_user", "s1_user_isp", "s1_pass_isp", 19,
                           s1_user_isp, s1_pass_isp);
    right->addWidget(grp_user);
    grp_dialuser = login_group("Dial-In User", "grp_dialuser", "s1_user_610", "s1_pass_610", 9,
                               s1_user_610, s1_pass_610);
    right->addWidget(grp_dialuser);

    grp_presets = named(new QGroupBox("Modem Presets"), "grp_presets", true);
    {
        auto* g = new QGridLayout(grp_presets);
        ck_sdef = named(new QCheckBox("Unlock"), "ck_sdef");
        ck_pres = named(new QCheckBox("Preserve IP's"), "ck_pres");
        bt_cpoc = named(new QPushButton("Cell-POC"), "bt_cpoc");
        bt_cellup = named(new QPushButton("Cell-UP"), "bt_cellup");
        bt_pots = named(new QPushButton("POTS"), "bt_pots");
        g->addWidget(ck_sdef, 0, 0);
        g->addWidget(ck_pres, 0, 1, 1, 2);
        g->addWidget(bt_cpoc, 1, 0);
        g->addWidget(bt_cellup, 1, 1);
        g->addWidget(bt_pots, 1, 2);
    }
    right->addWidget(grp_presets);

    grp_crell = named(new QGroupBox("Crell Options"), "grp_crell", true);
    {
        auto* g = new QGridLayout(grp_crell);
        g->addWidget(radio_group("Crell Power", "grp_power",
                                 {{&rb_pdtr, "Power Cycled - DTR", "rb_pdtr"},
                                  {&rb_pbrk, "Power Cycled - Break", "rb_pbrk"},
                                  {&rb_pcont, "Continuously Powered", "rb_pcont"}}),
                     0, 0, 1, 2);
        ck_cmds = named(new QCheckBox("Commands OK"), "ck_cmds");
        ck_nat = named(new QCheckBox("NAPT"), "ck_nat");
        ck_trans = named(new QCheckBox("Transparent"), "ck_trans");
        auto* boxes = new QHBoxLayout;
        for (QCheckBox* b : {ck_cmds, ck_nat, ck_trans})
            boxes->addWidget(b);
        g->addLayout(boxes, 1, 0, 1, 2);
        s1_web = devdlg::labelled_edit(g, 2, "Web BPS", "s1_web");
        edt_off = devdlg::labelled_edit(g, 3, "Off Time (mins)", "edt_off");
        edt_retry = devdlg::labelled_edit(g, 4, "Retry Count", "edt_retry");
        edt_regto = devdlg::labelled_edit(g, 5, "Registration Timeout (mins)", "edt_regto");
    }
    right->addWidget(grp_crell);
    // Handled as a unit: show_states() has it show the network settings and read_controls() has it
    // read them.
    grp_net = new TCrell66NetworkBox(form.net);
    right->addWidget(grp_net);
    edt_cr66cfg = crell_options_edit();
    right->addWidget(edt_cr66cfg);
    grp_crellpre = named(new QGroupBox("Crell Presets"), "grp_crellpre", true);
    {
        auto* g = new QHBoxLayout(grp_crellpre);
        ck_bdef = named(new QCheckBox("Unlock"), "ck_bdef");
        ck_bpres = named(new QCheckBox("Preserve IP's"), "ck_bpres");
        bt_sbdef = named(new QPushButton("Crell"), "bt_sbdef");
        g->addWidget(ck_bdef);
        g->addWidget(ck_bpres);
        g->addWidget(bt_sbdef);
    }
    right->addWidget(grp_crellpre);
    right->addStretch(1);

    devdlg::ok_cancel_row(this, lay, OKBtn, CancelBtn);
    // reject() ends in done(), so Cancel also goes through the may_close() test there.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The kinds follow the checked button, however it got checked (a
    // pointer's click or an assistive tool's toggle); filling leaves them.
    const std::pair<QRadioButton*, void (TAdvancedSerialForm::*)(TDeviceContext&)> kinds[] = {
        {s1_tl, &TAdvancedSerialForm::telemetry_clicked},
        {s1_di, &TAdvancedSerialForm::dial_clicked},
        {s1_ss, &TAdvancedSerialForm::sensor_clicked},
        {s1_ep, &TAdvancedSerialForm::env_proc_clicked},
        {s1_bl, &TAdvancedSerialForm::crell22_clicked},
        {s1_pb, &TAdvancedSerialForm::crell66_clicked}};
    // The init-capture copies the structured binding, which C++17 does not let a lambda capture by
    // plain name.
    for (const auto& [b, clicked] : kinds)
        connect(b, &QRadioButton::toggled, this, [this, clicked = clicked](bool on) {
            // A change of type toggles two buttons: going from Telemetry to Dial-in/out, s1_tl
            // reports false and s1_di true. Only the one switched on may call the form.
            if (on) kind(clicked);
        });
    connect(ck_bdef, &QCheckBox::toggled, this, [this](bool on) {
        // show_states() sets this box from form.f.bdef, also when filling_ is off, and that emits
        // toggled as well. The comparison stops such an echo, since the box then already agrees
        // with the form.
        if (filling_ || on == form.f.bdef) return;
        form.bdef_clicked(on);
        show_states();
    });
    connect(bt_sbdef, &QPushButton::clicked, this, [this] {
        // Brings the entries and the "Preserve IP's" box to the form before the preset works on
        // them; the filling that follows replaces the text in the edits.
        read_controls();
        form.crell_preset();
        fill_advanced_serial();
    });
    // The form settles both options and the other box is then set to match. clicked, unlike
    // toggled, is not emitted by setChecked(), so the two slots do not set each other off.
    connect(ck_nat, &QCheckBox::clicked, this, [this](bool on) {
        form.nat_clicked(on);
        ck_trans->setChecked(form.f.trans);
    });
    connect(ck_trans, &QCheckBox::clicked, this, [this](bool on) {
        form.trans_clicked(on);
        ck_nat->setChecked(form.f.nat);
    });
    // Refreshing with show_states() leaves this dialog's own line edits alone. A handler that
    // changes the text of a field needs fill_advanced_serial() instead.
    connect(s1_slip, &QRadioButton::clicked, this, [this] {
        read_controls();
        form.slip_clicked();
        show_states();
    });
    connect(s1_ppp, &QRadioButton::clicked, this, [this] {
        read_controls();
        form.ppp_clicked();
        show_states();
    });
    // TDialAuth::none belongs to the "No Authentication" button and is a different setting from
    // disabled.
    const std::pair<QRadioButton*, TDialAuth> auths[] = {{s1_dis, TDialAuth::disabled},
                                                         {s1_pap, TDialAuth::pap},
                                                         {s1_chap, TDialAuth::chap},
                                                         {s1_nauth, TDialAuth::none}};
    for (const auto& [b, a] : auths)
        connect(b, &QRadioButton::clicked, this, [this, a = a] {
            read_controls();
            form.auth_clicked(a);
            show_states();
        });
    for (QCheckBox* b : {s1_rwd, s1_bf, s1_min})
        connect(b, &QCheckBox::clicked, this, [this] {
            // activation_clicked() is not told which box changed, so the form learns the new ticks
            // only through this read.
            read_controls();
            form.activation_clicked();
            show_states();
        });
    // Needs no guard like that of ck_bdef: it listens to clicked, which the setChecked() call in
    // show_states() does not emit.
    connect(ck_sdef, &QCheckBox::clicked, this, [this](bool on) {
        form.sdef_clicked(on);
        show_states();
    });
    connect(bt_cpoc, &QPushButton::clicked, this, [this] { preset(TModemPreset::cell_poc); });
    connect(bt_cellup, &QPushButton::clicked, this, [this] { preset(TModemPreset::cell_up); });
    connect(bt_pots, &QPushButton::clicked, this, [this] { preset(TModemPreset::pots); });
    // textEdited reports typing only. With textChanged, each setText() during a filling would read
    // half-filled controls back into the form.
    connect(s1_int, &QLineEdit::textEdited, this, [this] { show_reinit_interval(); });
    connect(md_retry, &QLineEdit::textEdited, this, [this] { show_reinit_interval(); });
    connect(s1_pspres, &QRadioButton::clicked, this, [this] {
        read_controls();
        // The type is passed as an argument because read_controls() does not collect it. A full
        // filling follows, since that is where the two bars take their ranges from the form.
        form.sensor_type_clicked(*ctx_, adv::kPressureType);
        fill_advanced_serial();
    });
    connect(s1_met3, &QRadioButton::clicked, this, [this] {
        read_controls();
        form.sensor_type_clicked(*ctx_, adv::kWeatherType);
        fill_advanced_serial();
    });
    // These three slots only rewrite the label beside the bar; the value reaches the form at the
    // next read_controls().
    connect(scr_sps, &QScrollBar::valueChanged, this,
            [this](int v) { lb_sps->setText(qs(sample_rate_text(v))); });
    connect(scr_lsb, &QScrollBar::valueChanged, this,
            [this](int v) { lb_lsb->setText(qs(resolution_text(v))); });
    connect(scr_pres, &QScrollBar::valueChanged, this,
            [this](int v) { lb_pres->setText(qs(units_text(v))); });
    // The heater choice goes straight to the form, as read_controls() does not collect it. Filling
    // does not come through here, because set_radio() emits no clicked.
    connect(rb_htcmd, &QRadioButton::clicked, this, [this] { form.heater_clicked(*ctx_, false); });
    connect(rb_htcont, &QRadioButton::clicked, this, [this] { form.heater_clicked(*ctx_, true); });
}

void Tsphy2dlg::kind(void (TAdvancedSerialForm::*clicked)(TDeviceContext&)) {
    // Without the filling_ test, checking a button from fill_advanced_serial() would run the
    // form's handler for a type nobody chose and start another filling inside the first.
    if (filling_ || !ctx_) return;
    (form.*clicked)(*ctx_);
    // Nothing is read from the controls on this path, so the widgets end up with what the form
    // holds for the new type.
    fill_advanced_serial();
}

void Tsphy2dlg::preset(TModemPreset p) {
    // The form needs the current entries and the state of ck_pres before the preset is applied,
    // because the filling afterwards overwrites the edits.
    read_controls();
    form.preset(p);
    fill_advanced_serial();
}

// Applies the form's flags without touching the choices or text of most widgets, so it may run
// while the user is editing. A widget hidden or disabled here keeps its content, and
// read_controls() still collects it.
void Tsphy2dlg::show_states() {
    const TAdvancedSerialForm& m = form;
    s1_di->setEnabled(m.kinds.dial);
    s1_ss->setEnabled(m.kinds.sensor);
    s1_ep->setEnabled(m.kinds.env_proc);
    s1_tl->setEnabled(m.kinds.telemetry);
    s1_bl->setEnabled(m.kinds.crell22);
    s1_pb->setEnabled(m.kinds.crell66);
    // Storage covers both Crell types; which of the two it is stands in f.crell66.
    const bool storage = m.f.kind == TAdvKind::storage;
    QRadioButton* const ports[] = {s1_l1, s1_l2, s1_l3, s1_l4};
    for (size_t i = 0; i < 4; ++i)
        ports[i]->setEnabled(m.dataport_enabled[i]);
    grp_crell->setVisible(m.storage_visible);
    rb_pbrk->setEnabled(m.break_enabled);
    ck_trans->setVisible(m.transparent_visible);
    grp_crellpre->setVisible(storage);
    ck_bdef->setEnabled(m.bdef_enabled());
    // Emits toggled when the state changes; the slot in the constructor ignores it because the box
    // then equals form.f.bdef.
    ck_bdef->setChecked(m.f.bdef);
    bt_sbdef->setEnabled(m.crell_preset_enabled());
    grp_net->setVisible(m.network_visible);
    grp_net->show_network();
    edt_cr66cfg->setVisible(m.options_visible);
    edt_cr66cfg->setEnabled(m.options_enabled());
    grp_protocol->setVisible(m.protocol_visible);
    grp_dialin->setVisible(m.dialin_visible);
    grp_act->setVisible(m.activation_visible);
    grp_act->setTitle(qs(m.activation_title));
    grp_dp->setVisible(m.dataport_visible);
    grp_poc->setVisible(m.poc_visible);
    grp_poc->setTitle(qs(m.poc_title));
    s1_ip->setEnabled(m.ip_enabled);
    lb_pb->setText(qs(m.lb_pb));
    lb_altip->setText(qs(m.lb_altip));
    lb_port->setVisible(m.port_visible);
    s1_port->setVisible(m.port_visible);
    lb_altip->setVisible(m.altip_visible);
    s1_altip->setVisible(m.altip_visible);
    grp_modem->setVisible(m.modem_visible);
    grp_strings->setVisible(m.strings_visible);
    grp_user->setVisible(m.user_visible);
    // Shares dialin_visible with the authorization group, so the dial-in user and the way of
    // checking it appear together.
    grp_dialuser->setVisible(m.dialin_visible);
    s1_user_610->setEnabled(m.dialin_edits_enabled);
    s1_pass_610->setEnabled(m.dialin_edits_enabled);
    s1_pap->setEnabled(m.pap_enabled);
    s1_dis->setEnabled(m.dis_enabled);
    s1_nauth->setEnabled(m.nauth_enabled);
    grp_presets->setVisible(m.f.kind == TAdvKind::dial);
    ck_sdef->setEnabled(m.sdef_enabled);
    ck_sdef->setChecked(m.f.sdef);
    // All three preset buttons hang on one answer from the form, asked for anew at each refresh
    // because ck_sdef may just have changed.
    for (QPushButton* b : {bt_cpoc, bt_cellup, bt_pots})
        b->setEnabled(m.presets_enabled());
    lb_reinit->setVisible(m.reinit_visible);
    lb_reinitmin->setVisible(m.reinit_visible);
    lb_reinitmin->setText(qs(m.reinit_text));
    grp_sensor->setVisible(m.sensor_visible);
    grp_units->setVisible(m.units_visible);
    grp_ep->setVisible(m.envproc_visible);
    setWindowTitle(qs(m.caption));
    // The dialog grows or shrinks with the groups the kind shows.
    adjustSize();
}

void Tsphy2dlg::fill_advanced_serial() {
    // Stays set until the end, show_states() included, so that the toggles caused below do not
    // reach the form.
    filling_ = true;
    const TAdvancedSerialFields& f = form.f;
    set_radio(s1_tl, f.kind == TAdvKind::telemetry);
    set_radio(s1_di, f.kind == TAdvKind::dial);
    set_radio(s1_ss, f.kind == TAdvKind::sensor);
    set_radio(s1_ep, f.kind == TAdvKind::env_proc);
    // One stored kind is split over two buttons: storage with crell66 false checks s1_bl, with
    // crell66 true s1_pb.
    set_radio(s1_bl, f.kind == TAdvKind::storage && !f.crell66);
    set_radio(s1_pb, f.kind == TAdvKind::storage && f.crell66);
    set_radio(rb_pdtr, f.power == crell::kPowerDtr);
    set_radio(rb_pbrk, f.power == crell::kPowerBreak);
    set_radio(rb_pcont, f.power == crell::kPowerContinuous);
    ck_cmds->setChecked(f.cmds);
    ck_nat->setChecked(f.nat);
    ck_trans->setChecked(f.trans);
    s1_web->setText(qs(f.web));
    edt_off->setText(qs(f.c_off));
    edt_retry->setText(qs(f.c_retry));
    edt_regto->setText(qs(f.c_regto));
    // This box and ck_pres further down show the same field; read_controls() takes back only the
    // one that belongs to the port type.
    ck_bpres->setChecked(f.preserve);
    edt_cr66cfg->setText(qs(f.options));
    lb_ifnum->setText(QString::number(form.iface));
    s1_rwd->setChecked(f.rwd);
    s1_bf->setChecked(f.bf);
    s1_min->setChecked(f.min);
    s1_tp->setText(qs(f.tp));
    s1_int->setText(qs(f.intv));
    QRadioButton* const ports[] = {s1_l1, s1_l2, s1_l3, s1_l4};
    // Exclusivity is lifted so that all four can be cleared. With a lognum of 5 no port is
    // checked, whereas an exclusive group would keep the old one checked.
    s1_l1->group()->setExclusive(false);
    for (int i = 0; i < 4; ++i)
        ports[i]->setChecked(f.lognum == i);
    s1_l1->group()->setExclusive(true);
    s1_ip->setText(qs(f.ip));
    s1_port->setText(qs(f.port));
    s1_altip->setText(qs(f.altip));
    set_radio(s1_ppp, f.ppp);
    set_radio(s1_slip, !f.ppp);
    set_radio(s1_dis, f.auth == TDialAuth::disabled);
    set_radio(s1_pap, f.auth == TDialAuth::pap);
    set_radio(s1_chap, f.auth == TDialAuth::chap);
    set_radio(s1_nauth, f.auth == TDialAuth::none);
    set_radio(md_dtr, f.dtr);
    set_radio(md_plus, !f.dtr);
    md_off->setText(qs(f.off));
    md_retry->setText(qs(f.retry));
    md_regto->setText(qs(f.regto));
    edt_rto->setText(qs(f.rto));
    s1_init->setText(qs(f.init));
    s1_dial->setText(qs(f.dial));
    s1_user_isp->setText(qs(f.user_isp));
    s1_pass_isp->setText(qs(f.pass_isp));
    s1_user_610->setText(qs(f.user_610));
    s1_pass_610->setText(qs(f.pass_610));
    ck_pres->setChecked(f.preserve);
    // Any type other than kWeatherType is shown as the pressure sensor, so one of the two buttons
    // is checked in every case.
    set_radio(s1_pspres, f.sensor_type != adv::kWeatherType);
    set_radio(s1_met3, f.sensor_type == adv::kWeatherType);
    // The ranges go before the values because setValue() clamps: within the default range of 0 to
    // 99, a resolution of 200 would be cut to 99.
    scr_sps->setRange(form.period_min, form.period_max);
    scr_lsb->setRange(form.resolution_min, form.resolution_max);
    scr_sps->setValue(f.period);
    scr_lsb->setValue(f.resolution);
    scr_pres->setValue(f.units);
    // Set here as well as in the valueChanged slots, because that signal stays silent when the
    // value does not change: units 0 on a new bar, which already stands at 0, would leave the
    // label empty. Reading the bar rather than the field shows the value after clamping.
    lb_sps->setText(qs(sample_rate_text(scr_sps->value())));
    lb_lsb->setText(qs(resolution_text(scr_lsb->value())));
    lb_pres->setText(qs(units_text(scr_pres->value())));
    ck_temp->setChecked(f.temp);
    set_radio(rb_htcont, f.heat_cont);
    set_radio(rb_htcmd, !f.heat_cont);
    // Runs before filling_ is cleared and after the fields are written, so the dialog is resized
    // with its final texts in place.
    show_states();
    filling_ = false;
}

// Updates only the label. A full filling at each keystroke would call setText() on the edit being
// typed in and throw its cursor to the end.
void Tsphy2dlg::show_reinit_interval() {
    read_controls();
    form.show_reinit_interval();
    lb_reinitmin->setText(qs(form.reinit_text));
}

// Collects entries but not the choices that have their own slots: port type, protocol, dial-in
// authorization, sensor type, heater mode and the two unlock boxes reach the form only through
// those. A new control of either sort has to be added on the matching side.
void Tsphy2dlg::read_controls() {
    TAdvancedSerialFields& f = form.f;
    f.rwd = s1_rwd->isChecked();
    f.bf = s1_bf->isChecked();
    f.min = s1_min->isChecked();
    f.tp = ss(s1_tp->text());
    f.intv = ss(s1_int->text());
    QRadioButton* const ports[] = {s1_l1, s1_l2, s1_l3, s1_l4};
    // With no port checked, lognum keeps its value, so a number outside 0 to 3 survives an edit of
    // other fields.
    for (int i = 0; i < 4; ++i)
        if (ports[i]->isChecked()) f.lognum = i;
    f.ip = ss(s1_ip->text());
    f.port = ss(s1_port->text());
    f.altip = ss(s1_altip->text());
    f.dtr = md_dtr->isChecked();
    f.off = ss(md_off->text());
    f.retry = ss(md_retry->text());
    f.regto = ss(md_regto->text());
    f.rto = ss(edt_rto->text());
    f.init = ss(s1_init->text());
    f.dial = ss(s1_dial->text());
    f.user_isp = ss(s1_user_isp->text());
    f.pass_isp = ss(s1_pass_isp->text());
    f.user_610 = ss(s1_user_610->text());
    f.pass_610 = ss(s1_pass_610->text());
    // Takes the box of the group shown for this port type. For storage, a fresh tick in ck_bpres
    // would be lost if ck_pres were read, as that one still has the state of the last filling.
    f.preserve = f.kind == TAdvKind::storage ? ck_bpres->isChecked() : ck_pres->isChecked();
    // Continuous is the fallback, so it is also what comes out when none of the three buttons is
    // checked.
    f.power = rb_pdtr->isChecked()   ? crell::kPowerDtr
              : rb_pbrk->isChecked() ? crell::kPowerBreak
                                     : crell::kPowerContinuous;
    f.cmds = ck_cmds->isChecked();
    f.nat = ck_nat->isChecked();
    f.trans = ck_trans->isChecked();
    f.web = ss(s1_web->text());
    f.c_off = ss(edt_off->text());
    f.c_retry = ss(edt_retry->text());
    f.c_regto = ss(edt_regto->text());
    f.options = ss(edt_cr66cfg->text());
    // The network box collects its own edits, so each slot that calls read_controls() takes those
    // in as well.
    grp_net->read();
    f.period = scr_sps->value();
    f.resolution = scr_lsb->value();
    f.units = scr_pres->value();
    f.temp = ck_temp->isChecked();
}

void Tsphy2dlg::edit_advanced_serial(TDeviceContext& ctx, int i) {
    // Set before the form is opened and the dialog runs, because kind(), the sensor and heater
    // slots and done() all work through it.
    ctx_ = &ctx;
    form.open(ctx, i);
    CancelBtn->setVisible(form.cancel_visible);
    fill_advanced_serial();
    // Returns only once done() has let the dialog close. After an accepted close form.ok() is not
    // called here, as done() hands it to may_close().
    const int r = exec();
    if (r != QDialog::Accepted) form.cancel(ctx);
    // Cleared last: done() runs inside exec() and still needs it. From here on kind() and
    // show_crell_options_serial() return at once.
    ctx_ = nullptr;
}

// Does something only while edit_advanced_serial() is running. The entries are read first so that
// the form works from what is on screen, and then only the options text and the states are
// refreshed, which leaves the other edits as typed.
void Tsphy2dlg::show_crell_options_serial() {
    if (!ctx_) return;
    read_controls();
    form.show_crell_options(*ctx_);
    edt_cr66cfg->setText(qs(form.f.options));
    show_states();
}

// Both accept() and reject() arrive here. may_close() is given one callback that reads the
// controls and one that returns the result of form.ok(); if it answers false, QDialog::done() is
// skipped, so the dialog stays open and exec() goes on.
void Tsphy2dlg::done(int r) {
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.ok(ctx); }))
        QDialog::done(r);
}
