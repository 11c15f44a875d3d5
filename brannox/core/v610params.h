// The values the datalogger parameters dialog edits: how a station reaches
// its datalogger (interface addresses, the interface to use, base port,
// serial number, custom address:port pairs), read from a station.ini and
// written to the station's own.
#pragma once

#include <string>
#include <vector>

struct TV610Params {
    std::string ser1 = "0.0.0.0";
    std::string ser2 = "0.0.0.0";
    std::string eth = "0.0.0.0";
    std::string base = "5610";
    std::string serial = "0";
    int phy = 3; // 0 serial 1, 1 serial 2, 3 ethernet
    std::vector<std::string> customs;
};

// What a configuration server's record supplies instead of the file.
struct TConfigServerLink {
    int interface_index = 2; // 0 serial 1, 1 serial 2, 2 ethernet
    std::string base_port;
    std::string ser1, ser2, eth;
    std::string serial;
};

constexpr size_t kMaxCustomAddresses = 20;

TV610Params read_v610_params(const std::string& station_ini);
TV610Params v610_params_from_server(const TConfigServerLink& s);

// Writes v610ser1, v610ser2, v610eth, baseport as typed, v610log, v610phy
// (0, 1, else 3), v610sn as typed, and replaces [customs].
bool write_v610_params(const std::string& station_ini, const TV610Params& p, int data_port_number);

// "Add": a non-empty text while fewer than 20 pairs are held.
void add_custom_address(std::vector<std::string>& list, const std::string& text);
// "Delete": removes the first entry equal to the text; returns the new text
// (the first entry, or empty).
std::string delete_custom_address(std::vector<std::string>& list, const std::string& text);

// "V610 Configuration for " + name, cut to 30 characters.
std::string v610_params_caption(const std::string& station_name);
