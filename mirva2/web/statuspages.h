// The station information and station status pages: what the station's
// copies of the datalogger's blocks hold, read once under the station lock
// (through its hook) and written whole. Every text of the datalogger is
// escaped; a block not received yet shows as its zero-filled copy.
#pragma once

#include <string>

#include "mirva2/core/configpage.h"

namespace mirva2 {

struct TWebContext;

// A cell's text in the colour of its state: grey (1), red (2, a check byte
// wrong), else as it stands.
std::string colour_value_text(const TStatusCell& cell);

void send_info_page(TWebContext& ctx);
void send_status_page(TWebContext& ctx);

} // namespace mirva2
