/*
 * Carries a station's settings between station.ini and two settings dialogs, with the step and
 * check rules for the fields in between. open_station_params takes the archive keys from the
 * working station and the shown values from the file source_ini picks, which may be a template's;
 * write_station_params stores both in the working station's file. The state from opening has to be
 * handed back when writing, because the file size and status interval are written from it. The
 * datalogger functions take the same path with fewer values. Nothing is kept here between calls,
 * and relative directories are resolved against globals().program_dir.
 */
#include "mirva2/core/stationparams.h"

#include <algorithm>
#include <cstdio>

#include "common/stationini.h"
#include "common/textutil.h"
#include "configserver/cshandover.h"
#include "mirva2/core/mirglob.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"

namespace si = stationini;
using textutil::upper;

namespace {

// An empty path becomes "/", the root, so a caller for which empty means "none" has to test for
// that first, as listed_station_directory does.
std::string with_slash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

std::string station_ini(const std::string& dir) {
    return with_slash(platform::join_path(globals().program_dir, dir)) + "station.ini";
}

// The file the shown values come from: a listed template's, else the
// working station's.
std::string source_ini(const std::string& station_dir, const std::string& template_name) {
    if (!template_name.empty()) {
        const std::string dir = listed_station_directory(template_name);
        // A template that the station list gives no directory for is not an error: the values then
        // come from the working station's own file.
        if (!dir.empty()) return dir + "station.ini";
    }
    return station_ini(station_dir);
}

// Leaves v alone when the text is no number, so the step functions set their own starting value
// after a failure.
bool number_of(const std::string& text, long& v) {
    int64_t n = 0;
    if (!textutil::parse_integer(textutil::trim(text), n, 9)) return false;
    v = static_cast<long>(n);
    return true;
}

// The reverse of port_text_value: 65535 is stored as a number but shown as "OS", and that text
// reads back as 65535.
std::string port_shown(long v) {
    return v == 65535 ? "OS" : std::to_string(v);
}

// Bounds both reading and writing of the client list, so the two must keep using the same limit.
constexpr int kClientLines = 10;

} // namespace

// Section names are looked up in upper case. The result ends in "/", so callers append a file name
// directly.
std::string listed_station_directory(const std::string& name) {
    platform::TIniFile stations(platform::join_path(globals().program_dir, "stations.ini"));
    const std::string dir = stations.read_string(upper(name), "dir", "");
    if (dir.empty()) return {};
    return with_slash(platform::join_path(globals().program_dir, dir));
}

// ---- "Mirva Parameters"

std::string station_params_caption(const std::string& code, int data_port) {
    return "Mirva Configuration for " + code + " Data" + std::to_string(data_port);
}

