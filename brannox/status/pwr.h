// The SMU Status window (status block 2) and the Misc. Analog window (status
// block 3) with its six boom bars.
#pragma once

#include "brannox/status/statfamily.h"

class Tpwrdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tpwrdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_power_supply_status();
    void show_power_supply_status() { show_status(); }

    QLabel* lb_phase;
    QLabel* lb_btemp;
    QLabel* lb_cap;
    QLabel* lb_dod;
    QLabel* lb_bvolt;
    QLabel* lb_ivolt;
    QLabel* lb_bcur;
    QLabel* lb_bpwr;
    QLabel* lb_abs;
    QLabel* lb_float;
    QLabel* lb_off1;
    QLabel* lb_off2;
    QPushButton* OKBtn;
};

class Tboomdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tboomdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_misc_analog_status();
    // Refreshes first, then shows when hidden.
    void show_misc_analog_status();

    QWidget* pb[6]; // pb1 .. pb6
    QLabel* lb_apos;
    QLabel* lb_ivolt;
    QLabel* lb_stemp;
    QLabel* lb_mcur;
    QLabel* lb_acur;
    QLabel* lb_mpwr;
    QLabel* lb_atemp;
    QLabel* lb_btemp;
    QLabel* lbt_spt; // "Calibrator Timeouts:", "Backup Voltage:" on the newer model
    QLabel* lb_spt;
    QLabel* lbt_acur;
    QLabel* lb_sacur;
    QLabel* lbt_bcur;
    QLabel* lb_sbcur;
    QPushButton* OKBtn;

  protected:
    void prepare() override;

  private:
    void paint_bar(class QPainter& p, int channel);
};
