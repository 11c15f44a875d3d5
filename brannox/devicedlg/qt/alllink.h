// The Data Port Parameters dialog: one tab per data port over TDataPortsForm.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/alllinkform.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTabBar;
class QToolButton;

class Talllogdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Talllogdlg(QWidget* parent = nullptr);

    void edit_data_ports(TDeviceContext& ctx);
    // Reloads the shown tab from its working record (a data-port record
    // arrived while the dialog shows).
    void load_data_port_tab();

    // None of the widget pointers from here to bt_cancel has an initializer, so they hold
    // indeterminate values until the constructor assigns them; nothing may read one earlier.
    QTabBar* tab_log;
    QCheckBox *ck_flood, *ck_flush, *ck_freeze, *ck_stop, *ck_old, *ck_piggy, *ck_ffa, *ck_hot,
        *ck_96;
    QCheckBox *ck_gps, *ck_dig, *ck_chrg, *ck_cal, *ck_cfg;
    QScrollBar *scr_rsmin, *scr_rsmax, *scr_gpto, *scr_ato, *scr_gpsz, *scr_win, *scr_acnt,
        *scr_mtu, *scr_full;
    QLabel *lb_rsmin, *lb_rsmax, *lb_gpto, *lb_ato, *lb_gpsz, *lb_win, *lb_acnt, *lb_mtu, *lb_mtu2,
        *lb_full;
    QLabel* lb_perc;
    QToolButton* scr_perc_up;
    QToolButton* scr_perc_down;
    QProgressBar* pb_total;
    QLabel* lb_total;
    QLineEdit* edt_old;
    QLineEdit* edt_max;
    QPushButton *bt_std, *bt_vsat, *bt_crell, *bt_pots;
    QPushButton* bt_ok;
    QPushButton* bt_cancel;
    // Held by value, so its state lives as long as the dialog object and carries over from one
    // opening to the next.
    TDataPortsForm form;

    void tab_logChanging(int next);
    void scr_percUpClick();
    void scr_percDownClick();
    void ck_96Click();
    void show_packet_total();

  protected:
    // QDialog's accept() and reject() both end in done(), so this one override sees OK as well as
    // Cancel, Escape and the window's close button.
    void done(int r) override;

  private:
    void fill();
    void read_controls();
    void labels();
    // Null from construction on, so code that can run before a context is supplied has to test it.
    TDeviceContext* ctx_ = nullptr;
    bool loading_ = false;
};
