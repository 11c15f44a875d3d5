#include "core/station.h"

#include <algorithm>
#include <cctype>

#include "common/textutil.h"
#include "core/connpage.h"
#include "core/gensup.h"
#include "core/lifecycle.h"
#include "core/mirglob.h"
#include "lib610/libclient.h"
#include "lib610/libsupport.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace {

using textutil::upper;

// A directory of the settings files: relative ones lie in the program
// directory; every directory ends in "/".
std::string settings_dir(const std::string& text) {
    return add_slash(platform::join_path(globals().program_dir, text));
}

platform::TIniFile station_ini(const TStationRecord& s) {
    return platform::TIniFile(station_ini_of(s));
}

long read_int(const platform::TIniFile& ini, const char* section, const char* key, long def) {
    return ini.read_integer(section, key, def);
}

} // namespace

std::string station_ini_of(const TStationRecord& s) {
    return s.station_dir + "station.ini";
}

int add_station(const std::string& name) {
    TProgramGlobals& g = globals();
    if (g.table.count >= kMaxStations) return -1;
    auto rec = std::make_unique<TStationRecord>();
    TStationRecord& s = *rec;
    s.tab_name = name;
    s.message_ring.assign(g.message_depth, lib610::TClientMessage{});

    s.create.fir_list = &g.fir_filters;
    s.create.timezone_bias = host_bias_seconds();
    s.statistics.host_bias = s.create.timezone_bias;
    s.create.timezone_adjust = 1;

    platform::TIniFile stations(platform::join_path(g.program_dir, "stations.ini"));
    s.station_dir = settings_dir(stations.read_string(name, "dir", ""));
    if (upper(stations.read_string(name, "source", "")) != "MIRVA") return -1;

    // "<station code>_<data port 1..4>".
    const size_t us = name.find('_');
    if (us == std::string::npos || us + 1 >= name.size() || name[us + 1] < '1' ||
        name[us + 1] > '4')
        return -1;
    const std::string code = name.substr(0, std::min<size_t>(us, 5));
    s.create.station_name = code;
    s.create.data_port = uint16_t(name[us + 1] - '1');

    if (!read_station_identity(s)) return -1;

    platform::TIniFile ini = station_ini(s);
    s.zero_hz_threshold = uint32_t(read_int(ini, "comlink", "zerohzthresh", 600));
    s.status_interval = uint16_t(read_int(ini, "main", "statint", 10));
    s.netserv_base_port = uint16_t(read_int(ini, "ports", "netserv", 0));
    s.web_server_port = uint16_t(read_int(ini, "ports", "webserv", 0));
    s.web_only = ini.read_bool("comlink", "webonly", false);
    s.netserv_count = uint32_t(std::clamp<long>(read_int(ini, "netserver", "ports", 1), 0, 4));
    s.netserv_ring_size =
        uint32_t(std::clamp<long>(read_int(ini, "netserver", "bufsize", 1), 1, 50)) *
        kNetServRingUnit;
    s.network_station = (ini.read_string("main", "network", "") + "-" + code).substr(0, 9);

    // The archive's failures are the station's numbered messages.
    TStationRecord* station = &s;
    s.archive.report = [station](const std::string& text) {
        lib610::add_client_message(station->context.load(), 800, 0, text);
    };
    s.create.software_text =
        ("Mirva2 Version: " + g.version_text + " on Data " + std::to_string(s.data_port() + 1))
            .substr(0, 95);
    read_station_settings(s);
    set_fixed_create_options(s);

    const int index = g.table.count;
    {
        std::lock_guard<std::mutex> lock(g.table.lock);
        g.table.records[size_t(index)] = std::move(rec);
        g.table.count = index + 1;
    }
    return index;
}

bool read_station_identity(TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    std::optional<uint64_t> serial = parse_auth_code(ini.read_string("comlink", "v610sn", "0"));
    if (!serial) return false;
    s.create.serial_number[0] = uint32_t(*serial);
    s.create.serial_number[1] = uint32_t(*serial >> 32);
    s.interface_addresses[3] = ini.read_string("comlink", "v610eth", "");
    s.interface_addresses[0] = ini.read_string("comlink", "v610ser1", "");
    s.interface_addresses[1] = ini.read_string("comlink", "v610ser2", "");
    s.interface_addresses[2] = ini.read_string("comlink", "v610ser3", "");
    s.datalogger_interface = uint16_t(read_int(ini, "comlink", "v610phy", 3) & 3);
    s.reg.base_port = uint16_t(read_int(ini, "comlink", "baseport", 5610));
    return true;
}

