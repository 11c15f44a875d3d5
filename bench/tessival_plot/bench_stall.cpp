// The longest stall of the window thread while a plot's traces are read (3
// days x 3 channels at 200 samples per second from a station library on
// disk) and while a day's spectrum is calculated: a 1 ms timer on the window
// thread records the longest gap between its turns. The reading is measured
// both the old way (on the window thread, letting the event loop run between
// records) and on the worker; the plot's drawing, which stays on the window
// thread, is printed too. A printout, not a test: the machine is shared, so
// the load average goes with it.
#include <libmseed.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "tessival/plots/qt/plots.h"
#include "tessival/spectra/qt/spectrum.h"

using namespace tess;

namespace {

constexpr int kChannels = 3, kDays = 3, kRate = 200;
constexpr int64_t kHourSamples = int64_t(kRate) * 3600;
const char* const kSuffix[kChannels] = {"00.HHZ", "00.HHN", "00.HHE"};

void quiet(char*) {}

void collect(char* record, int reclen, void* data) {
    auto* f = static_cast<std::ofstream*>(data);
    record[37] = char(record[37] | 0x20);
    f->write(record, reclen);
}

// A random walk whose step size changes slowly.
std::vector<int32_t> series(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> s(n);
    double x = 0, scale = 8;
    for (size_t k = 0; k < n; ++k) {
        if (k % 500 == 0) scale = double(1 << (rng() % 12));
        x += std::normal_distribution<double>(0, scale)(rng);
        if (x > 1e7 || x < -1e7) x *= 0.5;
        s[k] = int32_t(x);
    }
    return s;
}

TCalendarFields hour_fields(int day, int hour) {
    TCalendarFields f;
    f.year = 2024;
    f.month = 3;
    f.day = uint8_t(7 + day);
    f.hour = uint8_t(hour);
    return f;
}

// Three day folders with 24 hour files of 512-byte records per channel.
struct TLibrary {
    std::string dir;
    TLibrary() {
        dir = (std::filesystem::temp_directory_path() /
               ("tessstallbench-" + std::to_string(getpid())))
                  .string() +
              "/";
        ms_loginit(quiet, nullptr, quiet, nullptr);
        for (int c = 0; c < kChannels; ++c) {
            const std::vector<int32_t> s = series(size_t(kHourSamples * 24), unsigned(c + 1));
            for (int d = 0; d < kDays; ++d)
                for (int h = 0; h < 24; ++h) {
                    const TCalendarFields f = hour_fields(d, h);
                    std::string folder, file;
                    day_file_names(f, kSuffix[c], folder, file);
                    std::filesystem::create_directories(dir + folder);
                    std::ofstream out(dir + folder + "/" + file, std::ios::binary);
                    MSRecord* msr = msr_init(nullptr);
                    std::snprintf(msr->network, sizeof msr->network, "XX");
                    std::snprintf(msr->station, sizeof msr->station, "STA1");
                    std::snprintf(msr->location, sizeof msr->location, "00");
                    std::snprintf(msr->channel, sizeof msr->channel, "%s", kSuffix[c] + 3);
                    msr->reclen = 512;
                    msr->encoding = 11;
                    msr->byteorder = 1;
                    msr->samprate = kRate;
                    msr->starttime = (fields_to_seconds(f) + kUnixTo2000) * 1000000;
                    // Each day repeats the first day's series.
                    std::vector<int32_t> part(s.begin() + h * kHourSamples,
                                              s.begin() + (h + 1) * kHourSamples);
                    msr->datasamples = part.data();
                    msr->numsamples = int64_t(part.size());
                    msr->sampletype = 'i';
                    int64_t packed = 0;
                    msr_pack(msr, collect, &out, &packed, 1, 0);
                    msr->datasamples = nullptr;
                    msr_free(&msr);
                }
        }
    }
    ~TLibrary() { std::filesystem::remove_all(dir); }
};

// The longest gap between turns of the window thread's event loop.
class TStallMeter {
  public:
    TStallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (now - last_ > longest_) {
                longest_ = now - last_;
                ended_at_ = now;
            }
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // The longest gap in milliseconds, the one up to now included.
    double stop() {
        timer_.stop();
        total_ = clock_.nsecsElapsed();
        if (total_ - last_ > longest_) {
            longest_ = total_ - last_;
            ended_at_ = total_;
        }
        return double(longest_) / 1e6;
    }
    // Where the longest gap ended and how long the measured step took, in ms.
    std::string where() const {
        char b[96];
        std::snprintf(b, sizeof b, "(ended at %.0f of %.0f ms)", double(ended_at_) / 1e6,
                      double(total_) / 1e6);
        return b;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0, ended_at_ = 0, total_ = 0;
};

// The viewer's state with the streams' rows, the hours of `days` selected.
struct TViewer {
    TViewerGlobals g;
    TPlotShell shell;
    TDataSelection sel;
    TViewer(const std::string& dir, int channels, int days) {
        g.halvenor_mode = true;
        g.data_dir = dir;
        g.network = "XX";
        g.station = "STA1";
        shell.g = &g;
        for (int c = 0; c < channels; ++c) {
            sel.rows.push_back(std::make_unique<TStreamRow>());
            TStreamRow& r = *sel.rows.back();
            r.location = "00";
            r.channel = kSuffix[c] + 3;
            r.name = "00-" + r.channel;
            r.rate_code = kRate;
            r.counted = 1;
            r.expected_samples = kHourSamples * 24 * days;
            r.days.resize(size_t(days));
            for (int d = 0; d < days; ++d) {
                r.days[size_t(d)].date = TPackedDate{2024, 3, uint8_t(7 + d)};
                for (THourCell& cell : r.days[size_t(d)].hours)
                    cell.has_data = cell.selected = 1;
            }
            sel.row_table.push_back(&r);
        }
    }
    void check(TReadResult r, int traces) const {
        if (r != TReadResult::Done || sel.traces.size() != size_t(traces)) {
            std::fprintf(stderr, "reading failed\n");
            std::exit(1);
        }
    }
};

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

void prepare_view(TViewer& v) {
    prepare_plot(v.shell, v.sel, 0);
    v.sel.plot.plot_width = 1000;
    v.sel.plot.plot_height = 600;
    v.sel.plot.line_height = 13;
    v.sel.plot.char_width = 7;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("writing %d days x %d channels at %d sps ...\n", kDays, kChannels, kRate);
    std::fflush(stdout);
    const TLibrary lib;
    TStallMeter meter;
    double old_read = 0, worker_read = 0, draw = 0, spectrum = 0;
    std::string old_read_at, worker_read_at, draw_at, spectrum_at;
    {
        // The old way: the window thread reads and lets the loop run between records.
        TViewer v(lib.dir, kChannels, kDays);
        v.g.process_messages = [] { QApplication::processEvents(); };
        build_traces(v.shell, v.sel);
        meter.start();
        v.check(read_traces(v.shell, v.sel, true), kChannels);
        old_read = meter.stop();
        old_read_at = meter.where();
    }
    {
        TViewer v(lib.dir, kChannels, kDays);
        v.g.process_messages = [] { QApplication::processEvents(); };
        TPlots plots(v.shell, nullptr);
        build_traces(v.shell, v.sel);
        meter.start();
        v.check(plots.read_on_worker(v.sel), kChannels);
        worker_read = meter.stop();
        worker_read_at = meter.where();
        // The plot's computation and drawing of the whole view.
        prepare_view(v);
        TNullCanvas canvas;
        TDrawContext ctx;
        ctx.canvas = &canvas;
        meter.start();
        lay_out_and_draw(v.shell, v.sel, ctx);
        draw = meter.stop();
        draw_at = meter.where();
    }
    {
        // A day of one channel: its plot, then Calculate in the spectrum window.
        TViewer v(lib.dir, 1, 1);
        v.g.process_messages = [] { QApplication::processEvents(); };
        build_traces(v.shell, v.sel);
        v.check(read_traces(v.shell, v.sel, true), 1);
        prepare_view(v);
        TNullCanvas canvas;
        TDrawContext ctx;
        ctx.canvas = &canvas;
        lay_out_and_draw(v.shell, v.sel, ctx);
        Tspectrumdlg w;
        w.resize(1100, 800);
        w.prepare(v.shell, v.sel, "BENCH");
        w.show();
        w.ck_noprintdata->setChecked(true);
        meter.start();
        w.bt_calculate->click();
        spectrum = meter.stop();
        spectrum_at = meter.where();
        w.hide();
        w.finish();
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\nlongest window-thread stall (goal under 100 ms):\n");
    std::printf("  reading %d days x %d channels at %d sps, on the window thread  %8.1f ms %s\n",
                kDays, kChannels, kRate, old_read, old_read_at.c_str());
    std::printf("  reading %d days x %d channels at %d sps, on the worker         %8.1f ms %s\n",
                kDays, kChannels, kRate, worker_read, worker_read_at.c_str());
    std::printf("  computing and drawing that plot (window thread)                %8.1f ms %s\n",
                draw, draw_at.c_str());
    std::printf("  a day's spectrum of one channel, Calculate on the worker       %8.1f ms %s\n",
                spectrum, spectrum_at.c_str());
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
