// "Transfer Status": the window over the device transfer client. It shows
// which transfer runs and how far it came, offers Abort (and Resume for a
// stalled download), and drives the client's non-blocking socket from the
// event loop. The client (device/ovtstat_client.h) decides everything else.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessival/device/ovtstat_client.h"

namespace tess {
struct TViewerGlobals;
}

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class TimGauge;

class Tovtstatdlg : public QDialog {
    Q_OBJECT
  public:
    Tovtstatdlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    ~Tovtstatdlg() override;

    // The client: its callers' hooks are filled by the dialogs that start
    // transfers of their own (device stations, downloads, tokens).
    tess::device::TTransferClient& client() { return *client_; }

    void start_transfer(int kind, bool fresh, const std::string& caption);
    void bt_abortClick();
    void bt_resumeClick();
    // The main window's list timer, while the window shows.
    void check_transfer_stall();
    void clear_day_map_times();

    // "Resume": the download's resume (set by the download dialog).
    std::function<void()> resume_download;

    // Every change of the window's controls, in order ("stat: ...", "func:
    // ...", "percent: n", "shown: 0|1", "resume: 0|1"): the trail tests wait on.
    const std::vector<std::string>& trail() const { return trail_; }

    TimGauge* gauge1;
    QProgressBar* gauge2;
    QLabel* lb_stat;
    QLabel* lb_func;
    QPushButton* bt_abort;
    QPushButton* bt_resume;
    QListWidget* list_stat;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void watch_socket();
    void show_window();
    void hide_window();

    tess::TViewerGlobals& g_;
    tess::device::TPosixTransferSocket* socket_ = nullptr;
    std::unique_ptr<tess::device::TTransferClient> client_;
    QSocketNotifier* read_note_ = nullptr;
    QSocketNotifier* write_note_ = nullptr;
    bool first_show_ = true;
    std::vector<std::string> trail_;
};
