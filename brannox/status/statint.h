// The Status Interval dialog: 2, 5 or 10 seconds between status polls.
#pragma once

#include <QDialog>

#include "brannox/status/statfamily.h"

class QRadioButton;

class Tstatintdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tstatintdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Checks the current interval's button, shows the dialog modally and
    // takes the checked button's interval when it closes.
    void choose_status_interval();
    void prepare();
    void take_result();

    QRadioButton* rb_2;
    QRadioButton* rb_5;
    QRadioButton* rb_10;
    QRadioButton* rb_20;
    QRadioButton* rb_50;
    QRadioButton* rb_100;
    QPushButton* OKBtn;

  private:
    TStatusEnv& env_;
};
