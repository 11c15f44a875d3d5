/*
 * Turns channel samples into compressed 512-byte records and hands them on. A value, blockette or
 * set of segments is taken once per data sequence, decoded into the queue's sample buffer and
 * passed to process_lcq, which checks the time, filters, runs the detectors, feeds decimated
 * queues by recursion and packs the samples into the current ring slot. finish_record closes that
 * slot, fills in its header, sends it on and starts the next one. The entry points read the
 * station's data time and sequence, so both must be set before a call. setup_channel must come
 * first, since it sizes the buffers and starts the first slot.
 */
#include "lib610/liblcq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"

namespace lib610 {

namespace {

// A positive rate is samples per second, a negative one is seconds per sample: -10 gives 0.1. Rate
// 0 gives 0, so callers test the result before they divide by it.
double per_second(int32_t rate) {
    return rate > 0 ? double(rate) : rate < 0 ? 1.0 / -double(rate) : 0.0;
}

void message(TChannelStation& st, int code, const std::string& suffix, bool with_time = true) {
    if (st.message) st.message(code, with_time ? st.data_time : 0, suffix);
}

// The most bytes the segments of one data sequence may hold together. At a rate not listed the
// answer 0 makes take_compressed_segment refuse the data.
size_t segment_capacity_for(int32_t rate) {
    switch (rate) {
    case 100:
        return 448;
    case 200:
        return 888;
    case 250:
        return 1096;
    case 500:
        return 2172;
    case 1000:
        return 4328;
    default:
        return 0;
    }
}

// The data record sequence check of a queue: new when N is ahead of the last
// record it processed; a large step back resynchronises it.
bool record_is_new(TChannelStation& st, TLogicalChannelQueue& q) {
    // Read as a signed 32-bit difference, so the order survives a wrap: 1 after 0xFFFFFFFF counts
    // as 2 ahead. The check does not advance last_sequence when it succeeds; process_lcq does
    // that.
    const int32_t d = int32_t(st.data_sequence - q.last_sequence);
    if (d > 0) return true;
    // A repeat or a step back of up to 128 is dropped. After a larger one, say from 1000 to 500,
    // the 500 becomes the reference but is itself refused, and 501 is the first one taken.
    if (d < -128 || d > 128) q.last_sequence = st.data_sequence;
    return false;
}

// Empties the slot at q.current and points the writer at its bytes. Once the ring has gone round,
// this discards the oldest record kept.
void start_slot(TLogicalChannelQueue& q) {
    TRecordSlot& s = q.ring[size_t(q.current)];
    s.header = TSeedHeader{};
    std::memset(s.bytes, 0, sizeof s.bytes);
    s.full = false;
    steim_start_record(q.writer, s.bytes, 0);
    q.writer.max_frames = q.max_frames;
}

void hand_on_record(TChannelStation& st, TLogicalChannelQueue& q, TRecordSlot& slot,
                    uint8_t destinations) {
    deliver_record(st.records, q.stream, slot.bytes, destinations);
}

// A header exists twice, as fields and as bytes in the record. A changed field reaches the record
// only through this call.
void write_header(TRecordSlot& slot) {
    uint8_t* p = slot.bytes;
    store_data_header(p, slot.header, true);
}

// Runs from finish_record while q.current still names the record just closed. A record that ends
// after the event is over is still sent once, because event_sent is still set; that call then ends
// the event.
void send_event_records(TChannelStation& st, TLogicalChannelQueue& q) {
    if (q.event_active || q.event_sent) {
        const int n = int(q.ring.size());
        const bool new_event = !q.event_sent;
        // A new event starts with the oldest slot, so the records from before it go out first:
        // with 4 slots and current 1 the order is 2, 3, 0, 1. A running event sends just the
        // current slot.
        const int first = new_event ? (q.current + 1) % n : q.current;
        bool first_of_event = new_event;
        for (int i = first;; i = (i + 1) % n) {
            TRecordSlot& s = q.ring[size_t(i)];
            // last_sent is one past the last sequence sent, so a record already sent for an
            // earlier event is not sent again when a new event walks the ring. Slots not filled
            // yet are skipped.
            if (s.full && s.header.sequence >= q.last_sent) {
                // The event bits are for this delivery only; the flags are put back afterwards so
                // that the slot in the ring keeps its own.
                const uint8_t saved = s.header.activity;
                s.header.activity |= first_of_event ? 0x44 : 0x40;
                first_of_event = false;
                q.event_sent = true;
                q.last_sent = s.header.sequence + 1;
                write_header(s);
                if (q.event_destinations & kToArchive) {
                    ++q.records_archived;
                    q.archived_time = st.records.clock ? st.records.clock() : st.data_time;
                }
                hand_on_record(st, q, s, q.event_destinations);
                s.header.activity = saved;
                write_header(s);
            }
            if (i == q.current) break;
        }
    }
    if (!q.event_active) {
        if ((q.event_destinations & kToArchive) && q.event_sent)
            flush_archive(st.records, q.stream);
        q.event_sent = false;
    }
}

// Compresses one pending word; a difference no field holds ends the record
// so that the sample starts the next one with its true value.
void compress_one(TChannelStation& st, TLogicalChannelQueue& q) {
    bool brk = false;
    steim2_compress_word(q.writer, brk);
    // finish_record has pointed the writer at a fresh slot by the time of the second call, so the
    // word that did not fit is packed there. The partial frame must be finished before the record
    // is closed.
    if (brk) {
        message(st, 518, q.name);
        steim_finish_partial_frame(q.writer);
        finish_record(st, q);
        steim2_compress_word(q.writer, brk);
    }
    if (steim_record_full(q.writer)) finish_record(st, q);
}

} // namespace

// Counts back from the sample whose time is known. At rate 100 with record_time 1000 and
// time_index 51, 50 samples lie before it and the start is 999.5, less the filter delay. A record
// that got no time of its own continues at next_expected_time.
double record_start_time(const TLogicalChannelQueue& q) {
    const double t = q.record_time > 0 ? q.record_time : q.next_expected_time;
    const double k = q.record_time > 0 ? double(q.time_index) - 1 : 0.0;
    if (q.rate == 0) return t - q.filter_delay;
    return t - q.filter_delay - (q.rate < 1 ? k * -double(q.rate) : k / q.rate);
}

void setup_channel(TChannelStation& st, TLogicalChannelQueue& q) {
    (void)st;
    const int per = std::max(q.rate, 1);
    q.samples.assign(size_t(per), 0);
    q.segment_capacity = segment_capacity_for(q.rate);
    q.segment_copy.assign(540, 0);
    // One entry per 4-byte word of the largest input, plus 2: 136 entries normally, 4328 / 4 + 2 =
    // 1084 at rate 1000. The decoding calls limit themselves to one less than this size.
    q.words.assign(std::max<size_t>(536, q.segment_capacity) / 4 + 2, TDecodedWord{});
    // A 512-byte record has eight 64-byte frames and the first holds the header, which leaves at
    // most 7.
    q.max_frames = uint8_t(std::clamp<int>(q.max_frames, 1, 7));
    // The threshold counts sample intervals and the limit is in seconds: rate -10 with threshold 2
    // gives 20 s. A decimated queue keeps the expected interval that link_decimation set.
    if (q.decimation_source == nullptr) {
        if (q.rate < 0) {
            q.gap_limit = -double(q.rate) * q.gap_threshold;
            q.expected_interval = -double(q.rate);
        } else {
            q.gap_limit = q.rate > 0 ? q.gap_threshold / q.rate : q.gap_threshold;
            q.expected_interval = 1;
        }
    } else {
        q.gap_limit =
            q.rate < 0 ? -double(q.rate) * q.gap_threshold : q.gap_threshold / std::max(q.rate, 1);
    }
    // Room for the finished records kept for an event and the one being built. The writer points
    // into a slot, so a resized ring needs start_slot again before the next sample.
    q.ring.assign(size_t(q.pre_event_count) + 1, TRecordSlot{});
    q.current = 0;
    start_slot(q);
    q.name = location_channel_text(q.location, q.channel);
    q.stream.name = q.name;
    q.stream.lcq = q.number;
    q.stream.rate = q.rate;
    q.stream.kind = TRecordKind::data;
    // The fields have fixed widths and are padded with spaces; a blank location becomes an empty
    // string in the stream.
    std::string loc(q.location, 2), ch(q.channel, 3);
    loc.erase(std::remove(loc.begin(), loc.end(), ' '), loc.end());
    ch.erase(std::remove(ch.begin(), ch.end(), ' '), ch.end());
    q.stream.location = loc;
    q.stream.channel = ch;
    q.stream.options = q.options;
    q.first_after_break = true;
}

// Link from the top down: the child copies its parent's filter delay and finds the root through
// the parent's own link. Both queues keep plain pointers to each other, so neither may move in
// memory afterwards.
void link_decimation(TLogicalChannelQueue& parent, TLogicalChannelQueue& child,
                     const TFirFilter* fir) {
    child.decimation_source = &parent;
    parent.decimated_children.push_back(&child);
    child.input_rate = per_second(parent.rate);
    // A parent slower than one sample per second delivers at its own period, so a parent at rate
    // -10 is expected every 10 s; a faster one is checked once a second.
    child.expected_interval =
        child.input_rate > 0 && child.input_rate < 0.999 ? 1.0 / child.input_rate : 1.0;
    child.fir = fir;
    if (fir) child.fir_state = create_fir_state(*fir);
    // The filter's delay is in input samples: 50 of them at 100 per second add 0.5 s to what the
    // parent already has.
    child.filter_delay =
        (fir && child.input_rate > 0 ? fir->delay / child.input_rate : 0.0) + parent.filter_delay;
    const double out = per_second(child.rate);
    // Inputs per output when the child is slower: 100 to 10 gives 10. A faster child gets the
    // negative inverse, and a rate of 0 on either side gives 0. The 0.999 absorbs rounding when
    // both rates are equal.
    child.decimation_factor =
        out > 0 && child.input_rate > 0
            ? int32_t(std::lround(child.input_rate / out >= 0.999 ? child.input_rate / out
                                                                  : -out / child.input_rate))
            : 0;
    const TLogicalChannelQueue* root = &parent;
    while (root->decimation_source)
        root = root->decimation_source;
    if (root->rate == 1) {
        child.aligned = true;
        // Under a root of one sample per second the factor becomes the child's period in seconds,
        // for alignment to the clock: a child at -60 below a parent at -10 gets 60, not 6.
        child.decimation_factor = std::abs(child.rate);
        child.waiting_alignment = true;
    }
    if (root->main_channel >= 0) child.channel_setting = root->channel_setting;
    child.first_after_break = true;
}

void deliver_value(TChannelStation& st, TLogicalChannelQueue& q, int32_t value) {
    // A data time below 1 counts as no time. The value is dropped before the sequence check, so
    // last_sequence stays as it was.
    if (st.data_time < 1) {
        message(st, 120, q.name);
        return;
    }
    if (!record_is_new(st, q)) return;
    q.samples[0] = value;
    process_lcq(st, q, 0, value);
}

void take_compressed_blockette(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t* blk,
                               size_t length) {
    if (st.data_time < 1) {
        message(st, 120, q.name);
        return;
    }
    if (!record_is_new(st, q)) return;
    TBlocketteLayout lay;
    if (!parse_compressed_blockette(blk, length, lay)) {
        message(st, 311, std::to_string(length));
        return;
    }
    // The sample value the blockette gives as preceding its first one; process_lcq compares it
    // with last_decoded to find lost data.
    q.blockette_previous = lay.previous;
    // Decoding stops at one second of samples and at the end of the map.
    int used = 0;
    int32_t last = 0;
    const size_t words = std::min(lay.word_count, q.words.size() - 1);
    const int32_t before = q.last_decoded;
    q.sample_count =
        steim2_decode_words(lay.map, lay.map_bytes, lay.data, words, lay.previous, q.samples.data(),
                            int(q.samples.size()), q.words.data(), used, last);
    q.word_count = used;
    q.last_decoded = before; // the continuity check compares with the value before this blockette
    process_lcq(st, q, -1, 0);
    // Only now does this blockette's last sample become the reference for the next one.
    q.last_decoded = last;
}

void check_saved_segment(TChannelStation& st, TLogicalChannelQueue& q, uint8_t parameter) {
    if (q.segment_copy_size == 0) return;
    if (q.segment_copy[1] == parameter) {
        q.segment_copy_size = 0;
        return;
    }
    // take_compressed_segment may write to q.segment_copy while it reads its input, so it is given
    // bytes of its own.
    std::vector<uint8_t> copy(q.segment_copy.begin(),
                              q.segment_copy.begin() + long(q.segment_copy_size));
    q.segment_copy_size = 0;
    take_compressed_segment(st, q, copy.data(), copy.size());
}

void take_compressed_segment(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t* blk,
                             size_t length) {
    if (st.data_time < 1) {
        message(st, 120, q.name);
        return;
    }
    if (!record_is_new(st, q) || q.segment_capacity == 0 || length < 4) return;
    // The top five bits of this byte are the segment number. In the next word the low ten bits are
    // the length and the top bit marks the last segment: byte 0x10 with that bit set is segment 2,
    // so 3 segments are expected.
    const uint8_t p = blk[1];
    const uint16_t w = be16(blk + 2);
    const uint8_t number = p >> 3;
    // Only segments of one data sequence are joined; an incomplete set from an earlier sequence is
    // dropped here.
    if (st.data_sequence != q.segment_record) {
        q.segments.clear();
        q.segment_expected = -1;
        q.segment_bytes = 0;
        q.segment_record = st.data_sequence;
    }
    const size_t seglen = std::min<size_t>(w & 0x3FF, length);
    if (number > 0) {
        if (w & 0x8000) q.segment_expected = number + 1;
        if (q.segments.empty() && q.segment_copy_size == 0 && seglen <= q.segment_copy.size()) {
            std::memcpy(q.segment_copy.data(), blk, seglen);
            q.segment_copy_size = seglen;
        }
    }
    // Too many bytes discard the whole set, this segment included: with a capacity of 448, 400
    // bytes collected and 100 more leave nothing.
    if (q.segment_bytes + seglen > q.segment_capacity) {
        message(st, 522, q.name);
        q.segments.clear();
        q.segment_expected = -1;
        q.segment_bytes = 0;
        return;
    }
    TLogicalChannelQueue::Segment seg{number, std::vector<uint8_t>(blk, blk + seglen)};
    // Keeps the list in number order whatever the order of arrival, because the join below relies
    // on it: 0, 2, 1 is stored as 0, 1, 2.
    auto at =
        std::find_if(q.segments.begin(), q.segments.end(),
                     [&](const TLogicalChannelQueue::Segment& s) { return s.number > number; });
    q.segments.insert(at, std::move(seg));
    q.segment_bytes += seglen;
    // Tested at every arrival, since the last segment may come before the others.
    if (q.segment_expected > 0 && int(q.segments.size()) >= q.segment_expected) {
        std::vector<TLogicalChannelQueue::Segment> segs = std::move(q.segments);
        q.segments.clear();
        q.segment_expected = -1;
        q.segment_bytes = 0;
        if (!segs.empty() && segs[0].number == 0) {
            TBlocketteLayout lay;
            const std::vector<uint8_t>& head = segs[0].bytes;
            if (parse_compressed_blockette(head.data(), head.size(), lay)) {
                // Segment 0 carries the map for the whole set; the later ones add only data words
                // behind their 4-byte heads.
                std::vector<uint8_t> joined(lay.data, lay.data + 4 * lay.word_count);
                for (size_t i = 1; i < segs.size(); ++i)
                    joined.insert(joined.end(), segs[i].bytes.begin() + 4, segs[i].bytes.end());
                q.blockette_previous = lay.previous;
                int used = 0;
                int32_t last = 0;
                const size_t words = std::min(joined.size() / 4, q.words.size() - 1);
                const int32_t before = q.last_decoded;
                q.sample_count = steim2_decode_words(
                    lay.map, lay.map_bytes, joined.data(), words, lay.previous, q.samples.data(),
                    int(q.samples.size()), q.words.data(), used, last);
                q.word_count = used;
                q.last_decoded = before;
                process_lcq(st, q, -1, 0);
                q.last_decoded = last;
            }
        }
    }
    q.segment_copy_size = 0;
}

// mode -1 means a decoded second already in q.samples, 0 a single value, and 1 or more the
// position of an input among the samples the parent hands over. A return on the way means that
// this input yields no sample for the record.
void process_lcq(TChannelStation& st, TLogicalChannelQueue& q, int mode, double value) {
    if (q.source == 252 && q.filter_delay == 0) return;
    // finish_record sets this, so a second record closed during the same call does not ask the
    // control detector there again.
    q.finishing = false;
    const double t = st.data_time;
    // An aligned queue drops inputs until the clock reaches the last second of a period: with
    // factor 10, time 1008 is dropped and 1009 starts it (9 + 1 = 10).
    if (q.aligned && q.waiting_alignment && mode >= 1) {
        const int64_t f = q.decimation_factor;
        if (f > 0 && f != (std::llround(t + (mode - 1) * q.input_rate) % f) + 1) return;
        q.waiting_alignment = false;
    }
    if (t < 1) q.first_after_break = true;
    q.continuity_checked = false;
    // Only the first input of a second is checked. With an interval of 1 and a limit of 0.005,
    // times 1000 and 1002 differ by 1 s too much: the open record is closed, so that samples after
    // the gap get a time of their own, and the children start afresh.
    if (mode <= 1) {
        if (q.previous_data_time > 1 &&
            std::fabs(t - q.previous_data_time - q.expected_interval) > q.gap_limit) {
            if (st.message_options & 0x08) {
                char d[40];
                std::snprintf(d, sizeof d, "%.6f", t - q.previous_data_time - q.expected_interval);
                message(st, 520, q.name + " " + d);
            }
            flush_lcq(st, q);
            realign_children(st, q);
        }
        q.previous_data_time = t;
        q.last_sequence = st.data_sequence;
        q.continuity_checked = true;
        // The first data record after a window reset starts the data afresh.
        if (st.record_after_reset) q.first_after_break = true;
    }

    int count = 0;
    std::vector<double> filtered;
    if (mode == -1) {
        // A last decoded value of 0 turns this comparison off.
        if (q.last_decoded != 0 && q.last_decoded != q.blockette_previous) {
            message(st, 519,
                    q.name + " " + std::to_string(q.blockette_previous) + " " +
                        std::to_string(q.last_decoded));
            // The record ends here, so the next one starts at this blockette's
            // first sample with its true value.
            flush_lcq(st, q);
        }
        count = q.sample_count;
        for (TIirInstance& f : q.iirs) {
            // The output grows but does not shrink, so only its first count values belong to this
            // second.
            if (f.output.size() < size_t(count)) f.output.resize(size_t(count));
            for (int i = 0; i < count; ++i)
                f.output[size_t(i)] = iir_filter(f, q.samples[size_t(i)]);
        }
    } else if (mode == 0) {
        q.samples[0] = int32_t(value);
        count = 1;
        // Only the blockette branch grows the output; here and in the filter branch it must
        // already hold at least one value.
        for (TIirInstance& f : q.iirs)
            f.output[0] = iir_filter(f, value);
    } else {
        double y = 0;
        if (q.fir) {
            // The filter takes every input but does not answer each one with an output; without
            // one the call ends here.
            if (!fir_input(q.fir_state, value, y)) return;
        } else {
            // Without a filter every factor-th input is taken.
            const int64_t f = std::max<int64_t>(1, q.decimation_factor);
            if (((mode - 1) % f) != 0) return;
            y = value;
        }
        y *= q.fir_multiplier;
        q.last_filtered = y;
        // The record gets the rounded value, limited to 32 bits because converting a larger double
        // is undefined. Detectors and children get the unrounded one through last_filtered.
        const double r = std::nearbyint(y);
        q.samples[0] = r > 2147483647.0 ? INT32_MAX : r < -2147483648.0 ? INT32_MIN : int32_t(r);
        count = 1;
        for (TIirInstance& f : q.iirs)
            f.output[0] = iir_filter(f, y);
    }

    // The input's own time within the second: position 51 at 100 per second lies 0.5 s after the
    // data time.
    const double t0 = mode >= 1 && q.input_rate > 0 ? t + (mode - 1) / q.input_rate : t;
    for (TDetectorInstance& d : q.detectors) {
        // Holds the single filtered value that values may point to, so it must live until the
        // detector has run. With values left null the detector works on the integer samples.
        std::vector<double> fl;
        const double* values = nullptr;
        if (d.iir >= 0 && size_t(d.iir) < q.iirs.size()) {
            values = q.iirs[size_t(d.iir)].output.data();
        } else if (mode >= 1) {
            fl.assign(1, q.last_filtered);
            values = fl.data();
        }
        d.state.float_input = values != nullptr;
        run_and_flag_detector(d.state, q.samples.data(), values, count, t0, q.filter_delay);
        if (d.state.new_report) {
            ++q.detections;
            if (d.on_report) d.on_report(d, d.state.report);
        }
    }

    if (q.calibration_status) {
        q.calibration_on = true;
        // The flag outlasts the calibration by calibration_delay calls: with a delay of 2 it falls
        // at the third call without calibration status.
        q.calibration_off = 0;
    } else if (q.calibration_on && ++q.calibration_off > q.calibration_delay) {
        q.calibration_on = false;
    }

    // Children get the samples one by one, before this queue's own record does.
    if (!q.decimated_children.empty() || (q.averaging_count > 0 && q.averaging_instance >= 0)) {
        for (int i = 1; i <= count; ++i) {
            const double x = mode >= 1 ? q.last_filtered : double(q.samples[size_t(i - 1)]);
            for (TLogicalChannelQueue* c : q.decimated_children)
                process_lcq(st, *c, i, x);
            if (q.averaging_count > 0 && q.averaging_instance >= 0 &&
                size_t(q.averaging_instance) < q.iirs.size())
                average_sample(q.averaging, int32_t(q.averaging_count), q.name,
                               q.iirs[size_t(q.averaging_instance)].output[size_t(i - 1)], x, t,
                               st.message);
        }
    }

    // A queue with this option still filters, detects and feeds its children, but builds no record
    // and hands over no seconds.
    if (q.options & 0x800) return;
    // The control detector is looked at as the record grows (before this
    // second's samples may finish it): an event seen at any moment of the
    // record marks it.
    if (q.control && q.number != 255) q.event_active = q.control(q) || q.event_active;
    // The record takes its time from the first checked second, and again from a later one with
    // better clock quality. time_index is where that second's first sample will stand, so it must
    // be set before the samples are packed: 200 packed and 5 pending give 206.
    if (q.continuity_checked && (q.record_quality < st.clock_quality || q.record_time == 0)) {
        q.record_time = t;
        q.record_quality = st.clock_quality;
        q.time_index = uint32_t(q.writer.pending_count) + q.writer.samples + 1;
    }
    if (mode == -1) {
        int next = 0;
        while (next < q.word_count) {
            // Tested before the copy so that it has room, and after it so that a record just
            // filled goes out now, not with the next second.
            if (steim_record_full(q.writer)) finish_record(st, q);
            const int n =
                steim2_copy_words(q.writer, q.words.data(), q.word_count, next, q.samples.data());
            // No word was taken, so another round would change nothing; the rest of this second is
            // given up and reported.
            if (n == 0) {
                message(st, 521,
                        q.name + ", " +
                            std::to_string(q.sample_count - int(q.words[size_t(next)].first)) +
                            " samples left");
                break;
            }
            if (steim_record_full(q.writer)) finish_record(st, q);
        }
    } else {
        steim_push_sample(q.writer, q.samples[0]);
        // A Steim2 word holds at most seven differences, so packing waits until seven samples are
        // pending.
        if (q.writer.pending_count > 6) compress_one(st, q);
    }
    if (q.one_second_options)
        hand_one_second(st, q, (mode >= 1 ? t0 : t) - q.filter_delay, q.samples.data(),
                        mode == -1 ? q.sample_count : 1, st.clock_quality);
    // Unlike the one-second data above, this time still includes the filter delay.
    if (st.on_second)
        st.on_second(q, mode >= 1 ? t0 : t, q.samples.data(), mode == -1 ? q.sample_count : 1);
}

void hand_one_second(TChannelStation& st, TLogicalChannelQueue& q, double time,
                     const int32_t* values, int count, uint16_t quality) {
    if (!st.one_second) return;
    // The station has one block that each call overwrites, so a receiver must copy what it wants
    // to keep.
    TOneSecondData& d = st.one_second_block;
    d.context = static_cast<TStationContext*>(st.records.context);
    d.station_name = st.records.station;
    d.location = q.location_text;
    d.lcq = q.number;
    d.channel = q.channel_text;
    d.rate = q.rate;
    d.reserved[0] = d.reserved[2] = d.reserved[3] = 0;
    d.time = time;
    d.options = q.one_second_options;
    d.clock_quality = quality;
    d.activity_flags = uint16_t((q.event_active ? 0x40 : 0) | (q.calibration_on ? 0x01 : 0));
    d.io_flags = quality >= st.quality_pll_off ? 0x20 : 0;
    d.quality_flags = quality < st.quality_lowest ? 0x80 : 0;
    d.source = q.source;
    d.source_parameter = q.source_parameter;
    // Limited before the copy, and the size follows from it: 100 values give 72 + 400 = 472.
    d.count = uint32_t(std::clamp(count, 0, 1000));
    std::copy(values, values + d.count, d.values);
    d.size = 72 + 4 * d.count;
    st.one_second(&d);
}

// Works on the time it is given and bypasses process_lcq, so no filter, detector or child sees the
// value. A queue that was not set up has an empty ring and ignores it.
void feed_statistic(TChannelStation& st, TLogicalChannelQueue& q, int32_t value, double time) {
    if (q.ring.empty()) return;
    // Continuity against the statistics tick, as data queues check their seconds.
    if (q.previous_data_time > 1 &&
        std::fabs(time - q.previous_data_time - q.expected_interval) > q.gap_limit) {
        if (st.message_options & 0x08) {
            char d[40];
            std::snprintf(d, sizeof d, "%.6f", time - q.previous_data_time - q.expected_interval);
            if (st.message) st.message(520, time, q.name + " " + d);
        }
        flush_lcq(st, q);
    }
    q.previous_data_time = time;
    if (q.record_time == 0) {
        q.record_time = time;
        q.record_quality = 100;
        q.time_index = uint32_t(q.writer.pending_count) + q.writer.samples + 1;
    }
    q.samples[0] = value;
    if (q.one_second_options) hand_one_second(st, q, time, &value, 1, 100);
    steim_push_sample(q.writer, value);
    if (q.writer.pending_count > 6) compress_one(st, q);
}

void insert_blockette(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t frame[64],
                      double time) {
    if (q.ring.empty()) return;
    TSteimWriter& w = q.writer;
    // Room for the blockette frame and, behind it, the frame being built.
    if (w.frames_used + (w.word_index > 1 ? 1 : 0) >= w.max_frames) flush_lcq(st, q);
    if (w.frames_used + (w.word_index > 1 ? 1 : 0) >= w.max_frames) return;
    const bool empty = w.samples == 0 && w.pending_count == 0 && w.word_index <= 1 &&
                       w.frames_used == w.blockette_frames + 1;
    // Without samples the blockette's own time becomes the start of the record; otherwise the
    // record keeps the time of its data.
    if (empty && q.record_time == 0) {
        q.record_time = time;
        q.time_index = 1;
    }
    uint8_t* rec = w.record;
    const int at = w.blockette_frames + 1; // the new blockette's frame
    // The new frame goes behind the earlier blockettes and ahead of the data, so the data frames
    // move back by one: with one blockette and 4 frames used, frames 2 and 3 become 3 and 4.
    std::memmove(rec + 64 * (at + 1), rec + 64 * at, size_t(64 * (w.frames_used - at)));
    std::memcpy(rec + 64 * at, frame, 64);
    // The new blockette ends the chain and the one before it points to it: frame 2 lies at offset
    // 128. The link to the first blockette is set in finish_record.
    put_be16(rec + 64 * at + 2, 0);
    if (at > 1) put_be16(rec + 64 * (at - 1) + 2, uint16_t(64 * at));
    ++w.blockette_frames;
    ++w.frames_used;
    if (steim_record_full(w)) finish_record(st, q);
}

// Builds a separate record around the frame and delivers it at once, without touching the ring,
// the open data record or the record counter.
void write_blockette_record(TChannelStation& st, TLogicalChannelQueue& q, const uint8_t frame[64],
                            TRecordKind kind, double time, uint8_t destinations) {
    uint8_t rec[512] = {};
    TSeedHeader h;
    h.sequence = 1;
    std::memcpy(h.station, st.station, 5);
    std::memcpy(h.location, q.location, 2);
    std::memcpy(h.channel, q.channel, 3);
    std::memcpy(h.network, st.network, 2);
    h.start_time = time;
    h.rate_factor = int16_t(std::clamp<int32_t>(q.rate, -32768, 32767));
    h.activity = 0x04;
    h.blockette_count = 2;
    h.data_offset = 0;
    h.b1000_next = 64;
    uint8_t* p = rec;
    store_data_header(p, h, false);
    std::memcpy(rec + 64, frame, 64);
    put_be16(rec + 66, 0);
    deliver_record(st.records, q.stream, rec, destinations, kind);
}

// The start time and the flags must be worked out before the time, quality and break marks are
// reset for the next record.
void finish_record(TChannelStation& st, TLogicalChannelQueue& q) {
    TRecordSlot& slot = q.ring[size_t(q.current)];
    if (!q.finishing && q.number != 255 && q.control)
        q.event_active = q.control(q) || q.event_active;
    steim_store_last_sample(q.writer);
    // No second gave this record a time, so it continues the previous one, from its expected end
    // and with its quality.
    if (q.record_time == 0) {
        q.time_index = 1;
        q.record_quality = q.previous_quality;
    }
    const double start = record_start_time(q);
    TSeedHeader& h = slot.header;
    h = TSeedHeader{};
    h.sequence = ++q.record_counter;
    ++q.records_built;
    std::memcpy(h.station, st.station, 5);
    std::memcpy(h.location, q.location, 2);
    std::memcpy(h.channel, q.channel, 3);
    std::memcpy(h.network, st.network, 2);
    h.start_time = start;
    h.samples = uint16_t(q.writer.samples);
    h.rate_factor = int16_t(std::clamp<int32_t>(q.rate, -32768, 32767));
    h.activity = uint8_t((q.event_active ? 0x40
                          : q.event_sent ? 0x08
                                         : 0) |
                         (q.calibration_on ? 0x01 : 0));
    h.io_flags = q.record_quality >= st.quality_pll_off ? 0x20 : 0;
    h.quality_flags = uint8_t(
        (q.record_quality < st.quality_lowest ? 0x80 : 0) | (q.first_after_break ? 0x40 : 0) |
        (q.main_channel >= 0 && (st.saturation_mask >> q.main_channel & 1) ? 0x01 : 0));
    // Two blockettes are part of every record, 1000 and 1001; each inserted one adds a 64-byte
    // frame and pushes the data back, to offset 128 for the first.
    h.blockette_count = uint8_t(q.writer.blockette_frames + 2);
    h.data_offset = uint16_t(64 * (q.writer.blockette_frames + 1));
    h.b1000_next = 56;
    h.b1001_next = q.writer.blockette_frames ? 64 : 0;
    h.timing_quality = uint8_t(std::min<int>(q.record_quality, 255));
    h.b1001_reserved = st.newer_model
                           ? uint8_t((q.channel_setting + 0x20) | (q.options & 1 ? 0x80 : 0))
                           : uint8_t('F');
    h.frame_count = uint8_t(q.writer.frames_used - q.writer.blockette_frames - 1);
    q.first_after_break = false;
    const double sps = per_second(q.rate);
    // The filter delay is added back because record_start_time subtracts it again: a start of 1000
    // with 400 samples at rate 100 gives 1004 plus the delay.
    q.next_expected_time = start + q.filter_delay + (sps > 0 ? q.writer.samples / sps : 0);
    q.previous_quality = q.record_quality;
    q.record_time = 0;
    q.record_quality = 0;
    write_header(slot);

    if (q.always_destinations) {
        // The event mark is for this delivery only. The flags are restored because the same slot
        // may go out again as an event record, which sets its own.
        const uint8_t saved = h.activity;
        if (q.event_active && !q.event_sent) {
            h.activity |= 0x44;
            write_header(slot);
        }
        if (q.always_destinations & kToArchive) {
            ++q.records_archived;
            q.archived_time = st.records.clock ? st.records.clock() : st.data_time;
        }
        hand_on_record(st, q, slot, q.always_destinations);
        h.activity = saved;
        write_header(slot);
    }
    q.finishing = true;
    // send_event_records skips slots that are not full and reads q.current, so this comes before
    // it and the step to the next slot after it.
    slot.full = true;
    if (q.event_destinations) send_event_records(st, q);
    q.current = (q.current + 1) % int(q.ring.size());
    start_slot(q);
    // An event is decided for each record anew.
    q.event_active = false;
}

// The limit on the rounds keeps the loop finite if packing makes no progress; what is then still
// pending is reported and dropped. compress_one may close the record itself, hence the test for
// samples, which avoids an empty record.
void flush_lcq(TChannelStation& st, TLogicalChannelQueue& q) {
    for (int i = 0; i < 21 && q.writer.pending_count > 0; ++i)
        compress_one(st, q);
    if (q.writer.pending_count > 0) {
        message(st, 516, q.name);
        q.writer.pending_count = 0;
    }
    if (q.writer.samples > 0) {
        steim_finish_partial_frame(q.writer);
        finish_record(st, q);
    }
    if (q.stream.archive_mask && q.stream.archive.used > 1) flush_archive(st.records, q.stream);
}

void flush_all_lcqs(TChannelStation& st) {
    for (TLogicalChannelQueue* q : st.channels)
        if (!(q->options & 0x800)) flush_lcq(st, *q);
}

void realign_children(TChannelStation& st, TLogicalChannelQueue& q) {
    for (TLogicalChannelQueue* c : q.decimated_children) {
        // A child with factor 0 is left out together with everything below it.
        if (c->decimation_factor == 0) continue;
        flush_lcq(st, *c);
        c->waiting_alignment = c->aligned;
        fir_wait_one(c->fir_state);
        realign_children(st, *c);
    }
}

namespace {
void shift_filter_delay(TChannelStation& st, TLogicalChannelQueue& q, double change) {
    // Flushed first, so the samples already packed are timed with the delay they were taken under.
    // The same change goes to every queue below, since their delays contain this one.
    flush_lcq(st, q);
    q.filter_delay += change;
    for (TLogicalChannelQueue* c : q.decimated_children)
        shift_filter_delay(st, *c, change);
}
} // namespace

void change_filter_delay(TChannelStation& st, TLogicalChannelQueue& q, double delay) {
    // The caller gives the new total delay; the queues below need the difference, as their own
    // totals differ.
    shift_filter_delay(st, q, delay - q.filter_delay);
}

} // namespace lib610
