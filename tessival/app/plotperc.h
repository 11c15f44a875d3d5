// "Plot Percentage": the size of new plot windows as a percentage of the
// desktop.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TSpinButton;

class Tplotpercdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tplotpercdlg(QWidget* parent = nullptr);
    // Shows `percent` and gives the value chosen when the window closes.
    int ask(int percent);

    QLabel* lb_value;
    TSpinButton* ud_percent;
    QPushButton* bt_ok;

  private:
    void step(bool up);
    int percent_ = 60;
};
