// The Misc. Status page's logic: the analog, general and SMU groups' texts
// and the CNP device grid's rows, from the host-order blocks the station
// record keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/devtexts.h"

// "Analog" from status block 3 (36 bytes); the sensor currents only on the
// newer model, whose `special` is the backup voltage (the calibrator
// time-outs on the older).
struct TAnalogTexts {
    std::string supply, input, temperature, main_current, main_power, antenna;
    std::string sensor_a_temperature, sensor_b_temperature, special;
    std::string sensor_a_current, sensor_b_current;
};
TAnalogTexts analog_texts(const uint8_t* block, bool newer_model);

// "General" from status block 0 (52 bytes), the fixed values' boot time and
// count, and the global programming's status-input bits; times are shifted
// by the clock offset (seconds) and shown in `date_time_format`.
struct TGeneralTexts {
    std::string total_hours, power_on, last_boot, boots, last_resync, resyncs;
    bool status_inputs_enabled = false;
    std::string status_inputs, amb_control;
    std::array<std::string, 7> inputs;
};
TGeneralTexts general_texts(const uint8_t* general, const uint8_t* fixed,
                            const uint8_t* global_programming, int32_t clock_offset,
                            const std::string& date_time_format);

// "SMU Status" from status block 2 (20 bytes); the loads-off names in one or
// two lines.
struct TSmuTexts {
    std::string phase, battery_temperature, capacity, discharge, battery_voltage;
    std::string input_voltage, battery_current, battery_power, absorption, float_point;
    std::string loads_off1, loads_off2;
};
TSmuTexts smu_texts(const uint8_t* block);
void loads_off_texts(uint8_t bits, std::string& first, std::string& second);

// The CNP grid's rows from configuration block 5 (at most 20 devices).
std::vector<std::array<std::string, 7>> cnp_device_rows(const uint8_t* list);
// The SMU group shows when the list holds a power unit (type 13 or 15).
bool has_power_unit(const uint8_t* list);
