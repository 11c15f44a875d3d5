// "Mirva2 Station Manager" and its "Create New Directories" dialog.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "mirva2/core/csclient.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMainView;
class Thalvdlg;
class Tv610dlg;

class Tsubdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tsubdlg(QWidget* parent = nullptr);
    // Shows the dialog for a new station's directory (which "Change
    // Directory" may move) and makes the directories on "Create".
    bool create_station_directories(std::string& station_dir, const std::string& station_name);
    void Button1Click();
    // The folder chooser; tests replace it. Returns "" when cancelled.
    std::function<std::string(const std::string& caption)> choose_folder;

    QLabel* lb_stn;
    QLineEdit* sd_data;
    QLineEdit* sd_log;
    QPushButton* OKBtn;
    QPushButton* Button1;

  private:
    std::string station_dir_, station_name_;
};

class Teditdlg : public QDialog {
    Q_OBJECT
  public:
    Teditdlg(TMainView& view, QWidget* parent = nullptr);
    void open_station_manager(int index);
    void select_managed_station(const std::string& id);
    void stn_updateClick();
    void stn_delClick();
    void stn_broxClick();
    void stn_610Click();
    void bt_csClick();
    void on_configserver_station();

    QComboBox* stn_box;
    QLineEdit* stn_desc;
    QLineEdit* stn_dir;
    QPushButton* stn_update;
    QPushButton* stn_del;
    QPushButton* stn_brox; // "Mirva": the station's parameters
    QPushButton* stn_610;  // "V610": how it reaches its datalogger
    QPushButton* stn_close;
    // Offered only when a configuration-server window is linked in.
    QPushButton* bt_cs;
    Tsubdlg* subdlg;
    Thalvdlg* halvdlg;
    Tv610dlg* v610dlg;

  private:
    TMainView& view_;
    std::string working_dir_;
    bool filling_ = false;
    // The ID came from the ConfigServer window: a station created from it
    // takes the server's datalogger values.
    bool from_configserver_ = false;
    // The station the ConfigServer window fills before it calls back.
    TConfigServerStation cs_station_;
};

// Links the ConfigServer window into the hooks the manager calls; until then
// the manager does not offer it.
void install_configserver_hooks();
