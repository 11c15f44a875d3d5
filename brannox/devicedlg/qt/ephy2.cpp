/*
 * Moves an advanced ethernet record between a form object, which holds the rules, and Qt widgets.
 * edit_advanced_ethernet() opens the form, fills the widgets and runs the dialog modally; ctx_ is
 * non-null for that span and so marks a session. A change of port type reads the widgets into
 * form.f, lets the form react, then writes fields and visibility flags back. Reading comes first,
 * or text typed since the last fill would be lost. Closing goes through done(), which can keep the
 * dialog open.
 */
#include "brannox/devicedlg/qt/ephy2.h"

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

#include "brannox/devicedlg/qt/crellnet.h"
#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

// The group makes the buttons exclude one another, and fill_advanced_ethernet() later reaches the
// port group through one of its buttons.
QRadioButton* radio(QButtonGroup* group, QBoxLayout* lay, const char* caption, const char* name) {
    auto* b = named(new QRadioButton(caption), name);
    group->addButton(b);
    lay->addWidget(b);
    return b;
}

} // namespace

Tephy2dlg::Tephy2dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Crell Configuration on Ethernet");
    auto* lay = new QVBoxLayout(this);
    auto* kinds = named(new QGroupBox("Port Type"), "grp_kind", true);
    {
        auto* h = new QHBoxLayout(kinds);
        auto* group = new QButtonGroup(kinds);
        et_tl = radio(group, h, "Telemetry Only", "et_tl");
        et_bl = radio(group, h, "Telemetry or Crell22", "et_bl");
        et_pb = radio(group, h, "Telemetry or Crell66", "et_pb");
    }
    lay->addWidget(kinds);
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    lay->addLayout(columns);

    grp_act = named(new QGroupBox("Crell Activation"), "grp_act", true);
    {
        auto* g = new QGridLayout(grp_act);
        et_rwd = named(new QCheckBox("Recording window done"), "et_rwd");
        g->addWidget(et_rwd, 0, 0, 1, 2);
        et_bf = named(new QCheckBox("Buffer Fill Percent"), "et_bf");
        et_tp = named(new QLineEdit, "et_tp");
        g->addWidget(et_bf, 1, 0);
        g->addWidget(et_tp, 1, 1);
        et_min = named(new QCheckBox("At Maximum Interval"), "et_min");
        et_int = named(new QLineEdit, "et_int");
        g->addWidget(et_min, 2, 0);
        g->addWidget(et_int, 2, 1);
    }
    left->addWidget(grp_act);
    grp_dp = named(new QGroupBox("Data Port"), "grp_dp", true);
    {
        auto* h = new QHBoxLayout(grp_dp);
        auto* group = new QButtonGroup(grp_dp);
        et_l1 = radio(group, h, "1", "et_l1");
        et_l2 = radio(group, h, "2", "et_l2");
        et_l3 = radio(group, h, "3", "et_l3");
        et_l4 = radio(group, h, "4", "et_l4");
    }
    left->addWidget(grp_dp);
    grp_eth = named(new QGroupBox("Crell Ethernet"), "grp_eth", true);
    {
        auto* g = new QGridLayout(grp_eth);
        et_ip = devdlg::labelled_edit(g, 0, "IP Address", "et_ip");
    }
    left->addWidget(grp_eth);
    grp_ser = named(new QGroupBox("Crell Serial"), "grp_ser", true);
    {
        auto* g = new QGridLayout(grp_ser);
        et_sip = devdlg::labelled_edit(g, 0, "IP Address", "et_sip");
        g->addWidget(new QLabel("Speed"), 1, 0);
        auto* h = new QHBoxLayout;
        lb_speed = named(new QLabel, "lb_speed");
        ser1_spnDown = named(new QPushButton("-"), "ser1_spnDown");
        ser1_spnUp = named(new QPushButton("+"), "ser1_spnUp");
        h->addWidget(lb_speed);
        h->addWidget(ser1_spnDown);
        h->addWidget(ser1_spnUp);
        g->addLayout(h, 1, 1);
    }
    left->addWidget(grp_ser);
    // Hidden groups take no room; the stretch keeps the visible ones at the top.
    left->addStretch(1);

    grp_opts = named(new QGroupBox("Crell Options"), "grp_opts", true);
    {
        auto* g = new QGridLayout(grp_opts);
        auto* h = new QHBoxLayout;
        auto* group = new QButtonGroup(grp_opts);
        rb_cycled = radio(group, h, "Power Cycled", "rb_cycled");
        rb_cont = radio(group, h, "Continuously Powered", "rb_cont");
        g->addLayout(h, 0, 0, 1, 2);
        ck_cmds = named(new QCheckBox("Commands OK"), "ck_cmds");
        ck_nat = named(new QCheckBox("NAPT"), "ck_nat");
        ck_trans = named(new QCheckBox("Transparent"), "ck_trans");
        auto* boxes = new QHBoxLayout;
        for (QCheckBox* b : {ck_cmds, ck_nat, ck_trans})
            boxes->addWidget(b);
        g->addLayout(boxes, 1, 0, 1, 2);
        et_web = devdlg::labelled_edit(g, 2, "Web BPS", "et_web");
        edt_off = devdlg::labelled_edit(g, 3, "Off Time (mins)", "edt_off");
        edt_retry = devdlg::labelled_edit(g, 4, "Retry Count", "edt_retry");
        edt_regto = devdlg::labelled_edit(g, 5, "Registration Timeout (mins)", "edt_regto");
    }
    right->addWidget(grp_opts);
    grp_net = new TCrell66NetworkBox(form.net);
    right->addWidget(grp_net);
    edt_cr66cfg = crell_options_edit();
    right->addWidget(edt_cr66cfg);
    grp_defaults = named(new QGroupBox("Crell Presets"), "grp_defaults", true);
    {
        auto* h = new QHBoxLayout(grp_defaults);
        ck_unlock = named(new QCheckBox("Unlock"), "ck_unlock");
        ck_pres = named(new QCheckBox("Preserve IP's"), "ck_pres");
        bt_edef = named(new QPushButton("Defaults"), "bt_edef");
        h->addWidget(ck_unlock);
        h->addWidget(ck_pres);
        h->addWidget(bt_edef);
    }
    right->addWidget(grp_defaults);
    right->addStretch(1);

    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);

    // The kinds follow the checked button, however it got checked.
    for (const auto& [b, k] :
         {std::pair{et_tl, TEthKind::telemetry}, std::pair{et_bl, TEthKind::crell22},
          std::pair{et_pb, TEthKind::crell66}})
        connect(b, &QRadioButton::toggled, this, [this, k = k](bool on) {
            // toggled fires for the button going off as well as for the one going on; acting on
            // the latter gives one kind() call per switch.
            if (on) kind(k);
        });
    // The speed has no editable control. These buttons change it inside the form, so
    // read_controls() has no part in it and the label is refreshed here.
    connect(ser1_spnUp, &QPushButton::clicked, this, [this] {
        form.speed_up();
        lb_speed->setText(qs(form.speed_label));
    });
    connect(ser1_spnDown, &QPushButton::clicked, this, [this] {
        form.speed_down();
        lb_speed->setText(qs(form.speed_label));
    });
    connect(bt_edef, &QPushButton::clicked, this, [this] {
        // Stores what is typed first, so that fields the form leaves alone survive the refill
        // below.
        read_controls();
        form.defaults();
        fill_advanced_ethernet();
    });
    // Filling the box can fire this too, but it then writes back the value just taken from form.f.
    connect(ck_unlock, &QCheckBox::toggled, this, [this](bool on) {
        form.f.unlock = on;
        show_states();
    });
    // clicked comes from the user and not from setChecked(), so these two handlers can update each
    // other's box without calling each other. After a click on NAPT, ck_trans shows whatever
    // form.f.trans has become.
    connect(ck_nat, &QCheckBox::clicked, this, [this](bool on) {
        form.nat_clicked(on);
        ck_trans->setChecked(form.f.trans);
    });
    connect(ck_trans, &QCheckBox::clicked, this, [this](bool on) {
        form.trans_clicked(on);
        ck_nat->setChecked(form.f.nat);
    });
}

