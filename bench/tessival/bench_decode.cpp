// Steim 1 and Steim 2 decoding into trace samples, against libmseed's
// unpacking of the same 4096-byte records; then the per-record cost of the
// decoding loop's event-loop pump and memory watch on their time slices.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/decompress.h"
#include "data/tessglobals.h"

using namespace tess;

namespace {

using Record = std::vector<uint8_t>;

void quiet(char*) {}

void collect(char* record, int reclen, void* data) {
    static_cast<std::vector<Record>*>(data)->emplace_back(record, record + reclen);
}

// A seismogram-like series: a random walk whose step size changes slowly, so
// the packing uses every difference width.
std::vector<int32_t> series(size_t n) {
    std::mt19937 rng(42);
    std::vector<int32_t> s(n);
    double x = 0, scale = 8;
    for (size_t k = 0; k < n; ++k) {
        if (k % 500 == 0) scale = double(1 << (rng() % 16));
        x += std::normal_distribution<double>(0, scale)(rng);
        if (x > 1e8 || x < -1e8) x *= 0.5;
        s[k] = int32_t(x);
    }
    return s;
}

const std::vector<Record>& records(int encoding) {
    static std::map<int, std::vector<Record>> cache;
    auto& recs = cache[encoding];
    if (recs.empty()) {
        ms_loginit(quiet, nullptr, quiet, nullptr);
        std::vector<int32_t> s = series(2000000);
        MSRecord* msr = msr_init(nullptr);
        std::snprintf(msr->network, sizeof msr->network, "XX");
        std::snprintf(msr->station, sizeof msr->station, "STA1");
        std::snprintf(msr->channel, sizeof msr->channel, "BHZ");
        msr->reclen = 4096;
        msr->encoding = int8_t(encoding);
        msr->byteorder = 1;
        msr->samprate = 100;
        msr->starttime = int64_t(1709805600) * 1000000;
        msr->datasamples = s.data();
        msr->numsamples = int64_t(s.size());
        msr->sampletype = 'i';
        int64_t packed = 0;
        msr_pack(msr, collect, &recs, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        for (Record& r : recs)
            r[37] |= 0x20;
    }
    return recs;
}

int64_t total_samples(const std::vector<Record>& recs) {
    int64_t n = 0;
    for (const Record& r : recs)
        n += (r[30] << 8) | r[31];
    return n;
}

void BM_TessivalDecode(benchmark::State& state) {
    const auto& recs = records(int(state.range(0)));
    TViewerGlobals g;
    TDataSelection sel;
    sel.rows.push_back(std::make_unique<TStreamRow>());
    sel.traces.push_back(std::make_unique<TTrace>());
    TTrace& tr = *sel.traces[0];
    tr.row = sel.rows[0].get();
    sel.current_trace = &tr;
    g.selection = &sel;
    g.process_messages = [] {};
    g.record_length = 4096;
    for (auto _ : state) {
        reset_decoder(g);
        tr.sample_count = 0;
        for (const Record& r : recs) {
            std::copy(r.begin(), r.end(), g.record.begin());
            decode_record(g);
        }
        benchmark::DoNotOptimize(tr.samples.data());
        if (g.decoder.running_count != total_samples(recs)) state.SkipWithError("sample count");
    }
    state.SetItemsProcessed(state.iterations() * total_samples(recs));
}

void BM_LibmseedUnpack(benchmark::State& state) {
    const auto& recs = records(int(state.range(0)));
    std::vector<Record> work = recs;
    MSRecord* msr = nullptr;
    std::vector<int32_t> out(size_t(total_samples(recs)));
    for (auto _ : state) {
        size_t at = 0;
        for (Record& r : work) {
            msr_unpack(reinterpret_cast<char*>(r.data()), int(r.size()), &msr, 1, 0);
            const auto* s = static_cast<const int32_t*>(msr->datasamples);
            std::copy(s, s + msr->numsamples, out.begin() + long(at));
            at += size_t(msr->numsamples);
        }
        benchmark::DoNotOptimize(out.data());
    }
    msr_free(&msr);
    state.SetItemsProcessed(state.iterations() * total_samples(recs));
}

// The reading loop's gates, once per record: the event-loop pump and the
// memory watch, each behind its time slice.
void BM_GatesPerRecord(benchmark::State& state) {
    TViewerGlobals g;
    int pumps = 0;
    g.process_messages = [&] { ++pumps; };
    g.on_memory_status = [](const std::string&, TStatusColour) {};
    for (auto _ : state) {
        pump_events(g);
        benchmark::DoNotOptimize(watch_memory(g));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pumps"] = pumps;
}

// What the memory watch would cost if it ran on every record.
void BM_MemoryWatchEveryRecord(benchmark::State& state) {
    TViewerGlobals g;
    g.on_memory_status = [](const std::string&, TStatusColour) {};
    for (auto _ : state)
        benchmark::DoNotOptimize(check_memory(g));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TessivalDecode)->Arg(10)->Arg(11)->ArgName("encoding")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmseedUnpack)->Arg(10)->Arg(11)->ArgName("encoding")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatesPerRecord);
BENCHMARK(BM_MemoryWatchEveryRecord);

// Keeps the rates of the decoding runs to print the ratio at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The best of the repetitions: the machine is shared, and the
        // undisturbed runs are the ones that compare the two decoders.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            double& best = rates[r.run_name.str()];
            best = std::max(best, double(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Five repetitions unless the command line asks otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) args.push_back(reps.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* enc : {"10", "11"}) {
        const std::string name = enc == std::string("10") ? "Steim 1" : "Steim 2";
        const double ours = reporter.rates["BM_TessivalDecode/encoding:" + std::string(enc)];
        const double lib = reporter.rates["BM_LibmseedUnpack/encoding:" + std::string(enc)];
        if (ours > 0 && lib > 0)
            std::printf(
                "%s: %.1f Msamples/s decoded, libmseed %.1f Msamples/s, ratio %.2fx (goal 1.5x)\n",
                name.c_str(), ours / 1e6, lib / 1e6, ours / lib);
    }
    const double gates = reporter.rates["BM_GatesPerRecord"];
    const double every = reporter.rates["BM_MemoryWatchEveryRecord"];
    if (gates > 0)
        std::printf("event-loop pump and memory watch gates: %.1f ns per record\n", 1e9 / gates);
    if (every > 0)
        std::printf("memory watch run on every record instead: %.0f ns per record\n", 1e9 / every);
    return 0;
}
