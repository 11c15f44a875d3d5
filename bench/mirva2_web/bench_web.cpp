// Download throughput of a station's web server.
//
// The archive: one 100-sps stream of MIRVA2_WEB_BENCH_MB megabytes (default
// 512) in data files of 1,024 records, with its DI and MI files, in
// MIRVA2_BENCH_DIR (default /var/tmp). The retrieval of all of it is
// prepared once (REQ=DOWN, the 302 answer); each iteration then downloads
// the created name over loopback on one connection and reads every byte.
//
// BM_DownloadMirva2: the station's web server.
// BM_DownloadFile: the same bytes, saved once from the server into
// MIRVA2_WEB_BENCH_WWW/same.bin, from the web server listening on
// 127.0.0.1:MIRVA2_WEB_BENCH_FILE_PORT (run.sh starts nginx there).
// Both use the same client; bytes_per_second is the rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/webserver.h"

using namespace mirva2;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecordsPerFile = 1024;
constexpr double kStart = 800000000.0; // seconds since 2000

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

void write_bytes(const std::string& path, const void* data, size_t n) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(n));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A record with a valid fixed header and noise as its data.
std::vector<uint8_t> make_record(uint32_t sequence, double start, std::mt19937& rng) {
    std::vector<uint8_t> rec(kArchiveRecordSize);
    for (size_t i = 64; i < rec.size(); ++i)
        rec[i] = uint8_t(rng());
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "BENCH", 5);
    std::memcpy(h.channel, "HHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = 100;
    h.samples = 1000;
    h.encoding = 11;
    h.record_exponent = 12;
    h.blockette_count = 1;
    h.data_offset = 64;
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    return rec;
}

// One GET on a new connection; every byte read into `buf` and counted.
size_t download(uint16_t port, const std::string& path, std::vector<char>& buf,
                std::string* keep = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return 0;
    }
    const std::string request = "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (keep) keep->append(buf.data(), size_t(n));
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

struct TBenchStation {
    std::string base;
    TStationArchive st;
    std::unique_ptr<TWebContext> web;
    std::string created; // the name the 302 answer gave
    size_t body = 0;     // bytes of the download's body

    TBenchStation() {
        const uint32_t mb = uint32_t(std::stoul(env("MIRVA2_WEB_BENCH_MB", "512")));
        const uint32_t records = mb * 256;
        const uint32_t files = (records + kRecordsPerFile - 1) / kRecordsPerFile;
        base = env("MIRVA2_BENCH_DIR", "/var/tmp") + "/mirva2-web-bench/";
        fs::remove_all(base);
        fs::create_directories(base + "DATA");
        fs::create_directories(base + "IDX");
        st.settings.data_dir = base + "DATA/";
        st.settings.index_dir = base + "IDX/";
        st.settings.records_per_file = kRecordsPerFile;
        st.settings.file_size = kRecordsPerFile * kArchiveRecordSize;
        create_record_pool(st);
        std::mt19937 rng(7);
        std::vector<uint8_t> mi(8);
        put_le32(mi.data(), 100);
        put_le32(mi.data() + 4, 1);
        uint32_t sequence = 0;
        for (uint32_t n = 1; n <= files; ++n) {
            const uint32_t in_file = std::min(kRecordsPerFile, records - (n - 1) * kRecordsPerFile);
            std::vector<uint8_t> dt, di;
            for (uint32_t k = 0; k < in_file; ++k) {
                const double start = kStart + 10.0 * sequence;
                const std::vector<uint8_t> rec = make_record(++sequence, start, rng);
                dt.insert(dt.end(), rec.begin(), rec.end());
                uint8_t e[8];
                put_le32(e, uint32_t(start));
                put_le32(e + 4, uint32_t(start + 10));
                di.insert(di.end(), e, e + 8);
                if (k == 0) {
                    mi.insert(mi.end(), e, e + 4);
                    mi.insert(mi.end(), 4, 0);
                }
            }
            write_bytes(st.settings.data_dir + build_archive_file_name("DT", n, "__.HHZ"),
                        dt.data(), dt.size());
            write_bytes(st.settings.index_dir + build_archive_file_name("DI", n, "__.HHZ"),
                        di.data(), di.size());
        }
        write_bytes(st.settings.index_dir + build_archive_file_name("MI", 1, "__.HHZ"), mi.data(),
                    mi.size());

        TWebCreation c;
        c.station.archive = &st;
        c.station.network_station = "XX-BENCH";
        web = start_web_server(c);
        if (!web) throw std::runtime_error("the web server did not start");
        std::string answer;
        std::vector<char> buf(1 << 16);
        download(web->web_port, "retrieve.htm?REQ=DOWN&SEED=HHZ&FILE=all.mseed", buf, &answer);
        if (answer.find("302 Found") == std::string::npos)
            throw std::runtime_error("no redirect: " + answer.substr(0, 200));
        created = "all.mseed";
        // The same bytes for the file server.
        std::string all;
        download(web->web_port, created, buf, &all);
        const size_t end = all.find("\r\n\r\n");
        body = all.size() - end - 4;
        if (body != size_t(records) * kArchiveRecordSize)
            throw std::runtime_error("the download holds " + std::to_string(body) + " bytes");
        const std::string www = env("MIRVA2_WEB_BENCH_WWW", "");
        if (!www.empty()) write_bytes(www + "/same.bin", all.data() + end + 4, body);
    }
    ~TBenchStation() {
        stop_web_server(web);
        free_record_pool(st);
        fs::remove_all(base);
    }
};

TBenchStation& station() {
    static TBenchStation s;
    return s;
}

void run_downloads(benchmark::State& state, uint16_t port, const std::string& path,
                   size_t expected_at_least) {
    std::vector<char> buf(1 << 20);
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t n = download(port, path, buf);
        if (n < expected_at_least) {
            state.SkipWithError("short download");
            return;
        }
        bytes += n;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_DownloadMirva2(benchmark::State& state) {
    TBenchStation& s = station();
    run_downloads(state, s.web->web_port, s.created, s.body);
}
BENCHMARK(BM_DownloadMirva2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_DownloadFile(benchmark::State& state) {
    TBenchStation& s = station();
    const std::string port = env("MIRVA2_WEB_BENCH_FILE_PORT", "");
    if (port.empty()) {
        state.SkipWithError("MIRVA2_WEB_BENCH_FILE_PORT not set (run.sh starts nginx)");
        return;
    }
    run_downloads(state, uint16_t(std::stoul(port)), "same.bin", s.body);
}
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
