// The EnvProc page's logic: the environmental processors' status grid from
// status block 20 and the grid of their one-second values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TStationRecord;

using TEnvProcRow = std::array<std::string, 3>;

// Rows 1 to 24 of the status grid (row 0 is the heading) and its column 0.
constexpr int kEnvProcStatusRows = 24;
extern const std::array<const char*, kEnvProcStatusRows + 1> kEnvProcRowNames;
// A processor record holds no more SDI entries than this, whatever count it
// claims.
constexpr int kMaxSdiDevices = 4;

// The whole status grid from block 20 (480 bytes): the heading row, rows 1
// to 24 and one "SDI Device" row per entry of the processor with the most.
// A processor whose version word is 0 leaves its column empty.
std::vector<TEnvProcRow> envproc_status_rows(const uint8_t* block);

// "Int. Pressure", "" for a channel without a name.
std::string envproc_channel_name(int channel);
// "9870 µbar", "-3.5 C", "3.456 Volts" (Windows-1252 text).
std::string format_envproc_value(int32_t value, int channel);

// The data grid's rows after its heading: the channels the first processor
// reported, in channel order, then those only the second reported; a cell
// of a processor that did not report the channel is empty.
std::vector<TEnvProcRow> envproc_data_rows(const std::array<std::atomic<int32_t>, 256>& values,
                                           const std::array<std::atomic<uint8_t>, 256>& arrived);

// Forgets the station's stored one-second values and arrived marks.
void clear_envproc_values(TStationRecord& station);
// The datalogger reports an environmental processor (fixed values' flags).
bool has_envproc(const TStationRecord& station);
// The page now shows the station: its visible page, and the status request
// only when there is a processor to ask about. Returns has_envproc.
bool show_envproc_state(TStationRecord& station);
