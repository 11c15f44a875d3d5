// The storage-device and dialer block (status bit 16, TCrellDialerStatus, 48
// bytes): one 12-byte entry per interface number 0, 1 and 3, the connection
// bits and the newer model's back-off hours. The texts of an entry are built
// once here, for every window that shows the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/devtexts.h"

constexpr size_t kCrellDialerLength = 48;

// The entry of interface number `n` (0, 1, 3; the newer model's communications
// entry is number 1's place at offset 12); nullptr for another number.
const uint8_t* crell_entry(const uint8_t* block, int n);

enum class TCrellKind { neither, crell, dialer };

struct TCrellEntryFields {
    TCrellKind kind = TCrellKind::neither;
    uint32_t last_power_up = 0; // seconds since 2000; 0 never
    uint32_t power_ups = 0;
    uint16_t state = 0;
    uint16_t minutes = 0;
    bool continuous = false; // a Crell with bits 14 and 15 set
    bool lockout = false;
    int time_outs = 0;
    bool connected = false;  // connection bit n
    bool accept_any = false; // connection bit 4 + n
};
TCrellEntryFields crell_entry_fields(const uint8_t* block, int n);

// "Continuous", "Automatic On", "Manual On" or "Off" of a Crell's state word.
std::string crell_power_word(uint16_t state);

struct TCrellEntryTexts {
    std::string status;        // "Not a Crell or Dialer" for neither
    std::string last_power_up; // date and time, "Never", or empty (continuous, neither)
    std::string power_ups;     // empty for neither
    std::string minutes;       // "<minutes>Mins", empty for neither
};
// One interface's line: the status text, the last power-up (plus the
// clock-processing time-zone offset, in `date_time_format`), the power-up
// count and the minutes.
TCrellEntryTexts crell_entry_texts(const uint8_t* block, int n, int32_t time_zone_offset,
                                   const std::string& date_time_format);
