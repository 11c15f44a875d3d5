/*
 * Shows and edits one set of GPS and PLL settings in a modal Qt dialog, while a form object holds
 * the values and makes the decisions. A session opens the form on a device context, copies its
 * fields to the controls with fill(), and runs the event loop. Edits go back through
 * read_controls() before a form method works on them, and fill() then shows the outcome; the
 * sliders instead write to the form as they move. The context pointer is set only during a
 * session.
 */
#include "brannox/devicedlg/qt/gpscfg.h"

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

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

// Selects the button with `id`, or none.
void select(QButtonGroup* g, int id) {
    if (QAbstractButton* b = g->button(id)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group refuses to have its checked button cleared, so exclusivity is lifted for
    // the loop. Afterwards checkedId() returns -1, which is what read_controls() then sees.
    g->setExclusive(false);
    for (QAbstractButton* b : g->buttons())
        b->setChecked(false);
    g->setExclusive(true);
}

} // namespace

Tgpscfgdlg::Tgpscfgdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("GPS & PLL Configuration");
    auto* lay = new QVBoxLayout(this);
    // The buttons come back in the order given, so the indexing below (src[0], modes[1]) depends
    // on the order of each table. The ids are the numbers exchanged with the form's fields.
    auto radios = [&](QGroupBox* box, QButtonGroup*& group,
                      std::initializer_list<std::tuple<const char*, const char*, int>> buttons) {
        auto* l = new QVBoxLayout(box);
        group = new QButtonGroup(this);
        std::vector<QRadioButton*> out;
        for (const auto& [caption, name, id] : buttons) {
            out.push_back(named(new QRadioButton(caption), name));
            group->addButton(out.back(), id);
            l->addWidget(out.back());
        }
        return out;
    };
    grp_ptp = named(new QGroupBox("Timing Source"), "grp_ptp");
    auto src = radios(grp_ptp, source_,
                      {{"Internal GPS", "rb_int2", gpscfg::internal},
                       {"Network Timing", "rb_nt", gpscfg::network}});
    rb_int2 = src[0], rb_nt = src[1];
    grp_mode = named(new QGroupBox("Timing Mode"), "grp_mode");
    auto modes = radios(grp_mode, timing_,
                        {{"Internal GPS", "rb_int", gpscfg::internal},
                         {"External GPS", "rb_ext", gpscfg::external},
                         {"External SeaScan", "rb_ss", gpscfg::seascan},
                         {"External use of internal GPS", "rb_use", gpscfg::use_internal}});
    rb_int = modes[0], rb_ext = modes[1], rb_ss = modes[2], rb_use = modes[3];
    grp_ie = named(new QGroupBox("Import/Export Type"), "grp_ie");
    auto ie =
        radios(grp_ie, ie_,
               {{"None", "rb_ienone", 0}, {"RS-232", "rb_rs232", 1}, {"RS-422", "rb_rs422", 2}});
    rb_ienone = ie[0], rb_rs232 = ie[1], rb_rs422 = ie[2];
    grp_dgps = named(new QGroupBox("Differential DGPS Input"), "grp_dgps");
    auto dg =
        radios(grp_dgps, dgps_,
               {{"None", "rb_dnone", 0}, {"Serial", "rb_serial", 1}, {"Network", "rb_network", 2}});
    rb_dnone = dg[0], rb_serial = dg[1], rb_network = dg[2];
    // The same captions in two groups: accessible names keep them apart.
    rb_int2->setAccessibleName("Internal GPS (Timing Source)");
    rb_ienone->setAccessibleName("None (Import/Export)");
    rb_dnone->setAccessibleName("None (DGPS)");

    grp_power = named(new QGroupBox("GPS Power Cycling"), "grp_power");
    auto* pl = new QVBoxLayout(grp_power);
    power_ = new QButtonGroup(this);
    // A button's id is its place in this table: Continuous 0, Max. Time Only 1, PLL Lock or Max.
    // 2, GPS Lock or Max. 3. Reordering the rows would change the number stored in the power
    // field.
    const std::tuple<const char*, const char*, QRadioButton**> powers[] = {
        {"Continuous", "rb_cont", &rb_cont},
        {"Max. Time Only", "rb_max", &rb_max},
        {"PLL Lock or Max.", "rb_pll", &rb_pll},
        {"GPS Lock or Max.", "rb_gps", &rb_gps}};
    int id = 0;
    for (const auto& [caption, name, out] : powers) {
        *out = named(new QRadioButton(caption), name);
        power_->addButton(*out, id++);
        pl->addWidget(*out);
    }
    auto* sliders = new QGridLayout;
    int row = 0;
    // The pointer to member says which field the bar writes. The handler captures it by value,
    // since it outlives the constructor's locals.
    auto slider = [&](const char* caption, const char* name, const char* label, int lo, int hi,
                      QLabel*& l, int TGpsFields::*field) {
        auto* s = named(new QScrollBar(Qt::Horizontal), name);
        s->setAccessibleName(caption);
        // The range must be set before the signal is connected. A new bar stands at 0, so a range
        // of 1 to 1440 moves it to 1, and a connected handler would write that move to the form.
        s->setRange(lo, hi);
        s->setMinimumWidth(160);
        l = named(new QLabel, label);
        sliders->addWidget(new QLabel(caption), row, 0);
        sliders->addWidget(s, row, 1);
        sliders->addWidget(l, row++, 2);
        // Only a moved slider changes its field.
        connect(s, &QScrollBar::valueChanged, this, [this, field](int v) {
            // fill() moves the bars too, and setValue() clamps to the range. A stored off time of
            // 2000 shows at 1440, and this check keeps the 1440 out of the form.
            if (loading_) return;
            form.f.*field = v;
            labels();
        });
        return s;
    };
    scr_off = slider("Off Time", "scr_off", "lb_off", 1, 1440, lb_off, &TGpsFields::off);
    scr_sync =
        slider("Starting GPS Hour", "scr_sync", "lb_sync", 0, 23, lb_sync, &TGpsFields::sync);
    scr_max = slider("Maximum On Time", "scr_max", "lb_max", 1, 1440, lb_max, &TGpsFields::max);
    pl->addLayout(sliders);

    grp_pll = named(new QGroupBox("PLL Parameters"), "grp_pll");
    auto* grid = new QGridLayout(grp_pll);
    // The slider rows use the same counter, so it restarts only after the last slider is placed.
    row = 0;
    auto edit = [&](const char* caption, const char* name, int max_length) {
        auto* e = named(new QLineEdit, name);
        e->setAccessibleName(caption);
        if (max_length > 0) e->setMaxLength(max_length);
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addWidget(e, row++, 1);
        return e;
    };
    // Five digits, not three: a received interval of 1000 s or more must
    // show whole to go back as received.
    edt_interval = edit("Update Interval", "edt_interval", 5);
    edt_usec = edit("Max. Lock Error", "edt_usec", 5);
    lb_us = named(new QLabel, "lb_us");
    // edit() has already stepped past its row: the interval took row 0 and the lock error row 1,
    // so row is 2 and row - 1 puts the unit beside the lock error.
    grid->addWidget(lb_us, row - 1, 2);
    static const std::pair<const char*, const char*> kReals[gpscfg::kFloatCount] = {
        {"PFRAC", "edt_pfrac"},      {"VCO Slope", "edt_slope"}, {"VCO Intercept", "edt_intercept"},
        {"MAX IKM RMS", "edt_rms"},  {"IKM Weight", "edt_ikm"},  {"KM Weight", "edt_km"},
        {"Best Weight", "edt_best"}, {"KM Delta", "edt_delta"}};
    for (int i = 0; i < gpscfg::kFloatCount; ++i)
        edt_real[size_t(i)] = edit(kReals[i].first, kReals[i].second, 0);
    ck_pll = named(new QCheckBox("Enable PLL at Boot"), "ck_pll");
    ck_2d = named(new QCheckBox("2-D GPS Lock OK"), "ck_2d");
    ck_temp = named(new QCheckBox("Temp. Compensation"), "ck_temp");
    for (QCheckBox* b : {ck_pll, ck_2d, ck_temp})
        grid->addWidget(b, row++, 0, 1, 2);

    auto* left = new QVBoxLayout;
    for (QGroupBox* g : {grp_ptp, grp_mode, grp_power, grp_ie, grp_dgps})
        left->addWidget(g);
    left->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addWidget(grp_pll);
    lay->addLayout(body);
    bt_defaults = named(new QPushButton("Defaults"), "bt_defaults");
    connect(bt_defaults, &QPushButton::clicked, this, [this] {
        // Typed text goes into the form first because fill() rewrites the controls from it.
        // Without this, edits that defaults() leaves alone would be lost.
        read_controls();
        form.defaults(*ctx_);
        fill();
    });
    lay->addWidget(bt_defaults, 0, Qt::AlignLeft);
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
    OKBtn->setText("Apply");

    // The clicked signal comes from a user's action and not from setChecked(), so the selections
    // made by fill() do not run these handlers again.
    const std::pair<QRadioButton*, void (TGpsConfigForm::*)(TDeviceContext&)> clicks[] = {
        {rb_int, &TGpsConfigForm::click_internal},   {rb_ext, &TGpsConfigForm::click_external},
        {rb_ss, &TGpsConfigForm::click_seascan},     {rb_use, &TGpsConfigForm::click_use},
        {rb_int2, &TGpsConfigForm::click_internal2}, {rb_nt, &TGpsConfigForm::click_network}};
    for (const auto& [b, click] : clicks)
        connect(b, &QRadioButton::clicked, this, [this, click] { mode_click(click); });
}

