// What Mirva2 uses of the configuration-server client: the station a
// transfer window hands back and the two operations that show and hide it.
// The client is a module of its own; until it is linked in, the hooks stay
// empty and the station manager's ConfigServer button is not offered.
#pragma once

#include <functional>
#include <string>

#include "configserver/csxfer.h"

using csxfer::TConfigServerStation;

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
