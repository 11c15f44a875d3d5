// The add-on processors' blocks as their windows show them: the environmental
// processors (status bit 20, TEnvProcStatus, two 240-byte records) in one
// parameter grid, and the auxiliary channel processor (status bit 22,
// TAcpStatus, at most 484 bytes) in a status grid and a data grid, with the
// body of its heater command 117.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kEnvProcRecord = 240;
constexpr size_t kEnvProcStatusLength = 2 * kEnvProcRecord;
constexpr int kEnvProcRows = 24; // the named rows below the header

// Row titles 1-24 of the grid.
const std::array<const char*, kEnvProcRows>& env_proc_row_titles();

// A processor is present when its firmware version is not 0 and it reports at
// most 5 SDI devices.
bool env_proc_present(const uint8_t* record);
int env_proc_sdi_count(const uint8_t* record);
// Either processor of the block present: the main menu's item shows.
bool any_env_proc_present(const uint8_t* block);

// A present processor's column: the 24 named rows, then one row per SDI
// device.
std::vector<std::string> env_proc_column(const uint8_t* record);

// ---- Auxiliary channel processor.

constexpr size_t kAcpStatusLength = 484;
constexpr size_t kAcpHeader = 24, kAcpSdiEntry = 44, kAcpDataHeader = 28, kAcpWeatherSlot = 64;
constexpr int kAcpMaxSdi = 3, kAcpMaxWeather = 3;

// The block parsed into the window's records. Every length and count is
// checked against the bytes received; a malformed part ends the parse and
// leaves what follows it cleared.
struct TAcpRecords {
    std::array<uint8_t, kAcpHeader> header{};
    int sdi_count = 0; // entries copied
    std::array<std::array<uint8_t, kAcpSdiEntry>, kAcpMaxSdi> sdi{};
    bool heater_present = false;
    int heater_index = 0;
    std::array<uint8_t, kAcpDataHeader> data_header{};
    int weather_count = 0; // records copied
    std::array<std::array<uint8_t, kAcpWeatherSlot>, kAcpMaxWeather> weather{};
};
TAcpRecords parse_acp_status(const uint8_t* block, size_t length);

// The SDI phase text; a phase above the table shows its number.
std::string sdi_phase_text(int phase);
// The heater timer: "Heater Disabled", "Heater Enabled", or the time left.
std::string heater_timer_text(uint32_t seconds);

using TGridRows = std::vector<std::pair<std::string, std::string>>;
// The status grid below its header: 8 rows, then 5 per SDI device.
TGridRows acp_status_rows(const TAcpRecords& a);
// The data grid below its header: 10 rows, then 12 per weather record; the 10
// rows with empty values while no data arrived.
TGridRows acp_data_rows(const TAcpRecords& a);

// "WXT5x0 Heater Control": the choice and its check.
enum class THeaterChoice { disable, enable, enable_for };
struct THeaterCommand {
    bool ok = false;
    std::array<uint8_t, 12> body{};
    std::string message; // why nothing is sent
};
// `text` is `edt_wxtht`, read in days or minutes.
THeaterCommand heater_command(const TAcpRecords& a, THeaterChoice choice, const std::string& text,
                              bool days);
