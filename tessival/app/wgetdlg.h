// "Get MiniSeed File": fetches one miniSEED file from a storage device for a
// set of SEED names and a time range. The retrieve request is answered with a
// 302 naming the file the device prepared; the file is downloaded into the
// download folder, resumed with a range request after a stall, and indexed
// into a DataSet when asked. The transfers run in the "Transfer Status"
// window; what they decide is in device/wget.h (TDownload).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/viewservices.h"
#include "tessival/device/wget.h"

namespace tess {
struct TViewerGlobals;
}

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Tcookiedlg;
class Tcrelondlg;
class Tlinkseldlg;
class Tovtstatdlg;

class Twgetdlg : public QDialog {
    Q_OBJECT
  public:
    Twgetdlg(tess::TViewerGlobals& g, Tovtstatdlg& transfer, Tlinkseldlg& linksel,
             Tcrelondlg& crelon, Tcookiedlg& cookie, QWidget* parent = nullptr);
    ~Twgetdlg() override;

    // The main menu's "Get MiniSeed File...".
    void show_download_dialog();
    // Deferred action 14, after the retrieve request.
    void handle_retrieve_reply();

    // ---- Handlers.
    void stn_boxChange();
    void bt_addClick();
    void bt_delClick();
    void bt_getClick();
    void bt_csClick();
    void bt_bonClick();
    void bt_downClick();
    void Button1Click();
    void FormClose();
    // The link search after the datalogger's page arrived (or did not).
    void find_dp_link();
    // A station handed over by the configuration server's window.
    void on_configserver_station();

    // ---- Station list.
    void fill_station_list(const std::string& name);
    void load_station_fields();
    void save_station_fields();

    // Shows or hides the main menu's item while the dialog is open.
    std::function<void(bool visible)> menu_item_visible;

    const std::string& local_file() const { return download_->local_file(); }
    // lb_status, and every text it showed in order (the trail tests wait on).
    void status(const std::string& text);
    const std::vector<std::string>& status_trail() const { return status_trail_; }

    QComboBox* stn_box;
    QLineEdit* edt_qip;
    QLineEdit* edt_port;
    QLineEdit* edt_crell;
    QPushButton* bt_add;
    QPushButton* bt_del;
    QPushButton* bt_get;
    QPushButton* bt_cs;
    QPushButton* bt_bon;
    QLineEdit* edt_seed;
    QLineEdit* edt_limit;
    QLineEdit* edt_start;
    QLineEdit* edt_end;
    QLineEdit* edt_stn;
    QCheckBox* ck_idx;
    QPushButton* bt_down;
    QLabel* lb_status;
    QPushButton* bt_close;
    QPushButton* Button1;

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void enable_download();
    void station_buttons(bool known, bool valid);

    tess::TViewerGlobals& g_;
    Tovtstatdlg& transfer_;
    Tlinkseldlg& linksel_;
    Tcrelondlg& crelon_;
    Tcookiedlg& cookie_;
    std::unique_ptr<tess::device::TDownload> download_;
    tess::TConfigServerStation cs_station_;
    bool filling_ = false;
    std::vector<std::string> status_trail_;
};
