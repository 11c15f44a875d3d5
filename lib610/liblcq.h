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
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

namespace lib610 {

struct TChannelStation;

// One slot of a channel's record ring.
struct TRecordSlot {
    TSeedHeader header;
    uint8_t bytes[512] = {};
    bool full = false;
};

// A detector running on a channel, with the IIR filter instance it reads
// (index into the channel's instances, -1 for the channel's own samples).
struct TChannelDetector {
    TDetectorDef def;
    TDetectorState state;
    int iir = -1;
    std::function<void(const TDetectionReport&)> on_report; // the detection record writer
};

// The data path's state of one logical channel queue.
struct TChannel {
    // Identity and settings (from the queue's token).
    char location[2] = {' ', ' '};
    char channel[3] = {' ', ' ', ' '};
    std::string name; // "LL-CCC" for messages
    uint8_t lcq = 0;
    uint8_t source = 0;
    uint8_t source_parameter = 0;
    uint8_t setting_code = 0; // main channels on the newer model
    uint32_t options = 0;
    int32_t rate = 0; // samples per second; negative: seconds per sample
    double filter_delay = 0;
    float gap_threshold = 0.5f;
    double gap_limit = 0.5;
    double expected_interval = 1;
    uint16_t pre_event = 0;
    uint8_t max_frames = 7;
    float fir_multiplier = 1.0f;
    uint8_t always_destinations = kToArchive | kToNetServ;
    uint8_t event_destinations = 0;
    uint16_t calibration_delay = 60;
    int main_channel = -1; // 0..5 for main digitizer channels

    // Input state.
    uint32_t last_sequence = 0; // last data record number processed
    double previous_data_time = 0;
    bool continuity_checked = false;
    int32_t last_decoded = 0;
    int32_t blockette_previous = 0;
    std::vector<int32_t> samples; // one second
    std::vector<TDecodedWord> words;
    int word_count = 0;
    int sample_count = 0; // samples of this second

    // Segments of compressed records too long for one blockette.
    std::vector<uint8_t> segment_copy; // the saved first segment (540 bytes)
    size_t segment_copy_size = 0;
    struct Segment {
        uint8_t number;
        std::vector<uint8_t> bytes;
    };
    std::vector<Segment> segments;
    uint32_t segment_record = 0;
    int segment_expected = -1;
    size_t segment_bytes = 0;
    size_t segment_capacity = 0; // 0: this rate has no segmented form

    // Record builder.
    TSteimWriter writer;
    std::vector<TRecordSlot> ring;
    int current = 0;
    uint32_t record_counter = 0;
    bool first_after_break = true;
    uint32_t time_index = 0; // sample index (from 1) of the time reference
    double record_time = 0;  // 0: no time reference
    uint16_t record_quality = 0;
    double next_expected_time = 0;
    uint16_t previous_quality = 0;
    bool finishing = false;

    // Events and calibration.
    bool event_active = false;
    bool event_sent = false;
    uint32_t last_sent = 0;
    std::function<bool(TChannel&)> control; // the channel's control detector
    bool calibration_on = false;
    bool calibration_status = false;
    uint16_t calibration_off = 0;

    // Filters and detectors.
    TChannel* parent = nullptr;
    std::vector<TChannel*> children;
    bool aligned = false;
    bool waiting_alignment = false;
    int32_t decimation_factor = 0;
    double input_rate = 0;
    const TFirFilter* fir = nullptr;
    TFirState fir_state;
    double last_filtered = 0;
    std::vector<std::unique_ptr<TIirFilter>> iir_filters;
    std::vector<TIirInstance> iirs;
    std::vector<TChannelDetector> detectors;
    TAveraging averaging;
    int32_t averaging_count = 0;
    int averaging_iir = -1;

    // Delivery.
    TRecordStream stream;
    uint32_t records_archived = 0;
    double archived_time = 0;
    uint32_t detections = 0;
};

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
    std::vector<std::unique_ptr<TChannel>> channels;
};

// Settings derived from the rate, the ring of pre-event buffers and the
// buffers; call once the identity and settings are filled in.
void setup_channel(TChannelStation& st, TChannel& q);
// Makes `child` a decimated channel of `parent` through `fir` (none: without filter).
void link_decimation(TChannel& parent, TChannel& child, const TFirFilter* fir);

// A compressed blockette of this channel (kinds 0xE8 and special 4).
void take_compressed_blockette(TChannelStation& st, TChannel& q, const uint8_t* blk, size_t length);
// One segment (kind 0xF0) of a compressed record spread over several blockettes.
void take_compressed_segment(TChannelStation& st, TChannel& q, const uint8_t* blk, size_t length);
// Before a data record's segments: a saved first segment of another record is taken first.
void check_saved_segment(TChannelStation& st, TChannel& q, uint8_t parameter);
// One value as a whole-second input (single-value kinds).
void deliver_value(TChannelStation& st, TChannel& q, int32_t value);

// Modes: -1 a decoded compressed blockette, 0 one value, n >= 1 sample n of the parent's second.
void process_lcq(TChannelStation& st, TChannel& q, int mode, double value);
void finish_record(TChannelStation& st, TChannel& q);
void flush_lcq(TChannelStation& st, TChannel& q);
void flush_all_lcqs(TChannelStation& st);
void realign_children(TChannelStation& st, TChannel& q);
// A new filter delay for a channel (the environmental processor's special
// channels): the records built with the old delay are finished first, here and
// in the channels decimated from this one, whose delays include it.
void change_filter_delay(TChannelStation& st, TChannel& q, double delay);
double record_start_time(const TChannel& q);

} // namespace lib610