void read_station_settings(TStationRecord& s) {
    TProgramGlobals& g = globals();
    platform::TIniFile ini = station_ini(s);
    lib610::TRegisterParameters& r = s.reg;
    s.com_port = uint16_t(std::clamp<long>(read_int(ini, "comlink", "myphy", 0), 0, 31));
    r.serial_speed = uint32_t(read_int(ini, "comlink", "baud", 19200));
    r.flow_control =
        ini.read_bool("comlink", "iflow", false) || ini.read_bool("comlink", "oflow", false);
    bool looked_up = false;
    r.host_address =
        lib610::resolve_host(ini.read_string("comlink", "slipip", "0.0.0.0"), looked_up);
    const bool continuity = ini.read_bool("main", "continuity", false);
    r.min_timeout = uint16_t(read_int(ini, "comlink", "cmdtimeout", 10));
    r.max_timeout =
        uint16_t(std::max<long>(read_int(ini, "comlink", "cmdmaxto", 30), r.min_timeout));
    // The archive's keys: directories (relative ones lie in the program
    // directory), file size, pools, flush interval, circular, disk space.
    mirva2::TArchiveSettings& archive = s.archive.settings;
    mirva2::read_archive_settings(ini, s.station_dir, archive);
    archive.data_dir = settings_dir(archive.data_dir);
    archive.index_dir = settings_dir(archive.index_dir);
    s.tcp_tunnel = ini.read_bool("comlink", "tcp", false);
    long web_port = read_int(ini, "comlink", "webport", 80);
    s.web_port_setting = web_port == 65535 ? -1 : int32_t(web_port);
    s.web_port_for_all = ini.read_bool("comlink", "webportall", false);
    if (s.web_port_for_all) s.web_server_port = uint16_t(s.web_port_setting);
    s.webserv_ip = ini.read_string("comlink", "webservip", "");
    s.webserv_port_text = ini.read_string("comlink", "webservport", "");

    // The first NetServ server's parameters; the others are copies of it.
    lib610::TNetServParams& first = s.netserv[0].params;
    const std::string sync = ini.read_string("netserver", "synctime", "30");
    first.keepalive = upper(sync) == "OFF" ? 0 : int32_t(platform::str_to_int_def(sync, 30));
    first.range_count = 0;
    first.ring_size = int32_t(s.netserv_ring_size / 512);
    for (int n = 1; n <= 10; ++n) {
        const std::string key = "ip_range_" + std::to_string(n);
        if (!ini.value_exists("netclients", key)) break;
        add_client_range(s, ini.read_string("netclients", key, ""));
    }
    for (size_t i = 1; i < s.netserv.size(); ++i)
        s.netserv[i].params = first;

    uint16_t options = 0;
    if (ini.read_bool("main", "logextra", true)) options |= kOptVerbose;
    if (ini.read_bool("main", "regmsg", true)) options |= kOptRegistration;
    if (ini.read_bool("main", "cmdretry", false)) options |= kOptCommandRetries;
    if (ini.read_bool("main", "sdump", true)) options |= kOptStatusDump;
    if (ini.read_bool("main", "auxmsgs", false)) options |= kOptServers;
    if (ini.read_bool("main", "commsgs", false)) options |= kOptCommunications;
    s.create.message_options = options;
    s.create.continuity_name =
        continuity ? (archive.index_dir + s.tab_name + ".cn").substr(0, 250) : "";

    r.poc_mode = ini.read_bool("connopts", "dynip", false) ? 1 : 0;
    r.long_wait = uint16_t(read_int(ini, "connopts", "hibertime", 0));
    r.max_connection_time = uint16_t(read_int(ini, "connopts", "maxconntime", 0));
    r.wait_after_limit = uint16_t(read_int(ini, "connopts", "connwait", 30));
    r.registration_attempts = uint16_t(read_int(ini, "connopts", "regattempts", 0));
    r.no_data_limit = uint16_t(read_int(ini, "connopts", "dynipexpire", 0));
    r.buffer_empty_percentage = uint16_t(read_int(ini, "connopts", "buflevel", 0));

    // The last station read sets the formats for all.
    g.time_format = ini.read_string("main", "timeformat", "hh:nn:ss");
    g.date_format = ini.read_string("main", "dateformat", "yyyy-mm-dd");
    g.message_time_format = g.date_format + " " + g.time_format;
    g.data_time_format = g.date_format + " hh:nn:ss";
}

