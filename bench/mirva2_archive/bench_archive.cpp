// Archive writer benchmarks.
//
// BM_FlushThroughput: 32 stations of 6 channels each, every station with its
// own data and index directories of preallocated files, records handed over
// through the archive callback until the station's pool (200 buffers) is
// used, then flushed; recycling keeps the space circular. Bytes are the
// records written to the data files.
//
// BM_CpuAtRealRate: the records 32 stations x 6 channels x 200 sps make in
// one flush interval (10 minutes), through the same calls; the counter
// core_percent is the writer's CPU time (user and system) over those ten
// minutes.
//
// MIRVA2_BENCH_DIR chooses the directory (default: the current one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "archive/files.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

using namespace mirva2;
using lib610::TRecordAction;

namespace {

constexpr int kStations = 32;
constexpr int kChannels = 6;
constexpr int kRate = 200;
constexpr uint32_t kFileSize = 1u << 19; // 128 records
constexpr uint32_t kFiles = 24;

const char* kChannelNames[kChannels] = {"HHZ", "HHN", "HHE", "HNZ", "HNN", "HNE"};

// A 4096-byte record of seeded seismic-looking noise at 200 sps, and how
// many samples it holds.
struct TBenchRecord {
    std::vector<uint8_t> bytes;
    int samples = 0;
};

TBenchRecord make_record(int channel) {
    std::mt19937 rng(uint32_t(channel + 1));
    std::normal_distribution<double> noise(0, 300);
    std::vector<int32_t> s(8000);
    double x = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        x = 0.97 * x + noise(rng);
        s[i] = int32_t(std::lround(x + 5000 * std::sin(double(i) / 40.0)));
    }
    TBenchRecord r;
    r.bytes.assign(4096, 0);
    lib610::TSteimWriter w;
    lib610::steim_start_record(w, r.bytes.data());
    w.max_frames = 63;
    r.samples = lib610::steim2_compress_record(w, s.data(), int(s.size()));
    lib610::steim_store_last_sample(w);
    lib610::TSeedHeader h;
    std::memcpy(h.station, "BENCH", 5);
    std::memcpy(h.location, "00", 2);
    std::memcpy(h.channel, kChannelNames[channel], 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = 800000000.0;
    h.samples = uint16_t(r.samples);
    h.rate_factor = kRate;
    h.blockette_count = 2;
    h.data_offset = 64;
    h.b1000_next = 56;
    h.record_exponent = 12;
    h.frame_count = uint8_t(w.frames_used - 1);
    uint8_t* p = r.bytes.data();
    lib610::store_data_header(p, h, true);
    return r;
}

struct TBenchStation {
    std::unique_ptr<TStationArchive> st;
    std::vector<double> next_start = std::vector<double>(kChannels, 800000000.0);
    uint64_t record_number = 0;
};

struct TBenchSetup {
    std::string base;
    std::vector<TBenchRecord> records;
    std::vector<TBenchStation> stations;

    TBenchSetup() {
        const char* dir = std::getenv("MIRVA2_BENCH_DIR");
        base = std::string(dir && *dir ? dir : ".") + "/mirva2-archive-bench/";
        std::filesystem::remove_all(base);
        for (int c = 0; c < kChannels; ++c)
            records.push_back(make_record(c));
        stations.resize(kStations);
        for (int i = 0; i < kStations; ++i) {
            const std::string sd = base + "S" + std::to_string(i) + "/";
            std::filesystem::create_directories(sd + "DATA");
            std::filesystem::create_directories(sd + "IDX");
            for (uint32_t n = 1; n <= kFiles; ++n) {
                const std::string p = sd + "DATA/" + empty_file_name(n);
                int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::posix_fallocate(fd, 0, kFileSize) != 0) std::abort();
                ::close(fd);
            }
            auto st = std::make_unique<TStationArchive>();
            st->settings.data_dir = sd + "DATA/";
            st->settings.index_dir = sd + "IDX/";
            st->settings.file_size = kFileSize;
            st->settings.records_per_file = kFileSize / 4096;
            st->settings.archive_pool_size = 200;
            st->settings.retrieval_pool_size = 1;
            st->report = [](const std::string& text) {
                std::fprintf(stderr, "writer: %s\n", text.c_str());
            };
            create_record_pool(*st);
            reset_all_streams(*st);
            count_archive_files(*st);
            std::vector<uint8_t> buffer(4096);
            for (int c = 0; c < kChannels; ++c) {
                lib610::TRecordDescriptor d;
                d.location = "00";
                d.channel = kChannelNames[c];
                d.lcq = uint8_t(c);
                d.rate = kRate;
                d.action = TRecordAction::resume_query;
                d.size = 4096;
                d.data = buffer.data();
                archive_record_callback(*st, &d);
            }
            set_stream_reserves(*st, std::vector<uint16_t>(kChannels, 1));
            stations[size_t(i)].st = std::move(st);
        }
    }
    ~TBenchSetup() { std::filesystem::remove_all(base); }

    // One record of channel c of a station through the archive callback.
    void hand_over(TBenchStation& s, int c) {
        std::vector<uint8_t>& bytes = records[size_t(c)].bytes;
        lib610::TRecordDescriptor d;
        d.location = "00";
        d.channel = kChannelNames[c];
        d.lcq = uint8_t(c);
        d.rate = kRate;
        d.start_time = s.next_start[size_t(c)];
        d.action = TRecordAction::archive_new;
        d.size = 4096;
        d.data = bytes.data();
        archive_record_callback(*s.st, &d);
        s.next_start[size_t(c)] += double(records[size_t(c)].samples) / kRate;
        ++s.record_number;
    }
};

void flush_round(TBenchSetup& b) {
    for (TBenchStation& s : b.stations) {
        // Up to the pool's size, spread over the channels; then the flush
        // the UI timer runs, and its recycling check.
        for (int k = 0; k < 200; ++k)
            b.hand_over(s, k % kChannels);
        flush_all_streams(*s.st, false);
        recycle_oldest_file(*s.st);
    }
}

TBenchSetup& setup() {
    static TBenchSetup s;
    static bool warm = false;
    if (!warm) {
        // A station that has run for a while: every file written at least once.
        for (uint32_t i = 0; i < kFiles * 128 / 200 * 2; ++i)
            flush_round(s);
        warm = true;
    }
    return s;
}

double cpu_seconds() {
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_FlushThroughput(benchmark::State& state) {
    TBenchSetup& b = setup();
    int64_t records = 0;
    for (auto _ : state) {
        flush_round(b);
        records += 200 * kStations;
    }
    state.SetBytesProcessed(records * 4096);
}

void BM_CpuAtRealRate(benchmark::State& state) {
    TBenchSetup& b = setup();
    const double interval = 600;
    const int per_channel = int(std::ceil(interval * kRate / b.records[0].samples));
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        for (TBenchStation& s : b.stations) {
            for (int k = 0; k < per_channel; ++k) {
                for (int c = 0; c < kChannels; ++c)
                    b.hand_over(s, c);
                // The recycling check runs every second of the interval.
                if (k % 10 == 0) recycle_oldest_file(*s.st);
            }
            flush_all_streams(*s.st, true);
        }
        cpu += cpu_seconds() - before;
    }
    state.counters["records_per_interval"] = double(per_channel * kChannels * kStations);
    state.counters["core_percent"] = 100.0 * cpu / (interval * double(state.iterations()));
}

} // namespace

BENCHMARK(BM_FlushThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CpuAtRealRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
