/*
 * Builds a two-page dialog and moves its values between the widgets and a form object that holds
 * the data and takes the decisions. edit_communications() opens the form on a device context,
 * fill() paints the widgets, and exec() runs until done() either gets the form's consent or
 * reports the cancel to it. Address choices, typed addresses and the power mode reach the form at
 * once, and the controls they affect are repainted from it; the rest waits for read_controls().
 * loading_ keeps filling from counting as input, and ctx_ is set only while the editor runs.
 */
#include "brannox/devicedlg/qt/comm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

QString two_digits(int n) {
    // Pads with a zero in base 10, so 7 becomes "07" and 13 stays "13".
    return QString("%1").arg(n, 2, 10, QChar('0'));
}

} // namespace

Tcommdialog::Tcommdialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Communications");
    auto* lay = new QVBoxLayout(this);
    pages = named(new QTabWidget, "pages");
    lay->addWidget(pages);

    // ---- Main page.
    auto* main = new QWidget;
    auto* mlay = new QGridLayout(main);
    pages->addTab(main, "Main");
    static const char* const kGroups[] = {"Network Address", "Netmask", "Gateway"};
    static const char* const kDefaults[] = {"192.168.0.50", "255.255.255.0", "192.168.0.1"};
    static const char* const kPrefix[] = {"na", "nm", "ga"};
    static const char* const kChoices[] = {"Default", "Fixed", "DHCP"};
    static const char* const kChoiceNames[] = {"def", "fix", "dhcp"};
    auto* addresses = new QHBoxLayout;
    // g picks the address and c the source, and together they form the object names: g = 1 with c
    // = 1 is "rb_nmfix", the fixed netmask.
    for (size_t g = 0; g < 3; ++g) {
        grp_addr[g] = named(new QGroupBox(kGroups[g]), std::string("grp_") + kPrefix[g], true);
        grp_addr[g]->setProperty("tag", int(g));
        auto* gl = new QGridLayout(grp_addr[g]);
        auto* group = new QButtonGroup(grp_addr[g]);
        for (size_t c = 0; c < 3; ++c) {
            auto* rb = named(new QRadioButton(kChoices[c]),
                             std::string("rb_") + kPrefix[g] + kChoiceNames[c]);
            rb->setAccessibleName(QString(kGroups[g]) + " " + kChoices[c]);
            rb->setProperty("tag", int(100 + c));
            group->addButton(rb);
            gl->addWidget(rb, int(c), 0);
            rb_addr[g][c] = rb;
            // Only the column c goes to the form, not the group, so the form decides what a click
            // means for the three addresses; show_choice() then repaints all of them. The clicked
            // signal is not raised by setChecked(), so that repaint cannot call back into here.
            connect(rb, &QRadioButton::clicked, this, [this, c] {
                if (loading_) return;
                form.choose(int(c));
                show_choice();
            });
        }
        gl->addWidget(new QLabel(kDefaults[g]), 0, 1);
        edt_addr[g] = named(new QLineEdit, std::string("edt_") + kPrefix[g]);
        edt_addr[g]->setProperty("tag", 201);
        gl->addWidget(edt_addr[g], 1, 1);
        // textEdited comes from the user's typing and not from setText(). The radios are repainted
        // afterwards in case the form changed the choice.
        connect(edt_addr[g], &QLineEdit::textEdited, this, [this, g](const QString& t) {
            if (loading_) return;
            form.type_address(int(g), ss(t));
            show_choice();
        });
        addresses->addWidget(grp_addr[g]);
    }
    mlay->addLayout(addresses, 0, 0, 1, 2);

    grp_timeouts = named(new QGroupBox("Timeouts (minutes)"), "grp_timeouts", true);
    grp_timeouts->setProperty("tag", 4);
    auto* tl = new QGridLayout(grp_timeouts);
    tl->addWidget(new QLabel("Empty"), 0, 1);
    tl->addWidget(new QLabel("Not Yet Empty"), 0, 2);
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        lb_timeouts[size_t(k)] = new QLabel(qs("Data Port " + n));
        tl->addWidget(lb_timeouts[size_t(k)], k + 1, 0);
        for (int j = 0; j < 2; ++j) {
            auto* e = named(new QLineEdit, (j == 0 ? "edt_idle" : "edt_busy") + n);
            e->setProperty("tag", 100 + 2 * k + j);
            // Empty and not-yet-empty values alternate in one array: data port 3 (k = 2) has its
            // busy field (j = 1) at index 2 * 2 + 1 = 5, named "edt_busy3". fill() and
            // read_controls() rely on this order matching f.timeouts.
            edt_timeouts[size_t(2 * k + j)] = e;
            tl->addWidget(e, k + 1, 1 + j);
        }
    }
    mlay->addWidget(grp_timeouts, 1, 0);

    grp_ports = named(new QGroupBox("Ports and Options"), "grp_ports", true);
    grp_ports->setProperty("tag", 6);
    auto* pl = new QGridLayout(grp_ports);
    lb_base = new QLabel("V615 Base Port");
    edt_base = named(new QLineEdit, "edt_base");
    lb_base->setBuddy(edt_base);
    pl->addWidget(lb_base, 0, 0);
    pl->addWidget(edt_base, 0, 1);
    pl->addWidget(new QLabel("Crell Base Port"), 1, 0);
    edt_bbase = named(new QLineEdit, "edt_bbase");
    pl->addWidget(edt_bbase, 1, 1);
    eth_ping = named(new QCheckBox("Restricted VNP Ping"), "eth_ping");
    eth_unlock = named(new QCheckBox("Serial Number Polling Always Enabled"), "eth_unlock");
    eth_block = named(new QCheckBox("Block ICMP"), "eth_block");
    eth_mtu = named(new QCheckBox("Override Default MTU"), "eth_mtu");
    edt_mtu = named(new QLineEdit, "edt_mtu");
    pl->addWidget(eth_ping, 2, 0, 1, 2);
    pl->addWidget(eth_unlock, 3, 0, 1, 2);
    pl->addWidget(eth_block, 4, 0, 1, 2);
    pl->addWidget(eth_mtu, 5, 0);
    pl->addWidget(edt_mtu, 5, 1);
    mlay->addWidget(grp_ports, 1, 1);

    grp_rules = named(new QGroupBox("Activation Rules"), "grp_rules", true);
    grp_rules->setProperty("tag", 5);
    auto* rl = new QGridLayout(grp_rules);
    auto* power = new QButtonGroup(grp_rules);
    et_none = named(new QRadioButton("Continuously Powered"), "et_none");
    et_none->setProperty("tag", comm::kContinuous);
    et_pwrcyc = named(new QRadioButton("Power Cycled"), "et_pwrcyc");
    et_pwrcyc->setProperty("tag", -1);
    power->addButton(et_none);
    power->addButton(et_pwrcyc);
    rl->addWidget(et_none, 0, 0, 1, 6);
    rl->addWidget(et_pwrcyc, 0, 6, 1, 6);
    // A change of mode toggles both radios, one off and one on. Acting only on the one that goes
    // on makes a change reach the form once.
    connect(et_none, &QRadioButton::toggled, this, [this](bool on) {
        if (on) power_clicked(true);
    });
    connect(et_pwrcyc, &QRadioButton::toggled, this, [this](bool on) {
        if (on) power_clicked(false);
    });
    for (int h = 0; h < 24; ++h) {
        auto* b = named(new QCheckBox(two_digits(h)), "ck_h" + two_digits(h));
        b->setAccessibleName("Power Cycle at " + two_digits(h));
        // The hour is also the rule's index, so entries 0 to 23 of ck_rules and f.rules are the
        // hours of the day.
        ck_rules[size_t(h)] = b;
        // Two rows of twelve: hour 13 goes to row 1 + 13 / 12 = 2, column 13 % 12 = 1.
        rl->addWidget(b, 1 + h / 12, h % 12);
    }
    // The first free row under the radios and the two rows of hours. Both helpers below capture
    // row by reference and advance it.
    int row = 3;
    // Adds a caption in columns 0 to 3 and its field in columns 4 and 5. The label is handed out
    // through the last argument, because apply_visibility() has to hide it together with its
    // field.
    auto edit = [&](const char* caption, const char* name, int tag, QLabel** label) {
        auto* l = new QLabel(caption);
        auto* e = named(new QLineEdit, name);
        e->setProperty("tag", tag);
        l->setBuddy(e);
        l->setProperty("tag", -1);
        if (label) *label = l;
        rl->addWidget(l, row, 0, 1, 4);
        rl->addWidget(e, row++, 4, 1, 2);
        return e;
    };
    edt_off = edit("Minimum Off (minutes)", "edt_off", 132, &lb_off);
    edt_on = edit("Minimum On (seconds)", "edt_on", 134, &lb_on);
    edt_hold = edit("Comm Power Hold (seconds)", "edt_hold", 135, &lb_hold);
    // Back to the same row, since the check box fields fill the right half, columns 6 to 11, next
    // to the plain ones.
    row = 3;
    // Places a rule's check box with the field for its number. The tag set here belongs to the
    // box; the callers give the returned field its own.
    auto boxed = [&](QCheckBox* b, int tag, const char* name) {
        b->setProperty("tag", tag);
        auto* e = named(new QLineEdit, name);
        rl->addWidget(b, row, 6, 1, 4);
        rl->addWidget(e, row++, 10, 1, 2);
        return e;
    };
    // ck_rules is indexed by rule number, and a rule without a check box is skipped by the null
    // tests in fill() and read_controls().
    ck_rules[comm::kMaxOffInForce] = named(new QCheckBox("Maximum Off (minutes)"), "et_min");
    et_int = boxed(ck_rules[comm::kMaxOffInForce], comm::kMaxOffInForce, "et_int");
    et_int->setProperty("tag", 125);
    ck_rules[comm::kInhibit] =
        named(new QCheckBox("Inhibit Crell below Data Port 4 Percent"), "ck_inhibit");
    edt_inhibit = boxed(ck_rules[comm::kInhibit], comm::kInhibit, "edt_inhibit");
    edt_inhibit->setProperty("tag", 126);
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        // Data ports take consecutive rule numbers: port 3 has kFirstTrigger + 2, and its percent
        // field gets tag 128 + 2 = 130.
        const int bit = comm::kFirstTrigger + k;
        ck_rules[size_t(bit)] =
            named(new QCheckBox(qs("Data Port " + n + " Buffer Percent")), "ck_trig" + n);
        edt_perc[size_t(k)] = boxed(ck_rules[size_t(bit)], bit, ("edt_perc" + n).c_str());
        edt_perc[size_t(k)]->setProperty("tag", 128 + k);
    }
    for (int h = 0; h < 24; ++h)
        ck_rules[size_t(h)]->setProperty("tag", h);
    mlay->addWidget(grp_rules, 2, 0, 1, 2);

    // ---- Extended page.
    auto* ext = new QWidget;
    auto* elay = new QVBoxLayout(ext);
    pages->addTab(ext, "Extended");
    grp_list = named(new QGroupBox("IP List"), "grp_list", true);
    grp_list->setProperty("tag", 0);
    auto* ll = new QGridLayout(grp_list);
    auto* kind = new QButtonGroup(grp_list);
    rb_white = named(new QRadioButton("Whitelist"), "rb_white");
    rb_black = named(new QRadioButton("Blacklist"), "rb_black");
    kind->addButton(rb_white);
    kind->addButton(rb_black);
    ll->addWidget(rb_white, 0, 0);
    ll->addWidget(rb_black, 0, 1);
    ll->addWidget(new QLabel("Low Address"), 1, 1);
    ll->addWidget(new QLabel("High Address"), 1, 2);
    for (int k = 0; k < 8; ++k) {
        const std::string n = std::to_string(k + 1);
        ck_range[size_t(k)] = named(new QCheckBox(qs("Range " + n)), "ck_range" + n);
        // The tags keep the columns apart by hundreds: Range 3 (k = 2) has 302 for the box, 102
        // for the low address and 202 for the high one.
        ck_range[size_t(k)]->setProperty("tag", 300 + k);
        edt_low[size_t(k)] = named(new QLineEdit, "edt_low" + n);
        edt_low[size_t(k)]->setProperty("tag", 100 + k);
        edt_high[size_t(k)] = named(new QLineEdit, "edt_high" + n);
        edt_high[size_t(k)]->setProperty("tag", 200 + k);
        ll->addWidget(ck_range[size_t(k)], k + 2, 0);
        ll->addWidget(edt_low[size_t(k)], k + 2, 1);
        ll->addWidget(edt_high[size_t(k)], k + 2, 2);
    }
    elay->addWidget(grp_list);
    grp_crell = named(new QGroupBox("Crell Options"), "grp_crell", true);
    grp_crell->setProperty("tag", 1);
    auto* cl = new QVBoxLayout(grp_crell);
    edt_bc = named(new QLineEdit, "edt_bc");
    // The text is stored as Latin-1, one byte per character, so a limit in characters is also the
    // limit in bytes.
    edt_bc->setMaxLength(int(comm::kCrellTextMax));
    edt_bc->setToolTip("crell option string, space-separated name=value pairs: circ=[s]data "
                       "auth=u[,p] cs=med  ");
    edt_bc->setPlaceholderText(edt_bc->toolTip());
    // Wide enough to show the whole placeholder, which is the tooltip's text, without clipping.
    edt_bc->setMinimumWidth(edt_bc->fontMetrics().horizontalAdvance(edt_bc->toolTip()));
    cl->addWidget(edt_bc);
    elay->addWidget(grp_crell);
    elay->addStretch(1);

    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
}

