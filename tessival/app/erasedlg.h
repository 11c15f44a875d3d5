// "Delete Old Files": how far back a station library's data and log files
// go; the counts change at once and are kept even when the window is
// cancelled.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TSpinButton;

namespace tess {
struct TViewerGlobals;
}

class Terasedlg : public QDialog {
    Q_OBJECT
  public:
    explicit Terasedlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    // Shows the counts; true when "Delete" was pressed.
    bool ask();

    QLabel* lb_datadays;
    QLabel* lb_logdays;
    TSpinButton* ud_datadays;
    TSpinButton* ud_logdays;
    QPushButton* bt_delete;
    QPushButton* bt_cancel;

  private:
    void show_counts();
    tess::TViewerGlobals& g_;
};
