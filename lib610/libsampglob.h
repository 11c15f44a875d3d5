// The sampling state of a station: everything built from the data port's
// tokens that processes the data. The token decoder builds these records and
// the data path (window, decompression, filters, detectors, record building)
// works in them on the station thread: a logical channel queue is one record
// from its token to its last delivered record.
//
// Ownership: the sampling state owns every queue, filter and detector in
// vectors of unique_ptr, kept in token (encoding) order; the links between
// them (decimation source and children, dispatch lists, detector references)
// are plain pointers into those vectors and stay valid until remove_lcqs.
//
// Sharing: the interface's list readers look at the queues under the context
// lock; the station thread changes their processing state without it and
// copies what the readers show (`published`) under the lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libarchive.h"
#include "lib610/libdetect.h"
#include "lib610/libfilters.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

namespace lib610 {

struct TLogicalChannelQueue;

// Control detector of token 131: the equation bytes as the token gives them,
// compiled into operations once the queues are built.
struct TControlOperation {
    uint8_t code = 63;  // 2 NOT, 3 AND, 4 OR, 5 XOR, 63 copy
    uint8_t result = 1; // result slot 1..49
    // An operand below 50 names a result slot; 50 and above stand for the
    // state byte of the equation item at index (operand - 50).
    uint16_t first = 0, second = 0;
};

struct TDetectorInstance;
struct TLogicalChannelQueue;

// What an equation item reads.
struct TControlItem {
    uint8_t byte = 0;
    const TDetectorInstance* detector = nullptr; // 0x40-0x7F: its "active" byte
    const TLogicalChannelQueue* queue = nullptr; // 0x80-0xBF: its calibration flag
};

struct TControlDetector {
    uint8_t number = 0;
    uint8_t options = 0; // bit 0 log changes
    std::string name;    // up to 79 characters
    std::vector<uint8_t> equation;
    // Compiled form: the items and the operations; `valid` is false for an
    // equation the compiler refused (its output stays 0).
    std::vector<TControlItem> items;
    std::vector<TControlOperation> operations;
    bool valid = false;
    uint8_t output = 0;
    uint8_t previous_output = 0;
    uint8_t published = 0; // the output as the list reader shows it
};

// Record kinds of a queue.
enum : uint8_t { kRecordData = 0, kRecordTiming = 3, kRecordMessageLog = 4, kRecordOpaque = 5 };

// Destination bits of a queue's record sets.
enum : uint8_t { kDestArchive = 1, kDestNetServ = 2 };

// One slot of a queue's record ring.
struct TRecordSlot {
    TSeedHeader header;
    uint8_t bytes[512] = {};
    bool full = false;
};

// One detector attached to a queue (an option bit 0x1000..0x80000 of the LCQ
// token): what the token says, and the detector running on the queue's samples.
struct TDetectorInstance {
    uint8_t detector_number = 0;
    uint8_t instance_number = 0;
    uint8_t options = 0; // bit 0 run, bit 1 log, bit 3 send messages
    TDetectorDef* definition = nullptr;
    TLogicalChannelQueue* queue = nullptr;
    bool enabled = true; // the interface's switch, under the context lock

    TDetectorState state;
    int iir = -1;             // index of the queue's IIR instance it reads, -1 for the samples
    bool enabled_seen = true; // the switch as the running detector last followed it
    std::function<void(TDetectorInstance&, const TDetectionReport&)> on_report;
    std::array<uint8_t, 4> published{}; // detecting, active, start-up, enabled
};

// What the LCQ list shows of a queue, copied under the context lock.
struct TQueueCounters {
    uint32_t records_archived = 0;
    double archived_time = 0;
    uint32_t samples = 0;
    uint32_t detections = 0;
    uint32_t calibrations = 0;
    uint32_t new_deliveries = 0;
    uint32_t replacing_deliveries = 0;
    double last_delivery = 0;
    uint32_t counter = 0;
};

// One logical channel queue: token 128, a special queue of token 135, or one
// of the built-in message-log, timing-log and configuration queues.
struct TLogicalChannelQueue {
    // ---- From the token.
    // Location and channel blank-padded as in the token, as texts without
    // blanks, and as "LL-CCC" for messages.
    char location[2] = {' ', ' '};
    char channel[3] = {' ', ' ', ' '};
    std::string location_text;
    std::string channel_text;
    std::string name;
    uint8_t number = 0; // 255 for the special queues
    uint8_t source = 0;
    uint8_t source_parameter = 0;
    uint8_t channel_setting = 0; // main channels on the newer model
    uint32_t options = 0;
    uint16_t calibration_delay = 60;
    int32_t rate = 0; // samples per second, or seconds per sample when negative
    uint16_t pre_event_count = 0;
    float gap_threshold = 0.5f;
    uint8_t max_frames = 255;
    float fir_multiplier = 1.0f;
    uint32_t averaging_count = 0;
    uint8_t averaging_iir_number = 255;
    uint8_t control_detector_number = 255;
    uint8_t decimation_source_number = 255;
    uint8_t decimation_fir_number = 255;
    std::vector<TDetectorInstance> detectors;

