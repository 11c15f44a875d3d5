/*
 * Stamps and stores the message list's lines, and computes the clock-quality and buffer-fill
 * figures. log_message formats the current time with the format that set_formats prepared through
 * quote_date_format, and contains and count search the stored lines behind that stamp. The
 * percentage functions are independent of the log and keep no state.
 */
#include "brannox/core/utils.h"

#include <cctype>
#include <cmath>

#include "common/timebase.h"
#include "platform/clock.h"
#include "platform/datefmt.h"

// Each literal is quoted singly and letters keep their case: HH:nn becomes HH":"nn.
std::string quote_date_format(const std::string& format) {
    std::string out;
    for (char c : format) {
        char u = char(std::toupper(static_cast<unsigned char>(c)));
        switch (u) {
        case 'A':
        case 'D':
        case 'H':
        case 'M':
        case 'N':
        case 'P':
        case 'S':
        case 'T':
        case 'Y':
            out += c;
            break;
        default:
            out += '"';
            out += c;
            out += '"';
        }
    }
    return out;
}

double seconds_since_2000() {
    return platform::clock().seconds_since_2000();
}

std::string format_local_time(const std::string& format, double t) {
    double local = t + double(platform::local_utc_offset(t));
    // floor keeps the milliseconds positive before 2000 as well: -0.25 gives second -1 and 750 ms.
    double whole = std::floor(local);
    int ms = int((local - whole) * 1000.0);
    return platform::format_date_time(format, seconds_to_date(int64_t(whole)), ms);
}

void TMessageLog::set_formats(const std::string& dateformat, const std::string& timeformat) {
    format_ = quote_date_format(dateformat + " " + timeformat);
}

void TMessageLog::log_message(const std::string& text) {
    if (lines_.size() >= 200) lines_.pop_front();
    std::string line = format_local_time(format_, seconds_since_2000()) + ":" + text;
    lines_.push_back(line);
    // Called after storing, so the callback already finds the line in lines().
    if (on_line) on_line(line);
}

bool TMessageLog::contains(const std::string& text) const {
    return count(text) > 0;
}

// A line matches when it ends with ":" and the text (the stamp comes first).
int TMessageLog::count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines_) {
        const std::string& s = l;
        // The size test keeps the index of the ":" from wrapping below zero.
        if (s.size() >= text.size() + 1 &&
            s.compare(s.size() - text.size(), text.size(), text) == 0 &&
            s[s.size() - text.size() - 1] == ':')
            ++n;
    }
    return n;
}

int clock_quality_percent(uint8_t status, uint16_t minutes, const TClockProcessing& cp) {
    // 0x42 enters this branch through bit 1 and gives pll_hold; 0x40 alone does not enter it.
    if (status >= 0x80 || (status & 0x0E)) {
        switch (status & 0xC0) {
        case 0xC0:
            return cp.pll_locked;
        case 0x80:
            return cp.pll_tracking;
        case 0x40:
            return cp.pll_hold;
        default:
            return cp.pll_off;
        }
    }
    if (!(status & 0x01)) return cp.never_locked;
    // Zero means no decline, and must be caught before the division.
    if (cp.degrade_minutes == 0) return cp.highest;
    // With the defaults, 35 minutes give 60 - 3 = 57; 600 minutes would give 0 and are raised to
    // 10.
    int q = int(cp.highest) - int(minutes / cp.degrade_minutes);
    return q < cp.lowest ? cp.lowest : q;
}

namespace {

// Comparing twice the remainder with the divisor avoids fractions: 9600 / 256 is 37.5 and becomes
// 38, 3200 / 256 is 12.5 and stays 12.
uint64_t divide_half_even(uint64_t num, uint64_t den) {
    const uint64_t q = num / den, r2 = num % den * 2;
    return r2 > den || (r2 == den && (q & 1)) ? q + 1 : q;
}

} // namespace

int fill_percent_of(uint32_t in_256ths) {
    return int(divide_half_even(uint64_t(in_256ths) * 100, 256));
}

// Not an exact inverse: 32 shows as 12 percent, which converts back to 31.
uint32_t fill_256ths_of(uint32_t percent) {
    return uint32_t(divide_half_even(uint64_t(percent) * 256, 100));
}
