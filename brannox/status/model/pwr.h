// The power-supply block (status bit 2, TPowerSupplyStatus, 20 bytes) as the
// SMU Status window shows it, and the miscellaneous analog block (status bit
// 3, TMiscAnalogStatus, 32 bytes) with its six boom bars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kPowerSupplyStatusLength = 20;
constexpr size_t kMiscAnalogStatusLength = 32;

struct TPowerSupplyView {
    std::string phase, temperature, capacity, discharge, battery_voltage, input_voltage, current,
        power, absorption, float_setpoint;
    std::string loads_off1, loads_off2; // "Loads Off:" on two lines
};
TPowerSupplyView power_supply_view(const uint8_t* block);

// A boom bar of 64 x 17 pixels: the marker line at x, the fill lime or red,
// the value written at (text_x, text_y).
struct TBoomBar {
    int x = 0;
    bool lime = false;
    int text_x = 0, text_y = 2;
    std::string text;
};
TBoomBar boom_bar(int16_t value);

struct TMiscAnalogView {
    TBoomBar booms[6];
    std::string analog_supply, input_voltage, system_temperature, main_current, antenna_current,
        main_power, sensor_a_temperature, sensor_b_temperature;
    // Older model: calibrator time-outs; newer: backup voltage and sensor currents.
    std::string calibrator_timeouts, backup_voltage, sensor_a_current, sensor_b_current;
};
TMiscAnalogView misc_analog_view(const uint8_t* block, bool newer_model);
