// "Turn on Crell": wakes a sleeping storage device through the datalogger's
// power-on page (a form POST answered with HTTP Digest), waits about 50 s
// for it to come up and then repeats the operation that found it silent.
// The exchange is stepped by the main window's 100 ms list timer.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret.h"
#include "tessival/device/crelon.h"

namespace tess {
struct TViewerGlobals;
}

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TWgetSocket;

// Where the power-on reports and what it runs when the device should be up.
struct TPowerOnFollowUps {
    std::function<void(const std::string&)> download_status; // the download dialog's lb_status
    std::function<void(const std::string&)> station_status;  // the device station dialog's
    std::function<void()> download_again;  // the download dialog's "Download Data"
    std::function<void()> download_get_dp; // the download dialog's "Get DP from V610"
    std::function<void()> station_get_dp;  // the device station dialog's
};

class Tcrelondlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tcrelondlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    ~Tcrelondlg() override;

    // Asks for the serial number and code (filled from the station's entry
    // when there is one) and, on "Send", starts the exchange.
    void open_power_on_dialog(const std::string& station, const std::string& address,
                              const std::string& web_port, bool manual, bool from_download,
                              bool retry_download);
    // The 100 ms tick.
    void step_power_on();
    // Ends a running exchange (its dialog is closing).
    void stop_power_on();

    TPowerOnFollowUps follow;
    // The per-user secret that keys the saved code (replaceable in tests).
    std::function<std::optional<platform::TMachineSecret>()> secret = &platform::machine_secret;
    tess::device::PowerOnState state() const { return power_.state(); }
    // What happened on the socket, in order ("connected", "sent", "reply",
    // "error"): the trail tests wait on.
    const std::vector<std::string>& trail() const { return trail_; }

    QLabel* lb_sn;
    QLineEdit* edt_sn;
    QLabel* lb_auth;
    QLineEdit* edt_auth;
    QCheckBox* ck_save;
    QPushButton* bt_send;
    QPushButton* bt_cancel;
    TWgetSocket* postsocket;

  private:
    void send_current();
    void status(const std::string& text);
    void fill_fields(const std::string& station);
    bool save_fields(const tess::device::TAuthCode& code);

    tess::TViewerGlobals& g_;
    tess::device::TPowerOn power_;
    std::string station_, host_;
    uint16_t port_ = 0;
    bool manual_ = false, from_download_ = false, retry_download_ = false;
    std::string request_; // what the next connect sends
    std::string reply_;   // the answer so far; handed on when the peer closes
    std::string waiting_text_;
    std::vector<std::string> trail_;
};