// The radio button is already checked when clicked arrives, so read_controls() hands the form the
// new choice together with the other pending edits. Outside a session ctx_ is null and nothing
// happens.
void Tgpscfgdlg::mode_click(void (TGpsConfigForm::*click)(TDeviceContext&)) {
    if (!ctx_) return;
    read_controls();
    (form.*click)(*ctx_);
    fill();
}

// Needs an opened form, as the caption and flags come from it. Outside expert mode controls are
// disabled or hidden but not emptied: the PLL edits keep what fill() put there, and
// read_controls() still reads them.
void Tgpscfgdlg::FormShow() {
    setWindowTitle(qs(form.caption));
    CancelBtn->setVisible(form.cancel_visible);
    const bool expert = form.v.expert;
    for (QWidget* w : std::initializer_list<QWidget*>{scr_off, scr_sync, scr_max, rb_max, rb_gps})
        w->setEnabled(expert);
    grp_pll->setVisible(expert);
}

void Tgpscfgdlg::fill() {
    loading_ = true;
    const TGpsFields& f = form.f;
    const TGpsVisibility& v = form.v;
    grp_ptp->setVisible(v.timing_source);
    grp_mode->setVisible(v.timing_mode);
    grp_ie->setVisible(v.import_export);
    grp_dgps->setVisible(v.dgps);
    grp_power->setVisible(v.power_cycling);
    ck_temp->setVisible(v.temp_comp);
    rb_ienone->setEnabled(v.ie_none_enabled);
    // A stored value with no matching button leaves its group blank.
    select(timing_, f.timing);
    select(source_, f.source);
    select(ie_, f.ie);
    select(dgps_, f.dgps);
    select(power_, f.power);
    scr_off->setValue(f.off);
    scr_sync->setValue(f.sync);
    scr_max->setValue(f.max);
    edt_interval->setText(qs(f.interval));
    edt_usec->setText(qs(f.usec));
    for (int i = 0; i < gpscfg::kFloatCount; ++i)
        edt_real[size_t(i)]->setText(qs(f.reals[size_t(i)]));
    lb_us->setText(QString::fromUtf8("\u00B5s"));
    ck_pll->setChecked(f.pll);
    ck_2d->setChecked(f.lock2d);
    ck_temp->setChecked(f.temp);
    loading_ = false;
    // The slider handler was muted during loading, so the labels are refreshed here.
    labels();
}

