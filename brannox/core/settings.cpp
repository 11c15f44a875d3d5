#include "core/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "common/addrtext.h"

using platform::TIniFile;

uint32_t default_slip_address() {
    return parse_dotted_ip("10.172.53.5");
}

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream f(path, std::ios::binary);
    if (!f) return lines;
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The section name of a "[" line: the text up to the first "]".
std::string section_name(const std::string& line) {
    size_t close = line.find(']');
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

int read_int(const TIniFile& ini, const char* section, const char* key, int def) {
    return int(ini.read_integer(section, key, def));
}

} // namespace

std::vector<std::string> scan_station_list(const std::string& stations_ini) {
    std::vector<std::string> ids;
    std::string current;
    bool listed = false;
    for (const std::string& raw : read_lines(stations_ini)) {
        std::string line = upper(raw);
        if (!line.empty() && line[0] == '[') {
            current = section_name(line);
            // Station ids are at most 5 characters; a longer name is never a
            // station (cutting it to 9 would list a station that cannot be opened).
            listed = current.size() > 9;
            continue;
        }
        if (!listed && !current.empty() && line.compare(0, 11, "SOURCE=V610") == 0 &&
            current.find('_') == std::string::npos) {
            ids.push_back(current);
            listed = true;
        }
    }
    return ids;
}

std::vector<std::string> scan_console_station_list(const std::string& stations_ini) {
    std::vector<std::string> ids;
    TIniFile ini(stations_ini);
    for (const std::string& raw : read_lines(stations_ini)) {
        std::string line = upper(raw);
        if (line.empty() || line[0] != '[' || line.size() > 7) continue;
        std::string id = section_name(line);
        if (strcasecmp(ini.read_string(id, "source", "").c_str(), "v610") == 0) ids.push_back(id);
    }
    return ids;
}

TStationEntry read_station_entry(const TIniFile& stations, const std::string& id) {
    return TStationEntry{id, stations.read_string(id, "desc", ""),
                         stations.read_string(id, "dir", ""),
                         stations.read_string(id, "source", "")};
}

TWebRoots read_web_roots(const TIniFile& stations) {
    // The parts' lookup pages; the path is the key name followed by "/msg.htm?".
    const std::string host = "https://parts.v610.invalid/";
    auto root = [&](const char* key) {
        return stations.read_string("webroots", key, host + key + "/msg.htm?");
    };
    return TWebRoots{root("digi"), root("amb"), root("sensor"), root("vapchp"), root("ptag")};
}

void read_station_settings(const TIniFile& ini, bool console_mode, TStationSettings& s,
                           std::string* error, const std::string& station_dir) {
    TComlinkSettings& c = s.comlink;
    TMainSettings& m = s.main;
    c.infrared = ini.read_bool("comlink", "infrared", false);
    c.lookup = ini.read_bool("comlink", "lookup", false);
    c.tcp = ini.read_bool("comlink", "tcp", false);
    c.serialmode = read_int(ini, "comlink", "serialmode", 0);
    c.slipip = parse_dotted_ip(ini.read_string("comlink", "slipip", "0.0.0.0"));
    if (c.slipip == 0 || c.slipip == kNoAddress) c.slipip = default_slip_address();
    m.timeformat = ini.read_string("main", "timeformat", "HH:nn:ss");
    m.dateformat = ini.read_string("main", "dateformat", "yyyy-mm-dd");
    m.fileformat = read_int(ini, "main", "fileformat", 0);
    if (m.fileformat > 1 || m.fileformat < 0) m.fileformat = 0;

    if (console_mode) {
        // A console connection works with fixed values for everything else.
        c.highconsole = ini.read_bool("comlink", "highconsole", false);
        c.iflow = ini.read_bool("comlink", "iflow", true);
        c.oflow = ini.read_bool("comlink", "oflow", true);
        c.myphy = read_int(ini, "comlink", "myphy", 1);
        c.cmdtimeout = 2;
        c.cmdmaxto = 5;
        c.baseport = 5610;
        c.baud = c.highconsole ? 115200 : 19200;
        c.v610phy = 2;
        c.broadcast = true;
        c.special = false;
        m.statint = 2;
        m.defnet = ini.read_string("main", "defnet", "XX");
        s.initial.xml = ini.read_string("initial", "xml", "");
        s.initial.web = ini.read_string("initial", "web", "");
        s.initial.xmlweb = ini.read_bool("initial", "xmlweb", false);
        return;
    }

    // A time-out of 0 or 1 s would resend on nearly every tick.
    c.cmdtimeout = std::max(2, read_int(ini, "comlink", "cmdtimeout", 10));
    c.cmdmaxto = std::max(c.cmdtimeout, read_int(ini, "comlink", "cmdmaxto", 30));
    c.baseport = read_int(ini, "comlink", "baseport", 5610);
    c.baud = read_int(ini, "comlink", "baud", 19200);
    c.iflow = ini.read_bool("comlink", "iflow", false);
    c.oflow = ini.read_bool("comlink", "oflow", false);
    c.usecustom = read_int(ini, "comlink", "usecustom", -1);
    c.special = ini.read_bool("comlink", "special", false);
    c.broadcast = ini.read_bool("comlink", "broadcast", false);
    c.myphy = read_int(ini, "comlink", "myphy", 0);
    std::string sn = ini.read_string("comlink", "v610sn", "0");
    if (!parse_v610sn(sn, c.v610sn)) {
        c.v610sn = 0;
        if (error) *error = "V610 Serial Number in " + station_dir + "station.ini" + " Is Invalid";
    }
    c.v610eth = ini.read_string("comlink", "v610eth", "");
    c.v610ser1 = ini.read_string("comlink", "v610ser1", "");
    c.v610ser2 = ini.read_string("comlink", "v610ser2", "");
    c.v610phy = read_int(ini, "comlink", "v610phy", 3);
    m.statint = read_int(ini, "main", "statint", 10);
    m.defnet = ini.read_string("main", "defnet", "XX");

    s.custom_addresses.clear();
    for (int i = 0; i < 20; ++i) {
        std::string a = ini.read_string("customs", "addr_" + std::to_string(i), "");
        if (a.empty()) break;
        s.custom_addresses.push_back(a.substr(0, 200));
    }
}

