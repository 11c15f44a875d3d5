#include "data/decompress.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "data/IndexFile.h"
#include "data/merged.h"

namespace tess {

// ---------------------------------------------------------------------------
// Record header

namespace {

// Fixed-header positions.
constexpr int kSeq = 0, kStation = 8, kNetwork = 18, kStart = 20, kSamples = 30, kFactor = 32,
              kMultiplier = 34, kActivity = 36, kIoFlags = 37, kQuality = 38, kBlocketteCount = 39,
              kDataBegin = 44, kFirstBlockette = 46;
constexpr int kEncoding = 52, kMicroseconds = 61, kFrameCount = 63;

std::string fmt_rate(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%5.3f", v);
    return b;
}

// The "Show Record Times" form of the sequence number: blanks trimmed, every
// non-digit a "-", "-" in front up to 6 characters.
std::string sequence_text(const uint8_t* rec) {
    std::string s = trim_blanks(std::string_view(reinterpret_cast<const char*>(rec + kSeq), 6));
    for (char& c : s)
        if (c < '0' || c > '9') c = '-';
    return pad_text_left(6, '-', s);
}

// Type and next offset of the blockette at `off`, when its 4-byte head lies
// inside the record.
bool blockette_head(const uint8_t* rec, int reclen, int off, int& type, int& next) {
    if (off < 48 || off + 4 > reclen) return false;
    type = be16(rec + off);
    next = be16(rec + off + 2);
    return true;
}

} // namespace

void record_rate_and_start(const uint8_t* rec, double& rate, double& start) {
    const double r = mseed::THeader(rec).sample_rate();
    rate = r;
    start = btime_to_seconds(load_btime(rec + kStart), r > 0 ? rec[kMicroseconds] : 0);
}

int32_t get_rate_code(const uint8_t* rec) {
    double rate, start;
    record_rate_and_start(rec, rate, start);
    if (rate == 0) return 0;
    if (rate < 0.99) return -int32_t(std::lround(1.0 / rate));
    return int32_t(std::lround(rate));
}

TTraceMark& add_trace_mark(TViewerGlobals& g, TMarkKind kind, double time) {
    TTrace& tr = *g.selection->current_trace;
    tr.marks.push_back(TTraceMark{});
    TTraceMark& m = tr.marks.back();
    m.kind = kind;
    m.time = time;
    return m;
}

namespace {

// The header step: frame range, rate, start and end, the gap test and the
// flag messages. Returns the record's gap flag.
bool check_record_header(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    const uint8_t* rec = g.record.data();
    const int reclen = g.record_length;
    const int nsamp = be16(rec + kSamples);

    // A blockette 1000 followed by a 1001 gives the frame count; otherwise
    // the data begin where the header says and run to the record's end.
    int type = 0, next = 0, type2 = 0, next2 = 0;
    const int fb = be16(rec + kFirstBlockette);
    if (blockette_head(rec, reclen, fb, type, next) && type == 1000 && next > fb &&
        blockette_head(rec, reclen, next, type2, next2) && type2 == 1001) {
        d.first_frame = rec[kBlocketteCount] - 1;
        d.last_frame = d.first_frame + rec[kFrameCount] - 1;
        if (rec[kFrameCount] == 0 && nsamp != 0) d.last_frame = reclen / 64 - 1;
    } else {
        d.first_frame = be16(rec + kDataBegin) / 64;
        d.last_frame = reclen / 64 - 1;
    }

    double rate, start;
    record_rate_and_start(rec, rate, start);
    d.record_start = start;
    d.record_end = start + (rate > 0 ? nsamp / rate : 0.0);

    if (d.rate_known && rate != d.rate) {
        add_log_line(g, "Sample rate changed from " + fmt_rate(d.rate) + "Hz to " + fmt_rate(rate) +
                            "Hz.");
        g.abort_flag = true;
    }
    d.previous_rate = d.rate;
    d.rate = rate;
    d.rate_known = true;

    if (g.show_record_times)
        add_log_line(g, "Data block " + sequence_text(rec) + " from " + format_seconds(start) +
                            " to " + format_seconds(d.record_end));

    const uint8_t activity = rec[kActivity];
    const uint8_t quality = rec[kQuality];
    bool gap_flag = false;
    if (!d.first_record && rate > 0) {
        const double prev_span = double(d.last_total) / rate;
        const double gap = start - d.last_start - prev_span;
        const double tolerance = std::max(0.0004 * prev_span, 0.002);
        if (std::fabs(gap) > tolerance) {
            gap_flag = true;
            if (activity & 0x04)
                add_log_line(g, "Gap between events of " + fmt_rate(gap) + " seconds");
            else if (!(gap > -1.01 && gap < -0.99))
                add_log_line(g, "Possible Gap detected of " + fmt_rate(gap) + " seconds");
        }
    }

    if (quality & 0x80) {
        ++d.timing_lines;
        if (d.timing_lines <= 10)
            add_log_line(g, "Data timed inaccurately");
        else if (d.timing_lines == 11)
            add_log_line(g, "Data timed inaccurately message defeated for rest of file");
    }
    if ((quality & 0x01) && !d.calibration_error_reported) {
        d.calibration_error_reported = true;
        add_log_line(g, "Digitizer Calibration Error");
    }
    if (quality & 0x10) add_log_line(g, "Digitizer re-synchronization caused data loss");

    const bool picks = g.selection && g.selection->show_picks;
    if ((activity ^ d.previous_activity) & 0x40) {
        d.event_on = (activity & 0x40) != 0;
        if (picks)
            add_log_line(g, std::string("...event detector ") + (d.event_on ? "on" : "off") +
                                " in record starting at " + format_btime(load_btime(rec + kStart)));
    }
    if ((activity ^ d.previous_activity) & 0x01) {
        d.calibration_on = (activity & 0x01) != 0;
        if (picks)
            add_log_line(g, std::string("...calibration status ") +
                                (d.calibration_on ? "on" : "off") + " in record starting at " +
                                format_btime(load_btime(rec + kStart)));
    }

    d.time_questionable = (quality & 0x80) != 0;
    d.previous_activity = activity;
    d.io_flags |= rec[kIoFlags];
    d.record_total = 0;
    return gap_flag;
}

// Decodes one frame into out with the integration checks of the record's
// first frame. Returns the number of samples; xn/xn_found report the first
// frame's reverse integration constant.
int unpack_frame(TViewerGlobals& g, int frame_no, bool is_first_frame, bool first_record_flag,
                 bool gap_flag, int32_t* out, int32_t& xn, bool& xn_found) {
    TDecoderState& d = g.decoder;
    const uint8_t* rec = g.record.data();
    int level = steim_level(rec[kEncoding]);
    if (level == 0) {
        level = 1;
        if (g.show_record_times) add_log_line(g, "invalid encoding format - assuming level 1");
    }
    int32_t diffs[kMaxFrameDiffs];
    TFrameInfo info;
    const int n = steim_frame_diffs(level, rec + 64 * frame_no, is_first_frame, diffs, info);
    if (info.faults & kFaultTwoBlockAtEnd)
        add_log_line(g, "unpack frame: illegal two-block code at end of frame");
    if (info.faults & kFaultTwoBlockSubcode)
        add_log_line(g, "unpack frame: illegal secondary subcode spanning two blocks");
    if (info.faults & kFaultFlagWordSubcode)
        add_log_line(g, "unpack frame: illegal flag-word replacement subcode");

    steim_integrate(info.order, d.seed, diffs, n, out);
    int count = n;
    if (is_first_frame) {
        if (info.xn_found) {
            xn = info.xn;
            xn_found = true;
        }
        auto mismatch = [&] {
            return out[0] != info.x0 || (info.x1_found && n > 1 && out[1] != info.x1);
        };
        if (info.x0_found && (n == 0 || mismatch())) {
            bool settled = false;
            if (n > 0) {
                // A first difference of exactly 0 is a writer that did not
                // carry the previous record's last sample: X0 is right and
                // nothing is amiss.
                if (!first_record_flag && !gap_flag && !(rec[kActivity] & 0x04) && diffs[0] != 0)
                    add_log_line(g, "***** Data expansion discrepancy *****");
                // Correct the seeds so that the frame integrates to X0 (and
                // X1), then decode it once more.
                if (info.order == 1) {
                    d.seed[1] = int32_t(uint32_t(d.seed[1]) + uint32_t(info.x0) - uint32_t(out[0]));
                } else {
                    const int64_t d0 = int64_t(info.x0) - out[0];
                    const int64_t d1 = info.x1_found && n > 1 ? int64_t(info.x1) - out[1] : d0;
                    d.seed[1] = int32_t(uint32_t(d.seed[1]) + uint32_t(2 * d0 - d1));
                    d.seed[0] = int32_t(uint32_t(d.seed[0]) + uint32_t(3 * d0 - 2 * d1));
                }
                steim_integrate(info.order, d.seed, diffs, n, out);
                settled = !mismatch();
            }
            if (!settled) {
                if (info.order == 2) {
                    d.seed[0] = info.x0;
                    d.seed[1] = info.x1_found ? info.x1 : info.x0;
                } else {
                    d.seed[1] = info.x0;
                }
                return 0;
            }
        }
    }
    if (count >= 2) {
        d.seed[0] = out[count - 2];
        d.seed[1] = out[count - 1];
    } else if (count == 1) {
        d.seed[0] = d.seed[1];
        d.seed[1] = out[0];
    }
    return count;
}

// The staging area is the window of 8192 words just past the trace
// buffer's count: words are written in place, and moving them only advances
// the count. Opening a window grows the buffer as a move would: the first
// time to the expected count x 1.1 (at least 1,048,576 samples), later by
// 1,048,576 samples.
void open_window(TViewerGlobals& g) {
    TTrace& tr = *g.selection->current_trace;
    if (tr.capacity() >= tr.sample_count + kStagingWords) return;
    int64_t cap;
    if (tr.capacity() == 0) {
        int64_t expected = 0;
        if (tr.row) {
            tr.row->expected_samples = std::llround(double(tr.row->expected_samples) * 1.1);
            expected = tr.row->expected_samples;
        }
        cap = std::max<int64_t>(expected, 1048576);
    } else {
        cap = tr.sample_count + 1048576;
        if (!g.device_mode) pump_events(g);
    }
    // Unwritten: every word up to the count is staged (a sample or a gap
    // filler) before the count passes it.
    tr.samples.resize_unwritten(size_t(cap));
}

inline void close_window_if_full(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    if (d.staged < kStagingWords) return;
    g.selection->current_trace->sample_count += d.staged;
    d.staged = 0;
}

inline void stage_word(TViewerGlobals& g, uint32_t word) {
    TDecoderState& d = g.decoder;
    TTrace& tr = *g.selection->current_trace;
    if (d.staged == 0) open_window(g);
    tr.samples[size_t(tr.sample_count + d.staged++)] = word;
    ++d.running_count;
    close_window_if_full(g);
}

// A trace holds at most this many sample words (its counts are 32-bit).
constexpr int64_t kMaxTraceSamples = INT32_MAX;

// The samples a trace may hold at `rate`: its hours, the neighbour hour on
// either side that joins it to the rest of the stream, and an hour's slack
// for records that begin before their file's hour.
int64_t trace_span_samples(const TTrace& tr, double rate) {
    const double hours = double(std::max(tr.hour_count, 1) + 3);
    return int64_t(std::min(std::ceil(hours * 3600.0 * rate), double(kMaxTraceSamples)));
}

// Levels 1 and 2: every frame unpacked by the table into the record's
// differences (each frame's spare lanes lie behind it, where the next frame
// writes), the first frame's constants applied to the seed, and the samples
// integrated once, straight into the staging area as trace words. False,
// having changed nothing, when a frame needs the general path.
bool decode_frames_fast(TViewerGlobals& g, int level, int nsamp, bool gap_flag, uint32_t marker,
                        int32_t& xn, bool& xn_found, int32_t& last_sample) {
    TDecoderState& d = g.decoder;
    const uint8_t* rec = g.record.data();
    int32_t* diffs = d.record_diffs.data();
    int total = 0, first_count = 0;
    for (int f = d.first_frame; f <= d.last_frame; ++f) {
        const uint8_t* frame = rec + 64 * f;
        const int n = steim_unpack_frame(level, be32(frame), frame, diffs + total);
        if (n < 0) return false;
        if (f == d.first_frame) first_count = n;
        total += n;
        if (nsamp != 0 && total >= nsamp) break;
    }

    // The first frame's word 1 (code 0) is X0, word 2 XN. A first sample that
    // does not follow from the last one makes the samples start at X0.
    const uint8_t* ff = rec + 64 * d.first_frame;
    const uint32_t ctrl = be32(ff);
    xn_found = (ctrl >> 26 & 3) == 0;
    if (xn_found) xn = int32_t(be32(ff + 8));
    int32_t x = d.seed[1];
    if ((ctrl >> 28 & 3) == 0) {
        const int32_t x0 = int32_t(be32(ff + 4));
        if (first_count == 0) {
            x = x0;
        } else if (int32_t(uint32_t(x) + uint32_t(diffs[0])) != x0) {
            // A first difference of exactly 0 is a writer that did not carry
            // the previous record's last sample: X0 is right and nothing is
            // amiss.
            if (!d.first_record && !gap_flag && !(rec[kActivity] & 0x04) && diffs[0] != 0)
                add_log_line(g, "***** Data expansion discrepancy *****");
            x = int32_t(uint32_t(x0) - uint32_t(diffs[0]));
        }
    }
    d.first_record = false;

    const int cut = nsamp != 0 && total > nsamp ? nsamp : total;
    if (cut < total && g.show_record_times) add_log_line(g, "clipping bogus trailing samples");
    TTrace& tr = *g.selection->current_trace;
    TSampleStats stats;
    stats.maximum = d.maximum;
    stats.minimum = d.minimum;
    int32_t v = x;
    for (int k = 0; k < cut;) {
        if (d.staged == 0) open_window(g);
        const int take = std::min(cut - k, kStagingWords - d.staged);
        v = steim_sum_words(v, diffs + k, take, kValueMask, marker,
                            tr.samples.data() + tr.sample_count + d.staged, stats);
        d.staged += take;
        d.running_count += take;
        k += take;
        close_window_if_full(g);
    }
    d.sum += double(stats.sum);
    d.maximum = stats.maximum;
    d.minimum = stats.minimum;
    d.record_total = cut;

    // Seeds and the reverse constant's check go by the frames' own samples,
    // surplus included.
    uint32_t end = uint32_t(v);
    for (int k = cut; k < total; ++k)
        end += uint32_t(diffs[k]);
    if (total > 0) last_sample = int32_t(end);
    if (total >= 2) {
        d.seed[0] = int32_t(end - uint32_t(diffs[total - 1]));
        d.seed[1] = int32_t(end);
    } else if (total == 1) {
        d.seed[0] = x;
        d.seed[1] = int32_t(end);
    } else {
        d.seed[1] = x;
    }
    return true;
}

// Every level and every rule of the format, frame by frame: Steim 3,
// unknown encodings and damaged frames.
void decode_frames_general(TViewerGlobals& g, int nsamp, bool gap_flag, uint32_t marker,
                           int32_t& xn, bool& xn_found, int32_t& last_sample) {
    TDecoderState& d = g.decoder;
    TTrace& tr = *g.selection->current_trace;
    int32_t* raw = d.record_diffs.data();
    for (int f = d.first_frame; f <= d.last_frame; ++f) {
        const bool first = f == d.first_frame;
        int32_t* out = raw + d.record_total;
        const int frame_count =
            unpack_frame(g, f, first, first && d.first_record, gap_flag, out, xn, xn_found);
        if (first) d.first_record = false;
        int cnt = frame_count;
        if (nsamp != 0 && d.record_total + cnt > nsamp) {
            cnt = int(nsamp - d.record_total);
            if (g.show_record_times) add_log_line(g, "clipping bogus trailing samples");
        }
        // The reverse constant is checked against the frame's own last
        // sample, before any surplus is cut.
        if (frame_count > 0) last_sample = out[frame_count - 1];
        d.record_total += cnt;
        if (nsamp != 0 && d.record_total >= nsamp) break;
    }
    int64_t sum = 0;
    int32_t mx = d.maximum, mn = d.minimum;
    for (int64_t k = 0; k < d.record_total;) {
        if (d.staged == 0) open_window(g);
        const int take = int(std::min<int64_t>(d.record_total - k, kStagingWords - d.staged));
        steim_stage_samples(raw + k, take, marker, tr.samples.data() + tr.sample_count + d.staged,
                            sum, mx, mn);
        d.staged += take;
        d.running_count += take;
        k += take;
        close_window_if_full(g);
    }
    d.sum += double(sum);
    d.maximum = mx;
    d.minimum = mn;
}

} // namespace

void stage_sample(TViewerGlobals& g, uint32_t word) {
    stage_word(g, word);
}

void decode_record(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    if (!g.selection || !g.selection->current_trace) return;
    TTrace& tr = *g.selection->current_trace;
    const uint8_t* rec = g.record.data();
    if (!g.device_mode) pump_events(g);
    ++d.file_records;
    // Only lengths the record buffer holds, with room for a header and a frame.
    if (g.record_length < 128 || g.record_length > kMaxRecordLength) {
        add_log_line(g, "Invalid Number of frames in Record, ignored");
        return;
    }

    const bool gap_flag = check_record_header(g);
    if (g.abort_flag) return; // a changed rate ends the reading before this record
    const int frames_per_record = g.record_length / 64;
    // Frame 0 holds the fixed header: data can only begin at frame 1.
    if (d.last_frame > frames_per_record - 1 || d.first_frame < 1 ||
        d.first_frame > frames_per_record - 1) {
        add_log_line(g, "Invalid Number of frames in Record, ignored");
        return;
    }
    const double rate = d.rate;
    const double start = d.record_start;
    auto begin_trace = [&] {
        tr.start_time = start;
        tr.reference_time = start;
        tr.reference_count = d.running_count;
        tr.network.assign(reinterpret_cast<const char*>(rec + kNetwork), 2);
        tr.station.assign(reinterpret_cast<const char*>(rec + kStation), 5);
        d.trace_first = false;
    };
    if (d.trace_first) {
        begin_trace();
    } else if (rate > 0) {
        const double placed =
            tr.reference_time + double(d.running_count - tr.reference_count) / rate;
        const double offset = start - placed;
        const double fn = std::nearbyint(rate * offset);
        if (fn >= 1) {
            // A gap wider than the trace's hours can hold comes from a record
            // stamped outside them: filling it would only spend memory.
            if (d.running_count + fn > double(trace_span_samples(tr, rate))) {
                add_log_line(g, "Record at " + format_seconds(start) +
                                    " lies outside the selected hours, ignored");
                return;
            }
            TTraceMark& m = add_trace_mark(g, TMarkKind::Gap, start);
            m.residual = fn / rate - offset;
            const int64_t n = int64_t(fn);
            for (int64_t k = 0; k < n; ++k) {
                stage_word(g, kGapWord);
                if ((k + 1) % 1000 == 0 && watch_memory(g)) {
                    add_log_line(g, "...virtual memory saturation filling gaps - select less data");
                    g.abort_flag = true;
                    return;
                }
            }
            tr.reference_time = start;
            tr.reference_count = d.running_count;
        } else if (fn <= -1) {
            if (placed >= d.record_end) return; // the trace already covers this record
            add_trace_mark(g, TMarkKind::Overlap, start);
            // Taking back more than the trace holds empties it.
            const int64_t back = -fn > double(d.running_count) ? d.running_count + 1 : int64_t(-fn);
            if (d.staged >= back) {
                d.staged -= int(back);
                d.running_count -= back;
            } else {
                d.running_count = std::max<int64_t>(0, d.running_count - back);
                d.staged = 0;
                tr.sample_count = d.running_count;
                tr.reference_time = start;
                tr.reference_count = d.running_count;
                if (d.running_count == 0) begin_trace(); // nothing remains: start afresh here
            }
        }
    }

    // Event and calibration marks from the blockette chain; each step must
    // move forward inside the record.
    {
        int off = be16(rec + kFirstBlockette), type = 0, next = 0;
        while (off != 0 && blockette_head(rec, g.record_length, off, type, next)) {
            if ((type == 200 || type == 201) && off + 28 <= g.record_length)
                add_trace_mark(g, TMarkKind::EventOnset,
                               btime_to_seconds(load_btime(rec + off + 18), 0));
            else if ((type == 300 || type == 310 || type == 320) && off + 14 <= g.record_length)
                add_trace_mark(g, TMarkKind::CalibrationStart,
                               btime_to_seconds(load_btime(rec + off + 4), 0));
            if (next <= off) break;
            off = next;
        }
    }

    const int nsamp = be16(rec + kSamples);
    const uint32_t marker = d.time_questionable ? kMarkerTimeQuestionable
                            : d.calibration_on  ? kMarkerCalibration
                            : d.event_on        ? kMarkerEvent
                                                : 0;
    int32_t xn = 0;
    bool xn_found = false;
    int32_t last_sample = 0;
    const int level = steim_level(rec[kEncoding]);
    if (!((level == 1 || level == 2) &&
          decode_frames_fast(g, level, nsamp, gap_flag, marker, xn, xn_found, last_sample)))
        decode_frames_general(g, nsamp, gap_flag, marker, xn, xn_found, last_sample);
    tr.points += d.record_total;
    tr.decoded_total += d.record_total;
    d.last_start = start;
    d.last_total = d.record_total;
    ++d.records_decoded;
    if (nsamp != 0) {
        if (d.record_total != nsamp)
            add_log_line(g, "Number of samples does not agree with header");
        if (xn_found && xn != 0 && xn != last_sample) add_log_line(g, "Decompression discrepancy");
    }
}

// ---------------------------------------------------------------------------
// Reading into traces

void reset_decoder(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    d.first_record = true;
    d.trace_first = true;
    d.previous_activity = 0;
    d.io_flags = 0;
    d.maximum = -2147483647;
    d.minimum = 2147483647;
    d.sum = 0;
    d.staged = 0;
    d.file_records = 0;
    d.event_on = d.calibration_on = false;
    d.running_count = 0;
    d.timing_lines = 0;
    d.calibration_error_reported = false;
    d.rate_known = false;
    d.last_start = 0;
    d.last_total = 0;
    d.records_decoded = 0;
    if (g.selection && g.selection->current_trace) {
        TTrace& tr = *g.selection->current_trace;
        tr.decoded_total = 0;
        tr.points = 0;
        tr.reference_count = 0;
    }
}

void finish_trace(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    if (!g.selection || !g.selection->current_trace) return;
    TTrace& tr = *g.selection->current_trace;
    if (tr.points > 0) {
        tr.end_time = d.last_start + (d.rate > 0 ? double(d.last_total) / d.rate : 0.0);
        tr.sample_rate = d.rate;
        // The staged words already lie in place past the count.
        tr.sample_count += d.staged;
        d.staged = 0;
        // The buffer ends at the count; its spare room (at most the growth
        // step) is kept rather than copied away: a copy of a day of samples
        // costs more than the room.
        tr.samples.resize_unwritten(size_t(tr.sample_count));
        if (!(d.io_flags & 0x20))
            add_log_line(g, "...there was no external time reference pulse within the file");
    } else {
        add_log_line(g, "No data points found");
        free_chain(tr.marks);
        tr.samples.release();
        tr.sample_count = 0;
        d.staged = 0;
    }
}

TMemoryStatus system_memory_status() {
    TMemoryStatus s;
    int64_t total = 0, avail = 0, swap_total = 0, swap_free = 0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long long kb = 0;
            if (std::sscanf(line, "MemTotal: %lld", &kb) == 1)
                total = kb * 1024;
            else if (std::sscanf(line, "MemAvailable: %lld", &kb) == 1)
                avail = kb * 1024;
            else if (std::sscanf(line, "SwapTotal: %lld", &kb) == 1)
                swap_total = kb * 1024;
            else if (std::sscanf(line, "SwapFree: %lld", &kb) == 1)
                swap_free = kb * 1024;
        }
        std::fclose(f);
    }
    const struct mallinfo2 mi = mallinfo2();
    s.heap_bytes = int64_t(mi.uordblks + mi.hblkhd);
    s.physical_bytes = total;
    s.memory_load = total > 0 ? int(100 - avail * 100 / total) : 0;
    s.page_file_total = total + swap_total;
    s.page_file_free = avail + swap_free;
    return s;
}

