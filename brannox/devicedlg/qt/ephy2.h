// "Crell Configuration on Ethernet": a thin window over
// TAdvancedEthernetForm.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/crellform.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TCrell66NetworkBox;

class Tephy2dlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tephy2dlg(QWidget* parent = nullptr);

    // The modal editor of the ethernet's advanced record: OK with good
    // fields queues it (and the option string first when it arrived).
    void edit_advanced_ethernet(TDeviceContext& ctx);
    // The storage device's option string arrived.
    void show_crell_options_ethernet();

    QRadioButton *et_tl, *et_bl, *et_pb;
    QGroupBox *grp_act, *grp_dp, *grp_opts, *grp_eth, *grp_ser, *grp_defaults;
    QCheckBox *et_rwd, *et_bf, *et_min;
    QLineEdit *et_tp, *et_int;
    QRadioButton *et_l1, *et_l2, *et_l3, *et_l4;
    QRadioButton *rb_cycled, *rb_cont;
    QCheckBox *ck_cmds, *ck_nat, *ck_trans;
    QLineEdit *et_web, *edt_off, *edt_retry, *edt_regto;
    QLineEdit *et_ip, *et_sip;
    QLabel* lb_speed;
    QPushButton *ser1_spnUp, *ser1_spnDown;
    TCrell66NetworkBox* grp_net;
    QCheckBox *ck_unlock, *ck_pres;
    QPushButton* bt_edef;
    QLineEdit* edt_cr66cfg;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TAdvancedEthernetForm form;

  protected:
    void done(int r) override;

  private:
    void fill_advanced_ethernet();
    void show_states();
    void read_controls();
    void kind(TEthKind k);
    bool filling_ = false;
    TDeviceContext* ctx_ = nullptr;
};
