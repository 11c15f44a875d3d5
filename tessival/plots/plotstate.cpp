/*
 * Changes the selection's plot state and stream gains on behalf of the plot window, and builds the
 * texts it shows. The zoom functions share one stack, where entry n holds the cursors and view
 * that were left at level n, and they set new_layout when the view changes.
 */
#include "tessival/plots/plotstate.h"

#include <algorithm>
#include <cmath>

#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotdraw.h"

namespace tess {

bool zoom_in(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    if (p.zoom_level >= kMaxZoom) return false;
    // The view saved is previous_start and previous_end, not view_start and view_end, so those two
    // must hold the view to come back to.
    p.zoom_stack[size_t(p.zoom_level)] = {p.cursor_t1, p.cursor_t2, p.previous_start,
                                          p.previous_end};
    ++p.zoom_level;
    p.view_start = p.cursor_t1;
    p.view_end = p.cursor_t2;
    p.new_layout = true;
    return true;
}

bool zoom_out(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    if (p.zoom_level <= 1) return false;
    // Stepping down first finds the entry zoom_in wrote when it left that level: from level 3 this
    // reads entry 2.
    --p.zoom_level;
    const TZoomEntry& e = p.zoom_stack[size_t(p.zoom_level)];
    p.cursor_t1 = e.t1;
    p.cursor_t2 = e.t2;
    p.view_start = e.view_start;
    p.view_end = e.view_end;
    p.new_layout = true;
    return true;
}

bool zoom_first(TDataSelection& sel) {
    TPlotState& p = sel.plot;
    if (p.zoom_level <= 1) return false;
    p.zoom_level = 1;
    const TZoomEntry& e = p.zoom_stack[1];
    p.cursor_t1 = e.t1;
    p.cursor_t2 = e.t2;
    p.view_start = e.view_start;
    p.view_end = e.view_end;
    p.new_layout = true;
    return true;
}

void remove_trace(TDataSelection& sel, const TTrace* trace) {
    TPlotState& p = sel.plot;
    auto it = std::find_if(sel.traces.begin(), sel.traces.end(),
                           [&](const auto& t) { return t.get() == trace; });
    if (it == sel.traces.end()) return;
    // Noted before the erase, because afterwards the pointer may no longer refer to a live trace.
    // The plot's other pointers to it are cleared first for the same reason.
    const bool extreme = trace == p.highest || trace == p.lowest;
    if (p.under_mouse == trace) p.under_mouse = nullptr;
    if (sel.current_trace == trace) sel.current_trace = nullptr;
    if (p.reference == trace) p.reference = nullptr;
    sel.traces.erase(it);
    if (extreme) find_rate_extremes(sel, false);
    int32_t order = 0;
    for (auto& t : sel.traces)
        t->order = ++order;
}

// From 1 the halving ends at 1/512, about 0.00195, the first value below the limit; gain_down
// likewise ends at 512. The absolute value gives negative gains the same limits.
bool gain_up(TStreamRow& row) {
    if (std::fabs(row.gain) < 0.002f) return false;
    row.gain /= 2;
    return true;
}

bool gain_down(TStreamRow& row) {
    if (std::fabs(row.gain) > 500.0f) return false;
    row.gain *= 2;
    return true;
}

TTrace* trace_at(TDataSelection& sel, int x, int y) {
    for (auto& t : sel.traces)
        if (t->panel_top < y && y < t->panel_bottom && x >= 0 && x < t->computed_columns)
            return t.get();
    return nullptr;
}

std::string readout_text(const TPlotShell& shell, const TDataSelection& sel, const TTrace& t,
                         int x) {
    const int n = std::min<int>(t.computed_columns, int(t.columns.size()));
    if (x < 0 || x >= n) return {};
    int left = -1, right = -1;
    for (int c = x; c >= 0; --c)
        if (t.columns[size_t(c)].flags & kColumnValid) {
            left = c;
            break;
        }
    for (int c = x; c < n; ++c)
        if (t.columns[size_t(c)].flags & kColumnValid) {
            right = c;
            break;
        }
    // A value needs a valid column on both sides, so a column before the first or after the last
    // valid one gives no text.
    if (left < 0 || right < 0) return {};
    auto mid = [&](int c) {
        const TColumn& col = t.columns[size_t(c)];
        return (col.largest + col.smallest) / 2 - t.mean;
    };
    // Between valid columns the midpoints are interpolated: 100 at column 10 and 200 at column 14
    // give 125 at column 11. On a valid column left equals right, and the division by zero is
    // avoided.
    double v = mid(left);
    if (left != right)
        v = mid(left) + (mid(right) - mid(left)) * double(x - left) / double(right - left);
    std::string text;
    if (t.row && t.row->token_channel && shell.format_channel_value)
        text = shell.format_channel_value(t.row->token_channel, v + t.mean);
    text += "Counts=" + format_axis_number(v + t.mean);
    if (t.mean != 0) text += " Rel=" + format_axis_number(v);
    (void)sel;
    return text;
}

std::vector<std::string> back_to_hours_lines(const TDataSelection& sel) {
    std::vector<std::string> lines;
    for (const auto& t : sel.traces)
        lines.push_back(t->row ? t->row->name : std::string());
    lines.push_back("preserving selection of " + std::to_string(sel.traces.size()) +
                    " active trace(s)");
    return lines;
}

} // namespace tess
