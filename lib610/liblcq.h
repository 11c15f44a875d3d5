// Logical channel processing and record building: each channel turns its
// input, one second at a time, into 512-byte Steim 2 records. Compressed data
// at the datalogger's own rate is copied word for word; derived channels are
// decimated through their FIR filter and compressed here. Detectors and IIR
// filters run on every sample, event-only channels keep a ring of pre-event
// records, and finished records go to the NetServ and archive sides.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libarchive.h"
#include "lib610/libdatapath.h"
#include "lib610/libdetect.h"
#include "lib610/libfilters.h"
#include "lib610/libsampglob.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"
#include "lib610/libtypes.h"

namespace lib610 {

// The station-wide part the channels need.
struct TChannelStation {
    TRecordStation records;
    char station[5] = {' ', ' ', ' ', ' ', ' '};
    char network[2] = {'X', 'X'};
    bool newer_model = false;
    uint8_t quality_pll_off = 0; // clock parameters
    uint8_t quality_lowest = 0;
    uint32_t saturation_mask = 0;
    uint16_t message_options = 0;
    TDataMessageSink message;
    double data_time = 0; // current data record time (0: unknown)
    uint16_t clock_quality = 0;
    uint32_t data_sequence = 0;      // N of the record being processed
    bool record_after_reset = false; // the first data record since the window reset
    // The queues that build data records, in processing order (owned by the
    // sampling state).
    std::vector<TLogicalChannelQueue*> channels;
    // The application's one-second callback and the block handed to it.
    TOneSecondCallback one_second;
    TOneSecondData one_second_block;
    // Every second of a queue's values (the data subscription server's reports).
    std::function<void(const TLogicalChannelQueue&, double time, const int32_t* values, int count)>
        on_second;
};

// Settings derived from the rate, the ring of pre-event buffers and the
// buffers; call once the identity and settings are filled in.
void setup_channel(TChannelStation& st, TLogicalChannelQueue& q);
// Makes `child` a decimated channel of `parent` through `fir` (none: without filter).
void link_decimation(TLogicalChannelQueue& parent, TLogicalChannelQueue& child,
                     const TFirFilter* fir);

// A compressed blockette of this channel (kinds 0xE8 and special 4).
void take_compressed_blockette(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t* blk,
                               size_t length);
// One segment (kind 0xF0) of a compressed record spread over several blockettes.
void take_compressed_segment(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t* blk,
                             size_t length);
// Before a data record's segments: a saved first segment of another record is taken first.
void check_saved_segment(TChannelStation& st, TLogicalChannelQueue& q, uint8_t parameter);
// One value as a whole-second input (single-value kinds).
void deliver_value(TChannelStation& st, TLogicalChannelQueue& q, int32_t value);

// Modes: -1 a decoded compressed blockette, 0 one value, n >= 1 sample n of the parent's second.
void process_lcq(TChannelStation& st, TLogicalChannelQueue& q, int mode, double value);
void finish_record(TChannelStation& st, TLogicalChannelQueue& q);
// The one-second callback with `count` values of the queue, the first at `time`.
void hand_one_second(TChannelStation& st, TLogicalChannelQueue& q, double time,
                     const int32_t* values, int count, uint16_t quality);
// One value of a statistics queue at the statistics tick's time: checked for
// continuity against the tick before, handed to the one-second callback with
// quality 100, and compressed.
void feed_statistic(TChannelStation& st, TLogicalChannelQueue& q, int32_t value, double time);
// Puts a 64-byte frame holding one blockette (detection or calibration) at
// the head of the queue's current data record, behind those already there.
void insert_blockette(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t frame[64],
                      double time);
// A record holding only one blockette (at 64), of kind 1 (event) or 2
// (calibration), handed to `destinations`.
void write_blockette_record(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t frame[64],
                            TRecordKind kind, double time, uint8_t destinations);
void flush_lcq(TChannelStation& st, TLogicalChannelQueue& q);
void flush_all_lcqs(TChannelStation& st);
void realign_children(TChannelStation& st, TLogicalChannelQueue& q);
// A new filter delay for a channel (the environmental processor's special
// channels): the records built with the old delay are finished first, here and
// in the channels decimated from this one, whose delays include it.
void change_filter_delay(TChannelStation& st, TLogicalChannelQueue& q, double delay);
double record_start_time(const TLogicalChannelQueue& q);

} // namespace lib610
