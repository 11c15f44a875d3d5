// "ASL Specifications": edits the keys of section [asl] of the library's
// station.ini, one key at a time.
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

class Taslspecdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Taslspecdlg(QWidget* parent = nullptr);
    // Fills the names from the file and selects the first.
    void open_for(const std::string& ini_path);

    QComboBox* cb_name;
    QLineEdit* edt_value;
    QPushButton* bt_update;
    QPushButton* bt_delete;
    QPushButton* bt_close;

  private:
    void show_value(const QString& name);
    void update_click();
    void delete_click();
    std::string path_;
};
