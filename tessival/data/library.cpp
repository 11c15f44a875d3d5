/*
 * Lists the station list's libraries, turns a chosen name into globals and button states, and
 * makes or deletes library folders. fill builds the names and hands the selected one to apply;
 * create and remove also end in apply once they have written. For a non-empty name apply opens the
 * station list anew, so a section must be written or erased before that call. Folder paths carry a
 * closing slash for adding file names and lose it before they are resolved or tested.
 */
#include "tessival/data/library.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/textutil.h"
#include "platform/atomicfile.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "tessival/data/settings.h"
#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

using textutil::upper;

std::string with_slash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

std::string without_slash(std::string s) {
    // The size test keeps "/" itself, which would otherwise become an empty path.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Resolves links and ".." through the file system; an empty result means the path does not exist
// or cannot be resolved, and callers test for that.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// True when `inner` lies below `outer` (both resolved).
bool strictly_inside(const std::string& inner, const std::string& outer) {
    if (outer.empty() || inner.size() <= outer.size()) return false;
    if (outer == "/") return inner[0] == '/';
    // The slash after the prefix keeps siblings apart: "/v/ABC2" begins with "/v/ABC" but has "2"
    // at index 6, where "/v/ABC/ASL" has the slash.
    return inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// A name the chooser can make a folder and a section of.
bool valid_library_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Codes below 0x21 are the blank and the control characters; slashes would add path levels,
    // and the other characters have a meaning in ini text.
    for (unsigned char c : name)
        if (c < 0x21 || c == '/' || c == '\\' || c == '[' || c == ']' || c == '=' || c == ';' ||
            c == '#')
            return false;
    return true;
}

// Removes the plain files (and links, never followed) directly in a folder,
// then the folder when it is empty afterwards. Sub-folders are not entered.
void empty_folder(const std::string& dir, std::vector<std::string>& notes) {
    if (DIR* d = ::opendir(dir.c_str())) {
        // Names are gathered first and deleted after closedir, so the folder does not change while
        // readdir walks it.
        std::vector<std::string> files;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            const std::string p = dir + "/" + n;
            if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                files.push_back(p);
        }
        ::closedir(d);
        for (const std::string& p : files)
            if (::unlink(p.c_str()) != 0) notes.push_back("Could not delete " + p);
    }
    ::rmdir(dir.c_str());
}

} // namespace

