// "Get MiniSeed File": fetches one miniSEED file from a storage device for a
// set of SEED names and a time range. The retrieve request is answered with a
// 302 naming the file the device prepared; the file is downloaded into the
// download folder, resumed with a range request after a stall, and indexed
// into a DataSet when asked. The transfers run in TDownloadTransfer.
#pragma once

#include <QDialog>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/wgetxfer.h"
#include "data/tessglobals.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Tcookiedlg;
class Tcrelondlg;

class Twgetdlg : public QDialog, public TDownloadClient {
    Q_OBJECT
  public:
    Twgetdlg(tess::TViewerGlobals& g, TDownloadTransfer& transfer, Tcrelondlg& crelon,
             Tcookiedlg& cookie, QWidget* parent = nullptr);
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
    void bt_bonClick();
    void bt_downClick();
    void Button1Click();
    void FormClose();

    // ---- Station list.
    void fill_station_list(const std::string& name);
    void load_station_fields();
    void save_station_fields();

    // ---- What the transfer hands on.
    void page_received(std::vector<std::string> lines) override;
    bool file_header(const tess::device::THeaderInfo& h) override;
    void write_download_record(const uint8_t* rec, size_t len) override;
    void download_ended() override;
    void download_refused(const std::string& why) override;
    void download_stalled() override;
    void cancel_download(tess::device::TransferKind kind) override;
    void download_no_response(tess::device::TransferKind kind) override;
    void resume_download() override;
    void finish_download();

    // Joined from the device station dialog: its link search run on this
    // dialog's fields with the datalogger's page, and its ConfigServer
    // hand-over. Their buttons stay disabled while these are empty.
    std::function<void(Twgetdlg&, std::vector<std::string> lines)> link_search;
    std::function<void(Twgetdlg&)> configserver;
    // Shows or hides the main menu's item while the dialog is open.
    std::function<void(bool visible)> menu_item_visible;

    const std::string& local_file() const { return local_; }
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
    void close_file();
    bool start_on_device(tess::device::TransferKind kind, const std::string& request,
                         const std::string& caption, bool resumed);

    tess::TViewerGlobals& g_;
    TDownloadTransfer& transfer_;
    Tcrelondlg& crelon_;
    Tcookiedlg& cookie_;
    bool filling_ = false;

    // The download's state.
    std::string path_;  // the device's path of the file
    std::string local_; // the file in the download folder
    std::FILE* file_ = nullptr;
    int64_t written_ = 0; // bytes the file holds
    bool write_failed_ = false;
    bool resumable_ = false;
    std::string etag_;
    bool resume_ = false;
    std::vector<std::string> status_trail_;
};
