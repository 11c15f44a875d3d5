// "Add Station": a station of the station list that is not loaded yet.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class Taddstndlg : public QDialog {
    Q_OBJECT
  public:
    explicit Taddstndlg(QWidget* parent = nullptr);
    // Fills the choices and shows the dialog; the chosen name on Add, else "".
    std::string add_station_dialog();
    void stn_boxChange();

    QComboBox* stn_box;
    QLineEdit* stn_dir;
    QLineEdit* stn_desc;
    QPushButton* sabt_add;
};

// "Message Buffer Size": the depth of every station's message ring.
class QLabel;
class Tmsgdepthdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tmsgdepthdlg(QWidget* parent = nullptr);
    // The new depth on Apply, the current one on Cancel.
    uint32_t choose_message_depth(uint32_t current, bool started);

    QLabel* mbflb_size;
    QPushButton* OKBtn;

  private:
    uint32_t value_ = 128, minimum_ = 64;
};
