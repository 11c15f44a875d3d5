// The Interface Status window (status blocks 12-15 and 17): the counters of
// the interface chosen in the selector "Interface".
#pragma once

#include "brannox/status/statfamily.h"

class Tpstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tpstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_interface_status();
    void show_interface_status() { show_status(); }

    QLabel* lb_cksum;
    QLabel* lb_io;
    QLabel* lb_unreach;
    QLabel* lb_quench;
    QLabel* lb_echo;
    QLabel* lb_redirect;
    QLabel* lbt_overrun;
    QLabel* lb_overrun;
    QLabel* lbt_framing;
    QLabel* lb_framing;
    QLabel* lbt_bcast;
    QLabel* lb_bcast;
    QLabel* lbt_ucast;
    QLabel* lb_ucast;
    QLabel* lbt_good;
    QLabel* lb_good;
    QLabel* lbt_jabber;
    QLabel* lb_jabber;
    QLabel* lbt_oow;
    QLabel* lb_oow;
    QLabel* lbt_txok;
    QLabel* lb_txok;
    QLabel* lbt_missed;
    QLabel* lb_missed;
    QLabel* lbt_coll;
    QLabel* lb_coll;
    QLabel* lbt_link;
    QLabel* lb_link;
    QLabel* lbt_ip;
    QLabel* lb_ip;
    QPushButton* OKBtn;

  protected:
    // The caption follows the record at every refresh.
    QString first_caption() const override { return windowTitle(); }
};
