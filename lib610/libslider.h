// The data port's receive window: 256 packet slots, in-order processing of the
// datalogger's data and fill packets, the acknowledge bitmap and its pacing,
// the open request, the data record sequence check and the framing of each
// data record's blockettes. Runs on the station thread; the station supplies
// its transport, its counters, its lock and its sampling state through hooks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "lib610/libdatapath.h"

namespace lib610 {

constexpr int kWindowSlots = 256;
constexpr int kWindowSlotSize = 764;
constexpr int kWindowAccept = 128;
constexpr int kMaxDataRecordLength = 536;

// The window status record that the application can copy out (36 bytes in
// host order in the interface: the two numbers, then the occupancy words).
struct TWindowStatus {
    uint16_t last_acknowledged = 0; // next expected - 1
    uint16_t last_taken = 0;
    uint32_t occupancy[8] = {}; // bit i of word j: slot 32 j + i filled
};

// The data record state kept in the station's sampling state.
struct TDataRecordState {
    uint32_t last_sequence = 0; // carried across restarts
    double record_time = 0;     // below 1: no data record time yet
    uint16_t clock_quality = 0;
};

// Values of the data port record in force, read under the station's lock.
struct TDataPortValues {
    uint16_t data_sequence = 0; // start of the window
    uint16_t ack_count = 0;
    uint16_t ack_timeout = 0; // 0.1-s ticks
};

// Station counters the window touches.
enum : int {
    kCounterGaps = 0,
    kCounterBytesOut = 3,
    kCounterOpens = 5,
    kCounterPackets = 6,
    kCounterFills = 13,
    kCounterSequenceErrors = 15,
    kCounterIoErrors = 17,
    kCounterCount = 18,
};

// One blockette of a data record: channel byte, parameter byte, 16-bit word,
// and its bytes (header included), already checked to lie inside the record.
// The handler returns false to drop the rest of the record.
using TBlocketteHandler =
    std::function<bool(uint8_t c, uint8_t p, uint16_t w, const uint8_t* blk, size_t length)>;

struct TDataWindowHooks {
    TContextLock* lock = nullptr;        // the station's context lock
    std::function<bool()> in_data_state; // the station is in state 10
    std::function<bool()> registered;
    std::function<TDataPortValues()> port;           // read under `lock`
    std::function<int(const uint8_t*, size_t)> send; // 0 or an error number
    // A send failure over a TCP tunnel: true when the tunnel's failure path took it.
    std::function<bool(int error)> tunnel_failure;
    TDataMessageSink message;
    std::function<uint16_t()> message_options; // 0x20: packet trace
    std::function<double()> host_seconds;      // for the trace time stamps
    std::function<void()> data_received;       // clears the station's data time-out count
    std::function<void()> gap_counted;         // total of data gaps in the statistics
    TBlocketteHandler blockette;               // the decoders of the data record
    // A packet taken into the window (the station's journal keeps it).
    std::function<void(const uint8_t*, size_t)> taken;
    // Ticks until what was taken is on the disk (0: it is); an acknowledgement
    // waits for it, since the datalogger forgets what it covers.
    std::function<uint32_t()> durable_in;
    // A packet was processed (its sequence number).
    std::function<void(uint16_t)> processed;
    uint32_t* counters = nullptr;        // kCounterCount entries
    TDataRecordState* records = nullptr; // the sampling state's part
};

class TDataWindow {
  public:
    explicit TDataWindow(TDataWindowHooks hooks);

    // Takes one data-port packet that passed its checks (header and data).
    void receive_data_packet(const uint8_t* packet, size_t size);
    void advance_data_window();
    void send_data_ack();
    void send_data_open();
    void reset_data_window();
    void process_data_packet(int slot);
    // A packet of the journal an earlier run left, after the window was
    // reset: one before the window start (the datalogger was told of it) is
    // processed now, one inside the window is held as if it had arrived.
    void take_journal_packet(const uint8_t* packet, size_t size);

    // Every 0.1 s: counts the acknowledge timer down and sends when it runs out.
    void tick_100ms();
    // Ticks until the delayed acknowledgement goes out; 0 when none is pending.
    uint32_t ticks_to_ack() const { return ack_timer_; }
    // Ticks until the window asks the datalogger to send again the packets it
    // passed over, or the one it is stuck behind; 0 when it misses none.
    uint32_t ticks_to_hole_request() const;
    // Every second in state 10: counts seconds without a data packet; true
    // when the open request was sent again.
    bool tick_second(bool port_flag_bit2);
    void close() { port_open_ = false; }

