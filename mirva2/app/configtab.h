// Page 3, "Configuration": the datalogger's hardware and software, the data
// port's programming with Apply and Revert, and the module version grids. The
// values come from the selected station's record through the core's page
// logic; the page keeps nothing but its controls.
#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTableWidget;
struct TLogicalPortForm;
struct TStatusCell;

class TConfigPage : public QWidget {
  public:
    explicit TConfigPage(QWidget* parent = nullptr);

    void show_config_page(int index, bool full);
    void fill_logical_port_group(int index);
    void apply_logical_port(int index, int tag);
    void show_scroll_value(int tag);
    void set_base96_mtu_limit();
    void init_module_grids();
    // A new data port record arrived while the page shows: Apply again
    // allowed and the group refilled.
    void logical_port_arrived(int index);

    QGroupBox* cfggrp_hard;
    QGroupBox* cfggrp_port;
    std::array<QLabel*, 15> info{};
    QCheckBox *cfgcb_flood, *cfgcb_keep, *cfgcb_stopout, *cfgcb_stopgen, *cfgcb_piggy;
    QCheckBox *cfgcb_fault, *cfgcb_hotswap, *cfgcb_eeprom, *cfgcb_flush, *cfgcb_base96;
    QCheckBox *cfgcb_gps, *cfgcb_phase, *cfgcb_smu, *cfgcb_cal, *cfgcb_change;
    QLineEdit* cfged_flush;
    QLineEdit* cfged_bps;
    QLabel* cfglb_share;
    std::array<QScrollBar*, 9> scroll{};
    std::array<QLabel*, 9> scroll_value{};
    QLabel* cfglb_mtu_caption;
    QPushButton* cfgbt_apply;
    QPushButton* cfgbt_revert;
    QTableWidget* cfggrd_pmod;
    QTableWidget* cfggrd_mod;

  private:
    TLogicalPortForm form_from_controls(int index) const;
    void show_form(const TLogicalPortForm& form);
    int station_ = -1;
};