bool check_memory(TViewerGlobals& g) {
    const TMemoryStatus s = g.read_memory_status ? g.read_memory_status() : system_memory_status();
    const double p =
        s.physical_bytes > 0 ? 100.0 * double(s.heap_bytes) / double(s.physical_bytes) : 0.0;
    const double v = s.page_file_total > 0
                         ? 100.0 * double(s.page_file_free) / double(s.page_file_total)
                         : 100.0;
    char b[160];
    std::snprintf(b, sizeof b,
                  " virtual mem status: memload=%d%%  mb=%lld  physmem=%2.0f%%  vremain=%2.0f%%",
                  s.memory_load, static_cast<long long>(s.heap_bytes >> 20), p, v);
    const TStatusColour colour = v < 20    ? TStatusColour::Red
                                 : p > 100 ? TStatusColour::Yellow
                                           : TStatusColour::WindowText;
    if (g.on_memory_status) g.on_memory_status(b, colour);
    return v < 5;
}

bool watch_memory(TViewerGlobals& g) {
    return g.memory_slice.due() && check_memory(g);
}

void day_file_names(const TCalendarFields& h, const std::string& suffix, std::string& folder,
                    std::string& file) {
    folder = "D" + pad_text_left(2, '0', std::to_string(h.year - 2000)) + pad_two_digits(h.month) +
             pad_two_digits(h.day);
    file = std::string("C") + to_hex_digit(h.month) + to_hex_digit(h.day) + to_hex_digit(h.hour) +
           "00" + suffix;
}

