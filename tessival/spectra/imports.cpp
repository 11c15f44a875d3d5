/*
 * Keeps the installed report and pump callbacks and one step count shared by all callers; steps
 * are counted even with no pump installed.
 */
#include "tessival/spectra/imports.h"

#include <utility>

namespace tess {

namespace {
std::function<void(const std::string&)> g_report;
std::function<void()> g_pump;
int64_t g_yield_count = 0;
constexpr int64_t kYieldEvery = 100000;
} // namespace

void report_line(const std::string& text) {
    if (g_report) g_report(text);
}

void set_report_target(std::function<void(const std::string&)> target) {
    g_report = std::move(target);
}

void yield_to_message_loop() {
    yield_steps(1);
}

void yield_steps(int64_t steps) {
    g_yield_count += steps;
    if (g_yield_count > kYieldEvery) {
        // Cleared before the pump runs, so steps counted inside it start a new batch; 250000 steps
        // at once pump once.
        g_yield_count = 0;
        if (g_pump) g_pump();
    }
}

void set_message_pump(std::function<void()> pump) {
    g_pump = std::move(pump);
}

int64_t yield_count() {
    return g_yield_count;
}
void reset_yield_count() {
    g_yield_count = 0;
}

} // namespace tess
