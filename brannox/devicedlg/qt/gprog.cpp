/*
 * Edits a device's global programming record through a form object that decides what is shown and
 * what is accepted. edit_global_programming() opens the form, picks the controls for the older or
 * newer model, fills them and runs the dialog modally, with ctx_ set for that span. Most fields
 * travel in bulk: fill() writes form.f to the widgets and read_controls() reads them back when the
 * dialog is accepted. Gains and channel enables reach the form at once instead, and show_gains()
 * then redraws from it. loading_ separates slider moves made by the program from those made by the
 * user.
 */
#include "brannox/devicedlg/qt/gprog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

// Builds the widgets of both device models at once; edit_global_programming() later hides those
// that do not fit.
Tgprogdlg::Tgprogdlg(TGprogSwitches& switches, QWidget* parent) : QDialog(parent), form(switches) {
    setWindowTitle("Global Programming");
    auto* lay = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    lay->addLayout(left);
    lay->addLayout(right);

    panel = new QWidget;
    auto* sl = new QGridLayout(panel);
    int row = 0;
    // Adds one row and advances row. lb is a reference so that the new label lands in the member
    // labels() writes to; caption_label is passed where the caption must be hidden along with its
    // bar.
    auto slider = [&](const char* caption, const char* name, const char* label, int lo, int hi,
                      QLabel*& lb, QLabel** caption_label = nullptr) {
        auto* c = new QLabel(caption);
        if (caption_label) *caption_label = c;
        sl->addWidget(c, row, 0);
        auto* s = named(new QScrollBar(Qt::Horizontal), name);
        s->setRange(lo, hi);
        s->setMinimumWidth(200);
        sl->addWidget(s, row, 1);
        lb = named(new QLabel, label);
        sl->addWidget(lb, row++, 2);
        // Connected after setRange(), which moves a bar from 0 to its minimum when that is 20 or
        // 60. labels() reads all nine bars, and the later ones do not exist yet at that point.
        connect(s, &QScrollBar::valueChanged, this, [this] { labels(); });
        return s;
    };
    scr_clkto = slider("Clock Timeout", "scr_clkto", "lb_clkto", 0, 1200, lb_clkto);
    scr_coldto = slider("GPS Cold Start", "scr_coldto", "lb_coldto", 20, 1092, lb_coldto);
    scr_servto = slider("Data Port Timeout", "scr_servto", "lb_servto", 60, 1200, lb_servto);
    scr_drift = slider("Phase Tolerance", "scr_drift", "lb_drift", 0, 600, lb_drift);
    scr_jfilt = slider("Jump Filter", "scr_jfilt", "lb_jfilt", 0, 100, lb_jfilt);
    scr_jthresh = slider("Jump Threshold", "scr_jthresh", "lb_jthresh", 0, 1000, lb_jthresh);
    scr_ivco = slider("Initial VCO", "scr_ivco", "lb_ivco", 0, 4095, lb_ivco);
    scr_caloff =
        slider("Calibrator Offset", "scr_caloff", "lb_caloff", -25, 25, lb_caloff, &lb_caloff2);
    scr_hf = slider("High Sample Rate", "scr_hf", "lb_hf", 0, 2, lb_hf, &lb_hf2);
    ck_gback = named(new QCheckBox("GPS Backup Power"), "ck_gback");
    sl->addWidget(ck_gback, row++, 0, 1, 3);
    left->addWidget(panel);

    // The buttons become children of their own group box, and Qt makes radio buttons with the same
    // parent exclude one another, so the two pairs switch independently.
    auto radio_group = [&](const char* title, const char* name, QRadioButton*(&b)[2],
                           const char* n0, const char* n1) {
        auto* g = named(new QGroupBox(title), name);
        auto* gl = new QHBoxLayout(g);
        b[0] = named(new QRadioButton("Off"), n0);
        b[1] = named(new QRadioButton("On"), n1);
        gl->addWidget(b[0]);
        gl->addWidget(b[1]);
        return g;
    };
    QRadioButton* aux[2];
    QRadioButton* stat[2];
    grp_aux = radio_group("Aux Data", "grp_aux", aux, "aux_off", "aux_1");
    grp_stat = radio_group("Status Inputs", "grp_stat", stat, "stat_off", "stat_1");
    aux_off = aux[0], aux_1 = aux[1], stat_off = stat[0], stat_1 = stat[1];
    auto* ab = new QHBoxLayout;
    ab->addWidget(grp_aux);
    ab->addWidget(grp_stat);
    left->addLayout(ab);

    auto* web = new QGridLayout;
    ck_cpwr = named(new QCheckBox("Auth. Crell Power"), "ck_cpwr");
    ck_link = named(new QCheckBox("Auth. Crell Link"), "ck_link");
    ck_showsn = named(new QCheckBox("Show Serial Number"), "ck_showsn");
    ck_fsd = named(new QCheckBox("Off Scale Detect"), "ck_fsd");
    web->addWidget(ck_cpwr, 0, 0);
    web->addWidget(ck_link, 0, 1);
    web->addWidget(ck_showsn, 1, 0);
    web->addWidget(ck_fsd, 1, 1);
    lb_wsperm = new QLabel("Access Permissions");
    cb_wsperm = named(new QComboBox, "cb_wsperm");
    // The list position is the stored value, since fill() and read_controls() use f.wsperm as an
    // index: "No Access" is 2. Reordering the entries would change the meaning of stored records.
    cb_wsperm->addItems(
        {"Viewing requires Auth.", "Changes require Auth.", "No Access", "Invalid"});
    web->addWidget(lb_wsperm, 2, 0);
    web->addWidget(cb_wsperm, 2, 1);
    lb_wport = new QLabel("Web Port:");
    edt_wport = named(new QLineEdit, "edt_wport");
    edt_wport->setMaxLength(5);
    web->addWidget(lb_wport, 3, 0);
    web->addWidget(edt_wport, 3, 1);
    auto* utag_label = utag_label_ = new QLabel("User Tag:");
    // In factory mode a double-click on the label opens Engineering Tests too.
    utag_label->installEventFilter(this);
    edt_utag = named(new QLineEdit, "edt_utag");
    edt_utag->setMaxLength(10);
    web->addWidget(utag_label, 4, 0);
    web->addWidget(edt_utag, 4, 1);
    lb_phase = new QLabel("SP:");
    edt_phase = named(new QLineEdit, "edt_phase");
    edt_phase->setMaxLength(3);
    web->addWidget(lb_phase, 5, 0);
    web->addWidget(edt_phase, 5, 1);
    left->addLayout(web);

    // Channels.
    auto boxes = [&](const char* title, const char* name, const char* prefix,
                     std::array<QCheckBox*, 6>& b) {
        auto* g = named(new QGroupBox(title), name);
        auto* gl = new QHBoxLayout(g);
        for (int i = 0; i < 6; ++i) {
            // Captions and object names count from 1, the array from 0: index 2 is the box "3",
            // named ckc_3 among the channel enables.
            b[size_t(i)] = named(new QCheckBox(QString::number(i + 1)),
                                 std::string(prefix) + std::to_string(i + 1));
            gl->addWidget(b[size_t(i)]);
        }
        right->addWidget(g);
        return g;
    };
    boxes("Channel Enables", "grp_enables", "ckc_", ckc);
    grp_preamp = boxes("Preamp Enables", "grp_preamp", "ckp_", ckp);
    grp_special = boxes("Special Input Select", "grp_special", "ckm_", ckm);
    // Uses clicked and not toggled, so that setting the boxes in fill() does not count as the user
    // enabling a channel.
    for (int i = 0; i < 6; ++i)
        connect(ckc[size_t(i)], &QCheckBox::clicked, this, [this, i] { ckc_1Click(i); });

    // Here the array index is both the stored value and the suffix of the name: mux1_2 is
    // "Calibrator Output" and stands for f.mux1 == 2.
    auto four = [&](const char* title, const char* name, const char* prefix,
                    std::array<QRadioButton*, 4>& b, std::array<const char*, 4> texts) {
        auto* g = named(new QGroupBox(title), name);
        auto* gl = new QVBoxLayout(g);
        for (int i = 0; i < 4; ++i) {
            b[size_t(i)] =
                named(new QRadioButton(texts[size_t(i)]), std::string(prefix) + std::to_string(i));
            gl->addWidget(b[size_t(i)]);
        }
        return g;
    };
    const std::array<const char*, 4> sources = {"0.05Hz", "Reference", "Calibrator Output",
                                                "Ground"};
    const std::array<const char*, 4> filters = {"All Frequencies", "100Hz", "40Hz", "20Hz"};
    grp_mux1 = four("Channels 1-3 Special Input", "grp_mux1", "mux1_", mux1, sources);
    grp_mux2 = four("Channels 4-6 Special Input", "grp_mux2", "mux2_", mux2, sources);
    auto* muxes = new QHBoxLayout;
    muxes->addWidget(grp_mux1);
    muxes->addWidget(grp_mux2);
    right->addLayout(muxes);
    auto* filts = new QHBoxLayout;
    filts->addWidget(
        four("Channels 1-3 Linear Filters Below", "grp_filt1", "filt1_", filt1, filters));
    filts->addWidget(
        four("Channels 4-6 Linear Filters Below", "grp_filt2", "filt2_", filt2, filters));
    right->addLayout(filts);

    grp_gains = named(new QGroupBox("Channel Gains"), "grp_gains");
    auto* gg = new QGridLayout(grp_gains);
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        lb_chan[size_t(i)] = named(new QLabel("Chan " + QString::fromStdString(n)), "lb_chan" + n);
        scr_g[size_t(i)] = named(new QSlider(Qt::Vertical), "scr_g" + n);
        // A starting range; fill() replaces the upper end with form.gain_max.
        scr_g[size_t(i)]->setRange(0, 7);
        // Tags are a base plus the array index, so the third channel's four widgets carry 22, 32,
        // 42 and 52.
        scr_g[size_t(i)]->setProperty("tag", 20 + i);
        lb_chan[size_t(i)]->setProperty("tag", 30 + i);
        lb_volt[size_t(i)] = named(new QLabel, "lb_volt" + n);
        lb_volt[size_t(i)]->setProperty("tag", 40 + i);
        lb_gain[size_t(i)] = named(new QLabel, "lb_gain" + n);
        lb_gain[size_t(i)]->setProperty("tag", 50 + i);
        gg->addWidget(lb_chan[size_t(i)], 0, i);
        gg->addWidget(scr_g[size_t(i)], 1, i);
        gg->addWidget(lb_volt[size_t(i)], 2, i);
        gg->addWidget(lb_gain[size_t(i)], 3, i);
        connect(scr_g[size_t(i)], &QSlider::valueChanged, this,
                [this, i](int v) { scr_g1Change(i, v); });
    }
    lb_warning = named(new QLabel("WARNING: NON-STANDARD GAIN SETTINGS"), "lb_warning");
    lb_warning->setStyleSheet("color: red");
    gg->addWidget(lb_warning, 4, 0, 1, 6);
    right->addWidget(grp_gains);

    grp_sensors = named(new QGroupBox("Sensor Identifications"), "grp_sensors");
    auto* sg = new QGridLayout(grp_sensors);
    cb_sa = named(new QComboBox, "cb_sa");
    cb_sb = named(new QComboBox, "cb_sb");
    for (QComboBox* c : {cb_sa, cb_sb})
        c->addItems({"None", "DS1822 Serial/Temperature"});
    sg->addWidget(new QLabel("Sensor A"), 0, 0);
    sg->addWidget(cb_sa, 0, 1);
    sg->addWidget(new QLabel("Sensor B"), 1, 0);
    sg->addWidget(cb_sb, 1, 1);
    right->addWidget(grp_sensors);

    auto* buttons = new QHBoxLayout;
    bt_gain = named(new QPushButton("Scaling"), "bt_gain");
    bt_special = named(new QPushButton("Engineering Tests"), "bt_special");
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    buttons->addWidget(bt_gain);
    buttons->addWidget(bt_special);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    right->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(bt_gain, &QPushButton::clicked, this, &Tgprogdlg::open_scaling);
    connect(bt_special, &QPushButton::clicked, this, &Tgprogdlg::bt_specialClick);

    // Both are children of this dialog, so they are deleted with it and reused between openings.
    scaledlg = new Tscaledlg(this);
    engtestdlg = new Tengtestdlg(this);
}

