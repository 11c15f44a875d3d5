// The GPS Status window (status block 1), the GPS Satellites window (status
// block 6) with its sky map, and the GPS Identification window (reply 172).
#pragma once

#include "brannox/status/statfamily.h"

class QRadioButton;
class QTableWidget;

class Tgpsdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tgpsdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_gps_status();
    void show_gps_status() { show_status(); }

    QRadioButton* rb_raw;
    QRadioButton* rb_dec;
    QRadioButton* rb_dms;
    QLabel* lb_time;
    QLabel* lb_date;
    QLabel* lb_fix;
    QLabel* lb_height;
    QLabel* lb_lat;
    QLabel* lb_lon;
    QLabel* lbt_min; // "Run Time:" or "Off Time:"
    QLabel* lb_min;
    QLabel* lb_used;
    QLabel* lb_view;
    QLabel* lb_check;
    QLabel* lb_mark;
    QPushButton* OKBtn;

  protected:
    void prepare() override;
    void changeEvent(QEvent* e) override;

  private:
    std::string time_text_;
};

class Tgpssatdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tgpssatdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_satellite_status();
    void show_satellite_status() { show_status(); }

    QTableWidget* sg_sats;
    QWidget* satmap;
    QPushButton* OKBtn;

  private:
    void satmapPaint(class QPainter& p);
};

class Tgpsiddlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tgpsiddlg(TStatusEnv& env, QWidget* parent = nullptr);

    QLabel* lb[9]; // lb_1 .. lb_9
    QPushButton* OKBtn;

  protected:
    void every_showing() override;
};
