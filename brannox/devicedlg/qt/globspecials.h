// The Engineering Tests dialog: two switches kept for the program's run.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

class Tengtestdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tengtestdlg(QWidget* parent = nullptr);
    QCheckBox* ck_gtest;
    QCheckBox* ck_allgains;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};
