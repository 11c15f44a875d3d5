// The sampling state of a station: everything built from the data port's
// tokens that processes the data. The token decoder fills these records; the
// data path (window, decompression, filters, detectors, record building)
// adds its working state to them and reads them on the station thread.
//
// Ownership: the sampling state owns every queue, filter and detector in
// vectors of unique_ptr, kept in token (encoding) order; the links between
// them (decimation source and children, dispatch lists, detector references)
// are plain pointers into those vectors and stay valid until remove_lcqs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lib610 {

struct TLogicalChannelQueue;

// IIR filter of token 129: sections as the token gives them (the data path
// designs each section).
struct TIirFilterDef {
    uint8_t number = 0;
    std::string name;
    float gain = 0;
    float reference_rate = 0;
    struct Section {
        float cutoff_ratio = 0;
        uint8_t poles = 0;  // bits 0-6
        bool high_pass = false;
    };
    std::vector<Section> sections;
};

// Detector definition of tokens 132 (Murdock-Hutt) and 133 (threshold).
struct TDetectorDefinition {
    bool murdock_hutt = false;
    uint8_t number = 0;
    uint8_t iir_number = 255;
    TIirFilterDef* iir = nullptr;
    uint8_t iwin = 0, n_hits = 0;
    int32_t filhi = 0, fillo = 0;
    uint16_t wait_blk = 0;
    uint16_t def_tc = 0;
    uint16_t xth1 = 0, xth2 = 0, xth3 = 0;  // stored doubled
    uint8_t xthx = 0, val_avg = 0;
    std::string name;
};

// One detector attached to a queue (an option bit 0x1000..0x80000 of the LCQ token).
struct TDetectorInstance {
    uint8_t detector_number = 0;
    uint8_t instance_number = 0;
    uint8_t options = 0;  // bit 0 run, bit 1 log, bit 3 send messages
    TDetectorDefinition* definition = nullptr;
    TLogicalChannelQueue* queue = nullptr;
    bool enabled = true;
};

// Control detector of token 131: equation bytes as the token gives them.
struct TControlDetector {
    uint8_t number = 0;
    uint8_t options = 0;  // bit 0 log changes
    std::string name;     // up to 79 characters
    std::vector<uint8_t> equation;
    uint8_t state = 0;
};

// Record kinds of a queue.
enum : uint8_t { kRecordData = 0, kRecordTiming = 3, kRecordMessageLog = 4, kRecordOpaque = 5 };

// Destination bits of a queue's record sets.
enum : uint8_t { kDestArchive = 1, kDestNetServ = 2 };

// One logical channel queue (token 128, a special queue of token 135, or one
// of the built-in message-log, timing-log and configuration queues).
struct TLogicalChannelQueue {
    // Location and channel blank-padded as in the token, and as texts without blanks.
    std::array<char, 2> location{' ', ' '};
    std::array<char, 3> channel{' ', ' ', ' '};
    std::string location_text;
    std::string channel_text;
    uint8_t number = 0;  // 255 for the special queues
    uint8_t source = 0;
    uint8_t source_parameter = 0;
    uint8_t channel_setting = 0;
    uint32_t options = 0;
    uint16_t calibration_delay = 60;
    uint16_t calibration_off_count = 0;
    int32_t rate = 0;  // samples per second, or seconds per sample when negative
    bool continuity = false, calibration_on = false, rate_known = false, seen = false;
    uint8_t calibration_status = 0;
    uint8_t record_kind = kRecordData;
    uint32_t last_sequence = 0;
    double filter_delay = 0;
    uint16_t one_second_options = 0;
    uint16_t pre_event_count = 0;
    float gap_threshold = 0.5f;
    double gap_limit = 0;
    double expected_interval = 1;
    uint8_t max_frames = 255;
    float fir_multiplier = 1.0f;
    uint32_t averaging_count = 0;
    uint8_t averaging_iir_number = 255;
    TIirFilterDef* averaging_iir = nullptr;
    uint8_t control_detector_number = 255;
    TControlDetector* control_detector = nullptr;
    uint8_t decimation_source_number = 255;
    uint8_t decimation_fir_number = 255;
    TLogicalChannelQueue* decimation_source = nullptr;
    std::vector<TLogicalChannelQueue*> decimated_children;
    bool aligned = false;
    int32_t decimation_factor = 0;
    double input_rate = 0;
    std::vector<TDetectorInstance> detectors;
    // Record destinations: those that wait for an event and those that always receive.
    uint8_t event_destinations = 0;
    uint8_t always_destinations = 0;
    uint16_t netserv_options = 0;
    bool archive = false;
    bool archive_rate = false;
    int statistic = -1;  // special queues: the statistics counter 0..17, 18 data latency, 19 status latency
};

// Comm event entry: name up to 11 characters and its state.
struct TCommEvent {
    std::string name;
    uint8_t state = 0;
};

struct TSamplingState {
    uint32_t archive_record_size = 0;  // bytes, 0 when archiving is off
    uint32_t archive_frames = 0;
    std::string station_code;  // five characters, from token 2 or the property tag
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
    std::vector<std::unique_ptr<TIirFilterDef>> iir_filters;
    std::vector<std::unique_ptr<TDetectorDefinition>> detectors;
    std::vector<std::unique_ptr<TControlDetector>> control_detectors;
    // FIR filter numbers given by token 130 (name, number); number 0 is the
    // first filter of the list.
    std::vector<std::pair<std::string, uint8_t>> fir_numbers;

    // Dispatch lists of data queues, filled by setup_lcqs.
    std::array<std::vector<TLogicalChannelQueue*>, 128> by_source;  // source AND 0x7F, 0x80..0xDF
    std::array<std::array<std::vector<TLogicalChannelQueue*>, 8>, 6> main_channels;
    std::array<std::vector<TLogicalChannelQueue*>, 256> special_channel;  // source 252
    std::array<std::vector<TLogicalChannelQueue*>, 32> aux_processor;     // source 253
    std::vector<TLogicalChannelQueue*> cnp;                               // source 250

    int highest_lcq = -1;
    bool keep_channel_rates = false;  // token 134
    std::vector<uint8_t> opaque_block;  // token 194

    // Data record state of the data path.
    uint32_t last_data_sequence = 0;
    double current_data_time = 0;
    int current_clock_quality = 0;
    int previous_clock_quality = 999;
    uint32_t saturation_mask = 0;
    bool first_record = true;
    int record_ring_size = 10;
};

}  // namespace lib610
