// "About": the program's name, product line and version.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class Taboutbox : public QDialog {
    Q_OBJECT
  public:
    explicit Taboutbox(QWidget* parent = nullptr);

    QLabel* lb_version;
    QPushButton* bt_close;
};
