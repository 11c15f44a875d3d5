// The "User Message Received" pop-up: a message another client of the
// datalogger sent to this one, carried ahead of a status reply's blocks.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class Tmsgrecvdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tmsgrecvdlg(QWidget* parent = nullptr);

    // Puts the text into lb_msg; with `popup` set shows the window captioned
    // `caption` (window-title prefix + " User Message").
    void take_message(const QString& caption, const QString& text, bool popup);

    QLabel* lb_msg;
    QPushButton* OKBtn;
};
