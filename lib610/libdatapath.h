// Small types shared by the units of the data path: the numbered-message sink
// through which they report, and the two record destinations.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lib610 {

// The station's context lock.
using TContextLock = std::recursive_mutex;

// One numbered message of the data path: its code, the data time it belongs to
// (seconds since 2000, 0 for none) and the suffix text behind the message's
// own text. The station routes it to its message log.
using TDataMessageSink = std::function<void(int code, double data_time, const std::string& suffix)>;

// Record destinations, as bit values.
constexpr uint8_t kToArchive = 1;
constexpr uint8_t kToNetServ = 2;

// Valid start times of delivered records: 2006-01-01 up to the end of the
// 32-bit time range.
constexpr double kEarliestRecordTime = 189388800.0;
constexpr double kLatestRecordTime = 2147418112.0;

inline bool record_time_deliverable(double t) {
    return t >= kEarliestRecordTime && t <= kLatestRecordTime;
}

} // namespace lib610
