// The Data Port Status window (status blocks 8-11): the four data ports side
// by side, each with its counters and its packet-buffer gauge.
#pragma once

#include <array>

#include "brannox/status/statfamily.h"

class QGroupBox;
class QProgressBar;

// One data port's column, named with the port's number ("lb_sent1").
struct TDataPortLabels {
    QGroupBox* group;
    QLabel *sent, *flood, *resent, *sequence_errors, *buffer_used, *retransmission, *interface_;
    QProgressBar* gauge;
    QLabel* flags;
};

class Tlstat4dlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tlstat4dlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Port 0..3.
    void refresh_data_port_status(int port);
    void show_data_port_status() { show_status(); }

    std::array<TDataPortLabels, 4> ports{};
    QLabel* lb_reduced;
    QPushButton* OKBtn;

  protected:
    // The caption is set at every showing.
    void every_showing() override;
    QString first_caption() const override;
};
