// Page 6, "Data": the station's own data-port status, the one-hertz values
// of channels 1 to 6, the auxiliary A/D conversions, the storage-device and
// dialer status (the communications status on the newer model), the serial
// sensors, and the data port's sliding window drawn live.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <optional>

#include "mirva2/core/datapage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QTableWidget;

// A paint box over an image: it draws what the page painted into the image
// else, so painting it never changes a control.
class TImageBox : public QWidget {
  public:
    TImageBox(int width, int height, QWidget* parent = nullptr);
    QImage& image() { return image_; }
    // The area painted into the image changed: only it is drawn again.
    void changed(const QRect& area) { update(area); }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QImage image_;
};

class TDataPage : public QWidget {
  public:
    explicit TDataPage(QWidget* parent = nullptr);

    void show_data_page(int index);
    // The once-a-second refresh: the groups again, the window left running.
    void refresh_data_page(int index);
    void show_data_port_status(int index);
    void show_one_hertz_values(int index);
    void show_storage_device_status(int index);
    void show_aux_adc_values(int index);
    void show_serial_sensors(int index);
    void clear_serial_sensors(int index);
    void step_sliding_window(int index);
    // One step over the window state the library gave (nullopt: refused).
    void draw_window_step(int index, const std::optional<TSliderState>& status);
    void reset_sliding_window(int index);
    void init_data_page();

    // Cells the last window step painted (the marker not counted).
    int cells_painted_last() const { return cells_painted_last_; }

    QGroupBox* datagrp_log;
    // Sent, fill, re-sent, sequence errors, bytes used, retransmission, interface.
    std::array<QLabel*, 7> port{};
    QLabel* datalb_ram;
    QGroupBox* datagrp_1hz;
    std::array<QLabel*, 6> dataval{};
    QGroupBox* datagrp_aux;
    std::array<QLabel*, 8> auxval{};
    QGroupBox* datagrp_crel;
    QTableWidget* datasg_crell;
    QGroupBox* datagrp_comm;
    QLabel *lb2_last, *lb2_cnt, *lb2_stat, *lb2_time;
    QGroupBox* datagrp_ss;
    QTableWidget* datasg_ss;
    QGroupBox* datagrp_slide;
    TImageBox* datapb_win;
    TImageBox* datapb_in;
    QCheckBox* datack_run;

  private:
    void paint_cell(int cell, bool lime);
    void move_marker(int from, int to);
    int cells_painted_last_ = 0;
};
