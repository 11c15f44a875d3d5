/*
 * Turns the traces of the selected window into a numbered pool, and then turns up to seven rows
 * that refer to pool numbers into sample arrays, spectra and a printed listing. The pool is filled
 * first; its entries point at the selection's traces, so the selection must stay in place until
 * the calculation returns. Each usable row gets one slot, which is written with the observed trace
 * and, when the row names a model, reduced by the model times its gain. Samples come through the
 * sample reader when a filter is active, and otherwise mostly straight from the trace's words.
 * Filling also changes the traces' own reading state.
 */
#include "tessival/spectra/specpool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/textutil.h"
#include "tessival/data/utils.h"
#include "tessival/plots/plotread.h"
#include "tessival/spectra/imports.h"

namespace tess {

namespace {

using textutil::trim;

// The 14 characters are a minimum width, not a limit: a longer name is returned whole.
std::string pad_left14(const std::string& s) {
    return s.size() >= 14 ? s : std::string(14 - s.size(), ' ') + s;
}

// The sample reader writes its progress line every 10,000,000 samples read.
constexpr int64_t kReaderProgressEvery = 10000000;

// In the default rounding mode ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int64_t round_even(double v) {
    return int64_t(std::nearbyint(v));
}

// Falls back to "DS" at every step that can fail: no shared state, no row, a dataset index out of
// range, an empty dataset place or a blank description.
std::string dataset_description(const TPlotShell& shell, const TTrace& t) {
    if (!shell.g || !t.row) return "DS";
    const auto& act = shell.g->active_datasets;
    const int k = t.row->dataset;
    if (k < 0 || size_t(k) >= act.size() || !act[size_t(k)]) return "DS";
    const auto& h = act[size_t(k)]->header;
    std::string d;
    // The description ends at the first zero byte or after 256 bytes, whichever comes first, so it
    // needs no terminator.
    for (size_t i = 48; i < 304 && h[i]; ++i)
        d += char(h[i]);
    d = trim(d, textutil::kBlanksTabs);
    return d.empty() ? "DS" : d;
}

// How a word becomes a value: over the row's gain when the trace has a row.
// Over a power of two (1 the most common) the product with its reciprocal is
// the same number as the quotient, and costs a fraction of a division.
struct TWordScale {
    // None is for a trace without a row; its sample values are then used unscaled and `by` is not
    // read.
    enum { None, Times, Over } how = None;
    double by = 1;
};

TWordScale word_scale(const TTrace& t) {
    if (!t.row) return {};
    const double gain = double(t.row->gain);
    int e = 0;
    // frexp gives exactly 0.5 only for positive powers of two: 8 is 0.5 * 2^4, so `by` becomes
    // 0.125. Both the gain and its reciprocal must be normal numbers, or the product could differ
    // from the quotient. Other gains, such as 3 or a negative one, are divided by.
    if (std::isfinite(gain) && std::frexp(gain, &e) == 0.5 && std::isnormal(gain) &&
        std::isnormal(1.0 / gain))
        return {TWordScale::Times, 1.0 / gain};
    return {TWordScale::Over, gain};
}

// The one-word form of the scalings that words_into picks once per call. The two must agree,
// because this one supplies the trace's last value after a direct read.
inline double scaled_value(uint32_t word, const TWordScale& s) {
    const double value = sample_value(word);
    switch (s.how) {
    case TWordScale::Times:
        return value * s.by;
    case TWordScale::Over:
        return value / s.by;
    default:
        return value;
    }
}

// The stretches without a gap word (nearly all), in loops without branches
// over arrays the compiler knows apart, so that it vectorises them.
constexpr int64_t kStretch = 1024;

// ORs the whole stretch together so that one gap test can stand for 1024. This needs a gap test
// that stays true when more bits are set; a false alarm would only send the stretch down the
// slower path.
uint32_t stretch_bits(const uint32_t* __restrict w) {
    uint32_t bits = 0;
    for (int64_t k = 0; k < kStretch; ++k)
        bits |= w[k];
    return bits;
}

// Expects exactly kStretch words without a gap, and arrays that do not overlap, as __restrict
// promises. The term is subtracted, so a factor of -1 adds: value 12 with mean 2 gives +10.
template <bool Overwrite, class Scale>
void stretch_into(const uint32_t* __restrict w, double* __restrict target, double mean,
                  double factor, Scale scale) {
    for (int64_t k = 0; k < kStretch; ++k) {
        const double value = scale(double(sample_value(w[k])));
        target[k] = (Overwrite ? 0.0 : target[k]) - (value - mean) * factor;
    }
}

// target[k] for the count words of t from first on, as the reader's values:
// with Overwrite the slot's values are written as if they had been 0, a gap
// word gives 0 (and without it adds nothing). The index of the last word
// that is not a gap, -1 when all are.
template <bool Overwrite>
int64_t words_into(const TTrace& t, int64_t first, int64_t count, double* target,
                   const TWordScale& by, double factor) {
    // Nothing is checked against the array's size here: the caller must pass a range that lies
    // wholly within the trace's words.
    const uint32_t* w = t.samples.data() + first;
    const double mean = t.mean;
    int64_t last = -1;
    // Taking the scale as a generic parameter gives each kind of scaling its own compiled loop, so
    // the choice is made once per call and not once per word.
    auto run = [&](auto scale) {
        // The word-by-word path, for stretches that hold a gap and for the remainder shorter than
        // a stretch.
        auto each = [&](int64_t k0, int64_t k1) {
            for (int64_t k = k0; k < k1; ++k) {
                const uint32_t word = w[k];
                if (is_gap_word(word)) {
                    if (Overwrite) target[k] = 0;
                    continue;
                }
                const double value = scale(double(sample_value(word)));
                target[k] = (Overwrite ? 0.0 : target[k]) - (value - mean) * factor;
                last = k;
            }
        };
        int64_t k0 = 0;
        // With count 2500 this handles words 0 to 2047 as two stretches and leaves 452 for the
        // call after the loop.
        for (; k0 + kStretch <= count; k0 += kStretch) {
            if (is_gap_word(stretch_bits(w + k0))) {
                each(k0, k0 + kStretch);
                continue;
            }
            stretch_into<Overwrite>(w + k0, target + k0, mean, factor, scale);
            // The stretch has no gap, so its final word is also the last valid one so far.
            last = k0 + kStretch - 1;
        }
        each(k0, count);
    };
    switch (by.how) {
    case TWordScale::Times:
        if (by.by == 1.0)
            run([](double v) { return v; }); // the same number
        else
            run([s = by.by](double v) { return v * s; });
        break;
    case TWordScale::Over:
        run([s = by.by](double v) { return v / s; });
        break;
    default:
        run([](double v) { return v; });
    }
    // `last` counts from `first`; the caller indexes the trace's whole word array, hence the sum.
    return last < 0 ? -1 : first + last;
}

} // namespace

