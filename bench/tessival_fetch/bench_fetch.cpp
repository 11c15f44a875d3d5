// One server, one run: the device view's whole chain (day map, stream map of
// the day, the records of 24 hours of three channels decoded into traces)
// against curl fetching the same three record runs from the same server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"
#include "tests/tessival/device/dayarchive.h"

using namespace tess;
using namespace tess::device;

namespace {

// Times the device view's transfers end to end on one side and a single curl command on the other,
// both against a local web server that is created on first use, filled once and kept for the rest
// of the process. The chain runs on callbacks: the day list leads to the stream list, that leads
// to one trace per stream, and the end of one trace's transfer starts the next. The chain's count
// of decoded samples is what tells a complete run from a partial one.
TWebStationFixture* server() {
    static TWebStationFixture* web = [] {
        auto* w = new TWebStationFixture(1000, 200);
        write_day_archive(w->archive);
        w->start_web();
        w->build_map();
        return w;
    }();
    return web;
}

// The plots' side of the chain: the day, every stream's 24 hours, each trace
// read as its transfer ends.
struct TPlotChain {
    // Declared ahead of the client, which is built on it; members are destroyed in reverse order,
    // so the client goes first.
    TViewerGlobals g;
    TRetrievalStation station;
    TDataSelection sel;
    // Borrowed: the client receives the owning pointer, and this one is kept for attach and
    // run_transfers.
    TPosixTransferSocket* socket = nullptr;
    std::unique_ptr<TTransferClient> client;
    size_t next = 0;
    int64_t samples = 0;

    explicit TPlotChain(uint16_t port) {
        g.device_mode = true;
        station.name = "BENCH_1";
        station.crell = "http://127.0.0.1:" + std::to_string(port);
        g.current_device_station = &station;
        auto s = std::make_unique<TPosixTransferSocket>();
        socket = s.get();
        client = std::make_unique<TTransferClient>(g, std::move(s));
        socket->attach(client.get());
        // The callbacks capture this, so a chain has to stay at the address where it was built.
        g.start_transfer = [this](int kind, const std::string& c) {
            client->start_transfer(kind, true, c);
        };
        g.views.start_transfer = [this](int kind, int flag, const std::string& c) {
            client->start_transfer(kind, flag != 0, c);
        };
        g.views.select_day = [this](int, TViewKind) {
            for (uint32_t d : g.device_day_maps[0].days) {
                TDayEntry e;
                e.date = {uint16_t(packed_year(d)), uint8_t(packed_month(d)),
                          uint8_t(packed_day(d))};
                e.selected = true;
                sel.days.push_back(e);
            }
            sel.days_selected = int32_t(sel.days.size());
            g.selection = &sel;
            client->start_transfer(2, true, "Reading Stream/Hour List");
        };
        g.views.select_hours = [this](int) {
            for (TStreamRow* r : sel.row_table) {
                auto t = std::make_unique<TTrace>();
                t->row = r;
                t->hour_count = 24;
                // As the hour grid's summary does: the selected hours' samples.
                r->expected_samples = 0;
                // Hours without data stay unselected and add nothing; a full day at rate code 100
                // gives 24 * 3600 * 100 = 8,640,000 expected samples.
                for (THourCell& c : r->days[0].hours) {
                    c.selected = c.has_data;
                    if (c.selected) r->expected_samples += 3600LL * r->rate_code;
                }
                sel.traces.push_back(std::move(t));
            }
            read_next();
        };
        g.views.open_plot_window = [this] {
            // The trace is closed before its points are counted, and both happen before read_next
            // moves current_trace on.
            finish_trace(g);
            samples += sel.current_trace->points;
            if (next < sel.traces.size()) read_next();
        };
    }
    void read_next() {
        sel.current_trace = sel.traces[next++].get();
        read_waveform_data(g);
    }
    void run() {
        client->start_transfer(1, true, "Reading Day List");
        run_transfers(g, *socket);
    }
};

void BM_TessivalPlotFetch(benchmark::State& state) {
    const uint16_t port = server()->port();
    for (auto _ : state) {
        TPlotChain chain(port);
        chain.run();
        // Three streams make 25,920,000 samples; a short count marks the run as an error, so a
        // partial fetch can't pass for a fast one.
        if (chain.samples != 3LL * 24 * 3600 * 100) state.SkipWithError("not every sample came");
        benchmark::DoNotOptimize(chain.samples);
    }
}
BENCHMARK(BM_TessivalPlotFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlSameRecords(benchmark::State& state) {
    const std::string base = "http://127.0.0.1:" + std::to_string(server()->port()) +
                             "/orvanta.xml?req=seed&type=data&stream=__.";
    // With -f an HTTP error gives a nonzero exit status, which the loop checks. One process
    // fetches all three runs, and its start is part of the measured time.
    std::string cmd = "curl -s -f";
    for (const char* c : {"BHZ", "BHN", "BHE"})
        cmd += " -o /dev/null '" + base + c + "&beg=2008-08-03P00&end=2008-08-03E23'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
}
// Real time is needed here because the work happens in the curl process, which this thread's CPU
// time would not include.
BENCHMARK(BM_CurlSameRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