namespace {

// What a reading step takes from an hour.
enum class THourPart { All, LastRecord, FirstDecoded };

struct THourStep {
    TCalendarFields when;
    int block = 0; // day block of the row
    int hour = 0;
    THourPart part = THourPart::All;
};

// The stream text of "Decompressing ".
std::string decompressing_name(const TViewerGlobals& g, const TStreamRow& row) {
    if (!row.location.empty()) return row.location + "-" + row.channel;
    if (g.device_mode) return row.channel;
    return g.network + "-" + g.station + "/" + row.channel;
}

// The date of a row's day block; past the last block the calendar goes on.
std::optional<TCalendarFields> block_date(const TStreamRow& row, int block, int hour) {
    if (row.days.empty() || block < 0) return std::nullopt;
    TCalendarFields f;
    const size_t last = row.days.size() - 1;
    const TPackedDate& pd = row.days[std::min(size_t(block), last)].date;
    f.year = pd.year;
    f.month = pd.month;
    f.day = pd.day;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
    if (size_t(block) > last) step_hours(int(24 * (size_t(block) - last)), f);
    f.hour = uint8_t(hour);
    return f;
}

bool hour_selected(const TStreamRow& row, int block, int hour) {
    return block >= 0 && size_t(block) < row.days.size() &&
           row.days[size_t(block)].hours[size_t(hour)].selected;
}

// The hours to read for a trace: its selected hours and, for a continuous
// stream, the hour before (its last record) and the hour after (its first
// decoded record), so that seeds and record ends join the neighbours.
std::vector<THourStep> plan_hours(const TTrace& tr) {
    std::vector<THourStep> plan;
    const TStreamRow& row = *tr.row;
    if (tr.first_hour < 0 || tr.first_hour > 23 || tr.first_day < 0 || tr.hour_count < 0)
        return plan;
    const bool neighbours = !tr.event_stream && tr.first_hour > 0;
    auto add = [&](int block, int hour, THourPart part) {
        if (auto f = block_date(row, block, hour)) plan.push_back({*f, block, hour, part});
    };
    int block = tr.first_day, hour = tr.first_hour;
    if (neighbours) add(block, hour - 1, THourPart::LastRecord);
    for (int k = 0; k < tr.hour_count; ++k) {
        if (hour_selected(row, block, hour)) add(block, hour, THourPart::All);
        if (++hour > 23) {
            hour = 0;
            ++block;
        }
    }
    if (neighbours) add(block, hour, THourPart::FirstDecoded);
    return plan;
}

class TWaveformReader {
  public:
    TWaveformReader(TViewerGlobals& g, TTrace& tr) : g_(g), tr_(tr), row_(*tr.row) {}

