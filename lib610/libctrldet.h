// Control detectors: a boolean equation over detector outputs, calibration
// states and comm events (token 131), compiled once the queues are built into
// a short list of three-address operations and evaluated for a queue as its
// records grow and finish; the output becomes the queue's event flag.
// Station thread, except the list reader.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lib610/libsampglob.h"

namespace lib610 {

struct TStationContext;

// The deepest nesting of parentheses and NOTs an equation may have, and the
// result slots it may use; an equation beyond them is refused.
constexpr int kControlMaxDepth = 16;
constexpr int kControlMaxSlots = 49;

// Compiles one equation; the items' references are resolved against the
// data queues (detector instances in queue order, queues by number).
// False (and no operations) when the equation is refused.
bool compile_control_detector(TControlDetector& cd,
                              const std::vector<std::unique_ptr<TLogicalChannelQueue>>& queues);
void compile_control_detectors(TSamplingState& s);

// Evaluates the operations over the state bytes of the items (comm events
// from `comm_events`); returns the output. Reports a change of a logging
// control detector as message 118 through `message` (the text "name On|Off").
uint8_t eval_control_detector(TControlDetector& cd, const std::array<uint8_t, 32>& comm_events);

} // namespace lib610