// Rewrites the text beside the bars from their current positions. loading_ does not hold it back,
// so it also runs for bars that move during fill().
void Tgprogdlg::labels() {
    lb_clkto->setText(QString::number(scr_clkto->value()) + "sec");
    lb_coldto->setText(QString::number(scr_coldto->value()) + "min");
    lb_servto->setText(QString::number(scr_servto->value()) + "sec");
    // One step is 10 microseconds: position 25 reads 250 and the top position, 600, reads 6000.
    // Position 0 is shown as a word.
    lb_drift->setText(scr_drift->value() == 0 ? QString("Off")
                                              : QString::number(scr_drift->value() * 10) +
                                                    QString::fromUtf8("\u00b5s"));
    lb_jfilt->setText(QString::number(scr_jfilt->value()));
    lb_jthresh->setText(QString::number(scr_jthresh->value()) + QString::fromUtf8("\u00b5s"));
    lb_ivco->setText(QString::number(scr_ivco->value()));
    lb_caloff->setText(QString::number(scr_caloff->value()));
    static const char* const kRates[] = {"250 SPS", "500 SPS", "1000 SPS"};
    // The bar's range of 0 to 2 keeps the index inside the table; position 1 gives "500 SPS".
    // Range and table have to change together.
    lb_hf->setText(kRates[scr_hf->value()]);
}

