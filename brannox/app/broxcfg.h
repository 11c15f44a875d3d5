// The program parameters dialog: how Brannox talks to a station's datalogger.
#pragma once

#include <QDialog>

#include "brannox/core/broxparams.h"
#include "brannox/core/shellctx.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TSpinButton;

class Tbrannoxdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tbrannoxdlg(QWidget* parent = nullptr);

    // Reads the source station's settings (the station itself when
    // `source_id` is empty), shows the dialog modally and writes the
    // station's own station.ini. The server flag is accepted and not used.
    void edit_brannox_parameters(TShellContext& ctx, const std::string& source_id,
                                 bool from_server);

    void load(const TShellContext& ctx, const TBrannoxParams& p);
    TBrannoxParams values() const { return p_; }

    void rb_winClick();
    void rb_dirClick();
    void ck_tcpClick();
    void scr_cmdUpClick();
    void scr_cmdDownClick();
    void scr_maxUpClick();
    void scr_maxDownClick();
    void scr_comUpClick();
    void scr_comDownClick();
    void scr_baudUpClick();
    void scr_baudDownClick();

    QRadioButton* rb_win;
    QRadioButton* rb_dir;
    QRadioButton* rb_modem;
    QCheckBox* ck_tcp;
    QLabel* lb_com;
    QLabel* lb_comlb;
    TSpinButton* scr_com;
    QCheckBox* ck_rts;
    QCheckBox* ck_cts;
    QCheckBox* ck_irda;
    QLineEdit* edt_cts;
    QLabel* lb_baud;
    TSpinButton* scr_baud;
    QLineEdit* edt_serip;
    QLabel* lb_cmd;
    TSpinButton* scr_cmd;
    QLabel* lb_max;
    TSpinButton* scr_max;
    QLineEdit* edt_date;
    QLineEdit* edt_time;
    QRadioButton* rb_xml;
    QRadioButton* rb_vxml;
    QPushButton* OKBtn;

  private:
    void show_com(bool on);
    void refresh_numbers();
    void take_fields();
    TBrannoxParams p_;
};
