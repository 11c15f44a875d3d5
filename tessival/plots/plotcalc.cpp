/*
 * Computes what a plot shows: the common time step, the smallest and largest value in each pixel
 * column of the traces, and the pixel rows these values fall on. One trace is the reference; its
 * step sets the seconds per column, and the other traces derive their step from the ratio of the
 * rates. A positive step counts samples per column, a negative one columns per sample.
 * compute_plot reads the rates found by find_rate_extremes and the panels set by lay_out_panels,
 * so both must come first. Results stay in the traces and in sel.plot, which the functions share.
 */
#include "tessival/plots/plotcalc.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/msgbox.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotread.h"

namespace tess {

namespace {

// Start value for running extremes: the maximum begins at minus this and the minimum at plus this,
// so a first value inside the limit replaces both.
constexpr double kValueLimit = 536870911.0; // 2^29 - 1
constexpr int64_t kMaxSampleIndex = INT32_MAX;

// A double rounded half to even, held in the int64 range.
int64_t round_index(double x) {
    const double r = round_even(x);
    // The negated test also catches NaN, whose conversion to an integer would be undefined; it
    // comes out as the lower bound.
    if (!(r > -4.0e18)) return -4000000000000000000LL;
    if (!(r < 4.0e18)) return 4000000000000000000LL;
    return int64_t(r);
}

// The pixel row of a value's distance from the mean.
int pixel_row(double d, double scale, const TPlotState& p, const TTrace& t) {
    int e1 = 0, e2 = 0;
    std::frexp(d, &e1);
    std::frexp(scale, &e2);
    int64_t row = 0;
    if (e1 + e2 <= 15) row = p.panel_mid - round_index(d * scale);
    // Rows count downwards, so values above the mean go up from panel_mid: with panel_mid 50, a
    // distance of 100 at scale 0.2 lands on row 30. The clamp keeps peaks inside their own panel
    // before panel_top moves the row to its place in the plot.
    if (row < 0) row = 0;
    if (row > p.panel_height - 1) row = p.panel_height - 1;
    return int(row) + t.panel_top;
}

} // namespace

void lay_out_panels(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    p.bottom_line = p.plot_height - 1;
    p.trace_area_height = p.plot_height - 2 * p.line_height - 1;
    const int n = std::max<int>(1, int(sel.traces.size()));
    if (p.options[kOptOverlay]) {
        p.panel_height = p.trace_area_height;
        for (auto& t : sel.traces) {
            t->panel_left = 0;
            t->panel_top = 0;
            t->panel_right = p.plot_width;
            t->panel_bottom = p.panel_height - 2;
        }
    } else {
        p.panel_height = p.trace_area_height / n;
        const int r = p.trace_area_height % n;
        int k = 0;
        for (auto& t : sel.traces) {
            t->panel_left = 0;
            // The rows left over by the division go above the first panel: 500 rows for 3 traces
            // give height 166, remainder 2 and tops at 2, 168 and 334.
            t->panel_top = r + k * p.panel_height;
            t->panel_bottom = t->panel_top + p.panel_height - 2;
            t->panel_right = p.plot_width;
            ++k;
        }
    }
    p.panel_mid = p.panel_height / 2;
}

TTrace* choose_reference(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    // These pointers are set by find_rate_extremes and point into sel.traces, so they must be
    // refreshed after traces are removed. The first trace stands in when no rate qualified; null
    // is returned only for an empty selection.
    p.reference = p.options[kOptLockLowest] ? p.lowest : p.highest;
    if (!p.reference && !sel.traces.empty()) p.reference = sel.traces.front().get();
    return p.reference;
}

void widen_short_view(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    const TTrace* ref = choose_reference(sel);
    if (!ref || ref->sample_rate <= 0) return;
    const double n = (p.view_end - p.view_start) * ref->sample_rate;
    if (n < 10) {
        // Half of the missing samples goes on each side: at 1 sample per second a 4-second view
        // gets 4 seconds more at both ends and spans 12 samples.
        const double w = (12 - n) / 2 / ref->sample_rate;
        p.view_start -= w;
        p.view_end += w;
    }
}

void find_rate_extremes(TDataSelection& sel, bool set_view) {
    TPlotState& p = sel.plot;
    p.highest = p.lowest = nullptr;
    double high = 0.0001, low = 100000;
    for (auto& t : sel.traces) {
        if (t->sample_rate > high) {
            high = t->sample_rate;
            p.highest = t.get();
        }
        if (t->sample_rate < low && t->sample_rate > 0) {
            low = t->sample_rate;
            p.lowest = t.get();
        }
        // The overall span is only widened here; a caller wanting a fresh span must reset it
        // beforehand.
        if (t->start_time < p.overall_start) p.overall_start = t->start_time;
        if (t->end_time > p.overall_end) p.overall_end = t->end_time;
        if (t->sample_rate > 0.99)
            t->rate_code = int32_t(round_even(t->sample_rate));
        else if (t->sample_rate > 0)
            t->rate_code = -int32_t(round_even(1.0 / t->sample_rate));
    }
    if (set_view) {
        p.view_start = p.cursor_t1 = p.overall_start;
        p.view_end = p.cursor_t2 = p.overall_end;
    }
}

int64_t column_samples(TTrace& t) {
    // Each call moves the accumulator, so call it exactly once for a column. A ratio of 2.5 has
    // step 2 and fraction 0.5, giving 2, 3, 2, 3 samples. The threshold stays just below 1 because
    // sums such as ten times 0.1 fall short of it. With a negative step the count is returned
    // unchanged.
    int64_t n = t.samples_per_column;
    if (t.fractional && t.step > 0) {
        t.fraction_accumulator += t.rate_fraction;
        if (t.fraction_accumulator >= 0.9999) {
            t.fraction_accumulator -= 1;
            ++n;
        } else if (t.fraction_accumulator <= -0.9999) {
            t.fraction_accumulator += 1;
            --n;
        }
    }
    return n;
}

int64_t sample_columns(TTrace& t) {
    // The mirror of column_samples for steps below zero: a ratio of -2.5 has step -2 and fraction
    // -0.5, so a negative overflow adds a column and samples take 2, 3, 2, 3 columns. Call it once
    // for each sample.
    int64_t n = -t.step;
    if (t.fractional && t.step < 0) {
        t.fraction_accumulator += t.rate_fraction;
        if (t.fraction_accumulator >= 0.9999) {
            t.fraction_accumulator -= 1;
            --n;
        } else if (t.fraction_accumulator <= -0.9999) {
            t.fraction_accumulator += 1;
            ++n;
        }
    }
    return n;
}

namespace {

// The step of a trace whose rate differs from the reference's: the exact
// ratio r (samples per column, or minus columns per sample) and the samples
// read per column.
double rate_ratio(const TPlotState& p, const TTrace& t, const TTrace& ref, int64_t& per_column) {
    const int64_t sr = ref.step;
    double r;
    per_column = 1;
    if (p.options[kOptLockLowest]) {
        // Here q says how many times faster the trace is than the reference. With a reference step
        // of -4, a trace 20 times faster reads 5 samples per column; one only twice as fast gets
        // -2, two columns per sample.
        const double q = t.sample_rate / ref.sample_rate;
        if (sr > 0) {
            r = double(sr) * q;
            per_column = round_index(r);
        } else if (q + 0.0001 > double(-sr)) {
            r = q / double(-sr);
            per_column = round_index(r);
        } else {
            r = double(sr) / q;
        }
    } else {
        // Here q says how many times slower the trace is. Reference step 10 with q 4 gives 2.5
        // samples per column; step 5 with q 20 gives -4; step -2 with q 4 gives -8.
        const double q = ref.sample_rate / t.sample_rate;
        if (sr < 0) {
            r = double(sr) * q;
        } else if (double(sr) >= q) {
            r = double(sr) / q;
            per_column = round_index(r);
        } else {
            r = -(q / double(sr));
        }
    }
    return r;
}

// One computation from start to end; its single reader serves the traces in turn, so trace() sets
// it up anew for each.
class TComputation {
  public:
    TComputation(const TPlotShell& shell, TDataSelection& sel, const TComputeHooks& hooks)
        : shell_(shell), sel_(sel), p_(sel.plot), hooks_(hooks), reader_(shell, sel) {}

