// Archive writer benchmarks.
//
// BM_FlushThroughput: 32 stations of 6 channels each, every station with its
// own data and index directories of 16 empty files (2 MiB each, as an
// allocation of 1,024 MB makes them), written once before the run in blocks
// of 128 KiB and then dropped from the page cache, as the empty files of a
// circular archive that has run a while were data files long before. Each
// station runs on its own thread, as the library's station threads do, and
// hands its records over through the archive callback as fast as it can; the
// writer flushes as it does in a running station, whenever the station's pool
// (200 buffers) is used up, with its recycling check after each flush. The run ends with a
// flush of all streams, so every byte counted is synced to the disk, and its
// index entries written, when the time stops. Ahead of each record the
// station appends the packets that carried it (one of 512 bytes per eighth of
// the record) to its packet journal and asks for it to be durable, as the
// library does before it acknowledges them: the journal syncs once a second
// at most. It is not cut back during the run, as a station cuts it only
// after a flush interval (minutes) has ended. Bytes are the records written
// to the data files (MIRVA2_BENCH_MB of them in all, default 512: counter
// archive_mb) and the journal's entries (journal_mb), the amounts the script
// gives fio; the counters data_files and syncs are the number of data files
// the records went to and of the syncs (fdatasync) the writer made for them,
// journal_syncs those of the journals, which the script has fio make too, and
// journal_write_bytes the size of the journal's writes (whole entries of a
// block), which fio's journal jobs write in.
//
// BM_CpuAtRealRate: the records 32 stations x 6 channels x 200 sps make in
// one flush interval (10 minutes), through the same calls; the counter
// core_percent is the writer's CPU time (user and system) over those ten
// minutes.
//
// BM_FlushThroughput also counts what reached the disk while it ran: the write requests and cache
// flushes of the disk that holds the directory (/sys/dev/block: every writer of that disk, not only
// this program), the mean request size, and this program's bytes sent to storage
// (/proc/self/io).
//
// MIRVA2_BENCH_DIR chooses the directory (default: the current one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "lib610/libjournal.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"
#include "mirva2/archive/files.h"

using namespace mirva2;
using lib610::TRecordAction;

namespace {
std::atomic<uint64_t> g_syncs{0};
}

// The writer's syncs, counted as it makes them: this program's own fdatasync
// stands before the C library's for every call the writer makes.
extern "C" int fdatasync(int fd) {
    ++g_syncs;
    return int(::syscall(SYS_fdatasync, fd));
}

namespace {

constexpr int kStations = 32;
constexpr int kChannels = 6;
constexpr int kRate = 200;
constexpr uint32_t kFileSize = 2u << 20;
constexpr uint32_t kFiles = 16;
// The old files are laid out in blocks of the size fio lays out its own with
// (about a flush's share of a data file at the default pool).
constexpr uint32_t kLayoutBlock = 128u << 10;
constexpr size_t kPacketSize = 512; // a data packet as the journal keeps it
constexpr size_t kJournalEntry = kPacketSize + 8;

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

// Recording Buffers of each station: 200 as a station has them by default,
// MIRVA2_BENCH_POOL to try others (the parameters dialog allows 50 to 510).
uint32_t pool_size() {
    const char* n = std::getenv("MIRVA2_BENCH_POOL");
    return n && *n ? uint32_t(std::strtoul(n, nullptr, 10)) : 200;
}

// What the disk and this program's writes did: the disk's counters as
// /sys/dev/block/MAJ:MIN/stat gives them (of the whole disk when the
// directory lies on a partition), this program's write_bytes of /proc/self/io.
struct TIoCounters {
    bool disk = false; // a block device's counters were found
    uint64_t write_requests = 0;
    uint64_t write_sectors = 0; // of 512 bytes
    uint64_t flushes = 0;
    uint64_t process_bytes = 0;
};

std::string disk_stat_path(const std::string& dir) {
    struct stat s;
    if (::stat(dir.c_str(), &s) != 0) return "";
    const std::string dev =
        "/sys/dev/block/" + std::to_string(major(s.st_dev)) + ":" + std::to_string(minor(s.st_dev));
    // A partition's own counters leave out the cache flushes: the disk's.
    if (std::filesystem::exists(dev + "/partition")) return dev + "/../stat";
    return dev + "/stat";
}

TIoCounters read_io(const std::string& dir) {
    TIoCounters c;
    std::ifstream disk(disk_stat_path(dir));
    std::vector<uint64_t> f;
    for (uint64_t v; disk >> v;)
        f.push_back(v);
    // Fields 5 and 7: writes completed, sectors written; field 16: flushes.
    if (f.size() >= 16) {
        c.disk = true;
        c.write_requests = f[4];
        c.write_sectors = f[6];
        c.flushes = f[15];
    }
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        uint64_t v = 0;
        io >> v;
        if (key == "write_bytes:") c.process_bytes = v;
    }
    return c;
}

