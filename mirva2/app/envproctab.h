// Page 8, "EnvProc": the environmental processors' status and their
// one-second values, from the core's page logic over the selected station's
// record.
#pragma once

#include <QWidget>

class QGroupBox;
class QTableWidget;

class TEnvProcPage : public QWidget {
  public:
    explicit TEnvProcPage(QWidget* parent = nullptr);

    void init_envproc_grids();
    // `full`: shown by a tab change rather than the once-a-second refresh.
    void show_envproc_page(int index, bool full);
    void fill_envproc_status_grid(int index);
    void fill_envproc_data_grid(int index);
    void clear_envproc_status();
    void clear_envproc_data(int index);

    QGroupBox* epgrp;
    QTableWidget* epgrid;
    QGroupBox* ep1hz_grp;
    QTableWidget* ep1hz_grid;
};
