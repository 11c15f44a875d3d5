// What the shell's windows share about the station being served and the
// program's modes, and the services a window asks of the main window (unit
// poll, ping, help pages, the configuration-server window). A service that is
// not provided leaves its button disabled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "brannox/core/startup.h"
#include "brannox/core/v610params.h"

// What Brannox's station editor takes from the station a configuration
// server hands over (configserver/csxfer.h).
struct THandedOverStation {
    std::vector<std::string> port_station_names; // data ports 1 to 4
    std::string tag_text;
    std::string description;
    TConfigServerLink link;
};

using TConfigServerCallback = std::function<void(const THandedOverStation&)>;

struct TShellContext {
    TStartupOptions options;
    std::string working_dir;  // the program directory
    std::string station_id;   // section of stations.ini, at most 7 characters
    std::string station_name; // first five characters of station_id
    std::string station_dir;  // ends with "/" once chosen
    int data_port_number = 1;
    int station_count = 0;
    bool newer_model = false;

    // Services.
    std::function<std::string()> unit_poll;            // returns the station id found
    std::function<void(const std::string&)> help_page; // opens a help page by file name
    // Shows the configuration-server window (working_dir, mode, callback, flag).
    std::function<void(const std::string&, int, TConfigServerCallback, int)> show_configserver;
    std::function<void()> hide_configserver;
    // Pings a station's datalogger on a link of its own (id, port offset).
    std::function<void(const std::string&, int)> ping_station;
};

// station_id := id (at most 7 characters), station_name its first five,
// data_port_number 1.
void take_station(TShellContext& c, const std::string& id);
