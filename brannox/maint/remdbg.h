// The "Remote Debug Terminal" window over brannox/maint/model/remdbg.h.
#pragma once

#include <QWidget>

#include "brannox/maint/model/remdbg.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TEngine;

class Tremdbgdlg : public QWidget {
    Q_OBJECT
  public:
    explicit Tremdbgdlg(TEngine& e, QWidget* parent = nullptr);

    void open_remote_debug();
    // The unit is read at every tick, so polling follows the radio button checked at that moment.
    void poll_remote_debug() { terminal.poll(unit()); }
    void take_remote_debug_text();
    void edt_sendKeyUp(int key);
    // Only hides: the terminal's lines and the list stay until open_remote_debug clears them.
    void CancelBtnClick() { hide(); }

    // Shown line by line in lb_term; clearing one without the other would make later removal
    // counts hit the wrong rows.
    TRemoteDebugTerminal terminal;
    QListWidget* lb_term;
    QRadioButton* rb_cp;
    QRadioButton* rb_fe1;
    QRadioButton* rb_fe2;
    QLineEdit* edt_send;
    QPushButton* CancelBtn;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    uint16_t unit() const;
    TEngine& e_;
};
