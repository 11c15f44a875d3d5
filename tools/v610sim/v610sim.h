// v610sim: a simulated V610/V615 datalogger for tests and the demo.
//
// In-process use (GoogleTest fixtures and other test peers):
//
//   #include "v610sim.h"
//   auto clock = std::make_shared<v610sim::FakeClock>();
//   v610sim::SimConfig cfg;              // defaults: 127.0.0.2, base 5610
//   cfg.base_port = 0;                   // 0: find a free block of ports
//   cfg.clock = clock;                   // omit for the real clock
//   v610sim::Simulator sim(cfg);
//   sim.start();                         // binds, starts the event-loop thread
//   uint16_t base = sim.base_port();     // UDP base..base+9, TCP base, +2, .., +8
//   ... drive it through its sockets (or sim.pty_name()) as a client would ...
//   clock->advance(std::chrono::seconds(600));   // runs every due timer, in order
//   auto log = sim.request_log();        // one LogEntry per received request
//   sim.stop();                          // also done by the destructor
//
// Ports (base B):    B configuration, B+1 special functions,
//                    B+2(d+1) control and B+2(d+1)+1 data port of data port d+1 (d = 0..3).
// TCP tunnel:        listeners on B, B+2, B+4, B+6, B+8; a tunnel accepted on P carries
//                    UDP endpoint P on channel 0 and P+1 on channel 1.
// Defaults:          serial kDefaultSerial, codes kDefaultAuth (README.md lists them).
// Data ports:        one data record per second of datalogger time on every port whose
//                    channel masks select streams; truth() gives the samples generated,
//                    data_counters() the window, inject_data() one-shot injections.
// Memory:            request_log() and events() keep the latest 100,000 entries.
//
// Threading: one event-loop thread owns all state; every public member function
// is thread-safe (it runs its work on the loop thread and waits for it).
// FakeClock::advance(d) wakes the loop, first takes every packet already waiting
// on the simulator's sockets, then runs every timer due by now + d in time order,
// and returns when that is done. Tests never sleep for protocol time-outs.
// Give each simulator its own FakeClock: with several on one clock each still
// runs its timers in order, but one that runs later sees the clock already moved.
// After stop(), the observation calls run on the caller's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace v610sim {

using Nanos = std::chrono::nanoseconds;

class EventLoop;

// Monotonic time of the simulator. Datalogger time (seconds since 2000-01-01)
// is SimConfig::start_time plus the clock's advance since start().
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Nanos now() const = 0;
    virtual bool is_fake() const { return false; }
};

class RealClock : public Clock {
  public:
    Nanos now() const override;
};

class FakeClock : public Clock {
  public:
    explicit FakeClock(Nanos start = Nanos(0));
    ~FakeClock() override;
    Nanos now() const override;
    bool is_fake() const override { return true; }
    // Moves time forward by d; every simulator using this clock handles the
    // packets already waiting for it and runs its due timers in time order
    // before this returns.
    void advance(Nanos d);
    void advance_seconds(double s) { advance(Nanos(static_cast<int64_t>(s * 1e9))); }

  private:
    friend class EventLoop;
    struct State;
    std::shared_ptr<State> state_;
};

enum class Model { V610, V615 };

// Whom the serial-number poll (20) answers: always, only when the poll round
// equals serial byte 6 (a maximum of 0 is always answered), or never.
enum class PollMode { Always, Byte6, Never };

// Answer to a token read of an empty token memory: error 162/5, or an empty
// reply 184 with segment and total 0.
enum class EmptyTokenReply { Error5, EmptySegment };

constexpr uint64_t kDefaultSerial = 0x0000061000001234ULL;
// Codes in the order of the authorization-code record: data ports 1..4,
// configuration port, special-functions port.
constexpr std::array<uint64_t, 6> kDefaultAuth = {0x0000000000001001ULL, 0x0000000000001002ULL,
                                                  0x0000000000001003ULL, 0x0000000000001004ULL,
                                                  0x0000000000001234ULL, 0x0000000000005678ULL};
constexpr uint16_t kDefaultFirmware = 0x0190; // 1.144
constexpr uint32_t kDefaultPropertyTag = 610123;
// Datalogger time at start() with a fake clock: 2026-01-01 00:00:00.
constexpr uint32_t kDefaultFakeStartTime = 820540800;
// The clock phase (microseconds) the general status reports for a locked clock.
constexpr uint32_t kHealthyClockPhaseUs = 3;

enum AuthIndex { kAuthDp1 = 0, kAuthDp2, kAuthDp3, kAuthDp4, kAuthConfig, kAuthSpecial };

