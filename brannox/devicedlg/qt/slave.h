// The Operational Limits dialog: a thin window over TOperatingLimitsForm.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/slaveform.h"

class QLabel;
class QPushButton;
class QScrollBar;

class Tslavedlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tslavedlg(QWidget* parent = nullptr);

    // The modal editor: in expert mode OK queues 44; read-only it sends
    // nothing.
    void edit_operating_limits(TDeviceContext& ctx);

    QScrollBar *scr_maxm, *scr_minoff, *scr_minv, *scr_maxa, *scr_mint, *scr_maxt, *scr_thyst,
        *scr_vhyst;
    QLabel *lb_maxm, *lb_minoff, *lb_minv, *lb_maxa, *lb_mint, *lb_maxt, *lb_thyst, *lb_vhyst;
    QPushButton *bt_enab, *bt_defaults, *OKBtn, *CancelBtn;
    QWidget* panel;
    TOperatingLimitsForm form;

    void FormShow();
    void show_main_current();
    void bt_enabClick();
    void bt_defaultsClick();

  private:
    void fill();
    void read_controls();
    void labels();
    bool loading_ = false;
};
