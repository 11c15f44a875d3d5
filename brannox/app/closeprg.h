// The exit confirmation: "Do you really want to Exit?" with Yes and No. The
// main window reuses it for unwritten configuration changes.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class Tclosedlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tclosedlg(QWidget* parent = nullptr);

    QLabel* Label1;
    QPushButton* YesBtn;
    QPushButton* NoBtn;
};
