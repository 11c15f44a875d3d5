// Fills the station life cycle's web hook table (core/lifecycle.h) with the
// web server module (web/webserver.h). The core itself does not link the web
// server; a program that wants station web servers links this unit and
// calls install_web_hooks once before any station starts.
#pragma once

#include <cstdint>
#include <string>

#include "mirva2/core/lifecycle.h"

void install_web_hooks();

// What the advertisement reads of the session information: the host
// address the datalogger saw us at (host order).
uint32_t session_host_address(const TStationRecord& station);
