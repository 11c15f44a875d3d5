/*
 * Edits a unit's manufacturer data in a modal dialog, and in template mode first asks for a new
 * unit's basic facts in a smaller one. Two board layouts exist side by side for older and newer
 * models; fill() loads both and shows the one the form's view selects, and read_controls() reads
 * type, version and serial from that same one. Button handlers follow one path: controls to form,
 * a form method, form back to controls. A filling flag stops signals raised by fill() from writing
 * half-loaded controls into the form.
 */
#include "brannox/devicedlg/qt/manuf.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"
#include "platform/msgbox.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

QLineEdit* edit_row(QFormLayout* f, const char* caption, const QString& name) {
    auto* e = named(new QLineEdit, name);
    f->addRow(caption, e);
    return e;
}

// The button is made without a parent and gets one once the row is part of a widget's layout.
QPushButton* button(QBoxLayout* row, const char* caption, const char* name) {
    auto* b = named(new QPushButton(caption), name);
    row->addWidget(b);
    return b;
}

} // namespace

// This dialog is meant to be left through Apply alone: the close button is removed here, and the
// class overrides reject() to do nothing, so Escape has no effect.
Tinitmandlg::Tinitmandlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("New Unit");
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edt_ptag = named(new QLineEdit, "edt_ptag");
    form->addRow("NRV Property Tag Number", edt_ptag);
    lay->addLayout(form);
    auto* channels = new QGroupBox("Channels");
    auto* cl = new QHBoxLayout(channels);
    // The two radio buttons share the group box as parent, which makes them exclusive without a
    // button group.
    rb_six = named(new QRadioButton("6"), "rb_six");
    rb_three = named(new QRadioButton("3"), "rb_three");
    rb_six->setChecked(true);
    cl->addWidget(rb_six);
    cl->addWidget(rb_three);
    lay->addWidget(channels);
    ck_gps = named(new QCheckBox("Internal Motorola M-12 GPS"), "ck_gps");
    ck_gps->setChecked(true);
    ck_32mb = named(new QCheckBox("32MB Memory Board"), "ck_32mb");
    lay->addWidget(ck_gps);
    lay->addWidget(ck_32mb);
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    OKBtn->setDefault(true);
    lay->addWidget(OKBtn);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TNewUnitFields Tinitmandlg::read() const {
    TNewUnitFields n;
    n.property_tag = ss(edt_ptag->text());
    n.six_channels = rb_six->isChecked();
    n.motorola_gps = ck_gps->isChecked();
    n.memory_32mb = ck_32mb->isChecked();
    // isHidden() reports only the box's own hidden state. isVisible() would be false here after
    // exec(), because the dialog around the box is closed by then.
    n.memory_32mb_visible = !ck_32mb->isHidden();
    return n;
}

// Visibility is decided before the dialog opens, and a hidden box is also cleared so that a tick
// from an earlier run cannot be returned. The fields are read after exec(), as the widgets keep
// their values.
TNewUnitFields Tinitmandlg::run(const TDeviceContext& ctx) {
    const bool mb = new_unit_32mb_visible(ctx);
    ck_32mb->setVisible(mb);
    if (!mb) ck_32mb->setChecked(false);
    exec();
    return read();
}

// The check applies to any result code. On an error the message is shown and the call returns
// without QDialog::done(), so the dialog stays open for another try.
void Tinitmandlg::done(int r) {
    const std::string bad = validate_new_unit(read());
    if (!bad.empty()) {
        platform::message_box(bad, platform::MsgKind::error);
        return;
    }
    QDialog::done(r);
}

