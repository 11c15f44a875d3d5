// Mirva2's core running headless against simulated dataloggers, one process
// each (started by run.sh): every station is started with Start All, and once
// all run, the process's CPU time over a stretch of wall-clock time is set
// against the data that arrived in it (the records the stations' NetServ
// servers delivered to one reader) and against the simulators' CPU time.
//
//   bench_mirva2 PROGRAM_DIR SECONDS SIM_PID... [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/uitimer.h"
#include "platform/msgbox.h"

namespace {

std::string g_program_dir;
double g_seconds = 120;
std::vector<int> g_sim_pids;

// The window's stand-in: a station is always selected, its Connection page
// is its record.
class HeadlessView : public TMainView {
  public:
    int selected = 0;
    TConnectionPageValues values;
    int selected_station() const override { return selected; }
    void select_station(int index) override { selected = index; }
    void set_main_caption(int) override {}
    void show_page(int page) override {
        if (page == kPageConnection) show_connection_page(*this);
    }
    void fill_connection_page(int index) override {
        if (TStationRecord* s = globals().table.at(index)) values = connection_values_of(*s);
    }
    TConnectionPageValues connection_page_values() const override { return values; }
};

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, seconds.
double pid_cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double sims_cpu_seconds() {
    double t = 0;
    for (int pid : g_sim_pids)
        t += pid_cpu_seconds(pid);
    return t;
}

// One network client of every station's NetServ server: counts the bytes,
// and keeps its own CPU time so that it is not counted as Mirva2's.
struct Reader {
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
    std::atomic<double> cpu{0};
    std::thread thread;

    void start(const std::vector<uint16_t>& ports) {
        for (uint16_t port : ports) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                fds.push_back(fd);
            else
                ::close(fd);
        }
        thread = std::thread([this] {
            std::vector<pollfd> p;
            for (int fd : fds)
                p.push_back({fd, POLLIN, 0});
            char buf[65536];
            while (!stop) {
                cpu = thread_cpu_seconds();
                if (::poll(p.data(), p.size(), 100) <= 0) continue;
                for (pollfd& x : p)
                    if (x.revents & POLLIN) {
                        ssize_t n = ::recv(x.fd, buf, sizeof buf, 0);
                        if (n > 0) bytes += uint64_t(n);
                    }
            }
            cpu = thread_cpu_seconds();
        });
    }
    void finish() {
        stop = true;
        thread.join();
        for (int fd : fds)
            ::close(fd);
    }
};

void tick_for(HeadlessView& view, double seconds) {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    const auto end =
        next + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < end) {
        timer100ms_tick(view);
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
}

bool all_running() {
    for (int i = 0; i < globals().table.count; ++i) {
        TStationRecord& s = *globals().table.at(i);
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        if (s.handled_state != 10) return false;
    }
    return globals().table.count > 0;
}

void BM_Mirva2Acquisition(benchmark::State& state) {
    platform::MessageCapture boxes; // a failure's box must not block the run
    start_program(parse_command_line({"-WD=" + g_program_dir}));
    HeadlessView view;
    for (auto _ : state) {
        start_all(view);
        for (int i = 0; i < 1200 && !all_running(); ++i)
            tick_for(view, 0.1);
        if (!all_running()) {
            state.SkipWithError("not every station reached the running state");
            break;
        }
        std::vector<uint16_t> ports;
        for (int i = 0; i < globals().table.count; ++i)
            if (auto& server = globals().table.at(i)->netserv[0].server)
                ports.push_back(server->port());
        Reader reader;
        reader.start(ports);
        tick_for(view, 10); // the servers' rings fill, the readers catch up
        const uint64_t bytes0 = reader.bytes;
        const double reader_cpu_before = reader.cpu;
        const double cpu0 = process_cpu_seconds(), sims0 = sims_cpu_seconds();
        const double ui0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        tick_for(view, g_seconds);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The UI thread runs the core's tick, flushes and recycling; the
        // rest of the process is the library's station and NetServ threads.
        const double ui = thread_cpu_seconds() - ui0;
        const double sims = sims_cpu_seconds() - sims0;
        const uint64_t bytes = reader.bytes - bytes0;
        reader.finish();
        const double cpu = process_cpu_seconds() - cpu0 - (reader.cpu - reader_cpu_before);
        // The machine may be shared: CPU times are what counts, the load beside them.
        double load[1] = {0};
        getloadavg(load, 1);
        state.SetIterationTime(wall);
        state.counters["stations"] = globals().table.count;
        state.counters["data_seconds"] = wall;
        state.counters["mirva2_cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["ui_thread_cpu_pct_of_core"] = 100.0 * ui / wall;
        state.counters["sims_cpu_pct_of_core"] = 100.0 * sims / wall;
        state.counters["netserv_kBps"] = double(bytes) / wall / 1000.0;
        state.counters["mirva2_cpu_ms_per_MB"] = bytes ? 1000.0 * cpu / (double(bytes) / 1e6) : 0;
        std::printf("\nstations %d, data seconds %.0f, records delivered %.1f kB/s\n"
                    "Mirva2 core: %.2f %% of one core (%.1f ms CPU per data second), goal 2 %%\n"
                    "  of which the UI thread (tick, flushes, recycling): %.2f %%,\n"
                    "  the library's station and NetServ threads: %.2f %%\n"
                    "simulators:  %.2f %% of one core\n"
                    "ratio Mirva2 / simulators: %.2f\n"
                    "machine load average (1 min): %.2f\n",
                    globals().table.count, wall, double(bytes) / wall / 1000.0, 100.0 * cpu / wall,
                    1000.0 * cpu / wall, 100.0 * ui / wall, 100.0 * (cpu - ui) / wall,
                    100.0 * sims / wall, sims > 0 ? cpu / sims : 0.0, load[0]);
        stop_all(view);
        for (int i = 0; i < 600; ++i) {
            bool any = false;
            for (int k = 0; k < globals().table.count; ++k)
                any |= globals().table.at(k)->has_context();
            if (!any) break;
            tick_for(view, 0.1);
        }
    }
    save_program_ini();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_mirva2 PROGRAM_DIR SECONDS SIM_PID...\n");
        return 2;
    }
    g_program_dir = argv[1];
    g_seconds = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i)
        g_sim_pids.push_back(std::atoi(argv[i]));
    benchmark::RegisterBenchmark("Mirva2Acquisition", BM_Mirva2Acquisition)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
