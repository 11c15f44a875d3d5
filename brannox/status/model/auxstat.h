// The slow auxiliary measurements: the auxiliary A/D board's eight samples
// (status bit 18, TAuxAdStatus, at most 40 bytes) and the serial pressure
// sensors on serial 1 and serial 2 (status bit 19, TSerialSensorStatus, at
// most 68 bytes of self-sized entries).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kAuxAdStatusLength = 40;
constexpr uint16_t kAuxAdBoardType = 32;

// The samples the window keeps. A block from the auxiliary A/D board with k
// samples (1..8) takes those k and zeroes the rest; a block from another
// board, with no sample, or whose length word is over 40 or past the bytes
// received changes nothing. True when the samples were taken.
bool take_aux_ad_samples(const uint8_t* block, size_t received, std::array<int32_t, 8>& samples);

constexpr size_t kSerialSensorStatusLength = 68;
constexpr size_t kSerialSensorEntry = 32; // every field of an entry

// What the window keeps of one serial port.
struct TSerialSensorRecord {
    double pressure = 0, internal_temperature = 0, humidity = 0, external_temperature = 0;
    int units = 0;
    int decimals = 0;
    int sensor_type = 0;
    uint16_t fields = 0;
};
using TSerialSensorRecords = std::array<TSerialSensorRecord, 2>;

enum class TSerialSensorDecode {
    shown,        // every entry taken: the selected tab shows
    port_stopped, // an entry for a port above serial 2: what came before is kept, nothing shown
    malformed,    // an entry's length is 0, too short or past the block: the same
};
TSerialSensorDecode decode_serial_sensor_status(const uint8_t* block, size_t received,
                                                TSerialSensorRecords& records);

// Pressure units by index; no unit above 8.
std::string pressure_units_text(int index);

struct TSerialSensorView {
    std::string type, pressure, internal_temperature, humidity, external_temperature;
};
TSerialSensorView serial_sensor_view(const TSerialSensorRecord& r);
