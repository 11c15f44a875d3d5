// The newer model's Communications dialog: a thin window over
// TCommunicationsForm, pages "Main" and "Extended".
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/commform.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class Tcommdialog : public QDialog {
    Q_OBJECT
  public:
    explicit Tcommdialog(QWidget* parent = nullptr);

    // The modal editor: OK with good fields queues the option string (once
    // it arrived) and the record; anything else sends nothing.
    void edit_communications(TDeviceContext& ctx);
    // The storage device's option string arrived while the dialog shows.
    void show_crell_options_comm();

    QTabWidget* pages;
    // Main page. Address groups (tags 0, 1, 2): the edit (tag 201) and the
    // radios (tags 100 default, 101 fixed, 102 DHCP).
    std::array<QGroupBox*, 3> grp_addr{};
    std::array<QLineEdit*, 3> edt_addr{}; // edt_na, edt_nm, edt_ga
    std::array<std::array<QRadioButton*, 3>, 3> rb_addr{};
    QGroupBox* grp_timeouts;
    std::array<QLineEdit*, 8> edt_timeouts{}; // tags 100..107
    std::array<QLabel*, 4> lb_timeouts{};
    QGroupBox* grp_rules;
    QRadioButton *et_none, *et_pwrcyc;
    std::array<QCheckBox*, 32> ck_rules{};                         // tags 0..31, none at 27
    std::array<QLineEdit*, 4> edt_perc{};                          // tags 128..131
    QLineEdit *et_int, *edt_inhibit, *edt_off, *edt_on, *edt_hold; // 125, 126, 132, 134, 135
    QLabel *lb_off, *lb_on, *lb_hold;
    QGroupBox* grp_ports;
    QLineEdit *edt_base, *edt_bbase, *edt_mtu;
    QLabel* lb_base;
    QCheckBox *eth_ping, *eth_unlock, *eth_block, *eth_mtu;
    // Extended page.
    QGroupBox* grp_list;
    QRadioButton *rb_white, *rb_black;
    std::array<QCheckBox*, 8> ck_range{};            // tags 300..307
    std::array<QLineEdit*, 8> edt_low{}, edt_high{}; // tags 100..107, 200..207
    QGroupBox* grp_crell;
    QLineEdit* edt_bc;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TCommunicationsForm form;

    void FormShow();

  protected:
    void done(int r) override;

  private:
    void fill();
    void show_choice();
    void apply_visibility();
    void read_controls();
    void power_clicked(bool continuous);
    TDeviceContext* ctx_ = nullptr;
    // Set while the controls are filled: the handlers leave the form alone.
    bool loading_ = false;
};
