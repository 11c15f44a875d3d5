/*
 * Reads system time through std::chrono and holds the process-wide clock pointer, which starts at
 * a static SystemClock and is swapped atomically.
 */
#include "platform/clock.h"

#include <chrono>

#include "common/timebase.h"

namespace platform {

double Clock::seconds_since_2000() const {
    return double(unix_us() - kUnixTo2000 * 1000000) / 1e6;
}

int64_t SystemClock::monotonic_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::unix_us() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};
} // namespace

Clock& clock() {
    return *g_clock.load();
}

void set_clock(Clock* c) {
    // Null selects the built-in clock, so clock() can dereference the pointer unchecked.
    g_clock.store(c ? c : &g_system);
}

} // namespace platform
