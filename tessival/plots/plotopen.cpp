/*
 * Turns a selection's table of rows into traces ready for plotting. Traces are built from the
 * counted rows, filled by the reader through the shared globals, and the plot state is then reset
 * from those that remain. The steps must run in this order, since reading may drop traces and the
 * rate search should see only the ones left.
 */
#include "tessival/plots/plotopen.h"

#include <cmath>

#include "tessival/data/decompress.h"
#include "tessival/data/utils.h"
#include "tessival/plots/plotcalc.h"

namespace tess {

int64_t heap_in_use(const TPlotShell& shell) {
    if (shell.g && shell.g->read_memory_status) return shell.g->read_memory_status().heap_bytes;
    return system_memory_status().heap_bytes;
}

void build_traces(const TPlotShell& shell, TDataSelection& sel) {
    TViewerGlobals& g = *shell.g;
    if (g.halvenor_mode) set_record_size(g, 9);
    g.abort_flag = false;
    // The old traces go before the heap is measured, so they do not count in the starting figure.
    free_traces(sel);
    sel.memory_at_read_start = heap_in_use(shell);
    sel.show_picks = shell_plot_defaults(shell)[kOptShowPicks] != 0;
    for (TStreamRow* row : sel.row_table) {
        if (!row->counted) continue;
        auto t = std::make_unique<TTrace>();
        t->order = int32_t(sel.traces.size()) + 1;
        t->row = row;
        t->event_stream = row->event_stream;
        t->first_day = t->first_hour = -1;
        int last = -1;
        for (size_t k = 0; k < row->days.size(); ++k)
            for (int h = 0; h < 24; ++h) {
                if (!row->days[k].hours[size_t(h)].selected) continue;
                const int ordinal = int(k) * 24 + h;
                if (t->first_day < 0) {
                    t->first_day = int32_t(k);
                    t->first_hour = h;
                }
                last = ordinal;
            }
        // Counts from the first to the last selected hour, including unselected ones between. From
        // hour 22 of the first day to hour 3 of the next gives 27 - 22 + 1 = 6; no selection gives
        // 0.
        t->hour_count = t->first_day < 0 ? 0 : last - (t->first_day * 24 + t->first_hour) + 1;
        sel.traces.push_back(std::move(t));
    }
}

TReadResult read_traces(const TPlotShell& shell, TDataSelection& sel, bool plot) {
    TViewerGlobals& g = *shell.g;
    // The export flag is the caller's: set while an export file is open.
    g.decode_flag = true;
    size_t k = 0;
    TReadResult result = TReadResult::Done;
    while (k < sel.traces.size()) {
        TTrace* t = sel.traces[k].get();
        sel.current_trace = t;
        g.selection = &sel;
        // This may free the traces, t included, so current_trace is tested before t is touched
        // again.
        read_waveform_data(g);
        // A failed fetch frees the traces.
        if (!sel.current_trace) {
            result = TReadResult::Aborted;
            break;
        }
        if (g.abort_flag) {
            result = TReadResult::Aborted;
            break;
        }
        // Traces without points are dropped only for a plot; other callers keep them.
        bool drop = plot && t->points == 0;
        if (plot && !drop && !(t->sample_rate > 0 && std::isfinite(t->sample_rate))) {
            // Nothing can place the samples of a trace without a rate in time.
            add_log_line(g, "No sample rate for " + (t->row ? t->row->name : std::string()) +
                                ", not plotted");
            drop = true;
        }
        // Erasing moves the next trace into position k, so the index advances only when the trace
        // stays.
        if (drop)
            sel.traces.erase(sel.traces.begin() + std::ptrdiff_t(k));
        else
            ++k;
    }
    g.selection = nullptr;
    sel.current_trace = nullptr;
    // Renumbered without holes after the drops, as overlay colours and label offsets depend on the
    // order.
    int32_t order = 0;
    for (auto& t : sel.traces)
        t->order = ++order;
    return result;
}

std::string filter_caption(const TIirFilter& f) {
    std::string s = f.name + " - " + f.description;
    return s.size() > 80 ? s.substr(0, 80) : s;
}

std::vector<std::string> prepare_plot(const TPlotShell& shell, TDataSelection& sel,
                                      int plot_index) {
    TPlotState& p = sel.plot;
    // The range starts inverted, the usual seed for finding a minimum and a maximum.
    p.overall_start = 1.0e38;
    p.overall_end = -1.0e38;
    p.zoom_level = 1;
    find_rate_extremes(sel, true);
    p.options = shell_plot_defaults(shell);
    sel.show_picks = p.options[kOptShowPicks] != 0;
    p.global_filter = nullptr;
    p.new_layout = true;
    p.drawn = false;
    p.plot_index = plot_index;
    p.filter_table.fill(nullptr);
    std::vector<std::string> captions;
    if (shell.iir_filters)
        for (const TIirFilter* f : shell.iir_filters()) {
            if (captions.size() >= size_t(kMaxPlotFilters)) break;
            if (!f) continue;
            captions.push_back(filter_caption(*f));
            // The caption has just been added, so the first filter lands in entry 1 and entry 0
            // stays null for no filter. Three filters give a count of 4, and null pointers take no
            // entry.
            p.filter_table[captions.size()] = f;
        }
    p.filter_count = int32_t(captions.size()) + 1;
    return captions;
}

} // namespace tess