struct SimConfig {
    std::string address = "127.0.0.2";
    uint16_t base_port = 5610; // 0: find a free block and report it by base_port()
    uint64_t serial = kDefaultSerial;
    std::array<uint64_t, 6> auth = kDefaultAuth;
    Model model = Model::V610;
    uint16_t firmware = kDefaultFirmware;
    uint32_t property_tag = kDefaultPropertyTag;
    // Persona overrides, one per line: "record offset hexbytes" (README.md names
    // the records); persona_file holds more lines of the same form.
    std::vector<std::string> persona;
    std::string persona_file;
    bool pty = false;        // SLIP on a pseudo-terminal
    unsigned serial_bps = 0; // pty line speed throttle, 0 = unlimited
    bool broadcast = false;  // also listen on 0.0.0.0:65535 as the configuration port
    std::string faults;      // fault plan, e.g. "ctl:drop=5,dup=2;in:drop=2;seed=7"
    std::string log_file;    // request log file (also kept in memory)
    double inactivity_s = 600;
    double reboot_silence_s = 15;
    PollMode poll_mode = PollMode::Byte6;
    bool poll_reply_short = false; // 8-byte poll reply (serial only)
    uint16_t reply_105 = 105;      // reply code of 105 sub-codes 1/4/6
    EmptyTokenReply empty_tokens = EmptyTokenReply::Error5;
    // Datalogger time (seconds since 2000) at start(); 0 = the real time of day
    // with the real clock, kDefaultFakeStartTime with a fake one.
    uint32_t start_time = 0;
    uint64_t seed = 1;            // challenges, faults and other random choices
    std::shared_ptr<Clock> clock; // null: the real clock

    // Data ports.
    uint16_t data_seq_start = 1;            // sequence of the first data packet of every port
    uint32_t first_record = 1;              // data record number N of the first second
    uint64_t signal_seed = 1;               // the data signal (see signal_sample())
    bool uncompressible = false;            // signal steps beyond 30-bit differences
    bool force_segmentation = false;        // 0xF0 segments at every rate that has them
    std::string truth_file;                 // one line per channel-second
    std::string data_log_file;              // one line per data packet sent
    std::array<std::string, 4> token_files; // token images of data ports 1..4 ("" = built in)
    std::string token_dump_dir;             // each committed token image written to DIR/dpN.bin
    // Ports the built-in token images advertise for the client's NetServ and
    // web servers, by data port (0: off).
    std::array<uint16_t, 4> netserv_ports{};
    std::array<uint16_t, 4> web_ports{};
    std::string record_dump_dir; // each record written by a set command: DIR/<record>.bin
    // Combination reply 177: physical order of fixed values, global programming,
    // block 6 and logical port (indices 0..3), and whether the logical port is left out.
    std::array<int, 4> combination_order = {0, 1, 2, 3};
    bool combination_omit_port = false;
    // Storage-device hand-over role on UDP 127.0.0.1:2066.
    bool storage_device = false;
    int handover_port = 0;       // data port 0..3 named in the answer
    uint16_t handover_flags = 0; // bit 0 power cycled, bit 1 manual on
    int printable_key = -1;      // key of the printable form; -1 = derived from the seed
    // Environmental-processor special channels (numbers 0..255): every data
    // record of data port 1 carries one 32-bit sample a second of each (kind
    // 0xFC, sub 4); the answer to 113 is then their channel list (reply 208)
    // with a filter delay of special_delay_units x 20 microseconds each.
    std::vector<int> special_channels;
    uint32_t special_delay_units = 1000;
    // The aux A/D board on the CNP bus (address 140, device type 32), listed
    // in the device list and answering command 41.
    bool aux_ad_board = true;
    // The factory password of the manufacturer's area; unset: a new unit,
    // which takes the digest of its first command 29 and keeps it.
    bool factory_password_set = false;
    std::string factory_password;
    // The power unit (SMU) at CNP address 100 (device type 13), listed after
    // the aux A/D board; its tag identifier and version (1 or 2) answer
    // message 6. Its two parameter blocks are the `smu` record.
    bool smu = false;
    uint16_t smu_tag_id = 2640;
    uint8_t smu_version = 2;
};

// A calibration start as the data stream carries it (kind 0xF8).
struct CalibrationStart {
    uint16_t waveform = 0; // bits 0-2 waveform (0 sine, 1, 2, 4 noise, 3 step), bit 6, bit 7
    int16_t amplitude = -1;
    uint16_t duration = 60; // seconds
    uint16_t channels = 1;  // calibrated channels (bit n = channel n + 1)
    uint16_t monitor = 0;   // monitor channels
    uint16_t period = 0;
    std::string coupling = "RESISTIVE"; // 12 characters, blank-padded
};

