// The Scaling dialog: the digitizer's per-channel scaling, offsets and gains,
// edited in the Global Programming working copy at once.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/gprogform.h"

class QLabel;
class QPushButton;
class QScrollBar;

class Tscaledlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tscaledlg(QWidget* parent = nullptr);
    void open_scaling(TDeviceContext& ctx);

    QScrollBar *scr_chan, *scr_freq, *scr_scale, *scr_off, *scr_gain;
    QLabel *lb_chan, *lb_freq, *lb_scale, *lb_off, *lb_gain;
    QPushButton *bt_chan, *bt_freq, *Button1, *OKBtn, *CancelBtn;
    TScalingForm form;

  private:
    void fill();
    TDeviceContext* ctx_ = nullptr;
    bool loading_ = false;
};
