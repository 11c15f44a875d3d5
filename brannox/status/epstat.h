// The Environmental Processor Status window (status block 20): both
// processors side by side in one parameter grid.
#pragma once

#include "brannox/status/statfamily.h"

class QTableWidget;

class Tepstatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tepstatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Fills the grid from the record while the window shows.
    void refresh_env_proc_status();
    void show_env_proc_status() { show_status(); }

    QTableWidget* epgrid;
    QPushButton* OKBtn;

  protected:
    // The grid is laid out afresh at every show.
    void prepare() override { lay_out_grid(); }

  private:
    void lay_out_grid();
};