    // ---- Set up from the tokens and the create parameters.
    uint8_t record_kind = kRecordData;
    int statistic = -1; // special queues: the counter 0..17, 18 data latency, 19 status latency
    bool seen = false;  // named in the current tokens (special queues)
    bool rate_known = false;
    int main_channel = -1; // 0..5 for main digitizer channels
    double filter_delay = 0;
    double gap_limit = 0.5;
    double expected_interval = 1;
    uint16_t one_second_options = 0;
    uint8_t event_destinations = 0;
    uint8_t always_destinations = kDestArchive | kDestNetServ;
    uint16_t netserv_options = 0;
    bool archive = false;
    bool archive_rate = false;
    TIirFilter* averaging_iir = nullptr;
    TControlDetector* control_detector = nullptr;
    TLogicalChannelQueue* decimation_source = nullptr;
    std::vector<TLogicalChannelQueue*> decimated_children;
    const TFirFilter* fir = nullptr;
    bool aligned = false;
    bool waiting_alignment = false;
    int32_t decimation_factor = 0;
    double input_rate = 0;

    // ---- Input (station thread).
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

    // ---- Record builder.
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

    // ---- Events and calibration.
    bool event_active = false;
    bool event_sent = false;
    uint32_t last_sent = 0;
    // Evaluates the queue's control detector (set when it has one).
    std::function<bool(TLogicalChannelQueue&)> control;
    bool calibration_on = false;
    bool calibration_status = false;
    uint16_t calibration_off = 0;
    uint16_t seconds_since_calibration = 0;

    // ---- Filters.
    TFirState fir_state;
    double last_filtered = 0;
    std::vector<TIirInstance> iirs;
    TAveraging averaging;
    int averaging_instance = -1; // index into iirs

    // ---- Delivery.
    TRecordStream stream;
    uint32_t records_archived = 0;
    double archived_time = 0;
    uint32_t detections = 0;
    uint32_t calibrations = 0;
    uint64_t records_built = 0;
    TQueueCounters published;
};

// Comm event entry: name up to 11 characters and its state.
struct TCommEvent {
    std::string name;
    uint8_t state = 0;
};

struct TSamplingState {
    uint32_t archive_record_size = 0; // bytes, 0 when archiving is off
    uint32_t archive_frames = 0;
    std::string station_code; // five characters, from token 2 or the property tag
    std::string message_log_location = "  ", message_log_channel = "LOG";
    std::string timing_log_location = "  ", timing_log_channel = "ACE";
    std::string config_location = "  ", config_channel;
    uint8_t config_flags = 0;
    uint16_t config_interval = 0;
    uint16_t netserv_port = 0, webserver_port = 0, dataserver_port = 0;
    std::array<uint8_t, 40> dss_parameters{};
    std::array<uint8_t, 16> clock_parameters{};
    std::array<TCommEvent, 32> comm_events;

    std::vector<std::unique_ptr<TLogicalChannelQueue>> data_queues;
    std::vector<std::unique_ptr<TLogicalChannelQueue>> special_queues;
    std::vector<std::unique_ptr<TIirFilter>> iir_filters;
    std::vector<std::unique_ptr<TDetectorDef>> detectors;
    std::vector<std::unique_ptr<TControlDetector>> control_detectors;
    // FIR filter numbers given by token 130 (name, number).
    std::vector<std::pair<std::string, uint8_t>> fir_numbers;
    // The station's FIR list: the built-in filters, the application's, with
    // the numbers of token 130 applied. Built once per token decoding; the
    // queues point into it.
    std::vector<TFirFilter> firs;

    int highest_lcq = -1;
    bool keep_channel_rates = false;   // token 134
    std::vector<uint8_t> opaque_block; // token 194

    // Data record state of the data path (copied under the context lock).
    uint32_t last_data_sequence = 0;
    double current_data_time = 0;
    int current_clock_quality = 0;
    uint32_t saturation_mask = 0;
    int record_ring_size = 10;
};

// The queue's name in messages: location and channel without blanks, "-" between.
std::string queue_name(const TLogicalChannelQueue& q);
// Sets the location and channel (blank-padded) and the texts made of them.
void set_queue_names(TLogicalChannelQueue& q, const std::string& location,
                     const std::string& channel);

} // namespace lib610
