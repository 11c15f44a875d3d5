// The station context: all the state of one station and its locks, and the
// station's state transitions (the current state with its news, the
// requested state). Several stations run side by side, each with its own
// context and station thread (libthread); the library keeps nothing outside
// the contexts except constant tables.
//
// Locks: `context_lock` (re-entrant) guards every field that the interface
// operations read or change; `message_lock` (re-entrant, a leaf) guards the
// message sequence, the message block and the ring of pending message lines.
// Order: context lock, then the application's station lock, then its archive
// lock; nothing is locked while the message lock is held.
//
// Where the data path plugs in: `TDataPathHooks` below (filled by
// datapath_hooks() when the station is put together) is called by the station
// thread for every good data packet, every 0.1-s tick, every second in the
// running state, when the data port is opened, when the queues are built and
// removed, and for the 10-s statistics tick. The sampling state (the logical
// channel queues built from the tokens) hangs off `sampling`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib610/libcont.h"
#include "lib610/libepdelay.h"
#include "lib610/libmd5.h"
#include "lib610/libsampglob.h"
#include "lib610/libstats.h"
#include "lib610/libtypes.h"
#include "lib610/v610cvrt.h"
#include "lib610/v610io.h"
#include "platform/clock.h"
#include "platform/serialport.h"
#include "platform/sockets.h"

namespace lib610 {

struct TStationContext;
struct TDataPathState;

// The data path's entry points; a null member is simply not called.
struct TDataPathHooks {
    // A data packet that passed its check, from the data socket, the tunnel's
    // data channel or the serial line's data port (the whole packet, header first).
    void (*data_packet)(TStationContext&, const uint8_t* packet, size_t size) = nullptr;
    // Every 0.1-s tick in states 2..12: the data window's delayed work.
    void (*window_tick)(TStationContext&) = nullptr;
    // How many of the coming ticks may pass before `window_tick` has work to
    // do (1: the next one). Without it every tick counts as having work.
    int (*window_ticks_quiet)(TStationContext&) = nullptr;
    // Once a second in state 10: the channel and opaque-record timers.
    void (*second_timers)(TStationContext&) = nullptr;
    // "Open Data Port": on entering state 10 and when no data packet came for too long.
    void (*open_data_port)(TStationContext&) = nullptr;
    // Once a second in state 10: true when the window waits for a packet that
    // may be gone, so that the data port record is read again.
    bool (*window_second)(TStationContext&) = nullptr;
    // The data port record was read again in state 10 (the window moves on
    // to the oldest packet the datalogger holds).
    void (*port_record_read)(TStationContext&) = nullptr;
    // An acknowledgement was sent since the last call (arms the status poll).
    bool (*acked_since_status)(TStationContext&) = nullptr;
    // The combination reply arrived while the data port is not open.
    void (*reset_window)(TStationContext&) = nullptr;
    // The queues were built from new tokens (filters, record builders, continuity).
    void (*queues_built)(TStationContext&) = nullptr;
    // The station leaves acquisition: flush every queue's record before the
    // queues are freed.
    void (*remove_queues)(TStationContext&) = nullptr;
    // Message-log records: true when the message-log channel has its record
    // buffer; then the lines are written into records.
    bool (*message_log_ready)(TStationContext&) = nullptr;
    // The message queue when its record holds text not yet sent, else null.
    const TLogicalChannelQueue* (*message_record_held)(TStationContext&) = nullptr;
    void (*write_log_lines)(TStationContext&, const std::vector<std::string>& lines) = nullptr;
    // A general status arrived (clock quality into the statistics), and the
    // data port's buffer fill in percent in state 10.
    void (*general_status)(TStationContext&) = nullptr;
    void (*buffer_fill)(TStationContext&, int percent) = nullptr;
    // Block 6 (satellites) arrived: completes a pending timing record.
    void (*satellites)(TStationContext&) = nullptr;
    // Block 6 is wanted in the status poll while a timing record waits.
    bool (*wants_satellites)(TStationContext&) = nullptr;
    // The station ends: the queues the library made itself (statistics and
    // message log) finish their records.
    void (*flush_special)(TStationContext&) = nullptr;
    // Writing the continuity file (state 1 requested outside ping-only).
    void (*save_continuity)(TStationContext&) = nullptr;
    // A socket of the station's own services (the data subscription server)
    // that the station thread waits on besides its link: its descriptor or -1,
    // and the call when it is readable.
    int (*service_socket)(TStationContext&) = nullptr;
    void (*service_ready)(TStationContext&) = nullptr;
    // The station entered state 10: its services (the data subscription
    // server) start.
    void (*start_services)(TStationContext&) = nullptr;
    // The environmental processor gave a special channel a new filter delay:
    // the queue's record is flushed, then the new delay applies.
    void (*filter_delay_changed)(TStationContext&, const TLogicalChannelQueue&,
                                 double delay) = nullptr;
};

// The communication counters (their index in TStationContext::counters).
enum : int {
    kStatGaps = 0,
    kStatBoots,
    kStatBytesIn,
    kStatBytesOut,
    kStatAttempts,
    kStatSuccesses,
    kStatPackets,
    kStatEfficiency,
    kStatContacts,
    kStatNewAddresses,
    kStatDutyCycle,
    kStatThroughput,
    kStatMissingData,
    kStatFills,
    kStatTimeouts,
    kStatSequenceErrors,
    kStatChecksumErrors,
    kStatIoErrors,
    kStatCount,
};

// One entry of the command queue.
struct TQueuedCommand {
    uint8_t code = 0;
    bool any_length = false;
    uint16_t bytes_sent = 0;
    uint16_t expected = 0; // reply length + 40, or 576 for any length
    uint16_t bytes_received = 0;
    double send_time = 0; // days since 2000
};

constexpr int kQueueSize = 32;
constexpr int kTokenBufferSize = 7884;
constexpr int kTokenPieceSize = 438;
constexpr int kTokenMaxPieces = kTokenBufferSize / kTokenPieceSize; // 18

// Registration and session area: cleared by every register or ping start.
struct TSessionArea {
    uint32_t status_request_mask = 0; // the application's mask
    uint32_t status_arrived = 0;
    uint32_t config_arrived = 0;
    uint32_t config_requested = 0;
    uint16_t status_interval = 10;
    uint16_t seconds_since_status_request = 0;
    uint16_t handover_hold = 0;
    bool send_set_logical_port = false;
    bool cancel_command = false;
    bool send_user_message = false;
    bool send_web_advert = false;
    uint8_t ping_state = 0;        // 0 idle, 1 wanted, 2 sent
    uint8_t memory_read_state = 0; // 0 idle, 1 wanted, 2 sent
    TMemoryRequest memory_request;
    std::vector<uint8_t> memory_read_data;
    TFixedValues fixed_values;
    TGlobalProgramming global_programming;
    TLogicalPort logical_port;
    TLogicalPort logical_port_to_set;
    THostBlock<32> config_block6;
    THostBlock<288> gps_ids;
    TRoutingTable routing_table;
    TDeviceList device_list;
    THostBlock<80> manufacturer_area;
    THostBlock<60> gps_parameters;
    THostBlock<48> calibration_results; // the digitizer's: offsets, then measured gains
    std::array<std::array<uint8_t, kStatusCapacityMax>, kStatusTypes> status{};
    std::string web_port_text;
    std::string web_address_text;
    TUserMessage user_message;
    TPingRequest ping_request;
    TSliderStatus slider_status{};
    TEnvProcArea envproc; // station thread only
};

// Command and session area of the command machine: cleared likewise.
struct TCommandArea {
    uint16_t control_port = 0; // the datalogger's control port for the data port
    uint16_t data_port = 0;    // and its data port
    uint32_t address = 0;      // the datalogger's IPv4 address, host order
    bool network_link = false;
    bool tcp = false;
    bool link_up = false;
    bool special_address = false;
    bool command_in_progress = false;

