// Mirva2's program-wide state: the station table, the program directory and
// settings file, the time formats, Start All's stagger, the FIR filters, the
// window place, the point-of-contact port, the message depth; the module
// version table; the command line and the program settings file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib610/libfilters.h"
#include "mirva2/core/station.h"

struct TProgramGlobals {
    TStationTable table;
    std::string program_dir;                    // without a final "/"
    std::string settings_file = "stations.ini"; // the program settings file
    bool x_flag = false;                        // "-X": read nowhere
    bool window_placed = false;
    uint32_t volume_serial = 0; // key material id of the program directory's drive
    std::string time_format = "hh:nn:ss";
    std::string date_format = "yyyy-mm-dd";
    std::string message_time_format = "yyyy-mm-dd hh:nn:ss";
    std::string data_time_format = "yyyy-mm-dd hh:nn:ss";
    bool start_all = false;
    int32_t stagger = 0;       // UI ticks
    int32_t start_all_at = -1; // the station Start All started last
    std::vector<lib610::TFirFilter> fir_filters;
    int32_t window_top = 10;
    int32_t window_left = 10;
    uint16_t poc_port = 0; // 0: off
    bool g_flag = false;   // "-G": read nowhere
    bool started = false;  // a station has been started since the program began
    uint32_t message_depth = 128;
    std::string version_text;
    bool ui_busy = false;
};

// The one program state (zeroed at start by reset_program_globals).
TProgramGlobals& globals();
// Frees every station and returns the state to its start values (tests run
// the program's start-up more than once in one process).
void reset_program_globals();

struct TModuleVersion {
    const char* name;
    uint32_t version;
};
// 28 entries and a closing entry with an empty name.
extern const TModuleVersion kModuleVersions[29];

// The command line (arguments without the program name), each taken in upper
// case: "-X", "-G", "-WD=<dir>" (the directory as typed, characters 5..204),
// any other argument names the settings file (the last one wins).
struct TCommandLine {
    std::string program_dir; // empty: not given
    std::string settings_file = "stations.ini";
    bool x_flag = false, g_flag = false;
};
TCommandLine parse_command_line(const std::vector<std::string>& args);

// The program's start-up after the command line: the program directory, the
// FIR filters, the program settings with the station list, the key-material id.
void start_program(const TCommandLine& cmd);

// The program settings file's path: in the program directory unless the name
// holds ":" or "/".
std::string program_ini_path();
// Reads [Mirva2_Form], [Mirva2_Poc] and adds the stations of [Mirva2_Stations].
void load_program_ini();
// Writes the station list and the window place back at close and frees every
// station (the program is ending).
void save_program_ini();

// "major.minorrelease Build build" of this program, or "Mirva" when built
// without version numbers.
std::string get_version_text();

// The message depth kept a power of two from 64 to 4096 (other stored values
// take the nearest such depth at or below them).
uint32_t valid_message_depth(long depth);
// Every station's message ring resized under its station lock; the list starts
// over. Then the program's depth follows.
void change_message_depth(uint32_t depth);

// The PC's time-zone bias in seconds: the host clock is read in UTC, which is
// the datalogger's time already, so nothing is to be added.
int32_t host_bias_seconds();