// Redraws the gain controls from the form. It leaves loading_ false, so a caller that needs the
// guard has to finish its guarded work first, as fill() does.
void Tgprogdlg::show_gains() {
    for (int i = 0; i < 6; ++i) {
        const bool v = form.newer && form.gain_visible[size_t(i)];
        for (QWidget* w :
             {static_cast<QWidget*>(scr_g[size_t(i)]), static_cast<QWidget*>(lb_chan[size_t(i)]),
              static_cast<QWidget*>(lb_volt[size_t(i)]), static_cast<QWidget*>(lb_gain[size_t(i)])})
            w->setVisible(v);
        const int code = form.f.gain[size_t(i)];
        // setValue() emits valueChanged on a change. Without the guard, scr_g1Change() would pass
        // the code back to the form and call this method again from inside the loop.
        loading_ = true;
        scr_g[size_t(i)]->setValue(code);
        loading_ = false;
        // Both texts come from the form's code and not from the slider, which clamps what it is
        // given to its range.
        lb_volt[size_t(i)]->setText(qs(voltage_label(code)));
        lb_gain[size_t(i)]->setText(qs(gain_label(code)));
    }
    // The form chooses these two captions; the other four keep the text set in the constructor.
    lb_chan[0]->setText(qs(form.chan1_label));
    lb_chan[3]->setText(qs(form.chan4_label));
    lb_warning->setVisible(form.newer && form.warning_visible);
}

