// One station's conversation with the datalogger's control port for its data
// port: the bodies of the commands, the handling of every control reply, and
// the state machine that registers, reads the configuration and tokens, hands
// over to the data path, keeps the link under watch and de-registers. The
// command queue below it is libcmdq. Station thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib610/libcmdq.h"
#include "lib610/libstrucs.h"

namespace lib610 {

struct TStationContext;

// Body of the command at the queue's tail, written at `body`; its length
// (the command queue's body builder, set up with the station).
size_t build_body(TStationContext& ctx, const TQueuedCommand& e, uint8_t* body);

// One received control packet (already checked).
void process_control_reply(TStationContext& ctx, const uint8_t* packet, size_t size);
// What the link hands to the command machine: the control packets, and the
// loss of the link (link_reset).
TLinkReceiver control_receiver();
// The 0.1-s tick.
void station_timer(TStationContext& ctx);
// How many of the coming ticks may pass before one has something to do (1:
// the next one; at most a second's worth). A tick that is let pass still
// runs, later and in order: the count only says that running it late shows
// nowhere.
int quiet_ticks(TStationContext& ctx);
// The station thread is ending (state 1 requested, or the context
// destroyed): the queues' records are flushed and the continuity written.
void finish_station(TStationContext& ctx);

// The link was lost (connection reset or no buffer space): reason 3, wait
// 600 s, either directly or through de-allocation in states 9 and 10.
void link_reset(TStationContext& ctx);
// The TCP connect of state 4 completed.
void tcp_connected(TStationContext& ctx);

} // namespace lib610
