// What the plot window does to its selection, apart from the window itself:
// zoom levels, removing a trace, gains, the read-out under the mouse and the
// lines that "Back to Hours" leaves for the hour selection.
#pragma once

#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// Zoom: at level 50 nothing (false); otherwise the cursor range becomes the
// view and the old one is kept on the zoom stack.
bool zoom_in(TDataSelection& sel);
// UnZoom: the view of the level below; false at level 1.
bool zoom_out(TDataSelection& sel);
// Zoom Level 1: the first view; false when already there.
bool zoom_first(TDataSelection& sel);

// Unlinks and frees a trace, finds the rate extremes again (keeping the
// view) and numbers the traces left 1, 2, ...
void remove_trace(TDataSelection& sel, const TTrace* trace);

// Gain steps of the spin buttons: up halves the gain (the plotted values
// double) unless it is below 0.002, down doubles it unless it is above 500.
bool gain_up(TStreamRow& row);
bool gain_down(TStreamRow& row);

// The trace whose panel holds the pointer and whose columns reach it.
TTrace* trace_at(TDataSelection& sel, int x, int y);
// The read-out of a trace at a column; empty when no value is near.
std::string readout_text(const TPlotShell& shell, const TDataSelection& sel, const TTrace& trace,
                         int x);

// The lines "Back to Hours" writes: each trace's name, then the count.
std::vector<std::string> back_to_hours_lines(const TDataSelection& sel);

} // namespace tess