Tmandlg::Tmandlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Manufacturer's Area");
    // Being a child of this dialog, the New Unit dialog is deleted with it and can be reused
    // across sessions.
    initmandlg = new Tinitmandlg(this);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    edt_pass = named(new QLineEdit, "edt_pass");
    edt_pass->setEchoMode(QLineEdit::Password);
    top->addRow("Password", edt_pass);
    lay->addLayout(top);

    auto* boards = new QHBoxLayout;
    for (int b = 0; b < 2; ++b) {
        const QString n = QString::number(b + 1);
        auto* g = new QGroupBox(b == 0 ? "VAPCHP 1" : "VAPCHP 2");
        (b == 0 ? grp_v1 : grp_v2) = g;
        auto* gl = new QVBoxLayout(g);
        auto* f = new QFormLayout;
        edt_t[size_t(b)] = edit_row(f, "Type", "edt_t" + n);
        edt_v[size_t(b)] = edit_row(f, "Version", "edt_v" + n);
        edt_s[size_t(b)] = edit_row(f, "Serial Number", "edt_s" + n);
        for (int k = 0; k < 3; ++k) {
            // Channels are numbered on across the boards: for b = 1 and k = 2, ch is 5, giving the
            // caption "Channel 6 Ref. Counts" and the name edt_6f.
            const int ch = b * 3 + k;
            const QString caption = QString("Channel %1 Ref. Counts").arg(ch + 1);
            edt_counts[size_t(ch)] = named(new QLineEdit, QString("edt_%1f").arg(ch + 1));
            f->addRow(caption, edt_counts[size_t(ch)]);
        }
        gl->addLayout(f);
        // A reference to the member pointer, so the assignment below sets ck_b1 or ck_b2 itself.
        QCheckBox*& bits = b == 0 ? ck_b1 : ck_b2;
        bits = named(new QCheckBox("26 Bits"), "ck_b" + n);
        gl->addWidget(bits);
        auto* row = new QHBoxLayout;
        const char* const names[2][4] = {{"Button1", "Button2", "Button3", nullptr},
                                         {"Button4", "Button5", "Button6", "Button7"}};
        // Kinds 1 to 3 use names at index 0 to 2. The temporary string behind c_str() lives until
        // the connect() expression ends, by which time the button has its own copy of the text.
        // The handler captures b and kind by value because the loop is long over when it runs.
        for (int kind = 1; kind <= 3; ++kind)
            connect(button(row, std::to_string(kind).c_str(), names[b][kind - 1]),
                    &QPushButton::clicked, this, [this, b, kind] {
                        read_controls();
                        form.vapchp_default(b, kind);
                        fill();
                    });
        // Only the second board can be set to none, which is passed to the form as kind 0.
        if (b == 1)
            connect(button(row, "None", "Button7"), &QPushButton::clicked, this, [this] {
                read_controls();
                form.vapchp_default(1, 0);
                fill();
            });
        gl->addLayout(row);
        boards->addWidget(g);
    }
    for (int b = 0; b < 2; ++b) {
        const QString n = QString::number(b + 1);
        auto* g = new QGroupBox(b == 0 ? "Channels 1-3" : "Channels 4-6");
        (b == 0 ? grp_f1 : grp_f2) = g;
        auto* gl = new QVBoxLayout(g);
        auto* f = new QFormLayout;
        edt_ft[size_t(b)] = edit_row(f, "Type", "edt_f" + n + "t");
        edt_fv[size_t(b)] = edit_row(f, "Version", "edt_f" + n + "v");
        edt_fs[size_t(b)] = edit_row(f, "Serial Number", "edt_f" + n + "s");
        edt_fvco[size_t(b)] = edit_row(f, "VCO", "edt_f" + n + "vco");
        for (int k = 0; k < 6; ++k) {
            // Six converters per board, A and B in turn: for b = 1 and k = 3, i is 9, ab is "B"
            // and ad is "2", giving the name edt_f2b2 and the label "A/D 2B DAC". show_b_dacs()
            // relies on B having the odd k.
            const size_t i = size_t(b * 6 + k);
            const QString ab = (k % 2) ? "B" : "A";
            const QString ad = QString::number(k / 2 + 1);
            edt_dacs[i] = named(new QLineEdit, "edt_f" + n + ab.toLower() + ad);
            // The label is kept so that it can be hidden together with its edit.
            lb_dacs[i] = new QLabel("A/D " + ad + ab + " DAC");
            f->addRow(lb_dacs[i], edt_dacs[i]);
        }
        gl->addLayout(f);
        auto* row = new QHBoxLayout;
        const char* const names[2][3] = {{"Button9", "Button10", nullptr},
                                         {"Button12", "Button13", "Button15"}};
        for (int kind = 1; kind <= 2; ++kind)
            connect(button(row, std::to_string(kind).c_str(), names[b][kind - 1]),
                    &QPushButton::clicked, this, [this, b, kind] {
                        read_controls();
                        form.channels_default(b, kind);
                        fill();
                    });
        if (b == 1)
            connect(button(row, "None", "Button15"), &QPushButton::clicked, this, [this] {
                read_controls();
                form.channels_default(1, 0);
                fill();
            });
        gl->addLayout(row);
        boards->addWidget(g);
    }
    lay->addLayout(boards);
    for (auto* e : {edt_ft[0], edt_ft[1]})
        connect(e, &QLineEdit::textChanged, this, [this] {
            // fill() sets these edits too. Without this check, loading the first type would call
            // read_controls(), which would copy the second type's old text over the form's new
            // value before fill() got to it.
            if (filling_) return;
            read_controls();
            // Only the B converters are updated. A full fill() would set the text being typed
            // again and move the cursor to its end.
            show_b_dacs();
        });

    auto* all = new QGroupBox("All Channels");
    auto* al = new QFormLayout(all);
    edt_cpvco = named(new QLineEdit, "edt_cpvco");
    lb_cpvco = new QLabel("VCO Offset");
    al->addRow(lb_cpvco, edt_cpvco);
    edt_clkt = edit_row(al, "Clock Model", "edt_clkt");
    edt_sys = edit_row(al, "System Model", "edt_sys");
    edt_off = edit_row(al, "Calibrator Offset", "edt_off");
    edt_pak = edit_row(al, "Packet Memory", "edt_pak");
    edt_ptag = edit_row(al, "NRV Property Tag Number", "edt_ptag");
    edt_hours = named(new QLineEdit, "edt_hours");
    lb_hours = new QLabel("Maximum Hours of Operation");
    al->addRow(lb_hours, edt_hours);
    scr_avolt = named(new QScrollBar(Qt::Horizontal), "scr_avolt");
    // Set before the signal is connected, so a value shifted by the new range does not reach the
    // form.
    scr_avolt->setRange(manuf::kAmbMin, manuf::kAmbMax);
    lb_avolt = named(new QLabel, "lb_avolt");
    al->addRow("AMB Voltage Setpoint", scr_avolt);
    al->addRow("", lb_avolt);
    connect(scr_avolt, &QScrollBar::valueChanged, this, [this](int v) {
        // read_controls() does not read this bar, so a move by the user reaches the form through
        // this handler alone. The label is set here because the form makes its text from the new
        // step.
        if (filling_) return;
        form.set_amb(v);
        lb_avolt->setText(qs(form.view.amb_label));
    });
    lb_born = named(new QLabel, "lb_born");
    al->addRow("Born on Time", lb_born);
    lay->addWidget(all);

    auto* checks = new QHBoxLayout;
    ck_net = named(new QCheckBox("Enable Network Timing"), "ck_net");
    ck_v610s = named(new QCheckBox("V610/S"), "ck_v610s");
    ck_clear = named(new QCheckBox("Clear Counters"), "ck_clear");
    ck_born = named(new QCheckBox("Reset"), "ck_born");
    for (auto* c : {ck_net, ck_v610s, ck_clear, ck_born})
        checks->addWidget(c);
    lay->addLayout(checks);

    auto* row = new QHBoxLayout;
    bt_defaults = button(row, "Set to Defaults", "Button8");
    bt_32mb = button(row, "Set 32MB Packet", "bt_32mb");
    bt_calcvco = button(row, "Calculate VCO", "bt_calcvco");
    lay->addLayout(row);
    connect(bt_defaults, &QPushButton::clicked, this, [this] {
        // The edits are saved to the form first, since fill() would otherwise replace them with
        // older values. Without a context the form action is skipped, but the refresh still runs.
        // The next two buttons follow the same pattern.
        read_controls();
        if (ctx_) form.set_to_defaults(*ctx_);
        fill();
    });
    connect(bt_32mb, &QPushButton::clicked, this, [this] {
        read_controls();
        if (ctx_) form.packet_memory_button(*ctx_);
        fill();
    });
    connect(bt_calcvco, &QPushButton::clicked, this, [this] {
        read_controls();
        if (ctx_) form.calculate_vco(*ctx_);
        fill();
    });
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
}

