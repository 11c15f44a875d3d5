// Actions a running simulator takes at set moments of datalogger time, so an
// end-to-end run can change the clock or run a calibration without a test
// linked into the simulator's process.
//
//   --at T:ACTION   T seconds of datalogger time after the start
//   ACTION := clock=Q                         set_clock_quality(Q), decimal or 0x hex
//           | cal=W,A,D,C,M,P,COUPLING        calibration_start, fields in order;
//                                             omitted trailing ones keep their defaults
//           | cal-abort                       calibration_abort()
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/v610sim/v610sim.h"

namespace v610sim {

struct AtAction {
    enum class Kind { clock, cal, cal_abort };
    double at = 0; // seconds after the start
    Kind kind = Kind::clock;
    uint8_t quality = 0;
    CalibrationStart cal;
};

// Empty with `error` set when the text is not a valid action.
std::optional<AtAction> parse_at_action(const std::string& text, std::string& error);

// Applies one action to a running simulator; the simulator logs it as an event.
void apply_at_action(Simulator& sim, const AtAction& a);

// Sorted by time, stable for equal times (the order they were given).
std::vector<AtAction> sorted_plan(std::vector<AtAction> plan);

} // namespace v610sim