    void run() {
        const std::vector<THourStep> plan = plan_hours(tr_);
        if (g_.dataset_mode) {
            node_ = dataset_node();
            if (node_) index_.reset(std::fopen((g_.data_dir + node_->file_name).c_str(), "rb"));
            if (index_ && std::fseek(index_.get(), 0, SEEK_END) == 0)
                index_size_ = uint64_t(std::max(0L, std::ftell(index_.get())));
            if (!node_ || !index_) {
                add_log_line(g_,
                             "Cannot open DataSet " + (node_ ? node_->file_name : std::string()));
                fail();
                return;
            }
        }
        for (const THourStep& h : plan) {
            bool ok;
            if (g_.dataset_mode)
                ok = read_dataset_hour(h);
            else if (tr_.event_stream)
                ok = read_event_files(h);
            else
                ok = read_library_hour(h);
            if (!ok) return;
        }
        index_.reset();
        if (g_.decode_flag) finish_trace(g_);
    }

  private:
    TDataSetNode* dataset_node() {
        if (row_.dataset < 0 || size_t(row_.dataset) >= g_.active_datasets.size()) return nullptr;
        TDataSetNode* n = g_.active_datasets[size_t(row_.dataset)];
        return n && n->body_loaded ? n : nullptr;
    }

    // A failed fetch ends the reading without the cancel message.
    void fail() {
        index_.reset();
        if (g_.dataset_mode) close_source_files(g_);
        if (g_.decode_flag) finish_trace(g_);
        if (g_.export_flag && g_.close_export_file) g_.close_export_file();
        if (g_.selection) free_traces(*g_.selection);
    }