// Odd k are the B converters, so for b = 1 the indexes are 7, 9 and 11. The answer comes from the
// form, which must already hold the current edits; that is why the type handler reads the controls
// first.
void Tmandlg::show_b_dacs() {
    for (int b = 0; b < 2; ++b)
        for (int k = 1; k < 6; k += 2) {
            const size_t i = size_t(b * 6 + k);
            edt_dacs[i]->setVisible(form.b_dacs_visible(b));
            lb_dacs[i]->setVisible(form.b_dacs_visible(b));
        }
}

void Tmandlg::fill() {
    filling_ = true;
    const TManufacturerFields& f = form.f;
    const TManufacturerView& v = form.view;
    edt_pass->setText(qs(f.password));
    for (size_t b = 0; b < 2; ++b) {
        // Each value goes to both layouts, so the two agree whichever one is shown.
        edt_t[b]->setText(qs(f.type[b]));
        edt_ft[b]->setText(qs(f.type[b]));
        edt_v[b]->setText(qs(f.version[b]));
        edt_fv[b]->setText(qs(f.version[b]));
        edt_s[b]->setText(qs(f.serial[b]));
        edt_fs[b]->setText(qs(f.serial[b]));
    }
    edt_fvco[0]->setText(qs(f.vco1));
    edt_fvco[1]->setText(qs(f.vco2));
    for (size_t k = 0; k < 6; ++k)
        edt_counts[k]->setText(qs(f.counts[k]));
    for (size_t k = 0; k < 12; ++k)
        edt_dacs[k]->setText(qs(f.dacs[k]));
    edt_cpvco->setText(qs(f.vco_offset));
    edt_clkt->setText(qs(f.clock_model));
    edt_sys->setText(qs(f.system_model));
    edt_off->setText(qs(f.cal_offset));
    edt_pak->setText(qs(f.packet_memory));
    edt_ptag->setText(qs(f.property_tag));
    edt_hours->setText(qs(f.hours));
    scr_avolt->setValue(f.amb_step);
    lb_avolt->setText(qs(v.amb_label));
    ck_b1->setChecked(f.bits26_1);
    ck_b2->setChecked(f.bits26_2);
    ck_net->setChecked(f.network_timing);
    ck_v610s->setChecked(f.v610s);
    ck_clear->setChecked(f.clear_counters);
    ck_born->setChecked(f.reset_born);
    lb_born->setText(qs(v.born_text));

    // The groups swap as pairs: the older layout shows when newer is false, the newer one when it
    // is true.
    for (auto* g : {grp_v1, grp_v2})
        g->setVisible(!v.newer);
    for (auto* g : {grp_f1, grp_f2})
        g->setVisible(v.newer);
    for (QWidget* w : std::initializer_list<QWidget*>{edt_cpvco, lb_cpvco})
        w->setVisible(v.newer);
    scr_avolt->setVisible(!v.newer);
    lb_avolt->setVisible(!v.newer);
    ck_v610s->setVisible(!v.newer);
    ck_v610s->setEnabled(v.v610s_enabled);
    ck_net->setVisible(v.net_visible);
    edt_hours->setVisible(v.hours_visible);
    lb_hours->setVisible(v.hours_visible);
    bt_calcvco->setVisible(v.calc_vco_visible);
    bt_32mb->setVisible(v.mb_button_visible);
    bt_32mb->setText(qs(v.mb_button_caption));
    CancelBtn->setVisible(v.cancel_visible);
    // Comes after the fields are loaded and inside the guarded stretch, so it works from the
    // form's values.
    show_b_dacs();
    filling_ = false;
}

