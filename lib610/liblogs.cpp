/*
 * Turns messages, clock events, detections and calibrations into 512-byte records or blockettes
 * and hands them to delivery. Message lines gather in one buffer, which goes out when the next
 * line does not fit, when it has grown old, or when the idle countdown or a flush ends it. A
 * timing entry either goes out at once or waits in a single slot until satellite values can be
 * added. Detections and calibrations fill a 64-byte frame for the queue's data records, for
 * records of their own, or for both. The waiting state in ctx.data->logs is used without a lock,
 * so these calls belong on the station thread.
 */
#include "lib610/liblogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byteorder.h"
#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Messages raised while a log record is delivered stay in the ring instead
// of reaching the record being delivered.
struct LogGuard {
    TStationContext& ctx;
    bool was;
    explicit LogGuard(TStationContext& c) : ctx(c) {
        Lock g(ctx.message_lock);
        // The old value is kept because this guard also runs inside write_lines, which has already
        // set the flag; clearing it at the end would cut the outer writer's protection short.
        was = ctx.writing_log;
        ctx.writing_log = true;
    }
    ~LogGuard() {
        Lock g(ctx.message_lock);
        ctx.writing_log = was;
    }
};

// The header fields that message and timing records share: no sample rate, encoding 0 (ASCII), and
// the first blockette at 48, right behind the fixed header. Sequence, time and blockette count are
// left to the caller.
TSeedHeader plain_header(const TChannelStation& st, const TLogicalChannelQueue& q) {
    TSeedHeader h;
    std::memcpy(h.station, st.station, 5);
    std::memcpy(h.location, q.location, 2);
    std::memcpy(h.channel, q.channel, 3);
    std::memcpy(h.network, st.network, 2);
    h.rate_factor = 0;
    h.encoding = 0;
    h.first_blockette = 48;
    return h;
}

// Completes and delivers the buffered record, or does nothing when there is no queue or no text.
// An ASCII record's sample count is its number of characters, line ends included, so the header
// can be stored only now.
void send_message_record(TStationContext& ctx) {
    TDataPathState& s = *ctx.data;
    TLogState& L = s.logs;
    if (!L.message_queue || L.held <= 1) return;
    L.message_header.samples = uint16_t(L.held);
    uint8_t* p = L.message_record;
    store_data_header(p, L.message_header, false);
    ++L.message_queue->records_built;
    {
        // A message raised during delivery then waits in the ring, so no line is appended to this
        // buffer while it is being read and before held is reset.
        LogGuard guard(ctx);
        deliver_record(s.st.records, L.message_queue->stream, L.message_record,
                       kToArchive | kToNetServ);
    }
    L.held = 0;
}

// Appends one line, cut to 255 characters and ended with CR and LF. The caller must have checked
// that the message queue exists.
void log_message_line(TStationContext& ctx, const std::string& line) {
    TDataPathState& s = *ctx.data;
    TLogState& L = s.logs;
    TLogicalChannelQueue& q = *L.message_queue;
    const std::string text = line.substr(0, 255);
    const size_t n = text.size();
    const double now = host_seconds(ctx);
    // Text starts at byte 56, so 454 characters and the two line-end bytes just fill 512. With 300
    // held, a line of 154 ends at byte 511, while one of 155 sends the record first. A record
    // begun more than 60 seconds ago is also sent before the line is added.
    if (L.held > 1 && (n + size_t(L.held) > 454 || L.message_header.start_time + 60 < now))
        send_message_record(ctx);
    // Even an empty line adds CR and LF, so held is either 0 or at least 2. The record's number
    // and start time are fixed by its first line, and the header is kept beside the buffer until
    // the length is known.
    if (L.held < 2) {
        std::memset(L.message_record, 0, sizeof L.message_record);
        TSeedHeader h = plain_header(s.st, q);
        h.sequence = ++q.record_counter;
        h.start_time = now;
        h.blockette_count = 1;
        h.data_offset = 56;
        h.b1000_next = 0;
        L.message_header = h;
        L.held = 0;
    }
    std::memcpy(L.message_record + 56 + L.held, text.data(), n);
    L.message_record[56 + L.held + int(n)] = '\r';
    L.message_record[57 + L.held + int(n)] = '\n';
    L.held += int(n) + 2;
    // Each line restarts the countdown, so it runs from the last line and not from the start of
    // the record.
    L.countdown = 120;
}

// Builds a record without a data part: the blockette at 48 points on to the timing blockette at
// 56, whose next field of 0 ends the chain.
void send_timing(TStationContext& ctx, TTimingBlockette& b, double time) {
    TDataPathState& s = *ctx.data;
    TLogicalChannelQueue& q = *s.logs.timing_queue;
    uint8_t rec[512] = {};
    TSeedHeader h = plain_header(s.st, q);
    h.sequence = ++q.record_counter;
    h.start_time = time;
    h.blockette_count = 2;
    h.b1000_next = 56;
    uint8_t* p = rec;
    store_data_header(p, h, false);
    p = rec + 56;
    b.next = 0;
    store_timing_blockette(p, b);
    ++q.records_built;
    deliver_record(s.st.records, q.stream, rec, kToArchive | kToNetServ);
}

