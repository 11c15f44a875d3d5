// "Corvenn Receiver": the UDP port on which dataloggers with a dynamic
// address announce themselves, and whether the receiver listens.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class Tpocdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tpocdlg(QWidget* parent = nullptr);
    // Fills the boxes from the program's port and shows the dialog; on Apply
    // the receiver follows the boxes.
    void show_poc_dialog();
    // Apply: refused with a message (the dialog stays) while Enable is
    // checked and the box holds no port number.
    void OKBtnClick();

    QLineEdit* spedt_port;
    QCheckBox* spck_enab;
    QPushButton* OKBtn;
};
