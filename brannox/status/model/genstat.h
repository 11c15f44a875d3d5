// The general status block (status bit 0, TGeneralStatus, 52 bytes) as the
// General Status window, the Fault Code window and the main window show it.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kGeneralStatusLength = 52;

struct TGeneralStatusContext {
    bool newer_model = false;
    bool expert_mode = false;
    bool special_port = false;    // registered on the Special Functions data port
    int32_t time_zone_offset = 0; // seconds, of the clock-processing settings
    std::string date_time_format; // the user's, literal characters quoted
};

struct TGeneralStatusView {
    std::string total_hours, power_on_time;
    std::string last_boot, boots;
    std::string last_resync, resyncs;
    // "Status Inputs:": enabled with eight "1"/"0" for inputs 7..0 while the
    // global programming generates them, else empty and disabled.
    bool status_inputs_enabled = false;
    std::string status_inputs;
    bool status_outputs_item = false; // the main menu's "Status Outputs..." shows
    std::string acok, input1, input2, analog_fault, power_on_input, analog_on_input, trigger_input;
    bool magnetic_switch = false; // "Magnetic Switch On" shows
    std::string amb_voltage;
};

// `gs` is the 52-byte block, `fixed` the 188-byte fixed values, `global` the
// 160-byte received global programming.
TGeneralStatusView general_status_view(const uint8_t* gs, const uint8_t* fixed,
                                       const uint8_t* global, const TGeneralStatusContext& c);

// Status inputs are generated when the global programming's stat_rate bits
// (bits 8-9 of the flags word at offset 6) are not both 0.
bool status_inputs_generated(const uint8_t* global);

// The fault byte (offset 6, newer model) as the Fault Code window shows it.
struct TFaultCodeView {
    std::string main_code;
    std::string subcode;
};
TFaultCodeView fault_code_view(uint8_t fault_byte);
// The control flags word that "Clear Fault Code" sends with command 25.
constexpr uint16_t kClearFaultFlags = 0x1000;

// The main window's datalogger time: seconds + seconds offset + time-zone
// offset as a date and time, "." and six digits of microseconds; empty while
// the datalogger's seconds are 0.
std::string datalogger_time_text(const uint8_t* gs, int32_t time_zone_offset,
                                 const std::string& date_time_format);

// "DigCalErr " followed by the channel numbers of the set bits of byte 44;
// empty (label hidden) when none is set.
std::string digitizer_error_text(uint8_t channels);
