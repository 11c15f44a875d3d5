// The viewer's settings read from a library's station.ini and the station
// list: any text in either file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/inifile.h"
#include "tessival/data/settings.h"
#include "tessival/data/tessglobals.h"

// Runs the two settings readers over one file that holds the raw input, then traps if a string
// they filled or the station list exceeds its limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_viewer_settings.XXXXXX";
        return std::string(::mkdtemp(tmpl)) + "/";
    }();
    const std::string path = dir + "station.ini";
    // Opening with "wb" truncates the file, so the tail of a longer earlier input cannot stay
    // behind in the directory the runs share.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    tess::TViewerGlobals g;
    g.library_dir = dir;
    g.base_dir = dir;
    const platform::TIniFile ini(path);
    tess::read_library_settings(g, ini);
    tess::read_stations_settings(g, ini);
    // A token_stream of 7 characters passes and one of 8 traps.
    if (g.token_stream.size() > 7 || g.orvanta_id.size() > 7 || g.device_stations.size() > 250)
        __builtin_trap();
    for (const tess::TRetrievalStation& s : g.device_stations)
        if (s.name.size() > 7 || s.serial.size() > 17 || s.auth.size() > 17) __builtin_trap();
    return 0;
}
