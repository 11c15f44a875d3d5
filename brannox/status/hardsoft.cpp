/*
 * Shows hardware serial numbers and versions, and opens a web page when a number that can be
 * looked up is clicked. Each showing runs FormShow, which decodes the fixed values and general
 * status through hardsoft_view and passes the numbers to the label functions. Those produce a
 * TLookupLabel whose clickable flag the widget stores. A press goes through on_click to
 * open_lookup_page, which tests that flag and builds the address from a root and the label's own
 * text.
 */
#include "brannox/status/hardsoft.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/hardsoft.h"
#include "common/byteorder.h"

TLookupLabelWidget::TLookupLabelWidget(const char* name) {
    setObjectName(name);
    setAccessibleName(name);
}

void TLookupLabelWidget::show_look(const TLookupLabel& l) {
    show_value(this, l.text);
    clickable_ = l.clickable;
    const char* colour = l.colour == TLookupColour::blue  ? "blue"
                         : l.colour == TLookupColour::red ? "red"
                                                          : "grey";
    setStyleSheet(
        QString("color: %1; text-decoration: %2").arg(colour, l.underlined ? "underline" : "none"));
    setCursor(clickable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TLookupLabelWidget::mousePressEvent(QMouseEvent* e) {
    // The callback runs on a press whether or not the label is clickable; that check is made in
    // open_lookup_page. on_click may be unset, and calling an empty std::function would throw.
    if (on_click) on_click();
    QLabel::mousePressEvent(e);
}

Tinfodlg::Tinfodlg(TStatusEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
    setWindowTitle("V610 Hardware and Software");
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    // Both lambdas capture row by reference, so lookup and value lines share one counter and
    // appear in the grid in the order of the calls. The optional pointer hands back the caption
    // for lines whose caption is hidden or reworded later.
    auto lookup = [&](const char* caption, const char* name, QLabel** caption_label = nullptr) {
        auto* c = new QLabel(caption);
        auto* l = new TLookupLabelWidget(name);
        g->addWidget(c, row, 0);
        g->addWidget(l, row++, 1);
        if (caption_label) *caption_label = c;
        return l;
    };
    auto value = [&](const char* caption, const char* name, QLabel** caption_label = nullptr) {
        auto* c = new QLabel(caption);
        QLabel* l = named(new QLabel, name);
        g->addWidget(c, row, 0);
        g->addWidget(l, row++, 1);
        if (caption_label) *caption_label = c;
        return l;
    };
    lb_serial = lookup("System Serial Number:", "lb_serial");
    lb_amb = lookup("AMB Serial Number:", "lb_amb", &lbt_amb);
    lb_seis1 = lookup("Sensor A Serial Number:", "lb_seis1");
    lb_seis2 = lookup("Sensor B Serial Number:", "lb_seis2");
    lb_vap1 = lookup("VAPCHP1 Serial Number:", "lb_vap1");
    lb_vap2 = lookup("VAPCHP2 Serial Number:", "lb_vap2");
    lb_ptag = lookup("Property Tag:", "lb_ptag");
    lb_sysver = value("System Software Version", "lb_sysver");
    lb_spver = value("Slave Processor Version", "lb_spver", &lb_sp2);
    // lb_sp2 is a caption rather than a value: FormShow replaces its text with the view's
    // slave_caption.
    lb_sp2->setObjectName("lb_sp2");
    lb_pld = value("PLD Version", "lb_pld", &lbt_pld);
    lb_caltype = value("Calibrator Type", "lb_caltype");
    lb_calver = value("Calibrator Version", "lb_calver");
    lb_auxtype = value("Auxiliary Board Type", "lb_auxtype");
    lb_auxver = value("Auxiliary Board Version", "lb_auxver");
    lb_clock = value("Clock Type", "lb_clock");
    lay->addLayout(g);
    OKBtn = named(new QPushButton("Close"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    lb_serial->on_click = [this] { lb_serialClick(); };
    lb_amb->on_click = [this] { lb_ambClick(); };
    lb_seis1->on_click = [this] { lb_seis1Click(); };
    lb_seis2->on_click = [this] { lb_seis2Click(); };
    lb_vap1->on_click = [this] { lb_vap1Click(); };
    lb_vap2->on_click = [this] { lb_vap2Click(); };
    lb_ptag->on_click = [this] { lb_ptagClick(); };
}

void Tinfodlg::show_serial_number(const uint8_t* stored, TLookupLabelWidget* label) {
    label->show_look(serial_number_label(stored));
}

void Tinfodlg::show_lookup_number(uint32_t stored, TLookupLabelWidget* label) {
    label->show_look(lookup_number_label(stored));
}

void Tinfodlg::open_lookup_page(TLookupLabelWidget* label, int root_index) {
    if (!label->clickable()) return;
    // The order must match the indexes the click methods pass, from 0 for the system serial number
    // to 4 for the property tag, and root_index must stay within that range.
    const std::string roots[5] = {web_roots.digi, web_roots.amb, web_roots.sensor, web_roots.vapchp,
                                  web_roots.ptag};
    // No separator is inserted, so the root has to end with whatever must precede the number: "x/"
    // and a label reading "123" give "x/123".
    const std::string url = roots[root_index] + ss(label->text());
    if (open_url)
        open_url(url);
    else
        QDesktopServices::openUrl(QUrl(qs(url)));
}

void Tinfodlg::FormShow() {
    const uint8_t* f = env_.s.fixed_values.data();
    const THardSoftView v = hardsoft_view(f, env_.s.general_status.data(), env_.d.newer_model,
                                          env_.d.acp_present, env_.s.station_id);
    setWindowTitle(qs(v.caption));
    show_value(lb_sp2, v.slave_caption);
    for (QWidget* w : std::initializer_list<QWidget*>{lbt_amb, lb_amb, lbt_pld, lb_pld})
        w->setVisible(v.older_lines);
    // Without the older lines these two labels keep their previous texts, which cannot be seen or
    // clicked because the widgets were hidden just above.
    if (v.older_lines) {
        show_serial_number(f + 48, lb_amb);
        show_value(lb_pld, v.pld_version);
    }
    show_serial_number(f + 40, lb_serial);
    show_serial_number(f + 56, lb_seis1);
    show_serial_number(f + 64, lb_seis2);
    show_lookup_number(be32(f + 72), lb_vap1);
    show_lookup_number(be32(f + 96), lb_vap2);
    show_lookup_number(be32(f + 36), lb_ptag);
    show_value(lb_sysver, v.system_version);
    show_value(lb_spver, v.slave_version);
    show_value(lb_caltype, v.calibrator_type);
    show_value(lb_calver, v.calibrator_version);
    show_value(lb_auxtype, v.aux_type);
    show_value(lb_auxver, v.aux_version);
    show_value(lb_clock, v.clock_type);
}

void Tinfodlg::showEvent(QShowEvent* e) {
    // Filling is tied to the show event and not to the constructor, so a window that is kept and
    // shown again picks up values that arrived in the meantime.
    FormShow();
    QDialog::showEvent(e);
}
