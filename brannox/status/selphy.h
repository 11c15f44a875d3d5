// The selector "Interface": which of the datalogger's interfaces the
// Interface Status window shows.
#pragma once

#include <QDialog>

#include "brannox/status/statfamily.h"

class QRadioButton;

class Tselphydlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tselphydlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Checks the registration's interface and shows the selector modally; on
    // "Select" sets the selected interface and makes the next second poll.
    void select_status_interface();
    // The set-up alone and the result (tests drive the dialog without exec).
    void prepare();
    void take_result(int result);

    QRadioButton* rb_eth;
    QRadioButton* rb_ser1;
    QRadioButton* rb_ser2;
    QRadioButton* rb_ser3;
    QPushButton* OKBtn;

  private:
    TStatusEnv& env_;
};
