/*
 * Turns running totals into rates and histories, and packs them with latencies and GPS values into
 * one fixed-layout block. Each 10-second tick subtracts stored baselines from the counters and
 * feeds the changes to the statistics queues; every sixth tick also closes a minute, and every
 * sixtieth minute an hour. The report step later reads those minute and hour rings without
 * advancing them. The GPS and note functions store values in the same statistics record under the
 * context lock, which the tick drops while it feeds queues. The report step takes no lock itself,
 * so its caller must hold it.
 */
#include "lib610/libstats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kEfficiency = 7;
constexpr int kDutyCycle = 10;
constexpr int kThroughput = 11;

// A counter's value over `seconds` in the unit the reports use: bytes per
// second, parts per thousand of the time in state 10, percent of the seconds
// with a time stamp; the others as they are.
int32_t scaled(int counter, int64_t value, int64_t seconds) {
    // -1 is the rings' mark for no value, so an empty period reads as unknown and does not divide
    // by zero.
    if (seconds <= 0) return -1;
    switch (counter) {
    case 2:
    case 3:
        return int32_t(value / seconds);
    case kDutyCycle:
        // The tick adds 10 for each 10 s in the running state, so a full minute gives 60 * 1000 /
        // 60 = 1000.
        return int32_t(value * 1000 / seconds);
    case kThroughput:
        return int32_t(value * 100 / seconds);
    default:
        return int32_t(value);
    }
}

// The share of packets that were first sends: 95 sent and 5 re-sent give 950. The sum is taken in
// 64 bits so that it cannot wrap. Callers check for a nonzero sum first, since 0 and 0 would
// divide zero by zero.
int32_t permille(uint32_t sent, uint32_t resent) {
    return int32_t(std::lround(1000.0 * sent / double(uint64_t(sent) + resent)));
}

void put32(TOperatingStatistics& b, size_t off, int32_t v) {
    std::memcpy(b.data() + off, &v, 4);
}
void put16(TOperatingStatistics& b, size_t off, uint16_t v) {
    std::memcpy(b.data() + off, &v, 2);
}
void put_double(TOperatingStatistics& b, size_t off, double v) {
    std::memcpy(b.data() + off, &v, 8);
}

// The own data port's packets sent and re-sent from its status block, when it arrived.
bool port_packets(TStationContext& ctx, uint32_t& sent, uint32_t& resent) {
    // Port status blocks start at index 8, so data port 0 reads block 8. Until that block's
    // arrival bit is set the outputs stay untouched and callers keep their default.
    const int own = 8 + ctx.create.data_port;
    if (!(ctx.session.status_arrived & bit_of(uint32_t(own)))) return false;
    const uint8_t* b = ctx.session.status[size_t(own)].data();
    std::memcpy(&sent, b, 4);
    std::memcpy(&resent, b + 4, 4);
    return true;
}

void feed_queue(TStationContext& ctx, int statistic, int32_t value, double time) {
    if (!ctx.sampling || !ctx.data) return;
    // Several queues may follow one statistic, so the search goes on after a match. A queue whose
    // ring is empty is skipped.
    for (auto& q : ctx.sampling->special_queues)
        if (q->statistic == statistic && !q->ring.empty())
            feed_statistic(ctx.data->st, *q, value, time);
}

} // namespace

// The rings have no initializers of their own. Filling them with -1 keeps a slot not yet written
// apart from a measured 0.
TStatistics::TStatistics() {
    for (TCounterHistory& c : counter) {
        std::fill(std::begin(c.minutes), std::end(c.minutes), -1);
        std::fill(std::begin(c.hours), std::end(c.hours), -1);
        c.minute = -1;
    }
}

