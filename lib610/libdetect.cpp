/*
 * Finds events and threshold crossings in a queue's samples, one sample at a time, with all state
 * in the caller's TDetectorState. An instance must pass through init_detector_instance first; then
 * run_and_flag_detector calls run_detector, which feeds each sample to mh_sample or
 * threshold_sample by the detector's kind. On the Murdock-Hutt path mh_sample cuts the signal into
 * half-cycles, half_cycle judges them against thresholds derived from the running background, and
 * pick_and_report fills the report once enough half-cycles have followed the window start. That
 * path works at 16 times the input's unit until the report scales its values back.
 */
#include "lib610/libdetect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lib610 {

namespace {

// Must equal the length of TMurdockState::history, because wrap reduces ring indexes with it.
constexpr int kHistory = 204;

// Differences such as history_pos - s go negative once the ring has wrapped. In C++ -1 % 204 is
// -1, so the added 204 and second modulo turn it into 203.
int wrap(int i) {
    return ((i % kHistory) + kHistory) % kHistory;
}

// The result divides the background sum and bounds the index into the 16-entry background array,
// so it has to stay within 1 to 16.
int val_avg_of(const TDetectorDef& d) {
    return std::clamp<int>(d.val_avg, 1, 16);
}

// Has to follow a change of st.b, or hits would still be judged against the old background.
// Doubling makes the lowest bit of xth1 to xth3 worth B/4, while that of xthx is worth B/8.
void recompute_thresholds(TMurdockState& st, const TDetectorDef& d) {
    st.t1 = mh_threshold(st.b, 2u * d.xth1);
    st.t2 = mh_threshold(st.b, 2u * d.xth2);
    st.t3 = mh_threshold(st.b, 2u * d.xth3);
    st.tx = mh_threshold(st.b, d.xthx);
}

// Entries hold the running length total instead of their own length, so the distance in samples
// between two entries is a single subtraction.
void add_entry(TMurdockState& st, uint8_t mark, const THalfCycle& hc) {
    st.history_pos = wrap(st.history_pos + 1);
    st.cumulative += hc.length;
    st.history[st.history_pos] = {mark, st.cumulative, hc.amplitude, hc.end_pos, hc.end_block};
}

// Moves the window start to the next entry that is a hit (never past the last hit).
void advance_start(TMurdockState& st) {
    // Callers check s != h first. The loop steps before it tests, so starting at h it would run on
    // round the ring.
    int i = st.s;
    do {
        i = wrap(i + 1);
    } while (i != st.h && st.history[i].mark == 0);
    st.s = i;
}

// Needs the entries up to s + 8 in the history; half_cycle calls it only when eight have followed
// s.
void pick_and_report(TDetectorState& inst) {
    TMurdockState& st = inst.mh;
    const TDetectorDef& d = inst.params;
    auto c = [&](int e) { return st.history[wrap(e)].cumulative; };
    auto amp = [&](int e) -> int64_t { return std::llabs(st.history[wrap(e)].amplitude); };
    auto len = [&](int e) { return c(e) - c(e - 1); };
    const int s = st.s;
    // Eight half-cycles make four periods, and the 2 rounds the quotient: a span of 40 samples
    // gives (40 + 2) / 4 = 10 samples per period.
    const int64_t p = (c(s + 8) - c(s) + 2) / 4;
    const int64_t l = std::max<int64_t>(p, int64_t(inst.rate));
    const int64_t m = l / 2;
    int k = s;
    uint8_t lookback = 0;
    // The first motion may lie before the first hit, so up to two earlier half-cycles qualify if
    // they reach t3 and the half-cycle after them is no longer than l, which is at least one
    // second.
    if (amp(s - 2) >= st.t3 && len(s - 1) <= l) {
        k = s - 2;
        lookback = 2;
    } else if (amp(s - 1) >= st.t3 && len(s) <= l) {
        k = s - 1;
        lookback = 1;
    }
    // The end of the entry before k is where k begins. If k itself is too long for its beginning
    // to mark the onset, its end less def_tc is taken instead.
    int onset_entry = k - 1;
    double correction = 0;
    if (len(k) > m) {
        onset_entry = k;
        correction = d.def_tc / 1000.0;
    }
    const THistoryEntry& oe = st.history[wrap(onset_entry)];
    // Block numbers run modulo 50, so the distance does too: from block 49 to block 2 it is ((2 -
    // 49) % 50 + 50) % 50 = 3.
    const int blocks_back = ((st.block_counter - oe.end_block) % 50 + 50) % 50;
    TDetectionReport& r = inst.report;
    r = TDetectionReport{};
    r.onset = inst.block_start + (oe.end_pos - double(blocks_back) * inst.block_size) / inst.rate -
              correction;
    int64_t biggest = 0;
    for (int e = k; e < k + 8; ++e)
        biggest = std::max(biggest, amp(e));
    r.amplitude = float(biggest / 16);
    r.period = float(double(p) / inst.rate);
    r.background = float(st.b / 16);
    r.flags = st.history[wrap(k)].amplitude > 0 ? 1 : 0;
    for (int j = 0; j < 5; ++j) {
        int64_t a = amp(k - 2 + j);
        int levels = 0;
        // Counts the steps at 0.5B, 1.5B, 2.5B and so on that the amplitude reaches, which is the
        // ratio to B rounded: 2.6B gives 3. The result is capped at 9.
        for (int q = 0; q < 10; ++q)
            if (a >= (st.b - st.b / 2) + q * st.b) ++levels;
        r.snr[j] = uint8_t(std::min(levels, 9));
    }
    r.lookback = lookback;
    r.pick = st.strong ? 0 : 1;
    // Raises the stored maxima along with their mean, so the next average does not at once undo
    // the increase that makes a new trigger harder.
    for (int i = 0; i < 16; ++i)
        st.background[i] += st.background[i] / 16;
    st.b += st.b / 16;
    recompute_thresholds(st, d);
    st.reported = true;
}

// One finished half-cycle: background, candidate and hold logic. True when a
// report was made.
bool half_cycle(TDetectorState& inst, const THalfCycle& hc) {
    TMurdockState& st = inst.mh;
    const TDetectorDef& d = inst.params;
    const int64_t ad = hc.amplitude < 0 ? -hc.amplitude : hc.amplitude;
    bool reported = false;

    // Half-cycles above tx, and those during a hold, stay out of the background so that an event
    // does not raise its own reference. Each group of 20 accepted ones contributes its maximum.
    if (!st.hold && ad <= st.tx) {
        st.background_max = std::max(st.background_max, ad);
        if (++st.background_count >= 20) {
            if (st.background_max > 0) {
                const int n = val_avg_of(d);
                st.background[st.background_index] = st.background_max;
                st.background_index = (st.background_index + 1) % n;
                int64_t sum = 0;
                for (int i = 0; i < n; ++i)
                    sum += st.background[i];
                st.b = sum / n;
                // A background of zero would make all thresholds zero, and each half-cycle would
                // then pass as a strong hit.
                if (st.b <= 0) st.b = 1000000;
                recompute_thresholds(st, d);
            }
            st.background_count = 0;
            st.background_max = 0;
        }
    }

    const uint8_t mark = ad >= st.t1 ? 2 : ad >= st.t2 ? 1 : 0;
    if (st.hold) {
        // Counts the entries after the window start. The eighth completes what pick_and_report
        // reads; a hold that ends before then gives no report.
        const int n = wrap(st.history_pos - st.s);
        if (n < 7) {
            add_entry(st, mark, hc);
        } else if (n == 7) {
            add_entry(st, mark, hc);
            if (!st.reported) {
                pick_and_report(inst);
                reported = true;
            }
        } else if (!st.reported) {
            pick_and_report(inst);
            reported = true;
        }
    } else if (!st.candidate) {
        if (ad >= st.t2) {
            int64_t cum = 0;
            // recent_index points at the oldest of the four saved half-cycles. They become entries
            // 0 to 3 so that the lookback and the snr loop, which reaches to s - 4, find real data
            // before the first hit.
            for (int i = 0; i < 4; ++i) {
                const THalfCycle& r = st.recent[(st.recent_index + i) % 4];
                if (i > 0) cum += r.length;
                st.history[i] = {0, cum, r.amplitude, r.end_pos, r.end_block};
            }
            cum += hc.length;
            st.history[4] = {mark, cum, hc.amplitude, hc.end_pos, hc.end_block};
            st.history_pos = 4;
            st.cumulative = cum;
            st.s = st.h = 4;
            st.candidate = true;
        }
    } else if (ad < st.t2) {
        add_entry(st, 0, hc);
        // Drops hits more than iwin samples old; when the last hit itself is too old, the
        // candidate is abandoned.
        while (st.cumulative - st.history[st.s].cumulative > d.iwin) {
            if (st.s == st.h) {
                st.candidate = false;
                break;
            }
            advance_start(st);
        }
    } else {
        const int64_t total = st.cumulative + hc.length;
        const int64_t g = total - st.history[st.h].cumulative;
        // For this detector filhi and fillo are gaps in samples since the last hit. With 2 and 40,
        // a gap of 2 is entered without a mark, 40 restarts the window at this hit, and 3 to 39
        // extend it.
        if (g <= d.filhi) {
            add_entry(st, 0, hc);
        } else if (g >= d.fillo) {
            add_entry(st, mark, hc);
            st.s = st.h = st.history_pos;
        } else if (st.s == st.h) {
            add_entry(st, mark, hc);
            st.h = st.history_pos;
        } else {
            while (total - st.history[st.s].cumulative > d.iwin && st.s != st.h)
                advance_start(st);
            add_entry(st, mark, hc);
            st.h = st.history_pos;
            int hits = 0;
            bool strong = false;
            for (int i = st.s;; i = wrap(i + 1)) {
                if (st.history[i].mark > 0) ++hits;
                if (st.history[i].mark == 2) strong = true;
                if (i == st.h) break;
            }
            st.hits = hits;
            st.strong = strong;
            // One strong hit lets three hits suffice; without one, n_hits are needed, and never
            // fewer than three.
            if (hits >= 3 && (strong || hits >= d.n_hits)) {
                st.candidate = false;
                st.hold = true;
                st.hold_counter = 4;
                st.hold_sub = 0;
                st.reported = false;
            }
        }
    }

    // Saved last, because a new candidate enters this half-cycle as entry 4 itself and would
    // otherwise hold it twice.
    st.recent[st.recent_index] = hc;
    st.recent_index = (st.recent_index + 1) % 4;
    return reported;
}

bool mh_sample(TDetectorState& inst, int64_t v) {
    TMurdockState& st = inst.mh;
    const TDetectorDef& d = inst.params;
    bool reported = false;
    ++st.since_reversal;
    // An equal value ends a falling half-cycle but prolongs a rising one.
    const bool keeps = (st.direction == TMurdockState::falling && v < st.extreme) ||
                       (st.direction == TMurdockState::rising && v >= st.extreme);
    if (st.direction == TMurdockState::unknown) {
        // The first value ends a half-cycle of amplitude 0.
        st.extreme = st.start_extreme = v;
        st.extreme_pos = inst.block_pos;
        st.extreme_block = st.block_counter;
        reported = half_cycle(inst, {st.since_reversal, 0, st.extreme_pos, st.extreme_block});
        st.direction = TMurdockState::falling;
        st.since_reversal = 0;
    } else if (keeps) {
        st.extreme = v;
        st.extreme_pos = inst.block_pos;
        st.extreme_block = st.block_counter;
    } else {
        // Start minus end makes a falling half-cycle positive. Inputs 10, 4, 7 end one at the 4
        // with length 2 and amplitude (10 - 4) * 16 = 96.
        THalfCycle hc{st.since_reversal, st.start_extreme - st.extreme, st.extreme_pos,
                      st.extreme_block};
        st.direction =
            st.direction == TMurdockState::falling ? TMurdockState::rising : TMurdockState::falling;
        st.start_extreme = st.extreme;
        st.extreme = v;
        st.extreme_pos = inst.block_pos;
        st.extreme_block = st.block_counter;
        st.since_reversal = 0;
        reported = half_cycle(inst, hc);
    }
    // wait_blk counts samples here. With 50, the hold lifts after 100 samples, when the counter
    // reaches 2, and detecting lasts until 200 unless a new trigger sets the counter back to 4.
    if (st.hold_counter > 0 && ++st.hold_sub >= std::max<int>(d.wait_blk, 1)) {
        st.hold_sub = 0;
        --st.hold_counter;
    }
    if (st.hold && st.hold_counter <= 2) st.hold = false;
    return reported;
}

bool threshold_sample(TDetectorState& inst, int64_t v) {
    TThresholdState& st = inst.th;
    const TDetectorDef& d = inst.params;
    bool reported = false;
    st.maximum = std::max(st.maximum, v);
    st.minimum = std::min(st.minimum, v);
    auto report = [&](int64_t amplitude, int32_t threshold) {
        inst.report = TDetectionReport{};
        inst.report.amplitude = float(amplitude);
        inst.report.background = float(threshold);
        // Steps back n_hits - 1 samples from the deciding one: with n_hits 3 and block_pos 10, the
        // onset lies at position 8.
        inst.report.onset = inst.block_start + (inst.block_pos - d.n_hits + 1) / inst.rate;
        reported = true;
    };
    if (v > d.filhi) {
        if (!st.high && ++st.high_hits >= d.n_hits) {
            st.high = true;
            report(st.maximum, d.filhi);
        }
        st.back_inside = 0;
    } else if (st.high && v < int64_t(d.filhi) - d.iwin) {
        // With filhi 1000, iwin 50 and wait_blk 2, the third sample below 950 ends the state.
        // Samples from 950 to 1000 neither count nor clear the count.
        if (++st.back_inside > d.wait_blk) {
            st.maximum = -2147483647;
            st.high_hits = 0;
            st.high = false;
        }
    }
    if (v < d.fillo) {
        if (!st.low && ++st.low_hits >= d.n_hits) {
            st.low = true;
            if (!reported) report(st.minimum, d.fillo);
        }
        st.back_inside = 0;
    } else if (st.low && v > int64_t(d.fillo) + d.iwin) {
        if (++st.back_inside > d.wait_blk) {
            st.minimum = 2147483647;
            st.low_hits = 0;
            st.low = false;
        }
    }
    return reported;
}

} // namespace

