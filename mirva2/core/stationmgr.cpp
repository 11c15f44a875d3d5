/*
 * Keeps the station list in stations.ini in step with the station directories on disk: it checks
 * ids, creates, updates and deletes stations, and picks list entries for display. A typed id is
 * cut and upper-cased, validated, and then used as the section name in stations.ini and as the
 * default directory name. Creation makes the directories before it writes the list entry, and
 * deletion erases the entry last, so a step that fails early leaves the list as it was. Relative
 * directories are resolved against the program directory at each use. Callbacks and message boxes
 * supply the user's decisions along the way.
 */
#include "mirva2/core/stationmgr.h"

#include "mirva2/core/addstation.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/stationini.h"
#include "common/textutil.h"
#include "configserver/cshandover.h"
#include "mirva2/archive/allocdisk.h"
#include "mirva2/archive/files.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/station.h"
#include "platform/authcodes.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"

namespace fs = std::filesystem;
namespace si = stationini;
using textutil::upper;

namespace {

std::string stations_ini() {
    return platform::join_path(globals().program_dir, "stations.ini");
}

// Applying it twice changes nothing, so callers add the slash wherever a file name is about to be
// appended.
std::string with_slash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

// Strips repeated slashes but keeps a lone "/", so the root directory does not turn into an empty
// path.
std::string without_slash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// `path` itself or below `root`, after following every link and "..".
bool inside(const std::string& path, const fs::path& root) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    // A path that cannot be resolved counts as outside, so the deletion leaves it alone.
    if (ec) return false;
    auto r = root.begin();
    auto q = p.begin();
    // Compares whole path components, not text: with root /m/ST1 the path /m/ST10 fails at ST10,
    // though it begins with the same characters. A path shorter than the root fails when it runs
    // out of components. The root must already be canonical, because only `path` is resolved here.
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue; // a trailing "/" of the root
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

// A station directory as the station list may hold it: a relative one lies
// in the program directory, as add_station reads it.
std::string resolved(const std::string& dir) {
    return without_slash(platform::join_path(globals().program_dir, dir));
}

std::string program_relative(const std::string& dir) {
    return with_slash(platform::join_path(globals().program_dir, dir));
}

} // namespace

// An unknown id gives index -1, for which the table returns nullptr, so it counts as not running.
bool managed_station_running(const std::string& id) {
    const TStationRecord* s = globals().table.at(find_station_by_name(id));
    return s != nullptr && s->has_context();
}

// Splits at the first "_" and reads one character after it: "ABCDE_2" gives ABCDE and 2, "ABCDE_"
// gives port 1, "ABCDE_x" gives port 0, and an id without "_" gives BAD and 0. The digit's range
// is not checked here; station_id_valid does that.
TStationId split_station_id(const std::string& id) {
    const size_t u = id.find('_');
    if (u == std::string::npos) return {"BAD", 0};
    TStationId out{id.substr(0, u), 1};
    if (u + 1 < id.size())
        out.data_port = std::isdigit(static_cast<unsigned char>(id[u + 1])) ? id[u + 1] - '0' : 0;
    return out;
}

// Seven characters hold the longest code, "_" and the port digit: "abcde_12" becomes "ABCDE_1". A
// shorter code leaves room for more, so "abc_12" becomes "ABC_12".
std::string normalize_station_id(const std::string& typed) {
    return upper(typed.substr(0, 7));
}

bool station_id_valid(const std::string& id) {
    const size_t u = id.find('_');
    // The position of "_" is also the code's length, so this demands 3 to 5 characters before it
    // and at least one after it.
    if (u == std::string::npos || u < 3 || u > 5 || u + 1 >= id.size()) return false;
    if (id[u + 1] < '1' || id[u + 1] > '4') return false;
    for (size_t i = 0; i < u; ++i)
        if (!std::isalnum(static_cast<unsigned char>(id[i]))) return false;
    // What follows the digit becomes part of the directory name too.
    for (size_t i = u + 2; i < id.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(id[i])) && id[i] != '_') return false;
    return true;
}

std::vector<std::string> managed_station_list() {
    std::vector<std::string> out;
    walk_station_list([&](const std::string& section, const std::string& line) {
        // Compares the first 12 characters only, so a value that continues after MIRVA matches
        // too.
        if (line.compare(0, 12, "SOURCE=MIRVA") != 0) return;
        if (section.find('_') == std::string::npos || managed_station_running(section)) return;
        out.push_back(section);
    });
    return out;
}

// Three outcomes: a V610 station is shown but cannot be updated, an entry with a directory is an
// existing station, and everything else is treated as a new one. For a new one the update is
// enabled only if the id has a nonzero port digit.
TManagedSelection select_managed_station(const std::string& id) {
    TManagedSelection sel;
    if (id.empty()) return sel;
    sel.update_enabled = true;
    std::string source;
    if (id.find('_') != std::string::npos) {
        platform::TIniFile stations(stations_ini());
        sel.description = stations.read_string(id, "desc", "");
        sel.directory = stations.read_string(id, "dir", "");
        source = upper(stations.read_string(id, "source", ""));
    }
    if (source == "V610") {
        sel.update_enabled = false;
        sel.description = "Non-Mirva Station";
        return sel;
    }
    if (!sel.directory.empty()) {
        sel.existing = true;
        return sel;
    }
    sel.close_is_cancel = true;
    sel.update_enabled = split_station_id(id).data_port != 0;
    return sel;
}

std::string station_directory_for(const std::string& id, const std::string& dir_text) {
    if (dir_text.empty()) return with_slash(platform::join_path(globals().program_dir, id));
    return with_slash(dir_text);
}

