// The SEED record layout as the library writes and reads it: the 48-byte fixed
// data header with blockettes 1000 and 1001, the blockettes the library
// produces (200, 201, 300, 310, 320, 395, 500, 2000), 64-byte Steim frames, and
// the conversions between seconds since 2000 and the SEED time record. Every
// multi-byte field is big-endian; writers and readers move a pointer along.
#pragma once

#include <cstdint>
#include <string>

#include "lib610/libsupport.h"

namespace lib610 {

constexpr int kNetworkRecordSize = 512;
constexpr int kNetworkRecordExponent = 9;

// Record kinds carried by a queue and by the record descriptor.
enum class TRecordKind : uint8_t {
    data = 0,
    event = 1,
    calibration = 2,
    timing = 3,
    message = 4,
    opaque = 5
};

// Actions of the record descriptor.
enum class TRecordAction : uint8_t {
    network = 0,       // a finished 512-byte record for the NetServ servers
    archive_new = 1,   // a new archive record, complete
    archive_open = 2,  // a new archive record, still open
    archive_more = 3,  // replaces the open record delivered before, still open
    archive_close = 4, // replaces the open record delivered before, now complete
    resume_query = 5,  // asks for the last archived record of the stream
    resume_answer = 6, // set by the application: the data area holds that record
};

// The in-memory form of a record's fixed header with blockettes 1000 and 1001.
struct TSeedHeader {
    uint32_t sequence = 0;
    char sequence_text[6] = {'0', '0', '0', '0', '0', '0'}; // as read back
    char quality = 'D';
    char reserved = ' ';
    char station[5] = {' ', ' ', ' ', ' ', ' '};
    char location[2] = {' ', ' '};
    char channel[3] = {' ', ' ', ' '};
    char network[2] = {' ', ' '};
    double start_time = 0; // seconds since 2000
    uint16_t samples = 0;
    int16_t rate_factor = 0;
    int16_t rate_multiplier = 1;
    uint8_t activity = 0;
    uint8_t io_flags = 0;
    uint8_t quality_flags = 0;
    uint8_t blockette_count = 0;
    int32_t time_correction = 0;
    uint16_t data_offset = 0;
    uint16_t first_blockette = 48;
    // blockette 1000
    uint16_t b1000_next = 0;
    uint8_t encoding = 11;
    uint8_t word_order = 1;
    uint8_t record_exponent = 9;
    // blockette 1001
    uint16_t b1001_next = 0;
    uint8_t timing_quality = 0;
    uint8_t microseconds = 0; // filled from the start time when written
    uint8_t b1001_reserved = 'F';
    uint8_t frame_count = 0;
};

// The date and time of a start time, its microseconds split off by the rule of
// the SEED time record (nearest whole second, ties to even, then carried back).
void split_seconds(double t, TDateRecord& date, int& microseconds);
// The 10-byte SEED time record of a date and microseconds.
void make_seed_time(uint8_t* p, const TDateRecord& date, int microseconds);
void store_seed_time(uint8_t*& p, double t);
// A SEED time record with extra microseconds (0..255) as seconds since 2000.
double seed_time_to_seconds(const uint8_t* p, int extra_microseconds);
double load_seed_time(const uint8_t*& p);

void store_data_header(uint8_t*& p, const TSeedHeader& h, bool with_1001);
// Reads the header and blockette 1000 (and 1001 when asked) from a buffer of
// at least 56 (64) bytes.
void load_data_header(const uint8_t*& p, TSeedHeader& h, bool with_1001);
void store_steim_frame(uint8_t*& p, const uint32_t words[16]);
void load_blockette_header(const uint8_t*& p, uint16_t& type, uint16_t& next);

// Blockette 200 (52 bytes) and 201 (60 bytes).
struct TDetectionBlockette {
    uint16_t next = 0;
    float amplitude = 0, period = 0, background = 0;
    uint8_t flags = 0;
    double onset = 0;
    uint8_t snr[6] = {};            // 201 only
    uint8_t lookback = 0, pick = 0; // 201 only
    std::string name;
};
void store_detection_blockette(uint8_t*& p, const TDetectionBlockette& b);
void store_murdock_blockette(uint8_t*& p, const TDetectionBlockette& b);
void load_detection_blockette(const uint8_t*& p, TDetectionBlockette& b);
void load_murdock_blockette(const uint8_t*& p, TDetectionBlockette& b);

// Blockette 500 (200 bytes).
struct TTimingBlockette {
    uint16_t next = 0;
    float vco_correction = 0;
    double exception_time = 0;
    uint8_t microseconds = 0;
    uint8_t reception_quality = 0;
    uint32_t exception_count = 0;
    std::string exception_type, clock_model, clock_status;
};
void store_timing_blockette(uint8_t*& p, const TTimingBlockette& b);
void load_timing_blockette(const uint8_t*& p, TTimingBlockette& b);

// The 36-byte tail shared by the calibration blockettes.
struct TCalibrationCommon {
    float amplitude = 0;
    std::string channel; // 3
    float reference_amplitude = 0;
    std::string coupling, rolloff; // 12 each
};
struct TCalibrationBlockette {
    uint16_t type = 300; // 300 step, 310 sine, 320 random, 395 abort
    uint16_t next = 0;
    double time = 0; // beginning (end for 395)
    uint8_t steps = 0;
    uint8_t flags = 0;
    uint32_t duration = 0;          // ten-thousandths of a second
    uint32_t interval_duration = 0; // 300
    float period = 0;               // 310
    TCalibrationCommon common;
    std::string noise_type; // 320, 8
};
void store_step_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b);
void store_sine_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b);
void store_random_cal_blockette(uint8_t*& p, const TCalibrationBlockette& b);
void store_cal_abort_blockette(uint8_t*& p, const TCalibrationBlockette& b);
void load_step_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b);
void load_sine_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b);
void load_random_cal_blockette(const uint8_t*& p, TCalibrationBlockette& b);
void load_cal_abort_blockette(const uint8_t*& p, TCalibrationBlockette& b);
void load_calibration_common(const uint8_t*& p, TCalibrationCommon& c);

