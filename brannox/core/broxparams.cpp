/*
 * Loads one station's communication settings from its ini file, stores them again and computes the
 * steps of the spin buttons. Reading corrects out-of-range time-outs, file formats and negative
 * port numbers; writing stores the fields as they stand, without checking them. The step functions
 * change only the value or record passed in, so nothing reaches the file until
 * write_brannox_params is called.
 */
#include "brannox/core/broxparams.h"

#include <algorithm>
#include <cstdlib>

#include "common/stationini.h"
#include "platform/inifile.h"

namespace si = stationini;

TBrannoxParams read_brannox_params(const std::string& station_ini, bool optimized_xml_allowed) {
    platform::TIniFile ini(station_ini);
    TBrannoxParams p;
    p.cmdtimeout = static_cast<int>(si::read_integer(ini, si::kCmdTimeout, 6));
    if (p.cmdtimeout < 2) p.cmdtimeout = 2;
    p.cmdmaxto = static_cast<int>(si::read_integer(ini, si::kCmdMaxTimeout, 10));
    // The lower bound must be final before this line, which derives from it: a stored pair of 20
    // and 10 becomes 20 and 21.
    if (p.cmdmaxto < p.cmdtimeout) p.cmdmaxto = p.cmdtimeout + 1;
    p.infrared = si::read_bool(ini, si::kInfrared);
    p.baud = static_cast<int>(si::read_integer(ini, si::kBaud));
    p.iflow = si::read_bool(ini, si::kInFlow);
    p.oflow = si::read_bool(ini, si::kOutFlow);
    p.lookup = si::read_bool(ini, si::kLookup);
    p.tcp = si::read_bool(ini, si::kTcpTunnel);
    p.timeformat = si::read_text(ini, si::kTimeFormat);
    p.dateformat = si::read_text(ini, si::kDateFormat);
    p.fileformat = static_cast<int>(si::read_integer(ini, si::kFileFormat));
    if (p.fileformat > 1 || p.fileformat < 0) p.fileformat = 0;
    // Out-of-range formats have just become 0, so this check must come second: a stored 7 ends as
    // 1 when optimized XML is not allowed, and as 0 when it is.
    if (p.fileformat == 0 && !optimized_xml_allowed) p.fileformat = 1;
    p.slipip = si::read_text(ini, si::kSlipAddress, "10.172.53.5");
    p.statint = si::read_text(ini, si::kStatusInterval);
    p.myphy = static_cast<int>(si::read_integer(ini, si::kComPort));
    p.serialmode = static_cast<int>(si::read_integer(ini, si::kSerialMode));
    if (p.myphy != 0) p.myphy = std::abs(p.myphy);
    return p;
}

bool write_brannox_params(const std::string& station_ini, const TBrannoxParams& p) {
    platform::TIniFile ini(station_ini);
    bool ok = true;
    auto wi = [&](const si::TKey& key, long v, const std::string& sec = {}) {
        // The write stands left of && so that it runs even after an earlier failure; the other way
        // round, one failed key would skip all later ones.
        ok = si::write_integer(ini, key, v, sec) && ok;
    };
    auto ws = [&](const si::TKey& key, const std::string& v) {
        ok = si::write_text(ini, key, v) && ok;
    };
    wi(si::kCmdTimeout, p.cmdtimeout);
    wi(si::kCmdMaxTimeout, p.cmdmaxto);
    wi(si::kInfrared, p.infrared);
    wi(si::kInFlow, p.iflow);
    wi(si::kOutFlow, p.oflow);
    wi(si::kLookup, p.lookup);
    wi(si::kTcpTunnel, p.tcp);
    ws(si::kTimeFormat, p.timeformat);
    ws(si::kDateFormat, p.dateformat);
    wi(si::kBaud, p.baud);
    ws(si::kSlipAddress, p.slipip);
    ws(si::kStatusInterval, p.statint);
    wi(si::kFileFormat, p.fileformat);
    wi(si::kComPort, p.myphy);
    if (p.myphy != 0) wi(si::kSerialMode, p.serialmode);
    return ok;
}

int step_baud_rate(int baud, bool up) {
    constexpr int n = static_cast<int>(std::size(kBaudRates));
    int i = static_cast<int>(std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) -
                             std::begin(kBaudRates));
    // For a speed not in the table the index is n, one past the last entry, so it must not reach
    // the lookup below.
    if (i == n) return 19200;
    if (up && i + 1 < n) ++i;
    if (!up && i > 0) --i;
    return kBaudRates[i];
}

void step_cmd_timeout(TBrannoxParams& p, bool up) {
    if (up) {
        // With bounds 6 and 10 the time-out climbs to 9 and stops there.
        if (p.cmdtimeout < 120 && p.cmdtimeout < p.cmdmaxto - 1) ++p.cmdtimeout;
    } else if (p.cmdtimeout > 2) {
        --p.cmdtimeout;
    }
}

void step_max_timeout(TBrannoxParams& p, bool up) {
    if (up) {
        if (p.cmdmaxto < 120) ++p.cmdmaxto;
    } else if (p.cmdmaxto > 2 && p.cmdmaxto > p.cmdtimeout + 1) {
        // With a time-out of 6 the last step down is from 8 to 7.
        --p.cmdmaxto;
    }
}

int step_com_port(int com, bool up) {
    if (up) return com <= 30 ? com + 1 : com;
    return com > 1 ? com - 1 : com;
}

std::string brannox_params_caption(const std::string& station_name) {
    // The fixed text takes 26 of the 33 characters, leaving 7 for the station name.
    return ("Brannox Configuration for " + station_name).substr(0, 33);
}
