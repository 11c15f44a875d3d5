// Communication statistics of a station: the eighteen counters summed per 10
// seconds, per minute, per hour and per day, the values fed to the statistics
// queues that the tokens define, the operating statistics block that
// get_station_state hands out, and the GPS summary kept from the status.
//
// The counters grow as running totals in TStationContext::counters (the
// transports, the command machine and the data path add to them); the 10-s
// statistics tick takes their changes. Everything runs on the station thread
// except compute_statistics, which the interface calls under the context
// lock; the station thread writes what it reads under the same lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lib610 {

struct TStationContext;

// The value of a statistic that is not known (0xFC06BF56).
constexpr int32_t kNotAvailable = int32_t(0xFC06BF56u);

// Where the operating statistics block (TOperatingStatistics, 408 bytes, host
// order) keeps its values.
enum : size_t {
    kOsStationName = 0,   // short string, at most 9 characters (10 bytes)
    kOsDataPort = 10,     // 16-bit
    kOsPropertyTag = 12,  // 32-bit, from the fixed values
    kOsBootCount = 16,    // 32-bit, from the fixed values
    kOsBootTime = 20,     // 32-bit seconds since 2000, from the fixed values
    kOsSoftware = 24,     // 16-bit system software version, 16-bit slave processor version
    kOsSerial = 28,       // 64-bit serial number, low word first
    kOsCounters = 36,     // per counter: last minute, last hour, last day (32-bit, -1 none)
    kOsMinutesUsed = 252, // 32-bit
    kOsHoursUsed = 256,
    kOsDataLatency = 260,   // seconds, kNotAvailable when unknown
    kOsStatusLatency = 264, // seconds, kNotAvailable when unknown
    kOsTotalGaps = 268,
    kOsSaturationMask = 272,
    kOsSecondsSinceTimemark = 276, // -1 when none
    kOsGpsPowerState = 280,        // 16-bit
    kOsGpsFixState = 282,          // 16-bit
    kOsLatitude = 288,             // 64-bit floating
    kOsLongitude = 296,
    kOsElevation = 304,
    kOsSlider = 312,       // the data-port window status (36 bytes), zero outside state 10
    kOsClockQuality = 348, // 32-bit percent
    kOsBufferFill = 352,   // 32-bit percent of the data port's packet memory, -1 when unknown
};

// The history of one counter (87 32-bit words, as the thread continuity file
// keeps it): the 10-s and minute accumulators are kept as baselines of the
// running totals; -1 in the rings marks a minute or hour without a value.
struct TCounterHistory {
    int32_t minute = 0;      // the minute value just stored
    int32_t ten_seconds = 0; // the last 10-s value
    int32_t queue = -1;      // the statistics queue fed from it: its index, or -1
    int32_t minutes[60];
    int32_t hours[24];
};
static_assert(sizeof(TCounterHistory) == 87 * 4);

struct TStatistics {
    std::array<TCounterHistory, 18> counter;
    int minute_index = 0;
    int hour_index = 0;
    uint32_t minutes_elapsed = 0;
    int ticks = 0; // 10-s ticks of the minute in progress
    uint32_t base_ten[18] = {};
    uint32_t base_minute[18] = {};
    // The own data port's packet counters (sent, re-sent) at the last 10-s
    // tick and the last minute; known once its status block arrived.
    bool port_base_ten = false, port_base_minute = false;
    uint32_t sent_ten = 0, resent_ten = 0, sent_minute = 0, resent_minute = 0;

    // Kept from the status and the data (written under the context lock).
    double last_data_time = 0;   // seconds since 2000; 1 or less: none
    double last_status_time = 0; // days since 2000; 0: none
    int gps_power_state = 0;
    int gps_fix_state = 0;
    double latitude = 0, longitude = 0, elevation = 0;
    int32_t seconds_since_timemark = -1;
    int clock_quality = 0;
    int buffer_fill = -1;
    // The latest data time agreed with the datalogger's clock within 10 s at
    // the last general status.
    bool data_current = false;

    TStatistics();
};

// The 10-s statistics tick (station thread).
void statistics_tick(TStationContext& ctx);
// Fills the summary fields of ctx.operating_statistics (under the context lock).
void compute_statistics(TStationContext& ctx);
// After each GPS status block (station thread).
void update_gps_summary(TStationContext& ctx);
// A GPS status event of the data stream: codes 0 to 6 give states 1, 2, 3, 4,
// 8, 6, 7; other codes leave the state.
void set_gps_power_state(TStationContext& ctx, int event_code);
// The status reply was complete (its time), and the latest data time.
void note_status_time(TStationContext& ctx);
void note_data_time(TStationContext& ctx, double seconds);

// A latitude ("4530.1234N") or longitude ("12030.5000W") text as degrees;
// false when it does not parse.
bool parse_coordinate(const std::string& text, bool latitude, double& degrees);

} // namespace lib610