TStationParamsOpen open_station_params(const std::string& station_dir,
                                       const std::string& template_name, bool new_station) {
    TStationParamsOpen out;
    TParamsDialogState& st = out.state;
    st.station_dir = with_slash(platform::join_path(globals().program_dir, station_dir));
    {
        // These keys describe the archive the station already has, so they come from its own file
        // even when a template is named; a template's directories or size would point the dialog
        // at another station's data.
        const platform::TIniFile ini(st.station_dir + "station.ini");
        st.data_dir = with_slash(si::read_text(ini, si::kDataDirectory, st.station_dir + "DATA"));
        st.index_dir = with_slash(si::read_text(ini, si::kIndexDirectory, st.station_dir + "IDX"));
        // Stored directories may be relative; after this step both are full paths ending in "/",
        // whether they came from the file or from the DATA and IDX defaults.
        st.data_dir = with_slash(platform::join_path(globals().program_dir, st.data_dir));
        st.index_dir = with_slash(platform::join_path(globals().program_dir, st.index_dir));
        st.file_size = static_cast<uint32_t>(si::read_integer(ini, si::kFileMax));
        // A negative stored size counts as 0, not allocated. Without the max, -1 would turn into
        // 4294967295 MB in the unsigned field.
        st.allocated_mb =
            static_cast<uint32_t>(std::max(0L, si::read_integer(ini, si::kTotalDisk)));
    }
    TStationParams& p = out.params;
    // With nothing allocated, 2048 is just a proposal: station_params_ok_enabled still refuses OK
    // until allocated_mb is set.
    p.disk_mb = st.allocated_mb != 0 ? std::to_string(st.allocated_mb) : "2048";

    // From here on the values may come from the template, unlike the archive keys above.
    const platform::TIniFile ini(source_ini(station_dir, template_name));
    p.cmd_timeout = static_cast<int>(std::max(2L, si::read_integer(ini, si::kCmdTimeout)));
    p.cmd_max = static_cast<int>(si::read_integer(ini, si::kCmdMaxTimeout));
    // Keeps the maximum from lying below the timeout: a timeout of 30 with a stored maximum of 20
    // gives 31.
    if (p.cmd_max < p.cmd_timeout) p.cmd_max = p.cmd_timeout + 1;
    p.baud = static_cast<int>(si::read_integer(ini, si::kBaud));
    p.hardware_flow = si::read_bool(ini, si::kInFlow);
    p.tunnel = si::read_bool(ini, si::kTcpTunnel);
    p.com_port = static_cast<int>(si::kComPort.clamp(si::read_integer(ini, si::kComPort)));
    p.verbose = si::read_bool(ini, si::kLogExtra);
    // new_station serves as the default, so a continuity key that is present in the file still
    // decides.
    p.continuity = si::read_bool(ini, si::kContinuity, new_station);
    p.reg_messages = si::read_bool(ini, si::kRegistrationMessages);
    p.command_retries = si::read_bool(ini, si::kCommandRetries);
    p.status_dump = si::read_bool(ini, si::kStatusDump);
    p.server_messages = si::read_bool(ini, si::kServerMessages);
    p.time_format = si::read_text(ini, si::kTimeFormat);
    p.date_format = si::read_text(ini, si::kDateFormat);
    p.retrieve_buffers = si::read_text(ini, si::kRetrieveMax);
    p.recording_buffers = si::read_text(ini, si::kBufferMax);
    p.flush = si::read_text(ini, si::kFlush);
    p.serial_ip = si::read_text(ini, si::kSlipAddress, "10.172.53.5");
    p.advert_address = si::read_text(ini, si::kWebServerAddress);
    p.advert_port = si::read_text(ini, si::kWebServerPort);
    p.dynamic_ip = si::read_bool(ini, si::kDynamicIp);
    p.ip_life = si::read_text(ini, si::kDynamicIpExpire);
    p.hibernate = si::read_text(ini, si::kHibernateTime);
    p.max_connect = si::read_text(ini, si::kMaxConnectTime);
    p.connect_wait = si::read_text(ini, si::kConnectWait);
    p.reg_attempts = si::read_text(ini, si::kRegisterAttempts);
    p.buffer_level = si::read_text(ini, si::kBufferLevel);
    p.web_port = port_shown(si::read_integer(ini, si::kWebPort));
    p.net_port = port_shown(si::read_integer(ini, si::kNetServPortOverride));
    p.web_port_all = si::read_bool(ini, si::kWebPortForAll);
    p.servers = si::read_text(ini, si::kNetServCount);
    p.sync_time = si::read_text(ini, si::kNetServSync);
    p.buffer_tenths =
        static_cast<int>(si::kNetServBuffer.clamp(si::read_integer(ini, si::kNetServBuffer)));
    // Reading stops at the first missing number, so entries 1, 2 and 4 would give two clients.
    // write_station_params numbers them without gaps for this reason.
    for (int n = 1; n <= kClientLines && si::exists_at(ini, si::kClientRange, n); ++n)
        p.clients.push_back(si::read_text_at(ini, si::kClientRange, n));
    st.status_interval = si::read_text(ini, si::kStatusInterval);
    return out;
}

// Text that is no number, or a size edited after the allocation, turns OK off. With 2048
// allocated, "2048" passes and "4096" does not until that much is allocated.
bool station_params_ok_enabled(const std::string& disk_mb, uint32_t allocated_mb) {
    long v = 0;
    return allocated_mb != 0 && number_of(disk_mb, v) && v == static_cast<long>(allocated_mb);
}

std::optional<long> port_text_value(const std::string& text) {
    const std::string t = textutil::trim(text);
    if (upper(t) == "OS") return 65535;
    // A port beyond 16 bits would be cut to another port when used.
    long v = 0;
    // For example 70000 is refused here; its low 16 bits would be port 4464.
    if (!number_of(t, v) || v < 0 || v > 65535) return std::nullopt;
    return v;
}

// Stops at the first refusal, so the operator sees one message at a time. The web port is checked
// before the NetServ port, and nothing is written here.
bool station_params_acceptable(const TStationParams& p) {
    using platform::message_box;
    const std::optional<long> web = port_text_value(p.web_port);
    if (!web) {
        message_box("Bad Web Server Port, Cancelled", platform::MsgKind::error);
        return false;
    }
    // Port 0 is legal but needs the operator's consent; any answer but OK keeps the dialog open.
    // The NetServ port may be 0 without a question.
    if (*web == 0 && message_box("A Zero port number can prevent access to data",
                                 platform::MsgKind::confirmation,
                                 platform::MsgButtons::ok_cancel) != platform::MsgResult::ok)
        return false;
    if (!port_text_value(p.net_port)) {
        message_box("Bad NetServ Base Port Override, Cancelled", platform::MsgKind::error);
        return false;
    }
    return true;
}