void Tgprogdlg::fill() {
    loading_ = true;
    const TGprogFields& f = form.f;
    scr_clkto->setValue(f.clkto);
    scr_ivco->setValue(f.ivco);
    scr_servto->setValue(f.servto);
    scr_drift->setValue(f.drift);
    scr_jfilt->setValue(f.jfilt);
    scr_jthresh->setValue(f.jthresh);
    scr_caloff->setValue(f.caloff);
    scr_coldto->setValue(f.coldto);
    scr_hf->setValue(f.hf);
    ck_gback->setChecked(f.gback);
    (f.aux ? aux_1 : aux_off)->setChecked(true);
    (f.stat ? stat_1 : stat_off)->setChecked(true);
    ck_cpwr->setChecked(f.cpwr);
    ck_link->setChecked(f.link);
    ck_showsn->setChecked(f.showsn);
    ck_fsd->setChecked(f.fsd);
    cb_wsperm->setCurrentIndex(f.wsperm);
    for (size_t i = 0; i < 6; ++i) {
        ckc[i]->setChecked(f.ckc[i]);
        ckp[i]->setChecked(f.ckp[i]);
        ckm[i]->setChecked(f.ckm[i]);
        // Set before show_gains() places the sliders, since a code above the maximum would be
        // clamped. Lowering the maximum can itself move a slider and emit valueChanged, which
        // loading_ keeps away from the form.
        scr_g[i]->setMaximum(form.gain_max);
    }
    // These four values index arrays of four, so form.f must hold 0 to 3 in them. Checking one
    // button clears the others in its group.
    mux1[size_t(f.mux1)]->setChecked(true);
    mux2[size_t(f.mux2)]->setChecked(true);
    filt1[size_t(f.filt1)]->setChecked(true);
    filt2[size_t(f.filt2)]->setChecked(true);
    edt_wport->setText(qs(f.wport));
    edt_utag->setText(qs(f.utag));
    edt_phase->setText(qs(f.phase));
    cb_sa->setCurrentIndex(f.sa);
    cb_sb->setCurrentIndex(f.sb);
    loading_ = false;
    // A bar already at the loaded value emits no signal, so the labels are written here in any
    // case.
    labels();
    show_gains();
}

