// A plot's selection of synthetic traces, computed as the plot window does,
// for the spectrum window's tests.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/plotshell.h"

struct SpectrumFixture {
    tess::TViewerGlobals g;
    tess::TPlotShell shell;
    tess::TDataSelection sel;
    std::vector<std::string> log;

    SpectrumFixture() {
        // The handler keeps a pointer to this object, and shell.g points into it too, so a fixture
        // must stay where it was built: don't copy or move it.
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        g.pump_slice.set_interval_ms(0);
        g.memory_slice.set_interval_ms(0);
        // Fixed figures, 8 GiB of memory and half of a 16 GiB page file free, keep the results
        // independent of the machine.
        g.read_memory_status = [] {
            tess::TMemoryStatus s;
            s.physical_bytes = 1LL << 33;
            s.page_file_total = 1LL << 34;
            s.page_file_free = 1LL << 33;
            s.heap_bytes = 1LL << 20;
            return s;
        };
        shell.g = &g;
    }

    tess::TTrace& add(const std::string& location, const std::string& channel, double rate,
                      double start, const std::vector<int32_t>& values) {
        // Rows and traces are held by pointer, so the plain pointers in row_table and t.row, and
        // the returned reference, stay good when a later add() makes the vectors grow.
        sel.rows.push_back(std::make_unique<tess::TStreamRow>());
        tess::TStreamRow& row = *sel.rows.back();
        row.channel = channel;
        row.location = location;
        row.name = location.empty() ? channel : location + "-" + channel;
        row.label_text = "test";
        sel.row_table.push_back(&row);
        sel.traces.push_back(std::make_unique<tess::TTrace>());
        tess::TTrace& t = *sel.traces.back();
        t.row = &row;
        t.order = int32_t(sel.traces.size());
        t.sample_rate = rate;
        t.start_time = start;
        t.sample_count = int64_t(values.size());
        // This is one sample interval past the last sample: 60000 values at 100 Hz from 0 end at
        // 600 s.
        t.end_time = start + double(values.size()) / rate;
        t.points = t.sample_count;
        t.samples.resize(values.size());
        // Masking turns a negative number into its value bits and leaves the marker bits clear.
        for (size_t k = 0; k < values.size(); ++k)
            t.samples[k] = uint32_t(values[k]) & tess::kValueMask;
        t.network = "XX";
        t.station = "STA1 ";
        return t;
    }

    // The plot's computation over all traces at this width: sets the time
    // window of its picture and the traces' means.
    void compute(int width = 1000, int height = 600) {
        tess::prepare_plot(shell, sel, 0);
        tess::TPlotState& p = sel.plot;
        // The size goes in after prepare_plot and before the panels are laid out from it.
        p.plot_width = width;
        p.plot_height = height;
        p.line_height = 13;
        p.char_width = 7;
        tess::lay_out_panels(sel);
        tess::choose_reference(sel);
        tess::widen_short_view(sel);
        tess::compute_plot(shell, sel, {});
    }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// The generator is seeded by the caller, so the same seed gives the same trace on each run, and
// different seeds give traces that are not copies of each other.
inline std::vector<int32_t> white_noise(size_t n, double sigma, unsigned seed) {
    std::mt19937_64 rng{seed};
    std::normal_distribution<double> d(0, sigma);
    std::vector<int32_t> v(n);
    for (auto& x : v)
        x = int32_t(std::lround(d(rng)));
    return v;
}
