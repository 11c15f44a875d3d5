/*
 * Adds, changes and deletes stations, each an entry in stations.ini plus a directory with its own
 * station.ini. Paths are joined to the program directory, so an entry may hold a relative one. The
 * directory is made before the entry that points to it is written, and on deletion the entry goes
 * last, because its dir is needed to find the serial number and the files. Failures come back as a
 * message in TStationOpResult, while notes list what a deletion could not remove. The remaining
 * functions build paths, choose list entries and check or derive station ids.
 */
#include "brannox/core/stationops.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/stationini.h"
#include "common/textutil.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace si = stationini;

namespace {

using textutil::upper;

std::string strip_slash(std::string s) {
    // The size test keeps "/" itself from becoming an empty path; "a//" becomes "a".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    // realpath fails on a path that does not exist, and delete_station relies on the empty result
    // to tell that case.
    if (::realpath(p.c_str(), buf) == nullptr) return {};
    return buf;
}

// True when `inner` lies strictly inside `outer` (both resolved paths).
bool strictly_inside(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty() || inner == outer) return false;
    // The added slash makes "/opt/bx2" no match for "/opt/bx". The root already ends in one, and
    // "//" would match nothing.
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

void write_station_entry(platform::TIniFile& stations, const std::string& id,
                         const std::string& desc, const std::string& dir, bool& ok) {
    // The write stands before "&& ok" so that it runs even after an earlier one failed. ok can
    // only go from true to false here.
    ok = stations.write_string(id, "desc", desc) && ok;
    ok = stations.write_string(id, "dir", dir) && ok;
    ok = stations.write_string(id, "source", "v610") && ok;
}

} // namespace

bool valid_station_id(const std::string& id) {
    // Letters and digits alone keep "_", "/" and "." out, so an id can serve as a section name and
    // as a directory name, and cannot be mistaken for a data port entry.
    if (id.empty() || id.size() > 5) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string add_slash(const std::string& path) {
    // An empty path comes back as "/", so update_station tests for an empty directory before it
    // calls this.
    return (!path.empty() && path.back() == '/') ? path : path + "/";
}

std::string default_station_dir(const std::string& working_dir, const std::string& id) {
    return add_slash(platform::join_path(working_dir, id));
}

std::string stations_ini_path(const std::string& working_dir) {
    return platform::join_path(working_dir, "stations.ini");
}
std::string station_ini_path(const std::string& station_dir) {
    return platform::join_path(station_dir, "station.ini");
}

std::vector<std::string> sorted_station_list(const std::string& working_dir) {
    std::vector<std::string> ids = scan_station_list(stations_ini_path(working_dir));
    // unique removes only neighbouring duplicates, so the list must be sorted first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

int preselect_index(const std::vector<std::string>& list, const std::string& preselect) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == preselect) return static_cast<int>(i);
    // No match and an empty list both give 0, so the caller must check that the list has entries
    // before using the index.
    return 0;
}

TStationOpResult update_station(const std::string& working_dir, const std::string& id,
                                std::string& dir, const std::string& desc, bool listed) {
    TStationOpResult r;
    if (!valid_station_id(id)) {
        r.message = "Station ID must be 1 to 5 letters or digits, Cancelled";
        return r;
    }
    // dir is also an output: the caller gets the default or the slash-ended form, and it stays
    // changed even if a later check fails.
    dir = dir.empty() ? default_station_dir(working_dir, id) : add_slash(dir);
    // A relative directory lies inside the program directory.
    const std::string bare = strip_slash(platform::join_path(working_dir, dir));
    platform::TIniFile stations(stations_ini_path(working_dir));
    if (listed) {
        // A listed station must have its directory already. A new one must not, so it cannot take
        // over files that belong to something else.
        if (!platform::dir_exists(bare)) {
            r.message = "Station Directory does not exist";
            return r;
        }
    } else {
        if (platform::dir_exists(bare)) {
            r.message = "Station Directory already exists";
            return r;
        }
        platform::make_dirs(bare);
        // The outcome of make_dirs is judged by looking for the directory.
        if (!platform::dir_exists(bare)) {
            r.message = "Could not create the station directory";
            return r;
        }
    }
    bool ok = true;
    write_station_entry(stations, id, desc, dir, ok);
    if (!ok) {
        r.message = "Could not write to " + stations.file_name();
        return r;
    }
    r.ok = true;
    return r;
}