void Tcommdialog::FormShow() {
    setWindowTitle(qs(form.caption));
}

void Tcommdialog::show_choice() {
    for (size_t g = 0; g < 3; ++g) {
        const int c = form.f.choice[g];
        // A choice no radio stands for (3) shows none checked.
        QButtonGroup* group = rb_addr[g][0]->group();
        // While exclusive, the group would refuse to uncheck its checked button, and a choice
        // without a radio could not be shown.
        group->setExclusive(false);
        for (size_t k = 0; k < 3; ++k)
            rb_addr[g][k]->setChecked(int(k) == c);
        group->setExclusive(true);
    }
}

// Hides or shows controls by the flags in form.v. It changes no values, and hidden controls are
// still filled and read, so their settings pass through an edit.
void Tcommdialog::apply_visibility() {
    const TCommVisibility& v = form.v;
    grp_timeouts->setVisible(v.timeouts_group);
    for (size_t k = 0; k < 4; ++k) {
        // A port's label and both its timeouts go together; for k = 2 those are fields 4 and 5.
        lb_timeouts[k]->setVisible(v.timeouts_port[k]);
        edt_timeouts[2 * k]->setVisible(v.timeouts_port[k]);
        edt_timeouts[2 * k + 1]->setVisible(v.timeouts_port[k]);
        ck_rules[size_t(comm::kFirstTrigger) + k]->setVisible(v.trigger_port[k]);
        edt_perc[k]->setVisible(v.trigger_port[k]);
    }
    for (int h = 0; h < 24; ++h)
        ck_rules[size_t(h)]->setVisible(v.hours);
    // The maximum-off rule and its field share the flag of the hour boxes.
    ck_rules[comm::kMaxOffInForce]->setVisible(v.hours);
    et_int->setVisible(v.hours);
    lb_off->setVisible(v.min_off);
    edt_off->setVisible(v.min_off);
    lb_on->setVisible(v.min_on);
    edt_on->setVisible(v.min_on);
    lb_hold->setVisible(v.comm_hold);
    edt_hold->setVisible(v.comm_hold);
    ck_rules[comm::kInhibit]->setVisible(v.inhibit);
    edt_inhibit->setVisible(v.inhibit);
    eth_mtu->setVisible(v.mtu);
    edt_mtu->setVisible(v.mtu);
    eth_block->setVisible(v.block);
    grp_list->setVisible(v.ip_list);
    lb_base->setVisible(v.base);
    edt_base->setVisible(v.base);
    // Shown controls take room the opening size may not have had.
    layout()->activate();
    const QSize want = sizeHint().expandedTo(minimumSizeHint());
    // The window only grows, each dimension by itself: at 700 by 400 with 600 by 500 wanted it
    // becomes 700 by 500.
    if (width() < want.width() || height() < want.height()) resize(size().expandedTo(want));
}