int64_t mh_threshold(int64_t b, unsigned m) {
    // For b = 800 and m = 6, bits 1 and 2 add 800 / 4 and 800 / 2, giving 600.
    static const int shifts[8] = {-3, -2, -1, 0, 1, 2, 3, 4}; // bit 0 = B/8 ... bit 7 = 16B
    int64_t t = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (m >> bit & 1)
            t += shifts[bit] >= 0 ? b << shifts[bit] : b / (int64_t(1) << -shifts[bit]);
    return t;
}

void init_detector_instance(TDetectorState& inst, const TDetectorDef& def, uint8_t number,
                            uint8_t options, int queue_rate, bool float_input) {
    inst = TDetectorState{};
    // Only the address is kept, so the definition has to outlive any use of this pointer; the
    // detectors themselves read the copy in params.
    inst.def = &def;
    inst.params = def;
    inst.number = number;
    inst.options = options;
    inst.float_input = float_input;
    inst.rate = queue_rate > 0 ? double(queue_rate) : 1.0 / std::max(1, std::abs(queue_rate));
    if (def.kind == TDetectorKind::threshold) {
        inst.block_size = queue_rate > 0 ? queue_rate : 1;
        inst.accumulate = false;
    } else if (queue_rate <= 0) {
        inst.block_size = 20;
        inst.per_call = 1;
        inst.accumulate = true;
    } else if (queue_rate < 20) {
        inst.per_call = float_input ? 1 : queue_rate;
        // Rounds 20 up to a whole number of calls: at 8 samples per call, 27 / 8 * 8 = 24.
        inst.block_size = (20 + inst.per_call - 1) / inst.per_call * inst.per_call;
        inst.accumulate = true;
    } else {
        inst.block_size = queue_rate;
        inst.accumulate = float_input;
    }
    inst.enabled = options & 1;
    if (def.kind == TDetectorKind::murdock_hutt) {
        inst.startup = true;
        TMurdockState& st = inst.mh;
        // These stand until the first group of 20 quiet half-cycles yields a background. The high
        // filler values then leave the average as real maxima replace them.
        st.t1 = st.t2 = st.t3 = 500000;
        st.tx = 600000;
        for (int64_t& b : st.background)
            b = 1000000;
        st.b = 300000;
        // Makes the instance start out as detecting, so that run_and_flag_detector sees a stretch
        // end and can lift the start-up suppression.
        st.hold_counter = 4;
    }
}

