// The Aux A/D Data window (status block 18) and the Serial Sensor window
// (status block 19): the slow auxiliary measurements.
#pragma once

#include <array>

#include "brannox/status/model/auxstat.h"
#include "brannox/status/statfamily.h"

class QTabBar;

class Tauxstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tauxstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Takes the record's samples while the window shows.
    void refresh_aux_ad_status();
    void show_aux_ad_status() { show_status(); }

    QLabel* lb_conv[8];
    QPushButton* OKBtn;

  private:
    std::array<int32_t, 8> samples_{};
};

class Tssstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tssstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // The block handed over in place with its length.
    void refresh_serial_sensor_status(const uint8_t* block, size_t length);
    void clear_serial_sensor_status();
    // When hidden: cleared, then shown.
    void show_serial_sensor_status();
    void tab_phyChange() { show_selected(); }

    QTabBar* tab_phy;
    QLabel* lb_type;
    QLabel* lb_press;
    QLabel* lb_itemp;
    QLabel* lb_hum;
    QLabel* lb_etemp;
    QPushButton* OKBtn;

  private:
    void show_selected();

    TSerialSensorRecords records_{};
};
