/*
 * Builds the data port dialog and carries values between its widgets and form, which holds the
 * settings and decides what is allowed. edit_data_ports() sets ctx_, opens the form and runs the
 * dialog modally; ctx_ is null again once it returns. Presets and tab changes follow one path:
 * read_controls() takes the widgets into form.f, a form method works on it, and fill() shows the
 * result. loading_ keeps tab changes made by the code from being handled as the user's. Closing
 * goes through done(), which can refuse an OK.
 */
#include "brannox/devicedlg/qt/alllink.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {

// The bars count in tenths, so 25 is shown as "2.5".
QString tenths(int v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v / 10.0);
    return QString::fromLatin1(b);
}

} // namespace

Talllogdlg::Talllogdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Data Port Parameters");
    auto* lay = new QVBoxLayout(this);
    tab_log = named(new QTabBar, "tab_log");
    for (const char* t : {"Data 1", "Data 2", "Data 3", "Data 4"})
        tab_log->addTab(t);
    lay->addWidget(tab_log);

    auto* flags = new QGroupBox("Flags");
    auto* fl = new QGridLayout(flags);
    // Running position in a grid of three columns, captured by reference: the seventh box has n =
    // 6 and lands in row 2, column 0.
    int n = 0;
    auto check = [&](QGridLayout* g, const char* caption, const char* name) {
        auto* b = named(new QCheckBox(caption), name);
        g->addWidget(b, n / 3, n % 3);
        ++n;
        return b;
    };
    ck_flood = check(fl, "Link Flooding", "ck_flood");
    ck_freeze = check(fl, "Stop Data Output", "ck_freeze");
    ck_stop = check(fl, "Stop Data Generation", "ck_stop");
    ck_old = check(fl, "Keep Oldest Data", "ck_old");
    ck_piggy = check(fl, "Piggyback Status", "ck_piggy");
    ck_ffa = check(fl, "Flush Fault Alert", "ck_ffa");
    ck_hot = check(fl, "Hotswap Enable", "ck_hot");
    ck_96 = check(fl, "Send Base-96", "ck_96");
    lay->addWidget(flags);

    auto* ex = new QGroupBox("Exclude Blockettes");
    auto* el = new QGridLayout(ex);
    // The second group has its own grid; without the reset its first box would start at row 2,
    // column 2.
    n = 0;
    ck_gps = check(el, "GPS Power", "ck_gps");
    ck_dig = check(el, "Digitizer Phase", "ck_dig");
    ck_chrg = check(el, "SMU Charging Phase", "ck_chrg");
    ck_cal = check(el, "Calibration", "ck_cal");
    ck_cfg = check(el, "Configuration Change", "ck_cfg");
    lay->addWidget(ex);

    auto* sl = new QGridLayout;
    int row = 0;
    // lb refers to the member pointer itself, so the helper fills in both the bar, by its return
    // value, and the label.
    auto slider = [&](const char* caption, const char* name, const char* label, int lo, int hi,
                      QLabel*& lb) {
        sl->addWidget(new QLabel(caption), row, 0);
        auto* s = named(new QScrollBar(Qt::Horizontal), name);
        s->setRange(lo, hi);
        s->setMinimumWidth(220);
        sl->addWidget(s, row, 1);
        lb = named(new QLabel, label);
        // The row advances with the last of the three cells, which keeps caption, bar and value on
        // one line.
        sl->addWidget(lb, row++, 2);
        // Connected after setRange(), which can move the value from 0 to the new minimum and emit
        // valueChanged. labels() touches every value label, and those of later rows do not exist
        // yet at this point.
        connect(s, &QScrollBar::valueChanged, this, [this] { labels(); });
        return s;
    };
    scr_rsmin = slider("Min. Retransmit Timeout", "scr_rsmin", "lb_rsmin", 2, 2400, lb_rsmin);
    scr_rsmax = slider("Max. Retransmit Timeout", "scr_rsmax", "lb_rsmax", 2, 2400, lb_rsmax);
    scr_gpto = slider("Group Timeout", "scr_gpto", "lb_gpto", 2, 300, lb_gpto);
    scr_gpsz = slider("Group Size", "scr_gpsz", "lb_gpsz", 0, 128, lb_gpsz);
    scr_win = slider("Window Size", "scr_win", "lb_win", 1, 128, lb_win);
    scr_ato = slider("Ack Timeout", "scr_ato", "lb_ato", 2, 300, lb_ato);
    scr_acnt = slider("Ack Count", "scr_acnt", "lb_acnt", 1, 128, lb_acnt);
    // This row is built by hand because its caption must be kept in a member: edit_data_ports()
    // hides it together with the bar and the value.
    lb_mtu2 = named(new QLabel("Max Packet Size"), "lb_mtu2");
    sl->addWidget(lb_mtu2, row, 0);
    scr_mtu = named(new QScrollBar(Qt::Horizontal), "scr_mtu");
    // In units of four, so 69 to 144 is shown as 276 to 576. fill() later replaces the minimum
    // with the form's own.
    scr_mtu->setRange(69, 144);
    sl->addWidget(scr_mtu, row, 1);
    lb_mtu = named(new QLabel, "lb_mtu");
    sl->addWidget(lb_mtu, row++, 2);
    connect(scr_mtu, &QScrollBar::valueChanged, this, [this] { labels(); });
    scr_full = slider("Buffer Alert Level", "scr_full", "lb_full", 0, 100, lb_full);
    lay->addLayout(sl);

    auto* share = new QHBoxLayout;
    share->addWidget(new QLabel("Packet Buffer %"));
    lb_perc = named(new QLabel, "lb_perc");
    share->addWidget(lb_perc);
    scr_perc_up = named(new QToolButton, "scr_perc_up");
    scr_perc_down = named(new QToolButton, "scr_perc_down");
    scr_perc_up->setArrowType(Qt::UpArrow);
    scr_perc_down->setArrowType(Qt::DownArrow);
    share->addWidget(scr_perc_up);
    share->addWidget(scr_perc_down);
    lb_total = named(new QLabel("Total"), "lb_total");
    share->addWidget(lb_total);
    pb_total = named(new QProgressBar, "pb_total");
    pb_total->setRange(0, 100);
    share->addWidget(pb_total);
    lay->addLayout(share);

    auto* edits = new QHBoxLayout;
    ck_flush = named(new QCheckBox("Flush Data older than:"), "ck_flush");
    edits->addWidget(ck_flush);
    edt_old = named(new QLineEdit, "edt_old");
    edits->addWidget(edt_old);
    edits->addWidget(new QLabel("minutes   Max Bytes/Sec"));
    edt_max = named(new QLineEdit, "edt_max");
    edits->addWidget(edt_max);
    lay->addLayout(edits);

    auto* presets = new QHBoxLayout;
    bt_std = named(new QPushButton("Standard"), "bt_std");
    bt_vsat = named(new QPushButton("VSAT"), "bt_vsat");
    bt_crell = named(new QPushButton("Crell"), "bt_crell");
    bt_pots = named(new QPushButton("POTS"), "bt_pots");
    for (QPushButton* b : {bt_std, bt_vsat, bt_crell, bt_pots})
        presets->addWidget(b);
    presets->addStretch(1);
    bt_ok = named(new QPushButton("OK"), "bt_ok");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    presets->addWidget(bt_ok);
    presets->addWidget(bt_cancel);
    lay->addLayout(presets);

    // accept() and reject() both end in done(), where an OK is checked before the dialog may
    // close.
    connect(bt_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(scr_perc_up, &QToolButton::clicked, this, &Talllogdlg::scr_percUpClick);
    connect(scr_perc_down, &QToolButton::clicked, this, &Talllogdlg::scr_percDownClick);
    // clicked is emitted for the user's action and not for setChecked(), so fill() does not
    // trigger this handler.
    connect(ck_96, &QCheckBox::clicked, this, &Talllogdlg::ck_96Click);
    // The tab change is refused (the bar put back) when the shown tab has a bad field.
    connect(tab_log, &QTabBar::currentChanged, this, &Talllogdlg::tab_logChanging);
    auto preset = [this](TDataPortPreset p) {
        // The entries are read first so that whatever the preset leaves alone survives the fill()
        // that follows.
        read_controls();
        form.preset(*ctx_, p);
        fill();
    };
    // The capture copies preset, a local of the constructor that is gone by the time the button is
    // pressed.
    connect(bt_std, &QPushButton::clicked, this, [=] { preset(TDataPortPreset::standard); });
    connect(bt_vsat, &QPushButton::clicked, this, [=] { preset(TDataPortPreset::vsat); });
    connect(bt_crell, &QPushButton::clicked, this, [=] { preset(TDataPortPreset::crell); });
    connect(bt_pots, &QPushButton::clicked, this, [=] { preset(TDataPortPreset::pots); });
}

