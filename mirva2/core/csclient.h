// What Mirva2 uses of the configuration-server client: the station a
// transfer window hands back and the two operations that show and hide it.
// The client is a module of its own; until it is linked in, the hooks stay
// empty and the station manager's ConfigServer button is not offered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TConfigServerStation {
    struct TAddress {
        std::string address; // at most 255 characters
        uint16_t base_port = 0, web_port = 0, netserv_port = 0, dss_port = 0;
    };
    struct TDataPort {
        uint8_t flag = 0;
        std::string station_id; // network "-" station, at most 11 characters
        TAddress web;           // the data port's web server
    };
    int chosen_data_port = 1;     // 1..4
    uint8_t chosen_interface = 0; // 0 serial 1, 1 serial 2, 2 Ethernet
    std::string tag_id;
    std::string serial; // at most 17 characters
    TAddress interfaces[3];
    TDataPort data_ports[4];
    std::string description;
};

struct TConfigServerHooks {
    // Shows the transfer window without making it modal; "Add or Update
    // Station" fills `station` and calls `done`. Mirva2's station manager
    // passes mode 1 (a data port must be picked) and flag set ("Select the
    // Primary V610 Interface").
    std::function<void(const std::string& program_dir, int mode, TConfigServerStation& station,
                       std::function<void()> done, bool flag)>
        show_configserver_transfer;
    // Hides the window when it shows and frees its station lists.
    std::function<void()> hide_configserver_transfer;
};

TConfigServerHooks& configserver_hooks();
