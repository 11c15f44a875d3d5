// Log records as a station archives them, for the log listings' tests and
// the device peer of Tessival's log viewers: message text records, timing
// records (blockette 500) and data records carrying detection and
// calibration blockettes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A message record of stream __.LOG holding `text`.
std::vector<uint8_t> log_record(uint32_t sequence, double start, const std::string& text);
// A timing record: blockette 500 behind blockette 1000, no data.
std::vector<uint8_t> timing_record(uint32_t sequence, double start, const std::string& model,
                                   double exception_time, uint8_t microseconds);
// A data record whose frames after the header hold `frames`, each written
// by `store` at its frame with the chain's next offset.
using TStore = std::function<void(uint8_t*& p, uint16_t next)>;
std::vector<uint8_t> blockette_record(uint32_t sequence, const std::string& location, double start,
                                      const std::vector<std::pair<uint16_t, TStore>>& frames);
// A detection blockette (200, or 201 for any other type).
TStore detection(uint16_t type, double onset, float amplitude, float period, float background,
                 const std::string& name);
// A calibration blockette of type 300, 310, 320 or (any other) 395.
TStore calibration(uint16_t type, double time, uint8_t flags, uint32_t duration, float amplitude,
                   float period, const std::string& coupling, const std::string& noise);
