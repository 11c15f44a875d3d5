// Page 7, "Seed": the library's event detectors (each switched on or off
// from the grid), the control detectors, the logical channel queues with
// their record counters and the archive's written records, the 32
// communication events, and "Flush Files".
#pragma once

#include <QWidget>

#include "mirva2/core/seedpage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTableWidget;
class TMainView;

class TSeedPage : public QWidget {
  public:
    explicit TSeedPage(TMainView& view, QWidget* parent = nullptr);

    void show_seed_page(int index);
    void show_detectors(int index);
    void show_lcq_list(int index);
    void show_comm_events(int index);
    // A click on the detector grid, `row` counted from the headings' row 0.
    void toggle_detector_enable(int column, int row);
    void step_comm_event();
    void set_comm_event_state();
    void flush_station_files(int index);
    void init_seed_page();

    QGroupBox* seedgrp_detstat;
    QTableWidget* seedgrd_det;
    QGroupBox* seedgrp_ctrl;
    QTableWidget* seedgrd_ctrl;
    QGroupBox* seedgrp_mini;
    QTableWidget* seedgrd_lcq;
    QGroupBox* seedgrp_comm;
    QLabel* seedlb_bit;
    QScrollBar* seedscr_bit;
    QLineEdit* seededt_comm;
    QCheckBox* seedck_comm;
    QPushButton* seedbt_flush;

  private:
    TMainView& view_;
    // The lists of the last fetch and the station they came from.
    TSeedLists lists_;
    int fetched_ = -1;
};
