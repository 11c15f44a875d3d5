/*
 * Turns a trace's stored words into values, with gaps marked, filters run and the gain divided
 * out. The position and end flag live in the selection's plot state, the filter histories in the
 * reader's working copies. start must come before any read, since it sets the trace; next then
 * fetches a word, runs the global filter before the trace's own and scales the result. read_block
 * gathers the same results as totals, going straight over the stored words when no filter is set.
 */
#include "tessival/plots/plotread.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tess {

namespace {

constexpr int64_t kProgressEvery = 10000000;

int section_order(const TIirSection& s) {
    return std::clamp(s.order, 0, kMaxIirOrder);
}
int section_count(const TIirFilter& f) {
    return std::min(f.section_count, kMaxIirSections);
}

// Up-sampling weights: a sinc over the factor's sub-steps.
std::vector<double> upsampling_weights(int factor, double& sum) {
    std::vector<double> w;
    sum = 0;
    for (int j = 1; j <= factor; ++j) {
        // Factor 4 gives u = -3π/4, -π/4, π/4, 3π/4 and weights near 0.30, 0.90, 0.90, 0.30, sum
        // 2.40. An odd factor has a middle step at u = 0, where the quotient would be 0/0.
        const double u = ((j - 0.5) - factor * 0.5) * 2 * M_PI / factor;
        w.push_back(u == 0 ? 1.0 : std::sin(u) / u);
        sum += w.back();
    }
    return w;
}

} // namespace

double run_section(TIirSection& s, double x) {
    const int n = section_order(s);
    s.x[0] = x;
    double y = 0;
    for (int k = 0; k <= n; ++k)
        y += s.b[size_t(k)] * s.x[size_t(k)];
    // The file keeps the feedback coefficients with the sign that makes
    // their terms a sum.
    for (int k = 1; k <= n; ++k)
        y += s.a[size_t(k)] * s.y[size_t(k)];
    s.y[0] = y;
    // Shifts from the oldest entry down, so no value is overwritten before it has moved on.
    for (int k = n; k >= 1; --k) {
        s.x[size_t(k)] = s.x[size_t(k - 1)];
        s.y[size_t(k)] = s.y[size_t(k - 1)];
    }
    return y;
}

double run_filter(TIirFilter& f, double x) {
    const int n = section_count(f);
    for (int k = 0; k < n; ++k)
        x = run_section(f.sections[size_t(k)], x);
    return x;
}

// Compares the sum of a section's b coefficients with the sum of their magnitudes; one section
// below half decides. For 1, -2, 1 the ratio is 0/4 and the filter blocks, for 1, 2, 1 it is 4/4.
// A section whose b are all zero is passed over.
bool filter_blocks_dc(const TIirFilter& f) {
    for (int k = 0; k < section_count(f); ++k) {
        const TIirSection& s = f.sections[size_t(k)];
        double sum = 0, mag = 0;
        for (int i = 0; i <= section_order(s); ++i) {
            sum += s.b[size_t(i)];
            mag += std::fabs(s.b[size_t(i)]);
        }
        if (mag > 0 && sum / mag < 0.5) return true;
    }
    return false;
}

// For v = 5000 the inputs become 5000 and the outputs 5000, or 0 when the filter blocks a
// constant. From zeroed histories the first sample would act as a step from 0 to 5000.
void prime_filter(TIirFilter& f, double v) {
    const double out = filter_blocks_dc(f) ? 0.0 : v;
    for (int k = 0; k < section_count(f); ++k) {
        f.sections[size_t(k)].x.fill(v);
        f.sections[size_t(k)].y.fill(out);
    }
}

// Feeds a constant 1 and counts the output's changes of direction. Settling is tested only after
// more than two turns and while the direction holds. If 20 turns or 100000 samples come first, the
// index of the last turn is returned; a filter without sections never moves from 1, so it runs the
// full count and gives 0.
int64_t filter_settling_samples(TIirFilter f) {
    for (TIirSection& s : f.sections) {
        s.x.fill(0);
        s.y.fill(0);
    }
    const bool blocks = filter_blocks_dc(f);
    double previous = 1.0;
    int direction = 0, turns = 0;
    int64_t count = 0, turn_at = 0;
    bool settled = false;
    while (count < 100000 && turns < 20 && !settled) {
        const double y = run_filter(f, 1.0);
        const double d = y - previous;
        previous = y;
        const int dir = d > 0 ? 1 : d < 0 ? -1 : 0;
        if (dir != direction) {
            ++turns;
            turn_at = count;
            direction = dir;
        } else if (turns > 2) {
            settled = blocks ? std::fabs(y) < 1e-7 && std::fabs(d) < 1e-7 : std::fabs(d) < 1e-9;
        }
        ++count;
    }
    return settled ? count : turn_at;
}

