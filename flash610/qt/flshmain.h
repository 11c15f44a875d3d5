// The flasher's one window: the serial port choice, the progress gauge, the
// ARM button and the ten message lines over the core in flshcore.h. Its 100 ms
// timer and a notifier on the port's descriptor drive the core; after each of
// them the window shows what the core holds.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>

#include "flash610/flshcore.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;
class QToolButton;

class Tmainform : public QWidget {
    Q_OBJECT
  public:
    explicit Tmainform(std::filesystem::path working_directory, QWidget* parent = nullptr);
    ~Tmainform() override;

    flash610::TFlasher& flasher() { return flasher_; }

    // ---- Controls.
    QGroupBox* gb_port;
    QLabel* lb_port;
    QToolButton* sp_port_up;
    QToolButton* sp_port_down;
    QGroupBox* gb_progress;
    QProgressBar* gauge;
    QGroupBox* gb_operation;
    QPushButton* bt_arm;
    QPushButton* bt_close;
    QCheckBox* ck_noerase;
    QGroupBox* gb_messages;
    std::array<QLabel*, flash610::kStatusLines> lb_msg{};
    QTimer* timer;

    // ---- Handlers.
    void bt_armClick();
    void sp_portUpClick();
    void sp_portDownClick();
    void ck_noeraseClick();
    void timerTimer();
    void port_readable();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void refresh();

    flash610::TFlasher flasher_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int notifier_fd_ = -1;
    bool timer_on_ = false;
};
