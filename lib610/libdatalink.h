// Plugs the data path into a station: the hook table through which the
// station thread hands data packets, ticks, the window reset and the built
// queues to the window, the blockette decoders and the channel processing.
#pragma once

#include <vector>

#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"

namespace lib610 {

// The hooks of the data path for a new station context.
TDataPathHooks data_path_hooks();
// Releases the data path's state of a station once its thread has ended; the
// context is only used as a key and may already be gone.
void release_data_path(const TStationContext* ctx);

// The data path's counters of the LCQ list and the state bytes of the detector
// list, filled into lists built in queue order (called under the context lock).
void add_lcq_counters(TStationContext& ctx, std::vector<TLcqListEntry>& list);
void add_detector_states(TStationContext& ctx, std::vector<TDetectorListEntry>& list);

} // namespace lib610
