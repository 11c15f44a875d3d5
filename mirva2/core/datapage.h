// The Data page's logic: the one-second callback that files the one-hertz
// and environmental values, the texts of the data-port, storage-device,
// auxiliary A/D and serial-sensor groups from the host-order blocks the
// station record keeps, and the sliding window's cell bookkeeping. The
// window draws what these decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/devtexts.h"

#include "mirva2/core/station.h"

// ---- One-second data (station thread, no station lock).

// A one-hertz value of a main channel (flag 4) goes to slot `source` AND 7,
// an environmental value (flag 8) to slot `source_parameter` with its
// arrived mark; each store is followed by its page's refresh flag.
void on_one_second_data(TStationRecord& station, const lib610::TOneSecondData& data);

// ---- Data port status (status block 8 + data port).

struct TDataPortTexts {
    std::string sent, fill, resent, sequence_errors, used, retransmission, interface;
    bool reduced_memory = false;
};
TDataPortTexts data_port_texts(const uint8_t* block);
// 0 "Serial 1", 1 "Serial 2", 2 "Serial 3", 3 "Ethernet", other "None".
std::string data_interface_text(uint16_t interface);

// ---- Storage device and dialer (status block 16).

// A cell that is nullopt keeps what it shows.
using TKeptText = std::optional<std::string>;
struct TStorageView {
    // Rows "Serial 1", "Serial 2", "Ethernet"; columns "Last Power-Up",
    // "Power-Ups", "Current State", "Time On/Off".
    std::array<std::array<TKeptText, 4>, 3> grid;
    // The newer model's communications labels (entry 1).
    TKeptText last, count;
    std::string state, time_on;
};
// Times are shifted by `clock_offset` seconds and shown in `time_format`.
TStorageView storage_device_view(const uint8_t* block, bool newer_model, int32_t clock_offset,
                                 const std::string& time_format);

// ---- Auxiliary A/D (status block 18).

// The eight conversions, those beyond the block's length 0; nullopt when
// the length holds less than one conversion (the labels keep what they show).
std::optional<std::array<int32_t, 8>> aux_adc_values(const uint8_t* block);

// ---- Serial sensors (status block 19).

// Columns "Serial 1" and "Serial 2", rows "Type", "Pressure", "Int.
// Temp.", "Humidity", "Ext. Temp."; blank where no sensor or no valid value.
using TSerialSensorGrid = std::array<std::array<std::string, 5>, 2>;
// Fills the station's two sensor values from the block and returns the
// columns' texts; an entry whose sensor number is above 1 ends the scan.
TSerialSensorGrid serial_sensor_view(const uint8_t* block,
                                     std::array<TSerialSensorValue, 2>& values);
// The units index's text; "" beyond 0..8.
std::string pressure_units_text(unsigned units);

// ---- Sliding window.

// One cell to paint: lime for a packet received in the window, red for a
// free place.
struct TCellPaint {
    uint8_t cell = 0;
    bool lime = false;
};
// What one step draws: every cell red first when `all_red`, then `cells`
// in order; the marker moves from `erase_marker` (-1: none) to `marker`
// (-1: none drawn).
struct TWindowStep {
    bool all_red = false;
    std::vector<TCellPaint> cells;
    int erase_marker = -1;
    int marker = -1;
};
// The window's state as the data port's status gives it: window start,
// newest sequence and the received bitmap by sequence AND 255.
struct TSliderState {
    uint16_t start = 0;
    uint16_t newest = 0;
    std::array<uint32_t, 8> received{}; // bit i of word j: cell 32 j + i
};
TSliderState window_status_of(const lib610::TSliderStatus& raw);
// The window restarts: everything red at the next step, no marker.
void reset_sliding_window(TSlidingWindow& window);
// One step over the status the library gave, or nullopt when it refused
// (the next step repaints everything). Only cells that changed are painted.
TWindowStep step_sliding_window(TSlidingWindow& window, const std::optional<TSliderState>& status);