    std::array<TQueuedCommand, kQueueSize> queue{};
    int head = 0, tail = 0;
    uint8_t command_state = 0; // 0 idle, 1 to send, 2 sent
    uint16_t sequence_in_flight = 0;
    uint16_t next_sequence = 1;
    int resend_countdown = 0; // ticks
    int retry_multiplier = 0;
    std::array<double, 16> throughput{};
    int throughput_index = 0, throughput_count = 0;

    int tick_count = 0;                 // ticks, for the once-a-second work
    int registration_seconds = 0;       // states 3, 4, 5
    int deregistration_seconds = 0;     // state 12
    int seconds_since_status_reply = 0; // states 6..11
    int seconds_running = 0;
    int seconds_without_packet = 0;
    bool status_poll_armed = false;
    bool status_in_flight = false;
    bool first_status_done = false;
    bool announce_pending = false;
    uint32_t status_mask_requested = 0;

    TChallenge challenge;
    uint16_t challenge_sequence = 0;   // the request (16) the challenge answered
    uint32_t client_value[2] = {0, 0}; // low word first
    uint16_t ping_counter = 0;
    double ping_send_time = 0;
    uint16_t token_offset = 0; // memory offset of the next token piece
    int token_length = 0;
};

// What a link hands up to the station. The station sets it up when it is put
// together, so that the transport knows nothing of the command machine above
// it; a null member drops what it would have received. Data packets go to
// the data path's hook.
struct TLinkReceiver {
    // A control packet that passed its check (the whole packet, header first).
    void (*control_packet)(TStationContext&, const uint8_t* packet, size_t size) = nullptr;
    // The datalogger's port refused a datagram: the link is lost.
    void (*link_refused)(TStationContext&) = nullptr;
};

// Transport state of a link.
struct TLinkState {
    TLinkReceiver receiver;
    platform::Fd control; // UDP datagram or TCP stream
    platform::Fd data;    // UDP data socket
    platform::SerialPort serial;
    uint16_t local_control_port = 0;
    uint16_t local_data_port = 0;
    bool tcp_connected = false;
    std::array<uint8_t, 580> tcp_buffer{};
    int tcp_fill = 0;
    TSlipDecoder serial_slip{kStationSlipRules};
    uint16_t ip_identification = 0;
    uint32_t host_address = 0; // host order
};

struct TStationContext {
    TStationContext();
    ~TStationContext();
    TStationContext(const TStationContext&) = delete;
    TStationContext& operator=(const TStationContext&) = delete;

