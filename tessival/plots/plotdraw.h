// The plot's picture from the computed columns: panels, midlines, ticks,
// gap and pick marks, scale bars and labels, the traces as vertical strokes
// between column extremes in the colours of their samples' quality, the
// cursors with their read-out and the two status lines. The screen, an
// offscreen image and the printer draw through the same calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tessival/data/selection.h"
#include "tessival/plots/canvas.h"
#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// The short number text of labels and read-outs.
std::string format_axis_number(double value);
// Leading blanks off; trailing zeros off while more than three decimals remain.
std::string trim_number(std::string text);
// "%w.df" of a value.
std::string fixed_text(double value, int width, int decimals);

struct TDrawContext {
    TCanvas* canvas = nullptr;
    TColourTable colours = kLightColours;
    uint32_t button_face = 0xF0F0F0;
    bool printing = false;
    int line_width = 1;
    std::string print_title;
    // On screen: attaches and places the trace's control group.
    std::function<void(TTrace&)> place_controls;
    TComputeHooks compute;
};

// The overlay colour of a trace's order (1-based).
uint32_t overlay_colour(const TColourTable& colours, int order);

// Lays out the panels, clears the abort flag and draws (computing first when
// a new layout is needed).
TComputeResult lay_out_and_draw(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx);
TComputeResult draw_plot(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx);
void draw_trace(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx, TTrace& trace);
// which: 1 left, 2 right; width code 6 while dragged, 7 otherwise.
void draw_cursor(TDataSelection& sel, TDrawContext& ctx, bool readout, int which, int width_code);
// The cursor times and the "T1=", "dT=", "T2=" read-out on status line 1.
void write_cursor_readout(TDataSelection& sel, TDrawContext& ctx);
void write_status_line(TDataSelection& sel, TDrawContext& ctx, int line, const std::string& text);
// The status line's top row.
int status_line_top(const TDataSelection& sel, int line);
// The nearest tick column of the first trace; the column itself when none.
int snap_to_tick(const TDataSelection& sel, int column);
// The tick interval (seconds) and label of a view span.
int tick_interval(double span, std::string& label);

} // namespace tess