// The point-of-contact datagram a datalogger sends (command 0xC5, 44 bytes):
// sent from `source` (an address on 127.0.0.0/8) to `to`:`port`.
struct PocAnnouncement {
    uint64_t serial = kDefaultSerial;
    uint16_t base_port = 5610;
    uint16_t data_port = 0;
    uint8_t command = 0xC5;
    bool bad_crc = false;
    size_t length = 44; // shorter sends only the first bytes
};
// Sends one announcement; false when the socket could not be bound or sent.
bool send_poc(const std::string& source, const std::string& to, uint16_t port,
              const PocAnnouncement& a);

// The data signal: a sample depends only on the seed, the channel (0..5), the
// frequency bit and the absolute sample index since 2000 at that rate.
int32_t signal_sample(uint64_t seed, int channel, int freq_bit, int64_t index,
                      bool uncompressible = false);

// QuickView (95 -> 202): one channel-second as the live view sends it.
// Channel c (0..5) uses shift c; the 39 differences (-127..127, from the
// first sample) come from the seed, the channel and the second alone.
struct QuickViewSecond {
    int shift = 0;
    int32_t first = 0;
    std::array<int8_t, 39> differences{};
    std::array<int64_t, 40> samples{}; // first + difference x 2^shift
};
QuickViewSecond quickview_truth(uint64_t seed, int channel, uint32_t second);

// One channel-second of data as generated (also the lines of the truth file).
struct TruthSecond {
    int data_port = 0;
    double time = 0; // seconds since 2000 of sample 0
    int channel = 1; // 1..6
    int rate = 0;
    int freq_bit = 0;
    uint32_t record = 0; // N
    std::vector<int32_t> samples;
};

// One-shot injections into a data port's next data record.
enum class DataInjection {
    TimeJump,         // the clock's time offset grows by 5 s from the next record on
    RecordGap,        // N jumps by 3 (the offset follows, so times stay right)
    NoClock,          // the next record's first packet has no 0x98 blockette
    BlocketteOverrun, // a blockette whose length runs past the data end
    LongPacket,       // a data packet whose data length is above 536
    OutOfWindow,      // a copy of a data packet sent with a sequence 200 ahead
    OtherKinds,       // status events 0x21, 0x41 and a 0x90 sample after the clock
    ConfigRecords,    // configuration records (kind 0xFB) GL and FX after the clock
};

struct DataPortCounters {
    uint32_t generated = 0; // data packets made
    uint32_t sent = 0;      // data and fill packets sent (resends included)
    uint32_t resent = 0;
    uint32_t fill = 0;
    uint32_t seq_errors = 0;  // acknowledgements outside the outstanding range
    uint32_t buffered = 0;    // packets not yet released
    uint32_t outstanding = 0; // packets sent and not yet released
    uint32_t max_outstanding = 0;
    uint16_t oldest = 0;  // oldest unreleased sequence
    uint32_t records = 0; // data records generated
};

// One received request, as written to the request log.
struct LogEntry {
    double time = 0; // datalogger time, seconds since 2000
    uint16_t local_port = 0;
    std::string transport; // "udp", "tcp" or "slip"
    std::string client;    // address:port
    int code = 0;
    int sequence = 0;
    int acknowledge = 0;
    int length = 0;
    std::string outcome; // reply code, "-", or the fault ("drop", "dup", ...)
};

struct Counters {
    uint64_t received = 0; // packets taken in
    uint64_t bad_crc = 0;
    uint64_t bad_length = 0; // length field != size - 12, or > 564
    uint64_t replies = 0;
    uint64_t silent = 0;        // requests not answered
    uint64_t slip_bad = 0;      // SLIP/IPv4/UDP frames dropped
    uint64_t tunnel_closed = 0; // tunnels closed for a bad frame
};

// A command the simulator took without a record to store (operator commands).
struct OperatorCommand {
    int code = 0;
    std::vector<uint8_t> body;
};

// Tunnel faults, applied to the next frame(s) sent on every open tunnel.
enum class TunnelFault {
    None,
    CoalesceNextTwo,
    SplitNext,
    WrongChannel,
    Length11,
    Length577,
    Close
};

struct BootpResult {
    bool answered = false;
    uint8_t op = 0;
    uint8_t hops = 0;
    uint32_t yiaddr = 0;
};

class Simulator {
  public:
    explicit Simulator(SimConfig cfg);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void start(); // throws std::runtime_error when it cannot bind
    void stop();

