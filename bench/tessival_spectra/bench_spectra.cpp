// The mixed-radix transform against FFTW (estimate plans made outside the
// timing, one core) on complex lengths 2^16, 2^20, 100,000 and 8,640,000;
// compute_spectra on a day of 100-sps samples against scipy's periodogram
// with the same detrend and window and the same band means; and Calculate
// over three traces of a day, to the drawn plot, against their transforms
// alone, both as the first Calculate of a process (no tables, no arrays yet)
// and again in the open window. Each benchmark alternates the sign so the data stay bounded. The
// figures are printed with their ratios and goals at the end.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"
#include "tessival/spectra/dtfg_uni.h"
#include "tessival/spectra/dtfr_uni.h"
#include "tessival/spectra/imports.h"
#include "tessival/spectra/noisealyze.h"
#include "tessival/spectra/specplot.h"
#include "tessival/spectra/specpool.h"
#include "tessival/spectra/teksim.h"

using namespace tess;

namespace {

constexpr int64_t kLengths[] = {1 << 16, 1 << 20, 100000, 8640000};
constexpr int32_t kDay = 8640000;
constexpr double kRate = 100;
constexpr int32_t kBands = 1000;

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937_64 rng{seed};
    std::normal_distribution<double> d(0, 100);
    std::vector<double> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

void BM_TessivalFft(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<double> data = noise(size_t(2 * n), 1);
    int32_t err = 0;
    fft_mixed_radix(data.data(), data.data() + 1, n, -2, err); // makes the length's tables
    int32_t sign = 2;
    for (auto _ : state) {
        fft_mixed_radix(data.data(), data.data() + 1, n, sign, err);
        sign = -sign;
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same with the portable passes alone, as on a processor without the
// vector instructions.
void BM_TessivalFftPortable(benchmark::State& state) {
    fft_allow_simd(false);
    BM_TessivalFft(state);
    fft_allow_simd(true);
}

void BM_Fftw(benchmark::State& state) {
    const int n = int(state.range(0));
    fftw_complex* data = fftw_alloc_complex(size_t(n));
    const std::vector<double> init = noise(size_t(2 * n), 1);
    fftw_plan fwd = fftw_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_plan bwd = fftw_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_ESTIMATE);
    std::copy(init.begin(), init.end(), &data[0][0]);
    bool forward = true;
    for (auto _ : state) {
        fftw_execute(forward ? fwd : bwd);
        forward = !forward;
        benchmark::DoNotOptimize(data);
    }
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(bwd);
    fftw_free(data);
    state.SetItemsProcessed(state.iterations());
}

const std::vector<double>& day() {
    static const std::vector<double> d = [] {
        std::vector<double> v = noise(size_t(kDay), 7);
        for (size_t k = 0; k < v.size(); ++k)
            v[k] += 300 * std::sin(2 * M_PI * 1.3 * double(k) / kRate);
        return v;
    }();
    return d;
}

// The transform's tables for half a day's length, made once per length as
// FFTW's plans are made outside the timing.
void warm_half_day() {
    std::vector<double> w(size_t(kDay) + 10, 0.0);
    int32_t err = 0;
    fft_mixed_radix(w.data(), w.data() + 1, kDay / 2, -2, err);
}

void BM_ComputeSpectra(benchmark::State& state) {
    std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
    auto results = std::make_unique<tanspectrumgroup>();
    slots[0].samples.assign(size_t(kDay) + 10, 0.0);
    warm_half_day();
    for (auto _ : state) {
        std::copy(day().begin(), day().end(), slots[0].samples.begin());
        int32_t zoom = 1;
        double fs = kRate;
        compute_spectra(slots, 1, kDay, zoom, false, false, fs, *results, 6, kBands);
        benchmark::DoNotOptimize(results->singles[0].bands.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A surface that takes the picture and keeps nothing.
struct TNullSurface : TTekSurface {
    int width() override { return 1200; }
    int height() override { return 900; }
    void fill(int, int, int, int, uint32_t) override {}
    void line(int, int, int, int, uint32_t, int, int) override {}
    void text(int, int, const std::string&, uint32_t) override {}
    int text_width(const std::string& s) override { return int(s.size()) * 6; }
    int text_height() override { return 10; }
    void set_font(int, const std::string&) override {}
};

// A plot of three 24-hour traces, computed as the plot window would have it.
struct TDayPlot {
    TViewerGlobals g;
    TPlotShell shell;
    TDataSelection sel;
    TDayPlot() {
        shell.g = &g;
        for (int k = 0; k < 3; ++k) {
            sel.rows.push_back(std::make_unique<TStreamRow>());
            TStreamRow& row = *sel.rows.back();
            row.channel = "HH" + std::string(1, "ZNE"[k]);
            row.location = "00";
            sel.traces.push_back(std::make_unique<TTrace>());
            TTrace& t = *sel.traces.back();
            t.row = &row;
            t.sample_rate = kRate;
            t.start_time = 0;
            t.sample_count = kDay;
            t.samples.resize(size_t(kDay));
            const auto v = noise(size_t(kDay), unsigned(20 + k));
            for (size_t i = 0; i < v.size(); ++i)
                t.samples[i] = uint32_t(int32_t(std::lround(v[i]))) & kValueMask;
        }
        sel.plot.previous_start = 0;
        sel.plot.previous_end = (kDay - 1) / kRate;
    }
};

TDayPlot& day_plot() {
    static TDayPlot plot;
    return plot;
}

// One Calculate over the three traces to the drawn plot, with the arrays the
// window keeps between its Calculates.
void calculate_once(TSlotBuffers& buffers) {
    TDayPlot& plot = day_plot();
    TNullSurface surface;
    TSpectrumPool pool;
    fill_waveform_pool(plot.shell, plot.sel, pool, nullptr);
    std::array<TMathRow, 7> rows{};
    for (size_t k = 0; k < 3; ++k)
        rows[k].observed = int(k) + 1;
    std::array<std::string, 7> captions{};
    TCalcOptions o;
    o.no_data = [] { return true; };
    o.buffers = &buffers;
    auto results = std::make_unique<tanspectrumgroup>();
    TCalcResult r = calculate_spectra(plot.shell, plot.sel, pool, rows, captions, o, *results);
    for (auto& it : r.items)
        it.checked = true;
    tek_init(&surface, nullptr);
    paint_spectrum(*results, r.items, TSpectrumPlotSettings{}, TSpectrumHeaders{});
    benchmark::DoNotOptimize(results.get());
}

// Calculate again in an open window: tables and arrays made by an earlier one.
void BM_SpectrumOpen(benchmark::State& state) {
    static TSlotBuffers buffers;
    warm_half_day();
    calculate_once(buffers);
    for (auto _ : state)
        calculate_once(buffers);
    state.SetItemsProcessed(state.iterations());
}

// This thread's CPU seconds, its time in the kernel included.
double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The first Calculate of a process: no transform tables, no arrays. Each run
// is a child forked before anything made them, so every one starts cold; the
// median of the runs in CPU seconds, 0 when none could run.
double first_calculate_seconds(int runs) {
    day_plot();
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        int fds[2];
        if (pipe(fds) != 0) break;
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            break;
        }
        if (pid == 0) {
            close(fds[0]);
            TSlotBuffers buffers;
            const double t0 = cpu_now();
            calculate_once(buffers);
            const double s = cpu_now() - t0;
            const ssize_t w = write(fds[1], &s, sizeof s);
            _exit(w == ssize_t(sizeof s) ? 0 : 1);
        }
        close(fds[1]);
        double s = 0;
        const bool got = read(fds[0], &s, sizeof s) == ssize_t(sizeof s);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) times.push_back(s);
    }
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_SpectrumFftOnly(benchmark::State& state) {
    const int32_t half = kDay / 2;
    std::vector<double> w(size_t(kDay) + 10);
    warm_half_day();
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            std::copy(day().begin(), day().end(), w.begin());
            int32_t err = 0;
            fft_mixed_radix(w.data(), w.data() + 1, half, -2, err);
            fft_real_step(w.data(), w.data() + 1, half, -2, err);
        }
        benchmark::DoNotOptimize(w.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Each length's two transforms side by side, so that both see the same load.
void register_transforms() {
    for (int64_t n : kLengths) {
        benchmark::RegisterBenchmark("BM_TessivalFft", BM_TessivalFft)
            ->ArgName("n")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_TessivalFftPortable", BM_TessivalFftPortable)
            ->ArgName("n")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Fftw", BM_Fftw)
            ->ArgName("n")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
}
BENCHMARK(BM_ComputeSpectra)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpectrumOpen)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SpectrumFftOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps every repetition's time per iteration of each benchmark; the figures
// are their medians, as the machine may be shared.
class TMedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::vector<double>> seconds, cpu_seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            seconds[r.run_name.str()].push_back(r.real_accumulated_time / double(r.iterations));
            cpu_seconds[r.run_name.str()].push_back(r.cpu_accumulated_time / double(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Wall-clock seconds, or with `cpu` the benchmark thread's CPU seconds
    // (its time in the kernel included, as clearing fresh pages is).
    double median(const std::string& name, bool cpu = false) {
        auto& table = cpu ? cpu_seconds : seconds;
        auto it = table.find(name);
        if (it == table.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    }
};

std::string load_average() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "unknown";
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

double scipy_seconds() {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "bench_spectra_day.f64";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(day().data()),
               std::streamsize(day().size() * sizeof(double)));
    const std::string cmd = std::string("/usr/bin/python3 ") + SCIPY_BENCH + " " + file.string() +
                            " " + std::to_string(kRate) + " " + std::to_string(kBands);
    double s = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &s) != 1) s = 0;
        pclose(p);
    }
    std::filesystem::remove(file);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Five repetitions, run in a shuffled order, unless the options say otherwise.
    std::string defaults[] = {"--benchmark_repetitions=5",
                              "--benchmark_enable_random_interleaving=true"};
    for (std::string& d : defaults) {
        const std::string key = d.substr(0, d.find('='));
        bool given = false;
        for (int i = 1; i < argc; ++i)
            given |= std::string(argv[i]).rfind(key, 0) == 0;
        if (!given) args.push_back(d.data());
    }
    argc = int(args.size());
    argv = args.data();
    register_transforms();
    benchmark::Initialize(&argc, argv);
    const std::string load_before = load_average();
    // Before any benchmark makes the transform's tables in this process.
    const double first = first_calculate_seconds(3);
    TMedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nLoad average before the run %s, after it %s.\n", load_before.c_str(),
                load_average().c_str());
    std::printf("Mixed-radix transform against FFTW %s (estimate plans, one core; medians of the "
                "repetitions):\n",
                fftw_version);
    for (int64_t n : kLengths) {
        const std::string a = "/n:" + std::to_string(n);
        const double ours = rep.median("BM_TessivalFft" + a), ref = rep.median("BM_Fftw" + a);
        const double portable = rep.median("BM_TessivalFftPortable" + a);
        if (ours > 0 && ref > 0)
            std::printf("  n = %8lld: %9.3f ms, FFTW %9.3f ms, ratio %.2fx (goal at most 1.5x) %s; "
                        "portable passes %9.3f ms, %.2fx\n",
                        static_cast<long long>(n), ours * 1e3, ref * 1e3, ours / ref,
                        ours / ref <= 1.5 ? "met" : "NOT MET", portable * 1e3, portable / ref);
    }
    const double est = rep.median("BM_ComputeSpectra/iterations:3");
    const double sp = scipy_seconds();
    if (est > 0 && sp > 0)
        std::printf("compute_spectra, one day at 100 sps, %d linear bands: %.3f s, scipy %.3f s, "
                    "%.2fx faster (goal at least 3x) %s\n",
                    kBands, est, sp, sp / est, sp / est >= 3 ? "met" : "NOT MET");
    else
        std::printf("compute_spectra: %.3f s; scipy reference not available\n", est);
    // CPU time: on a shared machine the wall clock of memory-bound work
    // waits on the other processes far more than the transforms' does.
    const double open = rep.median("BM_SpectrumOpen/iterations:2", true);
    const double fft = rep.median("BM_SpectrumFftOnly/iterations:3", true);
    if (open > 0 && fft > 0 && first > 0) {
        const bool met = first / fft <= 1.5 && open / fft <= 1.5;
        std::printf("Calculate over 3 traces of a day to the drawn plot, CPU time: first of a "
                    "process %.3f s (median of 3 cold runs), again in the open window %.3f s; "
                    "their transforms alone %.3f s; ratios %.2fx and %.2fx (goal at most 1.5x, "
                    "first call included) %s\n",
                    first, open, fft, first / fft, open / fft, met ? "met" : "NOT MET");
    } else {
        std::printf(
            "Calculate over 3 traces of a day: figures missing (first %.3f s, again %.3f s, "
            "transforms %.3f s)\n",
            first, open, fft);
    }
    return 0;
}
