// Synthetic traces in a selection, a canvas that records what is drawn, and
// the computation of a plot of a given size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessival/plots/canvas.h"
#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotopen.h"
#include "tests/tessival_plots/plot_fixture.h"

namespace plottest {

struct TRecordedText {
    int x, y;
    std::string text;
    uint32_t colour;
};
struct TRecordedLine {
    int x0, y0, x1, y1;
    uint32_t colour;
    // True for a line that came through invert_line, so a test can tell the two ways of drawing
    // apart.
    bool inverted;
};

// Texts and lines are kept in the order of the calls; fills and frames leave no record. The
// metrics are fixed instead of taken from a font, so a layout comes out the same on each machine.
class TRecordCanvas : public tess::TCanvas {
  public:
    std::vector<TRecordedText> texts;
    std::vector<TRecordedLine> lines;
    void fill_rect(int, int, int, int, uint32_t) override {}
    void line(int x0, int y0, int x1, int y1, uint32_t c, int) override {
        lines.push_back({x0, y0, x1, y1, c, false});
    }
    void invert_line(int x0, int y0, int x1, int y1, uint32_t c, int) override {
        lines.push_back({x0, y0, x1, y1, c, true});
    }
    void text(int x, int y, const std::string& s, uint32_t c, uint32_t) override {
        texts.push_back({x, y, s, c});
    }
    // Counts bytes, not characters: "12.5" is 28 wide, and a two-byte UTF-8 character adds 14.
    int text_width(const std::string& s) override { return 7 * int(s.size()); }
    int line_height() override { return 13; }
    int char_width() override { return 7; }
    void frame_rect(int, int, int, int, uint32_t) override {}
    // Matches a whole recorded string; part of a longer text does not count.
    bool has_text(const std::string& s) const {
        for (const auto& t : texts)
            if (t.text == s) return true;
        return false;
    }
};

// Fill the selection with add() first, then call compute() for the numbers or draw() for the
// recorded output. Both prepare the plot afresh, while recompute() works on the plot state as it
// stands.
struct TTraceSet : TPlotFixture {
    // A trace of sample words from its start time.
    tess::TTrace& add(const std::string& name, double rate, double start,
                      std::vector<uint32_t> words) {
        sel.rows.push_back(std::make_unique<tess::TStreamRow>());
        tess::TStreamRow& row = *sel.rows.back();
        row.name = name;
        // The last three characters, "HHZ" for "00-HHZ". A name shorter than three makes the
        // position wrap and substr throw.
        row.channel = name.substr(name.size() - 3);
        row.label_text = "test";
        // The table holds a plain pointer to a row owned by sel.rows. The row is a heap object of
        // its own, so it stays in place when the vector grows.
        sel.row_table.push_back(&row);
        sel.traces.push_back(std::make_unique<tess::TTrace>());
        tess::TTrace& t = *sel.traces.back();
        t.row = &row;
        // Counted after the push, so the first trace has order 1.
        t.order = int32_t(sel.traces.size());
        t.sample_rate = rate;
        t.start_time = start;
        t.sample_count = int64_t(words.size());
        // One sample interval past the last sample: 200 words at 100 per second from 0 end at 2.0,
        // with the last sample at 1.99.
        t.end_time = start + double(words.size()) / rate;
        t.points = t.sample_count;
        t.samples.assign(words.data(), words.data() + words.size());
        t.network = "XX";
        t.station = "STA1 ";
        return t;
    }

    // A fresh plot of this size over all traces, then the computation.
    tess::TComputeResult compute(int width, int height = 600) {
        tess::prepare_plot(shell, sel, 0);
        return recompute(width, height);
    }
    // Skips prepare_plot, so what a test has changed in sel.plot since compute() is not reset here
    // first.
    tess::TComputeResult recompute(int width, int height = 600) {
        tess::TPlotState& p = sel.plot;
        p.plot_width = width;
        p.plot_height = height;
        // The same 13 and 7 that TRecordCanvas reports, which keeps computed and drawn layouts
        // comparable.
        p.line_height = 13;
        p.char_width = 7;
        tess::lay_out_panels(sel);
        tess::choose_reference(sel);
        tess::widen_short_view(sel);
        return tess::compute_plot(shell, sel, {});
    }
    // The whole drawing on a recording canvas.
    TRecordCanvas draw(int width, int height = 600) {
        tess::prepare_plot(shell, sel, 0);
        TRecordCanvas canvas;
        tess::TPlotState& p = sel.plot;
        p.plot_width = width;
        p.plot_height = height;
        p.line_height = canvas.line_height();
        p.char_width = canvas.char_width();
        tess::TDrawContext ctx;
        ctx.canvas = &canvas;
        tess::lay_out_and_draw(shell, sel, ctx);
        return canvas;
    }
};

// Sample words of a ramp of values from `from`.
inline std::vector<uint32_t> ramp_words(int64_t n, int32_t from = 0) {
    std::vector<uint32_t> w(static_cast<size_t>(n));
    // Going through uint32_t gives negative values their two's complement form, cut to the mask: n
    // = 4 from -2 stands for -2, -1, 0, 1.
    for (int64_t i = 0; i < n; ++i)
        w[size_t(i)] = uint32_t(from + int32_t(i)) & tess::kValueMask;
    return w;
}

} // namespace plottest