void statistics_tick(TStationContext& ctx) {
    TStatistics& s = ctx.stats;
    if (ctx.state == TStationState::running) ctx.counters[kDutyCycle] += 10;
    const double tick_time = double(ctx.statistics_time);
    int32_t ten[18];
    {
        Lock g(ctx.context_lock);
        uint32_t sent = 0, resent = 0;
        int32_t efficiency = 0;
        if (port_packets(ctx, sent, resent)) {
            // The first reading only sets the baseline, because the block holds totals and a ratio
            // needs two readings. If the block has not changed since the last tick, both
            // differences are 0 and the value is 0.
            if (s.port_base_ten) {
                const uint32_t ds = sent - s.sent_ten, dr = resent - s.resent_ten;
                efficiency = ds + dr ? permille(ds, dr) : 0;
            }
            s.sent_ten = sent, s.resent_ten = resent, s.port_base_ten = true;
        }
        for (int c = 0; c < 18; ++c) {
            const uint32_t total = ctx.counters[c];
            // The subtraction is unsigned, so a total that wraps still gives the right change:
            // from 4294967290 to 4 is 10.
            const int64_t value = c == kEfficiency ? efficiency : int64_t(total - s.base_ten[c]);
            s.base_ten[c] = total;
            ten[c] = c == kEfficiency ? efficiency : scaled(c, value, 10);
            s.counter[size_t(c)].ten_seconds = ten[c];
        }
    }
    // The statistics queues and the two latencies, without the lock (their
    // records go to the application).
    for (int c = 0; c < 18; ++c)
        feed_queue(ctx, c, ten[c], tick_time);
    // The times are copied under the lock and used after it is released. Statistics 18 and 19 are
    // the two latencies, numbered after the eighteen counters.
    const double now = now_seconds(ctx);
    double data_time, status_time;
    {
        Lock g(ctx.context_lock);
        data_time = s.last_data_time;
        status_time = s.last_status_time;
    }
    if (data_time > 1) feed_queue(ctx, 18, int32_t(std::lround(now - data_time)), tick_time);
    if (status_time > 0)
        feed_queue(ctx, 19, int32_t(std::lround(now - status_time * 86400.0)), tick_time);

    // Five of six ticks end here; the sixth goes on to close the minute, with baselines separate
    // from the 10-second ones.
    if (++s.ticks < 6) return;
    s.ticks = 0;
    Lock g(ctx.context_lock);
    uint32_t sent = 0, resent = 0;
    int32_t efficiency = -1;
    if (port_packets(ctx, sent, resent)) {
        if (s.port_base_minute) {
            const uint32_t ds = sent - s.sent_minute, dr = resent - s.resent_minute;
            // With no packets in the minute the ratio is undefined. It is stored as 0 if the
            // station was running for at least one tick of that minute, and as -1 (left out of
            // averages) if it was not.
            if (ds + dr)
                efficiency = permille(ds, dr);
            else
                efficiency =
                    int32_t(ctx.counters[kDutyCycle] - s.base_minute[kDutyCycle]) < 5 ? -1 : 0;
        }
        s.sent_minute = sent, s.resent_minute = resent, s.port_base_minute = true;
    }
    const int at = s.minute_index;
    const bool wraps = at == 59;
    for (int c = 0; c < 18; ++c) {
        TCounterHistory& h = s.counter[size_t(c)];
        const uint32_t total = ctx.counters[c];
        const int32_t value = c == kEfficiency ? efficiency : int32_t(total - s.base_minute[c]);
        s.base_minute[c] = total;
        h.minutes[at] = value;
        h.minute = value;
        // Slot 59 has just been written, so the ring now holds exactly the hour that ended and can
        // be summed whole.
        if (wraps) {
            int64_t sum = 0;
            int used = 0;
            for (int32_t v : h.minutes)
                if (v != -1) sum += v, ++used;
            // Efficiency is a ratio and cannot be summed, so the hour stores its mean minute times
            // 60: a mean of 950 is kept as 57000. The day figure divides by 60 again.
            if (c == kEfficiency)
                h.hours[s.hour_index] = used ? int32_t(std::lround(double(sum) / used * 60)) : -1;
            else
                h.hours[s.hour_index] = int32_t(sum);
        }
    }
    s.minute_index = (at + 1) % 60;
    if (wraps) {
        // The index moves to the slot of the hour now starting, and its old value from a day ago
        // is cleared. The report step relies on this slot holding no finished hour once the ring
        // is full.
        s.hour_index = (s.hour_index + 1) % 24;
        for (TCounterHistory& h : s.counter)
            h.hours[s.hour_index] = 0;
    }
    ++s.minutes_elapsed;
}

