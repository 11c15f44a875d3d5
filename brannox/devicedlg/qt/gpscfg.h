// The GPS & PLL Configuration dialog: a thin window over TGpsConfigForm.
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/gpscfgform.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

class Tgpscfgdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tgpscfgdlg(QWidget* parent = nullptr);

    // The modal editor over the record just read: OK with good edits queues
    // 82; a bad edit keeps the dialog open.
    void edit_gps_parameters(TDeviceContext& ctx);

    QGroupBox *grp_ptp, *grp_mode, *grp_ie, *grp_dgps, *grp_power, *grp_pll;
    QRadioButton *rb_int2, *rb_nt, *rb_int, *rb_ext, *rb_ss, *rb_use;
    QRadioButton *rb_ienone, *rb_rs232, *rb_rs422, *rb_dnone, *rb_serial, *rb_network;
    QRadioButton *rb_cont, *rb_max, *rb_pll, *rb_gps;
    QScrollBar *scr_off, *scr_sync, *scr_max;
    QLabel *lb_off, *lb_sync, *lb_max, *lb_us;
    QLineEdit *edt_interval, *edt_usec;
    // edt_pfrac, edt_slope, edt_intercept, edt_rms, edt_ikm, edt_km, edt_best, edt_delta
    std::array<QLineEdit*, gpscfg::kFloatCount> edt_real{};
    QCheckBox *ck_pll, *ck_2d, *ck_temp;
    QPushButton *bt_defaults, *OKBtn, *CancelBtn;
    TGpsConfigForm form;

    void FormShow();

  protected:
    void done(int r) override;

  private:
    void fill();
    void read_controls();
    void labels();
    void mode_click(void (TGpsConfigForm::*click)(TDeviceContext&));
    QButtonGroup *timing_, *source_, *ie_, *dgps_, *power_;
    TDeviceContext* ctx_ = nullptr;
    bool loading_ = false;
};
