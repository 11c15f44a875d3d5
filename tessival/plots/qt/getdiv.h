// The "Gain" dialog of a trace: its edit shows 1 / gain, which the buttons
// step and set; "Apply" returns the new gain.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace tess {

class Tdetdivdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tdetdivdlg(QWidget* parent = nullptr);
    // Shows x = 1 / gain for the named trace.
    void start(const std::string& trace_name, double gain);
    // The gain after "Apply": 1 / the edit's number when that is a number
    // of magnitude above 1e-7, else the gain shown at the start.
    double result_gain() const;

    QLineEdit* edt_gain;
    // Up/down pairs: x 10 / % 10, x 3 / % 3, x 2 / % 2, +-0.1, +-0.01, +-0.001.
    QToolButton *sb_10_up, *sb_10_down, *sb_3_up, *sb_3_down, *sb_2_up, *sb_2_down;
    QToolButton *sb_0p1_up, *sb_0p1_down, *sb_0p01_up, *sb_0p01_down, *sb_0p001_up, *sb_0p001_down;
    QPushButton *bt_10, *bt_3, *bt_1, *bt_recip, *bt_invert;
    QPushButton *bt_apply, *bt_cancel;

  private:
    double value() const;
    void show_value(double x);
    double gain_ = 1;
};

// change_gain: the dialog for a trace; the new gain, or the old one.
double change_gain(QWidget* parent, const std::string& trace_name, double gain);

} // namespace tess
