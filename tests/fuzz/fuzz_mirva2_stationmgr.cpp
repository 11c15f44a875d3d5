// The station manager over any stations.ini and station.ini: the list, the
// selection and the template scan take any text, the two settings dialogs
// read, step, check and write back whatever the files hold, and Delete never
// removes a file outside the station's directory whatever the station.ini
// names.
// Input: stations.ini, a zero byte, the station's station.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mirva2/core/mirglob.h"
#include "mirva2/core/stationmgr.h"
#include "mirva2/core/stationparams.h"
#include "platform/msgbox.h"

namespace {

void write(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_mirva2_stationmgr.XXXXXX";
        std::string d = ::mkdtemp(tmpl);
        ::mkdir((d + "/outside").c_str(), 0755);
        return d;
    }();
    // Every question is answered Yes, so Delete goes as far as it can.
    platform::set_message_handler(
        [](const platform::MessageRequest&) { return platform::MsgResult::yes; });
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t first = zero ? size_t(zero - data) : size;
    reset_program_globals();
    globals().program_dir = dir;
    write(dir + "/stations.ini", data, first);
    for (const std::string& id : managed_station_list()) {
        (void)select_managed_station(id);
        (void)choose_station_template(split_station_id(id).code);
    }

    // A station directory with archive-like files outside it that must stay.
    const std::string st = dir + "/ABC_2/";
    ::mkdir(st.c_str(), 0755);
    ::mkdir((st + "DATA").c_str(), 0755);
    const uint8_t one = 1;
    for (const char* name : {"/outside/EF000001", "/outside/DI0001AB.BHZ", "/outside/station.ini",
                             "/outside/ABC_2.cn"})
        write(dir + name, &one, 1);
    write(st + "station.ini", zero ? zero + 1 : data + size, zero ? size - first - 1 : 0);
    for (const std::string& tmpl : {std::string(), std::string("ABC_2")}) {
        TStationParamsOpen o = open_station_params(st, tmpl, tmpl.empty());
        TStationParams& p = o.params;
        for (bool up : {true, false}) {
            p.retrieve_buffers = step_buffers(p.retrieve_buffers, up);
            p.flush = step_flush(p.flush, up);
            p.disk_mb = step_disk_mb(p.disk_mb, up);
            p.servers = step_servers(p.servers, up);
            p.sync_time = step_sync_time(p.sync_time, up);
            step_cmd_timeout(p.cmd_timeout, p.cmd_max, up);
            step_cmd_max(p.cmd_max, p.cmd_timeout, up);
        }
        (void)station_params_ok_enabled(p.disk_mb, o.state.allocated_mb);
        (void)station_params_acceptable(p);
        write_station_params(o.state, p);
        write_datalogger_params(st, read_datalogger_params(st, tmpl), 2);
    }
    (void)delete_managed_station("ABC_2", st);
    for (const char* name : {"/outside/EF000001", "/outside/DI0001AB.BHZ", "/outside/station.ini",
                             "/outside/ABC_2.cn", "/outside"})
        if (!exists(dir + name)) __builtin_trap();
    return 0;
}
