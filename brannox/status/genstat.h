// The General Status window (status block 0) and the calls the packet engine
// makes for it.
#pragma once

#include "brannox/status/statfamily.h"

class Tgenstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tgenstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Fills the labels from the record, whether or not the window shows.
    void refresh_general_status();
    void show_general_status() { show_status(); }

    QLabel* lb_total;
    QLabel* lb_pon;
    QLabel* lb_boot;
    QLabel* lb_nboot;
    QLabel* lb_resync;
    QLabel* lb_nresync;
    QLabel* lbt_statin;
    QLabel* lb_statin;
    QLabel* lb_acok;
    QLabel* lb_in1;
    QLabel* lb_in2;
    QLabel* lb_afault;
    QLabel* lb_pwron;
    QLabel* lb_aon;
    QLabel* lb_trig;
    QLabel* lb_mag;
    QLabel* lbt_amb;
    QLabel* lb_amb;
    QPushButton* OKBtn;

  protected:
    // On the newer model the controls tagged 610 are hidden before the window shows.
    void prepare() override;
};