// Rewrites all the value labels whichever bar moved. Timeouts are in tenths, so 2 to 2400 reads
// 0.2 to 240.0.
void Talllogdlg::labels() {
    lb_rsmin->setText(tenths(scr_rsmin->value()));
    lb_rsmax->setText(tenths(scr_rsmax->value()));
    lb_gpto->setText(tenths(scr_gpto->value()));
    lb_ato->setText(tenths(scr_ato->value()));
    lb_gpsz->setText(QString::number(scr_gpsz->value()));
    lb_win->setText(QString::number(scr_win->value()));
    lb_acnt->setText(QString::number(scr_acnt->value()));
    lb_mtu->setText(QString::number(scr_mtu->value() * 4));
    // Zero switches the alert off and is shown as a word instead of 0%.
    lb_full->setText(scr_full->value() == 0 ? QString("Off")
                                            : QString::number(scr_full->value()) + "%");
}

void Talllogdlg::fill() {
    loading_ = true;
    const TDataPortFields& f = form.f;
    const std::pair<QCheckBox*, bool> boxes[] = {
        {ck_flood, f.flood}, {ck_flush, f.flush}, {ck_freeze, f.freeze}, {ck_stop, f.stop},
        {ck_old, f.old},     {ck_piggy, f.piggy}, {ck_ffa, f.ffa},       {ck_hot, f.hot},
        {ck_96, f.b96},      {ck_gps, f.gps},     {ck_dig, f.dig},       {ck_chrg, f.chrg},
        {ck_cal, f.cal},     {ck_cfg, f.cfg}};
    for (const auto& [b, v] : boxes)
        b->setChecked(v);
    ck_96->setVisible(form.b96_visible);
    // The minimum has to be set before the value. With an old minimum of 100 and a new one of 69,
    // a value of 80 set first would be pushed up to 100.
    scr_mtu->setMinimum(form.mtu_min);
    const std::pair<QScrollBar*, int> bars[] = {
        {scr_rsmin, f.rsmin}, {scr_rsmax, f.rsmax}, {scr_gpto, f.gpto},
        {scr_ato, f.ato},     {scr_gpsz, f.gpsz},   {scr_win, f.win},
        {scr_acnt, f.acnt},   {scr_mtu, f.mtu},     {scr_full, f.full}};
    // A bar clamps a value outside its range, and the next read_controls() takes the clamped value
    // into the form.
    for (const auto& [b, v] : bars)
        b->setValue(v);
    edt_old->setText(qs(f.old_minutes));
    edt_max->setText(qs(f.max_rate));
    lb_perc->setText(QString::number(form.perc_label));
    for (QWidget* w : {static_cast<QWidget*>(scr_perc_up), static_cast<QWidget*>(scr_perc_down),
                       static_cast<QWidget*>(pb_total), static_cast<QWidget*>(lb_total)})
        w->setEnabled(form.perc_enabled);
    pb_total->setTextVisible(form.perc_enabled);
    setWindowTitle(qs(form.caption));
    // Called directly because a bar whose value did not change emits no signal, which would leave
    // its label empty on the first opening.
    labels();
    show_packet_total();
    loading_ = false;
}