std::string find_data_port_entry(const std::string& working_dir, const std::string& id) {
    platform::TIniFile stations(stations_ini_path(working_dir));
    const std::string uid = upper(id);
    for (const std::string& sec : stations.read_sections()) {
        // "ab12" finds "AB12_2", since the part before the first "_" is compared without regard to
        // case. The first V610 entry in the order of read_sections wins and is returned as spelled
        // in the file.
        const size_t us = sec.find('_');
        if (us == std::string::npos) continue;
        if (upper(sec.substr(0, us)) != uid) continue;
        if (upper(stations.read_string(sec, "source", "")) == "V610") return sec;
    }
    return {};
}

TStationOpResult delete_station(const std::string& working_dir, const std::string& id) {
    TStationOpResult r;
    platform::TIniFile stations(stations_ini_path(working_dir));
    const std::string dir = stations.read_string(id, "dir", "");
    // Without a dir there is nothing to locate, so the code and file clean-up is skipped and just
    // the section is erased.
    if (!dir.empty()) {
        const std::string full = platform::join_path(working_dir, dir);
        platform::TIniFile station(station_ini_path(full));
        // The serial number must be read now, because station.ini is among the files unlinked
        // below.
        const std::string sn = upper(si::read_text(station, si::kSerialNumber));
        platform::TIniFile auth(platform::join_path(working_dir, "auth.ini"), 0600);
        // Codes are stored under the 16-digit form of the serial number; a
        // shorter text in station.ini names the same key.
        std::vector<std::string> keys{sn};
        // Text already in the full form adds no second key, and text that does not parse is tried
        // only as it stands.
        if (uint64_t serial = 0; parse_v610sn(sn, serial) && format_v610sn(serial) != sn)
            keys.push_back(format_v610sn(serial));
        for (const std::string& key : keys)
            for (const char* section : {"Config", "Special"})
                if (auth.value_exists(section, key)) auth.delete_key(section, key);

        // Both paths are resolved before they are compared, so a link or ".." leading out of the
        // program directory is judged by where it really ends.
        const std::string real_dir = real_path(strip_slash(full));
        const std::string real_home = real_path(working_dir);
        if (real_dir.empty()) {
            r.notes.push_back("Station directory " + dir + " does not exist");
        } else if (!strictly_inside(real_dir, real_home)) {
            // Never empty a directory that is not the station's own place under
            // the program directory (the program directory, a parent of it, or
            // somewhere else entirely).
            r.notes.push_back("Station directory " + dir +
                              " is not inside the program directory and was left in place");
        } else if (DIR* d = ::opendir(real_dir.c_str())) {
            // The station's own files: regular files and links directly in its
            // directory. Subdirectories are not entered; a directory that is
            // not empty afterwards stays.
            std::vector<std::string> names;
            // Names are collected first and unlinked after closedir, because removing entries
            // during readdir leaves open what it returns next.
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                struct stat st {};
                const std::string p = real_dir + "/" + n;
                // lstat looks at a link itself, so a link to a directory counts as a link, and
                // unlink removes it without touching its target.
                if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                    names.push_back(p);
            }
            ::closedir(d);
            for (const std::string& p : names)
                if (::unlink(p.c_str()) != 0) r.notes.push_back("Could not delete " + p);
            if (::rmdir(real_dir.c_str()) != 0)
                r.notes.push_back("Station directory " + dir + " was not removed");
        }
    }
    // This is reached even when the directory was left in place or files could not be deleted;
    // those cases leave only notes, and success depends on this erase alone.
    if (!stations.erase_section(id)) {
        r.message = "Could not write to " + stations.file_name();
        return r;
    }
    r.ok = true;
    return r;
}

std::string settings_source_path(const std::string& working_dir, const std::string& station_dir,
                                 const std::string& source_id) {
    // An empty source_id means the station's own file; otherwise the settings of another listed
    // station are used, found through its dir entry.
    if (source_id.empty()) return station_ini_path(station_dir);
    platform::TIniFile stations(stations_ini_path(working_dir));
    return station_ini_path(
        add_slash(platform::join_path(working_dir, stations.read_string(source_id, "dir", ""))));
}