void Tgpscfgdlg::labels() {
    lb_off->setText(qs(form.off_label()));
    lb_sync->setText(qs(form.sync_label()));
    lb_max->setText(qs(form.max_label()));
}

// The sliders are left out: their handler keeps the form current, and a bar may show a clamped
// value.
void Tgpscfgdlg::read_controls() {
    TGpsFields& f = form.f;
    f.timing = timing_->checkedId();
    f.source = source_->checkedId();
    // With nothing selected checkedId() is -1. Here that becomes 0, the id of None; timing, source
    // and power pass the -1 on.
    f.ie = std::max(ie_->checkedId(), 0);
    f.dgps = std::max(dgps_->checkedId(), 0);
    f.power = power_->checkedId();
    f.interval = ss(edt_interval->text());
    f.usec = ss(edt_usec->text());
    for (int i = 0; i < gpscfg::kFloatCount; ++i)
        f.reals[size_t(i)] = ss(edt_real[size_t(i)]->text());
    f.pll = ck_pll->isChecked();
    f.lock2d = ck_2d->isChecked();
    f.temp = ck_temp->isChecked();
}

// The caller's context must live until exec() returns. The form is opened first because fill() and
// FormShow() both read it. The result of exec() is not used, since the form's ok() is reached
// through done() while the dialog is still up.
void Tgpscfgdlg::edit_gps_parameters(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    fill();
    FormShow();
    exec();
    ctx_ = nullptr;
}

// Accepting and rejecting both arrive here. Returning without QDialog::done() leaves the window
// open and exec() running.
void Tgpscfgdlg::done(int r) {
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.ok(ctx); }))
        QDialog::done(r);
}
