// A plot of three channels of 24 hours at 100 samples per second opened from
// a station library on disk (reading, decoding, the plot computation and the
// drawing), against reading and decoding the same records alone; then the
// redraw of a zoomed view of the open plot.
#include <benchmark/benchmark.h>
#include <libmseed.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/timebase.h"
#include "tessival/data/decompress.h"
#include "tessival/data/utils.h"
#include "tessival/plots/plotcalc.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/plotshell.h"
#include "tessival/plots/plotstate.h"

using namespace tess;

namespace {

// Writes a temporary station library once, then times three things on it: reading the traces,
// reading plus computing and drawing the plot, and redrawing after a zoom. The viewer object holds
// the state these steps share, and a canvas that draws nothing stands in for the screen, so the
// drawing figures cover the work up to the canvas calls. The reporter keeps the shortest run of
// each benchmark, from which main prints the ratios to the decoding time.
constexpr int kChannels = 3;
// The first three characters are the location and a dot; kSuffix[c] + 3 skips them and leaves the
// channel, such as HHZ.
const char* const kSuffix[kChannels] = {"00.HHZ", "00.HHN", "00.HHE"};

void quiet(char*) {}

void collect(char* record, int reclen, void* data) {
    // data is the hour file's stream that was passed to msr_pack, so records land in the file in
    // the order they are packed.
    auto* f = static_cast<std::ofstream*>(data);
    // The acquisition's records carry the clock-locked flag.
    record[37] = char(record[37] | 0x20);
    f->write(record, reclen);
}

// A seismogram-like series: a random walk whose step size changes slowly.
std::vector<int32_t> series(size_t n, unsigned seed) {
    // A fixed seed gives the same series in each run, which keeps the figures comparable.
    std::mt19937 rng(seed);
    std::vector<int32_t> s(n);
    double x = 0, scale = 8;
    for (size_t k = 0; k < n; ++k) {
        // The step size is a power of two from 1 to 2048, drawn anew every 500 samples, or 5 s at
        // 100 samples per second.
        if (k % 500 == 0) scale = double(1 << (rng() % 12));
        x += std::normal_distribution<double>(0, scale)(rng);
        // Halving pulls the walk back when it strays, so the values stay far inside the 32-bit
        // range.
        if (x > 1e7 || x < -1e7) x *= 0.5;
        s[k] = int32_t(x);
    }
    return s;
}

// The library: one day folder with 24 hour files of 512-byte records for
// each channel; written once per run.
struct TLibrary {
    std::string dir;
    TPackedDate day{2024, 3, 7};
    TLibrary() {
        // The process id keeps two runs at the same time apart. The closing slash matters because
        // paths are made by plain joining of strings.
        dir =
            (std::filesystem::temp_directory_path() / ("tessplotbench-" + std::to_string(getpid())))
                .string() +
            "/";
        // Opening an output file does not create its folder, so this must exist first and match
        // the folder day_file_names returns for the day.
        std::filesystem::create_directories(dir + "D240307");
        ms_loginit(quiet, nullptr, quiet, nullptr);
        for (int c = 0; c < kChannels; ++c) {
            // One day is 24 * 360,000 samples; the channel number plus one is the seed, so the
            // three channels differ.
            const std::vector<int32_t> s = series(8640000, unsigned(c + 1));
            for (int h = 0; h < 24; ++h) {
                TCalendarFields f;
                f.year = 2024;
                f.month = 3;
                f.day = 7;
                f.hour = uint8_t(h);
                std::string folder, file;
                day_file_names(f, kSuffix[c], folder, file);
                std::ofstream out(dir + folder + "/" + file, std::ios::binary);
                MSRecord* msr = msr_init(nullptr);
                std::snprintf(msr->network, sizeof msr->network, "XX");
                std::snprintf(msr->station, sizeof msr->station, "STA1");
                std::snprintf(msr->location, sizeof msr->location, "00");
                std::snprintf(msr->channel, sizeof msr->channel, "%s", kSuffix[c] + 3);
                msr->reclen = 512;
                msr->encoding = 11;
                msr->byteorder = 1;
                msr->samprate = 100;
                // libmseed wants microseconds since 1970, while the calendar seconds count from
                // 2000, hence the offset before the scaling.
                msr->starttime = (fields_to_seconds(f) + kUnixTo2000) * 1000000;
                // Hour 1 takes samples 360,000 to 719,999, so the walk continues from one file
                // into the next.
                std::vector<int32_t> part(s.begin() + h * 360000, s.begin() + (h + 1) * 360000);
                msr->datasamples = part.data();
                msr->numsamples = int64_t(part.size());
                msr->sampletype = 'i';
                int64_t packed = 0;
                // The flush flag writes the hour's last, partly filled record too; without it the
                // end of the hour would be missing from the file.
                msr_pack(msr, collect, &out, &packed, 1, 0);
                // part owns the samples, so the pointer is cleared before msr_free could free
                // them.
                msr->datasamples = nullptr;
                msr_free(&msr);
            }
        }
    }
    // The library is a function-local static, so the folder is removed when the program exits
    // normally.
    ~TLibrary() { std::filesystem::remove_all(dir); }
};

// Built at the first call. The benchmarks call it ahead of their loops to keep the writing of the
// files out of the timings.
const TLibrary& library() {
    static TLibrary lib;
    return lib;
}

// Drawing calls do nothing, but text is still measured, at a fixed 7 by 13 pixels per character.
// These numbers match the line_height and char_width that TViewer::open sets.
class TNullCanvas : public TCanvas {
  public:
    void fill_rect(int, int, int, int, uint32_t) override {}
    void line(int, int, int, int, uint32_t, int) override {}
    void invert_line(int, int, int, int, uint32_t, int) override {}
    void text(int, int, const std::string&, uint32_t, uint32_t) override {}
    int text_width(const std::string& s) override { return 7 * int(s.size()); }
    int line_height() override { return 13; }
    int char_width() override { return 7; }
    void frame_rect(int, int, int, int, uint32_t) override {}
};

// The viewer's state with the three streams' rows, every hour selected.
struct TViewer {
    TViewerGlobals g;
    TPlotShell shell;
    TDataSelection sel;
    TViewer() {
        g.halvenor_mode = true;
        g.data_dir = library().dir;
        g.network = "XX";
        g.station = "STA1";
        g.process_messages = [] {};
        // The shell points at the g beside it, so a viewer must not be copied or moved.
        shell.g = &g;
        for (int c = 0; c < kChannels; ++c) {
            sel.rows.push_back(std::make_unique<TStreamRow>());
            TStreamRow& r = *sel.rows.back();
            r.location = "00";
            r.channel = kSuffix[c] + 3;
            r.name = "00-" + r.channel;
            r.rate_code = 100;
            r.counted = 1;
            // A whole day at 100 samples per second, in line with the selection of all hours
            // below.
            r.expected_samples = 8640000;
            r.days.resize(1);
            r.days[0].date = library().day;
            for (THourCell& cell : r.days[0].hours)
                cell.has_data = cell.selected = 1;
            // row_table borrows the rows that sel.rows owns; they live on the heap, so their
            // addresses hold while sel.rows grows.
            sel.row_table.push_back(&r);
        }
    }
    // Builds the traces from the selected rows and then fills them. An incomplete read or a
    // missing trace throws, so a failed read never counts as a fast one.
    void read() {
        build_traces(shell, sel);
        if (read_traces(shell, sel, true) != TReadResult::Done ||
            sel.traces.size() != size_t(kChannels))
            throw std::runtime_error("reading failed");
    }
    void draw() {
        TNullCanvas canvas;
        TDrawContext ctx;
        ctx.canvas = &canvas;
        lay_out_and_draw(shell, sel, ctx);
    }
    // The steps depend on each other: the plot is prepared from traces already read, and the size
    // must be set before draw lays it out. The width of 1000 is the column count BM_PlotOpen
    // checks for.
    void open() {
        read();
        prepare_plot(shell, sel, 0);
        sel.plot.plot_width = 1000;
        sel.plot.plot_height = 600;
        sel.plot.line_height = 13;
        sel.plot.char_width = 7;
        draw();
    }
};

// A new viewer for each iteration makes the reading start from empty traces; its setup and release
// are timed here just as in BM_PlotOpen, so the two compare fairly.
void BM_DecodeOnly(benchmark::State& state) {
    library();
    for (auto _ : state) {
        TViewer v;
        v.read();
        benchmark::DoNotOptimize(v.sel.traces[0]->samples.data());
    }
    state.SetItemsProcessed(state.iterations() * kChannels * 8640000);
}

void BM_PlotOpen(benchmark::State& state) {
    library();
    for (auto _ : state) {
        TViewer v;
        v.open();
        // One column per pixel of width is expected; any other count means the plot was not
        // computed as intended.
        if (v.sel.plot.columns != 1000) state.SkipWithError("columns");
        benchmark::DoNotOptimize(v.sel.traces[0]->columns.data());
    }
    state.SetItemsProcessed(state.iterations() * kChannels * 8640000);
}

// A zoom onto the middle tenth of the day and its redraw.
void BM_ZoomRedraw(benchmark::State& state) {
    library();
    TViewer v;
    v.open();
    TPlotState& p = v.sel.plot;
    // Taken once from the full view, so that all iterations zoom to the same window.
    const double start = p.view_start, span = p.view_end - p.view_start;
    for (auto _ : state) {
        // For a view of 24 hours the cursors stand at 10.8 h and 13.2 h, a window of 2.4 h.
        p.cursor_t1 = start + 0.45 * span;
        p.cursor_t2 = start + 0.55 * span;
        zoom_in(v.sel);
        v.draw();
        zoom_out(v.sel);
        // Zooming out is timed, but the redraw of the full view is not; it only brings the plot
        // back to its starting state for the next iteration.
        state.PauseTiming();
        v.draw();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_DecodeOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);
BENCHMARK(BM_PlotOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_ZoomRedraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

// Keeps the best time of each benchmark to print the ratios at the end: the
// machine is shared, and the undisturbed runs are the ones to compare.
class TRatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> best_ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregates must be left out: a small standard deviation would otherwise be kept as
            // the best time.
            if (r.run_type != Run::RT_Iteration) continue;
            // The repetition setting is part of the name, so BM_PlotOpen/repeats:5 is cut to
            // BM_PlotOpen, the key main looks up.
            const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            // The value comes in the benchmark's own unit, which is milliseconds for all three
            // registered above.
            const double ms = r.GetAdjustedRealTime();
            auto it = best_ms.find(name);
            if (it == best_ms.end() || ms < it->second) best_ms[name] = ms;
        }
        // The base class prints the usual table; without this call the runs would not be shown.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a command-line filter has no entry, and the lookup then gives 0.
    const double decode = reporter.best_ms["BM_DecodeOnly"], open = reporter.best_ms["BM_PlotOpen"];
    const double zoom = reporter.best_ms["BM_ZoomRedraw"];
    // Guards the divisions below, since both ratios are taken against the decoding time: 900 ms to
    // open against 720 ms to decode prints 1.25x.
    if (decode > 0) {
        std::printf("\n3 channels x 24 h x 100 sps from a station library on disk:\n");
        std::printf("  decode only  %8.1f ms\n", decode);
        std::printf("  plot open    %8.1f ms   ratio %.2fx (goal at most 1.5x)\n", open,
                    open / decode);
        std::printf("  zoom redraw  %8.1f ms   ratio %.3fx of the decoding\n", zoom, zoom / decode);
    }
    benchmark::Shutdown();
    return 0;
}