    TComputeResult run() {
        p_.previous_start = p_.view_start;
        p_.previous_end = p_.view_end;
        TTrace* ref = choose_reference(sel_);
        if (!ref || ref->sample_rate <= 0 || p_.plot_width <= 0) return TComputeResult::Done;
        // keep_step works once: the step, start and column count already stored are used again,
        // and the flag is cleared for the next computation.
        if (!p_.keep_step)
            fix_view(*ref);
        else
            p_.keep_step = false;

        shell_call(shell_.show_abort_button, true);
        shell_call(shell_.run_status_panel_timer, false);
        TComputeResult result = TComputeResult::Done;
        // After an abort the remaining traces are still emptied, because scales() goes over all of
        // them and needs columns and statistics that belong to this width.
        for (auto& t : sel_.traces)
            if (result == TComputeResult::Done)
                result = trace(*t, *ref);
            else
                not_reached(*t);
        shell_call(shell_.show_abort_button, false);
        shell_call(shell_.run_status_panel_timer, true);
        scales();
        return result;
    }

  private:
    void fix_view(TTrace& ref) {
        const double rate = ref.sample_rate;
        const int w = p_.plot_width;
        p_.snapped_start =
            ref.start_time + round_even((p_.view_start - ref.start_time) * rate) / rate;
        double n = (p_.view_end - p_.view_start) * rate;
        int64_t step;
        // Both roundings make the view fit the width. With 1000 columns, 300 samples give step -3
        // and 900 columns, and 2500 samples give step 3 and 833 columns, unless the extend option
        // fills the width. The lower limit on n prevents a division by zero.
        if (double(w) > n) {
            n = std::max(n, 0.0001);
            step = -round_index(w / n - 0.5);
            p_.seconds_per_column = 1 / (double(-step) * rate);
        } else {
            step = round_index(n / w + 0.5);
            p_.seconds_per_column = double(step) / rate;
        }
        p_.reference_samples = n;
        ref.step = step;
        ref.samples_per_column = std::max<int64_t>(step, 1);
        int64_t columns = step > 0 ? round_index(n / double(step)) : round_index(double(-step) * n);
        if (p_.options[kOptExtendWidth]) columns = w;
        p_.columns = int32_t(std::clamp<int64_t>(columns, 0, w));
        p_.view_start = p_.snapped_start;
        p_.view_end = p_.snapped_start + p_.columns * p_.seconds_per_column;
        ref.aligned_start = p_.view_start;
    }