void Tcommdialog::fill() {
    // Checking a power radio below raises toggled, and without this flag power_clicked() could
    // pass the loaded state to the form as if the user had changed it.
    loading_ = true;
    const TCommFields& f = form.f;
    for (size_t g = 0; g < 3; ++g)
        edt_addr[g]->setText(qs(f.address[g]));
    show_choice();
    for (size_t i = 0; i < 8; ++i)
        edt_timeouts[i]->setText(qs(f.timeouts[i]));
    (f.rules[comm::kContinuous] ? et_none : et_pwrcyc)->setChecked(true);
    // Rules without a box are passed over. Continuous power is one of them, being shown by the
    // radio pair set just before.
    for (size_t b = 0; b < 32; ++b)
        if (ck_rules[b]) ck_rules[b]->setChecked(f.rules[b]);
    for (size_t k = 0; k < 4; ++k)
        edt_perc[k]->setText(qs(f.percent[k]));
    et_int->setText(qs(f.max_off));
    edt_inhibit->setText(qs(f.crell_min));
    edt_off->setText(qs(f.min_off));
    edt_on->setText(qs(f.min_on));
    edt_hold->setText(qs(f.comm_hold));
    edt_base->setText(qs(f.base));
    edt_bbase->setText(qs(f.bbase));
    edt_mtu->setText(qs(f.mtu));
    eth_ping->setChecked(f.ping);
    eth_unlock->setChecked(f.unlock);
    eth_block->setChecked(f.block);
    eth_mtu->setChecked(f.mtu_override);
    (f.whitelist ? rb_white : rb_black)->setChecked(true);
    for (size_t k = 0; k < 8; ++k) {
        ck_range[k]->setChecked(f.range_on[k]);
        edt_low[k]->setText(qs(f.low[k]));
        edt_high[k]->setText(qs(f.high[k]));
    }
    // Latin-1 turns each byte into one character, whatever its value, and the explicit length
    // means a zero byte does not end the text.
    edt_bc->setText(QString::fromLatin1(f.bc.data(), qsizetype(f.bc.size())));
    edt_bc->setEnabled(form.bc_enabled);
    CancelBtn->setVisible(form.cancel_visible);
    // Done once everything is filled and while loading_ is still set. Unlike a click, it takes
    // form.v as the form has it.
    apply_visibility();
    loading_ = false;
}

