// A station in a process of its own, as the acquisition application runs it,
// for the test that kills a process: it registers with a datalogger, runs
// for a while, stops, and then either ends (state 1, its continuity written)
// or waits to be killed. Its archive goes to a file (every delivery appended
// at once, replayed when it starts), and a trail of its states and messages
// to another file that the test reads.
//
//   continuity_child ADDRESS BASE_PORT CONTINUITY ARCHIVE TRAIL SECONDS end|wait
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "lib610/libclient.h"
#include "lib610/libseed.h"
#include "tests/lib610/data/archive_store.h"

using namespace lib610;

namespace {

std::mutex g_trail_lock;
FILE* g_trail = nullptr;

void trail(const std::string& line) {
    std::lock_guard<std::mutex> g(g_trail_lock);
    std::fprintf(g_trail, "%s\n", line.c_str());
    std::fflush(g_trail);
}

uint8_t state_of(TStationContext* ctx) {
    uint8_t e;
    return get_station_state(ctx, e);
}

// The application looks at its station every 100 ms.
bool await_state(TStationContext* ctx, uint8_t want, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (state_of(ctx) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: continuity_child ADDRESS BASE CONTINUITY ARCHIVE TRAIL "
                             "SECONDS end|wait\n");
        return 2;
    }
    g_trail = std::fopen(argv[5], "a");
    if (!g_trail) return 2;
    ArchiveStore store;
    store.attach(argv[4]);
    TCreateParameters p;
    p.serial_number[0] = 0x00001234;
    p.serial_number[1] = 0x00000610;
    p.data_port = 0;
    p.station_name = "TEST";
    p.software_text = "continuity child";
    p.continuity_name = argv[3];
    p.archive_options = 1;
    p.archive_record_size = 12;
    p.immediate_archive_rate = 20;
    p.archive_callback = [&](TRecordDescriptor* d) { store.take(d); };
    p.message_callback = [](const TClientMessage* m) {
        trail("M " + std::to_string(m->code) + " " + m->suffix);
    };
    p.state_news_callback = [](const TStateNews* n) {
        if (n->kind == kNewsState) trail("S " + std::to_string(n->value));
    };
    TStationContext* ctx = nullptr;
    if (create_station_context(ctx, p) != 0) return 1;
    TRegisterParameters reg;
    reg.auth_code[0] = 0x1001;
    reg.address = argv[1];
    reg.base_port = uint16_t(std::atoi(argv[2]));
    reg.min_timeout = 2;
    reg.max_timeout = 10;
    register_station(ctx, reg);
    if (!await_state(ctx, 9, 60)) return 3;
    request_state(ctx, 10, 0);
    if (!await_state(ctx, 10, 30)) return 4;
    trail("RUNNING");
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[6])));
    request_state(ctx, 0, 27);
    if (!await_state(ctx, 0, 60)) return 5;
    trail("STOPPED");
    if (std::string(argv[7]) == "wait") {
        // The queue file is written; the thread file would be written at
        // the end. The test kills the process here.
        for (;;)
            ::pause();
    }
    request_state(ctx, 1, 27);
    if (!await_state(ctx, 1, 30)) return 6;
    destroy_station_context(ctx);
    trail("ENDED");
    return 0;
}
