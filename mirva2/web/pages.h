// The station's own pages: the index that links the others, the program
// page and the flush page. Each is written whole at once and ends the answer;
// what they show of the station is read through its hooks (webserver.h),
// which take the station lock.
#pragma once

#include <cstdint>
#include <string>

#include "mirva2/web/webserver.h"

namespace mirva2 {

constexpr uint8_t kStateRunning = 10;
extern const char* const kPageBody;

// The station's state as its hook reads it (a zero state without one).
TWebStationState read_station_state(const TWebContext& ctx);
// The header lines of a page; true when a body follows (a GET), else the
// answer is ended.
bool begin_page(TWebContext& ctx, bool no_cache);
// Title, body tag and heading of a page of the station, its name escaped.
void send_station_heading(TWebContext& ctx, const std::string& title);
// The page's last line, and the end of the answer.
void end_page(TWebContext& ctx, const char* last = "</BODY></HTML>");

void send_index_page(TWebContext& ctx);
void send_program_page(TWebContext& ctx);
// Flushes the station's queued archive records for a client at 127.0.0.1 or
// inside the station's [netclients] ranges; any other gets the not-found
// text, so that no stranger can keep the station flushing record by record.
void send_flush_page(TWebContext& ctx);

} // namespace mirva2
