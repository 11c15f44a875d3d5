// The station manager: creates, updates and deletes the stations of
// stations.ini, opens the two parameter dialogs of a station and takes a
// station from a configuration server.
#pragma once

#include <QDialog>

#include "brannox/core/shellctx.h"
#include "configserver/csxfer.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class Tv610dlg;
class Tbrannoxdlg;

// The station manager's view of the station a configuration server's window
// hands over.
THandedOverStation brannox_configserver_station(const csxfer::TConfigServerStation& st);

class Teditdlg : public QDialog {
    Q_OBJECT
  public:
    Teditdlg(TShellContext& ctx, Tv610dlg& v610dlg, Tbrannoxdlg& broxdlg,
             QWidget* parent = nullptr);

    // Shows the manager modally with the station at `index` selected.
    void open_station_manager(int index);
    int current_index() const;

    void set_manager_station(const std::string& id);
    void on_configserver_station(const THandedOverStation& st);

    void stn_boxChange();
    void stn_updateClick();
    void stn_delClick();
    void stn_broxClick();
    void stn_610Click();
    void bt_csClick();
    void stn_closeClick();

    QComboBox* stn_box;
    QLineEdit* stn_dir;
    QLineEdit* stn_desc;
    QPushButton* stn_update;
    QPushButton* stn_del;
    QPushButton* stn_brox;
    QPushButton* stn_610;
    QPushButton* stn_close;
    QPushButton* bt_cs;

  private:
    void fill_list();
    TShellContext& ctx_;
    Tv610dlg& v610dlg_;
    Tbrannoxdlg& broxdlg_;
    bool delete_allowed_ = true;
    bool from_configserver_ = false;
    TConfigServerLink server_link_;
};
