// The records that cross the library's interface. They live in the
// application's memory; the library copies what it keeps. Integers are in the
// host's own order here: only what goes to the datalogger is big-endian.
// Short strings are std::string, cut by the library to their stated maximum.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib610/libsupport.h"

namespace lib610 {

struct TStationContext;
struct TRecordDescriptor; // the data path's record block
struct TFirFilter;        // the data path's FIR filter

// One second of a queue's values (or one statistics value every 10 s),
// handed to the one-second callback on the station thread.
struct TOneSecondData {
    uint32_t size = 72; // 72 + 4 x the number of values
    TStationContext* context = nullptr;
    std::string station_name; // up to 9 characters
    std::string location;     // up to 2
    uint8_t lcq = 0;
    std::string channel; // up to 3
    int32_t rate = 0;    // samples per second; negative: seconds per sample
    uint32_t reserved[4] = {};
    double time = 0;             // of the first value, seconds since 2000, filter delay removed
    uint16_t options = 0;        // 1 all, 2 selected, 4 one-hertz main channel, 8 one-hertz special
    uint16_t clock_quality = 0;  // percent; 100 for statistics queues
    uint16_t activity_flags = 0; // 0x40 event, 0x01 calibration on
    uint16_t io_flags = 0;       // 0x20 clock quality at least the quality for PLL off
    uint16_t quality_flags = 0;  // 0x80 clock quality below the lowest after loss
    uint8_t source = 0;
    uint8_t source_parameter = 0;
    uint32_t count = 0; // values held
    int32_t values[1000] = {};
};

// Library result codes (reason codes of state changes and operation results).
enum class TErrorCode : uint8_t {
    no_error = 0,
    no_permission = 1,
    port_in_use = 2,
    not_registered = 3,
    invalid_registration = 4,
    parameter_error = 5,
    structure_not_valid = 6,
    control_port_only = 7,
    special_port_only = 8,
    memory_op_in_progress = 9,
    calibration_in_progress = 10,
    data_not_available = 11,
    console_port_only = 12,
    memory_write_error = 13,
    could_not_create_thread = 14,
    bad_continuity_directory = 15,
    registration_timeout = 16,
    status_timeout = 17,
    data_timeout = 18,
    status_not_available = 19,
    status_not_valid = 20,
    config_not_available = 21,
    config_not_settable = 22,
    tokens_changed = 23,
    invalid_tokens = 24,
    buffer_percentage = 25,
    max_connection_time = 26,
    closed_by_host = 27,
    networking_failure = 28,
    tunnel_busy = 29,
    invalid_context = 30,
};

// Station states.
enum class TStationState : uint8_t {
    idle = 0,
    terminated = 1,
    ping_only = 2,
    handover = 3,
    tcp_connect = 4,
    registering = 5,
    reading_config = 6,
    reading_tokens = 7,
    tokens_read = 8,
    configured = 9,
    running = 10,
    deallocating = 11,
    deregistering = 12,
    waiting = 13,
};

struct TStateNews {
    TStationContext* context = nullptr;
    uint8_t kind = 0;
    std::string station_name; // up to 9 characters
    uint32_t flag_word = 0;
    int32_t value = 0;
};

// Kinds of state news.
enum : uint8_t {
    kNewsState = 0,
    kNewsStatusBlocks = 1,
    kNewsConfigBlocks = 2,
    kNewsCommandActivity = 3,
    kNewsPing = 4,
    kNewsDataTime = 5,
    kNewsStatistics = 6,
    kNewsMemoryRead = 7,
};

struct TClientMessage {
    TStationContext* context = nullptr;
    uint32_t sequence = 0;
    uint16_t code = 0;
    uint32_t host_time = 0; // seconds since 2000 (host clock with the time-zone bias)
    uint32_t data_time = 0; // seconds since 2000, or 0
    std::string suffix;     // up to 95 characters
};

struct TUtilityCall {
    TStationContext* context = nullptr;
    uint8_t kind = 0;
    std::string station_name;
    int32_t result = 0;
    int32_t value = 0;
    int32_t value2 = 0, value3 = 0, value4 = 0;
};

// Callbacks: each takes one pointer to the library's block and returns nothing.
using TStateNewsCallback = std::function<void(const TStateNews*)>;
using TMessageCallback = std::function<void(const TClientMessage*)>;
using TOneSecondCallback = std::function<void(const TOneSecondData*)>;
using TRecordCallback = std::function<void(TRecordDescriptor*)>;
using TUtilityCallback = std::function<void(TUtilityCall*)>;

struct TCreateParameters {
    uint32_t serial_number[2] = {0, 0}; // low word first
    uint16_t data_port = 0;             // 0..3
    std::string station_name;           // up to 5 characters
    int32_t timezone_bias = 0;          // seconds added to the host clock
    std::string software_text;          // up to 95 characters
    std::string continuity_name;        // up to 250 characters; empty: no continuity files
    // The station's journal of data packets (libjournal.h); empty: none, and
    // an acknowledgement does not wait for the disk.
    std::string journal_name;
    uint16_t message_options = 0;
    uint16_t timezone_adjust = 0;
    uint16_t one_second_options = 0;
    uint16_t message_ring_depth = 0; // under 10 gives 10
    uint16_t netserv_event_only = 0;
    uint16_t netserv_options = 0;
    uint16_t archive_options = 0;
    uint16_t archive_record_size = 0; // power of two, 9..12
    uint32_t immediate_archive_rate = 0;
    uint16_t blockettes_in_data = 0;
    uint16_t separate_event_records = 0;
    const std::vector<TFirFilter>* fir_list = nullptr; // the application's FIR filters
    TRecordCallback record_callback;
    TRecordCallback archive_callback;
    uint8_t result = 0; // written by create_station_context
    TStateNewsCallback state_news_callback;
    TMessageCallback message_callback;
    TOneSecondCallback one_second_callback;
    TUtilityCallback utility_callback;
    TFileAccessCallback file_access_callback;
};

// Interface kinds of the register block.
enum : uint8_t { kInterfaceUdp = 0, kInterfaceTcp = 2 }; // any other: serial SLIP

struct TRegisterParameters {
    uint32_t auth_code[2] = {0, 0}; // low word first
    std::string address;            // dotted text or host name, up to 250
    uint16_t base_port = 5610;
    uint8_t interface_kind = kInterfaceUdp;
    std::string serial_port;   // e.g. "COM1" or a device path
    uint16_t min_timeout = 2;  // seconds
    uint16_t max_timeout = 10; // seconds
    uint16_t local_control_port = 0;
    // Tried in turn over UDP when local_control_port is already taken on this
    // host; empty keeps a taken port an error.
    std::vector<uint16_t> local_control_port_fallbacks;
    uint16_t local_data_port = 0;
    uint16_t flow_control = 0;
    uint32_t serial_speed = 19200;
    uint32_t host_address = 0; // host order, the host's address on the serial link
    uint16_t poc_mode = 0;
    uint16_t long_wait = 0;           // minutes
    uint16_t max_connection_time = 0; // minutes
    uint16_t wait_after_limit = 0;    // minutes
    uint16_t registration_attempts = 0;
    uint16_t no_data_limit = 0; // minutes
    uint16_t buffer_empty_percentage = 0;
    uint16_t continuity_interval = 0;
};

struct TPocAnnouncement {
    uint32_t address = 0; // host order
    uint16_t base_port = 0;
    std::string text; // up to 250 characters
};

struct TPingRequest {
    uint16_t type = 0;
    uint16_t identifier = 0;
    uint32_t value = 0;
};

// The operating statistics (filled by the statistics module) and the
// data-port window status (filled by the window), as the application copies
// them.
using TOperatingStatistics = std::array<uint8_t, 408>;
using TSliderStatus = std::array<uint8_t, 36>;

struct TModuleEntry {
    const char* name;
    uint32_t version;
};

} // namespace lib610
