// The station chooser, shown at start: Register, Console Registration or Close.
#pragma once

#include <QDialog>

#include "brannox/core/shellctx.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class Teditdlg;

class Tstatseldlg : public QDialog {
    Q_OBJECT
  public:
    // The dialog's results.
    static constexpr int kRegister = QDialog::Accepted;
    static constexpr int kClose = QDialog::Rejected;
    static constexpr int kConsole = 4;

    Tstatseldlg(TShellContext& ctx, Teditdlg& manager, QWidget* parent = nullptr);

    // A negative index preselects the station named by the first argument.
    void fill_station_chooser(int index);
    void select_station_entry(const std::string& id);

    void stn_boxChange();
    void bt_editClick();
    void bt_pollClick();
    void BitBtn2Click();

    QComboBox* stn_box;
    QLineEdit* stn_desc;
    QPushButton* OKBtn;
    QPushButton* BitBtn1;
    QPushButton* bt_poll;
    QPushButton* bt_edit;
    QPushButton* Button1;
    QPushButton* BitBtn2;

  private:
    TShellContext& ctx_;
    Teditdlg& manager_;
};
