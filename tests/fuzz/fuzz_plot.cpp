// The plot computation and drawing over traces made from the input: sample
// words, rates, start times, gap and event marks, plot sizes, options, a
// filter, zooms and a removed trace. Nothing may divide by zero, overflow or
// reach outside a buffer, whatever the traces hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/iirfilter.h"
#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/plotshell.h"
#include "tessival/plots/plotstate.h"

using namespace tess;

namespace {

// Reads the input field by field; past its end every field is 0.
struct TInput {
    // The pointer is borrowed from the fuzzer's buffer, and at never passes n, so u16() and u32()
    // may be called at the very end without a check of their own.
    const uint8_t* p;
    size_t n, at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
};

class TNullCanvas : public TCanvas {
  public:
    void fill_rect(int, int, int, int, uint32_t) override {}
    void line(int, int, int, int, uint32_t, int) override {}
    void invert_line(int, int, int, int, uint32_t, int) override {}
    void text(int, int, const std::string&, uint32_t, uint32_t) override {}
    // Seven pixels for each byte of the string, matching char_width() here and the p.char_width
    // set below, so measured text and computed columns agree.
    int text_width(const std::string& s) override { return 7 * int(s.size()); }
    int line_height() override { return 13; }
    int char_width() override { return 7; }
    void frame_rect(int, int, int, int, uint32_t) override {}
};

// Rates and start times keep a view within a few million samples, so each
// input runs in a moment.
constexpr double kRates[] = {100, 1, 40, 20, 200, 0.1, 250, 0.01, 80, 0.5};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TInput in{data, size};
    TViewerGlobals g;
    TPlotShell shell;
    shell.g = &g;
    TIirFilter filter;
    filter.name = "F";
    // One to four sections: a byte of 6 gives 3.
    filter.section_count = 1 + in.u8() % 4;
    filter.rate_code = int8_t(in.u8());
    for (int s = 0; s < filter.section_count; ++s) {
        TIirSection& sec = filter.sections[size_t(s)];
        // The order runs from 0 to 8 and the loop includes it, so b and a each take up to nine
        // coefficients. Those in b lie from -2 to 1.98 and those in a from -0.5 to 0.496; a[0]
        // comes from the input too and can be 0.
        sec.order = in.u8() % 9;
        for (int k = 0; k <= sec.order; ++k) {
            sec.b[size_t(k)] = int8_t(in.u8()) / 64.0;
            sec.a[size_t(k)] = int8_t(in.u8()) / 256.0;
        }
    }
    const std::vector<const TIirFilter*> filters{&filter};
    // The lambda refers to the local list, which holds a pointer to the local filter, so both must
    // outlive each call made through shell.
    shell.iir_filters = [&] { return filters; };
    const uint16_t options = in.u16();
    TPlotOptions defaults = kDefaultPlotOptions;
    // Bit k of options sets option k, except that kOptPlotPercent keeps its default whatever its
    // bit says.
    for (int k = 0; k < 13; ++k)
        if (k != kOptPlotPercent) defaults[size_t(k)] = (options >> k) & 1;
    shell.plot_defaults = [&] { return defaults; };

    TDataSelection sel;
    const int traces = 1 + in.u8() % 4;
    const double base = 7.6e8;
    for (int t = 0; t < traces; ++t) {
        sel.rows.push_back(std::make_unique<TStreamRow>());
        TStreamRow& row = *sel.rows.back();
        row.name = "T" + std::to_string(t);
        row.gain = float(int8_t(in.u8()) / 16.0);
        if (row.gain == 0) row.gain = 1;
        // row_table and tr->row are plain pointers into objects that sel.rows owns; growing
        // sel.rows moves the owning pointers, not the rows, so they stay valid.
        sel.row_table.push_back(&row);
        auto tr = std::make_unique<TTrace>();
        tr->row = &row;
        tr->order = t + 1;
        tr->sample_rate = kRates[in.u8() % (sizeof kRates / sizeof kRates[0])];
        tr->start_time = base + int16_t(in.u16()) / 100.0;
        const int marks = in.u8() % 8;
        for (int m = 0; m < marks; ++m) {
            TTraceMark mark;
            mark.kind = TMarkKind(in.u8() % 4);
            // A mark can lie up to 327.68 s to either side of the start, so also before the trace
            // or after its end.
            mark.time = tr->start_time + int16_t(in.u16()) / 100.0;
            mark.residual = int16_t(in.u16()) / 1000.0;
            tr->marks.push_back(mark);
        }
        // The count runs from 0, an empty trace, to 1,048,815 words.
        const uint32_t words = in.u16() * 16u + in.u8();
        tr->samples.resize(words);
        // A short input can still make a long trace: once the bytes run out, the words become a
        // ramp in steps of 37. The mask applies to the ramp alone, so words read from the input
        // keep the bits outside kValueMask.
        for (uint32_t k = 0; k < words; ++k)
            tr->samples[k] = in.at < in.n ? in.u32() : uint32_t(k * 37u) & kValueMask;
        tr->sample_count = words;
        tr->points = words;
        // The end is one sample period past the last sample: 100 words at 20 a second end 5 s
        // after the start. The rate comes from kRates, so it is never 0 here.
        tr->end_time = tr->start_time + words / tr->sample_rate;
        tr->trace_filter = in.u8() & 1 ? &filter : nullptr;
        sel.traces.push_back(std::move(tr));
    }

    prepare_plot(shell, sel, 0);
    TPlotState& p = sel.plot;
    if (in.u8() & 1) p.global_filter = &filter;
    // The width is made even, from 2 to 3000: a draw of 5 gives 7, rounded down to 6.
    p.plot_width = (2 + in.u16() % 3000) / 2 * 2;
    p.plot_height = 30 + in.u16() % 1200;
    p.line_height = 13;
    p.char_width = 7;
    // The cursors are drawn without regard to the width or to each other, so they may lie outside
    // the plot or in reverse order.
    p.left_cursor = in.u16() % 3000;
    p.right_cursor = in.u16() % 3000;
    TNullCanvas canvas;
    TDrawContext ctx;
    ctx.canvas = &canvas;
    lay_out_and_draw(shell, sel, ctx);
    const int zooms = in.u8() % 6;
    for (int z = 0; z < zooms; ++z) {
        const double span = p.view_end - p.view_start;
        // With a span of 100 s, bytes 128 and 64 put the cursors 50 s and 75 s into the view. A
        // second byte of 0 makes both times equal, and a large one takes the second past the
        // view's end.
        p.cursor_t1 = p.view_start + span * (in.u8() / 256.0);
        p.cursor_t2 = p.cursor_t1 + span * (in.u8() / 256.0);
        if (in.u8() & 1) p.options[kOptPreserveTiming] ^= 1;
        zoom_in(sel);
        lay_out_and_draw(shell, sel, ctx);
        for (const auto& t : sel.traces)
            readout_text(shell, sel, *t, in.u16() % 3000);
    }
    // At least one trace has to remain for the last drawing. zoom_out() is called even when the
    // loop above made no zoom.
    if (sel.traces.size() > 1) {
        remove_trace(sel, sel.traces[in.u8() % sel.traces.size()].get());
        zoom_out(sel);
        lay_out_and_draw(shell, sel, ctx);
    }
    return 0;
}