    // The filter of one use with its up-sampling factor and settling length;
    // null when it cannot run.
    const TIirFilter* filter_use(const TIirFilter* f, const TTrace& t, int& factor,
                                 int64_t& settle) {
        factor = 1;
        settle = 0;
        if (!f) return nullptr;
        const double dr = design_rate(*f);
        if (dr <= 0) {
            shell_log(shell_,
                      "filter " + f->name + " has no design rate: not applied to " + name(t));
            return nullptr;
        }
        settle = filter_settling_samples(*f);
        factor = int(std::clamp<double>(round_even(dr / t.sample_rate), 0, 1000000));
        const bool show = shell_.g && shell_.g->show_record_times;
        if (dr < t.sample_rate && show)
            shell_log(shell_, "warning: filter " + f->name +
                                  " frequency response scaled by factor " +
                                  format_axis_number(t.sample_rate / dr) + " on " + name(t));
        if (factor > 1) {
            if (show)
                shell_log(shell_, "upsampling " + name(t) + " from " +
                                      format_axis_number(t.sample_rate) + "sps to filter " +
                                      f->name + " design rate " + std::to_string(f->rate_code));
            // Settling was counted at the design rate, but the caller needs trace samples. A
            // design rate of 100 on a 20 sps trace gives factor 5, so 500 samples become 100.
            settle /= factor;
        }
        return f;
    }

