// The newer model's Fault Code window: the fault byte of the general status
// (main code and subcode), and "Clear Fault Code".
#pragma once

#include "brannox/status/statfamily.h"

class Tfaultdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tfaultdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_fault_code();
    // Refreshes, then shows the window when hidden (no forced poll).
    void show_fault_code();

    void OKBtnClick();
    void CancelBtnClick();

    QLabel* lb_main;
    QLabel* lb_sub;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

  protected:
    QString first_caption() const override { return "Fault Code"; }
};
