#include "tessival/data/decode.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "tessival/data/steim.h"
#include "tessival/data/utils.h"

namespace tess {

// ---------------------------------------------------------------------------
// Record header

namespace {

// Fixed-header positions.
// (The rate's factor and multiplier are read through common/mseedhdr.h.)
constexpr int kSeq = 0, kStation = 8, kNetwork = 18, kStart = 20, kSamples = 30, kActivity = 36,
              kIoFlags = 37, kQuality = 38, kBlocketteCount = 39, kDataBegin = 44,
              kFirstBlockette = 46;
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

// One record's decoding: the record, what it changes and what it found.
struct TRun {
    const uint8_t* rec;
    int reclen;
    TDecoderState& d;
    TTrace& tr;
    const TDecodeOptions& opt;
    TDecodeResult& res;
    void note(TDecodeFinding code, std::string text) {
        res.notes.push_back({code, std::move(text)});
    }
};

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

TTraceMark& add_trace_mark(TTrace& tr, TMarkKind kind, double time) {
    tr.marks.push_back(TTraceMark{});
    TTraceMark& m = tr.marks.back();
    m.kind = kind;
    m.time = time;
    return m;
}

namespace {

// The header step: frame range, rate, start and end, the gap test and the
// flag messages. Returns the record's gap flag.
bool check_record_header(TRun& r) {
    TDecoderState& d = r.d;
    const uint8_t* rec = r.rec;
    const int reclen = r.reclen;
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
        r.note(TDecodeFinding::RateChanged,
               "Sample rate changed from " + fmt_rate(d.rate) + "Hz to " + fmt_rate(rate) + "Hz.");
        r.res.cancel = true;
    }
    d.previous_rate = d.rate;
    d.rate = rate;
    d.rate_known = true;

    if (r.opt.show_record_times)
        r.note(TDecodeFinding::RecordTimes, "Data block " + sequence_text(rec) + " from " +
                                                format_seconds(start) + " to " +
                                                format_seconds(d.record_end));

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
                r.note(TDecodeFinding::GapBetweenEvents,
                       "Gap between events of " + fmt_rate(gap) + " seconds");
            else if (!(gap > -1.01 && gap < -0.99))
                r.note(TDecodeFinding::PossibleGap,
                       "Possible Gap detected of " + fmt_rate(gap) + " seconds");
        }
    }

    if (quality & 0x80) {
        ++d.timing_lines;
        if (d.timing_lines <= 10)
            r.note(TDecodeFinding::TimedInaccurately, "Data timed inaccurately");
        else if (d.timing_lines == 11)
            r.note(TDecodeFinding::TimingMessagesDefeated,
                   "Data timed inaccurately message defeated for rest of file");
    }
    if ((quality & 0x01) && !d.calibration_error_reported) {
        d.calibration_error_reported = true;
        r.note(TDecodeFinding::CalibrationError, "Digitizer Calibration Error");
    }
    if (quality & 0x10)
        r.note(TDecodeFinding::Resynchronization, "Digitizer re-synchronization caused data loss");

