// Mirva2's program settings file with its station list (stations.ini): any
// text in the file. At most 32 stations are added, each a section of the
// file, and the message depth stays a power of two from 64 to 4096.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mirva2/core/mirglob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_mirva2_program.XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    if (std::FILE* f = std::fopen((dir + "/stations.ini").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    reset_program_globals();
    globals().program_dir = dir;
    load_program_ini();
    const TProgramGlobals& g = globals();
    const uint32_t depth = g.message_depth;
    if (g.table.count < 0 || g.table.count > kMaxStations || depth < 64 || depth > 4096 ||
        (depth & (depth - 1)) != 0)
        __builtin_trap();
    for (int i = 0; i < g.table.count; ++i) {
        const TStationRecord& s = *g.table.at(i);
        if (s.tab_name.find('_') == std::string::npos || s.data_port() > 3 ||
            s.create.station_name.size() > 5 || s.message_ring.size() != depth)
            __builtin_trap();
    }
    return 0;
}
