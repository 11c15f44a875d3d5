// The advanced serial interface dialog: a thin window over
// TAdvancedSerialForm.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/sphy2form.h"

// Forward declarations are enough for these classes, since the header only holds pointers to them;
// TAdvancedSerialForm is a member by value and needs its full definition.
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class TCrell66NetworkBox;

class Tsphy2dlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tsphy2dlg(QWidget* parent = nullptr);

    // The modal editor of serial 1 (0) or serial 2 (1): OK with good fields
    // queues the record (and the heater words first when they changed).
    void edit_advanced_serial(TDeviceContext& ctx, int i);
    // The storage device's option string arrived.
    void show_crell_options_serial();

    // The widget pointers have no initialisers here, so they are indeterminate until assigned,
    // unlike ctx_, which starts null.
    QLabel* lb_ifnum;
    QGroupBox *grp_kind, *grp_protocol, *grp_dialin, *grp_act, *grp_dp, *grp_poc, *grp_modem,
        *grp_strings, *grp_user, *grp_dialuser, *grp_presets, *grp_sensor, *grp_units, *grp_ep;
    // Qt makes radio buttons with the same parent mutually exclusive, so the parent a button gets
    // decides which others it switches off.
    QRadioButton *s1_tl, *s1_di, *s1_ss, *s1_ep;
    QRadioButton *s1_slip, *s1_ppp;
    QRadioButton *s1_dis, *s1_pap, *s1_chap, *s1_nauth;
    QCheckBox *s1_rwd, *s1_bf, *s1_min;
    QLineEdit *s1_tp, *s1_int;
    QRadioButton *s1_l1, *s1_l2, *s1_l3, *s1_l4;
    QLabel *lb_pb, *lb_port, *lb_altip;
    QLineEdit *s1_ip, *s1_port, *s1_altip;
    QRadioButton *md_dtr, *md_plus;
    QLineEdit *md_off, *md_retry, *md_regto, *edt_rto;
    QLabel *lb_reinit, *lb_reinitmin;
    QLineEdit *s1_init, *s1_dial, *s1_user_isp, *s1_pass_isp, *s1_user_610, *s1_pass_610;
    QCheckBox *ck_sdef, *ck_pres;
    QPushButton *bt_cpoc, *bt_cellup, *bt_pots;
    QRadioButton *s1_pspres, *s1_met3;
    QScrollBar *scr_sps, *scr_lsb, *scr_pres;
    QLabel *lb_sps, *lb_lsb, *lb_pres;
    QCheckBox* ck_temp;
    QRadioButton *rb_htcmd, *rb_htcont;
    // Storage device.
    QRadioButton *s1_bl, *s1_pb;
    QGroupBox *grp_crell, *grp_crellpre;
    QRadioButton *rb_pdtr, *rb_pbrk, *rb_pcont;
    QCheckBox *ck_cmds, *ck_nat, *ck_trans;
    QLineEdit *s1_web, *edt_off, *edt_retry, *edt_regto;
    QCheckBox *ck_bdef, *ck_bpres;
    QPushButton* bt_sbdef;
    TCrell66NetworkBox* grp_net;
    QLineEdit* edt_cr66cfg;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TAdvancedSerialForm form;

  protected:
    // QDialog's accept() and reject() both end in done(), so this one override sees OK, Cancel and
    // Escape alike.
    void done(int r) override;

  private:
    void fill_advanced_serial();
    void show_states();
    void show_reinit_interval();
    void read_controls();
    // Takes a form method by pointer to member, so one helper serves each handler of this
    // signature. The handler wants a context that the caller does not pass, so it has to come from
    // ctx_.
    void kind(void (TAdvancedSerialForm::*clicked)(TDeviceContext&));
    void preset(TModemPreset p);
    bool filling_ = false;
    // Not owned: the context has to outlive its use through this pointer.
    TDeviceContext* ctx_ = nullptr;
};