    static std::string name(const TTrace& t) { return t.row ? t.row->name : std::string(); }

    bool fast() const { return p_.options[kOptFastZoom] && p_.zoom_level == 1; }

    TComputeResult trace(TTrace& t, TTrace& ref) {
        const int w = p_.plot_width;
        t.rate_fraction = 0;
        t.columns.assign(size_t(w), TColumn{});
        t.fractional = 0;
        t.computed_columns = p_.columns;
        if (t.sample_rate <= 0) return TComputeResult::Done;
        if (&t != &ref) {
            if (t.sample_rate == ref.sample_rate) {
                t.step = ref.step;
                t.samples_per_column = ref.samples_per_column;
            } else {
                int64_t per_column = 1;
                const double r = rate_ratio(p_, t, ref, per_column);
                t.samples_per_column = std::max<int64_t>(per_column, 1);
                t.step = round_index(r);
                const double a = std::fabs(r);
                const double frac = a - std::floor(a);
                t.fractional = frac > 0.0001 && frac < 0.9999;
                if (p_.options[kOptPreserveTiming]) t.rate_fraction = r - double(t.step);
            }
        }
        t.mean = 0;
        t.maximum = -kValueLimit;
        t.minimum = kValueLimit;
        t.plotted_columns = 0;
        // The index of the sample nearest the view start. A 20 sps trace beginning 5 seconds after
        // it gives -100, which becomes a leading gap of 100 samples.
        const int64_t o = round_index((p_.snapped_start - t.start_time) * t.sample_rate);
        t.view_offset = o;
        t.first_sample_index = o > 0 ? o : 0;
        t.leading_gap = o > 0 ? 0 : -o;
        int64_t shift = 0;
        if (&t != &ref) {
            const double at = double(o) / t.sample_rate + t.start_time;
            const double d = ref.aligned_start - at;
            // The nearest sample can lie after the reference's first column. If it is 0.3 seconds
            // late with 0.1 seconds per column, drawing begins 3 columns further right;
            // aligned_start is then the time of column 0 for this trace.
            shift = std::max<int64_t>(0, -round_index(d / p_.seconds_per_column));
            shift = std::min<int64_t>(shift, p_.columns);
            t.aligned_start = at - double(shift) * p_.seconds_per_column;
        }

        int fg = 1, ft = 1;
        int64_t s = 0, st = 0;
        const TIirFilter* g = filter_use(p_.global_filter, t, fg, s);
        const TIirFilter* f = filter_use(t.trace_filter, t, ft, st);
        const int64_t settle = std::max(s, st);
        int64_t skip, pre, start;
        if ((!g && !f) || fast()) {
            skip = t.leading_gap;
            pre = 0;
            start = t.first_sample_index;
        } else if (settle <= t.first_sample_index) {
            // Enough samples lie before the view: first sample 500 and settling 120 start the
            // reading at 380, and the pre-roll of 120 is read and thrown away.
            skip = 0;
            pre = settle;
            start = t.first_sample_index - settle;
        } else if (t.leading_gap > 0) {
            skip = t.leading_gap;
            pre = 0;
            start = t.first_sample_index;
        } else {
            // Too few samples lie before the view, so the filter settles on what there is: with
            // first sample 50 the pre-roll is 50, from index 0.
            skip = 0;
            pre = t.first_sample_index;
            start = 0;
        }
        t.skip_count = skip;
        t.pre_roll = pre;
        t.filter_primed = 0;
        reader_.set_filters(g, fg, f, ft);
        reader_.start(start, t);
        t.fraction_accumulator = 0;
        TBlockRead discard;
        reader_.read_block(pre, discard);

        const int traces = int(sel_.traces.size());
        const bool device = shell_.g && shell_.g->device_mode;
        int64_t k = 0;
        int64_t ncols = t.step < 0 ? sample_columns(t) : 0;
        int64_t skipped = 0;
        double sum = 0;
        for (int l = 0; l < p_.columns; ++l) {
            const int64_t c = l - shift;
            if (c >= 0 && c % 64 == 0) {
                const int pc = int(round_even(double(c + (t.order - 1) * int64_t(w)) /
                                              (double(w) * traces) * 100));
                if (hooks_.progress) hooks_.progress(pc);
                if (!device && shell_.g && shell_.g->process_messages) shell_.g->process_messages();
                // Code run by process_messages may have given the columns another size; indexing
                // by l could then be out of bounds, so the work stops at once.
                if (t.columns.size() != size_t(w)) return TComputeResult::Aborted;
            }
            TColumn& col = t.columns[size_t(l)];
            double largest = -kValueLimit, smallest = kValueLimit;
            // What the column's rows show when it differs from its extremes.
            TBlockRead covered;
            // With a negative step only the first of a sample's columns carries its value; k
            // counts the columns since then.
            if (c < 0 || (t.step < 0 && k > 0)) {
                col.flags = kColumnEmpty;
            } else if (fast()) {
                uint8_t flags = 0;
                if (skipped < skip) {
                    skipped += column_samples(t);
                } else {
                    // One sample per column gives the values computed from
                    // the columns; the rows show every sample the column
                    // covers, so that a burst between the samples read, or
                    // a wave read at the same phase each time, still shows.
                    const int64_t n = column_samples(t);
                    // Must precede next(), which moves the reader past the first sample. next()
                    // and advance(n - 1) together pass n samples.
                    covered = reader_.peek_raw(n);
                    double v;
                    reader_.next(v, flags, true);
                    if (flags & kSampleValid) largest = smallest = v;
                    reader_.advance(n - 1);
                    if (reader_.index() > kMaxSampleIndex) {
                        platform::message_box(
                            "You cannot plot more than 2G samples on " + name(t) + ". " +
                                "Select a shorter duration and avoid spanning large time gaps" +
                                " with high sample rate data",
                            platform::MsgKind::error);
                        return aborted();
                    }
                }
                col.flags = flags;
            } else {
                int64_t n = column_samples(t);
                if (skipped < skip) {
                    // The gap may end inside a column: with 8 samples per column and a gap of 20,
                    // the third column skips 4 and reads 4.
                    const int64_t counted = std::min(n, skip - skipped);
                    skipped += counted;
                    n -= counted;
                }
                TBlockRead b;
                reader_.read_block(n, b);
                col.flags = b.flags;
                if (b.valid) {
                    largest = b.largest;
                    smallest = b.smallest;
                }
                if (shell_.g && shell_.g->abort_flag) return aborted();
            }
            if (col.flags & kColumnValid) {
                col.largest = largest;
                col.smallest = smallest;
                col.shown_largest = covered.valid ? covered.largest : largest;
                col.shown_smallest = covered.valid ? covered.smallest : smallest;
                // With this option only columns between the cursors, both included, count for the
                // mean and extremes, while valid columns outside them keep their values for
                // drawing.
                if (!p_.options[kOptCursorLimits] ||
                    (l >= p_.left_cursor && l <= p_.right_cursor)) {
                    sum += (largest + smallest) / 2;
                    t.maximum = std::max(t.maximum, largest);
                    t.minimum = std::min(t.minimum, smallest);
                    ++t.plotted_columns;
                }
            }
            if (c >= 0 && t.step < 0) {
                if (++k >= ncols) {
                    k = 0;
                    ncols = sample_columns(t);
                }
            }
        }
        finish_mean(t, sum);
        return TComputeResult::Done;
    }

