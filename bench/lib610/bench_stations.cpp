// CPU of the library on the real clock:
//  - 32 stations, each against its own simulated datalogger sending six
//    channels at 200 sps: the station threads' CPU per data second, beside
//    the rest of the process (the simulators and this harness); goal: under
//    2% of one core for all 32;
//  - the data subscription server of one station serving 50 clients with 20
//    reports each, every second: the station thread's CPU per report sent.
// The station threads' CPU is read from their own thread clocks.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib610/bench_params.h"
#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libclient.h"
#include "lib610/libdss.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "tools/v610sim/v610sim.h"

namespace {

using namespace lib610;

double thread_cpu_seconds(std::thread& t) {
    clockid_t id;
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct BenchStation {
    std::unique_ptr<v610sim::Simulator> sim;
    TStationContext* ctx = nullptr;
    std::atomic<uint64_t> records{0};

    explicit BenchStation(const std::vector<std::string>& persona,
                          const std::vector<uint8_t>& dss_block = {}) {
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        cfg.persona = persona;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        if (!dss_block.empty()) {
            // The server's block is token 4, behind the version, the codes and
            // the net server port.
            std::vector<uint8_t> image = sim->token_image(0);
            std::copy(dss_block.begin(), dss_block.end(), image.begin() + 14);
            sim->set_token_image(0, image);
        }
        TCreateParameters p = lib610_bench::simulator_station("BENCH", "lib610 benchmark");
        p.archive_options = 1;
        p.archive_record_size = 12;
        p.record_callback = [this](TRecordDescriptor*) { ++records; };
        p.archive_callback = [this](TRecordDescriptor*) { ++records; };
        ctx = create_station(p, nullptr);
        TRegisterParameters r;
        r.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        r.address = sim->address();
        r.base_port = sim->base_port();
        register_station(ctx, r);
    }
    ~BenchStation() {
        request_state(ctx, 1, 27);
        destroy_station_context(ctx);
        sim->stop();
    }
    uint8_t state() {
        uint8_t e;
        return get_station_state(ctx, e);
    }
};

// Waits (real time) until every station runs.
bool all_running(std::vector<std::unique_ptr<BenchStation>>& stations, int seconds) {
    for (auto& s : stations)
        if (s->state() == 9) request_state(s->ctx, 10, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool all = true;
        for (auto& s : stations) {
            const uint8_t st = s->state();
            if (st == 9) request_state(s->ctx, 10, 0);
            all &= st == 10;
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

double station_cpu(std::vector<std::unique_ptr<BenchStation>>& stations) {
    double sum = 0;
    for (auto& s : stations)
        sum += thread_cpu_seconds(s->ctx->thread);
    return sum;
}

void BM_ThirtyTwoStations(benchmark::State& state) {
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<BenchStation>> stations;
        // Channels 1-6 at frequency bit 6 (200 sps) on data port 1.
        for (int i = 0; i < 32; ++i)
            stations.push_back(std::make_unique<BenchStation>(
                std::vector<std::string>{"dp0 20 004000400040004000400040"}));
        if (!all_running(stations, 120)) {
            state.SkipWithError("not every station reached the running state");
            return;
        }
        // Let the start-up (token reads, the first records) pass first.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double lib0 = station_cpu(stations), all0 = process_cpu_seconds();
        uint64_t rec0 = 0;
        for (auto& s : stations)
            rec0 += s->records;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double lib = station_cpu(stations) - lib0;
        const double rest = process_cpu_seconds() - all0 - lib;
        uint64_t records = 0;
        for (auto& s : stations)
            records += s->records;
        state.SetIterationTime(wall);
        state.counters["library_core_percent"] = 100 * lib / wall;
        state.counters["simulators_core_percent"] = 100 * rest / wall;
        state.counters["library_us_per_station_second"] = 1e6 * lib / (wall * 32);
        state.counters["ratio_library_to_simulators"] = rest > 0 ? lib / rest : 0;
        state.counters["goal_core_percent"] = 2.0;
        state.counters["records_per_second"] = double(records - rec0) / wall;
        // The machine may be shared: CPU times are what counts, the load beside them.
        double load[1] = {0};
        if (getloadavg(load, 1) == 1) state.counters["load_average_1min"] = load[0];
    }
}
BENCHMARK(BM_ThirtyTwoStations)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- The data subscription server.

std::vector<uint8_t> datagram(uint8_t command, const std::vector<uint8_t>& body, uint16_t seq) {
    std::vector<uint8_t> p(12 + body.size(), 0);
    p[4] = command;
    p[5] = 2;
    put_be16(p.data() + 6, uint16_t(body.size()));
    put_be16(p.data() + 8, seq);
    std::copy(body.begin(), body.end(), p.begin() + 12);
    put_be32(p.data(), compute_crc32(p.data() + 4, long(p.size() - 4)));
    return p;
}

std::vector<uint8_t> report(uint16_t id, uint8_t type) {
    std::vector<uint8_t> b(14, 0);
    put_be16(b.data(), id);
    put_be16(b.data() + 2, id);
    put_be32(b.data() + 4, 1); // every second
    b[8] = type;
    std::memcpy(b.data() + 10, "DEMO", 4);
    if (type == 1 || type == 7 || type == 8) {
        const char* where = "00HHZ";
        b.insert(b.end(), where, where + 5);
        b.push_back(3);
    }
    if (type == 7 || type == 8) b.insert(b.end(), {0, 0, 0, 1});
    return b;
}

void BM_DssFiftyClients(benchmark::State& state) {
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        std::vector<uint8_t> block(40, 0);
        block[0] = 3;
        std::memcpy(block.data() + 1, "TOP", 3);
        block[8] = 3;
        std::memcpy(block.data() + 9, "MID", 3);
        block[16] = 3;
        std::memcpy(block.data() + 17, "LOW", 3);
        put_be32(block.data() + 24, 600);
        put_be16(block.data() + 34, 0xFFFF);
        put_be16(block.data() + 36, 1024);
        std::vector<std::unique_ptr<BenchStation>> one;
        one.push_back(std::make_unique<BenchStation>(std::vector<std::string>{}, block));
        if (!all_running(one, 120)) {
            state.SkipWithError("the station did not reach the running state");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string t = dss_status_text(one[0]->ctx);
        const uint16_t port = uint16_t(std::atoi(t.substr(t.find(':') + 1).c_str()));
        // 50 clients, each with 20 reports of the kinds that run every second.
        std::vector<int> fds;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        to.sin_port = htons(port);
        // The kinds that report every second (record counts report a change only).
        static const uint8_t kTypes[] = {1, 2, 3, 6, 7, 8};
        for (int c = 0; c < 50; ++c) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            int big = 1 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
            fds.push_back(fd);
            std::vector<uint8_t> reg(258, 0);
            reg[0] = 3;
            std::memcpy(reg.data() + 1, "LOW", 3);
            reg[8] = 5;
            std::memcpy(reg.data() + 9, "bench", 5);
            uint16_t seq = 1;
            auto send = [&](const std::vector<uint8_t>& p) {
                ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
            send(datagram(243, reg, seq++));
            for (uint16_t id = 1; id <= 20; ++id)
                send(datagram(240, report(id, kTypes[id % 6]), seq++));
        }
        // The GPS report needs the GPS status block polled.
        set_status_request(one[0]->ctx, dss_status_blocks(one[0]->ctx), 10);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Reports counted by the entries of the data packets the clients get.
        uint64_t entries = 0;
        auto drain = [&](bool count) {
            uint8_t b[2048];
            for (int fd : fds) {
                ssize_t n;
                while ((n = ::recv(fd, b, sizeof b, 0)) > 0) {
                    if (!count || n < 12 || b[4] != 253) continue;
                    // Each entry's word names the offset of the next (0: the last).
                    const uint8_t* d = b + 12;
                    const size_t size = size_t(n) - 12;
                    size_t at = 0;
                    for (int k = 0; k < 200 && at + 4 <= size; ++k) {
                        ++entries;
                        const size_t next = be16(d + at + 2) & 0x7FFF;
                        if (next <= at) break;
                        at = next;
                    }
                }
            }
        };
        drain(false);
        const double cpu0 = thread_cpu_seconds(one[0]->ctx->thread);
        const auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < seconds * 10; ++s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            drain(true);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = thread_cpu_seconds(one[0]->ctx->thread) - cpu0;
        for (int fd : fds)
            ::close(fd);

        state.SetIterationTime(wall);
        state.counters["reports_per_second"] = double(entries) / wall;
        // 50 x 20 reports are due every second; the latest-value and GPS
        // reports go out only when a new second or a new position has come.
        state.counters["reports_due_per_second"] = 50 * 20;
        state.counters["station_core_percent"] = 100 * cpu / wall;
        state.counters["us_per_report"] = entries ? 1e6 * cpu / double(entries) : 0;
    }
}
BENCHMARK(BM_DssFiftyClients)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