// Fills set the radio buttons too, and the guard drops those signals; otherwise a fill would start
// a read of half-filled widgets. read_controls() leaves f.kind alone, so the form learns of the
// new kind through kind_clicked().
void Tephy2dlg::kind(TEthKind k) {
    if (filling_ || !ctx_) return;
    read_controls();
    form.kind_clicked(*ctx_, k);
    fill_advanced_ethernet();
}

// Applies the form's flags, speed label and caption without touching the edit fields' text, so it
// can run between reads without losing input.
void Tephy2dlg::show_states() {
    const TAdvancedEthernetForm& m = form;
    et_bl->setEnabled(m.crell22_enabled);
    et_pb->setEnabled(m.crell66_enabled);
    grp_act->setVisible(m.activation_visible);
    grp_dp->setVisible(m.dataport_visible);
    grp_opts->setVisible(m.options_group_visible);
    grp_eth->setVisible(m.crell_eth_visible);
    grp_ser->setVisible(m.crell_ser_visible);
    grp_net->setVisible(m.network_visible);
    grp_net->show_network();
    ck_trans->setVisible(m.transparent_visible);
    edt_cr66cfg->setVisible(m.options_visible);
    edt_cr66cfg->setEnabled(m.options_enabled());
    bt_edef->setEnabled(m.defaults_enabled());
    lb_speed->setText(qs(m.speed_label));
    setWindowTitle(qs(m.caption));
    // Comes last because the wanted size depends on which groups were just shown or hidden.
    adjustSize();
}

