// The discovery window "Poll for Units": polls the network (or one station's
// address) for dataloggers, lists their serial numbers and tags, finds their
// stations and lets the user register with one or ping it.
#pragma once

#include <QDialog>
#include <functional>

#include "brannox/core/discovery.h"
#include "brannox/core/shellctx.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class TSpinButton;

class Tpolldlg : public QDialog {
    Q_OBJECT
  public:
    Tpolldlg(TShellContext& ctx, TEngine& engine, QWidget* parent = nullptr);

    // Shows the window modally; returns the station chosen with "Register"
    // (empty when none).
    std::string show_discovery_dialog();

    // The engine's calls while a poll runs.
    void add_poll_row(const uint8_t* data, size_t length);
    void finish_poll();
    void match_polled_station();

    void okbtnClick();
    void bt_regClick();
    void bt_pingClick();
    void bt_closeClick();

    // Starts and stops the main window's working timers.
    std::function<void(bool)> enable_timers;

    QTableWidget* grid;
    QLabel* lb_check;
    QCheckBox* ck_bcast;
    QCheckBox* ck_single;
    QGroupBox* gb_iface;
    QRadioButton* rb_eth;
    QRadioButton* rb_ser1;
    QRadioButton* rb_ser2;
    QRadioButton* rb_win;
    QRadioButton* rb_dir;
    QLabel* lb_com;
    TSpinButton* scr_com;
    QCheckBox* ck_rts;
    QCheckBox* ck_cts;
    QCheckBox* ck_irda;
    QLabel* lb_baud;
    TSpinButton* scr_baud;
    QPushButton* okbtn;
    QPushButton* bt_reg;
    QPushButton* bt_ping;
    QPushButton* bt_close;

    const TPollTable& table() const { return table_; }

  private:
    TProbeTransport transport() const;
    void refresh_row(size_t i);
    void selection_changed();
    void end_link();
    std::string selected_station() const;

    TShellContext& ctx_;
    TEngine& e_;
    TPollTable table_;
    std::string choice_;
    int com_ = 1;
    int baud_ = 19200;
};
