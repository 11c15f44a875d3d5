// The older model's Crell Control window (status block 16): turns the Crell
// of one interface on or off, extends its web stay-on time or lets a vacuum
// application connect, through command 89.
#pragma once

#include "brannox/status/model/ucrelcmd.h"
#include "brannox/status/statfamily.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;

// A typed time's check as the buttons take it: true when the command may go,
// else its message is shown.
bool time_accepted(const TCrellTimeCheck& c);

class Tucrelcmd_dlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tucrelcmd_dlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Fills the window for the chosen interface and enables its controls.
    void refresh_crell_control();
    // Refreshes, then shows the window when hidden (the next second polls).
    void show_crell_control();

    void rb_1Click() { refresh_crell_control(); }
    void rb_2Click() { refresh_crell_control(); }
    void rb_eClick() { refresh_crell_control(); }
    void bt_onClick();
    void bt_offClick();
    void bt_extendClick();
    void bt_allowClick();
    void OKBtnClick();

    QGroupBox* grp_if;
    QRadioButton* rb_1;
    QRadioButton* rb_2;
    QRadioButton* rb_e;
    QLabel* lb_status;
    QLabel* lb_lastpwr;
    QLabel* lb_npwr;
    QLabel* lb_time;
    QGroupBox* grp_on;
    QPushButton* bt_on;
    QLineEdit* edt_time;
    QGroupBox* grp_vac;
    QPushButton* bt_allow;
    QGroupBox* grp_off;
    QPushButton* bt_off;
    QGroupBox* grp_ext;
    QPushButton* bt_extend;
    QLineEdit* edt_keep;
    QLabel* lb_cmdstat;
    QPushButton* OKBtn;

  protected:
    // The caption is set at every showing.
    void every_showing() override;

  private:
    int checked_button() const;
    // Queues command 89 for the checked interface, notes `note` and refreshes.
    void send(uint16_t action_word, const char* note);

    TCrellControl control_;
};
