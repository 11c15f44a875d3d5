// The replaceable clock. Every timer, time-out and retry of the protocol
// engines reads time through a Clock so that a test of a 180-second time-out
// runs in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale (for intervals and time-outs).
    virtual int64_t monotonic_ms() const = 0;
    // Wall-clock time in microseconds since 1970-01-01 UTC.
    virtual int64_t unix_us() const = 0;

    // Seconds since 2000-01-01 00:00:00 UTC, the suite's time base.
    double seconds_since_2000() const;
};

class SystemClock final : public Clock {
  public:
    int64_t monotonic_ms() const override;
    int64_t unix_us() const override;
};

// A clock that moves only when told to. Safe to read from any thread.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(int64_t unix_us = 1767225600LL * 1000000) : wall_us_(unix_us) {}
    int64_t monotonic_ms() const override { return mono_us_.load() / 1000; }
    int64_t unix_us() const override { return wall_us_.load(); }
    void advance_ms(int64_t ms) {
        mono_us_ += ms * 1000;
        wall_us_ += ms * 1000;
    }
    // Moves the wall clock alone (a clock jump); the monotonic scale keeps going.
    void set_unix_us(int64_t us) { wall_us_ = us; }

  private:
    std::atomic<int64_t> mono_us_{1000000};
    std::atomic<int64_t> wall_us_;
};

// The process's clock: the system clock unless a test installed another.
Clock& clock();
// Installs `c` (nullptr restores the system clock); the caller keeps ownership.
void set_clock(Clock* c);

} // namespace platform
