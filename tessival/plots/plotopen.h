// From the confirmed hour selection to a plot: the traces of the counted
// rows, reading them one after another, and the plot's starting state.
#pragma once

#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// Confirmation: one zero-filled trace per counted row, in table order, with
// its first selected hour and the hours it spans.
void build_traces(const TPlotShell& shell, TDataSelection& sel);

enum class TReadResult : uint8_t { Done = 0, Aborted = 1 };
// Reads every trace, one after another (not in device mode). With plot set,
// a trace without data, or without a sample rate, is dropped.
TReadResult read_traces(const TPlotShell& shell, TDataSelection& sel, bool plot);

// A fresh plot's state: the view over all traces at zoom level 1, the option
// defaults, no filter, and the filter table filled from the shell's list.
// Returns the captions of the filters placed (at most 48).
std::vector<std::string> prepare_plot(const TPlotShell& shell, TDataSelection& sel, int plot_index);
// "name - description", cut to 80 characters.
std::string filter_caption(const TIirFilter& filter);

// The heap's bytes in use.
int64_t heap_in_use(const TPlotShell& shell);

} // namespace tess