// Hidden edits are read as well, and return what fill() last put in them.
void Tmandlg::read_controls() {
    TManufacturerFields& f = form.f;
    const bool newer = form.view.newer;
    f.password = ss(edt_pass->text());
    for (size_t b = 0; b < 2; ++b) {
        // The layout must be the one on screen. If a user retypes a version in edt_fv, edt_v still
        // holds the old text, and reading that would undo the edit.
        f.type[b] = ss((newer ? edt_ft : edt_t)[b]->text());
        f.version[b] = ss((newer ? edt_fv : edt_v)[b]->text());
        f.serial[b] = ss((newer ? edt_fs : edt_s)[b]->text());
    }
    f.vco1 = ss(edt_fvco[0]->text());
    f.vco2 = ss(edt_fvco[1]->text());
    for (size_t k = 0; k < 6; ++k)
        f.counts[k] = ss(edt_counts[k]->text());
    for (size_t k = 0; k < 12; ++k)
        f.dacs[k] = ss(edt_dacs[k]->text());
    f.vco_offset = ss(edt_cpvco->text());
    f.clock_model = ss(edt_clkt->text());
    f.system_model = ss(edt_sys->text());
    f.cal_offset = ss(edt_off->text());
    f.packet_memory = ss(edt_pak->text());
    f.property_tag = ss(edt_ptag->text());
    f.hours = ss(edt_hours->text());
    f.bits26_1 = ck_b1->isChecked();
    f.bits26_2 = ck_b2->isChecked();
    f.network_timing = ck_net->isChecked();
    f.v610s = ck_v610s->isChecked();
    f.clear_counters = ck_clear->isChecked();
    f.reset_born = ck_born->isChecked();
}

