// What the station's two settings dialogs decide, without windows: the
// "Mirva Parameters" dialog (the station.ini keys Mirva2 acts on, its spin
// buttons, the checks at close and the keys it writes) and Mirva2's
// datalogger-parameters dialog (how the station reaches its datalogger).
// Both read a template station's file when the station manager names one and
// write only their own keys into the working station's station.ini, one key
// at a time, so other programs' keys and sections stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mirva2/core/csclient.h"

// The directory the station list gives for a station ("/"-terminated; a
// relative one lies in the program directory); "" when it names none.
std::string listed_station_directory(const std::string& name);

// ---- "Mirva Parameters"

// The controls' contents; texts as the operator sees and types them.
struct TStationParams {
    int cmd_timeout = 10;
    int cmd_max = 30;
    int baud = 19200;
    bool hardware_flow = false;
    bool tunnel = false;
    int com_port = 0; // 0: "Winsock (network)", else "Serial" on that COM port
    bool verbose = true, continuity = false, reg_messages = true, command_retries = false,
         status_dump = true, server_messages = false;
    std::string time_format, date_format;
    std::string retrieve_buffers, recording_buffers, flush;
    std::string serial_ip, advert_address, advert_port;
    bool dynamic_ip = false;
    std::string ip_life, hibernate, max_connect, connect_wait, reg_attempts, buffer_level;
    std::string web_port, net_port;
    bool web_port_all = false;
    std::string servers, sync_time;
    int buffer_tenths = 1;            // "Buffer MB" x 10
    std::vector<std::string> clients; // the memo's lines
    std::string disk_mb;
};

// What the dialog keeps of the working station while it shows.
struct TParamsDialogState {
    std::string station_dir;         // "/"-terminated
    std::string data_dir, index_dir; // "/"-terminated
    uint32_t file_size = 0;          // bytes of each data file, as allocated
    uint32_t allocated_mb = 0;       // the allocated total; 0 none
    std::string status_interval;     // read as text and written back
    bool disk_allocated = false;     // an allocation succeeded in this showing
};

// "Mirva Configuration for <code> Data<port>".
std::string station_params_caption(const std::string& code, int data_port);

// Reads the working station's archive keys, then the shown values from the
// template station's file (when `template_name` is listed) or the working
// station's. A new station's "Continuity" starts on.
struct TStationParamsOpen {
    TParamsDialogState state;
    TStationParams params;
};
TStationParamsOpen open_station_params(const std::string& station_dir,
                                       const std::string& template_name, bool new_station);

// OK is offered only once the shown "Disk MB" is what is allocated.
bool station_params_ok_enabled(const std::string& disk_mb, uint32_t allocated_mb);

// A port text: "OS" (any case, blanks around it) is 65535; otherwise a whole
// number 0..65535 or nothing.
std::optional<long> port_text_value(const std::string& text);

// The checks when the dialog closes through OK: the web server port, then the
// NetServ base port override; a refused one is reported and the dialog stays.
bool station_params_acceptable(const TStationParams& p);

// Writes every key the dialog owns into the working station's station.ini,
// however the dialog was closed.
void write_station_params(const TParamsDialogState& state, const TStationParams& p);

// The spin buttons: the value after one step up or down. Baud rate and COM
// port step as on the Connection page (next_baud_rate, step_com_port).
std::string step_buffers(const std::string& text, bool up); // Retrieve and Recording Buffers
std::string step_flush(const std::string& text, bool up);
void step_cmd_timeout(int& timeout, int max, bool up);
void step_cmd_max(int& max, int timeout, bool up);
std::string step_disk_mb(const std::string& text, bool up);
std::string step_servers(const std::string& text, bool up);
std::string step_sync_time(const std::string& text, bool up);
int step_buffer_tenths(int tenths, bool up);
// "Buffer MB" as shown: tenths with one decimal.
std::string buffer_mb_text(int tenths);

// ---- Mirva2's datalogger-parameters dialog

struct TDataloggerParams {
    std::string ser1 = "0.0.0.0", ser2 = "0.0.0.0", eth = "0.0.0.0";
    std::string base_port = "5610";
    std::string serial = "0";
    int phy = 3; // 0 serial port 1, 1 serial port 2, 3 Ethernet
};

// "V610 Configuration for <code> Data<port>".
std::string datalogger_params_caption(const std::string& code, int data_port);

// The values shown: from the template station's file when one is listed,
// else from the working station's.
TDataloggerParams read_datalogger_params(const std::string& station_dir,
                                         const std::string& template_name);
// The values of the station last chosen in the ConfigServer window
// (interface 2 shows as Ethernet).
TDataloggerParams datalogger_params_from_server(const TConfigServerStation& station);

// Writes the dialog's keys, with the data port number, into the working
// station's station.ini.
void write_datalogger_params(const std::string& station_dir, const TDataloggerParams& p,
                             int data_port);