void Tephy2dlg::fill_advanced_ethernet() {
    filling_ = true;
    const TAdvancedEthernetFields& f = form.f;
    // An exclusive group ignores setChecked(false) on its checked button, but checking another one
    // clears it. Going from telemetry to crell66, the first call does nothing and the third checks
    // et_pb, which unchecks et_tl.
    et_tl->setChecked(f.kind == TEthKind::telemetry);
    et_bl->setChecked(f.kind == TEthKind::crell22);
    et_pb->setChecked(f.kind == TEthKind::crell66);
    et_rwd->setChecked(f.rwd);
    et_bf->setChecked(f.bf);
    et_min->setChecked(f.min);
    et_tp->setText(qs(f.tp));
    et_int->setText(qs(f.intv));
    QRadioButton* const ports[] = {et_l1, et_l2, et_l3, et_l4};
    // Exclusivity is lifted so that the loop can clear the checked button as well. With lognum 2,
    // et_l3 alone ends up checked; with a value outside 0 to 3 none does, where an exclusive group
    // would have kept the old choice.
    et_l1->group()->setExclusive(false);
    for (int i = 0; i < 4; ++i)
        ports[i]->setChecked(f.lognum == i);
    et_l1->group()->setExclusive(true);
    et_ip->setText(qs(f.ip));
    et_sip->setText(qs(f.sip));
    rb_cycled->setChecked(f.cycled);
    rb_cont->setChecked(!f.cycled);
    ck_cmds->setChecked(f.cmds);
    ck_nat->setChecked(f.nat);
    ck_trans->setChecked(f.trans);
    et_web->setText(qs(f.web));
    edt_off->setText(qs(f.off));
    edt_retry->setText(qs(f.retry));
    edt_regto->setText(qs(f.regto));
    ck_unlock->setChecked(f.unlock);
    ck_pres->setChecked(f.preserve);
    edt_cr66cfg->setText(qs(f.options));
    show_states();
    filling_ = false;
}

// Copies the widgets into form.f, hidden ones included. The port type and the speed are left out,
// as the form changes them itself when their buttons are used.
void Tephy2dlg::read_controls() {
    TAdvancedEthernetFields& f = form.f;
    f.rwd = et_rwd->isChecked();
    f.bf = et_bf->isChecked();
    f.min = et_min->isChecked();
    f.tp = ss(et_tp->text());
    f.intv = ss(et_int->text());
    QRadioButton* const ports[] = {et_l1, et_l2, et_l3, et_l4};
    // With no port checked, lognum keeps its old value, so a number outside 0 to 3 survives a fill
    // and a read.
    for (int i = 0; i < 4; ++i)
        if (ports[i]->isChecked()) f.lognum = i;
    f.ip = ss(et_ip->text());
    f.sip = ss(et_sip->text());
    f.cycled = rb_cycled->isChecked();
    f.cmds = ck_cmds->isChecked();
    f.nat = ck_nat->isChecked();
    f.trans = ck_trans->isChecked();
    f.web = ss(et_web->text());
    f.off = ss(edt_off->text());
    f.retry = ss(edt_retry->text());
    f.regto = ss(edt_regto->text());
    f.unlock = ck_unlock->isChecked();
    f.preserve = ck_pres->isChecked();
    f.options = ss(edt_cr66cfg->text());
    grp_net->read();
}

// ctx must stay alive until exec() returns. The form is opened before the fill because the fill
// takes its values and flags from there.
void Tephy2dlg::edit_advanced_ethernet(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    CancelBtn->setVisible(form.cancel_visible);
    fill_advanced_ethernet();
    const int r = exec();
    // Escape and the window's close button give a rejected result just as Cancel does, so they
    // reach form.cancel() too.
    if (r != QDialog::Accepted) form.cancel(ctx);
    ctx_ = nullptr;
}

// Has an effect while exec() is running and does nothing outside a session. The fields are read
// first and not refilled, so typed input stays, and of the edit fields just the option string gets
// new text.
void Tephy2dlg::show_crell_options_ethernet() {
    if (!ctx_) return;
    read_controls();
    form.show_crell_options(*ctx_);
    edt_cr66cfg->setText(qs(form.f.options));
    show_states();
}

// accept() and reject() both arrive here. may_close() gets the result, the context and two
// callbacks, one reading the widgets and one asking form.ok(). If it returns false, the base class
// is not called and exec() keeps running.
void Tephy2dlg::done(int r) {
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.ok(ctx); }))
        QDialog::done(r);
}
