// The simulated configuration server as a program, for the end-to-end runs
// and the benchmark:
//   csrvsim [--fixture FILE | --stations N] [--port P] [--bind ADDR]
//           [--user U --password P] [--log FILE] [knobs]
// knobs: --always-401 --stations-with-401 --no-stations --byte-per-write
//        --pause-mid-tag --lf-header --reset --never-answer --long-texts
// It prints "listening <url>" once it accepts connections, appends every
// request to the log file when one is given, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tools/csrvsim/csrvsim.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    csrvsim::Options opt;
    std::vector<csrvsim::Station> stations;
    uint16_t port = 0;
    std::string log;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "csrvsim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--fixture")
            stations = csrvsim::load_fixture(next());
        else if (a == "--stations")
            stations = csrvsim::make_stations(std::stoul(next()));
        else if (a == "--port")
            port = uint16_t(std::stoul(next()));
        else if (a == "--bind")
            opt.bind = next();
        else if (a == "--user")
            opt.user = next();
        else if (a == "--password")
            opt.password = next();
        else if (a == "--log")
            log = next();
        else if (a == "--always-401")
            opt.always_401 = true;
        else if (a == "--stations-with-401")
            opt.stations_with_401 = true;
        else if (a == "--no-stations")
            opt.no_stations = true;
        else if (a == "--byte-per-write")
            opt.byte_per_write = true;
        else if (a == "--pause-mid-tag")
            opt.pause_mid_tag = true;
        else if (a == "--lf-header")
            opt.lf_header = true;
        else if (a == "--reset")
            opt.reset = true;
        else if (a == "--never-answer")
            opt.never_answer = true;
        else if (a == "--long-texts")
            opt.long_texts = true;
        else {
            std::fprintf(stderr, "csrvsim: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    csrvsim::Server server(stations, opt);
    if (!server.start(port)) {
        std::perror("csrvsim: cannot listen");
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("listening %s\n", server.url().c_str());
    std::fflush(stdout);
    size_t logged = 0;
    while (!g_stop) {
        server.wait_requests(logged + 1, 200);
        const auto reqs = server.requests();
        if (!log.empty() && reqs.size() > logged) {
            std::ofstream f(log, std::ios::app);
            for (; logged < reqs.size(); ++logged)
                f << reqs[logged] << "----\n";
        }
        logged = reqs.size();
    }
    server.stop();
    return 0;
}