std::string configserver_station_id(const std::vector<std::string>& port_station_names,
                                    const std::string& tag_text) {
    std::string id;
    // The first data port with a name decides. The tag text is used only when all of them are
    // empty, and it is not upper-cased.
    for (const std::string& n : port_station_names)
        if (!n.empty()) {
            id = upper(n);
            break;
        }
    if (id.empty()) id = tag_text;
    const size_t dash = id.find('-');
    // "XX-ABCD01" gives "ABCD0". Without a dash the text is returned whole, so its length and
    // characters still need checking.
    if (dash != std::string::npos) id = id.substr(dash + 1, 5);
    return id;
}

std::string check_dataless_id(const std::string& id) {
    // valid_station_id would refuse "_" too, but testing it first gives the more exact message.
    // The lower limit of 3 is stricter than that function's 1. An empty result means the id is
    // acceptable.
    if (id.find('_') != std::string::npos)
        return "_ not allowed in Station ID for dataless stations, Cancelled";
    if (id.size() < 3 || id.size() > 5)
        return "Station ID Must be between 3 and 5 characters, Cancelled";
    if (!valid_station_id(id)) return "Station ID must be 1 to 5 letters or digits, Cancelled";
    return {};
}

TStationOpResult make_dataless_station(const std::string& working_dir, TDatalessFields& f,
                                       const TStationSettings& s, bool newer_model) {
    TStationOpResult r;
    if (std::string e = check_dataless_id(f.id); !e.empty()) {
        r.message = e;
        return r;
    }
    const std::string bare = strip_slash(platform::join_path(working_dir, f.dir));
    // Unlike update_station, this accepts a directory that already exists, and keys in its
    // station.ini that are not written below stay as they are.
    platform::make_dirs(bare);
    if (bare.empty() || !platform::dir_exists(bare)) {
        r.message = "Could not create the station directory";
        return r;
    }
    f.dir = add_slash(f.dir);
    bool ok = true;
    platform::TIniFile stations(stations_ini_path(working_dir));
    write_station_entry(stations, f.id, f.desc, f.dir, ok);

    platform::TIniFile st(station_ini_path(platform::join_path(working_dir, f.dir)));
    const TComlinkSettings& c = s.comlink;
    // Both helpers fold their result into ok and carry on after a failure, so one bad write does
    // not stop the rest. The window keys pass "main" as their section; the other keys pass none.
    auto wi = [&](const si::TKey& key, long v, const std::string& sec = {}) {
        ok = si::write_integer(st, key, v, sec) && ok;
    };
    auto ws = [&](const si::TKey& key, const std::string& v) {
        ok = si::write_text(st, key, v) && ok;
    };
    wi(si::kCmdTimeout, c.cmdtimeout);
    wi(si::kBasePort, c.baseport);
    wi(si::kBaud, c.baud);
    wi(si::kInFlow, c.iflow);
    wi(si::kOutFlow, c.oflow);
    wi(si::kLookup, c.lookup);
    wi(si::kTcpTunnel, c.tcp);
    wi(si::kComPort, c.myphy);
    wi(si::kSerialMode, c.serialmode);
    // Written in the 16-digit form, the one auth.ini uses for its keys, so delete_station can
    // match the codes later.
    ws(si::kSerialNumber, format_v610sn(c.v610sn));
    ws(si::kEthernetAddress, f.eth);
    ws(si::kSerial1Address, f.ser1);
    ws(si::kSerial2Address, f.ser2);
    wi(si::kDataPortNumber, 1);
    wi(si::kDataloggerInterface, newer_model ? 3 : 0);
    wi(si::kStatusInterval, s.main.statint);
    ws(si::kTimeFormat, s.main.timeformat);
    ws(si::kDateFormat, s.main.dateformat);
    wi(si::kWindowTop, s.places.main_top, "main");
    wi(si::kWindowLeft, s.places.main_left, "main");
    wi(si::kHints, s.places.hints, "main");
    // An earlier address list in a reused directory is replaced by this single entry, such as
    // "host:5610" for the default base port.
    ok = write_custom_addresses(st, {f.eth + ":" + std::to_string(c.baseport)}) && ok;
    if (!ok) {
        r.message = "Could not write to " + st.file_name();
        return r;
    }
    r.ok = true;
    return r;
}
