// "Configure Announcements": the receiver entries on tabs "PR 1".."PR 6" and
// the serial-number unlocks, over the headless announcements form.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "brannox/opercmd/model/annc.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabBar;
class TEngine;

class Tanncdlg : public QDialog {
    Q_OBJECT
  public:
    Tanncdlg(TSessionGlobals& s, TDeviceGlobals& d, TEngine& engine, QWidget* parent = nullptr);
    ~Tanncdlg() override;

    // The read reply arrived: the received record shows, not modally.
    void load_announcements();

    annc::TAnncForm form;

    QTabBar* tabs;
    QLineEdit* ed_ip;
    QLineEdit* ed_router;
    QLineEdit* ed_port;
    QLineEdit* ed_timeout;
    QLineEdit* ed_resume;
    QGroupBox* gb_ifaces;
    QCheckBox* cb_ser1;
    QCheckBox* cb_ser2;
    QCheckBox* cb_eth;
    std::array<QCheckBox*, 4> cb_dp{};
    QCheckBox* cb_stop;
    QCheckBox* cb_random;
    QGroupBox* gb_unlocks;
    QCheckBox* cb_unlock_eth;
    QCheckBox* cb_unlock_ser1;
    QCheckBox* cb_unlock_ser2;
    QPushButton* bt_apply;
    QPushButton* bt_stopall;
    QPushButton* bt_cancel;

  private:
    void read_fields();
    void fill_fields();

    TSessionGlobals& s_;
    TDeviceGlobals& d_;
    std::unique_ptr<TEngineSink> sink_;
    TNotifier notify_;
    std::unique_ptr<TDeviceContext> ctx_;
    bool filling_ = false;
};
