/*
 * Loads and saves the program's ini settings and finds the stations listed in the stations file.
 * The two scans read that file line by line to keep its order, and the entry and web root readers
 * then fetch single values from it. read_station_settings fills the link and main settings, with a
 * short path for console mode that fixes many values instead of reading them. write_exit_settings
 * is its counterpart on exit and must be given the same mode, because it skips what the console
 * path did not load. Window places are kept in one section per window, named by a prefix and the
 * window's name.
 */
#include "brannox/core/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "common/addrtext.h"
#include "common/stationini.h"
#include "common/textutil.h"

using platform::TIniFile;
namespace si = stationini;

uint32_t default_slip_address() {
    return parse_dotted_ip("10.172.53.5");
}

namespace {

// A file that cannot be opened gives an empty list, the same as an empty file, so the scans then
// find no stations.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream f(path, std::ios::binary);
    if (!f) return lines;
    std::string line;
    while (std::getline(f, line)) {
        // The file is opened in binary, so a CR LF line end leaves its CR here; left in place, it
        // would count towards the line length tested in scan_console_station_list.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

using textutil::upper;

// The section name of a "[" line: the text up to the first "]".
std::string section_name(const std::string& line) {
    // For "[AB1] x" the bracket is at 4 and the result is the 3 characters "AB1"; without a
    // closing bracket the rest of the line is taken. The line must not be empty, as substr(1)
    // would throw; both callers test for "[" first.
    size_t close = line.find(']');
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

int read_int(const TIniFile& ini, const si::TKey& key, int def, const std::string& section = {}) {
    return int(si::read_integer(ini, key, def, section));
}
int read_int(const TIniFile& ini, const si::TKey& key) {
    return int(si::read_integer(ini, key));
}

} // namespace

// Lists each section that has a SOURCE=V610 line, in file order and in upper case. A section name
// that occurs twice in the file can be listed twice.
std::vector<std::string> scan_station_list(const std::string& stations_ini) {
    std::vector<std::string> ids;
    std::string current;
    // True when the current section needs no more looking at, either because its id is already in
    // the list or because its name is too long.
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
        // Only the first 11 characters are compared, from the start of the line: "source=v610x"
        // matches, "source = v610" does not. Lines before the first section header are passed over
        // because `current` is still empty, and names with an underscore are left out.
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
        // Seven characters are a 5-character id and its two brackets. The whole line counts, so
        // "[ABC12]" passes but the same line with a trailing space does not.
        if (line.empty() || line[0] != '[' || line.size() > 7) continue;
        std::string id = section_name(line);
        // The value is looked up through the ini reader and must equal "v610" as a whole, in
        // either case, unlike the prefix test in scan_station_list.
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
    // The values are matched to the members by position, so this order must follow the declaration
    // of TWebRoots.
    return TWebRoots{root("digi"), root("amb"), root("sensor"), root("vapchp"), root("ptag")};
}

// Reads what both modes share, then either the console values or the full set. `error` may be
// null; it is written only for a bad serial number and is not cleared otherwise, so the caller
// should pass an empty string.
void read_station_settings(const TIniFile& ini, bool console_mode, TStationSettings& s,
                           std::string* error, const std::string& station_dir) {
    TComlinkSettings& c = s.comlink;
    TMainSettings& m = s.main;
    c.infrared = si::read_bool(ini, si::kInfrared);
    c.lookup = si::read_bool(ini, si::kLookup);
    c.tcp = si::read_bool(ini, si::kTcpTunnel);
    c.serialmode = read_int(ini, si::kSerialMode);
    c.slipip = parse_dotted_ip(si::read_text(ini, si::kSlipAddress));
    if (c.slipip == 0 || c.slipip == kNoAddress) c.slipip = default_slip_address();
    m.timeformat = si::read_text(ini, si::kTimeFormat);
    m.dateformat = si::read_text(ini, si::kDateFormat);
    m.fileformat = read_int(ini, si::kFileFormat);
    // Only 0 and 1 are accepted; a 2 or a -1 in the file becomes 0.
    if (m.fileformat > 1 || m.fileformat < 0) m.fileformat = 0;

    if (console_mode) {
        // A console connection works with fixed values for everything else.
        c.highconsole = si::read_bool(ini, si::kHighConsole);
        c.iflow = si::read_bool(ini, si::kInFlow, true);
        c.oflow = si::read_bool(ini, si::kOutFlow, true);
        c.myphy = read_int(ini, si::kComPort, 1);
        c.cmdtimeout = 2;
        c.cmdmaxto = 5;
        c.baseport = 5610;
        // Depends on highconsole, which has to be read first.
        c.baud = c.highconsole ? 115200 : 19200;
        c.v610phy = 2;
        c.broadcast = true;
        c.special = false;
        m.statint = 2;
        m.defnet = si::read_text(ini, si::kDefaultNetwork);
        s.initial.xml = si::read_text(ini, si::kInitialXml);
        s.initial.web = si::read_text(ini, si::kInitialWeb);
        s.initial.xmlweb = si::read_bool(ini, si::kInitialXmlWeb);
        // The serial number, the device addresses and the custom address list stay as the caller
        // had them.
        return;
    }

    // A time-out of 0 or 1 s would resend on nearly every tick.
    c.cmdtimeout = std::max(2, read_int(ini, si::kCmdTimeout));
    // The upper limit is never below the time-out just clamped: 5 and 3 in the file give 5 and 5,
    // 1 and 1 give 2 and 2.
    c.cmdmaxto = std::max(c.cmdtimeout, read_int(ini, si::kCmdMaxTimeout));
    c.baseport = read_int(ini, si::kBasePort);
    c.baud = read_int(ini, si::kBaud);
    c.iflow = si::read_bool(ini, si::kInFlow);
    c.oflow = si::read_bool(ini, si::kOutFlow);
    c.usecustom = read_int(ini, si::kUseCustom);
    c.special = si::read_bool(ini, si::kSpecial);
    c.broadcast = si::read_bool(ini, si::kBroadcast);
    c.myphy = read_int(ini, si::kComPort);
    std::string sn = si::read_text(ini, si::kSerialNumber);
    // A serial number that does not parse becomes 0 and the remaining settings are still read. The
    // message joins station_dir directly to the file name, so the directory must end in a
    // separator.
    if (!parse_v610sn(sn, c.v610sn)) {
        c.v610sn = 0;
        if (error) *error = "V610 Serial Number in " + station_dir + "station.ini" + " Is Invalid";
    }
    c.v610eth = si::read_text(ini, si::kEthernetAddress);
    c.v610ser1 = si::read_text(ini, si::kSerial1Address);
    c.v610ser2 = si::read_text(ini, si::kSerial2Address);
    c.v610phy = read_int(ini, si::kDataloggerInterface);
    m.statint = read_int(ini, si::kStatusInterval);
    m.defnet = si::read_text(ini, si::kDefaultNetwork);

    s.custom_addresses.clear();
    for (int i = 0; i < 20; ++i) {
        std::string a = si::read_text_at(ini, si::kCustomAddress, i);
        // The first empty slot ends the list: with slots 0, 1 and 3 filled, only the first two are
        // loaded.
        if (a.empty()) break;
        s.custom_addresses.push_back(a.substr(0, 200));
    }
}

// The default position passed in applies to the status windows only; the main window falls back to
// 10, 10.
void read_window_places(const TIniFile& ini, const std::string& prefix, int default_top,
                        int default_left, TWindowPlaces& p) {
    std::string main = prefix + "main";
    p.main_top = read_int(ini, si::kWindowTop, 10, main);
    p.main_left = read_int(ini, si::kWindowLeft, 10, main);
    p.hints = si::read_bool(ini, si::kHints, true, main);
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i) {
        std::string sec = prefix + kStatusWindowNames[i];
        p.windows[i].showing = si::read_bool(ini, si::kWindowShowing, false, sec);
        p.windows[i].top = read_int(ini, si::kWindowTop, default_top, sec);
        p.windows[i].left = read_int(ini, si::kWindowLeft, default_left, sec);
    }
    std::string gps = prefix + "gps", quick = prefix + "quick";
    p.gps_format = read_int(ini, si::kGpsFormat, 0, gps);
    p.quick_width = read_int(ini, si::kWindowWidth, 470, quick);
    p.quick_height = read_int(ini, si::kWindowHeight, 400, quick);
    p.quick_map = read_int(ini, si::kQuickMap, 7, quick);
    p.quick_lock = si::read_bool(ini, si::kQuickLock, false, quick);
}

// The section is erased first so that a shorter list leaves no old entries behind. The limit of 20
// matches the reader, which stops at an empty entry, so an empty string in the middle would hide
// the addresses after it.
bool write_custom_addresses(TIniFile& ini, const std::vector<std::string>& addrs) {
    bool ok = ini.erase_section(si::kCustomAddress.section);
    for (size_t i = 0; i < addrs.size() && i < 20; ++i)
        ok = si::write_text_at(ini, si::kCustomAddress, int(i), addrs[i]) && ok;
    return ok;
}

// Returns false if at least one write failed. In each helper the write stands before `&& ok`, so a
// failure does not keep the later values from being written.
bool write_exit_settings(TIniFile& ini, const TStationSettings& s, bool console_mode,
                         const std::string& prefix) {
    const TComlinkSettings& c = s.comlink;
    const TMainSettings& m = s.main;
    bool ok = true;
    // `sec` names the window's section for the window keys.
    auto w_int = [&](const si::TKey& key, long v, const std::string& sec = {}) {
        ok = si::write_integer(ini, key, v, sec) && ok;
    };
    auto w_bool = [&](const si::TKey& key, bool v, const std::string& sec = {}) {
        ok = si::write_bool(ini, key, v, sec) && ok;
    };
    auto w_str = [&](const si::TKey& key, const std::string& v) {
        ok = si::write_text(ini, key, v) && ok;
    };
    if (console_mode) {
        w_bool(si::kHighConsole, c.highconsole);
    } else {
        // Left out in console mode, where these members hold fixed values or were not read at all;
        // writing them would replace the station's own settings.
        w_int(si::kCmdTimeout, c.cmdtimeout);
        w_int(si::kBasePort, c.baseport);
        w_int(si::kBaud, c.baud);
        w_str(si::kSerialNumber, format_v610sn(c.v610sn));
        w_str(si::kEthernetAddress, c.v610eth);
        w_str(si::kSerial1Address, c.v610ser1);
        w_str(si::kSerial2Address, c.v610ser2);
        w_int(si::kDataloggerInterface, c.v610phy);
        w_int(si::kUseCustom, c.usecustom);
        w_bool(si::kSpecial, c.special);
        w_bool(si::kBroadcast, c.broadcast);
        ok = write_custom_addresses(ini, s.custom_addresses) && ok;
    }
    w_bool(si::kInfrared, c.infrared);
    w_bool(si::kInFlow, c.iflow);
    w_bool(si::kOutFlow, c.oflow);
    w_bool(si::kLookup, c.lookup);
    w_bool(si::kTcpTunnel, c.tcp);
    w_int(si::kComPort, c.myphy);
    w_int(si::kSerialMode, c.serialmode);
    w_int(si::kStatusInterval, m.statint);
    w_str(si::kTimeFormat, m.timeformat);
    w_str(si::kDateFormat, m.dateformat);
    // An empty name is not written, so the file keeps the network it already has.
    if (!m.defnet.empty()) w_str(si::kDefaultNetwork, m.defnet);

    const TWindowPlaces& p = s.places;
    std::string main = prefix + "main";
    w_int(si::kWindowTop, p.main_top, main);
    w_int(si::kWindowLeft, p.main_left, main);
    w_bool(si::kHints, p.hints, main);
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i) {
        std::string name = kStatusWindowNames[i];
        std::string sec = prefix + name;
        const TWindowPlace& wp = p.windows[i];
        // The quick window keeps its position and size even when it is hidden. These extra values
        // are saved only while "quick" is one of kStatusWindowNames, and the same holds for "gps"
        // and its format.
        if (name == "quick") {
            w_int(si::kWindowTop, wp.top, sec);
            w_int(si::kWindowLeft, wp.left, sec);
            w_int(si::kWindowWidth, p.quick_width, sec);
            w_int(si::kWindowHeight, p.quick_height, sec);
            w_bool(si::kWindowShowing, wp.showing, sec);
            w_int(si::kQuickMap, p.quick_map, sec);
            w_bool(si::kQuickLock, p.quick_lock, sec);
            continue;
        }
        // A hidden window's position is not written, so the file keeps the one from the last time
        // it was saved while showing.
        if (wp.showing) {
            w_int(si::kWindowTop, wp.top, sec);
            w_int(si::kWindowLeft, wp.left, sec);
        }
        w_bool(si::kWindowShowing, wp.showing, sec);
        if (name == "gps") w_int(si::kGpsFormat, p.gps_format, sec);
    }
    return ok;
}
