// Plugs the data path into a station: the hook table through which the
// station thread hands data packets, ticks, the window reset and the built
// queues to the window, the blockette decoders and the channel processing.
//
// Each station keeps its data path's state in its own context
// (TStationContext::data): the window, the decoder and the station-wide part
// of the channel processing. Only its station thread works in it; what the
// interface's list readers show is copied under the station's context lock.
#pragma once

#include <memory>
#include <vector>

#include "lib610/libblockettes.h"
#include "lib610/libdss.h"
#include "lib610/libjournal.h"
#include "lib610/liblcq.h"
#include "lib610/liblogs.h"
#include "lib610/libopaque.h"
#include "lib610/libslider.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"

namespace lib610 {

struct TDataPathState {
    double created = 0;
    TDataRecordState records;
    std::unique_ptr<TDataWindow> window;
    TChannelStation st;
    TDataDecoder dec;
    // The comm events' states as the interface last set them (copied under
    // the context lock for the control detectors).
    std::array<uint8_t, 32> comm_events{};
    TLogState logs;
    TOpaqueState opaque;
    std::unique_ptr<TDssServer> dss;
    // The packet journal (none without a journal name) and what it keeps.
    std::unique_ptr<TPacketJournal> journal;
    bool journal_replayed = false;
    // The earliest data time not yet handed to the archive, as it stood at
    // the last two seconds: a note that the archive was written may arrive
    // just after the newer one was taken.
    double undelivered_since[2] = {0, 0};
};

// The hooks of the data path for a new station context.
TDataPathHooks data_path_hooks();
// The station's data path state, made on first use (by the station thread,
// under the context lock).
TDataPathState& data_path_of(TStationContext& ctx);

// The data path's counters of the LCQ list and the state bytes of the detector
// list, filled into lists built in queue order (called under the context lock).
void add_lcq_counters(TStationContext& ctx, std::vector<TLcqListEntry>& list);
void add_detector_states(TStationContext& ctx, std::vector<TDetectorListEntry>& list);

} // namespace lib610
