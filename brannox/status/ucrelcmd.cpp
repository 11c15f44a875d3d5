/*
 * Shows the reported state of the Crell and sends commands to change it. The decisions lie in
 * control_: a refresh hands it the raw status, the settings and the checked interface, and it
 * answers with what to enable, check and print. The four command buttons all end in send, which
 * builds the command for the chosen interface, queues it, tells control_ and refreshes. Turn On
 * and Extend first pass the typed seconds through a check that also yields the word to send.
 */
#include "brannox/status/ucrelcmd.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/core/utils.h"
#include "common/v610cmds.h"
#include "platform/msgbox.h"

namespace {

// Returns the group and hands its button, and its edit field if there is one, back through the
// pointers. A null edit means a group without an input field, and edit_name and edit_text are then
// ignored.
QGroupBox* button_group(const char* caption, const char* name, QPushButton** button,
                        const char* button_text, const char* button_name, QLineEdit** edit,
                        const char* edit_name, const char* edit_text, const char* note) {
    auto* box = named(new QGroupBox(caption), name);
    auto* h = new QHBoxLayout(box);
    *button = named(new QPushButton(button_text), button_name);
    h->addWidget(*button);
    if (edit) {
        *edit = named(new QLineEdit(edit_text), edit_name);
        h->addWidget(*edit);
    }
    h->addWidget(new QLabel(note));
    return box;
}

} // namespace

// Shows the check's message only on failure and passes the verdict on, so a caller can simply stop
// on false.
bool time_accepted(const TCrellTimeCheck& c) {
    if (!c.ok)
        platform::message_box(c.message, platform::MsgKind::warning, platform::MsgButtons::ok);
    return c.ok;
}

