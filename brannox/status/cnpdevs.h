// Two reply viewers of the older model: the CNP Devices list (reply 179) and
// the Digitizer Calibration Results (reply 178).
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <vector>

#include "brannox/status/statfamily.h"

class QTableWidget;

class Tdevdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tdevdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // After reply 179: fills the grid, enables "&Refresh", shows when hidden.
    void show_cnp_devices();
    void bt_refreshClick();
    // A click on a device's "Click" cell starts its programming dialog.
    void sg_devsSelectCell(int row, int column);

    // The programming dialogs the main window offers, by device type (13 the
    // SMU parameters sequence, 32 the aux A/D board's configuration).
    std::map<uint16_t, std::function<void()>> programming;

    QTableWidget* sg_devs;
    QPushButton* bt_refresh;
    QPushButton* OKBtn;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    TStatusEnv& env_;
    std::vector<uint16_t> row_types_; // the listed devices' types, grid row - 1
};

class Tgaindlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tgaindlg(TStatusEnv& env, QWidget* parent = nullptr);

    // After reply 178: shows the window when hidden. A reply while it shows
    // changes nothing shown until it opens again.
    void show_digitizer_calibration();

    QLabel* lb_off[6];
    QLabel* lb_gain[6];
    QPushButton* OKBtn;

  protected:
    // Filled at each showing.
    void showEvent(QShowEvent* e) override;

  private:
    TStatusEnv& env_;
};
