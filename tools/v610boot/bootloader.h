// The simulated boot loader: 2 MiB of flash in 32 sectors of 64 KiB behind the
// master side of a pseudo-terminal. After a reset it announces itself with
// 0xF8 every 500 ms until 0xFF comes, answers 0xFE, then erases (0xFD → 0xFC)
// and writes (0xFB → 0xFA, the bytes AND-ed into the flash) until 0xF9 starts
// the firmware, after which it is silent. Every reply acknowledges the
// sequence number of the request it answers. Fault knobs name requests by
// their number (1 = the first request received, resends included).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/v610boot/bootwire.h"

namespace v610boot {

constexpr uint32_t kFlashSize = 2 * 1024 * 1024;
constexpr uint32_t kSectorSize = 64 * 1024;
constexpr uint32_t kSectors = 32;
constexpr uint16_t kMaxBlock = 512;
constexpr int kAliveIntervalMs = 500;
constexpr int kMaxEraseDelayMs = 19999; // always answered within the flasher's 20.1 s

struct Options {
    std::string log_file;  // "-": standard output, after the PTY line
    std::string dump_file; // the whole flash after the boot command and at exit
    uint64_t seed = 1;     // the flash's content at start
    int erase_delay_ms = 0;
    int baud = 0;               // line pacing in bit/s, 10 bits a byte; 0 = none
    bool wait_reset = false;    // silent until the first reset (SIGUSR1)
    std::set<long> ignore;      // no action, no reply
    std::set<long> drop;        // acted on, the reply lost
    std::set<long> late;        // the reply held back until after the next reply
    std::set<long> bad_crc;     // the reply with a wrong CRC
    std::set<long> split;       // the reply written in three pieces, each read apart
    std::set<long> garbage;     // junk bytes on the line before the reply
    std::set<long> extra_alive; // an unasked 0xF8 after the reply
};

// Parses a comma list of request numbers ("3,7"); false on anything else.
bool parse_number_list(const std::string& text, std::set<long>& out);

class BootLoader {
  public:
    explicit BootLoader(Options options);
    ~BootLoader();
    BootLoader(const BootLoader&) = delete;
    BootLoader& operator=(const BootLoader&) = delete;

    const std::string& pty_path() const { return pty_path_; }
    // Takes SIGINT and SIGTERM as stop() and SIGUSR1 as reset() from now on,
    // through a descriptor the loop watches (the signals are blocked).
    void take_signals();
    // Runs until stop() is called (from another thread or a signal).
    void run();
    // Async-signal-safe.
    void stop();
    void reset();

    const std::vector<uint8_t>& flash() const { return flash_; }
    bool write_dump() const;

  private:
    using Clock = std::chrono::steady_clock;

    void on_line_readable();
    void deliver(const uint8_t* bytes, size_t count);
    void on_frame(const std::vector<uint8_t>& frame, const std::string& error);
    void process(long n, const Packet& p);
    void finish_erase(long n, Packet p, uint32_t sector);
    void reply(long n, uint8_t code, uint16_t ack, const Packet& request, const std::string& arg,
               const std::string& count);
    void alive_step(uint64_t generation);
    void send_alive();
    void line_write(std::vector<uint8_t> bytes);
    void write_now(const uint8_t* bytes, size_t count);
    void flush_tx();
    void wait_read_by_peer();
    void do_reset();
    void log_request(long n, const Packet& p, const std::string& arg, const std::string& count,
                     const std::string& outcome);
    void event(const std::string& text);
    double seconds() const;
    void at(Clock::time_point t, std::function<void()> fn);
    Clock::duration line_time(size_t bytes) const;

    Options o_;
    std::vector<uint8_t> flash_;
    int master_ = -1;
    int slave_ = -1;
    std::string pty_path_;
    int wake_[2] = {-1, -1};
    int signals_ = -1;
    FILE* log_ = nullptr;
    bool own_log_ = false;
    Clock::time_point start_;

    SlipDecoder decoder_;
    long requests_ = 0;
    uint16_t own_sequence_ = 0;
    bool alive_phase_ = false;
    bool booted_ = false;
    bool busy_ = false; // erasing: the line is not read meanwhile
    uint64_t rng_;
    std::vector<std::vector<uint8_t>> held_;
    std::vector<uint8_t> tx_;
    uint64_t out_total_ = 0;
    Clock::time_point in_free_;
    Clock::time_point out_free_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    uint64_t alive_generation_ = 0;
    bool stopping_ = false;
};

} // namespace v610boot
