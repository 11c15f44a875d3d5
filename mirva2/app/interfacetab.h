// Page 5, "Interface": the counters and dynamic address of the interface the
// station uses, the ARP table (copied as text) and the routing table, from
// the core's page logic over the selected station's record.
#pragma once

#include <QWidget>
#include <array>

class QAction;
class QGroupBox;
class QLabel;
class QTableWidget;

class TInterfacePage : public QWidget {
  public:
    explicit TInterfacePage(QWidget* parent = nullptr);

    void init_interface_grids();
    void show_interface_page(int index);
    void fill_interface_group(int index);
    void fill_arp_grid(int index);
    void fill_route_grid(int index);
    void copy_arp_table();

    QGroupBox* intgrp_status;
    // The counters in the order of TInterfaceTexts, with their captions.
    std::array<QLabel*, 17> values{};
    std::array<QLabel*, 17> captions{};
    QLabel* intlbt_ip;
    QLabel* intlb_ip;
    QGroupBox* intgrp_arp;
    QTableWidget* intgrd_arp;
    QAction* MenuItem1; // "Copy to Clipboard" of the ARP grid
    QGroupBox* intgrp_route;
    QTableWidget* intgrd_route;

  private:
    bool ethernet_ = true;
};