// Blockette 2000: its fixed part, header fields and data.
struct TOpaqueBlockette {
    uint16_t next = 0;
    uint16_t total_length = 0; // filled by the writer
    uint16_t data_offset = 0;  // filled by the writer
    uint32_t record_number = 0;
    uint8_t word_order = 1;
    uint8_t data_flags = 0;
    uint8_t header_field_count = 0;
    std::string header_fields; // each field ends with "~"
    uint8_t first_header_bytes[5] = {};
};
// Writes the blockette with `count` data bytes; the caller checks the room.
void store_opaque_blockette(uint8_t*& p, TOpaqueBlockette& b, const uint8_t* data, int count);
void load_opaque_blockette(const uint8_t*& p, TOpaqueBlockette& b);

// "LL-CCC" of a location and channel: a blank location is left out, a location
// whose second character is blank is written as one character.
std::string location_channel_text(const char location[2], const char channel[3]);

} // namespace lib610

namespace lib610 {

// The one block through which every finished record leaves the library; it is
// refilled before every callback and valid only during the call.
struct TRecordDescriptor {
    void* context = nullptr; // the station context handle
    std::string station;     // network, "-", station code without blanks (at most 9)
    std::string location;    // without blanks (at most 2)
    uint8_t lcq = 0;
    std::string channel; // without blanks (at most 3)
    int32_t rate = 0;    // samples per second; negative: seconds per sample
    uint32_t reserved[3] = {};
    double start_time = 0; // seconds since 2000
    uint16_t output_mask = 0;
    TRecordKind kind = TRecordKind::data;
    TRecordAction action = TRecordAction::network;
    uint16_t size = 0;
    uint8_t* data = nullptr;
};

} // namespace lib610