// Gain codes are not read here, because scr_g1Change() has already given them to the form. Hidden
// controls are read as well. A value outside its bar's range comes back clamped: a coldto of 10
// would be read as 20.
void Tgprogdlg::read_controls() {
    TGprogFields& f = form.f;
    f.clkto = scr_clkto->value();
    f.ivco = scr_ivco->value();
    f.servto = scr_servto->value();
    f.drift = scr_drift->value();
    f.jfilt = scr_jfilt->value();
    f.jthresh = scr_jthresh->value();
    f.caloff = scr_caloff->value();
    f.coldto = scr_coldto->value();
    f.hf = scr_hf->value();
    f.gback = ck_gback->isChecked();
    f.aux = aux_1->isChecked() ? 1 : 0;
    f.stat = stat_1->isChecked() ? 1 : 0;
    f.cpwr = ck_cpwr->isChecked();
    f.link = ck_link->isChecked();
    f.showsn = ck_showsn->isChecked();
    f.fsd = ck_fsd->isChecked();
    f.wsperm = cb_wsperm->currentIndex();
    for (size_t i = 0; i < 6; ++i) {
        f.ckc[i] = ckc[i]->isChecked();
        f.ckp[i] = ckp[i]->isChecked();
        f.ckm[i] = ckm[i]->isChecked();
    }
    for (int i = 0; i < 4; ++i) {
        // If no button of a group is checked, the old value stands.
        if (mux1[size_t(i)]->isChecked()) f.mux1 = i;
        if (mux2[size_t(i)]->isChecked()) f.mux2 = i;
        if (filt1[size_t(i)]->isChecked()) f.filt1 = i;
        if (filt2[size_t(i)]->isChecked()) f.filt2 = i;
    }
    f.wport = ss(edt_wport->text());
    f.utag = ss(edt_utag->text());
    f.phase = ss(edt_phase->text());
    f.sa = cb_sa->currentIndex();
    f.sb = cb_sb->currentIndex();
}

