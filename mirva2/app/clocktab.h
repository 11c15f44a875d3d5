// Page 2, "Clock": the GPS receiver's status in a chosen coordinate form, its
// identification texts, the satellites it uses and the phase-locked loop.
// The texts come from the core's page logic over the selected station's
// record.
#pragma once

#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;
class QRadioButton;
class QTableWidget;

class TClockPage : public QWidget {
  public:
    explicit TClockPage(QWidget* parent = nullptr);

    void show_clock_page(int index);
    void fill_gps_group(int index);
    void fill_satellite_grid(int index);
    void fill_pll_group(int index);
    void set_coordinate_format(int index, int tag);
    void init_satellite_grid();

    QGroupBox* clockgrp_id;
    QGroupBox* clockgrp_gps;
    QGroupBox* clockgrp_sat;
    QGroupBox* clockgrp_pll;
    std::array<QLabel*, 9> clocklb{};
    std::array<QRadioButton*, 3> clockrb_format{};
    QLabel *gpslb_time, *gpslb_date, *gpslb_fix, *gpslb_height, *gpslb_lat, *gpslb_lon;
    QLabel *gpslb_power_caption, *gpslb_power, *gpslb_used, *gpslb_inview, *gpslb_checksum;
    QLabel* gpslb_mark;
    QLabel *plllb_state, *plllb_initial, *plllb_error, *plllb_rms, *plllb_best, *plllb_since;
    QLabel* plllb_control;
    QTableWidget* clockgrd_sat;

  private:
    int station_ = -1;
};
