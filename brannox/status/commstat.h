// The newer model's Recording and Comm. Status window (status block 16, the
// communications entry): its power state, and command 89 to power it off,
// keep the data ports connected or clear their back-offs.
#pragma once

#include "brannox/status/statfamily.h"

class QGroupBox;
class QLineEdit;

class Tcommstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tcommstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_comm_status();
    void show_comm_status() { show_status(); }

    void bt_offClick();
    void bt_keepClick();
    void bt_clearClick();

    QLabel* lb_status;
    QLabel* lb_lastpwr;
    QLabel* lb_npwr;
    QLabel* lb_time;
    QGroupBox* grp_ctrl;
    QPushButton* bt_off;
    QWidget* keep_row; // "Keep DP's Connected", its edit and labels
    QPushButton* bt_keep;
    QLineEdit* edt_keep;
    QPushButton* bt_clear;
    QGroupBox* grp_backoff;
    QLabel* lb_bo[3];
    QLabel* lb_cmdstat;
    QPushButton* OKBtn;

  protected:
    // The control and back-off groups wait for the first refresh.
    void prepare() override;

  private:
    void send(uint16_t action_word, const char* note);
};
