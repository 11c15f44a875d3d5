// The ping window "VNP Ping V610": sends the ping command to a station's
// datalogger and shows the round-trip time.
#pragma once

#include <QDialog>
#include <functional>

#include "brannox/core/discovery.h"
#include "brannox/core/shellctx.h"

class QLabel;
class QPushButton;

class Tpingdlg : public QDialog {
    Q_OBJECT
  public:
    Tpingdlg(TShellContext& ctx, TEngine& engine, QWidget* parent = nullptr);

    // Pings over a link of its own (the discovery window, the registration
    // dialog); `t` gives the serial options and the interface to address.
    void ping_station(const std::string& station_id, int port_offset, const TProbeTransport& t);
    // Pings over the registered link.
    void ping_registered();
    // The engine's answer: the round trip, or "No Response".
    void show_ping_result(bool timed_out);

    void bt_againClick();
    void bt_closeClick();

    std::function<void(bool)> enable_timers;

    QLabel* lb_result;
    QPushButton* bt_again;
    QPushButton* bt_close;

  private:
    TShellContext& ctx_;
    TEngine& e_;
    bool owns_link_ = false;
};
