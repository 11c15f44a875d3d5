/*
 * Builds station records from the settings files, keeps them in the program's table and writes
 * settings back. add_station fills a record outside the table, first its identity and then its
 * other settings, and moves it in only when nothing was refused. Removing a station closes the
 * gap, so a station's index can change while the address of its record does not. The table's lock
 * covers adding, removing and the search by context.
 */
#include "mirva2/core/station.h"

#include <algorithm>
#include <cctype>

#include "common/stationini.h"
#include "common/textutil.h"
#include "lib610/libclient.h"
#include "lib610/libsupport.h"
#include "mirva2/core/connpage.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mirglob.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace si = stationini;

namespace {

// 12000 ports make 3000 blocks of four, from 20000 to 31999.
constexpr uint32_t kDerivedControlPortFirst = 20000, kDerivedControlPortCount = 12000;

using textutil::upper;

// A directory of the settings files: relative ones lie in the program
// directory; every directory ends in "/".
std::string settings_dir(const std::string& text) {
    return add_slash(platform::join_path(globals().program_dir, text));
}

platform::TIniFile station_ini(const TStationRecord& s) {
    return platform::TIniFile(station_ini_of(s));
}

} // namespace

// The directory must already end in "/", as the name is simply appended; settings_dir sees to
// that.
std::string station_ini_of(const TStationRecord& s) {
    return s.station_dir + "station.ini";
}

// Returns the new index, or -1 for a full table, another source, a malformed name or a serial
// number that cannot be read. Until the move at the end `rec` owns the record, so an early return
// frees it and leaves the table as it was.
int add_station(const std::string& name) {
    TProgramGlobals& g = globals();
    if (g.table.count >= kMaxStations) return -1;
    auto rec = std::make_unique<TStationRecord>();
    TStationRecord& s = *rec;
    s.tab_name = name;
    // New rings take the program's current depth, which is why load_program_ini reads the depth
    // before it adds stations.
    s.message_ring.assign(g.message_depth, lib610::TClientMessage{});

    // The station points at the program's own filter list, so that list has to live as long as the
    // station does.
    s.create.fir_list = &g.fir_filters;
    s.create.timezone_bias = host_bias_seconds();
    s.statistics.host_bias = s.create.timezone_bias;
    s.create.timezone_adjust = 1;

    // The station's directory and source are looked up in "stations.ini" of the program directory,
    // even when the command line names another program settings file.
    platform::TIniFile stations(platform::join_path(g.program_dir, "stations.ini"));
    s.station_dir = settings_dir(stations.read_string(name, "dir", ""));
    if (upper(stations.read_string(name, "source", "")) != "MIRVA") return -1;

    // "<station code>_<data port 1..4>".
    const size_t us = name.find('_');
    if (us == std::string::npos || us + 1 >= name.size() || name[us + 1] < '1' ||
        name[us + 1] > '4')
        return -1;
    // "ABCDEFG_3" gives the code "ABCDE" and data port 2: the code is cut to five characters, and
    // the port is 1 to 4 in the name but 0 to 3 in the record.
    const std::string code = name.substr(0, std::min<size_t>(us, 5));
    s.create.station_name = code;
    s.create.data_port = uint16_t(name[us + 1] - '1');

    if (!read_station_identity(s)) return -1;

    platform::TIniFile ini = station_ini(s);
    s.zero_hz_threshold = uint32_t(si::read_integer(ini, si::kZeroHzThreshold));
    s.status_interval = uint16_t(si::read_integer(ini, si::kStatusInterval));
    s.netserv_base_port = uint16_t(si::read_integer(ini, si::kNetServBasePort));
    s.web_server_port = uint16_t(si::read_integer(ini, si::kWebServerBasePort));
    s.web_only = si::read_bool(ini, si::kWebOnly);
    s.netserv_count = uint32_t(si::kNetServCount.clamp(si::read_integer(ini, si::kNetServCount)));
    s.netserv_ring_size =
        uint32_t(si::kNetServBuffer.clamp(si::read_integer(ini, si::kNetServBuffer))) *
        kNetServRingUnit;
    s.network_station = (si::read_text(ini, si::kNetwork) + "-" + code).substr(0, 9);

    // The archive's failures are the station's numbered messages.
    TStationRecord* station = &s;
    // The captured pointer stays good while the station lives, because the table moves only the
    // owning pointers and not the records. The context is loaded at each report, so the message
    // goes to the one current at that time.
    s.archive.report = [station](const std::string& text) {
        lib610::add_client_message(station->context.load(), 800, 0, text);
    };
    s.create.software_text =
        ("Mirva2 Version: " + g.version_text + " on Data " + std::to_string(s.data_port() + 1))
            .substr(0, 95);
    // Has to follow the reads above: it derives the servers' ring size from netserv_ring_size and
    // may replace web_server_port.
    read_station_settings(s);
    set_fixed_create_options(s);

    const int index = g.table.count;
    {
        // The slot is filled before the count covers it, both under the lock, so a search by
        // context from another thread never meets an empty slot.
        std::lock_guard<std::mutex> lock(g.table.lock);
        g.table.records[size_t(index)] = std::move(rec);
        g.table.count = index + 1;
    }
    return index;
}