bool run_detector(TDetectorState& inst, const int32_t* samples, const double* values, int count,
                  double t0, double filter_delay) {
    inst.new_report = false;
    if (!inst.enabled) return inst.detecting = false;
    const bool mh = inst.params.kind == TDetectorKind::murdock_hutt;
    if (!inst.accumulate && inst.block_pos != 0) {
        inst.block_pos = 0;
        if (mh) inst.mh.block_counter = (inst.mh.block_counter + 1) % 50;
    }
    bool got = false;
    TDetectionReport first;
    for (int i = 0; i < count; ++i) {
        double x = inst.float_input ? values[i] : double(samples[i]);
        // Taken anew at each block start, since accumulated blocks may begin in the middle of a
        // call.
        if (inst.block_pos == 0) inst.block_start = t0 + i / inst.rate;
        bool rep =
            mh ? mh_sample(inst, std::llround(x * 16)) : threshold_sample(inst, std::llround(x));
        // A call delivers one report at most, and a later one in the same call would overwrite
        // inst.report, so the first is set aside.
        if (rep && !got) {
            got = true;
            first = inst.report;
        }
        if (++inst.block_pos >= (inst.accumulate ? inst.block_size : std::max(count, 1))) {
            inst.block_pos = 0;
            if (mh) inst.mh.block_counter = (inst.mh.block_counter + 1) % 50;
        }
    }
    if (got) {
        inst.report = first;
        inst.report.onset -= filter_delay;
        ++inst.detection_count;
        inst.new_report = true;
    }
    inst.detecting = mh ? inst.mh.hold_counter > 0 : (inst.th.high || inst.th.low);
    return inst.detecting;
}

bool run_and_flag_detector(TDetectorState& inst, const int32_t* samples, const double* values,
                           int count, double t0, double filter_delay) {
    const bool before = inst.detecting;
    const bool now = run_detector(inst, samples, values, count, t0, filter_delay);
    // Compares with the state before the call, so the suppression lifts in the call where
    // detecting ends and active first follows the next detection.
    if (inst.startup && before && !now) inst.startup = false;
    inst.active = now && !inst.startup;
    return now;
}

} // namespace lib610