    // A trace the computation did not reach after an abort: nothing to draw.
    void not_reached(TTrace& t) {
        t.columns.assign(size_t(p_.plot_width), TColumn{});
        t.computed_columns = p_.columns;
        t.plotted_columns = 0;
        t.mean = t.maximum = t.minimum = 0;
    }

    void finish_mean(TTrace& t, double sum) {
        if (t.plotted_columns > 0) {
            t.mean = sum / t.plotted_columns;
        } else {
            // Without a counted column the extremes would still hold the start limits and spoil
            // the scaling.
            t.mean = t.maximum = t.minimum = 0;
        }
        if (p_.options[kOptZero]) t.mean = 0;
    }

    TComputeResult aborted() {
        shell_log(shell_, "plot aborted");
        if (TTrace* t = sel_.current_trace) {
            // The columns done so far still count.
            double sum = 0;
            // trace() keeps its sum in a local variable, so the totals are rebuilt from the stored
            // columns.
            t->plotted_columns = 0;
            t->maximum = -kValueLimit;
            t->minimum = kValueLimit;
            for (int l = 0; l < p_.columns && size_t(l) < t->columns.size(); ++l) {
                const TColumn& col = t->columns[size_t(l)];
                if (!(col.flags & kColumnValid)) continue;
                sum += (col.largest + col.smallest) / 2;
                t->maximum = std::max(t->maximum, col.largest);
                t->minimum = std::min(t->minimum, col.smallest);
                ++t->plotted_columns;
            }
            finish_mean(*t, sum);
        }
        return TComputeResult::Aborted;
    }