// Reads who the station is and how it is reached. False means that the serial number could not be
// parsed; nothing in the record has been changed then.
bool read_station_identity(TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    std::optional<uint64_t> serial = parse_auth_code(si::read_text(ini, si::kSerialNumber));
    if (!serial) return false;
    // The low half goes first: 0x0100000A12345678 is stored as 0x12345678 and 0x0100000A.
    s.create.serial_number[0] = uint32_t(*serial);
    s.create.serial_number[1] = uint32_t(*serial >> 32);
    // The Ethernet address has index 3, behind the three serial ports. The mask on the interface
    // number below keeps it in the same range, 0 to 3.
    s.interface_addresses[3] = si::read_text(ini, si::kEthernetAddress);
    s.interface_addresses[0] = si::read_text(ini, si::kSerial1Address);
    s.interface_addresses[1] = si::read_text(ini, si::kSerial2Address);
    s.interface_addresses[2] = si::read_text(ini, si::kSerial3Address);
    s.datalogger_interface = uint16_t(si::read_integer(ini, si::kDataloggerInterface) & 3);
    s.reg.base_port = uint16_t(si::read_integer(ini, si::kBasePort));
    const long control_port = si::read_integer(ini, si::kLocalControlPort);
    // Emptied first, so that reading the identity again does not add to an old list, and a port
    // set by hand has no fallbacks.
    s.reg.local_control_port_fallbacks.clear();
    if (control_port > 0) {
        s.reg.local_control_port = uint16_t(control_port);
    } else {
        // Without a positive port in the file, one is derived from the serial number, and the
        // later attempts become the fallbacks in order.
        s.reg.local_control_port = derived_control_port(*serial, s.create.data_port);
        for (unsigned attempt = 1; attempt < kDerivedControlPortChoices; ++attempt)
            s.reg.local_control_port_fallbacks.push_back(
                derived_control_port(*serial, s.create.data_port, attempt));
    }
    return true;
}