bool create_station_directories(const std::string& station_dir, const std::string& data_name,
                                const std::string& index_name) {
    const std::string dir = with_slash(resolved(station_dir));
    const std::string data = dir + data_name, index = dir + index_name;
    platform::make_dirs(without_slash(dir));
    platform::make_dirs(data);
    platform::make_dirs(index);
    // Without its data and index directories the station could not archive:
    // a failure of either is a failure of the creation.
    if (!platform::dir_exists(without_slash(dir)) || !platform::dir_exists(data) ||
        !platform::dir_exists(index)) {
        platform::message_box("Could not create the station directory", platform::MsgKind::error);
        return false;
    }
    platform::TIniFile ini(dir + "station.ini");
    si::write_text(ini, si::kDataDirectory, data);
    si::write_text(ini, si::kIndexDirectory, index);
    return true;
}

std::string choose_station_template(const std::string& code) {
    std::string found;
    walk_station_list([&](const std::string& section, const std::string& line) {
        // The first match wins. The data port is ignored, so ABCDE_3 can serve as template for
        // ABCDE_1; declining it gives the same empty result as finding none.
        if (!found.empty() || line != "SOURCE=V610") return;
        const size_t u = section.find('_');
        if (section.substr(0, u) == code) found = section;
    });
    if (found.empty()) return {};
    const auto answer =
        platform::message_box("Use Information from " + found + "?",
                              platform::MsgKind::confirmation, platform::MsgButtons::yes_no);
    return answer == platform::MsgResult::yes ? found : std::string{};
}

TManagerOutcome
create_or_update_station(const TManagerRequest& req,
                         const std::function<bool(std::string& station_dir)>& run_directories,
                         TMainView& view) {
    TManagerOutcome out;
    out.id = normalize_station_id(req.typed_id);
    if (out.id.empty()) return out;
    if (!station_id_valid(out.id)) {
        platform::message_box(kStationIdMessage, platform::MsgKind::error);
        return out;
    }
    out.directory = station_directory_for(out.id, req.dir_text);
    bool listed = false;
    for (const std::string& s : req.listed)
        listed = listed || upper(s) == out.id;
    platform::TIniFile stations(stations_ini());
    if (listed) {
        if (!platform::dir_exists(resolved(out.directory))) {
            platform::message_box("Station Directory does not exist", platform::MsgKind::error);
            return out;
        }
    } else {
        if (platform::dir_exists(resolved(out.directory))) {
            platform::message_box("Station Directory already exists", platform::MsgKind::error);
            return out;
        }
        if (!run_directories(out.directory)) return out;
        // The callback receives the directory by reference and may have replaced it, so the
        // closing slash is restored.
        out.directory = with_slash(out.directory);
        if (req.offer_template)
            out.template_section = choose_station_template(split_station_id(out.id).code);
        out.created = true;
    }
    stations.write_string(out.id, "desc", req.description);
    // The directory is stored unresolved, so a relative one stays relative to the program
    // directory.
    stations.write_string(out.id, "dir", out.directory);
    stations.write_string(out.id, "source", "Mirva");
    if (out.created) {
        // The settings are edited before the two reloads, so that these run on the edited state.
        if (req.edit_settings) req.edit_settings(out);
        reload_station_settings(out.id, true, view);
        reload_station_identity(out.id, view);
    }
    out.done = true;
    return out;
}

bool delete_managed_station(const std::string& id, const std::string& station_dir) {
    if (platform::message_box("Do you really want to delete this station?",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return false;
    if (id.empty() || station_dir.empty() || managed_station_running(id)) return false;
    const std::string dir = with_slash(resolved(station_dir));
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(without_slash(dir), ec);
    if (ec) return false;

    platform::TIniFile ini(dir + "station.ini");
    // The serial number and the archive paths must be read now, because station.ini is removed
    // further down.
    const std::string serial = upper(si::read_text(ini, si::kSerialNumber));
    mirva2::TArchiveSettings archive;
    mirva2::read_archive_settings(ini, dir, archive);
    const std::string data = program_relative(archive.data_dir);
    const std::string index = program_relative(archive.index_dir);

    const int port = split_station_id(id).data_port;
    if (port >= 1 && port <= 4) {
        platform::TIniFile auth(auth_ini_path(globals().program_dir));
        auth.delete_key("Logical" + std::to_string(port), serial);
    }
    // Only the station's own files go, and only below its directory: the
    // data and index paths come from a file a person may have edited.
    if (inside(data, root)) mirva2::remove_archive_files(data, true);
    if (inside(index, root)) {
        mirva2::remove_archive_files(index, false);
        fs::remove(index + id + ".cn", ec);
    }
    fs::remove(dir + "station.ini", ec);
    // Data and index come before the station directory, since a parent can go only after its
    // children. The slash is stripped for the link test because a path ending in "/" would be
    // followed to its target. A directory that still holds other files stays, and the deletion
    // still returns true.
    for (const std::string& d : {data, index, dir})
        if (inside(d, root) && !fs::is_symlink(without_slash(d), ec))
            fs::remove(without_slash(d), ec); // only an empty directory goes
    platform::TIniFile(stations_ini()).erase_section(id);
    return true;
}

TConfigServerPick configserver_station_pick(const TConfigServerStation& station) {
    const cshandover::TCallerId id = cshandover::mirva2_station_id(station);
    // A station without a usable id shows its error and yields an empty pick.
    if (!id.error.empty()) {
        platform::message_box(id.error, platform::MsgKind::error);
        return {};
    }
    return {id.id, station.description};
}