// Gives "location-channel", or the channel alone without a location. With several active datasets
// in dataset mode, "network-station/" goes in front, since the short name could then occur twice.
std::string format_trace_name(const TPlotShell& shell, const TTrace& t) {
    if (!t.row) return "";
    std::string name =
        t.row->location.empty() ? t.row->channel : t.row->location + "-" + t.row->channel;
    const bool several = shell.g && shell.g->dataset_mode && shell.g->active_datasets.size() > 1;
    if (several)
        name = trim(t.network, textutil::kBlanksTabs) + "-" +
               trim(t.station, textutil::kBlanksTabs) + "/" + name;
    return name;
}

std::string format_slot_label(const TPlotShell& shell, const TTrace& t, int sensor,
                              bool dataset_names) {
    // Device mode wins over dataset_names.
    std::string source;
    if (shell.g && shell.g->device_mode)
        source = "WEB";
    else if (dataset_names)
        source = dataset_description(shell, t);
    else
        source = "DS";
    // math_label later takes this text apart at "," and ":", so the order name, source, sensor
    // must stay. A trace filter's name and "@" become part of the third field.
    std::string label = pad_left14(format_trace_name(shell, t)) + "," + source + ":";
    if (t.trace_filter) label += t.trace_filter->name + "@";
    return label + sensor_type_name(sensor);
}

// Takes name and source from the observed label, but the third field from the model: "00-BHZ,DS:X"
// and "10-BHZ,WEB:Y" give "(00-BHZ)-(10-BHZ),DS:Y".
std::string math_label(const std::string& observed, const std::string& model) {
    return "(" + label_field(observed, 1) + ")-(" + label_field(model, 1) + ")," +
           label_field(observed, 2) + ":" + label_field(model, 3);
}

