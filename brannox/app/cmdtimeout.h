// The keep-alive warning: the datalogger de-registers an inactive client after
// ten minutes; "Reset Timeout" sends the empty control command that restarts
// its inactivity timer.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

class Tcmdtimeoutdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tcmdtimeoutdlg(QWidget* parent = nullptr);

    // Queues command 25 with the control flags word 0 (set by the main window).
    std::function<void()> reset_timeout;

    void OKBtnClick();
    void bt_resetClick();

    QLabel* Label1;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* bt_reset;
};
