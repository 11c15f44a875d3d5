// "ConfigServer": the window the station lists of Brannox, Mirva2 and
// Tessival open. It shows the current server, lists its stations in a
// sortable grid, shows one station as a tree, lets the operator pick an
// interface (and a data port where the caller asks for one) and hands the
// station to the caller's callback with "Add or Update Station".
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configserver/cfgserv.h"
#include "configserver/cshandover.h"
#include "configserver/csxfer.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class Tcsdlg;

using TStationCallback = std::function<void(const csxfer::TConfigServerStation&)>;

// The operations the callers use. The window is made on first use and kept
// for the life of the program.
void show_configserver_transfer(const std::string& program_dir, bool need_data_port,
                                bool primary_interface, TStationCallback callback);
void hide_configserver_transfer();

// The window behind a program's hook of the form (program directory, mode,
// the caller's station record, done, flag), as Mirva2's and Tessival's hook
// tables declare it: mode 1 asks for a data port, the flag for the primary
// interface; "Add or Update Station" fills the record and calls `done`.
inline std::function<void(const std::string&, int, csxfer::TConfigServerStation&,
                          std::function<void()>, bool)>
configserver_show_hook() {
    return [](const std::string& dir, int mode, csxfer::TConfigServerStation& station,
              std::function<void()> done, bool flag) {
        show_configserver_transfer(dir, mode == 1, flag,
                                   [&station, done](const csxfer::TConfigServerStation& st) {
                                       station = st;
                                       if (done) done();
                                   });
    };
}

class Tcsxferdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tcsxferdlg(QWidget* parent = nullptr);
    ~Tcsxferdlg() override;

    static Tcsxferdlg& instance();

    void show_transfer(const std::string& program_dir, bool need_data_port, bool primary_interface,
                       TStationCallback callback);
    void hide_transfer();

    void reset_configserver_dialog();
    void bt_chooseClick();
    void bt_abortClick();
    void bt_slistClick();
    void bt_okClick();
    void bt_closeClick();
    // A mouse press on a grid row (0 is the first station).
    void sg_stnMouseDown(int row);
    void fill_station_grid();
    void stntreeChange(QTreeWidgetItem* item);

    // The handed-over station (the last one).
    const csxfer::TConfigServerStation& handed_over() const { return handed_; }
    // Every status text shown, in order (the trail tests wait on).
    const std::vector<std::string>& status_trail() const { return trail_; }
    bool transfer_running() const { return transfer_.busy(); }
    cfgserv::TConfigServers& servers() { return servers_; }
    Tcsdlg& server_dialog() { return *csdlg_; }

    QLabel* lb_cursrv;
    QPushButton* bt_choose;
    QLabel* lb_stat;
    QPushButton* bt_abort;
    QGroupBox* grp_all;
    QTableWidget* sg_stn;
    QRadioButton* rb_tag;
    QRadioButton* rb_dp1;
    QRadioButton* rb_dp2;
    QRadioButton* rb_dp3;
    QRadioButton* rb_dp4;
    QRadioButton* rb_auto;
    QRadioButton* rb_local;
    QRadioButton* rb_inet;
    QRadioButton* rb_other;
    QLineEdit* edt_realm;
    QGroupBox* grp_detail;
    QTreeWidget* stntree;
    QLabel* lb_inst;
    QPushButton* bt_ok;
    QPushButton* bt_slist;
    QPushButton* bt_close;
    QListWidget* list_stat; // the status list below the buttons, hidden at the first showing

  protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void set_status(const std::string& text);
    void start(const std::string& id, csxfer::TStationNode* target);
    void pump();
    void watch_socket();
    void stop_watching();
    void abort_transfer();
    void free_station_list();
    void show_station_list();
    void show_station_tree(csxfer::TStationNode& node);
    int sort_key() const;
    int realm_button() const;

    cfgserv::TConfigServers servers_;
    csxfer::TTransfer transfer_;
    Tcsdlg* csdlg_;
    std::string program_dir_;
    cshandover::TCallerProfile profile_;
    TStationCallback callback_;
    csxfer::TConfigServerStation handed_;
    std::vector<csxfer::TStationNode*> sorted_;
    csxfer::TStationNode* node_ = nullptr;
    cshandover::TTreeItem tree_;
    std::map<QTreeWidgetItem*, const cshandover::TTreeItem*> items_;
    cshandover::TChoice choice_;
    bool details_mode_ = false;
    bool selection_pressed_ = false;
    bool shown_before_ = false;
    std::unique_ptr<QSocketNotifier> read_note_, write_note_;
    QTimer* timeout_timer_;
    std::vector<std::string> trail_;
};