void Tmandlg::edit_manufacturer_area(TDeviceContext& ctx,
                                     const std::function<void()>& station_changed,
                                     const std::function<void()>& make_station) {
    form.open(ctx);
    if (ctx.d.template_mode) {
        // The New Unit dialog runs as part of this call's arguments, so its answers are complete
        // before the defaults are applied.
        new_unit_defaults(ctx, initmandlg->run(ctx), station_changed);
        // Reloads the form from the context that now holds the new unit's defaults. The two flags
        // are set after it so that the reload cannot overwrite them.
        form.fill(ctx);
        form.f.clear_counters = form.f.reset_born = true;
    }
    setWindowTitle(qs(form.caption));
    fill();
    // The context and the callback are kept for the button handlers and done(), and dropped when
    // exec() returns so that nothing belonging to the caller is used later.
    ctx_ = &ctx;
    make_station_ = make_station;
    exec();
    ctx_ = nullptr;
    make_station_ = nullptr;
}

// Form and edit are cleared together; if the edit kept its text, the next read_controls() would
// bring the password back.
void Tmandlg::clear_manufacturer_password() {
    form.clear_password();
    edt_pass->setText(qs(form.f.password));
}

// Passes the stored make_station_ callback to the form's apply(), so it has to stay set until
// exec() has returned. A false from may_close() keeps the dialog open.
void Tmandlg::done(int r) {
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.apply(ctx, make_station_); }))
        QDialog::done(r);
}
