// The PC-interface choice (network, direct serial; the TCP tunnel; the COM
// port) that the registration dialog and the program parameters dialog both
// show, built once. The controls land in the caller's members. The modem
// button exists but is never offered while modem dial-out is not built.
#pragma once

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QWidget;
class TSpinButton;

struct TPcInterfaceControls {
    QRadioButton*& rb_win;
    QRadioButton*& rb_dir;
    QRadioButton*& rb_modem;
    QCheckBox*& ck_tcp;
    QLabel*& lb_comlb;
    QLabel*& lb_com;
    TSpinButton*& scr_com;
};

// A group box with `caption` holding the controls; `owner` owns the button group.
QGroupBox* make_pc_interface_group(QWidget* owner, const char* caption, TPcInterfaceControls c);
