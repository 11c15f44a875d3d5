// The Threads window (status block 4 with the names of reply 171), the
// Routing Table window (reply 170) and the Ethernet ARP Status window (status
// block 7). The routing and ARP grids copy to the clipboard as
// comma-separated text.
#pragma once

#include <string>
#include <vector>

#include "brannox/status/statfamily.h"

class QTableWidget;
class QAction;

class Tthrdlg : public TStatusWindow {
    Q_OBJECT
  public:
    explicit Tthrdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void set_thread_names();
    void refresh_thread_status();
    void show_thread_status() { show_status(); }

    QTableWidget* sg_threads;
    QLabel* lb_boot;
    QLabel* lb_total;
    QPushButton* OKBtn;

  protected:
    QString first_caption() const override;
};

// A grid window whose pop-up menu copies the grid as comma-separated text.
class TCopyGridWindow : public TStatusWindow {
    Q_OBJECT
  public:
    TCopyGridWindow(TStatusEnv& env, const char* klass, const char* design_caption,
                    const char* grid_name, std::vector<std::string> header, QWidget* parent);

    // The text "Copy to Clipboard" puts on the clipboard.
    std::string clipboard_text() const;
    void copy_to_clipboard();

    QTableWidget* grid;
    QAction* mn_copy;

  protected:
    void fill_grid(const std::vector<std::vector<std::string>>& rows);

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

class Troutedlg : public TCopyGridWindow {
    Q_OBJECT
  public:
    explicit Troutedlg(TStatusEnv& env, QWidget* parent = nullptr);

    // After reply 170: fills the grid and shows the window when hidden.
    void refresh_routing_table();

    QPushButton* bt_refresh;
    QPushButton* bt_close;

  protected:
    void every_showing() override;
};

class Tarpdlg : public TCopyGridWindow {
    Q_OBJECT
  public:
    explicit Tarpdlg(TStatusEnv& env, QWidget* parent = nullptr);

    void refresh_arp_status();
    void show_arp_status() { show_status(); }

    QPushButton* OKBtn;
};