void compute_statistics(TStationContext& ctx) {
    TStatistics& s = ctx.stats;
    TOperatingStatistics& b = ctx.operating_statistics;
    // Clearing first means that fields not written below, such as the window status outside the
    // running state, read as zero.
    b.fill(0);
    const std::string name = ctx.station_name.substr(0, 9);
    b[kOsStationName] = uint8_t(name.size());
    std::memcpy(b.data() + kOsStationName + 1, name.data(), name.size());
    put16(b, kOsDataPort, ctx.create.data_port);
    const TFixedValues& fv = ctx.session.fixed_values;
    put32(b, kOsPropertyTag, int32_t(fv.u32(kFvPropertyTag)));
    put32(b, kOsBootCount, int32_t(fv.u32(4)));
    put32(b, kOsBootTime, int32_t(fv.u32(0)));
    put16(b, kOsSoftware, fv.u16(28));
    put16(b, kOsSoftware + 2, fv.u16(30));
    std::memcpy(b.data() + kOsSerial, fv.bytes.data() + kFvSerial, 8);

    // The spans grow until the rings are full: after 130 minutes m is 60 and h is 2, so the hour
    // covers the last 60 minutes and the day two finished hours.
    const int m = int(std::min<uint32_t>(s.minutes_elapsed, 60));
    const int h = int(std::min<uint32_t>(s.minutes_elapsed / 60, 24));
    for (int c = 0; c < 18; ++c) {
        const TCounterHistory& k = s.counter[size_t(c)];
        int32_t minute = -1, hour = -1, day = -1;
        if (m > 0) {
            minute = k.minute == -1 ? -1 : (c == kEfficiency ? k.minute : scaled(c, k.minute, 60));
            int64_t sum = 0;
            int used = 0;
            for (int i = 1; i <= m; ++i) {
                // Walks back from the newest minute; adding 60 keeps the index from going
                // negative. With minute_index 10, i = 11 reads slot 59.
                const int32_t v = k.minutes[(s.minute_index - i + 60) % 60];
                if (v != -1) sum += v, ++used;
            }
            if (c == kEfficiency)
                hour = used ? int32_t(std::lround(double(sum) / used)) : -1;
            else
                hour = used ? scaled(c, sum, int64_t(m) * 60) : -1;
            if (h > 0) {
                int64_t total = 0;
                int hours = 0;
                for (int i = 0; i < h; ++i) {
                    if (h == 24 && i == s.hour_index) continue; // the hour in progress
                    const int32_t v = k.hours[i];
                    if (v != -1) total += v, ++hours;
                }
                if (c == kEfficiency) {
                    day = hours ? int32_t(std::lround(double(total) / (hours * 60.0))) : -1;
                } else {
                    // A full ring holds 23 finished hours besides the slot skipped above, so the
                    // last 60 minutes supply the 24th and match the divisor of 24 * 3600.
                    if (h == 24) total += sum; // the last hour completes the day
                    day = scaled(c, total, int64_t(h) * 3600);
                }
            }
        }
        // Each counter takes 12 bytes, so counter 3 starts at 36 + 36 = 72.
        put32(b, kOsCounters + size_t(12 * c), minute);
        put32(b, kOsCounters + size_t(12 * c) + 4, hour);
        put32(b, kOsCounters + size_t(12 * c) + 8, day);
    }
    put32(b, kOsMinutesUsed, m);
    put32(b, kOsHoursUsed, h);
    const double now = now_seconds(ctx);
    put32(b, kOsDataLatency,
          s.last_data_time > 1 ? int32_t(std::lround(now - s.last_data_time)) : kNotAvailable);
    // The status time is kept in days and the data time in seconds, hence the conversion here
    // only.
    put32(b, kOsStatusLatency,
          s.last_status_time > 0
              ? int32_t(std::lround((now / 86400.0 - s.last_status_time) * 86400))
              : kNotAvailable);
    // The total as the last 10-s tick took it under the lock: the running
    // counter belongs to the station thread, and this may be the caller's.
    put32(b, kOsTotalGaps, int32_t(s.base_ten[kStatGaps]));
    put32(b, kOsSaturationMask, ctx.sampling ? int32_t(ctx.sampling->saturation_mask) : 0);
    put32(b, kOsSecondsSinceTimemark, s.seconds_since_timemark);
    put16(b, kOsGpsPowerState, uint16_t(s.gps_power_state));
    put16(b, kOsGpsFixState, uint16_t(s.gps_fix_state));
    put_double(b, kOsLatitude, s.latitude);
    put_double(b, kOsLongitude, s.longitude);
    put_double(b, kOsElevation, s.elevation);
    if (ctx.state == TStationState::running)
        std::memcpy(b.data() + kOsSlider, ctx.session.slider_status.data(), 36);
    put32(b, kOsClockQuality, s.clock_quality);
    put32(b, kOsBufferFill, s.buffer_fill);
}

// The last two digits before the point are whole minutes and those before them degrees:
// "4530.1234N" splits into 45 and 30.1234, giving about 45.50206, and "12030.5000W" gives about
// -120.50833. On failure `degrees` is left as it was.
bool parse_coordinate(const std::string& text, bool latitude, double& degrees) {
    if (text.size() < 2) return false;
    const char hemisphere = text.back();
    const bool negative = hemisphere == 'S' || hemisphere == 'W';
    if (latitude ? (hemisphere != 'N' && hemisphere != 'S')
                 : (hemisphere != 'E' && hemisphere != 'W'))
        return false;
    const std::string number = text.substr(0, text.size() - 1);
    const size_t dot = number.find('.');
    const size_t whole = dot == std::string::npos ? number.size() : dot;
    if (whole < 3) return false;
    const size_t degree_digits = whole - 2;
    if (degree_digits > (latitude ? 2u : 3u)) return false;
    // Admits digits and the first point only. This keeps signs, spaces, exponents and a second
    // point from std::stod, which would accept some of them or stop early.
    for (size_t i = 0; i < number.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(number[i])) || i == dot)) return false;
    const double deg = std::stod(number.substr(0, degree_digits));
    const double minutes = std::stod(number.substr(degree_digits));
    degrees = (deg + minutes / 60.0) * (negative ? -1 : 1);
    return true;
}