void Talllogdlg::read_controls() {
    TDataPortFields& f = form.f;
    // Mirrors the table in fill(); a new control has to be entered in both, or its value is shown
    // but not kept. The buffer share is missing on purpose, as the arrow buttons change it in the
    // form itself.
    const std::pair<QCheckBox*, bool*> boxes[] = {
        {ck_flood, &f.flood}, {ck_flush, &f.flush}, {ck_freeze, &f.freeze}, {ck_stop, &f.stop},
        {ck_old, &f.old},     {ck_piggy, &f.piggy}, {ck_ffa, &f.ffa},       {ck_hot, &f.hot},
        {ck_96, &f.b96},      {ck_gps, &f.gps},     {ck_dig, &f.dig},       {ck_chrg, &f.chrg},
        {ck_cal, &f.cal},     {ck_cfg, &f.cfg}};
    for (const auto& [b, v] : boxes)
        *v = b->isChecked();
    const std::pair<QScrollBar*, int*> bars[] = {
        {scr_rsmin, &f.rsmin}, {scr_rsmax, &f.rsmax}, {scr_gpto, &f.gpto},
        {scr_ato, &f.ato},     {scr_gpsz, &f.gpsz},   {scr_win, &f.win},
        {scr_acnt, &f.acnt},   {scr_mtu, &f.mtu},     {scr_full, &f.full}};
    for (const auto& [b, v] : bars)
        *v = b->value();
    // The two edits are taken as raw text, whatever was typed.
    f.old_minutes = ss(edt_old->text());
    f.max_rate = ss(edt_max->text());
}