// A positive code is samples per second, a negative one seconds per sample: 20 gives 20, -10 gives
// 0.1.
double design_rate(const TIirFilter& f) {
    if (f.rate_code > 0) return f.rate_code;
    if (f.rate_code < 0) return 1.0 / -double(f.rate_code);
    return 0;
}

TSampleReader::TSampleReader(const TPlotShell& shell, TDataSelection& sel)
    : shell_(shell), sel_(sel) {}

// The reader filters with copies, so the caller's filters keep their histories. An own filter that
// is the same object as the global one is dropped, or it would run twice. A missing filter resets
// its factor to 1.
void TSampleReader::set_filters(const TIirFilter* global, int fg, const TIirFilter* own, int ft) {
    global_ = global;
    own_ = own == global ? nullptr : own;
    fg_ = global_ ? fg : 1;
    ft_ = own_ ? ft : 1;
    if (global_) {
        global_work_ = *global_;
        if (fg_ > 1) weights_g_ = upsampling_weights(fg_, weight_sum_g_);
    }
    if (own_) {
        own_work_ = *own_;
        if (ft_ > 1) weights_t_ = upsampling_weights(ft_, weight_sum_t_);
    }
}

void TSampleReader::start(int64_t start, TTrace& trace) {
    trace_ = &trace;
    sel_.current_trace = &trace;
    sel_.plot.sample_index = start;
    sel_.plot.end_flag = false;
}

// An index below 0 yields a gap without ending the trace; one at or past sample_count sets the end
// flag, which holds until start clears it. The index moves on either way. Progress counts
// up-sampled steps, so with factor 4 it falls due every 2500000 stored samples.
inline uint32_t TSampleReader::fetch() {
    TPlotState& p = sel_.plot;
    uint32_t word = kGapWord;
    if (!p.end_flag) {
        if (p.sample_index >= 0 && p.sample_index < trace_->sample_count)
            word = trace_->samples[size_t(p.sample_index)];
        else if (p.sample_index >= trace_->sample_count)
            p.end_flag = true;
    }
    ++p.sample_index;
    const int64_t i = p.sample_index;
    const int64_t q = fg_ > 1 ? i * fg_ : i;
    if (q % kProgressEvery == 0) progress();
    return word;
}

void TSampleReader::progress() {
    TPlotState& p = sel_.plot;
    const int64_t q = fg_ > 1 ? p.sample_index * fg_ : p.sample_index;
    shell_log(shell_, "...processing " + (trace_->row ? trace_->row->name : std::string()) + " " +
                          std::to_string(q / 1000000) + " megasamples");
    if (p.zoom_level == 1 && !p.options[kOptFastZoom]) {
        shell_log(shell_, "...switching to fast zoom level 1 for initial view");
        p.options[kOptFastZoom] = 1;
    }
    shell_call(shell_.scroll_messages);
    if (shell_.g && !shell_.g->device_mode && shell_.g->process_messages)
        shell_.g->process_messages();
}

double TSampleReader::upsampled(TIirFilter& f, double v, int factor) {
    if (factor < 2) return run_filter(f, v);
    // The weights are picked by the filter's address, so f has to be one of the two working
    // copies.
    const std::vector<double>& w = &f == &global_work_ ? weights_g_ : weights_t_;
    const double sum = &f == &global_work_ ? weight_sum_g_ : weight_sum_t_;
    double acc = 0;
    // The same sample is fed in for each sub-step; dividing by the weight sum keeps a constant
    // output at its level.
    for (int j = 0; j < factor; ++j)
        acc += w[size_t(j)] * run_filter(f, v);
    return acc / sum;
}

void TSampleReader::next(double& value, uint8_t& flags, bool raw) {
    const uint32_t word = fetch();
    // A gap does not reach the filters, so their histories carry over to the next valid sample.
    if (is_gap_word(word)) {
        flags = 0;
        value = 0;
        return;
    }
    flags = uint8_t(kSampleValid | ((word >> 24) & 0x60));
    double v = sample_value(word);
    if (!raw) {
        // Priming takes the value before the gain is divided out, because that is what the filters
        // are fed.
        if ((global_ || own_) && !trace_->filter_primed) {
            if (global_) prime_filter(global_work_, v);
            if (own_) prime_filter(own_work_, v);
            trace_->filter_primed = 1;
        }
        if (global_) v = upsampled(global_work_, v, fg_);
        // The trace's own filter takes what the global filter gave.
        if (own_) v = upsampled(own_work_, v, ft_);
    }
    if (trace_->row) v /= double(trace_->row->gain);
    trace_->current_value = v;
    value = v;
}