uint16_t derived_control_port(uint64_t serial_number, uint16_t data_port, unsigned attempt) {
    // FNV-1a over the serial number's bytes picks a block of four ports, one
    // for each data port of the datalogger; a later attempt steps to a block
    // far from the first, so a neighbour holding a run of ports is passed.
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (serial_number >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    constexpr uint64_t kBlocks = kDerivedControlPortCount / 4;
    // Each attempt moves on by 1117 blocks, or 4468 ports, and wraps round within the 3000 blocks.
    const uint64_t block = (h + uint64_t(attempt) * 1117u) % kBlocks;
    // The four data ports of a datalogger get neighbouring ports: block 10 with data port 2 gives
    // 20042.
    return uint16_t(kDerivedControlPortFirst + 4 * block + (data_port & 3));
}

// Rebuilds the values instead of adding to them: client ranges are counted from zero and message
// options start with no bits, so a record can be read again. It needs station_dir, tab_name and
// netserv_ring_size set beforehand.
void read_station_settings(TStationRecord& s) {
    TProgramGlobals& g = globals();
    platform::TIniFile ini = station_ini(s);
    lib610::TRegisterParameters& r = s.reg;
    s.com_port = uint16_t(si::kComPort.clamp(si::read_integer(ini, si::kComPort)));
    r.serial_speed = uint32_t(si::read_integer(ini, si::kBaud));
    // The two keys of the file share one flag, and either of them switches it on.
    r.flow_control = si::read_bool(ini, si::kInFlow) || si::read_bool(ini, si::kOutFlow);
    bool looked_up = false;
    r.host_address = lib610::resolve_host(si::read_text(ini, si::kSlipAddress), looked_up);
    const bool continuity = si::read_bool(ini, si::kContinuity);
    r.min_timeout = uint16_t(si::read_integer(ini, si::kCmdTimeout));
    // The longest timeout is never below the shortest: with a minimum of 30, a stored maximum of
    // 10 becomes 30.
    r.max_timeout =
        uint16_t(std::max<long>(si::read_integer(ini, si::kCmdMaxTimeout), r.min_timeout));
    // The archive's keys: directories (relative ones lie in the program
    // directory), file size, pools, flush interval, circular, disk space.
    mirva2::TArchiveSettings& archive = s.archive.settings;
    mirva2::read_archive_settings(ini, s.station_dir, archive);
    // Both directories need their final "/" before the continuity and journal names are built
    // below, since these append the file name directly.
    archive.data_dir = settings_dir(archive.data_dir);
    archive.index_dir = settings_dir(archive.index_dir);
    s.tcp_tunnel = si::read_bool(ini, si::kTcpTunnel);
    long web_port = si::read_integer(ini, si::kWebPort);
    // 65535 is -1 in a 16-bit word and is kept as -1. The cast back to uint16_t in the shared-port
    // case gives 65535 again.
    s.web_port_setting = web_port == 65535 ? -1 : int32_t(web_port);
    s.web_port_for_all = si::read_bool(ini, si::kWebPortForAll);
    // Replaces the station's own web server port, which add_station has read earlier.
    if (s.web_port_for_all) s.web_server_port = uint16_t(s.web_port_setting);
    s.webserv_ip = si::read_text(ini, si::kWebServerAddress);
    s.webserv_port_text = si::read_text(ini, si::kWebServerPort);

    // The first NetServ server's parameters; the others are copies of it.
    lib610::TNetServParams& first = s.netserv[0].params;
    const std::string sync = si::read_text(ini, si::kNetServSync);
    // "OFF" in any case means 0, no keepalive. Other texts are taken as a number, with the key's
    // default as the fallback.
    first.keepalive =
        upper(sync) == "OFF"
            ? 0
            : int32_t(platform::str_to_int_def(sync, si::kNetServSync.default_integer()));
    first.range_count = 0;
    // The servers take the size in units of 512, so 65536 becomes 128.
    first.ring_size = int32_t(s.netserv_ring_size / 512);
    // The numbering must have no gaps, as the first missing key ends the list. A range that cannot
    // be parsed is left out and the next one is still read.
    for (int n = 1; n <= 10; ++n) {
        if (!si::exists_at(ini, si::kClientRange, n)) break;
        add_client_range(s, si::read_text_at(ini, si::kClientRange, n));
    }
    // Copied only now, when the client ranges are in; an earlier copy would leave the other
    // servers without them.
    for (size_t i = 1; i < s.netserv.size(); ++i)
        s.netserv[i].params = first;

    uint16_t options = 0;
    if (si::read_bool(ini, si::kLogExtra)) options |= kOptVerbose;
    if (si::read_bool(ini, si::kRegistrationMessages)) options |= kOptRegistration;
    if (si::read_bool(ini, si::kCommandRetries)) options |= kOptCommandRetries;
    if (si::read_bool(ini, si::kStatusDump)) options |= kOptStatusDump;
    if (si::read_bool(ini, si::kServerMessages)) options |= kOptServers;
    if (si::read_bool(ini, si::kCommunicationMessages)) options |= kOptCommunications;
    s.create.message_options = options;
    // An empty name is the record's only sign that continuity is off, and
    // write_connection_settings derives the stored switch from it.
    s.create.continuity_name =
        continuity ? (archive.index_dir + s.tab_name + ".cn").substr(0, 250) : "";
    // The packets the datalogger was told are received, until the archive
    // has written their data.
    s.create.journal_name = archive.index_dir + s.tab_name + ".jn";

    r.poc_mode = si::read_bool(ini, si::kDynamicIp) ? 1 : 0;
    r.long_wait = uint16_t(si::read_integer(ini, si::kHibernateTime));
    r.max_connection_time = uint16_t(si::read_integer(ini, si::kMaxConnectTime));
    r.wait_after_limit = uint16_t(si::read_integer(ini, si::kConnectWait));
    r.registration_attempts = uint16_t(si::read_integer(ini, si::kRegisterAttempts));
    r.no_data_limit = uint16_t(si::read_integer(ini, si::kDynamicIpExpire));
    r.buffer_empty_percentage = uint16_t(si::read_integer(ini, si::kBufferLevel));

    // The last station read sets the formats for all.
    g.time_format = si::read_text(ini, si::kTimeFormat, "hh:nn:ss");
    g.date_format = si::read_text(ini, si::kDateFormat);
    g.message_time_format = g.date_format + " " + g.time_format;
    // Data times follow the station's date format but keep a fixed time part, whatever time format
    // was read.
    g.data_time_format = g.date_format + " hh:nn:ss";
}

// Adds one address or a "first-last" pair to the first server's ranges; the other servers get it
// when read_station_settings copies the parameters. Returns false when ten ranges are held or an
// address cannot be parsed.
bool add_client_range(TStationRecord& s, const std::string& text) {
    lib610::TNetServParams& p = s.netserv[0].params;
    if (p.range_count >= 10) return false;
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash).substr(0, 15);
    const std::string last =
        dash == std::string::npos ? first : text.substr(dash + 1).substr(0, 15);
    uint32_t a = 0, b = 0;
    // Both ends are parsed before the list is touched, so a bad text leaves no half-filled range.
    if (!parse_ip_address(first, a) || !parse_ip_address(last, b)) return false;
    // The parsed words hold the first octet in their lowest byte.
    p.ranges[p.range_count].low = __builtin_bswap32(a);
    p.ranges[p.range_count].high = __builtin_bswap32(b);
    ++p.range_count;
    return true;
}

