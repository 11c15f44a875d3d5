// The newer model's Front-End Status window (status block 21): the two
// sensor sides, each with its own PLL and health counters.
#pragma once

#include "brannox/status/statfamily.h"

class QGroupBox;
struct TFrontEndSideView;

// The labels of one side, named with the side's suffix ("lb_state_a").
struct TFrontEndLabels {
    QLabel *state, *initial_vco, *time_error, *best_vco, *since_lock, *vco_control;
    QLabel *since_resync, *resyncs, *since_boot, *comm_errors;
    QLabel *input_voltage, *sensor_bitmap, *calibrator;
    QLabel* gain_relay[3];
};

class Tfestatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tfestatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_front_end_status();
    void show_front_end_status() { show_status(); }

    QGroupBox* grp_13;
    QGroupBox* grp_46;
    TFrontEndLabels side_a{};
    TFrontEndLabels side_b{};
    QPushButton* OKBtn;

  private:
    static void fill(TFrontEndLabels& l, const TFrontEndSideView& v);
};