std::vector<std::string> list_libraries(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = upper(line);
        if (!line.empty() && line[0] == '[') {
            // At most 20 characters after the bracket are kept, so a longer section name is cut;
            // without a "]" among them all of them form the name.
            const std::string head = line.substr(1, 20);
            section = head.substr(0, head.find(']'));
            continue;
        }
        // Both tests compare only the line's start, so trailing text is accepted but a blank
        // around "=" is not. With source V610, "[AB_1]" is listed and "[AB]" is not.
        const bool listed =
            line.compare(0, 13, "SOURCE=DIALUP") == 0 ||
            (section.find('_') != std::string::npos && line.compare(0, 11, "SOURCE=V610") == 0);
        // The search keeps a name single when its section has several matching lines or occurs
        // twice; lines before the first header have no section and are dropped.
        if (listed && !section.empty() &&
            std::find(names.begin(), names.end(), section) == names.end())
            names.push_back(section);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void split_library_name(const std::string& name, std::string& library_name, int& data_port) {
    // The first underscore splits: "ABC_2" gives "ABC" and 2, while "ABC_12" gives 1 because a
    // single digit is read.
    const size_t us = name.find('_');
    if (us == std::string::npos) {
        library_name = name;
        data_port = 0;
        return;
    }
    library_name = name.substr(0, us);
    if (us + 1 >= name.size())
        data_port = 1;
    else
        data_port = std::isdigit(static_cast<unsigned char>(name[us + 1])) ? name[us + 1] - '0' : 0;
}

std::string TLibraryChooser::stations_path() const {
    return stations_ini_path(g_);
}

bool TLibraryChooser::fill(int preset, const std::string& preset_name) {
    view_ = TChooserView{};
    // Must be set before apply runs: when nothing is listed, or the station file cannot be opened,
    // apply("") uses it to propose a first library.
    view_.first_fill = true;
    std::string text;
    if (std::ifstream f{stations_path(), std::ios::binary}) {
        std::ostringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    view_.names = list_libraries(text);
    g_.library_count = int(view_.names.size());
    if (view_.names.empty()) {
        apply("");
        return true;
    }
    // Item 0 stands when the preset name is not listed or the index is out of range, so the lookup
    // below stays valid.
    int sel = 0;
    if (preset == -1) {
        const std::string want = upper(preset_name);
        for (size_t k = 0; k < view_.names.size(); ++k)
            if (view_.names[k] == want) sel = int(k);
    } else if (preset >= 0 && preset < int(view_.names.size())) {
        sel = preset;
    }
    view_.selected = sel;
    apply(view_.names[size_t(sel)]);
    return false;
}

void TLibraryChooser::apply(const std::string& typed) {
    const std::string name = upper(typed);
    // An empty name leaves the globals alone and disables the buttons, except right after fill
    // found nothing, when creating is enabled with a proposed name.
    if (name.empty()) {
        view_.open_enabled = view_.create_enabled = view_.delete_enabled = false;
        if (view_.first_fill) {
            view_.description = "Crell Downloads";
            view_.name_text = "DOWNLOADS";
            view_.create_enabled = true;
            view_.first_fill = false;
        }
        return;
    }
    g_.library_section = name;
    split_library_name(name, g_.library_name, g_.data_port);
    view_.first_fill = false;
    const platform::TIniFile stations(stations_path());
    view_.description = stations.read_string(name, "desc", "");
    view_.directory = stations.read_string(name, "dir", "");
    const std::string source = upper(stations.read_string(name, "source", ""));
    g_.library_dir = view_.directory.empty()
                         ? ""
                         : with_slash(platform::join_path(g_.base_dir, view_.directory));
    view_.delete_enabled = false;
    if (view_.directory.empty()) {
        view_.open_enabled = false;
        view_.create_enabled = true;
    } else if ((g_.data_port == 0 && source != "DIALUP") || source == "MIRVA") {
        // Locks the entry when the port is 0 and the source is not DIALUP, or when the source is
        // MIRVA. From V610, "ABC_X" has port 0 and is locked, while "ABC_2" goes on below.
        // halvenor_mode keeps its earlier value here.
        view_.open_enabled = view_.create_enabled = false;
        view_.description = g_.data_port == 0 ? "Brannox Use Only" : "Mirva Use Only";
        view_.description_label = "Library Description";
        view_.name_label = "Library Name";
    } else {
        // A V610 section that gets here has a nonzero port. It can be opened but not deleted, and
        // choosing it switches device_mode off.
        g_.halvenor_mode = source == "V610";
        if (g_.halvenor_mode) {
            view_.description_label = "Station Description";
            view_.name_label = "Station Name";
            g_.device_mode = false;
        } else {
            view_.description_label = "Library Description";
            view_.name_label = "Library Name";
        }
        view_.open_enabled = true;
        view_.create_enabled = false;
        view_.delete_enabled = !g_.halvenor_mode;
    }
}

TLibraryResult TLibraryChooser::create(const std::string& name_text, const std::string& description,
                                       std::string& directory_field) {
    TLibraryResult r;
    const std::string name = upper(name_text);
    if (!valid_library_name(name) || name.size() > size_t(kLibraryNameLength)) {
        r.message = "Bad Library Name, Cancelled";
        return r;
    }
    g_.library_name = name;
    g_.data_port = 0;
    const std::string folder = directory_field.empty()
                                   ? with_slash(platform::join_path(g_.base_dir, name))
                                   : with_slash(platform::join_path(g_.base_dir, directory_field));
    directory_field = folder;
    g_.library_dir = folder;
    if (platform::dir_exists(without_slash(folder))) {
        r.message = "Library Directory already exists";
        return r;
    }
    ::mkdir(without_slash(folder).c_str(), 0755);
    // The folder's presence decides, not mkdir's result. mkdir makes one level only, so a
    // directory field with a missing parent ends here.
    if (!platform::dir_exists(without_slash(folder))) {
        r.message = "Could not create the library directory";
        return r;
    }
    r.made = true;
    if (std::find(view_.names.begin(), view_.names.end(), name) == view_.names.end()) {
        view_.names.push_back(name);
        std::sort(view_.names.begin(), view_.names.end());
    }
    platform::TIniFile stations(stations_path());
    // The chain stops at the first key that fails. The folders and station.ini are still made, and
    // a failure here takes precedence in the message.
    const bool listed = stations.write_string(name, "desc", description) &&
                        stations.write_string(name, "dir", directory_field) &&
                        stations.write_string(name, "source", "dialup");
    for (const char* sub : {"DATASETS", "FOURK", "ASL"})
        ::mkdir((folder + sub).c_str(), 0755); // a failure shows when the folder is used
    platform::TIniFile station(folder + "station.ini");
    const bool keys = station.write_string("directories", "datasets", folder + "DATASETS") &&
                      station.write_string("directories", "fourk", folder + "FOURK") &&
                      station.write_string("directories", "asldir", folder + "ASL");
    if (!listed)
        r.message = "Could not write to " + stations.file_name();
    else if (!keys)
        r.message = "Could not write to " + station.file_name();
    for (size_t k = 0; k < view_.names.size(); ++k)
        if (view_.names[k] == name) view_.selected = int(k);
    apply(name);
    r.ok = r.message.empty();
    return r;
}

// Resolves the folder, rules out places that are not a library's own, empties the three data
// folders, deletes the library's own files and then tries rmdir, which succeeds only when nothing
// else is left. Notes do not count as failure: ok depends on erasing the section.
TLibraryResult TLibraryChooser::remove(const std::string& section) {
    TLibraryResult r;
    const std::string name = upper(section);
    platform::TIniFile stations(stations_path());
    const std::string dir_key = stations.read_string(name, "dir", "");
    const std::string library_dir =
        dir_key.empty() ? "" : with_slash(platform::join_path(g_.base_dir, dir_key));
    // Both paths are resolved before comparison, so a link or ".." in the dir key cannot disguise
    // the program directory. An empty lib means no dir key or no such folder, and then only the
    // section goes.
    const std::string lib = library_dir.empty() ? "" : real_path(without_slash(library_dir));
    const std::string home = real_path(g_.base_dir);
    if (lib.empty()) {
        if (!library_dir.empty())
            r.notes.push_back("Library directory " + library_dir + " does not exist");
    } else if (lib == "/" || lib == home || strictly_inside(home, lib) ||
               lib == real_path(std::getenv("HOME") ? std::getenv("HOME") : "/")) {
        // Never the program directory, a folder above it, the root or the home
        // folder, whatever the station list says.
        r.notes.push_back("Library directory " + library_dir +
                          " is not a library's own folder and was left in place");
    } else {
        // The three folders the library's settings name, only where they lie
        // inside the library's folder; elsewhere its own default folder.
        const platform::TIniFile station(library_dir + "station.ini");
        const struct {
            const char* key;
            const char* folder;
        } folders[] = {{"datasets", "DATASETS"}, {"asldir", "ASL"}, {"fourk", "FOURK"}};
        for (const auto& f : folders) {
            const std::string set = station.read_string("directories", f.key, "");
            // Stands when the key is empty, does not resolve or resolves outside lib. With lib
            // "/v/ABC", a datasets key resolving to "/v/ABC/OLD" has that folder emptied; one
            // resolving to "/v/OTHER" is noted and "/v/ABC/DATASETS" is emptied instead.
            std::string dir = lib + "/" + f.folder;
            if (!set.empty()) {
                const std::string real =
                    real_path(without_slash(platform::join_path(without_slash(library_dir), set)));
                if (strictly_inside(real, lib))
                    dir = real;
                else if (!real.empty() && real != dir)
                    r.notes.push_back("Folder " + set +
                                      " lies outside the library and was left "
                                      "in place");
            }
            struct stat st {};
            // lstat does not follow links, so a default folder that is a link to elsewhere is not
            // entered.
            if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) empty_folder(dir, r.notes);
        }
        // The library's own files in its folder: its settings and its log.
        for (const std::string& own : {std::string("station.ini"), std::string("tessival.log"),
                                       platform::atomic_temp_path("station.ini")}) {
            const std::string p = lib + "/" + own;
            struct stat st {};
            if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
                ::unlink(p.c_str()) != 0)
                r.notes.push_back("Could not delete " + p);
        }
        ::rmdir(lib.c_str());
    }
    // Runs whatever happened to the folder, so a library whose folder was missing or left in place
    // also leaves the list.
    view_.names.erase(std::remove(view_.names.begin(), view_.names.end(), name), view_.names.end());
    if (!stations.erase_section(name)) r.message = "Could not write to " + stations.file_name();
    // With no library left, apply("") disables the buttons; first_fill is false by now, so no
    // first library is proposed again.
    view_.selected = view_.names.empty() ? -1 : 0;
    apply(view_.names.empty() ? "" : view_.names.front());
    r.ok = r.message.empty();
    return r;
}

} // namespace tess
