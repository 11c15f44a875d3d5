// The library's state-news and message callbacks, and what the Overview page
// computes from the station record: the message list, clock quality, the
// phase mark, the gauges' colours, counts and durations, the status-block
// mask of the visible page and the statistics grid. The window draws; these
// decide, so they run and are tested without one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mirva2/core/station.h"

// ---- Callbacks (library threads; the station lock is taken inside).

// Files one piece of state news into the record and raises its flag.
void on_station_news(TStationRecord& station, const lib610::TStateNews& news);
// Files one message into the ring at slot (sequence - 1) AND (depth - 1);
// the newest filed number only grows (messages can arrive out of order).
void on_station_message(TStationRecord& station, const lib610::TClientMessage& message);

// ---- Message list.

// One line of the list: time, ":{code}", "[data time] " or " ", the code's
// text and the suffix.
std::string message_list_line(const lib610::TClientMessage& message);
// The lines from the oldest kept message to the newest filed, in number
// order; the newest shown becomes the newest filed.
std::vector<std::string> build_message_list(TStationRecord& station);

// ---- Clock.

// The library's default clock-processing settings: time-zone offset 0,
// degradation 10 minutes per percent, locked 100, tracking 90, holding 80,
// off 80, after a loss 60 down to 10, never locked 0.
extern const std::array<uint8_t, 16> kDefaultClockProcessing;
// Clock quality in percent from the settings, the global status' clock
// quality flags and the minutes since the lock.
int compute_clock_quality(const std::array<uint8_t, 16>& settings, uint16_t flags,
                          uint16_t minutes);
uint8_t highest_after_loss(const std::array<uint8_t, 16>& settings);
uint8_t lowest_after_loss(const std::array<uint8_t, 16>& settings);

enum class TColour { btn_face, red, lime, yellow, grey, maroon, black, white, inactive_caption };

// The CAL square: btn_face when not running, else red (bit 2), lime (bit 1),
// yellow (bit 0) or grey.
TColour cal_status_colour(bool running, uint16_t calibrator_status);

struct TPhaseMark {
    int32_t offset_us = 0; // shown offset (500,000 and above read as negative)
    int position = 18;     // 0..36 across the 36-pixel box
    TColour fill = TColour::lime;
};
TPhaseMark phase_mark(uint32_t microseconds, uint32_t drift_tolerance_us);

// Gauge colour of the clock quality: red below the lowest, yellow below the
// highest after a loss, lime otherwise.
TColour clock_gauge_colour(const std::array<uint8_t, 16>& settings, int percent);
// Packet buffer fill in percent (rounded); -1 when the size is 0.
int buffer_percent(uint32_t bytes_used, uint32_t size);

struct TGaugeLook {
    std::string text;
    TColour colour = TColour::btn_face;
};
TGaugeLook voltage_gauge(float volts);
TGaugeLook current_gauge(float amperes);
TGaugeLook temperature_gauge(int32_t degrees);
// The six mass-position gauges: a group of three is connected when one of
// its values differs from 20 by 2 or more.
std::array<TGaugeLook, 6> mass_gauges(const std::array<int32_t, 6>& values,
                                      std::array<bool, 2>& connected);

// ---- Numbers.

// "" for -1, plain below 100,000, "123.4K" below 10,000,000, "12.34M" above.
std::string format_count(int64_t value);
// "42s", "2h05m07s", "1d02h03m04s"; negative values get a leading "-".
std::string format_duration(int64_t seconds);
// The data time in the data time format, ".", and six digits of microseconds.
std::string format_data_time(uint32_t seconds, int32_t microseconds);
// A time in seconds since 2000 in a user's date-time format.
std::string format_time(const std::string& format, double seconds);

// The statistics grid: 4 rows of 14 cells (row 0 the headings, column 0 the
// row names) from the station's summary.
std::array<std::array<std::string, 14>, 4> statistics_grid(const TStatisticsSummary& s);
// "yyyy-mm-dd hh:nn/ 1.25d" of the last boot, or "" when not known; `fresh`
// tells that the boot is less than a day ago.
std::string boot_time_text(const TStatisticsSummary& s, double now, bool& fresh);
// "Digitzer Cal. Error on 12" or "" when no channel has the error.
std::string calibration_error_text(uint8_t bits);

// ---- Status requests.

// The status blocks the station's visible page needs, with those of the web
// server's status page and the DSS clients'.
uint32_t page_status_mask(const TStationRecord& station);
// A page of the station notebook now shows the station: its visible page,
// and the status blocks the library polls for it.
void set_visible_page(TStationRecord& station, int page);
// The status interval (the "Updates" buttons): stored and handed to the
// library when it changed, then written to station.ini.
void set_status_interval(TStationRecord& station, uint16_t seconds);

// Takes the statistics into the record (UI thread, no station lock held).
void poll_statistics(TStationRecord& station);
// The summary the Overview page shows, from the library's operating
// statistics and the status blocks copied so far; `now` (seconds since 2000)
// measures the connection time.
void update_statistics_summary(TStationRecord& station, double now);
// What the library's operating statistics block gives the summary: the
// station name, tag, serial number, boot time, the 18 counters, the minutes
// and hours accumulated, the latencies, the gaps and the GPS state. Fields
// the block does not carry are left as they are.
void take_library_statistics(const lib610::TOperatingStatistics& raw, TStatisticsSummary& summary);
// The PLL state (0 off, 1 hold, 2 tracking, 3 locked) of the global status'
// clock quality flags.
uint8_t pll_state_of(uint16_t clock_flags);
// Connection time for the Overview: seconds since the station reached the
// running state while it runs, minus the seconds since it left it after it
// ran, 0 before it first ran.
int32_t connection_seconds(bool running, double since, double now);
