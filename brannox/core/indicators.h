// What the main window's CAL status, phase indicator and clock gauge show,
// computed from the general status and global programming records.
#pragma once

#include <cstdint>
#include <string>

enum class TLedColour { button_face, red, yellow, green, grey };

// CAL status by the low byte of the calibration-status word (general status
// bytes 34-35): 0x04 red, 0x02 green, 0x01 yellow, else grey.
TLedColour cal_status_colour(bool registered, const uint8_t* general_status, size_t length);

struct TPhaseIndicator {
    bool registered = false;
    int32_t phase_us = 0; // signed microseconds
    bool maroon = false;  // status bit 0x0010 of bytes 2-3
    int marker = 18;      // 1..36
    TLedColour box = TLedColour::button_face;
    std::string offset_text; // "<phase>µs" in ISO 8859-1
};

// The clock phase is bytes 12-15 of the general status (500,000 or more
// means negative); the marker scale is bytes 18-19 of global programming.
TPhaseIndicator phase_indicator(bool registered, const uint8_t* general_status, size_t gs_length,
                                const uint8_t* global_programming, size_t gp_length);

// The clock gauge: red below the lower limit, yellow below the upper, else green.
TLedColour clock_quality_colour(int percent, int lower, int upper);
