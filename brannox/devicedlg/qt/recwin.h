// The Scheduling window: modeless, over TSchedulesForm and the one copy of
// the schedules record.
#pragma once

#include <QDialog>
#include <functional>

#include "brannox/devicedlg/schedform.h"

class QCheckBox;
class QDateEdit;
class QPushButton;
class QTableWidget;
class QTimeEdit;

class Trecwindlg : public QDialog {
    Q_OBJECT
  public:
    // `offset` gives the time-zone offset of the token set in memory.
    Trecwindlg(TDeviceContext& ctx, std::function<int32_t()> offset, QWidget* parent = nullptr);

    // A reading arrived: the grid and boxes refreshed, the window shown; the
    // pickers keep what the user left in them while it shows.
    void show_schedules();
    void fill_schedule_grid();

    QCheckBox *ck_main, *ck_ap, *ck_trig;
    QTableWidget* curwin;
    QDateEdit *start_date, *stop_date;
    QTimeEdit *start_time, *stop_time;
    QPushButton *bt_add, *bt_dsel, *bt_dexp, *bt_dall, *OKBtn, *CancelBtn;
    TSchedulesForm form;

    void bt_addClick();
    void bt_dselClick();
    void bt_dexpClick();
    void bt_dallClick();
    void OKBtnClick();
    void CancelBtnClick();

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void read_controls();
    void set_pickers();
    TDeviceContext& ctx_;
    std::function<int32_t()> offset_;
};