// The form is opened first because the visibility below depends on its flags. If open() returns
// false, ctx_ stays null and no dialog appears. ctx must stay alive until exec() returns.
void Tgprogdlg::edit_global_programming(TDeviceContext& ctx) {
    bt_special->setVisible(ctx.s.factory_mode);
    bt_special->setEnabled(ctx.s.factory_mode);
    factory_ = ctx.s.factory_mode;
    if (!form.open(ctx)) return;
    ctx_ = &ctx;
    CancelBtn->setVisible(form.cancel_visible);
    // The two lists are complements, controls of the older model and of the newer one, switched by
    // the same flag.
    const bool older = !form.newer;
    for (QWidget* w : {static_cast<QWidget*>(grp_special), static_cast<QWidget*>(grp_aux),
                       static_cast<QWidget*>(grp_stat), static_cast<QWidget*>(grp_mux1),
                       static_cast<QWidget*>(grp_mux2), static_cast<QWidget*>(grp_preamp),
                       static_cast<QWidget*>(scr_caloff), static_cast<QWidget*>(lb_caloff),
                       static_cast<QWidget*>(lb_caloff2), static_cast<QWidget*>(ck_cpwr),
                       static_cast<QWidget*>(ck_link), static_cast<QWidget*>(ck_showsn)})
        w->setVisible(older);
    for (QWidget* w : {static_cast<QWidget*>(grp_gains), static_cast<QWidget*>(scr_hf),
                       static_cast<QWidget*>(lb_hf), static_cast<QWidget*>(lb_hf2),
                       static_cast<QWidget*>(grp_sensors)})
        w->setVisible(form.newer);
    lb_wport->setVisible(form.wport_visible);
    edt_wport->setVisible(form.wport_visible);
    ck_fsd->setVisible(form.fsd_visible);
    lb_wsperm->setVisible(form.newer);
    cb_wsperm->setVisible(form.newer);
    lb_phase->setVisible(form.expert);
    edt_phase->setVisible(form.expert);
    // Outside expert mode only part of the record may be changed here.
    const bool ex = ctx.s.expert_mode;
    bt_gain->setEnabled(ex);
    // Index 2 is the "Calibrator Output" choice; the other three inputs stay selectable.
    mux1[2]->setEnabled(ex);
    mux2[2]->setEnabled(ex);
    panel->setEnabled(ex);
    ck_gback->setEnabled(ex);
    fill();
    setWindowTitle(qs(form.caption));
    exec();
    // From here on done() skips the apply and open_scaling() does nothing.
    ctx_ = nullptr;
}

// A refused apply returns before the base class is called, so exec() keeps running with the user's
// input in place. A reject skips both the read and the apply.
void Tgprogdlg::done(int r) {
    if (r == QDialog::Accepted && ctx_) {
        read_controls();
        if (!form.apply(*ctx_)) return; // the message was shown; the dialog stays open
    }
    QDialog::done(r);
}

bool Tgprogdlg::eventFilter(QObject* o, QEvent* e) {
    if (o == utag_label_ && e->type() == QEvent::MouseButtonDblClick && factory_) {
        bt_specialClick();
        // Returning true ends the event here, so the label does not see the double-click.
        return true;
    }
    return QDialog::eventFilter(o, e);
}

// The box has already changed when clicked arrives, so isChecked() is the new state. The redraw is
// for the newer model, whose slider visibility comes from the form.
void Tgprogdlg::ckc_1Click(int ch) {
    form.enable_clicked(ch, ckc[size_t(ch)]->isChecked());
    if (form.newer) show_gains();
}

// The form has the last word: show_gains() writes its code back, so the slider moves off v if the
// form settled on another code. The first test drops moves made by the program.
void Tgprogdlg::scr_g1Change(int ch, int v) {
    if (loading_ || !form.newer) return;
    form.gain_moved(ch, v);
    show_gains();
}

// Scaling needs a device context, and there is one just while edit_global_programming() runs.
void Tgprogdlg::open_scaling() {
    if (!ctx_) return;
    scaledlg->open_scaling(*ctx_);
}

// Loads the boxes from the form at each opening, so ticks left from a cancelled visit do not show
// up again. After Apply the gains are redrawn from the form with the new switches in force.
void Tgprogdlg::bt_specialClick() {
    engtestdlg->ck_gtest->setChecked(form.switches().gain_test_mode);
    engtestdlg->ck_allgains->setChecked(form.switches().all_gains_enabled);
    if (engtestdlg->exec() != QDialog::Accepted) return;
    form.set_switches(engtestdlg->ck_gtest->isChecked(), engtestdlg->ck_allgains->isChecked());
    show_gains();
}
