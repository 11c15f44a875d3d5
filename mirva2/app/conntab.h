// Page 0, "Connection": how the selected station reaches its datalogger, its
// logging options and authorization code, Start and Stop, VNP Ping, Cancel
// Cmd and the user message. The page shows and hands back one
// TConnectionPageValues; the core decides.
#pragma once

#include <QWidget>

#include "mirva2/core/connpage.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TMainView;
class TSpinButton;

class TConnectionPage : public QWidget {
    Q_OBJECT
  public:
    TConnectionPage(TMainView& view, QWidget* parent = nullptr);

    // Fills the page for a station (-1: none selected).
    void fill(int index);
    TConnectionPageValues values() const;
    void acquisition_started();
    // The buttons and groups that follow the station's context and state,
    // leaving the fields as the operator left them.
    void follow_state(int index);
    void clear_port_labels();
    // The web server's and the DSS server's status texts.
    void show_server_labels(const TStationRecord& station);
    void show_ping_result(int index);
    void show_command_activity(int index);

    // Handlers.
    void select_connection_option(int tag); // conrb_logClick
    void show_interface_controls(bool visible);
    void step_baud_rate(bool up);
    void step_com_port(bool up);
    void apply_message_options();
    void check_user_message();
    void send_user_text();
    void set_dynip_edit();
    void set_tcp_tunnel();
    void conbt_startClick();
    void conbt_stopClick();
    void conbt_pingClick();
    void conbt_cancelClick();

    QGroupBox* congrp_reg;
    QRadioButton* conrb_log;
    QRadioButton* conrb_web;
    QLabel* conlb_web;
    QGroupBox* congrp_ifc;
    QRadioButton* conrb_eth;
    QRadioButton* conrb_ser1;
    QRadioButton* conrb_ser2;
    QLineEdit* conedt_dyn;
    QGroupBox* congrp_pc;
    QRadioButton* conrb_win;
    QRadioButton* conrb_dir;
    QLabel* conlb_comlb;
    QLabel* conlb_com;
    TSpinButton* conscr_com;
    QLabel* conlb_bl;
    QLabel* conlb_baud;
    TSpinButton* conscr_baud;
    QCheckBox* conck_rts;
    QCheckBox* conck_tcp;
    QGroupBox* congrp_auth;
    QLineEdit* conedt_auth;
    QCheckBox* conck_save;
    QGroupBox* congrp_copt;
    QCheckBox* conck_dynip;
    QLineEdit* conedt_iplife;
    QLineEdit* conedt_conn;
    QLineEdit* conedt_cwait;
    QLineEdit* conedt_hiber;
    QLineEdit* conedt_regatt;
    QLineEdit* conedt_buflevel;
    QGroupBox* congrp_log;
    QCheckBox* conck_sdump;
    QCheckBox* conck_cmdretry;
    QCheckBox* conck_regmsg;
    QCheckBox* conck_verb;
    QCheckBox* conck_aux;
    QCheckBox* conck_com;
    QGroupBox* congrp_user;
    QLineEdit* conedt_user;
    QPushButton* conbt_send;
    QWidget* conpan_ping;
    QPushButton* conbt_ping;
    QLabel* conlb_ping;
    QPushButton* conbt_start;
    QPushButton* conbt_stop;
    QPushButton* conbt_cancel;
    QLabel* conlb_webport;
    QLabel* conlb_dssport;

  private:
    bool serial_interface_checked() const;
    TMainView& view_;
    int shown_ = -1; // the station the page shows
};
