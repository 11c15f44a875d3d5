// Brannox's message list and time base. Every unit logs through log_message:
// one line of the station's date and time format, ":" and the text; the list
// keeps the last 200 lines.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

// Every character whose upper-case form is not one of A D H M N P S T Y is
// wrapped in double quotes so that the date formatter prints it literally.
std::string quote_date_format(const std::string& format);

// Seconds since 2000-01-01 00:00:00 UTC by the platform clock.
double seconds_since_2000();

// The date and time of `seconds_since_2000` in local time, formatted with
// `format` (the settings files' format language).
std::string format_local_time(const std::string& format, double seconds_since_2000);

// The clock-processing values of the token model that the clock-quality
// display uses, with their defaults.
struct TClockProcessing {
    int32_t time_zone_offset = 0; // seconds
    uint16_t degrade_minutes = 10;
    uint8_t pll_locked = 100, pll_tracking = 90, pll_hold = 80, pll_off = 80;
    uint8_t highest = 60, lowest = 10, never_locked = 0;
};

// The clock-quality percentage of a general status's clock-quality byte and
// its minutes since lock.
int clock_quality_percent(uint8_t status, uint16_t minutes, const TClockProcessing& cp = {});

// The buffer-fill trigger from firmware 332 on is in 1/256 of the data
// port's packet memory; the dialogs show it as a percentage. Both ways round
// to the nearest whole number with halves to the even one, in whole-number
// arithmetic so that 32 (12.5 %) is 12 on every machine.
int fill_percent_of(uint32_t in_256ths);
uint32_t fill_256ths_of(uint32_t percent);

class TMessageLog {
  public:
    // Called with each new line (the main window's list box).
    std::function<void(const std::string&)> on_line;

    void set_formats(const std::string& dateformat, const std::string& timeformat);
    // Appends "<date> <time>:<text>"; the oldest line goes when 200 are held.
    void log_message(const std::string& text);

    const std::deque<std::string>& lines() const { return lines_; }
    size_t line_count() const { return lines_.size(); }
    // True when some line's text (behind the time stamp) equals `text`.
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    void clear() { lines_.clear(); }

  private:
    std::string format_ = quote_date_format("yyyy-mm-dd HH:nn:ss");
    std::deque<std::string> lines_;
};