    std::recursive_mutex context_lock;
    std::thread thread;
    std::recursive_mutex message_lock;

    std::atomic<TStationState> state{TStationState::idle};
    TStationState requested_state = TStationState::idle;
    std::atomic<bool> terminate{false};
    // Set by the application when its archive holds everything it was given.
    std::atomic<bool> archive_written{false};
    bool thread_started = false;
    bool continuity_changed = false;
    std::string network_code;

    TCreateParameters create;
    TRegisterParameters reg;
    // A register block handed in by the interface, loaded by the station
    // thread at its next tick (1 register, 2 ping session).
    TRegisterParameters pending_reg;
    uint8_t pending_load = 0;

    uint8_t reason = 0;

    TOperatingStatistics operating_statistics{};
    // The eighteen communication counters as running totals (the statistics
    // tick takes their changes). Station thread, except the point-of-contact
    // counters 8 and 9, which are added under the context lock.
    uint32_t counters[kStatCount] = {};
    TStatistics stats;
    TContinuityState cont;
    // The data subscription server's state text and the status blocks its
    // clients need (written by the station thread under the context lock).
    std::string dss_text;
    uint32_t dss_mask = 0;

    TSessionArea session;
    TCommandArea cmd;
    TLinkState link;

    std::unique_ptr<TSamplingState> sampling;
    uint32_t message_sequence = 0;
    int wait_countdown = 0; // seconds
    int seconds_without_data = 0;
    std::atomic<int> seconds_not_running{0};
    int registration_attempts = 0;
    int data_timeout = 600, data_wait = 600, status_timeout = 300, status_wait = 300;
    int64_t last_statistics_tick = 0; // 10-s units
    std::atomic<double> tick_time{0}; // days since 2000
    double creation_time = 0;
    int64_t statistics_time = 0;
    std::atomic<uint16_t> message_options{0};
    std::vector<uint8_t> token_buffer; // kTokenBufferSize bytes
    bool newer_architecture = false;
    std::array<uint8_t, 16> clock_quality{0, 0, 0, 0, 10, 0, 100, 90, 80, 80, 0, 60, 10, 0, 0, 0};

    TStateNews news;
    TClientMessage message;
    TUtilityCall utility;
    std::atomic<int32_t> timezone_bias{0};
    std::string pending_continuity_text;
    std::string station_name; // up to 9 characters

    // Message ring of pending lines and the guard of message-log writing.
    std::deque<std::string> message_ring;
    bool writing_log = false;

    TMd5Work md5;
    platform::Clock* clock = nullptr;
    std::atomic<std::thread::id> station_thread_id{};
    // Wakes the station thread from its wait (the station is ending).
    platform::Fd wake;
    TDataPathHooks datapath;
    // Builds the body of the command at the queue's tail when it is sent: its
    // length. Set up with the station (the command machine's builder); null
    // sends commands without a body.
    size_t (*command_body)(TStationContext&, const TQueuedCommand&, uint8_t* body) = nullptr;
    // The data path's own state of this station (libdatalink).
    std::unique_ptr<TDataPathState> data;
};

// Wakes the station thread from its wait for sockets and the next tick.
void wake_station(TStationContext& ctx);
// Stores the new current state and sends state news kind 0.
void set_state(TStationContext& ctx, TStationState state);
// Sets the requested state and its reason under the context lock.
void request_state(TStationContext& ctx, TStationState state, uint8_t reason);
// Requests the waiting state with a reason and a countdown in seconds.
void request_wait(TStationContext& ctx, uint8_t reason, int wait_seconds);
// The states in which the station holds a link to its datalogger: from the
// ping-only session through de-registration.
inline bool holds_link(TStationState s) {
    return s >= TStationState::ping_only && s <= TStationState::deregistering;
}
// The states of a registered station: from reading the configuration through
// de-allocation.
inline bool is_registered(TStationState s) {
    return s >= TStationState::reading_config && s <= TStationState::deallocating;
}
void notify_state(TStationContext& ctx, uint8_t kind, int32_t value, uint32_t flag_word);
inline void notify_state(TStationContext& ctx, uint8_t kind, int32_t value) {
    notify_state(ctx, kind, value, ctx.newer_architecture ? 1 : 0);
}
void add_status_bits(TStationContext& ctx, uint32_t bits);
void add_config_bits(TStationContext& ctx, uint32_t bits);
int32_t call_utility(TStationContext& ctx, uint8_t kind, int32_t value, int32_t value2 = 0);
inline uint32_t bit_of(uint32_t n) {
    return 1u << (n & 31);
}

// Now as days since 2000 (floating), and as seconds since 2000.
double now_days(const TStationContext& ctx);
double now_seconds(const TStationContext& ctx);

} // namespace lib610
