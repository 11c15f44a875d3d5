// The two services the transforms and the spectral estimation call: the line
// report (the spectrum window's data list when it is open) and the yield to
// the message loop that keeps the window responsive during long transforms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tess {

// Appends one line to the report target; an empty text gives an empty line.
void report_line(const std::string& text);
// Installs the report target (the data list); empty: lines are dropped.
void set_report_target(std::function<void(const std::string&)> target);

// Counts one step; past 100,000 steps the pending messages run and the count
// starts again.
void yield_to_message_loop();
// The same for `steps` steps at once (a transform pass counts its butterflies
// in batches rather than paying a call for each one).
void yield_steps(int64_t steps);
// Installs what "let the pending messages run" means (the window's event
// loop); empty: nothing runs.
void set_message_pump(std::function<void()> pump);
// The shared count, for tests.
int64_t yield_count();
void reset_yield_count();

} // namespace tess