void fill_waveform_pool(const TPlotShell& shell, TDataSelection& sel, TSpectrumPool& pool,
                        const std::function<void(const std::string&)>& report) {
    pool = TSpectrumPool{};
    const double S = sel.plot.previous_start, E = sel.plot.previous_end;
    for (auto& tp : sel.traces) {
        if (pool.entries.size() >= kMaxSpectrumTraces) break;
        TTrace& t = *tp;
        const double fs = t.sample_rate;
        // Written as !(fs > 0) so that NaN is caught as well as zero and negative rates.
        if (!(fs > 0) || !std::isfinite(fs) || fs > 1e9) {
            // A damaged record's rate: every later step divides by it.
            if (report)
                report("sample rate of " + format_trace_name(shell, t) +
                       " is not usable: not taken for spectra");
            continue;
        }
        // `d` is the window start as an index into the trace, negative when the trace begins
        // later; `e` counts both end samples. At 100 Hz, with the window from 2 s to 12 s after
        // the trace's start, d is 200 and e is 1200 - 200 + 1 = 1001.
        const double d = std::nearbyint(fs * (S - t.start_time));
        const double e = std::nearbyint((E - t.start_time) * fs) - d + 1;
        // The bounds keep both numbers within int32_t for the casts below, and the negated test
        // also drops NaN.
        if (!(e >= 1) || e > 2e9 || std::abs(d) > 2e9) continue;
        // The count alone does not tell whether the trace has samples in
        // the window: a trace wholly before or after it is skipped too.
        if (d + e <= 0 || d >= double(t.sample_count)) continue;
        TPoolEntry entry;
        entry.trace = &t;
        entry.count = int32_t(e);
        entry.start = int32_t(d);
        entry.name = format_trace_name(shell, t);
        // The headers come from the first accepted trace, not the first in the selection. Its 1001
        // samples at 100 Hz would show as "10.01s".
        if (pool.entries.empty()) {
            pool.start_header = format_seconds(S);
            pool.start_value = S;
            pool.duration_header = format_fixed(e / fs, 3, 2) + "s";
        }
        pool.entries.push_back(std::move(entry));
    }
}

// Blank, partly numeric or non-finite text counts as a gain of 1, so "2x" gives 1, not 2. Zero and
// negative numbers are accepted as they are.
double read_gain(const std::string& text) {
    const std::string t = trim(text, textutil::kBlanksTabs);
    if (t.empty()) return 1.0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return 1.0;
    return v;
}

// Row numbers count from 1; any number outside the pool means no entry. Without an observed entry
// the caption is empty, without a model it is the observed comment alone. A gain of 2.5 gives "A -
// (2.5)[B]"; a gain of 1, also from unreadable text, is left out.
std::string math_caption(const TSpectrumPool& pool, const TMathRow& row) {
    auto entry = [&](int k) -> const TPoolEntry* {
        return (k >= 1 && size_t(k) <= pool.entries.size()) ? &pool.entries[size_t(k - 1)]
                                                            : nullptr;
    };
    const TPoolEntry* obs = entry(row.observed);
    if (!obs) return "";
    const TPoolEntry* model = entry(row.model);
    if (!model) return obs->comment;
    std::string c = obs->comment + " - ";
    const double g = read_gain(row.gain);
    if (g != 1.0) c += "(" + format_general(g, 4) + ")";
    return c + "[" + model->comment + "]";
}

