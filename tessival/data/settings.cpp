/*
 * Moves the viewer's settings between the globals and two ini files: plot colours and name
 * templates in one, everything else in the other. Lists are stored as numbered keys and read up to
 * the first empty one, so the writers erase a list's section and number it afresh from 0. Reading
 * the library settings needs library_dir, halvenor_mode and expert_timing to be set beforehand,
 * and its own steps build on each other: folders come before the DataSets found in them, and the
 * station id before the station list. The folders are read but not written back. A writer returns
 * false at the first failure, with the earlier changes already made to the ini object.
 */
#include "tessival/data/settings.h"

#include <algorithm>
#include <cctype>

#include "common/textutil.h"
#include "platform/dirs.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"

namespace tess {

// Entry k is the key of g.plot_colors[k] and of its default kLightPlotColors[k], so the order must
// match both; reordering would give saved colours to other plot elements.
const char* const kPlotColorKeys[12] = {"gapline",  "evtline",   "calline",      "evttrace",
                                        "caltrace", "normtrace", "badtimetrace", "back",
                                        "lines",    "normtext",  "nontext",      "timedist"};

namespace {

constexpr int kMaxDeviceStations = 250;
// Counts for each of the two path sections separately, so up to 200 paths can be read.
constexpr int kMaxListedPaths = 100;
constexpr int kMaxSearchPhrases = 100;

using textutil::upper;

// An empty string stays empty, since adding a slash would turn it into the root folder.
std::string with_slash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

std::string without_slash(std::string s) {
    // The size test keeps a lone "/" as the root, while "/data//" becomes "/data".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// A folder from the settings: a relative one lies inside the library.
std::string library_folder(const TViewerGlobals& g, const std::string& value) {
    return platform::join_path(g.library_dir, value);
}

// The plot-default flags and their keys, in reading order.
struct TFlagKey {
    const char* key;
    TPlotDefault byte;
    // The value used when the file lacks the key.
    bool def;
};
// Only "lock" is on by default. write_library_settings repeats these keys by hand, so a flag added
// here must be added there too, or its value is not saved.
constexpr TFlagKey kReadFlags[] = {
    {"fast1", TPlotDefault::FastZoom, false},
    {"snap", TPlotDefault::SnapToTicks, false},
    {"lock", TPlotDefault::LockVerticalScale, true},
    {"zero", TPlotDefault::ZeroOffset, false},
    {"extendwidth", TPlotDefault::ExtendToPlotWidth, false},
    {"climit", TPlotDefault::CursorLimits, false},
    {"bw", TPlotDefault::PrintBlackWhite, false},
};

uint8_t& byte(TViewerGlobals& g, TPlotDefault b) {
    return g.plot_defaults[size_t(b)];
}
uint8_t byte(const TViewerGlobals& g, TPlotDefault b) {
    return g.plot_defaults[size_t(b)];
}

// "/RETRIEVE.HTM" and what follows, found in any case, is cut off.
std::string cut_retrieve(const std::string& url) {
    // The position is found in the upper-case copy but applied to the original, which keeps its
    // case: "/a/retrieve.htm?x" becomes "/a".
    const size_t at = upper(url).find("/RETRIEVE.HTM");
    return at == std::string::npos ? url : url.substr(0, at);
}

// A DataSet name from the settings names a file of the DataSet folder itself.
bool plain_file_name(const std::string& name) {
    // The name is appended to g.data_dir, so a slash, "." or ".." would lead to something other
    // than a file directly in that folder.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

std::string stations_ini_path(const TViewerGlobals& g) {
    return platform::join_path(g.base_dir, "stations.ini");
}

std::string library_ini_path(const TViewerGlobals& g) {
    // Plain concatenation: library_dir must already end in a slash, as it must for the default
    // folders in read_library_settings.
    return g.library_dir + "station.ini";
}

// "ON" is compared whole because "OFF" begins with the same letter. Otherwise the first character
// decides, in either case: "yes", "True" and "1" give true, while "F", "0" and empty text give
// false.
bool parse_showtime(const std::string& text) {
    const std::string u = upper(text);
    if (u == "ON") return true;
    return !u.empty() && (u[0] == '1' || u[0] == 'J' || u[0] == 'T' || u[0] == 'Y');
}

// Only the character after the first underscore counts: "ABC_2" gives 2, "ABC_" gives 4, and both
// "ABC" and "ABC_x" give 0.
int data_port_from_name(const std::string& name) {
    const size_t us = name.find('_');
    if (us == std::string::npos) return 0;
    if (us + 1 >= name.size()) return 4;
    const char c = name[us + 1];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

void read_stations_settings(TViewerGlobals& g, const platform::TIniFile& stations) {
    for (size_t k = 0; k < g.plot_colors.size(); ++k)
        g.plot_colors[k] =
            uint32_t(stations.read_integer("colors", kPlotColorKeys[k], long(kLightPlotColors[k])));
    // The cut at 255 characters leaves shorter templates as they are.
    g.export_template = stations.read_string("templates", "export", "C*D*T_*S.*C").substr(0, 255);
    g.download_template =
        stations.read_string("templates", "download", "C*D*T_*S.*C").substr(0, 255);
}

bool write_stations_settings(const TViewerGlobals& g, platform::TIniFile& stations) {
    for (size_t k = 0; k < g.plot_colors.size(); ++k)
        if (!stations.write_integer("colors", kPlotColorKeys[k], long(g.plot_colors[k])))
            return false;
    return stations.write_string("templates", "export", g.export_template) &&
           stations.write_string("templates", "download", g.download_template);
}

void read_library_settings(TViewerGlobals& g, const platform::TIniFile& ini) {
    const std::string r = "retrieve";
    g.show_record_times = parse_showtime(ini.read_string(r, "showtime", "F"));
    g.window_top = int(ini.read_integer(r, "top", 10));
    g.window_left = int(ini.read_integer(r, "left", 10));
    g.show_hints = ini.read_bool(r, "hints", true);
    g.token_stream = ini.read_string(r, "tokenstream", "__.OCF").substr(0, 7);
    g.open_log = ini.read_bool(r, "openlog", false);
    g.decode_descriptions = ini.read_bool(r, "decode", true);
    g.device_web_port = ini.read_string(r, "v610web", "5380");
    g.device_address = ini.read_string(r, "v610addr", "0.0.0.0");
    // The fallback keys are tried in this order only while the address is empty or all zeros, so
    // an address stored under "retrieve" wins. If none is usable, the result of the last key
    // remains.
    for (const char* key : {"v610eth", "v610ser2", "v610ser1"}) {
        if (!g.device_address.empty() && g.device_address != "0.0.0.0") break;
        g.device_address = ini.read_string("comlink", key, "0.0.0.0");
    }
    g.crell_address = ini.read_string(r, "crellret", "");
    g.auto_dataset = ini.read_bool(r, "autodataset", true);
    g.hoursel_chunk = ini.read_string(r, "hourselchunk", "15");
    g.datasetsel_chunk = ini.read_string(r, "datasetselchunk", "100");
    for (const TFlagKey& f : kReadFlags)
        byte(g, f.byte) = ini.read_bool(r, f.key, f.def) ? 1 : 0;
    // The value is limited before it is narrowed to a byte: 300 becomes 95, where the bare cast
    // would make it 44.
    byte(g, TPlotDefault::PlotPercent) =
        uint8_t(std::clamp<long>(ini.read_integer(r, "plotperc", 60), 10, 95));
    byte(g, TPlotDefault::OmitAslHeader) = ini.read_bool(r, "omithdr", false) ? 1 : 0;
    byte(g, TPlotDefault::LockLowestRate) = ini.read_bool(r, "locklow", false) ? 1 : 0;
    g.data_days = int(ini.read_integer(r, "datadays", 30));
    g.log_days = int(ini.read_integer(r, "msgdays", 30));
    // Without -X the timing is always preserved.
    byte(g, TPlotDefault::PreserveTiming) =
        !g.expert_timing || ini.read_bool(r, "timing", true) ? 1 : 0;
    byte(g, TPlotDefault::ShowPicks) = ini.read_bool(r, "showpicks", true) ? 1 : 0;
    // Overlay starts switched off after each read; write_library_settings does not store it.
    byte(g, TPlotDefault::OverlayInOnePanel) = 0;

    const std::string d = "directories";
    // The mode selects both the key and the default folder. The result must end in a slash because
    // DataSet file names are appended to it directly below.
    g.data_dir = with_slash(library_folder(
        g, g.halvenor_mode ? ini.read_string(d, "data", g.library_dir + "DATA")
                           : ini.read_string(d, "datasets", g.library_dir + "DATASETS")));
    g.logs_dir = with_slash(library_folder(g, ini.read_string(d, "msg", g.library_dir + "LOGS")));
    g.asl_dir =
        without_slash(library_folder(g, ini.read_string(d, "asldir", g.library_dir + "ASL")));
    g.fourk_dir = library_folder(g, ini.read_string(d, "fourk", g.library_dir + "FOURK"));

    // An empty name ends the list, but a name that is not plain or whose file is missing is only
    // skipped, and the following numbers are still read.
    for (int n = 0; n < kMaxActiveDataSets; ++n) {
        const std::string name = ini.read_string("datasets", "file_" + std::to_string(n), "");
        if (name.empty()) break;
        if (plain_file_name(name) && platform::file_exists(g.data_dir + name))
            load_dataset_header(g, name, true);
    }

    // Cleared first so that reading again replaces the list instead of adding to it.
    g.search_paths.clear();
    // The section a path stands in carries its active flag. Active paths therefore come first
    // after a read, whatever their order was when written.
    for (const auto& [section, active] :
         {std::pair{"source_paths", true}, std::pair{"inactive_source_paths", false}}) {
        for (int n = 0; n < kMaxListedPaths; ++n) {
            const std::string p = ini.read_string(section, "path_" + std::to_string(n), "");
            if (p.empty()) break;
            g.search_paths.push_back({without_slash(p), active});
        }
    }
    // Leaves at least one active path to scan when the file lists none.
    if (g.search_paths.empty()) g.search_paths.push_back({without_slash(g.fourk_dir), true});

    g.search_phrases.clear();
    for (int n = 0; n < kMaxSearchPhrases; ++n) {
        const std::string p = ini.read_string("searches", "search_" + std::to_string(n), "");
        if (p.empty()) break;
        // The first character is the check mark and the rest is the phrase: "+P wave" gives a
        // checked "P wave". Because the mark is always written, even an empty phrase does not end
        // the list.
        g.search_phrases.push_back({p.substr(1, 250), p[0] == '+'});
    }
    g.highlight_on = ini.read_bool("searches", "highlight", false);
    g.download_id = ini.read_string(r, "wgetid", "").substr(0, 7);
    // Must be read before the station loop, which compares each station's name with it.
    g.orvanta_id = ini.read_string("orvanta", "id", "").substr(0, 7);

    g.device_stations.clear();
    // Reset together with the list it points into, so it does not refer to a removed station.
    g.current_device_station = nullptr;
    for (int n = 0; n < kMaxDeviceStations; ++n) {
        const std::string k = std::to_string(n);
        std::string name = ini.read_string("v610s", "name_" + k, "");
        if (name.empty()) break;
        TRetrievalStation s;
        // A name without an underscore is cut to 5 characters and given port 4, so "STATION"
        // becomes "STATI_4". Five characters plus the suffix just fit the limit of 7 applied next,
        // which shortens "ABCDE_12" to "ABCDE_1".
        s.name = name.find('_') == std::string::npos ? name.substr(0, 5) + "_4" : name;
        s.name = s.name.substr(0, 7);
        s.ip = ini.read_string("v610s", "ip_" + k, "");
        s.port = ini.read_string("v610s", "port_" + k, "");
        // Only the part of the address before the retrieval page is kept.
        s.crell = cut_retrieve(ini.read_string("v610s", "crell_" + k, ""));
        s.serial = ini.read_string("v610s", "sn_" + k, "").substr(0, 17);
        s.auth = ini.read_string("v610s", "auth_" + k, "").substr(0, 17);
        s.limit = int(ini.read_integer("v610s", "limit_" + k, 1500));
        g.device_stations.push_back(s);
        if (upper(s.name) == upper(g.orvanta_id))
            g.current_device_station = &g.device_stations.back();
    }
    // Without a matching station data_port keeps the value it had before.
    if (g.current_device_station) g.data_port = data_port_from_name(g.current_device_station->name);

    g.time_format = ini.read_string("main", "timeformat", "hh:nn:ss");
    g.date_format = ini.read_string("main", "dateformat", "yyyy-mm-dd");
    g.date_time_format = g.date_format + " " + g.time_format;
}

bool write_library_settings(const TViewerGlobals& g, platform::TIniFile& ini) {
    const std::string r = "retrieve";
    // Both helpers write to the "retrieve" section; the second stores a plot-default byte as a
    // yes/no value, so it does not suit PlotPercent, which is written as an integer below.
    auto b = [&](const char* key, bool v) { return ini.write_bool(r, key, v); };
    auto flag = [&](const char* key, TPlotDefault f) { return b(key, byte(g, f) != 0); };
    // The && chain stops at the first failed write, and the keys after it keep their earlier
    // values.
    bool ok = ini.write_integer(r, "top", g.window_top) &&
              ini.write_integer(r, "left", g.window_left) && b("hints", g.show_hints) &&
              b("openlog", g.open_log) && b("decode", g.decode_descriptions) &&
              ini.write_string(r, "tokenstream", g.token_stream);
    if (!ok) return false;

    // Without the erase a shortened list would bring back old entries: going from 6 stations to 4
    // would leave name_4 and name_5 to be read again.
    if (!ini.erase_section("v610s")) return false;
    int n = 0;
    for (const TRetrievalStation& s : g.device_stations) {
        const std::string k = std::to_string(n++);
        if (!(ini.write_string("v610s", "name_" + k, s.name) &&
              ini.write_string("v610s", "ip_" + k, s.ip) &&
              ini.write_string("v610s", "port_" + k, s.port) &&
              ini.write_string("v610s", "crell_" + k, s.crell) &&
              ini.write_string("v610s", "sn_" + k, s.serial) &&
              ini.write_string("v610s", "auth_" + k, s.auth) &&
              ini.write_integer("v610s", "limit_" + k, s.limit)))
            return false;
    }

    // In DataSet mode or with data port 0 these three keys are left alone, so the values already
    // in the file survive.
    if (!g.dataset_mode && g.data_port != 0) {
        if (!(ini.write_string(r, "v610web", g.device_web_port) &&
              ini.write_string(r, "v610addr", g.device_address) &&
              ini.write_string(r, "crellret", g.crell_address)))
            return false;
    }
    // "timing" is written only with expert_timing. Without it the reader forces the flag to 1, and
    // writing that would overwrite the stored choice.
    ok = b("autodataset", g.auto_dataset) && ini.write_string(r, "hourselchunk", g.hoursel_chunk) &&
         ini.write_string(r, "datasetselchunk", g.datasetsel_chunk) &&
         flag("fast1", TPlotDefault::FastZoom) && flag("snap", TPlotDefault::SnapToTicks) &&
         flag("lock", TPlotDefault::LockVerticalScale) &&
         flag("locklow", TPlotDefault::LockLowestRate) && flag("zero", TPlotDefault::ZeroOffset) &&
         flag("extendwidth", TPlotDefault::ExtendToPlotWidth) &&
         flag("climit", TPlotDefault::CursorLimits) && flag("bw", TPlotDefault::PrintBlackWhite) &&
         flag("showpicks", TPlotDefault::ShowPicks) &&
         ini.write_integer(r, "plotperc", byte(g, TPlotDefault::PlotPercent)) &&
         b("showtime", g.show_record_times) && flag("omithdr", TPlotDefault::OmitAslHeader) &&
         (!g.expert_timing || flag("timing", TPlotDefault::PreserveTiming)) &&
         ini.write_integer(r, "datadays", g.data_days) &&
         ini.write_integer(r, "msgdays", g.log_days);
    if (!ok) return false;

    if (!ini.erase_section("datasets")) return false;
    n = 0;
    // n advances only for checked DataSets, because && skips the rest for the others. With the
    // first and third checked the keys are file_0 and file_1; a gap would end the list when it is
    // read.
    for (const TDataSetNode& d : g.dataset_list)
        if (d.checked && !ini.write_string("datasets", "file_" + std::to_string(n++), d.file_name))
            return false;
    for (const auto& [section, active] :
         {std::pair{"source_paths", true}, std::pair{"inactive_source_paths", false}}) {
        if (!ini.erase_section(section)) return false;
        // Each section numbers its paths from 0, since the reader starts there in both.
        n = 0;
        for (const TSearchPath& p : g.search_paths)
            if (p.active == active &&
                !ini.write_string(section, "path_" + std::to_string(n++), p.path))
                return false;
    }
    if (!ini.erase_section("searches")) return false;
    n = 0;
    // The mark in front of the phrase is the one the reader strips again: "+" for checked, "-" for
    // unchecked.
    for (const TSearchPhrase& p : g.search_phrases)
        if (!ini.write_string("searches", "search_" + std::to_string(n++),
                              (p.checked ? "+" : "-") + p.phrase))
            return false;
    if (!ini.write_bool("searches", "highlight", g.highlight_on)) return false;
    // The section is erased in every mode but refilled only outside halvenor and DataSet mode;
    // after a write in either of those, the next read finds an empty id.
    if (!ini.erase_section("orvanta")) return false;
    if (!g.halvenor_mode && !g.dataset_mode && !ini.write_string("orvanta", "id", g.orvanta_id))
        return false;
    return ini.write_string(r, "wgetid", g.download_id);
}

} // namespace tess
