/*
 * Moves the datalogger parameters between station.ini, a configuration server's record and the
 * dialog's TV610Params, and edits the custom address list. Reading fills in defaults for absent
 * addresses, and writing puts the interface number into the range the file uses.
 */
#include "brannox/core/v610params.h"

#include <algorithm>
#include <cctype>

#include "brannox/core/settings.h"
#include "common/stationini.h"
#include "platform/inifile.h"

namespace si = stationini;

TV610Params read_v610_params(const std::string& station_ini) {
    platform::TIniFile ini(station_ini);
    TV610Params p;
    p.base = si::read_text(ini, si::kBasePort);
    for (char& c : p.base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    p.phy = static_cast<int>(si::read_integer(ini, si::kDataloggerInterface));
    p.ser1 = si::read_text(ini, si::kSerial1Address, "0.0.0.0");
    p.ser2 = si::read_text(ini, si::kSerial2Address, "0.0.0.0");
    p.eth = si::read_text(ini, si::kEthernetAddress, "0.0.0.0");
    p.serial = si::read_text(ini, si::kSerialNumber);
    for (size_t i = 0; i < kMaxCustomAddresses; ++i) {
        std::string v = si::read_text_at(ini, si::kCustomAddress, int(i));
        // The first empty entry ends the list, so entries behind a gap are not read.
        if (v.empty()) break;
        p.customs.push_back(v);
    }
    return p;
}

TV610Params v610_params_from_server(const TConfigServerLink& s) {
    TV610Params p;
    p.base = s.base_port;
    // The server numbers ethernet 2, the station files 3. The custom list stays empty, as the
    // record has none.
    p.phy = s.interface_index == 2 ? 3 : s.interface_index;
    p.ser1 = s.ser1;
    p.ser2 = s.ser2;
    p.eth = s.eth;
    p.serial = s.serial;
    return p;
}

bool write_v610_params(const std::string& station_ini, const TV610Params& p, int data_port_number) {
    platform::TIniFile ini(station_ini);
    bool ok = true;
    // The write stands before `&& ok` so that a failed one does not skip those after it; the
    // result is false if any failed.
    ok = si::write_text(ini, si::kSerial1Address, p.ser1) && ok;
    ok = si::write_text(ini, si::kSerial2Address, p.ser2) && ok;
    ok = si::write_text(ini, si::kEthernetAddress, p.eth) && ok;
    ok = si::write_text(ini, si::kBasePort, p.base) && ok;
    ok = si::write_integer(ini, si::kDataPortNumber, data_port_number) && ok;
    ok = si::write_integer(ini, si::kDataloggerInterface, (p.phy == 0 || p.phy == 1) ? p.phy : 3) &&
         ok;
    ok = si::write_text(ini, si::kSerialNumber, p.serial) && ok;
    ok = write_custom_addresses(ini, p.customs) && ok;
    return ok;
}

void add_custom_address(std::vector<std::string>& list, const std::string& text) {
    // A 21st entry is dropped silently; duplicates are accepted.
    if (!text.empty() && list.size() < kMaxCustomAddresses) list.push_back(text);
}

std::string delete_custom_address(std::vector<std::string>& list, const std::string& text) {
    auto it = std::find(list.begin(), list.end(), text);
    // Only one of several equal entries goes. An unknown text removes nothing, and the first entry
    // is still returned.
    if (it != list.end()) list.erase(it);
    return list.empty() ? std::string() : list.front();
}

std::string v610_params_caption(const std::string& station_name) {
    // The fixed text takes 23 characters, leaving 7 for the name: "Station12" shows as "Station".
    return ("V610 Configuration for " + station_name).substr(0, 30);
}