void fill_slot_samples(const TPlotShell& shell, TDataSelection& sel, TSpectrumTrace& slot,
                       const TPoolEntry& entry, double factor, bool overwrite) {
    TTrace& t = *entry.trace;
    // Prepares one filter: a null filter or one without a positive design rate is not used. `up`
    // is the ratio of design rate to trace rate, and the settling length is converted to trace
    // samples: 200 Hz over 50 Hz gives 4, so 800 becomes 200.
    auto use = [&](const TIirFilter* f, int& up, int64_t& settle) -> const TIirFilter* {
        up = 1;
        settle = 0;
        if (!f) return nullptr;
        const double dr = design_rate(*f);
        if (!(dr > 0)) return nullptr;
        settle = filter_settling_samples(*f);
        up = int(std::clamp<double>(double(round_even(dr / t.sample_rate)), 1, 1000000));
        if (up > 1) settle /= up;
        return f;
    };
    int fg = 1, ft = 1;
    int64_t sg = 0, st = 0;
    const TIirFilter* g = use(sel.plot.global_filter, fg, sg);
    const TIirFilter* f = use(t.trace_filter, ft, st);
    // One run-in serves both filters, so the longer is taken. With settle 200, a start of 150
    // gives a run-in of 150, and a negative start gives none.
    const int64_t settle = (g || f) ? std::max(sg, st) : 0;
    // Settling starts before the window as far as the trace allows.
    const int64_t pre = std::clamp<int64_t>(entry.start, 0, settle);
    TSampleReader reader(shell, sel);
    reader.set_filters(g, fg, f, ft);
    t.filter_primed = 0;
    reader.start(entry.start - pre, t);
    double v;
    uint8_t flags;
    // These values are dropped; the reads only bring the filters to a settled state at the
    // window's first sample.
    for (int64_t k = 0; k < pre; ++k)
        reader.next(v, flags, false);
    // The slot was sized for the observed trace, and a model's count may differ, so the shorter
    // length limits the writing.
    const int32_t n = std::min<int32_t>(entry.count, int32_t(slot.samples.size()));
    double* target = slot.samples.data();
    auto put = [&](int32_t i, double value, bool missing) {
        // A missing sample (a gap, or before the trace) adds nothing.
        if (missing) {
            if (overwrite) target[i] = 0;
            return;
        }
        target[i] = (overwrite ? 0.0 : target[i]) - (value - t.mean) * factor;
    };
    int32_t i = 0;
    if (!reader.filtering()) {
        // Without a filter a sample's value is its word over the gain: the
        // words are read straight from the trace, and the reader reads only
        // the sample that brings it to each of its progress points and the
        // last one, so that its lines, its index and the trace's last value
        // are as if it had read them all.
        const int64_t every = kReaderProgressEvery;
        const TWordScale by = word_scale(t);
        bool seen = false;
        double last = 0;
        while (i < n) {
            const int64_t at = reader.index();
            // The reader's next point: the first multiple of `every` that
            // its index reaches after a read.
            const int64_t x = at + 1;
            // Rounds x up to a multiple of `every`. Integer division truncates toward zero, so
            // negative indexes need their own form: 9,999,991 goes to 10,000,000 and -5 goes to 0.
            const int64_t point = x >= 0 ? (x + every - 1) / every * every : -(-x / every * every);
            // Leaves one sample for the reader in each round: the one that brings it to the point,
            // or the last of the window. From index 9,999,990 at most 9 are direct.
            const int64_t direct = std::min<int64_t>(n - 1 - i, point - at - 1);
            // Before and after the trace's words: missing samples.
            const int64_t inside0 = std::clamp<int64_t>(-at, 0, direct);
            // Splits the direct part into missing, present and missing. With at = -30, 500 words
            // and direct = 999, the first 30 are missing, words 0 to 499 are read, and the
            // remaining 469 are missing.
            const int64_t inside1 = std::clamp<int64_t>(t.sample_count - at, inside0, direct);
            for (int64_t k = 0; k < inside0; ++k)
                put(i++, 0, true);
            if (inside1 > inside0) {
                const int64_t got = overwrite
                                        ? words_into<true>(t, at + inside0, inside1 - inside0,
                                                           target + i, by, factor)
                                        : words_into<false>(t, at + inside0, inside1 - inside0,
                                                            target + i, by, factor);
                // -1 means that the whole run was gaps; an earlier valid value then stays the last
                // one.
                if (got >= 0) {
                    seen = true;
                    last = scaled_value(t.samples[size_t(got)], by);
                }
                i += int32_t(inside1 - inside0);
            }
            for (int64_t k = inside1; k < direct; ++k)
                put(i++, 0, true);
            // The reader must skip the directly read samples before next, or it would return one
            // of them again.
            reader.advance(direct);
            reader.next(v, flags, false);
            put(i, v, flags == 0);
            if (flags != 0) seen = false; // the reader's own value stands
            ++i;
        }
        if (seen) t.current_value = last;
    } else {
        // A filter's output depends on the samples before it, so here every sample has to pass
        // through the reader in order.
        for (; i < n; ++i) {
            reader.next(v, flags, false);
            put(i, v, flags == 0);
        }
    }
    // The array may still hold an earlier calculation's values. Only the overwriting fill clears
    // the tail; a model added afterwards leaves it alone.
    if (overwrite) std::fill(slot.samples.begin() + n, slot.samples.end(), 0.0);
}

