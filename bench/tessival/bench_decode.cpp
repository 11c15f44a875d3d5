// Tessival's decode_record into trace words, for a day of 100-sps data in
// Steim 1 and Steim 2 records of 512 and 4096 bytes, against libmseed's
// unpacking of the same records into an array of samples; then the
// per-record cost of the decoding loop's event-loop pump and memory watch.
//
// The machine the benchmark runs on may be shared: every benchmark is
// repeated (interleaved with the others) and the best repetition of each is
// the one compared, and the load average is printed with the figures. The
// ratios are printed beside their goals: at least 3.8x libmseed 2.19 for
// Steim 1 and 2.3x for Steim 2, which is about twice the speed of libmseed
// 3.4 (3.4's direct decoding reads Steim 1 up to about 1.9x and Steim 2
// about 1.1x faster than 2.19, the version Debian ships).
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tessival/data/decompress.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

namespace {

using Record = std::vector<uint8_t>;

void quiet(char*) {}

void collect(char* record, int reclen, void* data) {
    static_cast<std::vector<Record>*>(data)->emplace_back(record, record + reclen);
}

// A day at 100 sps, seismogram-like: a random walk whose step size changes
// every 5 s over 16 octaves, so the packing uses every difference width.
std::vector<int32_t> day_series() {
    std::mt19937 rng(42);
    std::vector<int32_t> s(8640000);
    double x = 0, scale = 8;
    for (size_t k = 0; k < s.size(); ++k) {
        if (k % 500 == 0) scale = double(1 << (rng() % 16));
        x += std::normal_distribution<double>(0, scale)(rng);
        if (x > 1e8 || x < -1e8) x *= 0.5;
        s[k] = int32_t(x);
    }
    return s;
}

const std::vector<Record>& records(int encoding, int reclen) {
    static std::map<std::pair<int, int>, std::vector<Record>> cache;
    auto& recs = cache[{encoding, reclen}];
    if (recs.empty()) {
        ms_loginit(quiet, nullptr, quiet, nullptr);
        static std::vector<int32_t> s = day_series();
        MSRecord* msr = msr_init(nullptr);
        std::snprintf(msr->network, sizeof msr->network, "XX");
        std::snprintf(msr->station, sizeof msr->station, "STA1");
        std::snprintf(msr->channel, sizeof msr->channel, "BHZ");
        msr->reclen = reclen;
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
            r[37] |= 0x20; // clock locked: the trace closes without a message
    }
    return recs;
}

int64_t total_samples(const std::vector<Record>& recs) {
    int64_t n = 0;
    for (const Record& r : recs)
        n += (r[30] << 8) | r[31];
    return n;
}

// The reading loop's part: each record decoded into the trace from the
// buffer it was read into.
void BM_TessivalDecode(benchmark::State& state) {
    const int reclen = int(state.range(1));
    const auto& recs = records(int(state.range(0)), reclen);
    TViewerGlobals g;
    TDataSelection sel;
    sel.rows.push_back(std::make_unique<TStreamRow>());
    sel.traces.push_back(std::make_unique<TTrace>());
    TTrace& tr = *sel.traces[0];
    tr.row = sel.rows[0].get();
    tr.hour_count = 24;
    // The stream list's estimate: the trace's buffer is made once, its size.
    tr.row->expected_samples = total_samples(recs);
    sel.current_trace = &tr;
    g.selection = &sel;
    g.process_messages = [] {};
    g.record_length = reclen;
    auto read_day = [&] {
        reset_decoder(g);
        tr.sample_count = 0;
        for (const Record& r : recs)
            decode_and_log(g, r.data());
    };
    read_day(); // the trace's buffer made and touched once, as libmseed's output array is
    for (auto _ : state) {
        read_day();
        benchmark::DoNotOptimize(tr.samples.data());
        if (g.decoder.running_count != total_samples(recs)) state.SkipWithError("sample count");
    }
    state.SetItemsProcessed(state.iterations() * total_samples(recs));
}

void BM_LibmseedUnpack(benchmark::State& state) {
    const auto& recs = records(int(state.range(0)), int(state.range(1)));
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
        if (int64_t(at) != total_samples(recs)) state.SkipWithError("sample count");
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

const std::vector<std::vector<int64_t>> kCases = {{10, 11}, {512, 4096}};
BENCHMARK(BM_TessivalDecode)
    ->ArgsProduct(kCases)
    ->ArgNames({"encoding", "reclen"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmseedUnpack)
    ->ArgsProduct(kCases)
    ->ArgNames({"encoding", "reclen"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatesPerRecord);
BENCHMARK(BM_MemoryWatchEveryRecord);

// Keeps the best rate of each benchmark's repetitions.
class TBestReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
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
    // Repetitions interleaved at random unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        args.push_back(reps.data());
        args.push_back(interleave.data());
    }
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    TBestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
    std::printf("\nTessival decode_record into trace words against libmseed %s (best of the "
                "repetitions; load average %.2f %.2f %.2f on %ld processors):\n",
                LIBMSEED_VERSION, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    for (int enc : {10, 11}) {
        const double goal = enc == 10 ? 3.8 : 2.3;
        for (int reclen : {512, 4096}) {
            const std::string args =
                "/encoding:" + std::to_string(enc) + "/reclen:" + std::to_string(reclen);
            const double ours = reporter.rates["BM_TessivalDecode" + args];
            const double lib = reporter.rates["BM_LibmseedUnpack" + args];
            if (ours > 0 && lib > 0)
                std::printf("  Steim %d, %4d-byte records: %7.1f Msamples/s, libmseed %6.1f "
                            "Msamples/s, ratio %.2fx (goal %.1fx) %s\n",
                            enc - 9, reclen, ours / 1e6, lib / 1e6, ours / lib, goal,
                            ours / lib >= goal ? "met" : "NOT MET");
        }
    }
    const double gates = reporter.rates["BM_GatesPerRecord"];
    const double every = reporter.rates["BM_MemoryWatchEveryRecord"];
    if (gates > 0)
        std::printf("event-loop pump and memory watch gates: %.1f ns per record\n", 1e9 / gates);
    if (every > 0)
        std::printf("memory watch run on every record instead: %.0f ns per record\n", 1e9 / every);
    return 0;
}
