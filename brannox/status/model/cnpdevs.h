// Two reply viewers: the controller-network device list (reply 179, 20-byte
// entries) and the digitizer's self-calibration results (reply 178, 48
// bytes) with the reference gains of the manufacturer's area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/devtexts.h"

constexpr size_t kCnpDeviceEntry = 20;

struct TCnpDeviceRow {
    uint16_t type = 0;
    std::string port, device_type, version, serial, option, stat, last_heard, program;
};
struct TCnpDeviceList {
    std::array<std::string, 8> header;
    std::vector<TCnpDeviceRow> rows;
};
// At most `capacity` entries, and only whole ones of the `length` bytes.
// `special` is the Special Functions registration, `programmable` the device
// types whose programming dialog is part of the program ("Click"); the
// others read "N/A".
TCnpDeviceList cnp_device_list(const uint8_t* data, size_t length, size_t capacity, bool special,
                               const std::set<uint16_t>& programmable);

struct TDigitizerCalibrationView {
    std::array<std::string, 6> offsets, gain_errors;
};
// `results` the 48-byte reply, `manufacturer` the 88-byte manufacturer's area
// (reference counts at 32), all zero until it arrives: the gain errors then
// read "Disabled".
TDigitizerCalibrationView digitizer_calibration_view(const uint8_t* results,
                                                     const uint8_t* manufacturer);