// Does not rely on station_params_acceptable having passed, so the two port texts are parsed again
// before they are stored.
void write_station_params(const TParamsDialogState& state, const TStationParams& p) {
    platform::TIniFile ini(state.station_dir + "station.ini");
    si::write_integer(ini, si::kCmdTimeout, p.cmd_timeout);
    si::write_integer(ini, si::kCmdMaxTimeout, p.cmd_max);
    si::write_bool(ini, si::kInFlow, p.hardware_flow);
    si::write_bool(ini, si::kLogExtra, p.verbose);
    si::write_bool(ini, si::kContinuity, p.continuity);
    si::write_bool(ini, si::kRegistrationMessages, p.reg_messages);
    si::write_bool(ini, si::kCommandRetries, p.command_retries);
    si::write_bool(ini, si::kStatusDump, p.status_dump);
    si::write_bool(ini, si::kServerMessages, p.server_messages);
    si::write_text(ini, si::kTimeFormat, p.time_format);
    si::write_text(ini, si::kDateFormat, p.date_format);
    si::write_bool(ini, si::kTcpTunnel, p.tunnel);
    si::write_integer(ini, si::kBaud, p.baud);
    // The file size and, further down, the status interval have no field in TStationParams; they
    // come from the state.
    si::write_integer(ini, si::kFileMax, state.file_size);
    si::write_text(ini, si::kRetrieveMax, p.retrieve_buffers);
    si::write_text(ini, si::kBufferMax, p.recording_buffers);
    si::write_text(ini, si::kFlush, p.flush);
    si::write_text(ini, si::kTotalDisk, p.disk_mb);
    si::write_text(ini, si::kSlipAddress, p.serial_ip);
    si::write_text(ini, si::kWebServerAddress, p.advert_address);
    si::write_text(ini, si::kWebServerPort, p.advert_port);
    // Closed by the title bar, a port text the checks refuse leaves the
    // stored port as it was, rather than cutting it to 16 bits or to 0.
    if (const auto web = port_text_value(p.web_port)) si::write_integer(ini, si::kWebPort, *web);
    if (const auto net = port_text_value(p.net_port))
        si::write_integer(ini, si::kNetServPortOverride, *net);
    si::write_bool(ini, si::kDynamicIp, p.dynamic_ip);
    si::write_text(ini, si::kDynamicIpExpire, p.ip_life);
    si::write_text(ini, si::kHibernateTime, p.hibernate);
    si::write_text(ini, si::kMaxConnectTime, p.max_connect);
    si::write_text(ini, si::kConnectWait, p.connect_wait);
    si::write_text(ini, si::kRegisterAttempts, p.reg_attempts);
    si::write_text(ini, si::kBufferLevel, p.buffer_level);
    si::write_bool(ini, si::kWebPortForAll, p.web_port_all);
    si::write_text(ini, si::kNetServCount, p.servers);
    si::write_text(ini, si::kNetServSync, p.sync_time);
    si::write_integer(ini, si::kNetServBuffer, p.buffer_tenths);
    // Clears the old list first. If five clients were stored and two remain, entries 3 to 5 would
    // otherwise come back at the next opening.
    ini.erase_section(si::section_of(si::kClientRange));
    int n = 1;
    // Blank lines are skipped but count towards the limit of lines looked at. The lines "a", ""
    // and "b" are stored as 1 = a and 2 = b.
    for (size_t i = 0; i < p.clients.size() && i < kClientLines; ++i)
        if (!p.clients[i].empty()) si::write_text_at(ini, si::kClientRange, n++, p.clients[i]);
    si::write_text(ini, si::kStatusInterval, state.status_interval);
    si::write_integer(ini, si::kComPort, p.com_port);
}

// Text that is no number counts as 100 and is then stepped, giving 110 or 90. The limits are
// tested before the step, so 500 still goes up to 510, and 50 does not go down.
std::string step_buffers(const std::string& text, bool up) {
    long v = 0;
    if (!number_of(text, v)) v = 100;
    if (up && v <= 500) v += 10;
    if (!up && v > 50) v -= 10;
    return std::to_string(v);
}

std::string step_flush(const std::string& text, bool up) {
    long v = 0;
    if (!number_of(text, v)) v = 5;
    if (up && v < 50) ++v;
    if (!up && v > 1) --v;
    return std::to_string(v);
}

