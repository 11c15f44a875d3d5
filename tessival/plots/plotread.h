// The trace sample reader: walks the current trace of a selection sample by
// sample, marks gaps, runs the plot's global IIR filter and the trace's own
// filter (up-sampled to a filter's design rate where the trace is slower)
// and scales by the stream's gain. The plot, the spectrum and the ASL output
// read samples only through it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tessival/data/iirfilter.h"
#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// One section of a filter: the output for input x (the histories move on).
double run_section(TIirSection& section, double x);
// The cascade's output; the input unchanged without sections.
double run_filter(TIirFilter& filter, double x);
// A section passes too little of a constant to count as low-pass.
bool filter_blocks_dc(const TIirFilter& filter);
// Sets the state as if the value had been applied for ever.
void prime_filter(TIirFilter& filter, double value);
// Samples the filter needs to settle after a unit step (at most 100000).
// Works on a copy: the filter's own state stays as it was.
int64_t filter_settling_samples(TIirFilter filter);
// The filter's design rate in samples per second (0 without one).
double design_rate(const TIirFilter& filter);

// Flags of a delivered sample: 0 for a gap, else bit 7 with the quality
// bits 5-6 of the sample word.
constexpr uint8_t kSampleValid = 0x80;

// The reader's totals over a block of samples.
struct TBlockRead {
    double largest = 0, smallest = 0;
    uint8_t flags = 0; // OR of the samples' flags
    bool valid = false;
};

class TSampleReader {
  public:
    TSampleReader(const TPlotShell& shell, TDataSelection& sel);

    // The filters of the current trace with their up-sampling factors.
    // Each use keeps its own state, primed on the trace's first sample.
    void set_filters(const TIirFilter* global, int global_factor, const TIirFilter* own,
                     int own_factor);
    // start_trace_read: makes the trace current and starts at index start.
    void start(int64_t start, TTrace& trace);
    // next_trace_sample: the next sample's value and flags.
    void next(double& value, uint8_t& flags, bool raw);
    // count samples in a row, keeping their extremes and flags; the same as
    // count calls of next() (without raw), only faster when no filter runs.
    void read_block(int64_t count, TBlockRead& out);
    // The raw extremes and flags of the count samples from the index on,
    // without reading them: the index, the progress lines and the filters
    // stay as they are (fast mode).
    TBlockRead peek_raw(int64_t count) const;
    // Moves the index on without reading (fast mode).
    void advance(int64_t count) { sel_.plot.sample_index += count; }
    int64_t index() const { return sel_.plot.sample_index; }
    bool filtering() const { return global_ != nullptr || own_ != nullptr; }

  private:
    uint32_t fetch();
    void progress();
    void skip_to_end(int64_t count);
    double upsampled(TIirFilter& f, double v, int factor);

    const TPlotShell& shell_;
    TDataSelection& sel_;
    TTrace* trace_ = nullptr;
    TIirFilter global_work_{}, own_work_{};
    const TIirFilter* global_ = nullptr;
    const TIirFilter* own_ = nullptr;
    int fg_ = 1, ft_ = 1;
    std::vector<double> weights_g_, weights_t_;
    double weight_sum_g_ = 1, weight_sum_t_ = 1;
};

} // namespace tess
