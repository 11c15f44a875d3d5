// A Mirva2 station's station.ini, read into its record and the library's
// blocks when the station is added: any text in the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mirva2/core/mirglob.h"
#include "mirva2/core/station.h"
#include "platform/inifile.h"

// Each input replaces the station.ini of one fixed station, ABC_2, which is then added to freshly
// reset globals; the record that results must stay within its limits whatever the text said, or
// the run traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input only and kept for the process: later runs rewrite just station.ini.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_mirva2_station.XXXXXX";
        std::string d = ::mkdtemp(tmpl);
        ::mkdir((d + "/ABC_2").c_str(), 0755);
        platform::TIniFile stations(d + "/stations.ini");
        stations.write_string("ABC_2", "dir", "ABC_2");
        stations.write_string("ABC_2", "source", "Mirva");
        return d;
    }();
    // Mode "wb" truncates, so no tail of a longer earlier input survives, and the close flushes
    // the text before add_station.
    if (std::FILE* f = std::fopen((dir + "/ABC_2/station.ini").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Drops the station added by the previous input, since globals outlive a run.
    reset_program_globals();
    globals().program_dir = dir;
    const int index = add_station("ABC_2");
    // A refused station is a valid outcome and leaves no record to check.
    if (index < 0) return 0;
    const TStationRecord& s = *globals().table.at(index);
    // The port comes from the id, not the file: suffix 2 gives the zero-based port 1.
    if (s.data_port() != 1 || s.netserv_count > 4 || s.datalogger_interface > 3 ||
        s.com_port > 31 || s.network_station.size() > 9 || s.create.message_options > 63 ||
        s.reg.max_timeout < s.reg.min_timeout || s.message_ring.size() != 128)
        __builtin_trap();
    for (const TNetServSlot& slot : s.netserv)
        if (slot.params.range_count < 0 || slot.params.range_count > 10) __builtin_trap();
    // Emptiness is tested first because back() on an empty string is undefined.
    const mirva2::TArchiveSettings& a = s.archive.settings;
    if (a.index_dir.empty() || a.index_dir.back() != '/' || a.data_dir.empty() ||
        a.data_dir.back() != '/')
        __builtin_trap();
    return 0;
}