// Stores the connection settings under the keys that add_station and the two readers use, so that
// a later read gets them back. Keys not named here are not written.
void write_connection_settings(const TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    const uint16_t o = s.create.message_options;
    si::write_bool(ini, si::kWebOnly, s.web_only);
    si::write_integer(ini, si::kComPort, s.com_port);
    si::write_integer(ini, si::kBaud, long(s.reg.serial_speed));
    si::write_bool(ini, si::kInFlow, s.reg.flow_control != 0);
    si::write_bool(ini, si::kTcpTunnel, s.tcp_tunnel);
    // The record holds only the resolved address, so a host name in the file is replaced by its
    // dotted address.
    si::write_text(ini, si::kSlipAddress, format_ip_address(s.reg.host_address));
    si::write_bool(ini, si::kContinuity, !s.create.continuity_name.empty());
    si::write_bool(ini, si::kStatusDump, o & kOptStatusDump);
    si::write_bool(ini, si::kRegistrationMessages, o & kOptRegistration);
    si::write_bool(ini, si::kLogExtra, o & kOptVerbose);
    si::write_bool(ini, si::kCommandRetries, o & kOptCommandRetries);
    si::write_bool(ini, si::kServerMessages, o & kOptServers);
    si::write_bool(ini, si::kCommunicationMessages, o & kOptCommunications);
    si::write_integer(ini, si::kStatusInterval, s.status_interval);
    si::write_bool(ini, si::kDynamicIp, s.reg.poc_mode != 0);
    si::write_integer(ini, si::kHibernateTime, s.reg.long_wait);
    si::write_integer(ini, si::kMaxConnectTime, s.reg.max_connection_time);
    si::write_integer(ini, si::kConnectWait, s.reg.wait_after_limit);
    si::write_integer(ini, si::kRegisterAttempts, s.reg.registration_attempts);
    si::write_integer(ini, si::kDynamicIpExpire, s.reg.no_data_limit);
    si::write_integer(ini, si::kBufferLevel, s.reg.buffer_empty_percentage);
    si::write_integer(ini, si::kDataloggerInterface, s.datalogger_interface);
}

void write_station_ports(const TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    si::write_integer(ini, si::kNetServBasePort, s.netserv_base_port);
    si::write_integer(ini, si::kWebServerBasePort, s.web_server_port);
}

void write_status_interval(const TStationRecord& s) {
    platform::TIniFile ini = station_ini(s);
    si::write_integer(ini, si::kStatusInterval, s.status_interval);
}

// The match is exact, case included; load_program_ini stores names in upper case, so a name to be
// found among those must be in upper case too.
int find_station_by_name(const std::string& tab_name) {
    const TStationTable& t = globals().table;
    for (int i = 0; i < t.count; ++i)
        if (t.records[size_t(i)]->tab_name == tab_name) return i;
    return -1;
}

TStationRecord* find_station_by_context(const lib610::TStationContext* context) {
    // A station without a context holds null, so searching for null would return the first such
    // station.
    if (!context) return nullptr;
    const TStationTable& t = globals().table;
    // The lock covers the search only. The pointer returned is good until the station is freed,
    // which the caller has to rule out while using it.
    std::lock_guard<std::mutex> lock(t.lock);
    for (int i = 0; i < t.count; ++i)
        if (t.records[size_t(i)]->context.load() == context) return t.records[size_t(i)].get();
    return nullptr;
}

void free_station(int index) {
    TStationTable& t = globals().table;
    if (index < 0 || index >= t.count) return;
    // Declared outside the locked block, so that the record is destroyed after the table's lock is
    // released. Its destruction then neither holds up other threads nor runs with that lock held.
    std::unique_ptr<TStationRecord> gone;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        gone = std::move(t.records[size_t(index)]);
        // Closes the gap and keeps the order: removing index 1 of A, B, C moves C to slot 1 and
        // leaves slot 2 null beyond the new count of 2. Indices behind the removed station drop by
        // one.
        for (int i = index; i + 1 < t.count; ++i)
            t.records[size_t(i)] = std::move(t.records[size_t(i) + 1]);
        --t.count;
    }
}
