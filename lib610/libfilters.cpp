/*
 * Supplies the data path's filters: a decimating FIR that returns one output per several inputs, a
 * cascade of IIR sections run sample by sample, and block averages reported through a sink. Filter
 * descriptions are kept apart from running state, and the state points back to its description,
 * which must therefore stay in place while in use. An FIR state is created first and then fed
 * through fir_input; an IIR section needs its coefficients filled before create_iir_instance
 * copies them.
 */
#include "lib610/libfilters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/firtable.h"
#include "common/iirdesign.h"

namespace lib610 {

std::vector<TFirFilter> create_builtin_firs() {
    std::vector<TFirFilter> list(3);
    TFirFilter& dec10 = list[0];
    dec10.name = "DEC10";
    dec10.number = 0;
    dec10.taps = 400;
    // Half of taps - 1, as for the other two: (400 - 1) / 2 = 199.5, (389 - 1) / 2 = 194, (379 -
    // 1) / 2 = 189.
    dec10.delay = 199.5;
    dec10.coefficients.resize(400);
    // The table holds one half of a symmetric filter; coefficient k also goes to 399 - k, so 0
    // pairs with 399 and 199 with 200.
    for (int k = 0; k < 200; ++k)
        dec10.coefficients[size_t(k)] = dec10.coefficients[size_t(399 - k)] =
            fir::kDEC10Coefficients[k];
    TFirFilter& vlp = list[1];
    vlp.name = "VLP389";
    vlp.number = 1;
    vlp.taps = 389;
    vlp.delay = 194;
    vlp.coefficients.assign(fir::kVLP389Coefficients, fir::kVLP389Coefficients + 389);
    TFirFilter& ulp = list[2];
    ulp.name = "ULP379";
    ulp.number = 2;
    ulp.taps = 379;
    ulp.delay = 189;
    ulp.coefficients.assign(fir::kULP379Coefficients, fir::kULP379Coefficients + 379);
    for (TFirFilter& f : list)
        f.decimation = 10;
    return list;
}

void append_fir_list(std::vector<TFirFilter>& list, const std::vector<TFirFilter>& app) {
    for (const TFirFilter& f : app) {
        TFirFilter c = f;
        // Taps never exceed the coefficients present, so fir_output cannot read past them; a
        // negative count becomes 0, which fir_input treats as no filter.
        c.taps = std::clamp(c.taps, 0, std::min<int>(kMaxFirTaps, int(c.coefficients.size())));
        c.coefficients.resize(size_t(c.taps));
        if (c.name.size() > 31) c.name.resize(31);
        list.push_back(std::move(c));
    }
}

// The first match wins, so a filter listed earlier hides a later one of the same number. The
// pointer goes stale if the list reallocates.
const TFirFilter* find_fir(const std::vector<TFirFilter>& list, uint8_t number) {
    for (const TFirFilter& f : list)
        if (f.number == number) return &f;
    return nullptr;
}

TFirState create_fir_state(const TFirFilter& filter) {
    TFirState s;
    s.filter = &filter;
    s.input.assign(size_t(std::max(filter.taps, 1)), 0.0);
    s.count = s.write = std::max(filter.taps - 1, 0);
    return s;
}

double fir_output(TFirState& s) {
    const TFirFilter& f = *s.filter;
    double y = 0;
    for (int k = 0; k < f.taps; ++k)
        y += f.coefficients[size_t(k)] * s.input[size_t(k)];
    // A decimation factor beyond the window empties it rather than running off its start.
    int drop = std::clamp(f.decimation, 1, std::max(s.count, 1));
    std::memmove(s.input.data(), s.input.data() + drop, sizeof(double) * size_t(s.count - drop));
    s.count -= drop;
    s.write = s.count;
    return y;
}

bool fir_input(TFirState& s, double x, double& out) {
    if (!s.filter || s.filter->taps <= 0) return false;
    s.input[size_t(s.write)] = x;
    ++s.write;
    ++s.count;
    if (s.count < s.filter->taps) return false;
    out = fir_output(s);
    return true;
}

void fir_wait_one(TFirState& s) {
    if (!s.filter || s.filter->taps <= 0) return;
    // The next input then lands in the last slot and completes the window. Slots between the old
    // count and here keep whatever they last held.
    s.count = s.write = s.filter->taps - 1;
}

bool fill_iir_coefficients(TIirSection& s) {
    TIirCoefficients c;
    const bool designed = design_iir_section(s.poles, s.ratio, s.high_pass, c);
    std::copy(c.b.begin(), c.b.end(), s.num);
    std::copy(c.a.begin(), c.a.end(), s.den);
    return designed;
}

void create_iir_instance(TIirInstance& inst, const TIirFilter& filter, int rate) {
    inst = TIirInstance{};
    inst.filter = &filter;
    inst.section_count = std::clamp(filter.section_count, 0, kMaxIirSections);
    for (int i = 0; i < inst.section_count; ++i) {
        const TIirSection& s = filter.sections[i];
        TIirInstance::Section& d = inst.sections[i];
        // Order 0 leaves iir_filter just b[0] * x, with no history, so a bad pole count cannot
        // index past the arrays.
        d.order = (s.poles >= 1 && s.poles <= kMaxIirPoles) ? s.poles : 0;
        std::copy(std::begin(s.num), std::end(s.num), d.b);
        std::copy(std::begin(s.den), std::end(s.den), d.a);
        // The gain goes into the first section's numerator only, so the cascade applies it once.
        if (i == 0)
            for (double& b : d.b)
                b *= filter.gain;
    }
    inst.output.assign(size_t(std::max(rate, 1)), 0.0);
}

double iir_filter(TIirInstance& inst, double x) {
    for (int i = 0; i < inst.section_count; ++i) {
        TIirInstance::Section& s = inst.sections[i];
        const int n = s.order;
        // Shifts from the oldest end, so no value is overwritten before it has moved.
        for (int k = n; k > 0; --k)
            s.x[k] = s.x[k - 1];
        s.x[0] = x;
        double y = 0;
        for (int k = 0; k <= n; ++k)
            y += s.b[k] * s.x[k];
        // y has not been shifted yet, so y[k - 1] is the output k samples back. a[0] is not read:
        // the recursion takes it as 1.
        for (int k = 1; k <= n; ++k)
            y -= s.a[k] * s.y[k - 1];
        for (int k = n; k > 0; --k)
            s.y[k] = s.y[k - 1];
        s.y[0] = y;
        x = y;
    }
    return x;
}

void average_sample(TAveraging& avg, int32_t block, const std::string& queue_name, double filtered,
                    double raw, double data_time, const TDataMessageSink& sink) {
    // The mean comes from the raw values, RMS and peak from the filtered ones. For block 2, raw 10
    // and 20 with filtered 3 and -4 give mean 15, RMS sqrt(25 / 2) = 3.536 and peak 4.
    avg.sum += raw;
    avg.sum_squares += filtered * filtered;
    avg.peak = std::max(avg.peak, std::fabs(filtered));
    ++avg.count;
    if (block <= 0 || avg.count < block) return;
    avg.mean = avg.sum / block;
    double rms = std::sqrt(avg.sum_squares / block);
    char text[64];
    std::snprintf(text, sizeof text, "%12.3f%12.3f%12.3f", avg.mean, rms, avg.peak);
    if (sink) sink(125, data_time, queue_name + ":" + text);
    // The mean is left out of the reset, so the last block's value stays readable while the next
    // one gathers.
    avg.sum = avg.sum_squares = avg.peak = 0;
    avg.count = 0;
}

} // namespace lib610
