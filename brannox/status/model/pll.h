// The PLL block (status bit 5, TPllStatus, 28 bytes) and the newer model's
// front-end block (status bit 21, TFrontEndStatus, up to 124 bytes) as the
// PLL Status and Front-End Status windows show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kPllStatusLength = 28;
constexpr size_t kFrontEndStatusLength = 124;

// 0x00 "Off", 0x40 "Hold", 0x80 "Track", 0xC0 "Lock", anything else "Unknown".
std::string pll_state_text(uint16_t state);

struct TPllView {
    std::string state, initial_vco, time_error, rms_vco, best_vco, since_lock, vco_control;
};
TPllView pll_view(const uint8_t* pll);

// 0 "HighV", 1 "HighV-Test", 2 "LowV", 3 "HighV-Fault".
std::string gain_relay_text(unsigned code);

struct TFrontEndSideView {
    std::string state, initial_vco, time_error, best_vco, since_lock, vco_control;
    std::string since_resync, resyncs, since_boot, comm_errors;
    std::string input_voltage, sensor_bitmap, calibrator;
    std::string gain_relay[3]; // channels 1, 2 and 3 of the side
};
TFrontEndSideView front_end_side_view(const uint8_t* side);

struct TFrontEndView {
    TFrontEndSideView a;
    bool side_b = false; // the header counts more than one front end
    TFrontEndSideView b;
};
// `length` bytes of the block are valid; a side the block does not hold
// whole reads as zeros.
TFrontEndView front_end_view(const uint8_t* block, size_t length);