// The clock model: the fifth GPS identification text without its trailing
// blanks, from behind its last blank on.
std::string clock_model(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    // Each identification text takes 32 bytes, a length byte and up to 31 characters, so the fifth
    // begins at 128. Capping the length at 31 keeps the read inside its slot. "AB CD 12 " gives
    // "12"; a text without inner blanks is returned whole.
    const uint8_t* t = ctx.session.gps_ids.bytes.data() + 4 * 32;
    std::string s(reinterpret_cast<const char*>(t + 1), std::min<size_t>(t[0], 31));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    const size_t blank = s.rfind(' ');
    if (blank != std::string::npos) s = s.substr(blank + 1);
    return s.substr(0, 32);
}

// The width is a minimum, here and in right(): a longer number widens the field and is not cut to
// fit.
std::string fixed(double v, int width, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", width, decimals, v);
    return b;
}

std::string right(long long v, int width) {
    char b[64];
    std::snprintf(b, sizeof b, "%*lld", width, v);
    return b;
}

void fill_common(TStationContext& ctx, TCalibrationCommon& c, int16_t a, uint16_t monitor,
                 const uint8_t* coupling) {
    // Steps of 6 downwards from -6: a = 0 gives -6, a = 3 gives -24.
    c.amplitude = float(-6 * a - 6);
    c.channel = "   ";
    // The channel code of the first queue on the lowest monitor channel, its
    // queue lists taken from the last backwards.
    for (int ch = 0; ch < 6 && c.channel == "   "; ++ch) {
        if (!(monitor & (1u << ch))) continue;
        for (int list = 7; list >= 0 && c.channel == "   "; --list)
            for (TLogicalChannelQueue* q : ctx.data->dec.main[size_t(ch)][size_t(list)]) {
                c.channel = std::string(q->channel, 3);
                break;
            }
        // Higher monitor channels are not tried: if the lowest one has no queue, the code stays
        // three blanks.
        break;
    }
    c.reference_amplitude = 0;
    c.coupling = std::string(reinterpret_cast<const char*>(coupling), 12);
    c.rolloff = pad_field("3DB@10Hz", 12);
}

} // namespace

std::string pad_field(const std::string& text, size_t field) {
    std::string s = text.substr(0, field);
    s.resize(field, ' ');
    return s;
}

// Never shortens: a text already at or over the width comes back unchanged.
std::string pad_left(const std::string& text, size_t width, char fill) {
    return text.size() >= width ? text : std::string(width - text.size(), fill) + text;
}

