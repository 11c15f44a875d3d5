// The plot computation: fixes the view on the reference trace's sample
// grid, works out how many samples of each trace fall into a pixel column
// (or how many columns one sample spans), runs the samples through the
// sample reader with filter pre-roll, keeps each column's extremes and turns
// them into pixel rows of each trace's panel.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// Rounding of the plot: halves go to the even neighbour.
inline double round_even(double x) {
    return std::nearbyint(x);
}

// Panel geometry from the plot size and the line height.
void lay_out_panels(TDataSelection& sel);
// The reference trace: the highest-rate one, or the lowest with "Lock to
// Lowest Rate".
TTrace* choose_reference(TDataSelection& sel);
// Widens a view holding fewer than 10 reference samples to 12.
void widen_short_view(TDataSelection& sel);
// Highest- and lowest-rate traces, the overall time range and each trace's
// rate code; with set_view the view and cursor times become that range.
void find_rate_extremes(TDataSelection& sel, bool set_view);

// Samples to read for the next column; columns for the next sample.
int64_t column_samples(TTrace& trace);
int64_t sample_columns(TTrace& trace);

struct TComputeHooks {
    // Every 64 columns: the percentage done (status line 2 or the printing
    // progress bar).
    std::function<void(int percent)> progress;
};

enum class TComputeResult : uint8_t { Done = 0, Aborted = 1 };

// The computation itself; the caller has laid out the panels.
TComputeResult compute_plot(const TPlotShell& shell, TDataSelection& sel,
                            const TComputeHooks& hooks);

} // namespace tess