    void scales() {
        double smallest = 800, largest_amplitude = 0;
        bool any = false;
        for (auto& t : sel_.traces) {
            t->amplitude =
                std::max(std::fabs(t->maximum - t->mean), std::fabs(t->minimum - t->mean));
            // The factor leaves a margin: amplitude 100 in a panel of 240 rows gives scale 1, so
            // the peak stands 100 rows from the middle out of 120. A flat trace takes the smallest
            // scale so far, or 800 at the start.
            const double v = 1.2 * t->amplitude;
            t->scale = v != 0 ? p_.panel_height / (2 * v) : smallest;
            smallest = any ? std::min(smallest, t->scale) : t->scale;
            any = true;
            largest_amplitude = std::max(largest_amplitude, t->amplitude);
        }
        if (p_.options[kOptLock])
            for (auto& t : sel_.traces) {
                t->scale = smallest;
                t->amplitude = largest_amplitude;
            }
        for (auto& t : sel_.traces) {
            const int n = std::min<int>(p_.columns, int(t->columns.size()));
            for (int l = 0; l < n; ++l) {
                TColumn& col = t->columns[size_t(l)];
                col.row_largest =
                    uint16_t(pixel_row(col.shown_largest - t->mean, t->scale, p_, *t));
                // A column covering one or more samples spans from its largest to its smallest
                // value; with a negative step it holds one sample, so both rows are the same.
                col.row_smallest =
                    t->step >= 1
                        ? uint16_t(pixel_row(col.shown_smallest - t->mean, t->scale, p_, *t))
                        : col.row_largest;
            }
        }
    }

    const TPlotShell& shell_;
    TDataSelection& sel_;
    TPlotState& p_;
    const TComputeHooks& hooks_;
    TSampleReader reader_;
};

} // namespace

TComputeResult compute_plot(const TPlotShell& shell, TDataSelection& sel,
                            const TComputeHooks& hooks) {
    return TComputation(shell, sel, hooks).run();
}

} // namespace tess
