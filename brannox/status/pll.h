// The PLL Status window (status block 5).
#pragma once

#include "brannox/status/statfamily.h"

// The constructor sets the label pointers, and refresh_pll_status writes through them whether the
// window is showing or hidden.
class Tplldlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tplldlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_pll_status();
    void show_pll_status() { show_status(); }

    QLabel* lb_state;
    QLabel* lb_ivco;
    QLabel* lb_terr;
    QLabel* lb_rms;
    QLabel* lb_best;
    QLabel* lb_since;
    QLabel* lb_vco;
    QPushButton* OKBtn;
};
