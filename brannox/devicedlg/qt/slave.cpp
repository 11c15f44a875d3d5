/*
 * Edits the operating limits with eight scroll bars over TOperatingLimitsForm. Moving a bar copies
 * all the bars into form.f and then rebuilds the labels, which the form words.
 * edit_operating_limits() opens the form, fills the bars, runs the dialog and, if it was accepted,
 * reads the bars once more before form.ok(). loading_ keeps that chain still while fill() moves
 * the bars from code.
 */
#include "brannox/devicedlg/qt/slave.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;

Tslavedlg::Tslavedlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Operational Limits");
    auto* lay = new QVBoxLayout(this);
    panel = new QWidget;
    auto* grid = new QGridLayout(panel);
    int row = 0;
    auto slider = [&](const char* caption, const char* name, const char* label, int lo, int hi,
                      QLabel*& l) {
        auto* s = named(new QScrollBar(Qt::Horizontal), name);
        s->setAccessibleName(caption);
        // Set before the connect below: a range such as 125 to 250 moves the bar off 0 and emits
        // valueChanged, and read_controls() would then use bars that are not created yet.
        s->setRange(lo, hi);
        s->setMinimumWidth(200);
        l = named(new QLabel, label);
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addWidget(s, row, 1);
        grid->addWidget(l, row++, 2);
        connect(s, &QScrollBar::valueChanged, this, [this] {
            // Set by fill(), which updates the labels itself once all the bars are in place.
            if (loading_) return;
            read_controls();
            labels();
        });
        return s;
    };
    scr_maxm = slider("Maximum Main Current", "scr_maxm", "lb_maxm", 125, 250, lb_maxm);
    scr_minoff = slider("Minimum Off Time", "scr_minoff", "lb_minoff", 1, 6500, lb_minoff);
    scr_minv = slider("Minimum Voltage", "scr_minv", "lb_minv", 60, 255, lb_minv);
    scr_maxa = slider("Maximum Antenna Current", "scr_maxa", "lb_maxa", 5, 128, lb_maxa);
    scr_mint = slider("Minimum Temperature", "scr_mint", "lb_mint", -60, 0, lb_mint);
    scr_maxt = slider("Maximum Temperature", "scr_maxt", "lb_maxt", 50, 85, lb_maxt);
    scr_thyst = slider("Temperature Hysteresis", "scr_thyst", "lb_thyst", 1, 20, lb_thyst);
    scr_vhyst = slider("Voltage Hysteresis", "scr_vhyst", "lb_vhyst", 5, 20, lb_vhyst);
    // The main-current limit's switch: a tiny button without caption.
    bt_enab = named(new QPushButton, "bt_enab");
    bt_enab->setFixedSize(3, 3);
    bt_enab->setFlat(true);
    grid->addWidget(bt_enab, 0, 3);
    connect(bt_enab, &QPushButton::clicked, this, &Tslavedlg::bt_enabClick);
    lay->addWidget(panel);
    auto* foot = new QHBoxLayout;
    bt_defaults = named(new QPushButton("Defaults"), "bt_defaults");
    connect(bt_defaults, &QPushButton::clicked, this, &Tslavedlg::bt_defaultsClick);
    foot->addWidget(bt_defaults);
    lay->addLayout(foot);
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
    OKBtn->setText("Apply");
}

void Tslavedlg::FormShow() {
    setWindowTitle(qs(form.caption));
    CancelBtn->setVisible(form.cancel_visible);
    // Disables the bars and bt_enab together, as they are children of the panel; bt_defaults sits
    // outside it and needs its own call.
    panel->setEnabled(!form.read_only);
    bt_defaults->setEnabled(!form.read_only);
}

void Tslavedlg::fill() {
    loading_ = true;
    const TLimitsFields& f = form.f;
    // Can itself move the bar, for example from 250 to a new maximum of 200. Without loading_,
    // read_controls() would then overwrite form.f with the old positions before the values below
    // are taken from it.
    scr_maxm->setRange(form.maxm_min, form.maxm_max);
    const std::pair<QScrollBar*, int> values[] = {
        {scr_maxm, f.maxm}, {scr_minoff, f.minoff}, {scr_minv, f.minv},   {scr_maxa, f.maxa},
        {scr_mint, f.mint}, {scr_maxt, f.maxt},     {scr_thyst, f.thyst}, {scr_vhyst, f.vhyst}};
    // setValue() clamps to the bar's range: a minimum voltage of 40 would stand at 60, and the
    // next read_controls() would bring 60 to the form.
    for (const auto& [s, v] : values)
        s->setValue(v);
    loading_ = false;
    labels();
}

// Reads all the bars whether visible or not, so the main current is taken from its bar even while
// that is hidden.
void Tslavedlg::read_controls() {
    TLimitsFields& f = form.f;
    f.maxm = scr_maxm->value();
    f.minoff = scr_minoff->value();
    f.minv = scr_minv->value();
    f.maxa = scr_maxa->value();
    f.mint = scr_mint->value();
    f.maxt = scr_maxt->value();
    f.thyst = scr_thyst->value();
    f.vhyst = scr_vhyst->value();
}

// The texts come from the form, not from the bars, so after a bar moves read_controls() has to run
// first.
void Tslavedlg::labels() {
    const std::pair<QLabel*, std::string> texts[] = {
        {lb_minoff, form.minoff_label()}, {lb_minv, form.minv_label()},
        {lb_maxa, form.maxa_label()},     {lb_mint, form.mint_label()},
        {lb_maxt, form.maxt_label()},     {lb_thyst, form.thyst_label()},
        {lb_vhyst, form.vhyst_label()}};
    for (const auto& [l, t] : texts)
        l->setText(qs(t));
    show_main_current();
}

// Kept apart from labels() so that bt_enabClick() can refresh the main-current row alone after
// switching the limit.
void Tslavedlg::show_main_current() {
    scr_maxm->setVisible(form.main_slider_visible());
    lb_maxm->setText(qs(form.main_label()));
}

void Tslavedlg::bt_enabClick() {
    form.toggle_limit();
    show_main_current();
}

void Tslavedlg::bt_defaultsClick() {
    form.defaults();
    // The bars must follow at once, because Apply reads them back into the form and would
    // otherwise undo the defaults.
    fill();
}

void Tslavedlg::edit_operating_limits(TDeviceContext& ctx) {
    form.open(ctx);
    fill();
    FormShow();
    if (exec() != QDialog::Accepted) return;
    read_controls();
    form.ok(ctx);
}
