// Page 4, "Misc. Status": the analog housekeeping values, the general status,
// the CNP devices and the power unit's status, from the core's page logic
// over the selected station's record.
#pragma once

#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;
class QTableWidget;

class TMiscPage : public QWidget {
  public:
    explicit TMiscPage(QWidget* parent = nullptr);

    void show_misc_page(int index);
    void fill_misc_analog_group(int index);
    void fill_general_group(int index);
    void fill_cnp_device_grid(int index);
    void fill_smu_group(int index);
    void update_smu_visibility(int index);
    void init_cnp_device_grid();

    QGroupBox* mstgrp_analog;
    QGroupBox* mstgrp_general;
    QGroupBox* mstgrp_cnp;
    QGroupBox* mstgrp_smu;
    // Analog: supply, input, temperature, main current, main power, antenna,
    // sensor A and B temperatures, the special value, sensor A and B currents.
    std::array<QLabel*, 11> analog{};
    QLabel* mstlbt_spt;
    QLabel *mstlbt_s1c, *mstlb_s1c, *mstlbt_s2c, *mstlb_s2c;
    // General: total hours, power on, last boot, boots, last re-sync,
    // re-syncs, status inputs, AMB voltage control, then the seven inputs.
    std::array<QLabel*, 15> general{};
    QTableWidget* mstgrd_cnp;
    // SMU: phase, temperature, capacity, discharge, battery voltage, input
    // voltage, current, power, absorption, float, then smulb_off1/2.
    std::array<QLabel*, 12> smu{};
};
