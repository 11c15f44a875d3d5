// The station's two settings dialogs that the station manager opens:
// "Mirva Parameters" (Thalvdlg) with its "Allocate Disk" button, and Mirva2's
// own datalogger-parameters dialog (Tv610dlg). Thin forms over
// mirva2/core/stationparams.
#pragma once

#include <QDialog>
#include <string>

#include "mirva2/core/stationparams.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TSpinButton;
class Tallocdlg;

class Thalvdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Thalvdlg(QWidget* parent = nullptr);

    // Shows the dialog for a station (its directory, ID and data port), with
    // the values of `template_name`'s station when one is given, and writes
    // the settings however it closes. True when a disk allocation succeeded
    // while it showed.
    bool edit_station_parameters(const std::string& station_dir, const std::string& id,
                                 const std::string& template_name, bool new_station);

    void Button1Click();

    QLabel *lb_cmd, *lb_max, *lb_baud, *lb_comnum, *lb_com, *lb_log, *lb_buf, *lb_flush, *lb_mb,
        *lb_pcnt, *lb_sync, *lb_nbuf;
    TSpinButton *scr_cmd, *scr_max, *scr_baud, *scr_com, *scr_log, *scr_buf, *scr_flush, *scr_mb,
        *scr_pcnt, *scr_sync, *scr_nbuf;
    QRadioButton *rb_win, *rb_dir;
    QCheckBox *ck_tcp, *ck_flow, *ck_verb, *ck_cont, *ck_regmsg, *ck_cmdretry, *ck_sdump, *ck_aux,
        *ck_dynip, *ck_webportall;
    QLineEdit *edt_slip, *edt_time, *edt_date, *edt_advip, *edt_advport, *edt_web, *edt_netport,
        *edt_iplife, *edt_hiber, *edt_conn, *edt_cwait, *edt_regatt, *edt_buflevel;
    QPlainTextEdit* mem_white;
    QPushButton* Button1; // "Allocate Disk"
    QPushButton* OKBtn;
    Tallocdlg* allocdlg;

  public Q_SLOTS:
    // Every way of closing (OK, Escape, the title bar) passes the checks.
    void done(int r) override;

  private:
    void show_values();
    void describe_values();
    TStationParams values() const;
    void show_interface(bool serial);
    void update_ok();
    TStationParams params_;
    TParamsDialogState state_;
};

class Tv610dlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tv610dlg(QWidget* parent = nullptr);

    // Shows the datalogger's parameters for a station: the server's values
    // when `server` is given, else those of `template_name`'s station or the
    // station's own; writes them however it closes.
    void edit_datalogger_parameters(const std::string& station_dir, const std::string& id,
                                    const std::string& template_name,
                                    const TConfigServerStation* server);

    QLineEdit *edt_ser1, *edt_ser2, *edt_eth, *edt_port, *edt_sn;
    QRadioButton *rb_ser1, *rb_ser2, *rb_eth;
    QPushButton* OKBtn;
};