    uint16_t base_port() const;
    std::string address() const;
    std::string pty_name() const; // "" without --pty
    uint64_t serial() const;
    double datalogger_time() const; // seconds since 2000

    // Observation.
    std::vector<LogEntry> request_log() const;
    std::string request_log_text() const; // the file form, header line included
    Counters counters() const;
    std::vector<OperatorCommand> operator_commands() const;
    // Events that are not requests (tunnels closed, bad frames, ignored
    // packets); also written to the log file as lines starting with "#".
    std::vector<std::string> events() const;
    // Registered client of endpoint offset (0 configuration, 1 special, 2+2d
    // control of data port d+1) as "transport address:port", "" when none.
    std::string registered_client(int endpoint) const;
    // RAM (or EEPROM) image of a persona record by name (README.md).
    std::vector<uint8_t> record(const std::string& name, bool eeprom = false) const;
    uint32_t boot_count() const;
    // The power unit's parameter blocks as it holds them: block A (load
    // thresholds) then block B (battery and charging), 16 bytes each.
    std::vector<uint8_t> smu_blocks() const;

    // Scripting.
    void set_record(const std::string& name, size_t offset, const std::vector<uint8_t>& bytes);
    void apply_persona_line(const std::string& line); // "record offset hexbytes"
    void set_status_block(int bit, const std::vector<uint8_t>& bytes);
    void set_thread_count(int n); // 0..30 entries in status block 4
    void set_arp_count(int n);    // 0..16 entries in status block 7
    void push_user_message(uint32_t sender, const std::string& text); // text cut to 79
    void raise_flag(int bit, int endpoint = -1); // bits 28..30, -1 = every registered client
    void reboot();
    void set_port_down(int endpoint, bool down); // silence one endpoint
    void set_faults(const std::string& plan);
    void set_partial_status(uint32_t leave_out_mask);
    // Error reply 162/code to command cmd: count times (0 = always); code < 0 clears.
    void inject_error(int cmd, int code, int count = 1);
    // Port allow-list: commands only answered on these endpoints, else 162/err.
    void restrict_command(int cmd, std::vector<int> endpoints, int err);
    void set_poll_mode(PollMode mode);
    void tunnel_fault(TunnelFault f);
    void send_unsolicited(int endpoint, uint8_t code, const std::vector<uint8_t>& body);
    // Pty: raw bytes written to the line, and corruption of the next frame sent.
    void pty_write_raw(const std::vector<uint8_t>& bytes);
    void pty_corrupt_next();
    // Plays a booting datalogger on the pty: sends a BOOTP request for interface
    // idx and records the answer (see bootp_result()).
    void bootp(int idx);
    BootpResult bootp_result() const;

    // Data ports (d = 0..3).
    std::vector<TruthSecond> truth() const;
    DataPortCounters data_counters(int d) const;
    std::vector<uint8_t> token_image(int d) const;
    void set_token_image(int d, const std::vector<uint8_t>& image); // raises bit 29
    // Token memory writes and reads (64 and 65 on memory types 1..4, on every
    // control port): the k-th reply with `code` from now on is not sent (k >= 1),
    // and the next read answer names another address than the one asked for.
    // Each read, written segment and commit is an event ("token ...").
    void drop_reply(int code, int k);
    void misaddress_next_read();
    // Flips every bit of one byte of memory type 1..5 at a memory address
    // (segment i's bytes sit at (i-1)*448 on); outside the image it does nothing.
    void corrupt_memory(int type, uint32_t offset);
    void set_data_port_status_flags(int d, uint16_t flags); // block 8+d word at 30
    void set_combination_layout(std::array<int, 4> order, bool omit_port);
    int printable_key() const;
    void inject_data(int d, DataInjection what);
    // Calibration: the next data record of every port carries the start
    // (kind 0xF8) or the abort (kind 0xF9, with the channels); while a
    // calibration runs every record carries the calibration status word
    // (kind 0xA8 sub 0) of the calibrated channels and the general status
    // reports it at offset 34.
    void calibration_start(const CalibrationStart& c);
    void calibration_abort();
    // The clock: the quality byte of the clock blockettes from the next
    // record on (0xC0 locked, 0x80 tracking, 0x40 holding, 0x00 off, 0x01
    // locked before; minutes since the lock follow the clock), and a GPS status
    // event (kind 0x00, p = code) in the next record.
    void set_clock_quality(uint8_t quality);
    void gps_event(int code);
    // QuickView: the second (datalogger time) is left out of the replies
    // while their advance still covers it.
    void skip_quickview_second(uint32_t second);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace v610sim