    void cancel() {
        index_.reset();
        if (g_.dataset_mode) close_source_files(g_);
        if (g_.decode_flag) {
            finish_trace(g_);
            add_log_line(g_, "Decompression Cancelled");
        }
        if (g_.export_flag && g_.close_export_file) g_.close_export_file();
        if (g_.selection) free_traces(*g_.selection);
    }

    // Hands the record in the buffer on; false when the reading must stop.
    bool take_record(bool watch) {
        if (g_.export_flag && g_.write_export_record)
            g_.write_export_record(g_.record.data(), g_.record_length);
        if (g_.decode_flag) decode_record(g_);
        if (watch && watch_memory(g_)) {
            add_log_line(g_, "...virtual memory saturation - select less data");
            g_.abort_flag = true;
        }
        if (g_.abort_flag) {
            cancel();
            return false;
        }
        return true;
    }

    bool read_dataset_hour(const THourStep& h) {
        const std::vector<TIndexSpan> spans = channel_spans(*node_, uint32_t(row_.index_channel));
        const TIndexSpan* span = nullptr;
        for (const TIndexSpan& s : spans)
            if (s.year == h.when.year && s.month == h.when.month && s.day == h.when.day &&
                s.hour == h.when.hour) {
                span = &s;
                break;
            }
        if (!span) return true;
        std::vector<uint32_t>& refs = node_->references;
        if (!read_run(*span, refs)) {
            add_log_line(g_, "Cannot read DataSet " + node_->file_name);
            fail();
            return false;
        }
        size_t from = 0;
        if (h.part == THourPart::LastRecord && !refs.empty()) from = refs.size() - 1;
        for (size_t k = from; k < refs.size(); ++k) {
            const int64_t before = g_.decoder.records_decoded;
            if (read_dataset_record(g_, row_.dataset, refs[k], g_.record.data())) {
                fail();
                return false;
            }
            if (!take_record(true)) return false;
            if (h.part == THourPart::FirstDecoded && g_.decoder.records_decoded > before) break;
        }
        return true;
    }