    TWindowStatus status() const; // copies under the lock
    bool port_open() const { return port_open_; }
    uint16_t next_expected() const { return next_expected_; }
    bool take_acked_since_status() {
        bool v = acked_since_status_;
        acked_since_status_ = false;
        return v;
    }
    // Once a second in state 10: whether the window is stuck behind a packet
    // that does not come (later ones are held or arrive outside the window)
    // long enough that the datalogger should be asked where its data starts.
    bool stalled_second();
    // The oldest packet the datalogger still holds (its data port record,
    // read again): packets before it that the window still waits for are
    // gone for good, so the window moves on to it and reports the loss.
    void resynchronise(uint16_t oldest);
    // The data record sequence number of the record being walked and whether
    // it was the first since the window was reset (or followed a gap).
    uint32_t last_sequence_since_reset() const { return last_seq_since_reset_; }
    bool record_follows_gap() const { return follows_gap_; }
    bool first_record_since_reset() const { return first_since_reset_; }
    // The first record since the reset, unless it continues the sequence
    // reached before (a station that resumes): its data start afresh.
    bool record_breaks() const { return first_since_reset_ && !resumed_; }
    double previous_record_time() const { return previous_record_time_; }
    void set_previous_record_time(double t) { previous_record_time_ = t; }
    const uint8_t* ack_packet() const { return send_buf_; }

  private:
    struct Slot {
        uint8_t filled = 0;
        uint16_t size = 0;
        uint8_t bytes[kWindowSlotSize - 4];
    };
    void count(int which, uint32_t n = 1);
    void message(int code, const std::string& suffix, bool with_time = false);
    std::string trace_stamp() const;
    void rebuild_status(uint16_t last_taken);
    int transmit(size_t size);
    void walk_blockettes(const uint8_t* data, size_t length);
    bool hole_held() const;
    uint32_t hole_bound() const;
    void watch_hole();
    void note_taken(uint16_t seq);
    bool missing_in(uint16_t from, uint16_t to) const;
    void request_resend();

    TDataWindowHooks h_;
    std::unique_ptr<std::array<Slot, kWindowSlots>> slots_;
    uint16_t next_expected_ = 0;
    uint16_t ack_counter_ = 0;
    uint32_t ack_timer_ = 0;
    bool port_open_ = false;
    bool acked_since_status_ = false;
    uint32_t seconds_without_packet_ = 0;
    TWindowStatus status_;
    uint8_t send_buf_[36] = {};
    size_t send_size_ = 0;
    uint32_t last_seq_since_reset_ = 0;
    uint32_t last_fill_seq_ = 0;
    double previous_record_time_ = 0;
    bool follows_gap_ = false;
    bool first_since_reset_ = false;
    bool resumed_ = false;
    uint32_t outside_since_second_ = 0; // packets beyond the window since the last second
    uint32_t stalled_seconds_ = 0;
    uint16_t hole_at_ = 0;    // the missing packet the window waits for
    uint32_t hole_ticks_ = 0; // ticks waited for it since the last request
    uint32_t hole_wait_ = 0;  // ticks to wait before the next request; 0: none
    uint16_t top_ = 0;        // the newest packet taken
    bool fresh_hole_ = false; // packets passed over since the last request
    uint16_t fresh_from_ = 0, fresh_to_ = 0;
    uint32_t fresh_ticks_ = 0; // ticks since they were passed over
};

// The shortest wait (0.1-s ticks) before a missing packet is asked for again,
// however short the acknowledge time-out, so that a packet merely overtaken
// on the way is not; and the longest, in multiples of the first wait.
constexpr uint32_t kHoleMinTicks = 5;
constexpr uint32_t kHoleBackoffLimit = 8;

// Seconds a window may wait for its next packet while later ones come before
// the station asks the datalogger (the datalogger resends a packet that is
// merely lost well within this).
constexpr uint32_t kStallSeconds = 5;

// The length of a blockette of channel byte `c`, parameter `p` and word `w`;
// 0 for an invalid special kind. `has_length_field` tells whether the word
// gives the length.
size_t blockette_length(uint8_t c, uint16_t w, bool& has_length_field);

} // namespace lib610
