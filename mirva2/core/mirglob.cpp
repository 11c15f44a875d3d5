/*
 * Holds the one program state and carries it from the command line to the closing save. Parsed
 * switches go to start_program, which fills the state and then loads the settings file; that step
 * adds the stations by name and ends with the point-of-contact settings. save_program_ini runs the
 * other way, writing the station list and window place before it frees the stations. The message
 * depth that sizes the station rings is also kept valid here, for stored and newly chosen values
 * alike.
 */
#include "mirva2/core/mirglob.h"

#include <cctype>

#include "common/textutil.h"
#include "common/version.h"
#include "mirva2/core/corvenn.h"
#include "mirva2/core/filters.h"
#include "mirva2/core/lifecycle.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/secret.h"

namespace {

using textutil::upper;

// Hands out the pointer itself by reference, so that reset_program_globals can put a new object
// behind it. A reference obtained from globals() before such a reset must not be used after it.
TProgramGlobals*& globals_ptr() {
    static TProgramGlobals* g = new TProgramGlobals;
    return g;
}

} // namespace

TProgramGlobals& globals() {
    return *globals_ptr();
}

void reset_program_globals() {
    TProgramGlobals*& g = globals_ptr();
    // Going from the last index down spares free_station any shifting of later records. The
    // stations must go before the delete, because free_station reaches the table through
    // globals().
    while (g->table.count > 0)
        free_station(g->table.count - 1);
    delete g;
    g = new TProgramGlobals;
}

const TModuleVersion kModuleVersions[29] = {
    {"MirMain", 9},   {"MirGlob", 7},    {"ConnTab", 5}, {"StatusTab", 1}, {"ClockTab", 0},
    {"CfgTab", 5},    {"MiscTab", 2},    {"DevTab", 1},  {"DataTab", 7},   {"SeedTab", 0},
    {"WebServer", 4}, {"WebMain", 1},    {"WebData", 0}, {"WebList", 1},   {"Orvanta", 2},
    {"WebSetup", 1},  {"WebInfo", 2},    {"Files", 5},   {"MirCfg", 0},    {"V610Par", 0},
    {"StatMain", 0},  {"AddStation", 0}, {"SubDir", 0},  {"AllocDisk", 0}, {"GenSup", 0},
    {"MsgBufSz", 0},  {"Filters", 0},    {"Corvenn", 0}, {"", 0},
};

TCommandLine parse_command_line(const std::vector<std::string>& args) {
    TCommandLine c;
    for (const std::string& a : args) {
        // Switches are matched in upper case; a directory or file name keeps
        // its case (file names are case-sensitive here).
        const std::string u = upper(a);
        // The two flags must match whole, while the directory switch is known by its first four
        // characters: "-wd=/srv/x" gives "/srv/x". Any other switch, such as "-Q", falls through
        // to the last branch and becomes the settings file name.
        if (u == "-X")
            c.x_flag = true;
        else if (u == "-G")
            c.g_flag = true;
        else if (u.rfind("-WD=", 0) == 0)
            c.program_dir = a.substr(4, 200);
        else
            c.settings_file = a;
    }
    return c;
}

void start_program(const TCommandLine& cmd) {
    TProgramGlobals& g = globals();
    g.program_dir = platform::program_dir(cmd.program_dir);
    g.settings_file = cmd.settings_file;
    g.x_flag = cmd.x_flag;
    g.g_flag = cmd.g_flag;
    // The version text has to be set before load_program_ini, since add_station builds each
    // station's software text from it.
    g.version_text = get_version_text();
    g.fir_filters = load_fir_filters(g.program_dir);
    load_program_ini();
    g.volume_serial = platform::machine_id();
    g.ui_busy = false;
}

std::string program_ini_path() {
    const TProgramGlobals& g = globals();
    if (g.settings_file.find(':') != std::string::npos) return g.settings_file;
    return platform::join_path(g.program_dir, g.settings_file);
}

void load_program_ini() {
    TProgramGlobals& g = globals();
    // A name of fewer than two characters counts as no settings file: the state keeps its values
    // and no station is added.
    if (g.settings_file.size() < 2) return;
    platform::TIniFile ini(program_ini_path());
    g.window_top = int32_t(ini.read_integer("Mirva2_Form", "top", 10));
    g.window_left = int32_t(ini.read_integer("Mirva2_Form", "left", 10));
    g.message_depth = valid_message_depth(ini.read_integer("Mirva2_Form", "msgdepth", 128));
    g.poc_port = uint16_t(ini.read_integer("Mirva2_Poc", "port", 0));
    // A name that add_station refuses leaves the count as it was, and the loop goes on with the
    // next number. The first empty name ends the list, so names after a gap in the numbering are
    // not read.
    for (int n = 0; g.table.count < kMaxStations; ++n) {
        const std::string name =
            ini.read_string("Mirva2_Stations", "name_" + std::to_string(n), "");
        if (name.empty()) break;
        add_station(upper(name));
    }
    apply_poc_settings();
}

void save_program_ini() {
    TProgramGlobals& g = globals();
    stop_poc_receiver();
    if (!g.settings_file.empty()) {
        platform::TIniFile ini(program_ini_path());
        // The list is renumbered from 0 at each save. Without the erase, going from three stations
        // to two would leave the old name_2 behind, to be loaded at the next start.
        ini.erase_section("Mirva2_Stations");
        for (int i = 0; i < g.table.count; ++i)
            ini.write_string("Mirva2_Stations", "name_" + std::to_string(i),
                             g.table.records[size_t(i)]->tab_name);
        ini.write_integer("Mirva2_Form", "top", g.window_top);
        ini.write_integer("Mirva2_Form", "left", g.window_left);
        ini.write_integer("Mirva2_Form", "msgdepth", long(g.message_depth));
        ini.write_integer("Mirva2_Poc", "port", g.poc_port);
    }
    while (g.table.count > 0)
        free_station(g.table.count - 1);
}

std::string get_version_text() {
    return load_version_info("Mirva");
}

uint32_t valid_message_depth(long depth) {
    // Doubles from 64 while the doubled value still fits: 1000 passes 128 and 256 and stops at
    // 512, as 1024 is too large. Anything below 128, zero and negative values included, gives 64.
    uint32_t d = 64;
    while (d < 4096 && long(d) * 2 <= depth)
        d *= 2;
    return d;
}

void change_message_depth(uint32_t depth) {
    // Rounding comes before the comparison, so asking for 200 at a depth of 128 counts as no
    // change and the kept messages survive.
    depth = valid_message_depth(long(depth));
    TProgramGlobals& g = globals();
    if (depth == g.message_depth) return;
    for (int i = 0; i < g.table.count; ++i) {
        TStationRecord& s = *g.table.records[size_t(i)];
        // The message callback files under this lock and takes the ring's own
        // size as its depth, so a message never meets a ring smaller than its
        // slot number.
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        // Every message held so far is dropped, so both display counters go back to zero with the
        // ring.
        s.message_ring.assign(depth, lib610::TClientMessage{});
        s.newest_message_shown = 0;
        s.message_lines_shown = 0;
    }
    g.message_depth = depth;
}

int32_t host_bias_seconds() {
    return 0;
}
