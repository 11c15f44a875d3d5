// "Printing Options": the optional title of a printed plot and its colours.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tess {

class Tptitledlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tptitledlg(QWidget* parent = nullptr);
    QLineEdit* edt_ptitle = nullptr;
    QRadioButton *rb_bw = nullptr, *rb_scr = nullptr, *rb_light = nullptr;
    QPushButton *bt_print = nullptr, *bt_cancel = nullptr;

  protected:
    void showEvent(QShowEvent* e) override;
};

} // namespace tess
