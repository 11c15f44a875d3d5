// "Select Orvanta": the library's device stations (a datalogger data port
// whose data a storage device or Mirva2's web server keeps), the current one
// for device mode, the storage device's address found in the datalogger's
// own page ("Get DP from V610") or taken from a configuration server. The
// list operations and the link search's rules are shared with the download
// dialog.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tessival/app/wgetdevst.h"
#include "tessival/data/viewservices.h"
#include "tessival/device/ovtstat_client.h"

namespace tess {
struct TViewerGlobals;
}

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QWidget;
class QLineEdit;
class QPushButton;
class QScrollBar;
class Tlinkseldlg;

// The station fields that "Select Orvanta" and "Get MiniSeed File" share:
// the group "V610" with the station box, the datalogger's address and web
// port, the storage device's URL and the station buttons, in rows 0 to 3 of
// its grid (a dialog may add rows below).
struct TStationFields {
    QGroupBox* group;
    QGridLayout* grid;
    QComboBox* stn_box;
    QLineEdit* edt_qip;
    QLineEdit* edt_port;
    QLineEdit* edt_crell;
    QPushButton* bt_add;
    QPushButton* bt_del;
    QPushButton* bt_get;
    QPushButton* bt_cs;
    QPushButton* bt_bon;
};
// `get_caption` is the caption of the link search's button.
TStationFields build_station_fields(const char* get_caption);
// Points a dialog's station-field members at the fields built for it.
template <typename TDialog> void adopt_station_fields(TDialog& d, const TStationFields& f) {
    d.stn_box = f.stn_box;
    d.edt_qip = f.edt_qip;
    d.edt_port = f.edt_port;
    d.edt_crell = f.edt_crell;
    d.bt_add = f.bt_add;
    d.bt_del = f.bt_del;
    d.bt_get = f.bt_get;
    d.bt_cs = f.bt_cs;
    d.bt_bon = f.bt_bon;
}

// The link search over the datalogger's page, on a dialog's station fields.
struct TDpLinkSearch {
    tess::TViewerGlobals& g;
    const std::vector<std::string>& lines;
    const TStationFields& fields;
    Tlinkseldlg& linksel;
    QWidget* dialog; // brought to the front
    std::function<void(const std::string&)> status;
    // The device may be off: asked, and on Yes the power-on is opened (with
    // the link search run again afterwards). Empty: not offered.
    std::function<void()> power_on;
    // After "Select DP Link" was answered (either way).
    std::function<void()> after_choice;
};
// True when the storage device's URL was found and put into the URL field;
// otherwise the status said why.
bool find_dp_link(const TDpLinkSearch& s);

// The device station that a station handed over by the configuration server
// makes: the entry of that name updated, or a new one (day limit 14) appended.
// Returns its name; empty after the refusal was shown, when the chosen data
// port has no station id or the id would be no station name.
std::string take_configserver_station(tess::TViewerGlobals& g,
                                      const tess::TConfigServerStation& st);

class Torvantadlg : public QDialog {
    Q_OBJECT
  public:
    Torvantadlg(tess::TViewerGlobals& g, tess::device::TTransferClient& client,
                Tlinkseldlg& linksel, QWidget* parent = nullptr);
    ~Torvantadlg() override;

    // The main menu's "Select Orvanta...".
    void show_device_station_dialog();

    void fill_station_list(const std::string& name);
    void load_station_fields();
    void save_station_fields();
    void stn_boxChange();
    void bt_addClick();
    void bt_delClick();
    void bt_getClick();
    void bt_csClick();
    void bt_bonClick();
    void scr_daysChange();
    void FormClose();
    // The link search after the datalogger's page arrived (or did not).
    void find_dp_link();
    // A station handed over by the configuration server's window.
    void on_configserver_station();

    QComboBox* stn_box;
    QLineEdit* edt_qip;
    QLineEdit* edt_port;
    QLineEdit* edt_crell;
    QPushButton* bt_add;
    QPushButton* bt_del;
    QPushButton* bt_get;
    QPushButton* bt_cs;
    QPushButton* bt_bon;
    QScrollBar* scr_days;
    QLabel* lb_days;
    QLabel* lb_status;
    QPushButton* bt_select;
    QPushButton* bt_cancel;

    // Shows or hides the main menu's "Select Orvanta..." item.
    std::function<void(bool)> show_menu_item;
    // Power-on of a sleeping storage device (station id, address, port;
    // `again` runs "Get DP from V610" once it had time to wake). While it is
    // not set, "Turn on Crell" stays disabled.
    std::function<void(const std::string& id, const std::string& address, const std::string& port,
                       std::function<void()> again)>
        open_power_on_dialog;
    // Stops the power-on dialog's connection when this dialog closes.
    std::function<void()> stop_power_on;
    // Clears the device's token state when a station is chosen.
    std::function<void()> clear_tokens;
    // Replaces the modal run in tests: returns the dialog's result.
    std::function<int(Torvantadlg&)> run_modal;

  private:
    void set_bon(const std::string& name);
    std::string box_text() const;

    tess::TViewerGlobals& g_;
    tess::device::TTransferClient& client_;
    Tlinkseldlg& linksel_;
    std::vector<std::string> page_lines_;
    tess::TConfigServerStation cs_station_;
    bool filling_ = false;
};
