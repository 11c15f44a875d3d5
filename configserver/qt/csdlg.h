// "Select ConfigServer": edits the list of configuration servers with their
// user names and passwords and chooses the active one.
#pragma once

#include <QDialog>

#include "configserver/cfgserv.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class Tcsdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tcsdlg(QWidget* parent = nullptr);

    // The modal choice: OK makes the shown server the active one, Cancel
    // leaves the current server as it was.
    bool choose_configserver(cfgserv::TConfigServers& servers);

    // Fills the window from the file (also used by tests before exec()).
    void fill_server_dialog(cfgserv::TConfigServers& servers);
    void svr_boxChange();
    void bt_addClick();
    void bt_upClick();
    void bt_delClick();

    QComboBox* svr_box;
    QLineEdit* edt_user;
    QLineEdit* edt_pass;
    QPushButton* bt_add;
    QPushButton* bt_up;
    QPushButton* bt_del;
    QPushButton* bt_okay;
    QPushButton* bt_cancel;

  private:
    void show_view(const cfgserv::TServerDialogView& v);
    cfgserv::TConfigServers* servers_ = nullptr;
    bool filling_ = false;
};