void update_gps_summary(TStationContext& ctx) {
    TStatistics& s = ctx.stats;
    Lock g(ctx.context_lock);
    const uint8_t* b = ctx.session.status[1].data();
    // Reads a length byte followed by characters. The cap keeps a bad length from running into the
    // next field: the text at 48 with at most 13 characters ends just before 62.
    auto text = [&](size_t off, size_t max) {
        const size_t n = std::min<size_t>(b[off], max);
        return std::string(reinterpret_cast<const char*>(b + off + 1), n);
    };
    uint16_t power;
    std::memcpy(&power, b + 2, 2);
    // Power on raises states below 5 to 5 and leaves higher ones alone; power off clears 5 to 7
    // but keeps 8, which a GPS event sets.
    if (power) {
        if (s.gps_power_state < 5) s.gps_power_state = 5;
    } else if (s.gps_power_state >= 5 && s.gps_power_state <= 7) {
        s.gps_power_state = 0;
    }
    double lat = 0, lon = 0;
    // Both are zeroed if either fails, since a latitude may already have been stored when the
    // longitude is rejected.
    if (!parse_coordinate(text(48, 13), true, lat) || !parse_coordinate(text(62, 13), false, lon))
        lat = lon = 0;
    s.latitude = lat;
    s.longitude = lon;
    const std::string height = text(36, 11);
    s.elevation = 0;
    // The last character is dropped before parsing, and the rest must be a number to its end.
    // Otherwise, also when std::stod throws, the elevation stays 0.
    if (height.size() > 1) {
        try {
            size_t used = 0;
            const std::string n = height.substr(0, height.size() - 1);
            const double v = std::stod(n, &used);
            if (used == n.size()) s.elevation = v;
        } catch (...) {
        }
    }
    uint32_t timemark;
    std::memcpy(&timemark, b + 76, 4);
    static const char* const kFixes[] = {"NONE", "OFF", "3-D", "2-D", "1-D", "COLD"};
    const std::string fix = text(30, 5);
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (fix == kFixes[i]) index = i;
    switch (index) {
    case 0:
    case 5:
        s.gps_fix_state = timemark ? 6 : 5;
        break;
    case 2:
        s.gps_fix_state = 9;
        break;
    case 3:
        s.gps_fix_state = 8;
        break;
    case 4:
        s.gps_fix_state = 7;
        break;
    // "OFF" and unknown texts come here. A lost fix keeps its kind: 9 after "3-D" becomes 4 and
    // stays 4 on later calls, likewise 8 to 3 and 7 to 2. With no earlier fix, the time mark alone
    // decides between 1 and 0.
    default: {
        const int f = s.gps_fix_state;
        s.gps_fix_state = (f == 2 || f == 7)   ? 2
                          : (f == 3 || f == 8) ? 3
                          : (f == 4 || f == 9) ? 4
                                               : (timemark ? 1 : 0);
        break;
    }
    }
    // A position fix shows that the receiver is working, so the state 8 left by an event is
    // replaced by 5.
    if (index >= 2 && index <= 4 && s.gps_power_state == 8) s.gps_power_state = 5;
    if (timemark) {
        const double since = host_seconds(ctx) - double(timemark);
        // A time mark ahead of the host clock counts as 0, because a negative value would be
        // confused with the -1 for none.
        s.seconds_since_timemark = since < 0 ? 0 : int32_t(std::lround(since));
    } else {
        s.seconds_since_timemark = -1;
    }
}

void set_gps_power_state(TStationContext& ctx, int code) {
    static const int kStates[7] = {1, 2, 3, 4, 8, 6, 7};
    // The range check must come before the table lookup.
    if (code < 0 || code > 6) return;
    Lock g(ctx.context_lock);
    ctx.stats.gps_power_state = kStates[code];
}

void note_status_time(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    ctx.stats.last_status_time = now_days(ctx);
}

void note_data_time(TStationContext& ctx, double seconds) {
    Lock g(ctx.context_lock);
    ctx.stats.last_data_time = seconds;
}

} // namespace lib610
