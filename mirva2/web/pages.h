// The station's own pages: the index that links the others, the program
// page and the flush page. Each is written whole at once and ends the answer;
// what they show of the station is read through its hooks (webserver.h),
// which take the station lock.
#pragma once

namespace mirva2 {

struct TWebContext;

void send_index_page(TWebContext& ctx);
void send_program_page(TWebContext& ctx);
// Flushes the station's queued archive records for a client at 127.0.0.1 or
// inside the station's [netclients] ranges; any other gets the not-found
// text, so that no stranger can keep the station flushing record by record.
void send_flush_page(TWebContext& ctx);

} // namespace mirva2