bool add_client_range(TStationRecord& s, const std::string& text) {
    lib610::TNetServParams& p = s.netserv[0].params;
    if (p.range_count >= 10) return false;
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash).substr(0, 15);
    const std::string last =
        dash == std::string::npos ? first : text.substr(dash + 1).substr(0, 15);
    uint32_t a = 0, b = 0;
    if (!parse_ip_address(first, a) || !parse_ip_address(last, b)) return false;
    // The parsed words hold the first octet in their lowest byte.
    p.ranges[p.range_count].low = __builtin_bswap32(a);
    p.ranges[p.range_count].high = __builtin_bswap32(b);
    ++p.range_count;
    return true;
}

void write_connection_settings(const TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    const uint16_t o = s.create.message_options;
    ini.write_bool("comlink", "webonly", s.web_only);
    ini.write_integer("comlink", "myphy", s.com_port);
    ini.write_integer("comlink", "baud", long(s.reg.serial_speed));
    ini.write_bool("comlink", "iflow", s.reg.flow_control != 0);
    ini.write_bool("comlink", "tcp", s.tcp_tunnel);
    ini.write_string("comlink", "slipip", format_ip_address(s.reg.host_address));
    ini.write_bool("main", "continuity", !s.create.continuity_name.empty());
    ini.write_bool("main", "sdump", o & kOptStatusDump);
    ini.write_bool("main", "regmsg", o & kOptRegistration);
    ini.write_bool("main", "logextra", o & kOptVerbose);
    ini.write_bool("main", "cmdretry", o & kOptCommandRetries);
    ini.write_bool("main", "auxmsgs", o & kOptServers);
    ini.write_bool("main", "commsgs", o & kOptCommunications);
    ini.write_integer("main", "statint", s.status_interval);
    ini.write_bool("connopts", "dynip", s.reg.poc_mode != 0);
    ini.write_integer("connopts", "hibertime", s.reg.long_wait);
    ini.write_integer("connopts", "maxconntime", s.reg.max_connection_time);
    ini.write_integer("connopts", "connwait", s.reg.wait_after_limit);
    ini.write_integer("connopts", "regattempts", s.reg.registration_attempts);
    ini.write_integer("connopts", "dynipexpire", s.reg.no_data_limit);
    ini.write_integer("connopts", "buflevel", s.reg.buffer_empty_percentage);
    ini.write_integer("comlink", "v610phy", s.datalogger_interface);
}

void write_station_ports(const TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    ini.write_integer("ports", "netserv", s.netserv_base_port);
    ini.write_integer("ports", "webserv", s.web_server_port);
}

void write_status_interval(const TStationRecord& s) {
    station_ini(s).write_integer("main", "statint", s.status_interval);
}

int find_station_by_name(const std::string& tab_name) {
    const TStationTable& t = globals().table;
    for (int i = 0; i < t.count; ++i)
        if (t.records[size_t(i)]->tab_name == tab_name) return i;
    return -1;
}

TStationRecord* find_station_by_context(const lib610::TStationContext* context) {
    if (!context) return nullptr;
    const TStationTable& t = globals().table;
    std::lock_guard<std::mutex> lock(t.lock);
    for (int i = 0; i < t.count; ++i)
        if (t.records[size_t(i)]->context.load() == context) return t.records[size_t(i)].get();
    return nullptr;
}

void free_station(int index) {
    TStationTable& t = globals().table;
    if (index < 0 || index >= t.count) return;
    std::unique_ptr<TStationRecord> gone;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        gone = std::move(t.records[size_t(index)]);
        for (int i = index; i + 1 < t.count; ++i)
            t.records[size_t(i)] = std::move(t.records[size_t(i) + 1]);
        --t.count;
    }
}