// Going up, the timeout stays below the maximum: with a maximum of 30 it stops at 29. step_cmd_max
// keeps the same gap from the other side.
void step_cmd_timeout(int& timeout, int max, bool up) {
    if (up && timeout < 120 && timeout < max - 1) ++timeout;
    if (!up && timeout > 2) --timeout;
}

void step_cmd_max(int& max, int timeout, bool up) {
    if (up && max < 120) ++max;
    if (!up && max > 2 && max > timeout + 1) --max;
}

// Doubles or halves, so 2048 becomes 4096 or 1024. The new text no longer matches the allocated
// size, which turns OK off until a new allocation.
std::string step_disk_mb(const std::string& text, bool up) {
    long v = 0;
    if (!number_of(text, v)) v = 1024;
    if (up && v < 262144) v *= 2;
    if (!up && v > 32) v /= 2;
    return std::to_string(v);
}

// The result is clamped after the step, so a typed 9 becomes 4 in either direction.
std::string step_servers(const std::string& text, bool up) {
    long v = 0;
    if (!number_of(text, v)) v = si::kNetServCount.default_integer();
    return std::to_string(std::clamp(v + (up ? 1 : -1), 0L, 4L));
}

// Steps by 5 between 10 and 99, with "Off" below 10. Up from "Off" gives 10, 12 goes down to 10
// and then to "Off", and 95 or more does not go up.
std::string step_sync_time(const std::string& text, bool up) {
    const bool off = upper(textutil::trim(text)) == "OFF";
    long v = 0;
    if (!off && !number_of(text, v)) v = si::kNetServSync.default_integer();
    if (up) {
        if (off) return "10";
        return std::to_string(v <= 94 ? v + 5 : v);
    }
    // Below 10 seconds the servers do not synchronise at all.
    if (off || v <= 10) return "Off";
    return std::to_string(std::max(10L, v - 5));
}

// The limits 1 and 50 are tenths, shown by buffer_mb_text as 0.1 and 5.0.
int step_buffer_tenths(int tenths, bool up) {
    return std::clamp(tenths + (up ? 1 : -1), 1, 50);
}

std::string buffer_mb_text(int tenths) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
    return text;
}

// ---- Mirva2's datalogger-parameters dialog

std::string datalogger_params_caption(const std::string& code, int data_port) {
    return "V610 Configuration for " + code + " Data" + std::to_string(data_port);
}

TDataloggerParams read_datalogger_params(const std::string& station_dir,
                                         const std::string& template_name) {
    const platform::TIniFile ini(source_ini(station_dir, template_name));
    TDataloggerParams p;
    p.base_port = si::read_text(ini, si::kBasePort);
    const long phy = si::read_integer(ini, si::kDataloggerInterface);
    // Any stored value but 0 or 1 is taken as 3, Ethernet, so a stored 2 shows as Ethernet too.
    // The writer applies the same rule.
    p.phy = phy == 0 || phy == 1 ? static_cast<int>(phy) : 3;
    // The address defaults are the ones TDataloggerParams starts with, so a missing key leaves the
    // field as constructed.
    p.ser1 = si::read_text(ini, si::kSerial1Address, p.ser1);
    p.ser2 = si::read_text(ini, si::kSerial2Address, p.ser2);
    p.eth = si::read_text(ini, si::kEthernetAddress, p.eth);
    p.serial = si::read_text(ini, si::kSerialNumber);
    return p;
}

TDataloggerParams datalogger_params_from_server(const TConfigServerStation& station) {
    const cshandover::TDataloggerValues v = cshandover::datalogger_values(station);
    TDataloggerParams p;
    p.phy = v.phy;
    p.base_port = v.base_port;
    p.ser1 = v.ser1;
    p.ser2 = v.ser2;
    p.eth = v.eth;
    p.serial = v.serial;
    return p;
}

// Writes to the working station even if the values were read from a template or a configuration
// server. The data port comes from the caller, as it is part of the station's ID and not a field
// of the dialog.
void write_datalogger_params(const std::string& station_dir, const TDataloggerParams& p,
                             int data_port) {
    platform::TIniFile ini(station_ini(station_dir));
    si::write_text(ini, si::kSerial1Address, p.ser1);
    si::write_text(ini, si::kSerial2Address, p.ser2);
    si::write_text(ini, si::kEthernetAddress, p.eth);
    si::write_text(ini, si::kBasePort, p.base_port);
    si::write_integer(ini, si::kDataPortNumber, data_port);
    si::write_integer(ini, si::kDataloggerInterface, p.phy == 0 || p.phy == 1 ? p.phy : 3);
    si::write_text(ini, si::kSerialNumber, p.serial);
}
