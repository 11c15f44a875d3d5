// The spectra over traces made from the input: rates (also 0, negative,
// infinite or NaN from a damaged record), start times, samples, the plot's
// window, band settings, zoom, windows and units; then the pool, Calculate
// with its listing, the plot picture, a read-out, a pick and the preview; and
// the estimation straight over raw doubles. Nothing may divide by zero,
// overflow or reach outside a buffer, whatever the traces hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/plotshell.h"
#include "tessival/spectra/noisealyze.h"
#include "tessival/spectra/specplot.h"
#include "tessival/spectra/specpool.h"
#include "tessival/spectra/teksim.h"

using namespace tess;

namespace {

// Past the end u8() gives 0, and the wider reads are built on it, so a short input yields zeros
// and raw() yields 0.0.
struct TInput {
    const uint8_t* p;
    size_t n, at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    uint64_t u64() { return uint64_t(u32()) | uint64_t(u32()) << 32; }
    // Copies the bits instead of converting a number, so each double can occur: NaN, infinities,
    // negative zero and denormals as well.
    double raw() {
        const uint64_t b = u64();
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
};

// Discards the drawing but answers the size questions with fixed numbers, so layout runs on an 800
// by 600 surface with six pixels to each byte of text.
struct TNullSurface : TTekSurface {
    int width() override { return 800; }
    int height() override { return 600; }
    void fill(int, int, int, int, uint32_t) override {}
    void line(int, int, int, int, uint32_t, int, int) override {}
    void text(int, int, const std::string&, uint32_t) override {}
    int text_width(const std::string& s) override { return int(s.size()) * 6; }
    int text_height() override { return 10; }
    void set_font(int, const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TInput in{data, size};
    const uint8_t flags = in.u8();
    const int traces = in.u8() % 3 + 1;
    const int32_t zoom = in.u8() % 4 + 1;
    // Both band counts are signed, from -32768 to 32767, so zero and negative counts reach the
    // calculation. They are used again in the last call below.
    const int32_t b = int16_t(in.u16());
    const int32_t c = int16_t(in.u16());

    TViewerGlobals g;
    TPlotShell shell;
    shell.g = &g;
    TDataSelection sel;
    for (int k = 0; k < traces; ++k) {
        sel.rows.push_back(std::make_unique<TStreamRow>());
        TStreamRow& row = *sel.rows.back();
        // The channels are HHZ, HHY and HHX in turn.
        row.channel = "HH" + std::string(1, char('Z' - k));
        sel.traces.push_back(std::make_unique<TTrace>());
        TTrace& t = *sel.traces.back();
        t.row = &row;
        const uint8_t kind = in.u8();
        // A byte of 0 takes eight raw bytes as the rate, which is how zero, negative and
        // non-finite rates arise; other bytes give whole rates from 1 to 255.
        t.sample_rate = kind == 0 ? in.raw() : double(kind);
        t.start_time = double(int16_t(in.u16()));
        // The modulus is 2049 so that a full 2048 samples can occur as well as none.
        const int count = in.u16() % 2049;
        t.samples.resize(size_t(count));
        // The 16-bit value is sign-extended before masking, so a negative sample fills the upper
        // bits that kValueMask keeps.
        for (auto& w : t.samples)
            w = uint32_t(int32_t(int16_t(in.u16()))) & kValueMask;
        t.sample_count = count;
        t.mean = double(int16_t(in.u16()));
    }
    sel.plot.previous_start = double(int16_t(in.u16()));
    // The window is 0 to 4095 long and its start is drawn apart from the traces' starts, so it may
    // be empty or miss them altogether.
    sel.plot.previous_end = sel.plot.previous_start + double(in.u16() % 4096);

    TSpectrumPool pool;
    fill_waveform_pool(shell, sel, pool, [](const std::string&) {});
    std::array<TMathRow, 7> rows{};
    // rows is indexed by pool entry, so this relies on the pool holding at most seven entries. The
    // observed number is one-based: entry 0 is written as 1.
    for (size_t k = 0; k < pool.entries.size(); ++k) {
        rows[k].observed = int(k) + 1;
        rows[k].model = in.u8() % 4;
        rows[k].gain = std::to_string(int16_t(in.u16()));
        pool.entries[k].sensor = uint8_t(in.u8() % 50);
    }
    std::array<std::string, 7> captions{};
    TCalcOptions o;
    o.zoom = zoom;
    o.kaiser = flags & 1;
    o.log_bands = flags & 2;
    o.bins_per_decade = b;
    o.linear_bands = c;
    o.no_data = [] { return false; };
    // The same object is handed to compute_spectra() at the end, so that run begins with whatever
    // this one left in it.
    auto results = std::make_unique<tanspectrumgroup>();
    TCalcResult r = calculate_spectra(shell, sel, pool, rows, captions, o, *results);
    // Marks each result, whatever state it came in, so that the painting and the pick below have
    // checked and highlighted items to work on.
    for (auto& it : r.items)
        it.checked = it.highlighted = true;

    TNullSurface surface;
    // paint_spectrum() is given no surface, so one has to be set here first, and it must outlive
    // the drawing below.
    tek_init(&surface, nullptr);
    TSpectrumPlotSettings s;
    // The unit shares bits with the switches after it: flags of 0x28 shift to 5, which gives unit
    // 0 with thd on.
    s.unit = TSpectrumUnit((flags >> 3) % 5);
    s.thd = flags & 0x20;
    s.lin_freq = flags & 0x40;
    s.lin_y = flags & 0x80;
    s.modes = true;
    s.show_hilo = true;
    s.colour_bias = in.u8();
    s.lnm_response = in.u8();
    // The two limits are drawn separately, so the minimum may equal or exceed the maximum.
    s.db_min = std::to_string(int16_t(in.u16()));
    s.db_max = std::to_string(int16_t(in.u16()));
    paint_spectrum(*results, r.items, s, TSpectrumHeaders{});
    // The points reach 899 by 699, beyond the 800 by 600 surface, so positions outside the picture
    // are tried too.
    spectrum_readout(s, in.u16() % 900, in.u16() % 700);
    spectrum_pick(*results, r.items, s, in.u16() % 900, in.u16() % 700, in.u16() % 900,
                  in.u16() % 700);

    // The preview and the estimation over raw doubles (NaN, infinities).
    std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
    const int n = in.u8() * 2;
    slots[0].sample_rate = in.raw();
    slots[0].sample_count = n;
    // The buffer holds ten zeros more than sample_count says, so it is not empty even when n is 0.
    slots[0].samples.resize(size_t(n) + 10, 0.0);
    for (int k = 0; k < n; ++k)
        slots[0].samples[size_t(k)] = in.raw();
    slots[0].sensor_type = in.u8();
    TPreviewState st;
    // The three preview calls share st: the zoom works on the scale set here, and the drawing
    // shows the outcome.
    preview_autoscale(st, slots);
    preview_zoom_in(st);
    draw_preview(st, slots, "start", nullptr, nullptr);
    int32_t z = zoom;
    double fs = slots[0].sample_rate;
    compute_spectra(slots, 1, n, z, flags & 1, flags & 2, fs, *results, b, c);
    return 0;
}
