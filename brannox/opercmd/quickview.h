// The QuickView window: the last seconds of main channels 1 to 6, fed by the
// continuous 95/202 exchange the headless session runs; the plot carries out
// the drawing the core works out.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "brannox/core/settings.h"
#include "brannox/opercmd/model/quickview.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TEngine;

class Tquickdlg : public QDialog {
    Q_OBJECT
  public:
    Tquickdlg(TSessionGlobals& s, TDeviceGlobals& d, TEngine& engine, TWindowPlaces* places,
              std::function<void(bool)> check_menu_item, QWidget* parent = nullptr);

    // The menu item: hides a showing window (stopping the exchange), else opens it.
    void toggle();
    void open_quickview();
    void stop_quickview();
    // Reply 202 is in the device block.
    void take_quickview_data();

    quickview::TQuickViewSession session;

    std::array<QCheckBox*, quickview::kChannels> ch{};
    std::array<QRadioButton*, 4> durations{};
    QCheckBox* cb_volts;
    QCheckBox* cb_lock;
    QSpinBox* ud_boost;
    QLabel* lb_boost;
    QLabel* lb_dur;
    QPushButton* bt_close;
    QWidget* plot;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

  private:
    void set_label(const std::string& text);
    void record_place();
    uint16_t checked_mask() const;

    TSessionGlobals& s_;
    TDeviceGlobals& d_;
    TWindowPlaces* places_;
    std::function<void(bool)> check_menu_item_;
    bool first_showing_pending_ = true;
};