Tucrelcmd_dlg::Tucrelcmd_dlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tucrelcmd_dlg", "Crell Control", parent) {
    auto* lay = new QVBoxLayout(this);
    grp_if = named(new QGroupBox("V610 Crell Interface"), "grp_if");
    auto* ifl = new QHBoxLayout(grp_if);
    rb_1 = named(new QRadioButton("Serial 1"), "rb_1");
    rb_2 = named(new QRadioButton("Serial 2"), "rb_2");
    rb_e = named(new QRadioButton("Ethernet"), "rb_e");
    for (QRadioButton* rb : {rb_1, rb_2, rb_e}) {
        // The interface buttons start disabled and unchecked; a refresh enables those that
        // control_ allows.
        rb->setEnabled(false);
        ifl->addWidget(rb);
    }
    lay->addWidget(grp_if);
    auto* g = new QGridLayout;
    lb_status = value_row(g, 0, "Current Status:", "lb_status");
    lb_lastpwr = value_row(g, 1, "Last Power-up:", "lb_lastpwr");
    lb_npwr = value_row(g, 2, "Power-ups:", "lb_npwr");
    lb_time = value_row(g, 3, "Time On/Off:", "lb_time");
    lay->addLayout(g);
    grp_on = button_group("Turn On Crell, if V610 is not already requesting it to turn on",
                          "grp_on", &bt_on, "Turn On Crell", "bt_on", &edt_time, "edt_time", "120",
                          "Web Stay-On Seconds");
    grp_vac = button_group("Special: Prevent V610 to connect to Crell and allow Vacuum to connect",
                           "grp_vac", &bt_allow, "Allow Vacuum", "bt_allow", nullptr, "", "",
                           "for 180 seconds");
    grp_off =
        button_group("Request Crell to Power itself off, if V610 indicates Crell is \"Connected\"",
                     "grp_off", &bt_off, "Turn Off Crell", "bt_off", nullptr, "", "", "");
    grp_ext = button_group("Extend Web Stay-On Time after last Web access", "grp_ext", &bt_extend,
                           "Extend ", "bt_extend", &edt_keep, "edt_keep", "600", "Seconds");
    for (QGroupBox* b : {grp_on, grp_vac, grp_off, grp_ext}) {
        // Disabling a group box disables everything inside it, so no command can be clicked until
        // a refresh enables its group.
        b->setEnabled(false);
        lay->addWidget(b);
    }
    lb_cmdstat = named(new QLabel, "lb_cmdstat");
    lay->addWidget(lb_cmdstat);
    OKBtn = named(new QPushButton("    Done"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    for (QLabel* l : {lb_status, lb_lastpwr, lb_npwr, lb_time, lb_cmdstat})
        l->setTextFormat(Qt::PlainText);

    connect(rb_1, &QRadioButton::clicked, this, &Tucrelcmd_dlg::rb_1Click);
    connect(rb_2, &QRadioButton::clicked, this, &Tucrelcmd_dlg::rb_2Click);
    connect(rb_e, &QRadioButton::clicked, this, &Tucrelcmd_dlg::rb_eClick);
    connect(bt_on, &QPushButton::clicked, this, &Tucrelcmd_dlg::bt_onClick);
    connect(bt_off, &QPushButton::clicked, this, &Tucrelcmd_dlg::bt_offClick);
    connect(bt_extend, &QPushButton::clicked, this, &Tucrelcmd_dlg::bt_extendClick);
    connect(bt_allow, &QPushButton::clicked, this, &Tucrelcmd_dlg::bt_allowClick);
    connect(OKBtn, &QPushButton::clicked, this, &Tucrelcmd_dlg::OKBtnClick);
}

// The numbers 0, 1 and 2 follow the order of the buttons array in refresh_crell_control, so the
// two must change together. With no button checked the result is -1.
int Tucrelcmd_dlg::checked_button() const {
    if (rb_1->isChecked()) return 0;
    if (rb_2->isChecked()) return 1;
    if (rb_e->isChecked()) return 2;
    return -1;
}

void Tucrelcmd_dlg::refresh_crell_control() {
    TCrellControlInput in;
    in.block = env_.s.crell_dialer_status.data();
    // kCrellInterfaces gives the place in advanced_interfaces of each of the three entries, which
    // need not lie side by side.
    for (size_t i = 0; i < 3; ++i)
        in.crell_ctrl[i] =
            crell_ctrl_of(env_.d.advanced_interfaces[size_t(kCrellInterfaces[i])].received.data());
    in.status_interval = env_.s.status_interval;
    // An unset function counts as no offset; calling an empty std::function would throw.
    in.time_zone_offset = env_.time_zone_offset ? env_.time_zone_offset() : 0;
    in.date_time_format = quote_date_format(env_.s.dateformat + " " + env_.s.timeformat);
    // control_ lives on between refreshes, and the button checked now is part of its input, so
    // this call must come before any button is changed below.
    const TCrellControlView v = control_.refresh(in, checked_button());
    if (v.clear_command_status) show_value(lb_cmdstat, "");
    QRadioButton* buttons[] = {rb_1, rb_2, rb_e};
    for (size_t i = 0; i < 3; ++i)
        buttons[i]->setEnabled(v.button_enabled[i]);
    // A negative value leaves the choice as it is. setChecked does not emit clicked, so the
    // buttons' click handlers do not run from here.
    if (v.checked >= 0) buttons[v.checked]->setChecked(true);
    // When this is false, the four labels keep the texts of an earlier refresh.
    if (v.fill_labels) {
        show_value(lb_status, v.current_status);
        show_value(lb_lastpwr, v.last_power_up);
        show_value(lb_npwr, v.power_ups);
        show_value(lb_time, v.time_on);
    }
    // A disabled group's caption takes the inactive colour of the style.
    grp_on->setEnabled(v.on_group_enabled);
    // The groups work in pairs: Turn On and Allow Vacuum share one flag, Turn Off and Extend the
    // other.
    grp_vac->setEnabled(v.on_group_enabled);
    grp_off->setEnabled(v.off_group_enabled);
    grp_ext->setEnabled(v.off_group_enabled);
}

// Refreshing first gives the window its current state before it appears, and also updates one that
// is already showing.
void Tucrelcmd_dlg::show_crell_control() {
    refresh_crell_control();
    show_status();
}

void Tucrelcmd_dlg::every_showing() {
    setWindowTitle(qs(env_.s.window_caption_prefix + " Crell Control"));
}

void Tucrelcmd_dlg::send(uint16_t action_word, const char* note) {
    const int n = control_.interface_number(checked_button());
    if (n != kNoCrellInterface) {
        // The body is stored before the command is queued, because the queue call itself carries
        // only the command's code.
        env_.d.crell_dialout_control = crell_command_body(n, action_word);
        env_.engine.queue_command(code_byte(TCommandCode::crell_dialout_control), 0);
    }
    show_value(lb_cmdstat, note);
    // control_ hears of the command before the refresh, which can blank the note just shown if
    // control_ asks for that.
    control_.command_sent();
    refresh_crell_control();
}

void Tucrelcmd_dlg::bt_onClick() {
    // Brings control_ up to date with the latest status block, so the lockout question below does
    // not rest on an older refresh.
    refresh_crell_control();
    // The question appears only during a lockout, and any answer but yes ends the handler with
    // nothing sent.
    if (control_.lockout_seen() &&
        platform::message_box("The V610 indicates a \"Lockout\" status, which may mean that the "
                              "crell will not recognize your request until the timer expires. Do "
                              "you want to proceed anyway?",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return;
    // The check turns the typed text into the word to send. On a refused entry nothing goes out,
    // and the text stays in the field for correction.
    const TCrellTimeCheck c = check_stay_on_time(ss(edt_time->text()));
    if (!time_accepted(c)) return;
    send(c.word, "Turn On Sent");
}

void Tucrelcmd_dlg::bt_offClick() {
    // No time is typed for this command, so a fixed word goes out without a check.
    send(kCrellTurnOffWord, "Turn Off Sent");
}

// Asks no lockout question, unlike Turn On, and takes its seconds from edt_keep with a check of
// its own.
void Tucrelcmd_dlg::bt_extendClick() {
    const TCrellTimeCheck c = check_extend_time(ss(edt_keep->text()));
    if (!time_accepted(c)) return;
    send(c.word, "Extend Sent");
}

void Tucrelcmd_dlg::bt_allowClick() {
    send(kCrellAllowVacuumWord, "Allow Vacuum Sent");
}

void Tucrelcmd_dlg::OKBtnClick() {
    // The window is only hidden and keeps its labels, so without this the note on an old command
    // would still be there at the next showing.
    show_value(lb_cmdstat, "");
    hide();
}
