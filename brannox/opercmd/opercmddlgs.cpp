/*
 * Builds the operator command dialogs and runs them modally for TOperCommandDialogs. A typical
 * edit opens the dialog's form on the shared context, puts it into the widgets, runs the window
 * and, only when it is accepted, reads the widgets back and applies the form. The dialogs are
 * created once and reused, so a widget that is not reset before a run still shows its last value.
 * Some handlers also read the widgets into the form while the window is open, because labels and
 * visible groups are computed from the form.
 */
#include "brannox/opercmd/opercmddlgs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "brannox/core/engine.h"
#include "platform/msgbox.h"
#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;

namespace {

// The widget starts without a parent; adding it to the layout of a group or dialog hands it over
// to that window, which then deletes it.
QCheckBox* box(const char* caption, const char* name) {
    return named(new QCheckBox(caption), name);
}
QRadioButton* radio(const char* caption, const char* name) {
    return named(new QRadioButton(caption), name);
}
// The range is set but no value: a new slider stands at 0, which setRange raises to lo if lo is
// higher, so a range of 1 to 240 starts at 1.
QSlider* slider(const char* name, int lo, int hi, int page) {
    auto* s = named(new QSlider(Qt::Horizontal), name);
    s->setRange(lo, hi);
    s->setPageStep(page);
    s->setMinimumWidth(200);
    return s;
}
QLabel* value_label(const char* name) {
    return named(new QLabel, name);
}
// A group of the given widgets, one under the other.
QGroupBox* group(const char* title, std::initializer_list<QWidget*> widgets) {
    // Adding the widgets to the box's layout makes the box their parent. Radio buttons exclude
    // each other only among siblings, so putting them in one group is also what makes them one
    // choice.
    auto* g = new QGroupBox(title);
    auto* v = new QVBoxLayout(g);
    for (QWidget* w : widgets)
        v->addWidget(w);
    return g;
}

} // namespace

// ---------------------------------------------------------------- base