// Has the form work out the total for the current shares, then shows it and lets it decide whether
// OK can be pressed. Run it after each change of a share.
void Talllogdlg::show_packet_total() {
    form.show_packet_total(*ctx_);
    pb_total->setValue(form.total_gauge);
    pb_total->setStyleSheet(form.total_red ? "QProgressBar::chunk { background: red; }" : "");
    bt_ok->setEnabled(form.ok_enabled);
}

void Talllogdlg::edit_data_ports(TDeviceContext& ctx) {
    // The click handlers use this pointer without a test, which holds because they are reached
    // while exec() below is running.
    ctx_ = &ctx;
    form.open(ctx);
    scr_mtu->setVisible(form.mtu_visible);
    lb_mtu->setVisible(form.mtu_visible);
    lb_mtu2->setVisible(form.mtu_visible);
    bt_pots->setVisible(form.pots_visible);
    bt_cancel->setVisible(form.cancel_visible);
    // When the last opening ended on another tab, going back to the first emits currentChanged.
    // The flag stops the handler from reading the old widget contents into the freshly opened
    // form.
    loading_ = true;
    tab_log->setCurrentIndex(0);
    loading_ = false;
    fill();
    exec();
    ctx_ = nullptr;
}

void Talllogdlg::load_data_port_tab() {
    // Does nothing unless the dialog is on screen. Otherwise the shown tab is loaded again and the
    // widgets are overwritten without being read first.
    if (!ctx_ || !isVisible()) return;
    form.load_tab(*ctx_);
    fill();
}

void Talllogdlg::tab_logChanging(int next) {
    if (loading_ || !ctx_) return;
    // The bar has already moved, but the widgets still show the tab being left, so this reads that
    // tab's entries.
    read_controls();
    if (!form.change_tab(*ctx_, next)) {
        // Putting the bar back emits the same signal again from inside this handler; the flag
        // makes that inner call return at once.
        loading_ = true;
        tab_log->setCurrentIndex(form.tab);
        loading_ = false;
        return;
    }
    fill();
}

void Talllogdlg::scr_percUpClick() {
    form.perc_up(*ctx_);
    // Just the share and the total are refreshed. A full fill() would overwrite entries in the
    // other widgets that have not been read yet.
    lb_perc->setText(QString::number(form.perc_label));
    show_packet_total();
}

void Talllogdlg::scr_percDownClick() {
    form.perc_down(*ctx_);
    lb_perc->setText(QString::number(form.perc_label));
    show_packet_total();
}

void Talllogdlg::ck_96Click() {
    read_controls();
    form.set_b96(ck_96->isChecked());
    // A bar below the new minimum moves up to it and its label follows through valueChanged. The
    // form gets the moved value at the next read_controls().
    scr_mtu->setMinimum(form.mtu_min);
}

void Talllogdlg::done(int r) {
    if (r == QDialog::Accepted && ctx_) {
        // The state is tested here as well as on the button, so an accept() arriving by another
        // way is held to the same rule. Returning without the base call keeps the dialog open.
        if (!form.ok_enabled) return; // the shares pass the whole buffer
        read_controls();
        if (!form.ok(*ctx_)) return; // the message was shown; the dialog stays open
    }
    // Cancelling comes straight here, without reading the widgets or calling form.ok().
    QDialog::done(r);
}