void report_io(benchmark::State& state, const TIoCounters& a, const TIoCounters& b) {
    state.counters["process_write_mb"] = double(b.process_bytes - a.process_bytes) / 1048576.0;
    if (!a.disk || !b.disk) return;
    const double requests = double(b.write_requests - a.write_requests);
    state.counters["disk_write_requests"] = requests;
    state.counters["disk_mean_request_kb"] =
        requests > 0 ? double(b.write_sectors - a.write_sectors) * 512.0 / 1024.0 / requests : 0;
    state.counters["disk_flushes"] = double(b.flushes - a.flushes);
}

std::string bench_dir() {
    const char* dir = std::getenv("MIRVA2_BENCH_DIR");
    return dir && *dir ? dir : ".";
}

struct TBenchStation {
    std::unique_ptr<TStationArchive> st;
    std::vector<double> next_start = std::vector<double>(kChannels, 800000000.0);
    std::atomic<uint64_t> reports{0};
    std::unique_ptr<lib610::TPacketJournal> journal;
    uint16_t packet_seq = 0;
    uint64_t journal_syncs = 0;
};

struct TBenchSetup {
    std::string base;
    std::vector<TBenchRecord> records;
    std::vector<TBenchStation> stations = std::vector<TBenchStation>(kStations);

    TBenchSetup() {
        base = bench_dir() + "/mirva2-archive-bench/";
        std::filesystem::remove_all(base);
        for (int c = 0; c < kChannels; ++c)
            records.push_back(make_record(c));
        for (int i = 0; i < kStations; ++i) {
            const std::string sd = base + "S" + std::to_string(i) + "/";
            std::filesystem::create_directories(sd + "DATA");
            std::filesystem::create_directories(sd + "IDX");
            const std::vector<uint8_t> old(kFileSize, 0x5A);
            for (uint32_t n = 1; n <= kFiles; ++n) {
                const std::string p = sd + "DATA/" + empty_file_name(n);
                int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) std::abort();
                for (uint32_t at = 0; at < kFileSize; at += kLayoutBlock)
                    if (::write(fd, old.data() + at, kLayoutBlock) != ssize_t(kLayoutBlock))
                        std::abort();
                ::close(fd);
            }
            TBenchStation& bs = stations[size_t(i)];
            auto st = std::make_unique<TStationArchive>();
            st->settings.data_dir = sd + "DATA/";
            st->settings.index_dir = sd + "IDX/";
            st->settings.file_size = kFileSize;
            st->settings.records_per_file = kFileSize / 4096;
            st->settings.archive_pool_size = pool_size();
            st->settings.retrieval_pool_size = 1;
            st->report = [&bs](const std::string& text) {
                ++bs.reports;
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
            bs.st = std::move(st);
            bs.journal = std::make_unique<lib610::TPacketJournal>(sd + "IDX/S.jn");
            if (!bs.journal->open()) std::abort();
        }
        // The allocation is on disk before anything is timed, and out of the
        // page cache, as the oldest files of an archive that has run a while
        // are (the script does the same with fio's files).
        const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) ::syncfs(fd), ::close(fd);
        for (int i = 0; i < kStations; ++i)
            for (uint32_t n = 1; n <= kFiles; ++n) {
                const std::string p =
                    base + "S" + std::to_string(i) + "/DATA/" + empty_file_name(n);
                const int f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (f >= 0) ::posix_fadvise(f, 0, 0, POSIX_FADV_DONTNEED), ::close(f);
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
    }

