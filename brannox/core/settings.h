// Brannox's settings files: the station list stations.ini and the console
// settings console.ini in the program directory, and one station.ini per
// station directory. stations.ini and station.ini are shared with Mirva2 and
// Tessival, so everything here reads and writes one key at a time and erases
// only the sections Brannox owns (customs).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/serialno.h"
#include "platform/inifile.h"

// The windows whose places and visibility station.ini keeps, in the order
// they are written at exit.
constexpr std::array<const char*, 17> kStatusWindowNames = {
    "log",   "gps",   "gpssat", "boom",   "threads", "quick", "pstat", "genstat", "arp",
    "crell", "power", "pll",    "festat", "aux",     "ss",    "ep",    "acp"};

// [comlink] of station.ini (console.ini has a subset and highconsole).
struct TComlinkSettings {
    int cmdtimeout = 10;
    int cmdmaxto = 30;
    int baseport = 5610;
    bool infrared = false;
    int baud = 19200;
    bool iflow = false;
    bool oflow = false;
    bool lookup = false;
    bool tcp = false;
    int usecustom = -1;
    bool special = false;
    bool broadcast = false;
    int myphy = 0;
    int serialmode = 0;
    uint64_t v610sn = 0;
    uint32_t slipip = 0; // network order; 0 in the file means 10.172.53.5
    std::string v610eth;
    std::string v610ser1;
    std::string v610ser2;
    int v610phy = 3;
    bool highconsole = false; // console.ini only
};

// [main] of station.ini / console.ini.
struct TMainSettings {
    int statint = 10;
    std::string timeformat = "HH:nn:ss";
    std::string dateformat = "yyyy-mm-dd";
    int fileformat = 0;
    std::string defnet = "XX";
};

struct TWindowPlace {
    bool showing = false;
    int top = 0;
    int left = 0;
};

struct TWindowPlaces {
    int main_top = 10;
    int main_left = 10;
    bool hints = true;
    std::array<TWindowPlace, kStatusWindowNames.size()> windows{};
    int gps_format = 0;
    int quick_width = 470;
    int quick_height = 400;
    int quick_map = 7;
    bool quick_lock = false;
};

// [initial] of console.ini (the template dialog).
struct TConsoleInitial {
    std::string xml;
    std::string web;
    bool xmlweb = false;
};

struct TStationSettings {
    TComlinkSettings comlink;
    TMainSettings main;
    std::vector<std::string> custom_addresses; // at most 20 "address:port"
    TWindowPlaces places;
    TConsoleInitial initial;
};

// One station of stations.ini.
struct TStationEntry {
    std::string id;
    std::string desc;
    std::string dir;
    std::string source;
};

// The web-lookup roots of [webroots].
struct TWebRoots {
    std::string digi, amb, sensor, vapchp, ptag;
};

// 10.172.53.5, the PC's end of a serial line when slipip is unset.
uint32_t default_slip_address();

// The station ids of stations.ini, read as plain text: lines upper-cased, a
// "[" line opens a section (name up to the first "]", at most 9 characters),
// "SOURCE=V610" in the first 11 characters makes it a station unless its name
// holds "_" (Mirva2's per-data-port entries). A missing file gives none.
std::vector<std::string> scan_station_list(const std::string& stations_ini);

// The console connection's scan: section lines of at most 7 characters,
// source read through the INI functions.
std::vector<std::string> scan_console_station_list(const std::string& stations_ini);

TStationEntry read_station_entry(const platform::TIniFile& stations, const std::string& id);
TWebRoots read_web_roots(const platform::TIniFile& stations);

// Reads [comlink], [main], [customs] of station.ini (console_mode false) or
// console.ini (true) with the start-up defaults and clamps. `error` gets the
// message when v610sn is invalid (the rest is still read).
void read_station_settings(const platform::TIniFile& ini, bool console_mode, TStationSettings& s,
                           std::string* error = nullptr, const std::string& station_dir = "");

// Window places under `prefix` ("" or "Spec_"); `default_top`/`default_left`
// are the top and left of the monitor that holds the main window plus 10.
void read_window_places(const platform::TIniFile& ini, const std::string& prefix, int default_top,
                        int default_left, TWindowPlaces& p);

// The keys written at exit, in the order the program writes them. False when
// any write failed ("Could not write to <dir>station.ini"); the rest are still written.
bool write_exit_settings(platform::TIniFile& ini, const TStationSettings& s, bool console_mode,
                         const std::string& window_prefix);

// Erases [customs] and writes addr_0.. from the list.
bool write_custom_addresses(platform::TIniFile& ini, const std::vector<std::string>& addrs);