TOperDialog::TOperDialog(QWidget* parent, const char* name, const char* apply) : QDialog(parent) {
    // The buttons are created here but placed by finish_layout, which derived constructors call
    // last so that the row ends up at the bottom. Apply is the default button, so Enter accepts.
    setObjectName(name);
    setModal(true);
    apply_button = named(new QPushButton(apply), "bt_apply");
    cancel_button = named(new QPushButton("Cancel"), "bt_cancel");
    apply_button->setDefault(true);
    connect(apply_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void TOperDialog::finish_layout(QBoxLayout* lay) {
    // The leading stretch takes the spare width and pushes both buttons to the right.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(apply_button);
    row->addWidget(cancel_button);
    lay->addLayout(row);
}

// Blocks until the window closes. Only the Accepted result counts as true, so Cancel, closing the
// window and any other result code, such as the 2 used by Tcnpoptdlg, all return false.
bool TOperDialog::run(const std::string& caption) {
    setWindowTitle(qs(caption));
    return exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------- 25

Toperdlg::Toperdlg(QWidget* parent) : TOperDialog(parent, "operdlg") {
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    ck_save = box("Save to EEPROM", "ck_save");
    ck_reboot = box("Reboot V610", "ck_reboot");
    ck_resync = box("Resync V610", "ck_resync");
    ck_on = box("Power On", "ck_on");
    ck_off = box("Power Off", "ck_off");
    ck_cold = box("Coldstart", "ck_cold");
    ck_ep1 = box("Serial 1", "ck_ep1");
    ck_ep2 = box("Serial 2", "ck_ep2");
    row->addWidget(group("V610", {ck_save, ck_reboot, ck_resync}));
    row->addWidget(group("GPS", {ck_on, ck_off, ck_cold}));
    gb_ep = group("EnvProc Reboot", {ck_ep1, ck_ep2});
    row->addWidget(gb_ep);
    lay->addLayout(row);
    finish_layout(lay);
    using B = opercmd::TSystemControl::Box;
    const std::pair<QCheckBox*, B> boxes[] = {{ck_save, B::save},     {ck_reboot, B::reboot},
                                              {ck_resync, B::resync}, {ck_on, B::power_on},
                                              {ck_off, B::power_off}, {ck_cold, B::coldstart}};
    // clicked fires for the user's clicks and not for setChecked, so the fill at the end cannot
    // start the handler again. read comes first so that the form holds the current ticks,
    // including the two serial boxes, before toggled adjusts them and fill shows the result.
    for (auto [c, b] : boxes)
        connect(c, &QCheckBox::clicked, this, [this, b = b](bool on) {
            read();
            form.toggled(b, on);
            fill();
        });
}

void Toperdlg::fill() {
    const std::pair<QCheckBox*, bool> v[] = {{ck_save, form.save},      {ck_reboot, form.reboot},
                                             {ck_resync, form.resync},  {ck_on, form.power_on},
                                             {ck_off, form.power_off},  {ck_cold, form.coldstart},
                                             {ck_ep1, form.processor1}, {ck_ep2, form.processor2}};
    for (auto [c, on] : v)
        c->setChecked(on);
    // The third group serves two kinds of hardware: with form.acp set it has one box, "Reboot",
    // and the second is hidden; otherwise it offers "Serial 1" and "Serial 2". The texts are set
    // on each call because the dialog is reused.
    gb_ep->setVisible(form.processor_group);
    gb_ep->setTitle(form.acp ? "ACP Reboot" : "EnvProc Reboot");
    ck_ep1->setText(form.acp ? "Reboot" : "Serial 1");
    ck_ep2->setVisible(!form.acp);
    // Hiding a group or a box changes the size needed, so the window is fitted again.
    adjustSize();
}

// Hidden boxes are read too. They return what fill put in them, so hiding one does not change its
// form value.
void Toperdlg::read() {
    form.save = ck_save->isChecked();
    form.reboot = ck_reboot->isChecked();
    form.resync = ck_resync->isChecked();
    form.power_on = ck_on->isChecked();
    form.power_off = ck_off->isChecked();
    form.coldstart = ck_cold->isChecked();
    form.processor1 = ck_ep1->isChecked();
    form.processor2 = ck_ep2->isChecked();
}

// ---------------------------------------------------------------- 33

Tvcodlg::Tvcodlg(QWidget* parent) : TOperDialog(parent, "vcodlg") {
    auto* lay = new QVBoxLayout(this);
    rb_auto = radio("Automatic Control", "rb_auto");
    rb_manual = radio("Manual Control", "rb_manual");
    sl_vco = slider("sl_vco", 0, 4095, 10);
    lb_vco = value_label("lb_vco");
    lay->addWidget(group("VCO", {rb_auto, rb_manual, sl_vco, lb_vco}));
    finish_layout(lay);
    // The two radio buttons exclude each other, so rb_auto toggles whichever of them is picked and
    // one connection covers both.
    connect(rb_auto, &QRadioButton::toggled, this, [this] { update_label(); });
    connect(sl_vco, &QSlider::valueChanged, this, [this] { update_label(); });
}

void Tvcodlg::fill() {
    (form.automatic ? rb_auto : rb_manual)->setChecked(true);
    sl_vco->setValue(form.slider);
    update_label();
}

// Serves as both read and refresh: it copies the widgets into the form, then derives the rest from
// the form. The slider is locked under automatic control. The label needs the engine state, so it
// is left alone until edit_vco_control has set s.
void Tvcodlg::update_label() {
    form.automatic = rb_auto->isChecked();
    form.slider = sl_vco->value();
    sl_vco->setEnabled(!form.automatic);
    if (s) lb_vco->setNum(form.shown_value(*s));
}

// ---------------------------------------------------------------- 34

Tmassdlg::Tmassdlg(QWidget* parent) : TOperDialog(parent, "massdlg") {
    auto* lay = new QVBoxLayout(this);
    lb_func = named(new QListWidget, "lb_func");
    lay->addWidget(lb_func);
    sl_dur = slider("sl_dur", 1, 2000, 50);
    // Set before the connections below exist, so update_view does not run while widgets are still
    // being made. fill does not touch the duration, so a later opening starts from the last one
    // used.
    sl_dur->setValue(300);
    lb_dur = value_label("lb_dur");
    gb_dur = group("Duration in Seconds", {sl_dur, lb_dur});
    rb_deploy = radio("Deploy", "rb_deploy");
    rb_remove = radio("Remove", "rb_remove");
    rb_deploy->setChecked(true);
    gb_dep = group("Deploy/Remove", {rb_deploy, rb_remove});
    sl_pa = slider("sl_pa", 0, 8, 1);
    sl_pb = slider("sl_pb", 0, 8, 1);
    lb_pa = value_label("lb_pa");
    lb_pb = value_label("lb_pb");
    gb_pa = group("Sensor A Power", {sl_pa, lb_pa});
    gb_pb = group("Sensor B Power", {sl_pb, lb_pb});
    for (QWidget* w : {static_cast<QWidget*>(gb_dur), static_cast<QWidget*>(gb_dep),
                       static_cast<QWidget*>(gb_pa), static_cast<QWidget*>(gb_pb)})
        lay->addWidget(w);
    finish_layout(lay);
    connect(lb_func, &QListWidget::currentRowChanged, this, [this] { update_view(); });
    for (QSlider* sl : {sl_dur, sl_pa, sl_pb})
        connect(sl, &QSlider::valueChanged, this, [this] { update_view(); });
}

void Tmassdlg::fill() {
    // Rebuilding the list would emit currentRowChanged and run update_view on a half-filled list,
    // so its signals are held back until the row is settled.
    lb_func->blockSignals(true);
    lb_func->clear();
    for (const std::string& i : form.items)
        lb_func->addItem(qs(i));
    // -1 selects no row, and read passes that on as form.selected, so the form has to cope with no
    // selection.
    lb_func->setCurrentRow(-1);
    lb_func->blockSignals(false);
    sl_pa->setValue(form.power_a);
    sl_pb->setValue(form.power_b);
    gb_pa->setVisible(form.power_shown);
    gb_pb->setVisible(form.power_shown);
    update_view();
}

void Tmassdlg::read() {
    form.selected = lb_func->currentRow();
    form.duration = sl_dur->value();
    form.deploy = rb_deploy->isChecked();
    form.power_a = sl_pa->value();
    form.power_b = sl_pb->value();
}

// Refreshes the form first, because the duration text, the power texts and choice_shown all depend
// on the current widgets. The power sliders run from 0 to 8 and index kPowerTexts directly, so a
// wider slider range needs a longer table.
void Tmassdlg::update_view() {
    read();
    lb_dur->setText(qs(opercmd::duration_text(form.duration)));
    lb_pa->setText(opercmd::kPowerTexts[form.power_a]);
    lb_pb->setText(opercmd::kPowerTexts[form.power_b]);
    // The selected function takes either a deploy/remove choice or a duration, so exactly one of
    // the two groups is shown.
    const bool choice = form.choice_shown();
    gb_dep->setVisible(choice);
    gb_dur->setVisible(!choice);
}

// ---------------------------------------------------------------- 32, 43, 48, 55

Tstatsdlg::Tstatsdlg(QWidget* parent) : TOperDialog(parent, "statsdlg") {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGroupBox("Status Outputs");
    auto* grid = new QGridLayout(g);
    for (int i = 0; i < 8; ++i) {
        const std::string caption = "Bit " + std::to_string(i);
        bits[i] = named(new QCheckBox(qs(caption)), "ck_bit" + std::to_string(i));
        // Fills downwards, four to a column: bit 5 lands in row 5 % 4 = 1, column 5 / 4 = 1.
        grid->addWidget(bits[i], i % 4, i / 4);
    }
    lay->addWidget(g);
    finish_layout(lay);
}

Toutsdlg::Toutsdlg(QWidget* parent) : TOperDialog(parent, "outsdlg") {
    auto* lay = new QVBoxLayout(this);
    ck_o1 = box("Output 1", "ck_o1");
    ck_o2 = box("Output 2", "ck_o2");
    // The user cannot tick this box, and edit_opto_outputs clears it before each run, so output1
    // is read back as false.
    ck_o1->setEnabled(false);
    lay->addWidget(group("Opto Outputs", {ck_o1, ck_o2}));
    finish_layout(lay);
}

Tuserdlg::Tuserdlg(QWidget* parent) : TOperDialog(parent, "userdlg", "Send") {
    auto* lay = new QVBoxLayout(this);
    edt_msg = named(new QLineEdit, "edt_msg");
    // The field stops accepting text at the form's limit, so user_message does no length check of
    // its own.
    edt_msg->setMaxLength(int(opercmd::kUserMessageText));
    edt_msg->setMinimumWidth(400);
    lay->addWidget(edt_msg);
    finish_layout(lay);
}

Tcnpoptdlg::Tcnpoptdlg(QWidget* parent) : TOperDialog(parent, "cnpoptdlg") {
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    edt_port = named(new QLineEdit, "edt_port");
    edt_port->setMaxLength(3);
    edt_option = named(new QLineEdit("1"), "edt_option");
    edt_option->setMaxLength(5);
    grid->addWidget(new QLabel("Device Address"), 0, 0);
    grid->addWidget(edt_port, 0, 1);
    grid->addWidget(new QLabel("Option"), 1, 0);
    grid->addWidget(edt_option, 1, 1);
    lay->addLayout(grid);
    // The position in this table is the number that reaches send_fixed, so the order matters:
    // "Packet Memory Backup Off" is sent as 2. Reordering the rows would change what the buttons
    // do.
    static const std::pair<const char*, const char*> kFixed[] = {
        {"Clear Crash Code", "bt_crash"},
        {"Clear Bad Memory Map", "bt_memmap"},
        {"Packet Memory Backup Off", "bt_backoff"},
        {"Packet Memory Backup On", "bt_backon"}};
    for (int i = 0; i < 4; ++i) {
        auto* b = named(new QPushButton(kFixed[i].first), kFixed[i].second);
        lay->addWidget(b);
        // done(2) closes the window with a code that is neither Accepted nor Rejected. run then
        // returns false, and fixed_option is what tells this apart from Cancel.
        connect(b, &QPushButton::clicked, this, [this, i] {
            fixed_option = i;
            done(2);
        });
    }
    finish_layout(lay);
}

// ---------------------------------------------------------------- 89

Tcpwrdlg::Tcpwrdlg(QWidget* parent) : TOperDialog(parent, "cpwrdlg") {
    auto* lay = new QVBoxLayout(this);
    rb_s1 = radio("Serial 1", "rb_s1");
    rb_s2 = radio("Serial 2", "rb_s2");
    rb_eth = radio("Ethernet", "rb_eth");
    lay->addWidget(group("Interface", {rb_s1, rb_s2, rb_eth}));
    ck_manual = box("Manual Power On, access timeout of", "ck_manual");
    edt_timeout = named(new QLineEdit("120"), "edt_timeout");
    lay->addWidget(ck_manual);
    lay->addWidget(edt_timeout);
    rb_vacuum = radio("Allow Crell to Connect to Vacuum", "rb_vacuum");
    edt_lockout = named(new QLineEdit("300"), "edt_lockout");
    rb_keep = radio("Keep Crell connected to V610", "rb_keep");
    edt_conn = named(new QLineEdit("600"), "edt_conn");
    rb_off = radio("Request Crell Power Off", "rb_off");
    rb_none = radio("No Action", "rb_none");
    rb_none->setChecked(true);
    // The four radio buttons share this box as parent and so form one choice, separate from the
    // interface buttons above. The line edits sit below the options whose times they hold.
    gb_vac = group("If Crell is Connected to V610",
                   {rb_vacuum, edt_lockout, rb_keep, edt_conn, rb_off, rb_none});
    lay->addWidget(gb_vac);
    ck_clear = box("Clear Timeout Errors", "ck_clear");
    lay->addWidget(ck_clear);
    finish_layout(lay);
    // Manual power on can change whether the second group applies. The form is read first, so that
    // update_group decides on the new tick, and the engine state is used only once
    // edit_crell_power has set s.
    connect(ck_manual, &QCheckBox::clicked, this, [this] {
        read();
        if (s) form.update_group(*s);
        gb_vac->setVisible(form.vacuum_group);
    });
}

void Tcpwrdlg::fill() {
    rb_s1->setEnabled(form.enabled[0]);
    rb_s2->setEnabled(form.enabled[1]);
    rb_eth->setEnabled(form.enabled[2]);
    using I = opercmd::TCrellPower::Iface;
    (form.iface == I::serial1   ? rb_s1
     : form.iface == I::serial2 ? rb_s2
                                : rb_eth)
        ->setChecked(true);
    gb_vac->setVisible(form.vacuum_group);
}

// The manual box is tested first and wins over the radio buttons, which may still hold a choice in
// the hidden group: with ck_manual ticked and rb_keep checked, the action is manual_on. The three
// times are handed over as text whichever action is chosen.
void Tcpwrdlg::read() {
    using I = opercmd::TCrellPower::Iface;
    using A = opercmd::TCrellPower::Action;
    form.iface = rb_s1->isChecked() ? I::serial1 : rb_s2->isChecked() ? I::serial2 : I::ethernet;
    if (ck_manual->isChecked())
        form.action = A::manual_on;
    else if (rb_vacuum->isChecked())
        form.action = A::vacuum;
    else if (rb_keep->isChecked())
        form.action = A::keep;
    else if (rb_off->isChecked())
        form.action = A::power_off;
    else
        form.action = A::none;
    form.timeout = ss(edt_timeout->text());
    form.lockout = ss(edt_lockout->text());
    form.connection = ss(edt_conn->text());
    form.clear_errors = ck_clear->isChecked();
}

Tdialctrldlg::Tdialctrldlg(QWidget* parent) : TOperDialog(parent, "dialctrldlg") {
    auto* lay = new QVBoxLayout(this);
    rb_s1 = radio("Serial 1", "rb_s1");
    rb_s2 = radio("Serial 2", "rb_s2");
    auto* ifs = group("Interface", {rb_s1, rb_s2});
    // Makes the two interface buttons exclusive through an explicit group, apart from the action
    // buttons below.
    auto* ifg = new QButtonGroup(this);
    ifg->addButton(rb_s1);
    ifg->addButton(rb_s2);
    lay->addWidget(ifs);
    rb_dial = radio("Dial Out", "rb_dial");
    rb_hang = radio("Hangup", "rb_hang");
    rb_clear = radio("Clear Timeouts", "rb_clear");
    rb_none = radio("No Action", "rb_none");
    rb_none->setChecked(true);
    lay->addWidget(group("Action", {rb_dial, rb_hang, rb_clear, rb_none}));
    finish_layout(lay);
}

// ---------------------------------------------------------------- 35

Tvcaldlg::Tvcaldlg(QWidget* parent) : TOperDialog(parent, "vcaldlg") {
    // Only a starting title; run replaces it with the form's caption.
    setWindowTitle("VCAL610 Calibration");
    auto* lay = new QVBoxLayout(this);
    gb_wave = new QGroupBox("Waveform");
    auto* waves = new QHBoxLayout(gb_wave);
    auto* wave_group = new QButtonGroup(this);
    // The index of a row becomes the button's id, is cast to calstart::Waveform on a click and is
    // used by fill to find the button again. The rows must therefore stay in the order of that
    // enum.
    static const char* const kWaves[6][2] = {{"Sine", "rb_sine"},
                                             {"Red Noise", "rb_red"},
                                             {"White Noise", "rb_white"},
                                             {"Step", "rb_step"},
                                             {"Random Telegraph", "rb_telegraph"},
                                             {"Timing Test", "rb_timing"}};
    for (int i = 0; i < 6; ++i) {
        rb_wave[i] = radio(kWaves[i][0], kWaves[i][1]);
        wave_group->addButton(rb_wave[i], i);
        waves->addWidget(rb_wave[i]);
    }
    lay->addWidget(gb_wave);
    // Builds one row of caption, slider and value label, and stores the new widgets through the
    // reference parameters. The returned layout gets its owner when the caller adds it.
    auto slider_row = [&](QLabel*& caption, const char* text, QSlider*& sl, const char* name,
                          QLabel*& value, const char* value_name, int lo, int hi) {
        auto* h = new QHBoxLayout;
        caption = new QLabel(text);
        sl = slider(name, lo, hi, 1);
        value = value_label(value_name);
        value->setMinimumWidth(120);
        h->addWidget(caption);
        h->addWidget(sl);
        h->addWidget(value);
        return h;
    };
    // These three captions never change, so local pointers are enough; the duration and frequency
    // captions are members because update_view rewrites them.
    QLabel *c_set = nullptr, *c_trail = nullptr, *c_amp = nullptr;
    lay->addLayout(
        slider_row(cap_dur, "Duration in Minutes", sl_dur, "sl_dur", lb_dur, "lb_dur", 1, 240));
    lay->addLayout(
        slider_row(c_set, "Settling in Minutes", sl_set, "sl_set", lb_set, "lb_set", 0, 100));
    lay->addLayout(slider_row(c_trail, "Trailer in Minutes", sl_trail, "sl_trail", lb_trail,
                              "lb_trail", 0, 100));
    gb_af = new QGroupBox("Amplitude and Frequency");
    auto* af = new QVBoxLayout(gb_af);
    af->addLayout(slider_row(c_amp, "Amplitude", sl_amp, "sl_amp", lb_amp, "lb_amp", 0, 6));
    af->addLayout(
        slider_row(cap_freq, "Sine Freq.", sl_freq, "sl_freq", lb_freq, "lb_freq", 1, 200));
    lay->addWidget(gb_af);
    // Makes six boxes and stores them in the caller's array, which must have room for six; object
    // names count from 1, so index 0 is "ck_cal1". The returned box matters for the calibrate
    // group alone, which update_view hides for the timing test.
    auto channels = [&](const char* title, QCheckBox** boxes, const char* prefix) {
        auto* g = new QGroupBox(title);
        auto* h = new QHBoxLayout(g);
        for (int i = 0; i < 6; ++i) {
            boxes[i] = named(new QCheckBox(qs("Chan " + std::to_string(i + 1))),
                             prefix + std::to_string(i + 1));
            h->addWidget(boxes[i]);
        }
        lay->addWidget(g);
        return g;
    };
    gb_cal = channels("Calibrate Channels", ck_cal, "ck_cal");
    channels("Monitor Channels", ck_mon, "ck_mon");
    ck_cap = box("Use Capacitive Coupling", "ck_cap");
    lay->addWidget(ck_cap);
    auto* h = new QHBoxLayout;
    auto* lt = new QLabel("Starting Time:");
    tp_start = named(new QTimeEdit, "tp_start");
    lt->setBuddy(tp_start);
    h->addWidget(lt);
    h->addWidget(tp_start);
    lay->addLayout(h);
    finish_layout(lay);
    // read has to come before choose, so that the slider values of the old waveform are in the
    // form when it switches; fill then shows the ranges and values the form has settled on.
    connect(wave_group, &QButtonGroup::idClicked, this, [this](int i) {
        if (filling) return;
        read();
        form.choose(calstart::Waveform(i));
        fill();
    });
    for (QSlider* sl : {sl_dur, sl_trail, sl_amp, sl_freq})
        connect(sl, &QSlider::valueChanged, this, [this] {
            if (filling) return;
            read();
            update_view();
        });
    // Same handler as the other sliders. The owner connects a second one to this slider, which
    // also rounds the start time; Qt calls them in the order they were connected, so this one runs
    // first.
    connect(sl_set, &QSlider::valueChanged, this, [this] {
        if (filling) return;
        read();
        update_view();
    });
}

// setRange and setValue emit valueChanged, and the handlers would read half-loaded widgets back
// over the form. The filling flag makes them return at once until every widget is set; update_view
// then refreshes the labels in one go.
void Tvcaldlg::fill() {
    filling = true;
    rb_wave[int(calstart::Waveform::timing_test)]->setVisible(form.timing_test_visible);
    rb_wave[int(form.waveform)]->setChecked(true);
    // The ranges depend on the form and are set before the values, because setValue cuts a value
    // to the range in force: 300 would become 240 on a slider still at 1 to 240.
    const calstart::TRange d = form.duration_range(), f = form.frequency_range();
    sl_dur->setRange(d.lo, d.hi);
    sl_dur->setValue(form.duration);
    sl_freq->setRange(f.lo, f.hi);
    sl_freq->setValue(form.frequency);
    sl_set->setValue(form.settling);
    sl_trail->setValue(form.trailer);
    sl_amp->setValue(form.amplitude);
    for (int i = 0; i < 6; ++i) {
        ck_cal[i]->setChecked(form.calibrate[size_t(i)]);
        ck_mon[i]->setChecked(form.monitor[size_t(i)]);
    }
    ck_cap->setChecked(form.capacitive);
    filling = false;
    update_view();
    show_start();
}

void Tvcaldlg::read() {
    form.duration = sl_dur->value();
    form.settling = sl_set->value();
    form.trailer = sl_trail->value();
    form.amplitude = sl_amp->value();
    form.frequency = sl_freq->value();
    for (int i = 0; i < 6; ++i) {
        form.calibrate[size_t(i)] = ck_cal[i]->isChecked();
        form.monitor[size_t(i)] = ck_mon[i]->isChecked();
    }
    form.capacitive = ck_cap->isChecked();
    // The picker's time as whole seconds since midnight, so 01:30:00 becomes 5400; show_start does
    // the reverse.
    form.picker_seconds = tp_start->time().msecsSinceStartOfDay() / 1000;
}

void Tvcaldlg::show_start() {
    // The earlier flag is restored instead of cleared, so a caller that is itself filling stays
    // guarded after this returns.
    const bool was = filling;
    filling = true;
    tp_start->setTime(QTime::fromMSecsSinceStartOfDay(form.picker_seconds * 1000));
    filling = was;
}

// Works from the form and not from the widgets, so the handlers call read first. The timing test
// has no use for amplitude, frequency or calibrated channels, and both groups are hidden for it.
void Tvcaldlg::update_view() {
    lb_dur->setNum(form.duration);
    lb_set->setNum(form.settling);
    lb_trail->setNum(form.trailer);
    lb_amp->setText(qs(form.amplitude_text()));
    lb_freq->setText(qs(form.frequency_text()));
    cap_dur->setText(qs(form.duration_caption()));
    cap_freq->setText(qs(form.frequency_caption()));
    const bool timing = form.waveform == calstart::Waveform::timing_test;
    gb_af->setVisible(!timing);
    gb_cal->setVisible(!timing);
}

// ---------------------------------------------------------------- the owner

// The reboot question is a Yes/No window captioned "Alert".
class TOperCommandDialogs::TAlertNotifier : public TNotifier {
  public:
    // Blocks until the question is answered; only Yes confirms, and any other result counts as a
    // refusal.
    bool confirm(const std::string& text) override {
        return platform::message_box(text, platform::MsgKind::confirmation,
                                     platform::MsgButtons::yes_no,
                                     "Alert") == platform::MsgResult::yes;
    }
};

// ctx_ is built from *notify_, and members are initialised in the order of their declaration, so
// notify_ must stay declared ahead of ctx_ in the class. The dialogs belong to parent, which
// deletes them under Qt's ownership rules.
TOperCommandDialogs::TOperCommandDialogs(TEngine& engine, QWidget* parent,
                                         std::function<int32_t()> tz_offset)
    : engine_(engine), sink_(engine),
      notify_(std::make_unique<TAlertNotifier>()), ctx_{engine.s, engine.d, sink_, *notify_},
      tz_offset_(std::move(tz_offset)) {
    operdlg = new Toperdlg(parent);
    vcodlg = new Tvcodlg(parent);
    massdlg = new Tmassdlg(parent);
    statsdlg = new Tstatsdlg(parent);
    outsdlg = new Toutsdlg(parent);
    userdlg = new Tuserdlg(parent);
    cnpoptdlg = new Tcnpoptdlg(parent);
    cpwrdlg = new Tcpwrdlg(parent);
    dialctrldlg = new Tdialctrldlg(parent);
    vcaldlg = new Tvcaldlg(parent);
    // Connected here because rounding needs the engine state and the time zone offset, which the
    // dialog does not have. The filling check keeps fill from rounding the start when it sets the
    // slider. The handler captures this, so the object has to outlive the dialog's signals.
    vcaldlg->connect(vcaldlg->sl_set, &QSlider::valueChanged, vcaldlg, [this] {
        if (!vcaldlg->filling) round_calibration_start(true);
    });
}

// Defaulted here, where TAlertNotifier is a complete type. The dialogs are left to their Qt
// parent.
TOperCommandDialogs::~TOperCommandDialogs() = default;

void TOperCommandDialogs::edit_system_control(bool reboot_preset) {
    auto& f = operdlg->form;
    f.open(ctx_, reboot_preset);
    operdlg->fill();
    // Cancelling returns before apply, so the ticks changed in the window are not acted on.
    if (!operdlg->run(f.caption)) return;
    operdlg->read();
    f.apply(ctx_);
}

void TOperCommandDialogs::edit_vco_control() {
    auto& f = vcodlg->form;
    // Set before fill, because update_label shows a value only when it has the engine state.
    vcodlg->s = &engine_.s;
    f.open(ctx_);
    vcodlg->fill();
    if (!vcodlg->run(f.caption)) return;
    // Takes the place of a read: it copies the final radio button and slider into the form before
    // apply.
    vcodlg->update_label();
    f.apply(ctx_);
}

void TOperCommandDialogs::pulse_sensor_control() {
    auto& f = massdlg->form;
    f.open(ctx_);
    massdlg->fill();
    if (!massdlg->run(f.caption)) return;
    massdlg->read();
    f.apply(ctx_);
}

void TOperCommandDialogs::edit_status_outputs() {
    auto& f = statsdlg->form;
    f.open(ctx_);
    for (int i = 0; i < 8; ++i)
        statsdlg->bits[i]->setChecked(f.bits[size_t(i)]);
    if (!statsdlg->run(f.caption)) return;
    for (int i = 0; i < 8; ++i)
        f.bits[size_t(i)] = statsdlg->bits[i]->isChecked();
    f.apply(ctx_);
}

void TOperCommandDialogs::edit_opto_outputs() {
    auto& f = outsdlg->form;
    f.open(ctx_);
    // The boxes start clear at each opening and do not show any earlier setting.
    outsdlg->ck_o1->setChecked(false);
    outsdlg->ck_o2->setChecked(false);
    if (!outsdlg->run(f.caption)) return;
    f.output1 = outsdlg->ck_o1->isChecked();
    f.output2 = outsdlg->ck_o2->isChecked();
    f.apply(ctx_);
}

void TOperCommandDialogs::user_message() {
    userdlg->edt_msg->clear();
    userdlg->edt_msg->setFocus();
    if (!userdlg->run(opercmd::user_message_caption(engine_.s))) return;
    opercmd::send_user_message(ctx_, ss(userdlg->edt_msg->text()));
}

void TOperCommandDialogs::edit_device_options() {
    auto& f = cnpoptdlg->form;
    f.open(ctx_);
    // The dialog is reused, so a button pressed in an earlier run would otherwise still be
    // recorded and be sent again, even after Cancel.
    cnpoptdlg->fixed_option = -1;
    const bool applied = cnpoptdlg->run(f.caption);
    // Checked before applied, because a fixed button closes the window with a result that run
    // reports as false. The port and option fields play no part in that case.
    if (cnpoptdlg->fixed_option >= 0) {
        f.send_fixed(ctx_, uint16_t(cnpoptdlg->fixed_option));
        return;
    }
    if (!applied) return;
    f.port = ss(cnpoptdlg->edt_port->text());
    f.option = ss(cnpoptdlg->edt_option->text());
    f.apply(ctx_);
}

void TOperCommandDialogs::edit_crell_power() {
    auto& f = cpwrdlg->form;
    cpwrdlg->s = &engine_.s;
    f.open(ctx_);
    cpwrdlg->fill();
    if (!cpwrdlg->run(f.caption)) return;
    cpwrdlg->read();
    f.apply(ctx_);
}

void TOperCommandDialogs::edit_dial_out_control() {
    auto& f = dialctrldlg->form;
    f.open(ctx_);
    // An interface that is not enabled cannot be picked, though the one named by f.serial2 is
    // still the one checked at the start.
    dialctrldlg->rb_s1->setEnabled(f.enabled[0]);
    dialctrldlg->rb_s2->setEnabled(f.enabled[1]);
    (f.serial2 ? dialctrldlg->rb_s2 : dialctrldlg->rb_s1)->setChecked(true);
    if (!dialctrldlg->run(f.caption)) return;
    f.serial2 = dialctrldlg->rb_s2->isChecked();
    // At most one of the three flags is set, as the action buttons exclude each other; with "No
    // Action" all three are false.
    f.dial = dialctrldlg->rb_dial->isChecked();
    f.hangup = dialctrldlg->rb_hang->isChecked();
    f.clear = dialctrldlg->rb_clear->isChecked();
    f.apply(ctx_);
}

void TOperCommandDialogs::dial_out_menu() {
    // The control window follows at once only when the request returns true; otherwise nothing is
    // opened here.
    if (opercmd::request_dial_out_records(engine_)) edit_dial_out_control();
}

void TOperCommandDialogs::start_calibration() {
    auto& f = vcaldlg->form;
    // Set before the window opens, so the picker follows the time format currently in the engine
    // state.
    vcaldlg->tp_start->setDisplayFormat(qs(calstart::picker_format(engine_.s.timeformat)));
    // An empty string means the form opened; any other text is the reason for refusing, which is
    // shown instead of the dialog.
    const std::string refused = f.open(engine_.s, engine_.d, tz_offset_());
    if (!refused.empty()) {
        notify_->error(refused);
        return;
    }
    vcaldlg->fill();
    if (!vcaldlg->run(f.caption)) return;
    vcaldlg->read();
    // The offset is asked for again, since the window may have been open for a long time after the
    // first call.
    f.apply(ctx_, tz_offset_());
}

// The widgets are read first, so that rounding works on the settling time and start time now on
// display. The picker is rewritten only when round_start reports a change to show, and force is
// passed straight on to it.
void TOperCommandDialogs::round_calibration_start(bool force) {
    auto& f = vcaldlg->form;
    vcaldlg->read();
    if (f.round_start(calstart::local_datalogger_time(engine_.s, tz_offset_()), force))
        vcaldlg->show_start();
}

bool TOperCommandDialogs::calibration_showing() const {
    return vcaldlg->isVisible();
}