// Checks the rows and rates first, then fills the slots, offers the preview, computes and lists.
// `ran` stays false on an early return or an abort.
TCalcResult calculate_spectra(const TPlotShell& shell, TDataSelection& sel,
                              const TSpectrumPool& pool, const std::array<TMathRow, 7>& rows,
                              const std::array<std::string, 7>& captions, TCalcOptions& o,
                              tanspectrumgroup& results) {
    TCalcResult out;
    std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
    std::array<const TPoolEntry*, kMaxSpectrumTraces> models{};
    std::array<const TPoolEntry*, kMaxSpectrumTraces> sources{};
    int t = 0;
    auto entry = [&](int k) -> const TPoolEntry* {
        return (k >= 1 && size_t(k) <= pool.entries.size()) ? &pool.entries[size_t(k - 1)]
                                                            : nullptr;
    };
    // Unusable rows leave no hole: `t` counts the filled slots, while the caption is still taken
    // by row number. A row that subtracts a trace from itself is skipped; one whose model number
    // is outside the pool becomes a plain waveform.
    for (size_t r = 0; r < rows.size(); ++r) {
        const TPoolEntry* obs = entry(rows[r].observed);
        if (!obs || rows[r].model == rows[r].observed) continue;
        TSpectrumTrace& s = slots[size_t(t)];
        s.source = obs->trace;
        s.sample_count = obs->count;
        s.start_index = obs->start;
        s.sensor_type = obs->sensor;
        s.comment = captions[r];
        if (const TPoolEntry* m = entry(rows[r].model)) {
            s.math_model = rows[r].model;
            s.math_gain = read_gain(rows[r].gain);
            models[size_t(t)] = m;
        }
        sources[size_t(t)] = obs;
        ++t;
    }
    // 3. One common rate.
    double rate = 0;
    // Rates are compared in whole millionths of a hertz, so tiny rounding differences pass: 100
    // and 100.0000001 agree, 100.00001 does not.
    for (int k = 0; k < t; ++k) {
        const double r = slots[size_t(k)].source->sample_rate;
        if (k == 0)
            rate = r;
        else if (std::llround(r * 1e6) != std::llround(rate * 1e6)) {
            report_line("all traces for spectral analysis must be sampled at the same rate");
            return out;
        }
    }
    if (t == 0) return out;
    if (!(rate > 0)) {
        report_line("sample rate must be above 0 for spectral analysis");
        return out;
    }
    report_line("calculating spectra...");
    // Cleared only after the checks above, so a refused calculation leaves the earlier spectra in
    // place.
    results.clear();
    int32_t n = 0;
    for (int k = 0; k < t; ++k) {
        TSpectrumTrace& s = slots[size_t(k)];
        s.slot_number = k + 1;
        s.name = format_slot_label(shell, *s.source, s.sensor_type, o.dataset_names);
        // The ten extra elements lie past the window and are set to zero by the first fill.
        const size_t size = size_t(s.sample_count) + 10;
        // A kept array grows to the longest window; kept or new, it is
        // written, not cleared, by the slot's first fill.
        if (o.buffers) s.samples.swap(o.buffers->samples[size_t(k)]);
        s.samples.resize(size);
    }
    for (int k = 0; k < t; ++k) {
        TSpectrumTrace& s = slots[size_t(k)];
        if (const TPoolEntry* m = models[size_t(k)]) {
            const std::string model_label =
                format_slot_label(shell, *m->trace, m->sensor, o.dataset_names);
            s.name = math_label(s.name, model_label);
            report_line("WAVEFORM MATH " + trim(s.name, textutil::kBlanksTabs));
            // The order matters: the first call overwrites whatever the array held, and the second
            // subtracts from the result. Swapped, the model would be lost.
            fill_slot_samples(shell, sel, s, *sources[size_t(k)], -1, true);
            fill_slot_samples(shell, sel, s, *m, s.math_gain);
        } else {
            report_line("WAVEFORM " + trim(s.name, textutil::kBlanksTabs));
            fill_slot_samples(shell, sel, s, *sources[size_t(k)], -1, true);
        }
        n = s.sample_count;
    }
    // The preview works on the filled slots and needs their rate set first. A true result from
    // run_preview skips the computation.
    if (o.preview && o.run_preview) {
        for (int k = 0; k < t; ++k)
            slots[size_t(k)].sample_rate = rate;
        if (o.pump) o.pump();
        out.aborted = o.run_preview(slots);
    }
    if (!out.aborted) {
        compute_spectra(slots, t, n, o.zoom, o.kaiser, o.log_bands, rate, results,
                        o.bins_per_decade, o.linear_bands);
        out.ran = true;
    }
    // Used arrays go back to the caller's buffers for the next run, after an abort too. Swapping
    // with an empty array releases the memory still held here, before the listing starts.
    for (size_t k = 0; k < slots.size(); ++k) {
        TSpectrumTrace& s = slots[k];
        if (o.buffers && k < size_t(t)) s.samples.swap(o.buffers->samples[k]);
        TSampleArray().swap(s.samples);
    }

    // The listing.
    auto no_data = [&] { return o.no_data && o.no_data(); };
    int band_lines = 0;
    // Returns true when the listing of the current record should stop. The count runs on across
    // all records, so the pump gets its turn every 100 band lines, and no_data is asked again
    // after each line.
    auto band_line_pause = [&] {
        if (++band_lines % 100 == 0 && o.pump) o.pump();
        return no_data();
    };
    if (out.ran) {
        for (auto& r : results.singles) {
            if (r.band_count <= 0) continue;
            if (o.pump) o.pump();
            report_line("");
            report_line(r.name_a + "  rms: " + format_general(r.rms, 5));
            if (!no_data()) {
                report_line("ncoef      bctrmHz bwidmHz  APSD   Instr");
                for (int b = 0; b < r.band_count; ++b) {
                    const TSpectrumBand& x = r.bands[size_t(b)];
                    // The centre is multiplied by 1000 for the mHz column, so 0.02 prints as
                    // 20.0000; the width is printed as stored.
                    report_line(format_fixed(x.ncoef, 5, 0) + " " +
                                format_fixed(x.centre * 1000.0, 12, 4) + " " +
                                format_fixed(x.width, 7, 3) + " " + format_fixed(x.apsd, 6, 1) +
                                " " + format_fixed(x.instr_a, 6, 1));
                    if (band_line_pause()) break;
                }
            }
        }
        for (auto& r : results.pairs) {
            if (r.band_count <= 0) continue;
            report_line("");
            report_line(r.name_a + r.name_b + "  cor: " + format_general(r.correlation, 5));
            if (!no_data()) {
                report_line("ncoef      bctrmHz bwidmHz      phase  coherence   APSD   BPSD   "
                            "AnPSD  BnPSD  EqnPSD SRatioA SRatioP");
                for (int b = 0; b < r.band_count; ++b) {
                    const TSpectrumBand& x = r.bands[size_t(b)];
                    std::string l =
                        format_fixed(x.ncoef, 5, 0) + " " + format_fixed(x.centre * 1000.0, 12, 4) +
                        " " + format_fixed(x.width, 7, 3) + "  " + format_fixed(x.phase, 9, 4) +
                        " " + format_fixed(x.coherence, 5, 10);
                    // The order of these seven values must match the column titles above, from
                    // APSD to SRatioP.
                    for (float v :
                         {x.apsd, x.bpsd, x.anpsd, x.bnpsd, x.eqnpsd, x.sratio_a, x.sratio_p})
                        l += " " + format_fixed(v, 6, 1);
                    report_line(l);
                    if (band_line_pause()) break;
                }
            }
        }
        // Built once the results are complete, because it also gives each listed record its legend
        // index.
        out.items = build_spectrum_items(results);
    }
    report_line("");
    report_line(out.aborted ? "spectra calculation aborted" : "spectra done");
    return out;
}

} // namespace tess