void read_window_places(const TIniFile& ini, const std::string& prefix, int default_top,
                        int default_left, TWindowPlaces& p) {
    std::string main = prefix + "main";
    p.main_top = read_int(ini, main.c_str(), "top", 10);
    p.main_left = read_int(ini, main.c_str(), "left", 10);
    p.hints = ini.read_bool(main, "hints", true);
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i) {
        std::string sec = prefix + kStatusWindowNames[i];
        p.windows[i].showing = ini.read_bool(sec, "showing", false);
        p.windows[i].top = read_int(ini, sec.c_str(), "top", default_top);
        p.windows[i].left = read_int(ini, sec.c_str(), "left", default_left);
    }
    std::string gps = prefix + "gps", quick = prefix + "quick";
    p.gps_format = read_int(ini, gps.c_str(), "format", 0);
    p.quick_width = read_int(ini, quick.c_str(), "width", 470);
    p.quick_height = read_int(ini, quick.c_str(), "height", 400);
    p.quick_map = read_int(ini, quick.c_str(), "map", 7);
    p.quick_lock = ini.read_bool(quick, "lock", false);
}

bool write_custom_addresses(TIniFile& ini, const std::vector<std::string>& addrs) {
    bool ok = ini.erase_section("customs");
    for (size_t i = 0; i < addrs.size() && i < 20; ++i)
        ok = ini.write_string("customs", "addr_" + std::to_string(i), addrs[i]) && ok;
    return ok;
}

bool write_exit_settings(TIniFile& ini, const TStationSettings& s, bool console_mode,
                         const std::string& prefix) {
    const TComlinkSettings& c = s.comlink;
    const TMainSettings& m = s.main;
    bool ok = true;
    auto w_int = [&](const std::string& sec, const char* key, long v) {
        ok = ini.write_integer(sec, key, v) && ok;
    };
    auto w_bool = [&](const std::string& sec, const char* key, bool v) {
        ok = ini.write_bool(sec, key, v) && ok;
    };
    auto w_str = [&](const std::string& sec, const char* key, const std::string& v) {
        ok = ini.write_string(sec, key, v) && ok;
    };
    if (console_mode) {
        w_bool("comlink", "highconsole", c.highconsole);
    } else {
        w_int("comlink", "cmdtimeout", c.cmdtimeout);
        w_int("comlink", "baseport", c.baseport);
        w_int("comlink", "baud", c.baud);
        w_str("comlink", "v610sn", format_v610sn(c.v610sn));
        w_str("comlink", "v610eth", c.v610eth);
        w_str("comlink", "v610ser1", c.v610ser1);
        w_str("comlink", "v610ser2", c.v610ser2);
        w_int("comlink", "v610phy", c.v610phy);
        w_int("comlink", "usecustom", c.usecustom);
        w_bool("comlink", "special", c.special);
        w_bool("comlink", "broadcast", c.broadcast);
        ok = write_custom_addresses(ini, s.custom_addresses) && ok;
    }
    w_bool("comlink", "infrared", c.infrared);
    w_bool("comlink", "iflow", c.iflow);
    w_bool("comlink", "oflow", c.oflow);
    w_bool("comlink", "lookup", c.lookup);
    w_bool("comlink", "tcp", c.tcp);
    w_int("comlink", "myphy", c.myphy);
    w_int("comlink", "serialmode", c.serialmode);
    w_int("main", "statint", m.statint);
    w_str("main", "timeformat", m.timeformat);
    w_str("main", "dateformat", m.dateformat);
    if (!m.defnet.empty()) w_str("main", "defnet", m.defnet);

    const TWindowPlaces& p = s.places;
    std::string main = prefix + "main";
    w_int(main, "top", p.main_top);
    w_int(main, "left", p.main_left);
    w_bool(main, "hints", p.hints);
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i) {
        std::string name = kStatusWindowNames[i];
        std::string sec = prefix + name;
        const TWindowPlace& wp = p.windows[i];
        if (name == "quick") {
            w_int(sec, "top", wp.top);
            w_int(sec, "left", wp.left);
            w_int(sec, "width", p.quick_width);
            w_int(sec, "height", p.quick_height);
            w_bool(sec, "showing", wp.showing);
            w_int(sec, "map", p.quick_map);
            w_bool(sec, "lock", p.quick_lock);
            continue;
        }
        if (wp.showing) {
            w_int(sec, "top", wp.top);
            w_int(sec, "left", wp.left);
        }
        w_bool(sec, "showing", wp.showing);
        if (name == "gps") w_int(sec, "format", p.gps_format);
    }
    return ok;
}
