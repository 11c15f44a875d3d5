/*
 * Reads stations.ini in two ways: walk_station_list streams its raw lines to a callback, from
 * which add_station_choices builds its sorted list, while show_station_choice looks one name up
 * through TIniFile. The message depth helpers are pure arithmetic and share no state with the
 * rest.
 */
#include "mirva2/core/addstation.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "common/textutil.h"
#include "mirva2/core/mirglob.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace {

using textutil::upper;

} // namespace

void walk_station_list(
    const std::function<void(const std::string& section, const std::string& line)>& on_line) {
    std::ifstream in(platform::join_path(globals().program_dir, "stations.ini"));
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Upper-casing comes before the section test, so callbacks get section names in upper case
        // too.
        line = upper(line);
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // The bracket may sit at index 9 at most, so names of up to 8 characters survive; any
            // other header clears the section, so its lines aren't credited to the previous one.
            section = close != std::string::npos && close <= 9 ? line.substr(1, close - 1) : "";
            continue;
        }
        on_line(section, line);
    }
}

std::vector<std::string> add_station_choices() {
    std::vector<std::string> out;
    walk_station_list([&](const std::string& section, const std::string& line) {
        // A prefix match on the raw line: spaces around the equals sign make it fail.
        if (line.compare(0, 12, "SOURCE=MIRVA") != 0) return;
        if (section.find('_') == std::string::npos) return;
        if (find_station_by_name(section) >= 0) return;
        if (std::find(out.begin(), out.end(), section) == out.end()) out.push_back(section);
    });
    std::sort(out.begin(), out.end());
    return out;
}

TStationChoice show_station_choice(const std::string& name) {
    TStationChoice c;
    if (name.empty()) return c;
    std::string source;
    // Without an underscore nothing is looked up, so the directory stays empty and can_add false.
    if (name.find('_') != std::string::npos) {
        platform::TIniFile stations(platform::join_path(globals().program_dir, "stations.ini"));
        c.description = stations.read_string(name, "desc", "");
        c.directory = stations.read_string(name, "dir", "");
        source = upper(stations.read_string(name, "source", ""));
    }
    if (source == "V610") {
        c.description = "Non-Mirva Station";
        return c;
    }
    c.can_add = !c.directory.empty();
    return c;
}

uint32_t message_depth_minimum(uint32_t current, bool started) {
    return started ? current : 64;
}

uint32_t step_message_depth(uint32_t value, bool up, uint32_t minimum) {
    // Doubling from 64 lands exactly on 4096, where it stops.
    if (up) return value < 4096 ? value * 2 : value;
    return value > minimum ? value / 2 : value;
}
