// The Crell66 network group both storage-device editors show: the address
// choice, the explicit address, the base port, the netmask and router
// octets and the router they give, over a TCrell66Network.
#pragma once

#include <QGroupBox>

#include "brannox/devicedlg/crellform.h"

class QLabel;
class QLineEdit;
class QRadioButton;

class TCrell66NetworkBox : public QGroupBox {
    Q_OBJECT
  public:
    // `net` is the form's group.
    explicit TCrell66NetworkBox(TCrell66Network& net, QWidget* parent = nullptr);

    // The controls from the group as it is now.
    void show_network();
    // The edits into the group.
    void read();

    QRadioButton *rb_dhcp, *rb_default, *rb_exp;
    QLineEdit *edt_ip, *edt_port, *edt_mask, *edt_route;
    QLabel* lb_router;
    QGroupBox* grp_mask;

  private:
    TCrell66Network& net_;
    bool showing_ = false;
};

// The storage device's option edit: cut to its slot, with the hint the
// device's keys are written in.
QLineEdit* crell_options_edit();
