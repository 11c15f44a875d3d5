/*
 * Two windows show measurements and get their data in different ways. The aux window reads its
 * block from the shared environment, and does so only while visible. The serial sensor window is
 * handed a block, decodes it into records_ whether or not it shows, and draws the record of the
 * selected tab, so a tab change redraws from records_ without a new block.
 */
#include "brannox/status/auxstat.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"

Tauxstatdlg::Tauxstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tauxstatdlg", "Aux A/D Data Samples", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        const std::string caption = "Conversion " + std::to_string(i + 1);
        const std::string name = "lb_conv" + std::to_string(i + 1);
        lb_conv[i] = value_row(g, i, caption.c_str(), name.c_str());
        show_value(lb_conv[i], "0");
    }
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
}

void Tauxstatdlg::refresh_aux_ad_status() {
    if (!isVisible()) return;
    // When no samples are taken the labels keep their previous values.
    if (!take_aux_ad_samples(env_.d.aux_ad_status.data(), env_.d.aux_ad_status.size(), samples_))
        return;
    for (int i = 0; i < 8; ++i)
        show_value(lb_conv[i], std::to_string(samples_[size_t(i)]));
}

Tssstatdlg::Tssstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tssstatdlg", "Serial Sensor", parent) {
    auto* lay = new QVBoxLayout(this);
    tab_phy = named(new QTabBar, "tab_phy");
    tab_phy->addTab("Serial 1");
    tab_phy->addTab("Serial 2");
    lay->addWidget(tab_phy);
    auto* g = new QGridLayout;
    lb_type = value_row(g, 0, "Type:", "lb_type");
    lb_press = value_row(g, 1, "Pressure:", "lb_press");
    lb_itemp = value_row(g, 2, "Int. Temp.", "lb_itemp");
    lb_hum = value_row(g, 3, "Humidity", "lb_hum");
    lb_etemp = value_row(g, 4, "Ext. Temp.", "lb_etemp");
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // Connected last because the first addTab already emits currentChanged, and show_selected
    // would then write through label pointers not yet set.
    connect(tab_phy, &QTabBar::currentChanged, this, &Tssstatdlg::tab_phyChange);
}

void Tssstatdlg::refresh_serial_sensor_status(const uint8_t* block, size_t length) {
    if (decode_serial_sensor_status(block, length, records_) == TSerialSensorDecode::shown)
        show_selected();
}

void Tssstatdlg::clear_serial_sensor_status() {
    // Resetting the records along with the labels keeps a later tab change from bringing old
    // readings back.
    records_ = {};
    for (QLabel* l : {lb_type, lb_press, lb_itemp, lb_hum, lb_etemp})
        show_value(l, "");
}

void Tssstatdlg::show_serial_sensor_status() {
    // A window already on screen keeps its readings; clearing here would blank it until the next
    // block.
    if (isVisible()) return;
    clear_serial_sensor_status();
    show_status();
}

void Tssstatdlg::show_selected() {
    // With no current tab the index is -1, which falls back to the first record.
    const int tab = tab_phy->currentIndex() == 1 ? 1 : 0;
    const TSerialSensorView v = serial_sensor_view(records_[size_t(tab)]);
    show_value(lb_type, v.type);
    show_value(lb_press, v.pressure);
    show_value(lb_itemp, v.internal_temperature);
    show_value(lb_hum, v.humidity);
    show_value(lb_etemp, v.external_temperature);
}
