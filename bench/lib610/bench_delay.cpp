// Delivery delay of one station on the real clock against a simulated
// datalogger that loses a share of its packets: for every data second the
// time from the moment the datalogger completed it to the moment the station
// took it in sequence order, and for every 512-byte record the time from its
// last sample to its hand-over to the application. Prints the median, the
// 90th percentile and the largest of both, and the packets lost and resent.
//   bench_lib610_delay SECONDS FAULT_PLAN [PERSONA_LINE]
// (DELAY_DATALOG and DELAY_REQLOG name files for the simulator's data and
// request logs.) run_delay_bench.sh runs it with and without loss.
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib610/bench_params.h"
#include "common/byteorder.h"
#include "lib610/libclient.h"
#include "lib610/libseed.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "tools/v610sim/v610sim.h"

namespace {

using namespace lib610;

double host_seconds_since_2000() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec - 946684800) + tv.tv_usec / 1e6;
}

struct Figures {
    double median = 0, p90 = 0, max = 0;
    size_t n = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    f.n = v.size();
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.median = v[v.size() / 2];
    f.p90 = v[v.size() * 9 / 10];
    f.max = v.back();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const std::string plan = argc > 2 ? argv[2] : "";
    v610sim::SimConfig cfg;
    cfg.base_port = 0;
    cfg.faults = plan;
    if (argc > 3) cfg.persona = {argv[3]};
    if (const char* f = std::getenv("DELAY_DATALOG")) cfg.data_log_file = f;
    if (const char* f = std::getenv("DELAY_REQLOG")) cfg.log_file = f;
    v610sim::Simulator sim(cfg);
    sim.start();
    // The datalogger completes second t at t + 1 on its own clock; the
    // station's moments are read on the host clock and moved onto it.
    const double offset = sim.datalogger_time() - host_seconds_since_2000();

    std::mutex m;
    std::vector<double> second_delays, record_delays;
    std::atomic<bool> measuring{false};
    TCreateParameters p = lib610_bench::simulator_station("DELAY", "lib610 delay benchmark");
    p.record_callback = [&](TRecordDescriptor* d) {
        if (!measuring || d->kind != TRecordKind::data || d->rate <= 0 || d->size < 48) return;
        const double end = d->start_time + double(be16(d->data + 30)) / d->rate;
        const double now = host_seconds_since_2000() + offset;
        std::lock_guard<std::mutex> g(m);
        record_delays.push_back(now - end);
    };
    p.state_news_callback = [&](const TStateNews* n) {
        if (!measuring || n->kind != kNewsDataTime) return;
        const double t = double(n->value) + n->flag_word / 1e6;
        const double now = host_seconds_since_2000() + offset;
        std::lock_guard<std::mutex> g(m);
        second_delays.push_back(now - (t + 1));
    };
    TStationContext* ctx = create_station(p, nullptr);
    TRegisterParameters reg;
    reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
    reg.address = sim.address();
    reg.base_port = sim.base_port();
    if (register_station(ctx, reg) != 0) {
        std::fprintf(stderr, "registration refused\n");
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint8_t err = 0;
    while (get_station_state(ctx, err) != 10) {
        if (get_station_state(ctx, err) == 9) request_state(ctx, 10, 0);
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "the station did not reach the running state\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring = false;
    const v610sim::DataPortCounters c = sim.data_counters(0);
    request_state(ctx, 1, 27);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    destroy_station_context(ctx);
    sim.stop();

    std::lock_guard<std::mutex> g(m);
    const Figures s = figures(second_delays), r = figures(record_delays);
    std::printf("seconds %zu median %.2f p90 %.2f max %.2f\n", s.n, s.median, s.p90, s.max);
    std::printf("records %zu median %.2f p90 %.2f max %.2f\n", r.n, r.median, r.p90, r.max);
    std::printf(
        "packets generated %u sent %u resent %u acknowledgements refused %u most outstanding %u\n",
        c.generated, c.sent, c.resent, c.seq_errors, c.max_outstanding);
    return 0;
}