void TSampleReader::skip_to_end(int64_t count) {
    // Past the trace's end every fetch is a gap and no filter runs: the index
    // moves on at once, the progress line still written where it falls.
    TPlotState& p = sel_.plot;
    if (count <= 0) return;
    p.end_flag = true;
    const int64_t factor = fg_ > 1 ? fg_ : 1;
    // The smallest index step whose product with the factor is a multiple of kProgressEvery:
    // 2500000 for factor 4, 10000000 for factor 3.
    const int64_t every = kProgressEvery / std::gcd(factor, kProgressEvery);
    const int64_t last = p.sample_index + count;
    for (int64_t i = (p.sample_index / every + 1) * every; i <= last; i += every) {
        p.sample_index = i;
        progress();
    }
    p.sample_index = last;
}

namespace {

// The stored words [from, to) of a trace without filters: their extremes and
// flags (divided by the gain) added to `out`; the last valid word in `last`.
// False when all were gaps.
bool add_raw_run(const TTrace& t, int64_t from, int64_t to, TBlockRead& out, uint32_t& last) {
    int32_t hi = INT32_MIN, lo = INT32_MAX;
    uint32_t any = 0;
    bool valid = false;
    const uint32_t* w = t.samples.data();
    for (int64_t i = from; i < to; ++i) {
        const uint32_t word = w[i];
        if (word & kGapWord) continue;
        const int32_t v = sample_value(word);
        hi = std::max(hi, v);
        lo = std::min(lo, v);
        any |= word;
        last = word;
        valid = true;
    }
    if (!valid) return false;
    const double gain = t.row ? double(t.row->gain) : 1.0;
    out.flags |= uint8_t(kSampleValid | ((any >> 24) & 0x60));
    // Dividing by the gain keeps the order unless it is negative.
    double a = hi / gain, b = lo / gain;
    // With hi 100, lo -20 and gain -2 the quotients are -50 and 10, swapped to largest 10 and
    // smallest -50.
    if (a < b) std::swap(a, b);
    if (!out.valid || a > out.largest) out.largest = a;
    if (!out.valid || b < out.smallest) out.smallest = b;
    out.valid = true;
    return true;
}

} // namespace

TBlockRead TSampleReader::peek_raw(int64_t count) const {
    TBlockRead out;
    const TPlotState& p = sel_.plot;
    if (p.end_flag || count <= 0) return out;
    uint32_t last = 0;
    add_raw_run(*trace_, std::max<int64_t>(p.sample_index, 0),
                std::min<int64_t>(p.sample_index + count, trace_->sample_count), out, last);
    return out;
}

void TSampleReader::read_block(int64_t count, TBlockRead& out) {
    if (filtering()) {
        for (int64_t k = 0; k < count; ++k) {
            if (sel_.plot.end_flag || sel_.plot.sample_index >= trace_->sample_count) {
                skip_to_end(count - k);
                return;
            }
            double v;
            uint8_t f;
            next(v, f, false);
            out.flags |= f;
            if (f & kSampleValid) {
                if (!out.valid || v > out.largest) out.largest = v;
                if (!out.valid || v < out.smallest) out.smallest = v;
                out.valid = true;
            }
        }
        return;
    }
    // Without filters a block is a run over the stored words, cut at the
    // points where the progress line is due.
    TPlotState& p = sel_.plot;
    const double gain = trace_->row ? double(trace_->row->gain) : 1.0;
    while (count > 0) {
        // From index 9999990 a count of 100 becomes a run of 10, a progress line, then a run of
        // 90.
        int64_t run = count;
        if (fg_ <= 1)
            run = std::min(run, kProgressEvery - p.sample_index % kProgressEvery);
        else
            run = 1;
        if (p.sample_index < 0) run = std::min(run, -p.sample_index); // up to index 0
        const int64_t from = std::max<int64_t>(p.sample_index, 0);
        const int64_t to = std::min<int64_t>(p.sample_index + run, trace_->sample_count);
        uint32_t last = 0;
        if (!p.end_flag && from < to && add_raw_run(*trace_, from, to, out, last))
            trace_->current_value = sample_value(last) / gain;
        // A fetch at or past the end sets the end flag for good.
        if (p.sample_index + run > trace_->sample_count) p.end_flag = true;
        p.sample_index += run;
        count -= run;
        const int64_t q = fg_ > 1 ? p.sample_index * fg_ : p.sample_index;
        if (q % kProgressEvery == 0) progress();
    }
}

} // namespace tess