void Tcommdialog::power_clicked(bool continuous) {
    // Ignores the toggles raised by fill() and those outside an edit, when there is no context to
    // pass on.
    if (loading_ || !ctx_) return;
    form.set_continuous(*ctx_, continuous);
    // Repeated because the form may show other fields for the new mode. The other controls are not
    // refilled, so what the user has typed so far stays.
    apply_visibility();
}

// Takes the texts as typed and leaves checking to form.ok(). The address choice is not read here,
// since the click and typing handlers keep it current in the form.
void Tcommdialog::read_controls() {
    TCommFields& f = form.f;
    for (size_t g = 0; g < 3; ++g)
        f.address[g] = ss(edt_addr[g]->text());
    for (size_t i = 0; i < 8; ++i)
        f.timeouts[i] = ss(edt_timeouts[i]->text());
    for (size_t b = 0; b < 32; ++b)
        if (ck_rules[b]) f.rules[b] = ck_rules[b]->isChecked();
    // This rule has no entry in ck_rules and is taken from the radio pair instead.
    f.rules[comm::kContinuous] = et_none->isChecked();
    for (size_t k = 0; k < 4; ++k)
        f.percent[k] = ss(edt_perc[k]->text());
    f.max_off = ss(et_int->text());
    f.crell_min = ss(edt_inhibit->text());
    f.min_off = ss(edt_off->text());
    f.min_on = ss(edt_on->text());
    f.comm_hold = ss(edt_hold->text());
    f.base = ss(edt_base->text());
    f.bbase = ss(edt_bbase->text());
    f.mtu = ss(edt_mtu->text());
    f.ping = eth_ping->isChecked();
    f.unlock = eth_unlock->isChecked();
    f.block = eth_block->isChecked();
    f.mtu_override = eth_mtu->isChecked();
    f.whitelist = rb_white->isChecked();
    for (size_t k = 0; k < 8; ++k) {
        f.range_on[k] = ck_range[k]->isChecked();
        f.low[k] = ss(edt_low[k]->text());
        f.high[k] = ss(edt_high[k]->text());
    }
    // The reverse of the conversion in fill(); the length is passed along so that the bytes are
    // copied by count and not up to the first zero.
    const QByteArray bc = edt_bc->text().toLatin1();
    f.bc.assign(bc.constData(), size_t(bc.size()));
}

