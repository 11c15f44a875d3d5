// The station thread and the putting together of a station. Above the
// command machine, the transports and the data path: it calls them, none of
// them calls it.
#pragma once

#include "lib610/libstrucs.h"
#include "lib610/libtypes.h"
#include "platform/clock.h"

namespace lib610 {

// The data path's hooks for a new context (none until the data path is linked in).
TDataPathHooks datapath_hooks();

// Creates the context and starts its thread (state 0); nullptr with
// create.result = 14 when the thread cannot be started. `clock` null: the
// process's clock. `hooks` null: datapath_hooks().
TStationContext* create_station(const TCreateParameters& create, platform::Clock* clock,
                                const TDataPathHooks* hooks = nullptr);
// Frees the context (its thread must have ended) and sets the handle to nil.
void destroy_station(TStationContext*& handle);

// One round of the station thread (exposed for tests that drive a context
// without its thread): the transports, the 0.1-s tick and the 10-s tick.
void station_round(TStationContext& ctx);

} // namespace lib610
