/*
 * Decodes the blockettes of a data record into channel values, station messages and clock state.
 * build_dispatch first sorts the channels into lists by source; after that handle_blockette
 * chooses a branch from the code byte c and passes the value or the compressed data to the queues
 * of the matching list. The record's time and clock quality live in the state shared with the data
 * window, and are copied to the station before a blockette is handled, because the channel
 * processing works with the station. A clock blockette changes that time, checks it against the
 * previous record and decides on messages and timing-log entries. The dispatch lists hold plain
 * pointers, so they have to be built again when the station's channels change.
 */
#include "lib610/libblockettes.h"

#include <cmath>
#include <cstdio>

#include "common/byteorder.h"

namespace lib610 {

namespace {

// The message carries the station's data_time, so a caller that wants it stamped with a new time
// must set data_time first, as data_clock does for its jump messages.
void msg(TDataDecoder& d, int code, const std::string& s) {
    if (d.st->message) d.st->message(code, d.st->data_time, s);
}

// The low byte is taken as signed and then widened: 0x7F stays 127, 0xFF becomes -1.
int32_t sbyte(uint32_t v) {
    return int32_t(int8_t(uint8_t(v)));
}
// The same for the low 16 bits: 0xFFFE becomes -2.
int32_t sword(uint32_t v) {
    return int32_t(int16_t(uint16_t(v)));
}

// The index comes straight from the blockette. One beyond the table gives an empty text, so an
// unknown code still produces its message.
const char* text_of(const std::vector<const char*>& t, unsigned i) {
    return i < t.size() ? t[i] : "";
}

// Must run again whenever the record state changes in the middle of a blockette, or the queues fed
// afterwards would work with the old time and quality.
void sync_record(TDataDecoder& d) {
    TChannelStation& st = *d.st;
    st.data_sequence = d.records->last_sequence;
    st.data_time = d.records->record_time;
    st.clock_quality = d.records->clock_quality;
    st.record_after_reset = d.window && d.window->record_breaks();
}

// A clock blockette that cannot be right: its microseconds are not below a
// second, or its time stamp does not fit the 32-bit seconds that records,
// messages and status carry. A refused time stamp is handled as a lost one:
// the record time is cleared, so the data that follows waits for the next
// good stamp instead of taking a wrong time.
void refuse_clock(TDataDecoder& d, uint8_t c, const std::string& what) {
    char head[8];
    std::snprintf(head, sizeof head, "%02X, ", c);
    msg(d, 313, head + what);
    // Sub 0 is the one that sets the record time, so a refused blockette of another sub is
    // reported and leaves the time alone.
    if ((c & 7) != 0) return;
    d.records->record_time = 0;
    // With the previous time at 0 the next good stamp skips the jump check in data_clock; a
    // comparison across the refused stamp would report a false jump.
    if (d.window) d.window->set_previous_record_time(0);
    sync_record(d);
}

void data_clock(TDataDecoder& d, uint8_t c, uint8_t p, uint16_t w, const uint8_t* b) {
    TChannelStation& st = *d.st;
    const int32_t offset = int32_t(be32(b + 4));
    const uint32_t usec = be32(b + 8);
    if (usec > 999999) {
        refuse_clock(d, c, "microseconds " + std::to_string(usec));
        return;
    }
    // The other subs skip the whole clock update and go straight to the queues at the end.
    if ((c & 7) == 0) {
        const double stamp =
            double(d.records->last_sequence) + offset + d.clock.zone_offset + usec / 1e6;
        // The upper bound keeps the rounded time within 32 unsigned bits: 4294967294.6 still
        // rounds to 4294967295.
        if (!(stamp >= 0 && stamp < 4294967295.0)) {
            char text[48];
            std::snprintf(text, sizeof text, "time %.6f", stamp);
            refuse_clock(d, c, text);
            return;
        }
        // Reached after the range checks, so a refused stamp leaves first_record set and the start
        // is announced with the first good one.
        if (d.first_record) {
            d.first_record = false;
            if (d.data_started) d.data_started();
        }
        const uint16_t q = clock_quality(d.clock, p, w);
        d.records->clock_quality = q;
        const double seconds = double(d.records->last_sequence) + offset + d.clock.zone_offset;
        const int64_t whole = int64_t(seconds);
        // Hour of the day, with the zone offset already included: 90000 seconds leave 3600 after
        // the whole day, which is hour 1.
        const int hour = int((whole % 86400 + 86400) % 86400 / 3600);
        if (d.clock_news) d.clock_news(seconds, usec);
        const double t = seconds + usec / 1e6;
        const double r = d.records->record_time;
        // A record time below 1 means that no time is known, so there is no gap to count.
        // Otherwise the missing seconds are added to counter 12: a stamp of 105 after 100 gives a
        // gap of 4.
        if (r >= 1) {
            const double gap = t - r - 1;
            if (gap > 0.5 && d.counters) d.counters[12] += uint32_t(std::lround(gap));
        }
        d.records->record_time = t;
        d.last_data_time = t;
        d.last_data_seconds = uint32_t(std::lround(t));
        // r still holds the time from before the update, so r < 1 tells the receiver that no
        // earlier time was known.
        if (d.time_stamp) d.time_stamp(t, r < 1);
        bool skip_valid = false;
        const double prev = d.window ? d.window->previous_record_time() : 0;
        if (prev != 0) {
            // Consecutive records are expected one second apart, so e is the deviation from that:
            // 0 for a regular record, 1 when a second is missing, negative when the clock went
            // back.
            const double e = t - prev - 1;
            char text[40];
            std::snprintf(text, sizeof text, "%9.6f", e);
            if (std::fabs(e) > 0.5) {
                // A jump right after a known gap is not reported, but it still holds back the
                // "valid" entry through skip_valid.
                if (!(d.window && d.window->record_follows_gap())) {
                    st.data_time = t;
                    msg(d, 310, std::string(text) + " seconds");
                    if (d.timing_log) d.timing_log(TTimingEntry::unexpected, text);
                }
                skip_valid = true;
            } else {
                // Smaller deviations are judged in microseconds, and up to 9 are ignored. With a
                // limit of 200, a deviation of 0.000050 s gives message 310 with "50 usec" but no
                // timing-log entry; 0.000250 s gives both.
                const int64_t u = std::llround(e * 1e6);
                if (std::llabs(u) > 9) {
                    st.data_time = t;
                    msg(d, 310, std::to_string(u) + " usec");
                    // The callback, when set, takes precedence over the fixed field.
                    const uint16_t limit =
                        d.jump_threshold ? d.jump_threshold() : d.jump_threshold_us;
                    if (std::llabs(u) >= limit) {
                        if (d.timing_log) d.timing_log(TTimingEntry::unexpected, text);
                        skip_valid = true;
                    }
                }
            }
        }
        // Has to follow the comparison above, which needs the old value.
        if (d.window) d.window->set_previous_record_time(t);
        if (d.counters) ++d.counters[11];
        ++d.record_count;
        // The first record within hour 0 makes the daily entry and the flag blocks the rest of
        // that hour. The first record of a later hour clears it for the next day. A start during
        // hour 0 makes an entry too.
        if (hour == 0) {
            if (!d.daily_done) {
                d.daily_done = true;
                if (d.timing_log) d.timing_log(TTimingEntry::daily, "");
                skip_valid = true;
            }
        } else {
            d.daily_done = false;
        }
        // A "valid" entry is considered if this stamp made no other entry and more than the filter
        // time has passed since the last valid one. While the filter blocks, logged_quality stays
        // as it was, so a change that lasts is still noticed afterwards.
        if (!skip_valid && d.last_valid_timemark + d.clock.filter < t) {
            const TClockParams& k = d.clock;
            // Qualities between the configured percentages come from gradual degradation. They
            // make no entry of their own, except as the very first quality: 999 cannot come from
            // clock_quality and marks that none has been logged.
            const bool known = q == k.locked || q == k.tracking || q == k.holding || q == k.off ||
                               q == k.highest || q == k.lowest || q == k.never;
            if (q != d.logged_quality && (known || d.logged_quality == 999)) {
                if (d.timing_log) d.timing_log(TTimingEntry::valid, "");
                d.last_valid_timemark = t;
            }
            // Updated even without an entry, so going from locked to a degraded value and back to
            // locked logs the return.
            d.logged_quality = q;
        }
        // The loop below delivers through the station, which needs the time and quality just set.
        sync_record(d);
    }
    // Every sub feeds the source's queues by their source parameter.
    for (TLogicalChannelQueue* q : d.by_source[c & 0x7F]) {
        switch (q->source_parameter) {
        case 1:
            // Microseconds become a signed distance from the nearest second: 10 stays 10, 999990
            // becomes -10.
            deliver_value(st, *q, usec > 499999 ? int32_t(usec) - 1000000 : int32_t(usec));
            break;
        case 2:
            deliver_value(st, *q, d.records->clock_quality);
            break;
        case 3:
            deliver_value(st, *q, w);
            break;
        default:
            break;
        }
    }
}

// The value a queue takes from a single-value blockette, by its source parameter.
bool pick_value(uint8_t c, uint8_t p, uint16_t w, const uint8_t* b, size_t len, uint8_t sel,
                int32_t& v) {
    const unsigned sub = c & 7;
    const uint8_t kind = c & 0xF8;
    // The second and third words exist from a length of 8 on; in a shorter blockette they count as
    // 0.
    auto word2 = [&] { return len >= 8 ? be16(b + 4) : 0u; };
    auto word3 = [&] { return len >= 8 ? be16(b + 6) : 0u; };
    switch (kind) {
    case 0x80:
        switch (sub) {
        case 0:
            if (sel == 0) return v = p, true;
            if (sel == 1) return v = sbyte(w >> 8), true;
            return false;
        case 1:
            if (sel == 0) return v = p, true;
            if (sel == 1) return v = w >> 8, true;
            if (sel == 2) return v = w & 0xFF, true;
            return false;
        // Selector 0 takes the whole byte, 1 to 8 its bits from the lowest up: with p = 0x05,
        // selector 3 gives bit 2, which is 1.
        case 2:
            if (sel == 0) return v = p, true;
            if (sel >= 1 && sel <= 8) return v = p >> (sel - 1) & 1, true;
            return false;
        case 3:
            // Selectors are bit numbers here, and bit 5 yields no value.
            if (sel <= 7 && sel != 5) return v = p >> sel & 1, true;
            return false;
        case 4:
            if (sel == 0) return v = p, true;
            if (sel == 1) return v = w >> 8, true;
            return false;
        case 5:
            if (sel <= 2) return v = p >> sel & 1, true;
            return false;
        default:
            return false;
        }
    // The selector is ignored, so every queue of this source gets the word.
    case 0x88:
        return v = w, true;
    case 0xA0:
        if (sub <= 1) {
            if (sel == 0) return v = sbyte(p), true;
            if (sel == 1) return v = sbyte(w >> 8), true;
            if (sel == 2) return v = sbyte(w & 0xFF), true;
        } else if (sub == 2) {
            if (sel == 0) return v = sbyte(p), true;
            if (sel == 1) return v = sbyte(w >> 8), true;
        }
        return false;
    case 0xA8:
        // Sub 0 gives nothing here; handle_blockette has already used it for the calibration
        // status.
        if (sub >= 1) return v = w, true;
        return false;
    case 0xB0:
        if (sub > 1) return false;
        if (sel == 0) return v = p, true;
        if (sel == 1) return v = sword(w), true;
        if (sel == 2 && len >= 8) return v = int32_t(be32(b + 4)), true;
        return false;
    case 0xC0:
        if (sel == 0) return v = sbyte(p), true;
        if (sel == 1) return v = w >> 8, true;
        if (sel == 2) return v = w & 0xFF, true;
        return false;
    case 0xD0:
        if (sub == 0) {
            if (sel == 0) return v = w, true;
            if (sel == 1) return v = int32_t(word2()), true;
            if (sel == 2) return v = sword(word3()), true;
            if (sel == 3) return v = p, true;
            return false;
        } else if (sub <= 3) {
            // p holds a two-bit format for each of the three words, the first in the lowest bits.
            // Format 1 reads the word as unsigned, 2 as signed, and 0 or 3 mean no value. With p =
            // 0x09 the first word is unsigned, the second signed and the third absent, so 0xFFFF
            // reads as 65535 in the first and as -1 in the second.
            const unsigned fmt = sel == 0   ? (p & 3)
                                 : sel == 1 ? (p >> 2 & 3)
                                 : sel == 2 ? (p >> 4 & 3)
                                            : 0;
            const uint32_t raw = sel == 0 ? w : sel == 1 ? word2() : word3();
            if (sel > 2) return false;
            if (fmt == 1) return v = int32_t(raw), true;
            if (fmt == 2) return v = sword(raw), true;
        }
        return false;
    default:
        return false;
    }
}

// The auxiliary channel processor's status record: its measurement block
// (analog inputs 1-5, supply voltage and current), temperature, device count
// and humidity, pressure, then its device entries. Value n goes to the
// processor list n: 0-5 the first six measurement fields, 6 the pressure, 7
// the temperature, 8 the humidity, 9 the current, and with a device entry
// 16-26 its eleven fields from offset 4.
void aux_processor(TDataDecoder& d, const uint8_t* body, size_t n) {
    // body starts behind the 4-byte blockette head and n counts from there. The fixed part ends
    // with the 4-byte pressure at offset 24, hence the 28.
    if (n < 28) return;
    int32_t v[32];
    // Marks the entries of v that were filled. The others are never initialised and must not be
    // delivered.
    bool have[32] = {};
    for (int i = 0; i < 6; ++i)
        v[i] = sword(be16(body + 4 + 2 * i)), have[i] = true;
    v[6] = int32_t(be32(body + 24)), have[6] = true;
    v[7] = sword(be16(body + 18)), have[7] = true;
    v[8] = body[23], have[8] = true;
    v[9] = sword(be16(body + 16)), have[9] = true;
    // The device fields need a count of at least 1 and a complete 26-byte entry behind the fixed
    // part. Later entries are not looked at.
    if (body[22] >= 1 && n >= 28 + 26)
        for (int i = 0; i < 11; ++i)
            v[16 + i] = be16(body + 28 + 4 + 2 * i), have[16 + i] = true;
    for (int k = 0; k < 32; ++k) {
        if (!have[k]) continue;
        for (TLogicalChannelQueue* q : d.aux[size_t(k)])
            deliver_value(*d.st, *q, v[k]);
    }
}

// For samples that bring their own rate. p = 1 means one sample per second; a larger p is a period
// in seconds stored as a negative rate, so p = 10 gives -10.
void rate_sample(TDataDecoder& d, uint8_t p, uint16_t w, int32_t value,
                 std::vector<TLogicalChannelQueue*>& list) {
    TChannelStation& st = *d.st;
    for (TLogicalChannelQueue* q : list) {
        // Without a record time the sample cannot be placed, so it is dropped and message 120
        // names the queue.
        if (st.data_time < 1) {
            msg(d, 120, q->name);
            continue;
        }
        const int32_t rate = p == 1 ? 1 : -int32_t(p);
        // The timing values are worked out again when the rate changes or the queue holds no
        // samples, not for each sample.
        if (q->rate != rate || q->samples.empty()) {
            q->rate = rate;
            q->stream.rate = rate;
            // w counts steps of 5 ms: 200 gives a delay of 1 second.
            q->filter_delay = w * 0.005;
            // The threshold counts samples and the limit seconds: a rate of -10 with a threshold
            // of 1.5 gives 15.
            q->gap_limit = rate < 0 ? -double(rate) * q->gap_threshold : q->gap_threshold;
            q->expected_interval = rate < 0 ? -double(rate) : 1;
            for (TLogicalChannelQueue* c : q->decimated_children) {
                // Children need the rate in samples per second, so -10 becomes 0.1 and the
                // expected interval 10 seconds. Their filter delay is turned from samples into
                // seconds and added to the parent's: 5 samples at 0.1 per second add 50 seconds.
                // The parent's delay must therefore be set first.
                c->input_rate = rate > 0 ? rate : 1.0 / -double(rate);
                c->expected_interval = c->input_rate < 0.999 ? 1.0 / c->input_rate : 1.0;
                c->filter_delay = (c->fir ? c->fir->delay / c->input_rate : 0.0) + q->filter_delay;
            }
        }
        deliver_value(st, *q, value);
    }
}

} // namespace

uint16_t clock_quality(const TClockParams& c, uint8_t p, uint16_t minutes) {
    // The top two bits count if bit 7 or one of bits 1 to 3 is set: 0xC0 is locked, 0x80 tracking,
    // 0x42 holding and 0x02 off. 0x41 fails the test and is treated as degrading below.
    if (p >= 0x80 || (p & 0x0E) != 0) {
        switch (p & 0xC0) {
        case 0xC0:
            return c.locked;
        case 0x80:
            return c.tracking;
        case 0x40:
            return c.holding;
        default:
            return c.off;
        }
    }
    if (p & 1) {
        // Quality falls by one percent per full degradation period: highest 90, degradation 10 and
        // 35 minutes give 87. The sum is done in int so that it may go below zero before lowest
        // catches it. A degradation of 0 means no decline, and the test also avoids the division
        // by zero.
        int q = c.highest;
        if (c.degradation) q -= minutes / c.degradation;
        return uint16_t(std::max<int>(q, c.lowest));
    }
    return c.never;
}

// All lists are emptied first, so a second call does not enter a queue twice and deliver its
// values twice. Within a list the queues keep the order of the station's channels.
void build_dispatch(TDataDecoder& d) {
    for (auto& l : d.by_source)
        l.clear();
    for (auto& m : d.main)
        for (auto& l : m)
            l.clear();
    for (auto& l : d.special)
        l.clear();
    for (auto& l : d.aux)
        l.clear();
    for (TLogicalChannelQueue* q : d.st->channels) {
        const uint8_t s = q->source;
        if (s >= 0xE0 && s <= 0xE7) {
            // Main channels 0 to 5 have lists; sources 0xE6 and 0xE7 are left out, and
            // handle_blockette skips the same numbers.
            if ((s & 7) < 6) d.main[s & 7][q->source_parameter & 7].push_back(q);
        } else if (s == 0xFC) {
            d.special[q->source_parameter].push_back(q);
        } else if (s == 0xFD) {
            d.aux[q->source_parameter & 31].push_back(q);
        } else if (s >= 0x80 && s <= 0xDF) {
            d.by_source[s & 0x7F].push_back(q);
        }
    }
}

// The order of the tests matters: the clock, calibration and rate-sample codes lie inside 0x80 to
// 0xDF and must be caught before that general range. Codes below 0x80 remain for the status events
// at the end.
bool handle_blockette(TDataDecoder& d, uint8_t c, uint8_t p, uint16_t w, const uint8_t* b,
                      size_t len) {
    TChannelStation& st = *d.st;
    sync_record(d);
    if (c >= 0x98 && c <= 0x9F) {
        data_clock(d, c, p, w, b);
        return true;
    }
    if (c >= 0xE8 && c <= 0xEF) {
        if ((c & 7) < 6)
            for (TLogicalChannelQueue* q : d.main[c & 7][p & 7])
                take_compressed_blockette(st, *q, b, len);
        return true;
    }
    if (c >= 0xF0 && c <= 0xF7) {
        if ((c & 7) < 6)
            for (TLogicalChannelQueue* q : d.main[c & 7][p & 7]) {
                // p goes in whole here, while its low three bits alone choose the list.
                check_saved_segment(st, *q, p);
                take_compressed_segment(st, *q, b, len);
            }
        return true;
    }
    if (c >= 0xE0 && c <= 0xE7) {
        if ((c & 7) < 6)
            for (TLogicalChannelQueue* q : d.main[c & 7][0])
                deliver_value(st, *q, int32_t(be32(b + 4)));
        return true;
    }
    if (c >= 0xF8) {
        switch (c & 7) {
        case 4:
            for (TLogicalChannelQueue* q : d.special[p]) {
                // A length of 8 is the head and one 32-bit sample; other lengths are compressed
                // data.
                if (len == 8)
                    deliver_value(st, *q, int32_t(be32(b + 4)));
                else
                    take_compressed_blockette(st, *q, b, len);
            }
            return true;
        case 0:
        case 1:
            if (d.calibration) d.calibration(b, len);
            return true;
        case 2:
            if (d.stream_opaque) d.stream_opaque(b, len);
            return true;
        case 3:
            if (d.config_record) d.config_record(b, len);
            return true;
        case 5:
            // The one case that returns false, which makes the caller drop the rest of the record.
            if (p > 31) {
                msg(d, 312, "ACP");
                return false;
            }
            aux_processor(d, b + 4, len - 4);
            return true;
        default:
            return true; // calibration, CNP and configuration records have their own writers
        }
    }
    if (c == 0xA8) {
        for (int n = 0; n < 6; ++n)
            for (auto& list : d.main[size_t(n)])
                for (TLogicalChannelQueue* q : list)
                    q->calibration_status = (w & (3u << n)) != 0;
        return true;
    }
    // Must come before the general range below, which would hand these codes to pick_value and get
    // no value.
    if (c >= 0x90 && c <= 0x97) {
        rate_sample(d, p, w, int32_t(be32(b + 4)), d.by_source[c & 0x7F]);
        return true;
    }
    if (c >= 0x80 && c <= 0xDF) {
        for (TLogicalChannelQueue* q : d.by_source[c & 0x7F]) {
            int32_t v;
            // v is set only when pick_value returns true; otherwise the queue gets nothing from
            // this blockette.
            if (pick_value(c, p, w, b, len, q->source_parameter, v)) deliver_value(st, *q, v);
        }
        return true;
    }
    // Status events.
    static const std::vector<const char*> gps = {"Power Off - GPS Lock",  "Power Off - PLL Lock",
                                                 "Power Off - Max. Time", "Power Off - Command",
                                                 "Coldstart - ",          "Power On - Automatic",
                                                 "Power On - Command"};
    static const std::vector<const char*> cold = {"Command Received", "Reception Timeout",
                                                  "GPS & RTC out of phase ", "Large time jump"};
    static const std::vector<const char*> phase = {"Start", "Timemark Wait", "Internal Marks",
                                                   "External Marks"};
    static const std::vector<const char*> reason = {"", "Phase out of Range", "GPS Time Received",
                                                    "Command Received"};
    static const std::vector<const char*> charging = {"Not Charging", "Bulk", "Absorption", "Float",
                                                      "Equalization"};
    const unsigned sub = c & 0x1F;
    if (c < 0x20) {
        switch (sub) {
        case 0: {
            std::string t = text_of(gps, p);
            // The cold start reason is in the high byte of w: 0x0100 appends "Reception Timeout".
            if (p == 4) t += text_of(cold, w >> 8);
            msg(d, 300, t);
            // The state passed on is p + 1, except that a cold start (p = 4) gives 8.
            static const int power[7] = {1, 2, 3, 4, 8, 6, 7};
            if (p < 7 && d.gps_power_state) d.gps_power_state(power[p]);
            break;
        }
        case 3: {
            std::string t = text_of(phase, p);
            if (w > 255) t += std::string(", Reason=") + text_of(reason, w >> 8);
            msg(d, 301, t);
            break;
        }
        case 4:
            msg(d, 302, "");
            break;
        case 5:
            if (p == 0) {
                msg(d, 303, "");
            } else {
                msg(d, 304, "");
                // The queues are flushed before their decoders are reset; reset_after_schedule
                // does not flush by itself.
                flush_all_lcqs(st);
                reset_after_schedule(d);
            }
            break;
        case 6:
            msg(d, 305, "");
            break;
        default:
            break;
        }
    } else if (c < 0x40) {
        switch (sub) {
        case 0:
            msg(d, 306, text_of(charging, p));
            break;
        case 1:
            msg(d, p ? 307 : 308, "");
            break;
        case 2:
            st.saturation_mask = p;
            break;
        default:
            break;
        }
    } else if (c < 0x60) {
        if (sub == 1 && len >= 8) {
            char t[64];
            // Whole seconds from w plus signed microseconds: w = 2 with 500000 prints "2.500000
            // Seconds", with -500000 "1.500000 Seconds".
            std::snprintf(t, sizeof t, "%8.6f Seconds", w + int32_t(be32(b + 4)) * 1e-6);
            msg(d, 309, t);
        }
    }
    // Unknown codes also end here with true, so the blockettes behind them are still handled.
    return true;
}

// The caller has to flush the queues beforehand, as the schedule event in handle_blockette does.
void reset_after_schedule(TDataDecoder& d) {
    for (TLogicalChannelQueue* q : d.st->channels) {
        q->last_decoded = 0;
        for (TDetectorInstance& det : q->detectors)
            suppress_detector(det.state);
    }
}

} // namespace lib610
