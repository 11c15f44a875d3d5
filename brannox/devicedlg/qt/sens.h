// The Sensor Control Configuration dialog: a thin window over
// TSensorControlForm.
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/sensform.h"

class QComboBox;
class QPushButton;
class QRadioButton;

class Tsensdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tsensdlg(QWidget* parent = nullptr);

    // The modal editor: OK queues 46 (and 26 with the warning when the lines
    // changed); anything else sends nothing.
    void edit_sensor_control(TDeviceContext& ctx);

    // The line table: combo, "5V" and "0V" of lines 1..8.
    std::array<QComboBox*, sens::kLines> cmb{};
    std::array<QRadioButton*, sens::kLines> ckh{}, ckl{};
    QPushButton *bt_STSA, *bt_GhA, *bt_GLA, *bt_OffA, *bt_sts5a;
    QPushButton *bt_STSB, *bt_GhB, *bt_GLB, *bt_OffB, *bt_sts5b;
    QPushButton *OKBtn, *CancelBtn;
    TSensorControlForm form;

    void FormShow();

  private:
    void fill();
    void read_controls();
    void preset(void (TSensorControlForm::*p)(int), int first);
};
