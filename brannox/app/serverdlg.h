// The registration dialog "Register with V610": the port (configuration or
// special functions), the datalogger interface to address, the PC-side
// transport and the authorization code. "Register" hands them to the engine,
// which opens the link.
#pragma once

#include <QDialog>
#include <functional>

#include "brannox/core/engine.h"
#include "brannox/core/settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TSpinButton;

class Tserverdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tserverdlg(QWidget* parent = nullptr);

    // Prepares the dialog for the engine's station and `st` (custom pairs,
    // serial IP), then shows it modally; true when the link was opened.
    bool run(TEngine& engine, const TStationSettings& st);
    // The set-up alone (tests drive the dialog without exec).
    void prepare(TEngine& engine, const TStationSettings& st);
    // The request the controls describe.
    TRegisterRequest request() const;

    void rb_portClick();
    void rb_interfaceClick();
    void rb_winClick();
    void rb_dirClick();
    void ck_tcpClick();
    void OKBtnClick();
    void bt_pingClick();

    // Pings the station on the chosen port (set by the main window).
    std::function<void(const std::string& station_id, int port_offset)> ping_station;

    QRadioButton* rb_cfg;
    QRadioButton* rb_spec;
    QCheckBox* ck_bcast;
    QRadioButton* rb_eth;
    QRadioButton* rb_ser1;
    QRadioButton* rb_ser2;
    QRadioButton* rb_cust;
    QComboBox* cust_box;
    QGroupBox* gb_net;
    QRadioButton* rb_win;
    QRadioButton* rb_dir;
    QRadioButton* rb_modem;
    QCheckBox* ck_tcp;
    QLabel* lb_comlb;
    QLabel* lb_com;
    TSpinButton* scr_com;
    QGroupBox* gb_serial;
    QCheckBox* ck_rts;
    QCheckBox* ck_cts;
    QCheckBox* ck_irda;
    QLabel* lb_baud;
    TSpinButton* scr_baud;
    QLineEdit* edt_auth;
    QCheckBox* ck_save;
    QPushButton* OKBtn;
    QPushButton* BitBtn1;
    QPushButton* bt_ping;

  private:
    void apply_port_rules();
    void load_code();
    void show_transport();
    TEngine* e_ = nullptr;
    int com_ = 0;
    int baud_ = 19200;
};