    const bool picks = r.opt.show_picks;
    if ((activity ^ d.previous_activity) & 0x40) {
        d.event_on = (activity & 0x40) != 0;
        if (picks)
            r.note(TDecodeFinding::EventDetector,
                   std::string("...event detector ") + (d.event_on ? "on" : "off") +
                       " in record starting at " + format_btime(load_btime(rec + kStart)));
    }
    if ((activity ^ d.previous_activity) & 0x01) {
        d.calibration_on = (activity & 0x01) != 0;
        if (picks)
            r.note(TDecodeFinding::CalibrationStatus,
                   std::string("...calibration status ") + (d.calibration_on ? "on" : "off") +
                       " in record starting at " + format_btime(load_btime(rec + kStart)));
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
int unpack_frame(TRun& r, int frame_no, bool is_first_frame, bool first_record_flag, bool gap_flag,
                 int32_t* out, int32_t& xn, bool& xn_found) {
    TDecoderState& d = r.d;
    const uint8_t* rec = r.rec;
    int level = steim_level(rec[kEncoding]);
    if (level == 0) {
        level = 1;
        if (r.opt.show_record_times)
            r.note(TDecodeFinding::InvalidEncoding, "invalid encoding format - assuming level 1");
    }
    int32_t diffs[kMaxFrameDiffs];
    TFrameInfo info;
    const int n = steim_frame_diffs(level, rec + 64 * frame_no, is_first_frame, diffs, info);
    if (info.faults & kFaultTwoBlockAtEnd)
        r.note(TDecodeFinding::TwoBlockAtEnd,
               "unpack frame: illegal two-block code at end of frame");
    if (info.faults & kFaultTwoBlockSubcode)
        r.note(TDecodeFinding::TwoBlockSubcode,
               "unpack frame: illegal secondary subcode spanning two blocks");
    if (info.faults & kFaultFlagWordSubcode)
        r.note(TDecodeFinding::FlagWordSubcode,
               "unpack frame: illegal flag-word replacement subcode");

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
                    r.note(TDecodeFinding::ExpansionDiscrepancy,
                           "***** Data expansion discrepancy *****");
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
// 1,048,576 samples. True when the buffer grew past its first allocation.
bool open_window(TTrace& tr) {
    if (tr.capacity() >= tr.sample_count + kStagingWords) return false;
    bool grew = false;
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
        grew = true;
    }
    // Unwritten: every word up to the count is staged (a sample or a gap
    // filler) before the count passes it.
    tr.samples.resize_unwritten(size_t(cap));
    return grew;
}

inline void close_window_if_full(TDecoderState& d, TTrace& tr) {
    if (d.staged < kStagingWords) return;
    tr.sample_count += d.staged;
    d.staged = 0;
    fold_sample_totals(d);
}

inline bool stage_word(TDecoderState& d, TTrace& tr, uint32_t word) {
    const bool grew = d.staged == 0 && open_window(tr);
    tr.samples[size_t(tr.sample_count + d.staged++)] = word;
    ++d.running_count;
    close_window_if_full(d, tr);
    return grew;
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
bool decode_frames_fast(TRun& r, int level, int nsamp, bool gap_flag, uint32_t marker, int32_t& xn,
                        bool& xn_found, int32_t& last_sample) {
    TDecoderState& d = r.d;
    const uint8_t* rec = r.rec;
    int32_t* diffs = d.record_diffs.data();
    int first_count = 0;
    const int total =
        steim_unpack_frames(level, rec + 64 * d.first_frame, d.last_frame - d.first_frame + 1,
                            nsamp, diffs, first_count);
    if (total < 0) return false;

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
                r.note(TDecodeFinding::ExpansionDiscrepancy,
                       "***** Data expansion discrepancy *****");
            x = int32_t(uint32_t(x0) - uint32_t(diffs[0]));
        }
    }
    d.first_record = false;

    const int cut = nsamp != 0 && total > nsamp ? nsamp : total;
    if (cut < total && r.opt.show_record_times)
        r.note(TDecodeFinding::ClippedTrailingSamples, "clipping bogus trailing samples");
    TTrace& tr = r.tr;
    // Overlaps can take staged samples back: the totals are folded in by
    // count as well as when a block closes.
    if (d.unfolded + cut > kStatsFoldSamples) fold_sample_totals(d);
    d.unfolded += cut;
    int32_t v = x;
    for (int k = 0; k < cut;) {
        if (d.staged == 0 && open_window(tr)) r.res.grew = true;
        const int take = std::min(cut - k, kStagingWords - d.staged);
        v = steim_sum_words(v, diffs + k, take, kValueMask, marker,
                            tr.samples.data() + tr.sample_count + d.staged, d.block_stats);
        d.staged += take;
        d.running_count += take;
        k += take;
        close_window_if_full(d, tr);
    }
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
void decode_frames_general(TRun& r, int nsamp, bool gap_flag, uint32_t marker, int32_t& xn,
                           bool& xn_found, int32_t& last_sample) {
    TDecoderState& d = r.d;
    TTrace& tr = r.tr;
    int32_t* raw = d.record_diffs.data();
    for (int f = d.first_frame; f <= d.last_frame; ++f) {
        const bool first = f == d.first_frame;
        int32_t* out = raw + d.record_total;
        const int frame_count =
            unpack_frame(r, f, first, first && d.first_record, gap_flag, out, xn, xn_found);
        if (first) d.first_record = false;
        int cnt = frame_count;
        if (nsamp != 0 && d.record_total + cnt > nsamp) {
            cnt = int(nsamp - d.record_total);
            if (r.opt.show_record_times)
                r.note(TDecodeFinding::ClippedTrailingSamples, "clipping bogus trailing samples");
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
        if (d.staged == 0 && open_window(tr)) r.res.grew = true;
        const int take = int(std::min<int64_t>(d.record_total - k, kStagingWords - d.staged));
        steim_stage_samples(raw + k, take, marker, tr.samples.data() + tr.sample_count + d.staged,
                            sum, mx, mn);
        d.staged += take;
        d.running_count += take;
        k += take;
        close_window_if_full(d, tr);
    }
    d.sum += double(sum);
    d.maximum = mx;
    d.minimum = mn;
}

} // namespace

void fold_sample_totals(TDecoderState& d) {
    TSampleStats& b = d.block_stats;
    steim_fold_stats(b);
    d.sum += double(b.sum);
    d.maximum = std::max(d.maximum, b.maximum);
    d.minimum = std::min(d.minimum, b.minimum);
    b = TSampleStats{};
    d.unfolded = 0;
}

bool stage_trace_word(TDecoderState& state, TTrace& trace, uint32_t word) {
    return stage_word(state, trace, word);
}

TDecodeResult decode_record(std::span<const uint8_t> record, TDecoderState& d, TTrace& tr,
                            const TDecodeOptions& options) {
    TDecodeResult res;
    const uint8_t* rec = record.data();
    ++d.file_records;
    // Only lengths the state's buffers hold, with room for a header and a frame.
    if (record.size() < 128 || record.size() > size_t(kMaxRecordLength)) {
        res.notes.push_back(
            {TDecodeFinding::InvalidLength, "Invalid Number of frames in Record, ignored"});
        return res;
    }
    TRun r{rec, int(record.size()), d, tr, options, res};

    const bool gap_flag = check_record_header(r);
    // A changed rate (or a cancel already asked for) ends the reading before
    // this record.
    if (res.cancel || options.stop_after_header) return res;
    const int frames_per_record = r.reclen / 64;
    // Frame 0 holds the fixed header: data can only begin at frame 1.
    if (d.last_frame > frames_per_record - 1 || d.first_frame < 1 ||
        d.first_frame > frames_per_record - 1) {
        r.note(TDecodeFinding::InvalidFrames, "Invalid Number of frames in Record, ignored");
        return res;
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
                r.note(TDecodeFinding::OutsideHours,
                       "Record at " + format_seconds(start) +
                           " lies outside the selected hours, ignored");
                return res;
            }
            TTraceMark& m = add_trace_mark(tr, TMarkKind::Gap, start);
            m.residual = fn / rate - offset;
            const int64_t n = int64_t(fn);
            for (int64_t k = 0; k < n; ++k) {
                if (stage_word(d, tr, kGapWord)) res.grew = true;
                ++res.gap_words;
                if ((k + 1) % 1000 == 0 && options.memory_short && options.memory_short()) {
                    r.note(TDecodeFinding::MemoryShort,
                           "...virtual memory saturation filling gaps - select less data");
                    res.cancel = true;
                    return res;
                }
            }
            tr.reference_time = start;
            tr.reference_count = d.running_count;
        } else if (fn <= -1) {
            if (placed >= d.record_end) return res; // the trace already covers this record
            add_trace_mark(tr, TMarkKind::Overlap, start);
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
        while (off != 0 && blockette_head(rec, r.reclen, off, type, next)) {
            if ((type == 200 || type == 201) && off + 28 <= r.reclen)
                add_trace_mark(tr, TMarkKind::EventOnset,
                               btime_to_seconds(load_btime(rec + off + 18), 0));
            else if ((type == 300 || type == 310 || type == 320) && off + 14 <= r.reclen)
                add_trace_mark(tr, TMarkKind::CalibrationStart,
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
          decode_frames_fast(r, level, nsamp, gap_flag, marker, xn, xn_found, last_sample)))
        decode_frames_general(r, nsamp, gap_flag, marker, xn, xn_found, last_sample);
    tr.points += d.record_total;
    tr.decoded_total += d.record_total;
    d.last_start = start;
    d.last_total = d.record_total;
    ++d.records_decoded;
    if (nsamp != 0) {
        if (d.record_total != nsamp)
            r.note(TDecodeFinding::SampleCountMismatch,
                   "Number of samples does not agree with header");
        if (xn_found && xn != 0 && xn != last_sample)
            r.note(TDecodeFinding::DecompressionDiscrepancy, "Decompression discrepancy");
    }
    res.decoded = true;
    res.samples = d.record_total;
    return res;
}

} // namespace tess
