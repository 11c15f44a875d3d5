/*
 * Paints a selection's traces, cursors and status lines on the context's canvas, computing the
 * columns first when the layout is new. Control runs from lay_out_and_draw through draw_plot to
 * draw_trace for each trace, and the picture is built from the back forward: backgrounds, traces,
 * cursors, status text. The steps share the plot state in the selection. The first trace drawn
 * fills the tick map and each trace sets the tick label, so cursor snapping and the second status
 * line must come after the traces.
 */
#include "tessival/plots/plotdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessival/data/utils.h"

namespace tess {

namespace {

constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kCursorColour = 0x004080;
constexpr uint32_t kBlack = 0x000000;

// Limits the value before the cast, because converting a double beyond int's range is undefined. A
// mark far outside the view gets a column near plus or minus 1e9, which the callers' range tests
// then reject. Halves go to even, so 2.5 gives 2 and 3.5 gives 4.
int to_int(double x) {
    const double r = round_even(x);
    return r < -1e9 ? -1000000000 : r > 1e9 ? 1000000000 : int(r);
}

std::string cut(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

bool several_datasets(const TPlotShell& shell) {
    return shell.g && shell.g->dataset_mode && shell.g->active_datasets.size() > 1;
}

// Gives an empty string when the row is null, its dataset index lies outside the active list or
// the entry there is null, so a label can be built without further checks.
std::string dataset_file(const TPlotShell& shell, const TStreamRow* row) {
    if (!shell.g || !row || row->dataset < 0 ||
        size_t(row->dataset) >= shell.g->active_datasets.size())
        return {};
    const TDataSetNode* n = shell.g->active_datasets[size_t(row->dataset)];
    return n ? n->file_name : std::string();
}

// Half a column is the limit: at 0.02 s per column a start 0.011 s away from the reference counts
// as out of phase, one 0.009 s away does not. The reference itself differs by zero and never
// counts.
bool out_of_phase(const TDataSelection& sel, const TTrace& t) {
    const TPlotState& p = sel.plot;
    return p.reference &&
           std::fabs(t.aligned_start - p.reference->aligned_start) > p.seconds_per_column / 2;
}

// The masked bits are compared as one code, so 0x60 is a case of its own and not 0x20 and 0x40
// together. Bad-time columns keep their colour with picks switched off, while event and
// calibration columns fall back to the normal one.
uint32_t quality_colour(const TColourTable& c, uint8_t flags, bool picks) {
    switch (flags & kColumnQuality) {
    case 0x20:
        return c[kBadTimeTrace];
    case 0x40:
        return picks ? c[kEvtTrace] : c[kNormTrace];
    case 0x60:
        return picks ? c[kCalTrace] : c[kNormTrace];
    default:
        return c[kNormTrace];
    }
}

} // namespace

std::string fixed_text(double value, int width, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", width, decimals, value);
    return b;
}

std::string format_axis_number(double v) {
    const double a = std::fabs(v);
    // Written as a negated test so that NaN, which fails every comparison, also ends here. It also
    // keeps the integer conversion below in range.
    if (!(a < 2147483640.0)) return "???";
    // Fewer decimals as the number grows: 1234.2 gives "1234", 123.46 gives "123.5" and 12.34
    // stays "12.34".
    if (a > 999.5) return std::to_string(int64_t(round_even(v)));
    if (a > 99.5) return fixed_text(v, 3, 1);
    return fixed_text(v, 4, 2);
}

// With the read-out's format, " 0.500000" becomes "0.500" and "12.345600" becomes "12.3456". Text
// without a point loses only its blanks, so the zeros of "100" stay.
std::string trim_number(std::string s) {
    const size_t a = s.find_first_not_of(' ');
    s = a == std::string::npos ? std::string() : s.substr(a);
    const size_t dot = s.find('.');
    if (dot != std::string::npos)
        while (s.size() - dot - 1 > 3 && s.back() == '0')
            s.pop_back();
    return s;
}

uint32_t overlay_colour(const TColourTable& c, int order) {
    static constexpr int kOrder[] = {kNormTrace, kGapLine,      kEvtLine,  kCalLine, kEvtTrace,
                                     kCalTrace,  kBadTimeTrace, kNormText, kNonText, kTimeDist};
    // Orders outside the ten table entries get black, so the eleventh overlaid trace and those
    // after it share one colour.
    if (order < 1 || order > 10) return kBlack;
    return c[size_t(kOrder[order - 1])];
}

// Each limit is thirty times its interval, which keeps a panel to about thirty ticks: a span of
// 300 s gets 10 s ticks, one of 301 s gets minutes. Spans above 108000 s use days, with no upper
// bound on the count.
int tick_interval(double span, std::string& label) {
    if (span <= 30) {
        label = "1 SEC";
        return 1;
    }
    if (span <= 300) {
        label = "10 SEC";
        return 10;
    }
    if (span <= 1800) {
        label = "1 MIN";
        return 60;
    }
    if (span <= 18000) {
        label = "10 MIN";
        return 600;
    }
    if (span <= 108000) {
        label = "1 HOUR";
        return 3600;
    }
    label = "1 DAY";
    return 86400;
}

int status_line_top(const TDataSelection& sel, int line) {
    const TPlotState& p = sel.plot;
    return p.trace_area_height + 1 + (line - 1) * p.line_height;
}

void write_status_line(TDataSelection& sel, TDrawContext& ctx, int line, const std::string& text) {
    TPlotState& p = sel.plot;
    const int top = status_line_top(sel, line);
    // The whole line is blanked on screen, since a shorter text would leave the end of the
    // previous one standing.
    if (!ctx.printing)
        ctx.canvas->fill_rect(0, top, p.plot_width, top + p.line_height, ctx.button_face);
    ctx.canvas->text(p.char_width, top, text, ctx.colours[kNormText],
                     ctx.printing ? ctx.colours[kBack] : ctx.button_face);
}

// Looks outward in both directions and takes the nearer tick; a tie goes right, so column 15
// between ticks at 10 and 20 becomes 20. The clamped start indexes allow a column outside the map,
// where only one of the two searches can find a tick.
int snap_to_tick(const TDataSelection& sel, int column) {
    const std::vector<uint8_t>& m = sel.plot.tick_map;
    const int n = int(m.size());
    int left = -1, right = -1;
    for (int c = std::min(column, n - 1); c >= 0; --c)
        if (m[size_t(c)]) {
            left = c;
            break;
        }
    for (int c = std::max(column, 0); c < n; ++c)
        if (m[size_t(c)]) {
            right = c;
            break;
        }
    if (left < 0 && right < 0) return column;
    if (right < 0) return left;
    if (left < 0) return right;
    return column - left < right - column ? left : right;
}

void draw_trace(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx, TTrace& t) {
    TPlotState& p = sel.plot;
    TCanvas& cv = *ctx.canvas;
    const TColourTable& col = ctx.colours;
    const int top = t.panel_top, h = p.panel_height, mid = p.panel_mid, w = p.plot_width;
    const int lh = p.line_height, cw = p.char_width;
    // The baseline leaves one text line and four rows beneath it for the trace's label.
    const int b = h - lh - 4;
    const bool first = !sel.traces.empty() && sel.traces.front().get() == &t;
    const bool overlay = p.options[kOptOverlay] != 0;
    const double spc = p.seconds_per_column;

    cv.line(0, top + mid, w - 1, top + mid, kGrey, ctx.line_width);

    const int interval = tick_interval(w * spc, p.tick_label);
    cv.line(0, top + b, w - 1, top + b, col[kLines], ctx.line_width);
    // Only the first trace rebuilds the map, which the cursors share. It is cleared even when
    // there is no time scale, so no ticks of an earlier view remain to snap to.
    if (first) p.tick_map.assign(size_t(std::max(w, 0)), 0);
    if (spc > 0) {
        // Starts at the multiple of the interval at or before the view: a start of 1234 with 60 s
        // ticks gives 1200, which falls left of column 0 and is skipped, and 1260 is the first one
        // drawn.
        int64_t tick = int64_t(round_even(p.view_start)) / interval * interval;
        for (;; tick += interval) {
            const int c = to_int((double(tick) - p.view_start) / spc);
            if (c >= w) break;
            if (c < 0) continue;
            // The largest unit that divides the time sets the length. In a panel 220 rows high,
            // 7200 s is a full hour and gets 44 rows, while 7260 s is only a full minute and gets
            // 20.
            const int len = tick % 3600 == 0  ? h / 5
                            : tick % 600 == 0 ? h / 8
                            : tick % 60 == 0  ? h / 11
                            : tick % 10 == 0  ? h / 20
                                              : h / 50;
            cv.line(c, top + b, c, top + b - len, col[kLines], ctx.line_width);
            if (first) p.tick_map[size_t(c)] = 1;
        }
    }

    // Gap marks: each carries the running sum of the gap residuals, which
    // moves the samples after it into place.
    std::vector<TTraceMark*> gaps;
    // These point into the trace's own marks, so the columns and sums set below are stored there;
    // the mark list must not change while they are in use.
    for (TTraceMark& m : t.marks)
        if (m.kind == TMarkKind::Gap) gaps.push_back(&m);
    double sum = 0;
    for (TTraceMark* m : gaps) {
        sum += m->residual;
        m->column = spc > 0 ? to_int((m->time - p.view_start) / spc) : 0;
        m->cumulative = sum;
        // A gap outside the view is not drawn, but its residual stays in the sum and still shifts
        // the visible columns after it.
        if (m->column >= 0 && m->column < w)
            cv.line(m->column, top + b, m->column, top + mid - h / 2, col[kGapLine],
                    ctx.line_width);
    }
    // A gap governs the columns up to the one before the next gap: with gaps at 100 and 250 the
    // first covers 100 to 249. This relies on the marks being in time order. Of two gaps in one
    // column, the first ends before it starts and covers nothing.
    for (size_t k = 0; k < gaps.size(); ++k)
        gaps[k]->end_column = k + 1 < gaps.size() ? gaps[k + 1]->column - 1 : w;
    const bool show_times = shell.g && shell.g->show_record_times;
    if (show_times && t.sample_rate > 0)
        for (TTraceMark* m : gaps)
            if (std::fabs(m->cumulative) > 0.01 / t.sample_rate)
                shell_log(shell, cut((t.row ? t.row->name : std::string()) + " ", 32) +
                                     format_seconds(m->time) +
                                     " filltime(ms)=" + format_axis_number(m->residual * 1000) +
                                     " start=" + format_axis_number(m->column) +
                                     " end=" + format_axis_number(m->end_column) +
                                     " cume(ms)=" + format_axis_number(m->cumulative * 1000));

    if (p.options[kOptShowPicks] && !overlay && spc > 0)
        for (const TTraceMark& m : t.marks) {
            uint32_t c;
            if (m.kind == TMarkKind::EventOnset)
                c = col[kEvtLine];
            else if (m.kind == TMarkKind::CalibrationStart)
                c = col[kCalLine];
            else if (m.kind == TMarkKind::Overlap && show_times)
                c = col[kNonText];
            else
                continue;
            const int x = to_int((m.time - p.view_start) / spc);
            if (x >= 0 && x < w) cv.line(x, top + b, x, top + mid - h / 2, c, ctx.line_width);
        }

    // Top of the scale bar, h/2.4 rows above the midline: 100 rows in a panel of 240. The
    // amplitude text is centred on this row.
    const int s = mid - to_int(h / 2.4);
    cv.line(3, top + mid, 3, top + s, col[kLines], ctx.line_width);
    cv.line(1, top + s, std::max(1, w / 100), top + s, col[kLines], ctx.line_width);

    const bool fractional_td = t.fractional && !p.options[kOptPreserveTiming];
    uint32_t text_colour = fractional_td          ? col[kTimeDist]
                           : out_of_phase(sel, t) ? col[kNonText]
                                                  : col[kNormText];
    int offset = 0, amp_offset = 0;
    if (overlay) {
        text_colour = overlay_colour(col, t.order);
        // In an overlay the labels stack a line and a quarter apart. With a step of 20 and three
        // traces, the lower labels move down by 0, 20 and 40 rows and the amplitudes move up by
        // 60, 40 and 20. The last trace's order stands for the count, so orders must run from 1
        // without holes.
        const int step = lh + lh / 4;
        offset = step * (t.order - 1);
        const int last = sel.traces.empty() ? 1 : sel.traces.back()->order;
        amp_offset = offset - step * last;
    }
    cv.text(cw, top + s - lh / 2 + amp_offset, format_axis_number(t.amplitude), text_colour,
            col[kBack]);

    std::string a = cut((t.row ? t.row->name + " " + t.row->label_text : std::string()), 31);
    std::string bpart;
    if (t.fractional) {
        const bool preserve = p.options[kOptPreserveTiming] != 0;
        // A step below 1 counts columns per sample as a negative number, hence the absolute
        // values. A step of 12 with a fraction of 0.25 reads "12.250 PTS/PIX WD" when timing is
        // preserved and "12 PTS/PIX TD" otherwise.
        const double exact = std::fabs(double(t.step) + t.rate_fraction);
        const std::string unit = t.step < 1 ? " PIXS/PT" : " PTS/PIX";
        bpart = preserve ? fixed_text(exact, 1, 3) + unit + " WD"
                         : std::to_string(std::llabs(t.step)) + unit + " TD";
    } else if (t.step < 1) {
        bpart = std::to_string(-t.step) + " PIXS/PT";
    } else {
        bpart = std::to_string(t.samples_per_column) + " PTS/PIX";
    }
    if (out_of_phase(sel, t) && p.reference)
        bpart += " PHASE=" + fixed_text(t.aligned_start - p.reference->aligned_start, 8, 6);
    bpart = cut(bpart, 31);
    std::string label = a + " " + bpart + " OFFSET=" + format_axis_number(t.mean) +
                        " MAX=" + format_axis_number(t.maximum - t.mean) +
                        " MIN=" + format_axis_number(t.minimum - t.mean);
    if (t.row) {
        if (t.row->preamp_on) label += " Preamp On";
        // The label shows the reciprocal of the stored gain, so 0.5 reads "2.0000"; a gain of
        // exactly 1 is left out.
        if (t.row->gain != 1.0f) label += " Gain=" + fixed_text(1.0 / double(t.row->gain), 6, 4);
    }
    if (t.trace_filter) label += " RESP=" + t.trace_filter->name;
    label += " " + dataset_file(shell, t.row);
    cv.text(cw, top + h - lh - 2 + offset, label, text_colour, col[kBack]);

    // The trace: vertical strokes between each column's extremes, joined.
    const bool picks = p.options[kOptShowPicks] != 0;
    bool open = false;
    int px = 0, py = 0;
    size_t gi = 0;
    const int n = std::min<int>(t.computed_columns, int(t.columns.size()));
    for (int l = 0; l < n; ++l) {
        const TColumn& c = t.columns[size_t(l)];
        // An empty column is passed over with the stroke still open, so the line runs straight
        // across it to the next column with data. A column that is not valid lifts the pen and
        // leaves a break.
        if (c.flags & kColumnEmpty) continue;
        if (!(c.flags & kColumnValid)) {
            open = false;
            continue;
        }
        // Columns only move forward, so the gap index never has to go back and one pass serves the
        // whole trace.
        while (gi < gaps.size() && l > gaps[gi]->end_column)
            ++gi;
        int shift = 0;
        // The sum in seconds becomes a shift to the left: 0.06 s at 0.02 s per column draws column
        // 120 at 117. Columns before the first gap stay in place.
        if (gi < gaps.size() && l >= gaps[gi]->column && l <= gaps[gi]->end_column && spc > 0)
            shift = to_int(gaps[gi]->cumulative / spc);
        const int x = l - shift;
        const uint32_t pen =
            overlay ? overlay_colour(col, t.order) : quality_colour(col, c.flags, picks);
        if (open) {
            cv.line(px, py, x, c.row_largest, pen, ctx.line_width);
        } else {
            // A stroke of no length marks the first column after a break, so a lone column with
            // equal extremes is still drawn.
            cv.line(x, c.row_largest, x, c.row_largest, pen, ctx.line_width);
            open = true;
        }
        if (c.row_smallest != c.row_largest)
            cv.line(x, c.row_largest, x, c.row_smallest, pen, ctx.line_width);
        px = x;
        py = c.row_smallest;
    }
}

void draw_cursor(TDataSelection& sel, TDrawContext& ctx, bool readout, int which, int width_code) {
    TPlotState& p = sel.plot;
    TCanvas& cv = *ctx.canvas;
    const int width = width_code == 6 ? 3 : ctx.line_width;
    const int x = which == 1 ? p.left_cursor : p.right_cursor;
    if (ctx.printing)
        cv.line(x, 0, x, p.trace_area_height - 4, kCursorColour, width);
    else
        cv.invert_line(x, 0, x, p.trace_area_height - 4, kCursorColour, width);
    if (readout) write_cursor_readout(sel, ctx);
}

void write_cursor_readout(TDataSelection& sel, TDrawContext& ctx) {
    TPlotState& p = sel.plot;
    TCanvas& cv = *ctx.canvas;
    const int top = status_line_top(sel, 1);
    const uint32_t bg = ctx.printing ? ctx.colours[kBack] : ctx.button_face;
    if (!ctx.printing) cv.fill_rect(0, top, p.plot_width, top + p.line_height, ctx.button_face);
    // The times are derived from the cursor columns and so have column resolution: a view starting
    // at 1000 s with 0.02 s per column puts column 150 at 1003 s. Both columns must be final
    // before this runs.
    p.cursor_t1 = p.view_start + p.left_cursor * p.seconds_per_column;
    p.cursor_t2 = p.view_start + p.right_cursor * p.seconds_per_column;
    const uint32_t fg = ctx.colours[kNormText];
    const std::string t1 = "T1=" + format_seconds(p.cursor_t1);
    const std::string dt = "dT=" + trim_number(fixed_text(p.cursor_t2 - p.cursor_t1, 9, 6));
    const std::string t2 = "T2=" + format_seconds(p.cursor_t2);
    cv.text(p.char_width, top, t1, fg, bg);
    cv.text((p.plot_width - cv.text_width(dt)) / 2, top, dt, fg, bg);
    cv.text(p.plot_width - cv.text_width(t2) - p.char_width, top, t2, fg, bg);
    if (ctx.printing) cv.frame_rect(0, 0, p.plot_width, p.plot_height, kBlack);
}

TComputeResult draw_plot(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx) {
    TPlotState& p = sel.plot;
    TCanvas& cv = *ctx.canvas;
    const TColourTable& col = ctx.colours;
    shell_call(shell.show_abort_button, false);
    TComputeResult result = TComputeResult::Done;
    const bool relaid = p.new_layout;
    if (p.new_layout) {
        // The reference comes first because the view's width is judged in its samples, and the
        // computation needs both settled.
        choose_reference(sel);
        widen_short_view(sel);
        if (!ctx.printing) {
            write_status_line(sel, ctx, 1, "Calculating new plot");
            write_status_line(sel, ctx, 2, "");
        }
        // An aborted computation does not end the drawing; the picture is still painted from the
        // columns at hand and the result is returned at the end.
        result = compute_plot(shell, sel, ctx.compute);
    }

    const int w = p.plot_width;
    cv.fill_rect(0, 0, w, p.plot_height, col[kBack]);
    const bool overlay = p.options[kOptOverlay] != 0;
    // Bands fill the space between neighbouring panels; an overlay has no such separation to mark.
    if (!overlay)
        for (size_t k = 0; k + 1 < sel.traces.size(); ++k)
            cv.fill_rect(0, sel.traces[k]->panel_bottom, w, sel.traces[k + 1]->panel_top,
                         col[kNormText]);
    if (!sel.traces.empty())
        cv.fill_rect(0, sel.traces.back()->panel_bottom, w, p.trace_area_height, col[kLines]);
    if (!ctx.printing) cv.fill_rect(0, p.trace_area_height, w, p.bottom_line + 1, ctx.button_face);

    for (auto& t : sel.traces) {
        if (!ctx.printing && ctx.place_controls) ctx.place_controls(*t);
        draw_trace(shell, sel, ctx, *t);
    }

    // After a new layout the stored cursor times lead and the columns are worked out from them. On
    // a plain redraw the columns stay and the read-out derives the times instead.
    if (relaid && p.seconds_per_column > 0) {
        p.left_cursor = to_int((p.cursor_t1 - p.view_start) / p.seconds_per_column);
        p.right_cursor = to_int((p.cursor_t2 - p.view_start) / p.seconds_per_column);
        if (p.options[kOptSnap]) {
            p.left_cursor = snap_to_tick(sel, p.left_cursor);
            p.right_cursor = snap_to_tick(sel, p.right_cursor);
        }
        // Applied after snapping, so the margin of 4 columns wins: a left cursor snapped to a tick
        // at column 0 ends at 4.
        p.left_cursor = std::max(p.left_cursor, 4);
        p.right_cursor = std::min(p.right_cursor, w - 4);
    }
    draw_cursor(sel, ctx, false, 1, 7);
    // Only the second cursor asks for the read-out, which covers both.
    draw_cursor(sel, ctx, true, 2, 7);

    // Fast zoom at level 1 reads "Disabled" even when a global filter is chosen.
    std::string filt = p.options[kOptFastZoom] && p.zoom_level == 1 ? "Disabled"
                       : p.global_filter                            ? p.global_filter->name
                                                                    : "None";
    std::string line = "Zoom=" + std::to_string(p.zoom_level) + ", Ticks=" + p.tick_label +
                       ", dPixel=" + trim_number(fixed_text(p.seconds_per_column, 8, 6)) +
                       ", Filt=" + filt;
    // The station is taken from the first trace, so it is left out when several datasets are shown
    // together.
    if (!several_datasets(shell) && !sel.traces.empty()) {
        const TTrace& f = *sel.traces.front();
        line += " Station=" + trim_blanks(f.network) + "-" + trim_blanks(f.station);
    }
    if (ctx.printing) line += "     " + ctx.print_title;
    write_status_line(sel, ctx, 2, line);
    p.status_text = line;

    p.drawn = true;
    p.arming = 2;
    // Cleared after an abort too, so the next redraw uses the existing columns until a new layout
    // is asked for again.
    p.new_layout = false;
    return result;
}

TComputeResult lay_out_and_draw(const TPlotShell& shell, TDataSelection& sel, TDrawContext& ctx) {
    lay_out_panels(sel);
    if (shell.g) shell.g->abort_flag = false;
    return draw_plot(shell, sel, ctx);
}

} // namespace tess
