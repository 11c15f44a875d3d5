// Page 2, "Clock": the GPS receiver's status in a chosen coordinate form, its
// identification texts, the satellites it uses and the phase-locked loop.
// The texts come from the core's page logic over the selected station's
// record.
#pragma once

#include <QWidget>
#include <array>

#include "mirva2/core/clockpage.h"

class QGroupBox;
class QLabel;
class QPainter;
class QRadioButton;
class QTableWidget;

// The sky map as `look` says, with the box's corner at the painter's origin;
// nothing lands outside the box, whatever the dots' places and sizes.
void paint_sky_map(QPainter& painter, const TSkyMapLook& look);

// The sky map box (180 x 180). It paints the look the page last gave it, so
// painting it changes no control.
class TSkyMapBox : public QWidget {
  public:
    static constexpr int kSide = 180;
    explicit TSkyMapBox(QWidget* parent = nullptr);
    // Repainted only when the look differs from the one shown.
    void set_look(TSkyMapLook look);
    const TSkyMapLook& look() const { return look_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    TSkyMapLook look_;
};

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
    TSkyMapBox* clockpb_sky;

  private:
    int station_ = -1;
};