    bool read_run(const TIndexSpan& s, std::vector<uint32_t>& refs) {
        refs.clear();
        // A run must lie inside the index file.
        if (s.run_size % 4 != 0 || uint64_t(s.run_offset) + s.run_size > index_size_ ||
            std::fseek(index_.get(), long(s.run_offset), SEEK_SET) != 0)
            return false;
        std::vector<uint8_t> raw(s.run_size);
        if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), index_.get()) != raw.size())
            return false;
        refs.resize(raw.size() / 4);
        for (size_t k = 0; k < refs.size(); ++k)
            refs[k] = le32(raw.data() + 4 * k);
        return true;
    }

    std::string hour_path(const THourStep& h, const std::string& file) {
        std::string folder, unused;
        day_file_names(h.when, suffix(), folder, unused);
        return g_.data_dir + folder + "/" + file;
    }
    std::string suffix() const { return format_file_suffix(row_.location, row_.channel); }

    bool read_library_hour(const THourStep& h) {
        std::string folder, file;
        day_file_names(h.when, suffix(), folder, file);
        const std::string path = g_.data_dir + folder + "/" + file;
        TFilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) return true; // a missing hour file is passed over
        if (!take_record_length(f.get(), path)) return true;
        const long len = g_.record_length;
        if (h.part == THourPart::LastRecord) {
            std::fseek(f.get(), 0, SEEK_END);
            const long blocks = std::ftell(f.get()) / 64;
            const long first = std::max(0L, blocks - g_.record_blocks);
            std::fseek(f.get(), first * 64, SEEK_SET);
        }
        while (std::fread(g_.record.data(), 1, size_t(len), f.get()) == size_t(len)) {
            const int64_t before = g_.decoder.records_decoded;
            if (!take_record(true)) return false;
            if (h.part == THourPart::FirstDecoded && g_.decoder.records_decoded > before) break;
        }
        return true;
    }

    // Each hour file is read with its own record length.
    bool take_record_length(std::FILE* f, const std::string& path) {
        const int exponent = file_record_exponent(f);
        if (exponent == 0) {
            add_log_line(g_, "File " + path + " has an Invalid Record Length");
            return false;
        }
        set_record_size(g_, exponent);
        return true;
    }

    bool read_event_files(const THourStep& h) {
        const uint64_t set = row_.days[size_t(h.block)].hours[size_t(h.hour)].event_files;
        for (int n = 0; n < 60; ++n) {
            if (!(set >> n & 1)) continue;
            const std::string file = std::string("E") + to_hex_digit(h.when.month) +
                                     to_hex_digit(h.when.day) + to_hex_digit(h.when.hour) +
                                     pad_two_digits(n) + suffix();
            TFilePtr f(std::fopen(hour_path(h, file).c_str(), "rb"));
            if (!f) {
                add_log_line(g_, "File not found");
                continue;
            }
            if (!take_record_length(f.get(), hour_path(h, file))) continue;
            g_.decoder.first_record = true;
            const size_t len = size_t(g_.record_length);
            while (std::fread(g_.record.data(), 1, len, f.get()) == len)
                if (!take_record(false)) return false;
        }
        return true;
    }

    TViewerGlobals& g_;
    TTrace& tr_;
    TStreamRow& row_;
    TDataSetNode* node_ = nullptr;
    TFilePtr index_;
    uint64_t index_size_ = 0;
};

} // namespace

void read_waveform_data(TViewerGlobals& g) {
    if (!g.selection || !g.selection->current_trace || !g.selection->current_trace->row) return;
    TTrace& tr = *g.selection->current_trace;
    reset_decoder(g);
    if (g.decode_flag) add_log_line(g, "Decompressing " + decompressing_name(g, *tr.row));
    if (g.device_mode) {
        g.transfer_stream = format_file_suffix(tr.row->location, tr.row->channel);
        if (g.start_transfer) g.start_transfer(3, "Reading Waveform Data");
        return;
    }
    TWaveformReader(g, tr).run();
}

} // namespace tess
