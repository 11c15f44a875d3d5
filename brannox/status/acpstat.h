// The Auxiliary Channel Processor Status window (status block 22): its status
// and data grids, and the weather transmitter's heater switched by command
// 117.
#pragma once

#include "brannox/status/model/epstat.h"
#include "brannox/status/statfamily.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTableWidget;

class Tacpstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tacpstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // The block handed over in place with its length.
    void refresh_acp_status(const uint8_t* block, size_t length);
    void show_acp_status() { show_status(); }
    void bt_sendClick();

    QTableWidget* acpsgrid;
    QTableWidget* acpdgrid;
    QGroupBox* grp_wxtht;
    QRadioButton* rb_disable;
    QRadioButton* rb_enable;
    QRadioButton* rb_enablefor;
    QLineEdit* edt_wxtht;
    QRadioButton* rb_days;
    QRadioButton* rb_minutes;
    QPushButton* bt_send;
    QPushButton* OKBtn;

  protected:
    void prepare() override;

  private:
    void fill();

    TAcpRecords acp_;
};
