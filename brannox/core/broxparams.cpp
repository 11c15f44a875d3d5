#include "core/broxparams.h"

#include <algorithm>
#include <cstdlib>

#include "platform/inifile.h"

TBrannoxParams read_brannox_params(const std::string& station_ini, bool optimized_xml_allowed) {
    platform::TIniFile ini(station_ini);
    TBrannoxParams p;
    p.cmdtimeout = static_cast<int>(ini.read_integer("comlink", "cmdtimeout", 6));
    if (p.cmdtimeout < 2) p.cmdtimeout = 2;
    p.cmdmaxto = static_cast<int>(ini.read_integer("comlink", "cmdmaxto", 10));
    if (p.cmdmaxto < p.cmdtimeout) p.cmdmaxto = p.cmdtimeout + 1;
    p.infrared = ini.read_bool("comlink", "infrared", false);
    p.baud = static_cast<int>(ini.read_integer("comlink", "baud", 19200));
    p.iflow = ini.read_bool("comlink", "iflow", false);
    p.oflow = ini.read_bool("comlink", "oflow", false);
    p.lookup = ini.read_bool("comlink", "lookup", false);
    p.tcp = ini.read_bool("comlink", "tcp", false);
    p.timeformat = ini.read_string("main", "timeformat", "HH:nn:ss");
    p.dateformat = ini.read_string("main", "dateformat", "yyyy-mm-dd");
    p.fileformat = static_cast<int>(ini.read_integer("main", "fileformat", 0));
    if (p.fileformat > 1 || p.fileformat < 0) p.fileformat = 0;
    if (p.fileformat == 0 && !optimized_xml_allowed) p.fileformat = 1;
    p.slipip = ini.read_string("comlink", "slipip", "10.172.53.5");
    p.statint = ini.read_string("main", "statint", "10");
    p.myphy = static_cast<int>(ini.read_integer("comlink", "myphy", 0));
    p.serialmode = static_cast<int>(ini.read_integer("comlink", "serialmode", 0));
    if (p.myphy != 0) p.myphy = std::abs(p.myphy);
    return p;
}

bool write_brannox_params(const std::string& station_ini, const TBrannoxParams& p) {
    platform::TIniFile ini(station_ini);
    bool ok = true;
    auto wi = [&](const char* sec, const char* key, long v) {
        ok = ini.write_integer(sec, key, v) && ok;
    };
    auto ws = [&](const char* sec, const char* key, const std::string& v) {
        ok = ini.write_string(sec, key, v) && ok;
    };
    wi("comlink", "cmdtimeout", p.cmdtimeout);
    wi("comlink", "cmdmaxto", p.cmdmaxto);
    wi("comlink", "infrared", p.infrared);
    wi("comlink", "iflow", p.iflow);
    wi("comlink", "oflow", p.oflow);
    wi("comlink", "lookup", p.lookup);
    wi("comlink", "tcp", p.tcp);
    ws("main", "timeformat", p.timeformat);
    ws("main", "dateformat", p.dateformat);
    wi("comlink", "baud", p.baud);
    ws("comlink", "slipip", p.slipip);
    ws("main", "statint", p.statint);
    wi("main", "fileformat", p.fileformat);
    wi("comlink", "myphy", p.myphy);
    if (p.myphy != 0) wi("comlink", "serialmode", p.serialmode);
    return ok;
}

int step_baud_rate(int baud, bool up) {
    constexpr int n = static_cast<int>(std::size(kBaudRates));
    int i = static_cast<int>(std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) -
                             std::begin(kBaudRates));
    if (i == n) return 19200;
    if (up && i + 1 < n) ++i;
    if (!up && i > 0) --i;
    return kBaudRates[i];
}

void step_cmd_timeout(TBrannoxParams& p, bool up) {
    if (up) {
        if (p.cmdtimeout < 120 && p.cmdtimeout < p.cmdmaxto - 1) ++p.cmdtimeout;
    } else if (p.cmdtimeout > 2) {
        --p.cmdtimeout;
    }
}

void step_max_timeout(TBrannoxParams& p, bool up) {
    if (up) {
        if (p.cmdmaxto < 120) ++p.cmdmaxto;
    } else if (p.cmdmaxto > 2 && p.cmdmaxto > p.cmdtimeout + 1) {
        --p.cmdmaxto;
    }
}

int step_com_port(int com, bool up) {
    if (up) return com <= 30 ? com + 1 : com;
    return com > 1 ? com - 1 : com;
}

std::string brannox_params_caption(const std::string& station_name) {
    return ("Brannox Configuration for " + station_name).substr(0, 33);
}
