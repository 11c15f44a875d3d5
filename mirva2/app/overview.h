// Page 1, "Overview": operational status (calibration, phase, clock quality,
// packet buffer, latest data, latencies, connection time, gaps, boot time,
// tag and serial number, GPS and PLL, mass positions, temperature, voltage,
// current), the accumulated statistics, the status-update interval and the
// station's numbered messages. It keeps no data of its own: everything comes
// from the selected station's record.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "mirva2/core/statustab.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QRadioButton;
class QTableWidget;
class TCoolGauge;
class TMainView;

// A box drawn by a function (the CAL square and the phase mark).
class TPaintBox : public QWidget {
  public:
    std::function<void(QWidget&)> on_paint;

  protected:
    void paintEvent(QPaintEvent*) override {
        if (on_paint) on_paint(*this);
    }
};

// What the phase box draws: the face colour alone while the station does not
// run, else the mark at its place in its colour.
struct TPhaseLook {
    bool running = false;
    int position = 0;
    TColour fill = TColour::btn_face;
    bool operator==(const TPhaseLook&) const = default;
};

class TOverviewPage : public QWidget {
  public:
    TOverviewPage(TMainView& view, QMenu* msg_menu, QWidget* parent = nullptr);

    void init_overview_page();
    void show_overview_page(int index);
    void refresh_message_list(int index);
    void refresh_overview_status(int index);
    void refresh_overview_statistics(int index);
    void show_clock_quality(int index);
    void show_buffer_gauge(int index);
    void show_data_time(int index);
    void clear_overview();
    void hide_calibration_error();
    void copy_messages_to_clipboard();
    void select_all_messages();
    void set_status_interval(int seconds); // statbt_2Click
    // Asks the CAL square and the phase box to repaint when what they would
    // draw for the station differs from what they drew last.
    void refresh_marks(int index);

    QListWidget* stat_msgs;
    QRadioButton* statbt_2;
    QRadioButton* statbt_5;
    QRadioButton* statbt_10;
    QRadioButton* statbt_20;
    QRadioButton* statbt_50;
    QRadioButton* statbt_100;
    QTableWidget* ovgrd_acc;
    TPaintBox* ovpb_1;
    TPaintBox* ovpb_phase;
    QLabel* ovlb_offset;
    QProgressBar* ovmtr_clock;
    QProgressBar* ovmtr_buf;
    QLabel* statlb_time;
    QLabel* statlb_latency;
    QLabel* statlb_tc;
    QLabel* statlb_timecon;
    QLabel* statlb_dgaps;
    QLabel* statlb_statlat;
    QLabel* lb_boottime;
    QLabel* lb_tag;
    QLabel* lb_ser;
    QLabel* ovlb_state;
    QLabel* ovlb_fix;
    QLabel* ovlb_age;
    QLabel* ovlb_pll;
    QLabel* statlb_ram;
    QLabel* statlb_calerr;
    TCoolGauge* lb_boom1;
    TCoolGauge* lb_boom2;
    TCoolGauge* lb_boom3;
    TCoolGauge* lb_boom4;
    TCoolGauge* lb_boom5;
    TCoolGauge* lb_boom6;
    TCoolGauge* ovgauge_temp;
    TCoolGauge* ovgauge_volt;
    TCoolGauge* ovgauge_cur;

  private:
    void paint_cal_status(QWidget& box);
    void paint_phase(QWidget& box);
    // What each box would draw for the station (none: no such station).
    std::optional<TColour> cal_look(int index) const;
    std::optional<TPhaseLook> phase_look(int index) const;
    void clear_mass_gauges();
    void clear_environment_gauges();
    bool running(int index) const;
    TMainView& view_;
    std::array<TCoolGauge*, 6> mass_gauges_{};
    std::optional<TColour> cal_drawn_;
    std::optional<TPhaseLook> phase_drawn_;
};