std::string date_time_text(double seconds) {
    TDateRecord d;
    int us;
    split_seconds(seconds, d, us);
    // The microseconds are dropped, not rounded, so detection_text can append them to this text
    // without the two parts disagreeing.
    char b[40];
    std::snprintf(b, sizeof b, "%d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return b;
}

bool message_log_ready(TStationContext& ctx) {
    return ctx.data && ctx.data->logs.message_queue;
}

const TLogicalChannelQueue* message_record_held(TStationContext& ctx) {
    if (!message_log_ready(ctx) || ctx.data->logs.held <= 1) return nullptr;
    return ctx.data->logs.message_queue;
}

void write_log_lines(TStationContext& ctx, const std::vector<std::string>& lines) {
    if (!message_log_ready(ctx)) return;
    for (const std::string& line : lines)
        log_message_line(ctx, line);
}

void flush_message_record(TStationContext& ctx) {
    if (!message_log_ready(ctx)) return;
    TDataPathState& s = *ctx.data;
    // Sending comes before the archive flush because delivery also goes to the archive; the other
    // way round, the last lines would miss the flushed record.
    send_message_record(ctx);
    TRecordStream& stream = s.logs.message_queue->stream;
    if (stream.archive_mask && stream.archive.header.samples > 0) {
        LogGuard guard(ctx);
        flush_archive(s.st.records, stream);
    }
    s.logs.countdown = 0;
}

void message_log_second(TStationContext& ctx) {
    if (!message_log_ready(ctx)) return;
    TLogState& L = ctx.data->logs;
    // Zero means stopped, so testing before the decrement keeps an idle log from being flushed
    // every second.
    if (L.countdown > 0 && --L.countdown == 0) flush_message_record(ctx);
}

void log_timing_record(TStationContext& ctx, TTimingEntry kind, const std::string& text) {
    if (!ctx.data || !ctx.data->logs.timing_queue) return;
    TDataPathState& s = *ctx.data;
    TLogState& L = s.logs;
    // There is one waiting slot, so an earlier entry goes out now, with whatever satellite values
    // are at hand, before it would be overwritten.
    if (L.timing_pending) send_pending_timing_record(ctx);
    const double t = s.dec.last_data_time;
    TTimingBlockette b;
    uint16_t vco;
    {
        Lock g(ctx.context_lock);
        std::memcpy(&vco, ctx.session.status[0].data() + 38, 2);
    }
    // Scales the raw value so that 4096 becomes 100; 2048 is reported as 50.
    b.vco_correction = float(vco / 40.96);
    b.exception_time = t;
    TDateRecord d;
    int us;
    split_seconds(t, d, us);
    // Record times resolve 100 microseconds, so this field holds the remainder: 123456 gives 56.
    b.microseconds = uint8_t(us % 100);
    b.reception_quality = uint8_t(std::min<int>(s.records.clock_quality, 255));
    // The count moves into this record and starts again at zero, so each exception is reported
    // once.
    b.exception_count = L.clock_exceptions;
    L.clock_exceptions = 0;
    // Indexed by the enumerator's value, so the order must match TTimingEntry.
    static const char* const kTypes[] = {"Valid Timemark", "Daily Timemark", "UnExp Timemark"};
    b.exception_type = kTypes[int(kind)];
    b.clock_model = clock_model(ctx);
    if (kind == TTimingEntry::unexpected) {
        b.clock_status = "Jump of " + text + " Seconds";
        send_timing(ctx, b, t);
        return;
    }
    L.pending = b;
    L.pending_time = t;
    L.timing_pending = true;
}

void send_pending_timing_record(TStationContext& ctx) {
    if (!ctx.data || !ctx.data->logs.timing_queue || !ctx.data->logs.timing_pending) return;
    TLogState& L = ctx.data->logs;
    L.timing_pending = false;
    std::string status;
    {
        Lock g(ctx.context_lock);
        const uint8_t* b = ctx.session.status[6].data();
        uint16_t count;
        std::memcpy(&count, b, 2);
        // Entries are 8 bytes long and start at byte 4, with the number first and the ratio 6
        // bytes in. The cap of 12 bounds the read whatever count was received.
        count = std::min<uint16_t>(count, 12);
        if (count > 0) {
            status = "SNR=";
            bool first = true;
            for (int i = 0; i < count; ++i) {
                uint16_t number, snr;
                std::memcpy(&number, b + 4 + 8 * i, 2);
                std::memcpy(&snr, b + 10 + 8 * i, 2);
                // Entries without a number or with a ratio below 20 are left out: 35, 18 and 40
                // give "SNR=35,40". If all are left out, the text is just "SNR=".
                if (number == 0 || snr < 20) continue;
                status += (first ? "" : ",") + std::to_string(snr);
                first = false;
            }
        }
    }
    L.pending.clock_status = status;
    // Uses the time saved with the entry, not the time at which the satellite values came.
    send_timing(ctx, L.pending, L.pending_time);
}

bool timing_record_waiting(TStationContext& ctx) {
    return ctx.data && ctx.data->logs.timing_pending;
}

// Builds fixed columns, so both detector kinds line up. The Murdock-Hutt prefix, for example "c A
// 3 12345", is 11 characters long, which the other kind fills with blanks.
std::string detection_text(const TDetectorDef& def, const TDetectionReport& r) {
    const bool mh = def.kind == TDetectorKind::murdock_hutt;
    std::string t;
    if (mh) {
        t += char(r.flags + 99);
        t += ' ';
        t += char(r.pick + 65);
        t += ' ';
        t += char(r.lookback + 48);
        t += ' ';
        for (int i = 0; i < 5; ++i)
            t += char(r.snr[i] + 48);
    } else {
        t = std::string(11, ' ');
    }
    TDateRecord d;
    int us;
    split_seconds(r.onset, d, us);
    char micro[16];
    std::snprintf(micro, sizeof micro, "%06d", us);
    t += " " + date_time_text(r.onset) + "." + micro + " ";
    // The question marks are as wide as the number they replace, here 10 characters; a negative
    // amplitude counts as unknown for Murdock-Hutt alone.
    if (!mh || r.amplitude >= 0)
        t += right(std::llround(r.amplitude), 10) + " ";
    else
        t += "?????????? ";
    if (mh) {
        t += r.period > 0 && r.period < 1000 ? fixed(r.period, 6, 2) + " " : "???.?? ";
        t += r.background >= 0 ? right(std::llround(r.background), 7) : "???????";
    } else {
        // Width 14 covers the period, its blank and the background of the other branch (6 + 1 +
        // 7).
        t += right(std::llround(r.background), 14);
    }
    return t + " ";
}

void log_detection(TStationContext& ctx, TLogicalChannelQueue& q, const TDetectorDef& def,
                   uint8_t options, const TDetectionReport& r) {
    if (!ctx.data) return;
    TChannelStation& st = ctx.data->st;
    const std::string text = detection_text(def, r);
    std::string name = location_channel_text(q.location, q.channel) + ":" + def.name;
    // Pads to 18 characters, but the larger of the two sizes is used so that a longer name is not
    // cut.
    name = pad_field(name, std::max<size_t>(name.size(), 18));
    if (options & 0x08)
        add_message(ctx, 122, uint32_t(std::llround(r.onset)), false, name + "-" + text);
    uint8_t frame[64] = {};
    uint8_t* p = frame;
    TDetectionBlockette b;
    b.amplitude = r.amplitude;
    b.period = r.period;
    b.background = r.background;
    b.flags = r.flags;
    b.onset = r.onset;
    std::memcpy(b.snr, r.snr, 6);
    b.lookback = r.lookback;
    b.pick = r.pick;
    b.name = def.name;
    if (def.kind == TDetectorKind::murdock_hutt)
        store_murdock_blockette(p, b);
    else
        store_detection_blockette(p, b);
    // The detector's options decide on the message and the queue's options on the blockette, so
    // either can happen without the other.
    if (!(q.options & 0x2)) return;
    if (ctx.create.blockettes_in_data) insert_blockette(st, q, frame, r.onset);
    if (ctx.create.separate_event_records)
        write_blockette_record(st, q, frame, TRecordKind::event, r.onset, kToNetServ);
}

void log_calibration(TStationContext& ctx, const uint8_t* b, size_t length) {
    if (!ctx.data) return;
    TDataPathState& s = *ctx.data;
    // The low three bits separate the kinds: 0xF8 gives 0 (start) and 0xF9 gives 1 (abort).
    const int kind = b[0] & 7;
    const double t = s.dec.last_data_time;
    TCalibrationBlockette cal;
    cal.time = t;
    uint16_t channels;
    uint8_t frame[64] = {};
    uint8_t* p = frame;
    if (kind == 1) {
        if (length < 8) return;
        channels = be16(b + 2);
        cal.type = 395;
        store_cal_abort_blockette(p, cal);
    } else if (kind == 0) {
        // The coupling text occupies bytes 16 to 27, so a start needs all 28 bytes.
        if (length < 28) return;
        const uint16_t waveform = be16(b + 2);
        const int16_t amplitude = int16_t(be16(b + 4));
        const uint16_t duration = be16(b + 6);
        channels = be16(b + 8);
        const uint16_t monitor = be16(b + 10);
        const uint16_t period = be16(b + 12);
        cal.flags = (waveform & 0x80) ? 4 : 0;
        // Seconds become units of 0.0001 s: 60 gives 600000. The largest input, 65535, still fits
        // in 32 bits.
        cal.duration = uint32_t(duration) * 10000;
        fill_common(ctx, cal.common, amplitude, monitor, b + 16);
        // Flag 16 depends on the blockette type: peak-to-peak amplitude in 310, random amplitudes
        // in 320.
        switch (waveform & 7) {
        case 0:
            cal.type = 310;
            cal.flags |= 16;
            cal.period = float(period);
            store_sine_cal_blockette(p, cal);
            break;
        case 3:
            cal.type = 300;
            cal.steps = 1;
            if (!(waveform & 0x40)) cal.flags |= 1;
            cal.interval_duration = 0;
            store_step_cal_blockette(p, cal);
            break;
        case 1:
        case 2:
        case 4:
            cal.type = 320;
            if ((waveform & 7) == 2) cal.flags |= 16;
            cal.noise_type = pad_field((waveform & 7) == 1   ? "Red"
                                       : (waveform & 7) == 2 ? "White"
                                                             : "Telegraf",
                                       8);
            store_random_cal_blockette(p, cal);
            break;
        default:
            return; // waveforms 5 to 7: nothing
        }
    } else {
        return;
    }
    // Every queue of each calibrated channel counts the calibration; those
    // that want calibration blockettes receive it.
    for (int ch = 0; ch < 6; ++ch) {
        if (!(channels & (1u << ch))) continue;
        for (auto& list : s.dec.main[size_t(ch)])
            for (TLogicalChannelQueue* q : list) {
                // Counted before the option test, so queues that take no blockettes still register
                // the calibration.
                ++q->calibrations;
                if (!(q->options & 0x4)) continue;
                if (ctx.create.blockettes_in_data) insert_blockette(s.st, *q, frame, t);
                if (ctx.create.separate_event_records)
                    write_blockette_record(s.st, *q, frame, TRecordKind::calibration, t,
                                           kToArchive | kToNetServ);
            }
    }
}

} // namespace lib610