    // The packets that carried a record of channel c into the station, as the
    // library takes them into its window: each appended to the station's
    // journal, which is synced before an acknowledgement covers them (at most
    // once per group-commit interval). A packet per eighth of the record.
    void journal_packets(TBenchStation& s, int c) {
        const std::vector<uint8_t>& bytes = records[size_t(c)].bytes;
        uint8_t packet[kPacketSize];
        for (size_t at = 0; at < bytes.size(); at += kPacketSize) {
            std::memcpy(packet, bytes.data() + at, kPacketSize);
            packet[8] = uint8_t(s.packet_seq >> 8), packet[9] = uint8_t(s.packet_seq);
            ++s.packet_seq;
            s.journal->append(packet, kPacketSize);
        }
        // Appended to just now, so an answer of 0 means it synced.
        if (s.journal->durable_in() == 0) ++s.journal_syncs;
    }
};

TBenchSetup& setup() {
    static TBenchSetup s;
    return s;
}

uint64_t bench_records() {
    const char* mb = std::getenv("MIRVA2_BENCH_MB");
    const uint64_t megabytes = mb && *mb ? std::strtoull(mb, nullptr, 10) : 512;
    return megabytes * 1048576 / 4096;
}

double cpu_seconds() {
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_FlushThroughput(benchmark::State& state) {
    TBenchSetup& b = setup();
    const uint64_t per_station = bench_records() / kStations;
    const TIoCounters before = read_io(bench_dir());
    const uint64_t syncs_before = g_syncs;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (TBenchStation& s : b.stations)
            threads.emplace_back([&b, &s, per_station, pool = pool_size()] {
                for (uint64_t k = 0; k < per_station; ++k) {
                    b.journal_packets(s, int(k % kChannels));
                    b.hand_over(s, int(k % kChannels));
                    // The recycling check, as often as the pool fills.
                    if (k % pool == pool - 1) recycle_oldest_file(*s.st);
                }
                flush_all_streams(*s.st, false);
            });
        for (std::thread& t : threads)
            t.join();
    }
    uint64_t reports = 0, files = 0, journal_syncs = 0, journal_bytes = 0;
    for (TBenchStation& s : b.stations) {
        reports += s.reports;
        journal_syncs += s.journal_syncs;
        journal_bytes += s.journal->packets() * kJournalEntry;
        for (const TStreamSlot& slot : s.st->slots)
            if (slot.in_use) files += slot.file_number;
    }
    state.counters["data_files"] = double(files);
    state.counters["syncs"] = double(g_syncs - syncs_before - journal_syncs);
    state.counters["journal_syncs"] = double(journal_syncs);
    state.counters["journal_mb"] = double(journal_bytes) / 1048576.0;
    state.counters["journal_write_bytes"] = double(
        (lib610::TPacketJournal::kWriteBlock + kJournalEntry - 1) / kJournalEntry * kJournalEntry);
    // A dropped record or a failed file would make the figure meaningless.
    if (reports != 0) state.SkipWithError("the writer reported failures");
    report_io(state, before, read_io(bench_dir()));
    state.counters["archive_mb"] = double(per_station * kStations * 4096) / 1048576.0;
    state.SetBytesProcessed(
        int64_t((per_station * kStations * 4096 + journal_bytes) * state.iterations()));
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

// One run of the whole amount: the script runs the program once per round,
// each on a fresh archive, as fio writes its files afresh.
BENCHMARK(BM_FlushThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpuAtRealRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
