// The hooks through which the data layer and the shell reach the windows
// (message list, event loop, memory watch, export, the callback timer) and
// the Parts built beside the shell (TViewServices), and the time slices that
// keep the event loop and the memory watch from running on every record.
// Each hook may be left empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "tessival/data/viewservices.h"

namespace tess {

// Runs a task at most once per interval, so that a loop over
// records can offer the event loop and the memory watch a turn without
// paying for them on every record. An interval of 0 runs every time.
class TTimeSlice {
  public:
    using Clock = int64_t (*)();
    explicit TTimeSlice(int64_t interval_ms = 50) : interval_us_(interval_ms * 1000) {}
    void set_interval_ms(int64_t ms) { interval_us_ = ms * 1000; }
    void set_clock(Clock c) { clock_ = c; }
    // True when the slice has run out (and starts the next one). The clock
    // is read on the first call and then on every eighth: a reading loop
    // asks once per record, and a clock read costs more than a small record's
    // decoding; the slice's end is noticed at most seven records late.
    bool due() {
        if (interval_us_ <= 0) return true;
        if (--countdown_ > 0) return false;
        countdown_ = kCallsPerClockRead;
        const int64_t now = clock_();
        if (now - last_us_ < interval_us_) return false;
        last_us_ = now;
        return true;
    }
    // The process's replaceable clock, in microseconds.
    static int64_t clock_us() { return platform::clock().monotonic_ms() * 1000; }

  private:
    static constexpr int kCallsPerClockRead = 8;
    int64_t interval_us_;
    int64_t last_us_ = 0;
    int countdown_ = 1;
    Clock clock_ = &clock_us;
};

// What the memory watch reads of the system (percentages 0..100).
struct TMemoryStatus {
    int memory_load = 0;    // memory in use, % of physical memory
    int64_t heap_bytes = 0; // the program's allocated heap
    int64_t physical_bytes = 0;
    int64_t page_file_total = 0; // memory plus swap that can back allocations
    int64_t page_file_free = 0;
};

// Colour of the status panel's text after the memory watch.
enum class TStatusColour : uint8_t { WindowText = 0, Yellow = 1, Red = 2 };

struct TViewHooks {
    std::function<void(const std::string&)> on_log_line; // the main message list
    std::function<void()> process_messages;              // let the event loop run
    std::function<TMemoryStatus()> read_memory_status;   // replaces the system's
    std::function<void(const std::string&, TStatusColour)> on_memory_status;
    std::function<void(const uint8_t*, int)> write_export_record;
    std::function<void()> close_export_file;
    std::function<void(int kind, const std::string& caption)> start_transfer;
    // Foreign station during a build: true includes its records.
    std::function<bool(const std::string& network, const std::string& station,
                       const std::string& dataset_network, const std::string& dataset_station)>
        ask_foreign_station;
    std::function<void(const std::string&)> show_percent; // empty text hides the label
    std::function<void()> update_title;
    // Switches the main window's callback timer on or off.
    std::function<void(bool on)> enable_callback_timer;
    // The Parts built beside the shell.
    TViewServices views;

    // The event loop and the memory watch run once per slice, not per record.
    TTimeSlice pump_slice{50};
    TTimeSlice memory_slice{250};
};

// Lets the event loop run when its slice has run out.
inline void pump_events(TViewHooks& h) {
    if (h.process_messages && h.pump_slice.due()) h.process_messages();
}

} // namespace tess