void Tcommdialog::edit_communications(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    fill();
    FormShow();
    // The dialog object can be opened again and would otherwise come up on the page last used.
    pages->setCurrentIndex(0);
    adjustSize();
    // The result is not needed, because done() has already called form.ok() or form.cancel() by
    // the time this returns.
    exec();
    ctx_ = nullptr;
}

// Refreshes just the option text and its enabled state during an edit, so unsaved entries in the
// other controls are left alone. Without an open edit it does nothing.
void Tcommdialog::show_crell_options_comm() {
    if (!ctx_) return;
    form.show_crell_options(*ctx_);
    edt_bc->setText(QString::fromLatin1(form.f.bc.data(), qsizetype(form.f.bc.size())));
    edt_bc->setEnabled(form.bc_enabled);
}

void Tcommdialog::done(int r) {
    // Without a context there is nothing to save or cancel, and the dialog simply closes.
    if (ctx_) {
        if (r == QDialog::Accepted) {
            // The checks run while the dialog is still open: a bad field
            // keeps it open for correction, nothing queued.
            read_controls();
            if (!form.ok(*ctx_)) return;
        } else {
            // Reached by Cancel, Escape and the window's close button alike. The controls are not
            // read, so text that was waiting for read_controls() is dropped.
            form.cancel(*ctx_);
        }
    }
    QDialog::done(r);
}
