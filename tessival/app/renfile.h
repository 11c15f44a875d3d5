// "Rename": a new name for one miniSEED file in its own folder.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

class Trendlg : public QDialog {
    Q_OBJECT
  public:
    explicit Trendlg(QWidget* parent = nullptr);
    // Shows the current name; the new name after Apply, empty otherwise.
    std::string ask_new_name(const std::string& current);

    QLineEdit* edt_name;
    QPushButton* bt_apply;
    QPushButton* bt_cancel;
};
