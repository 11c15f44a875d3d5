/*
 * Collects the units that answer a poll, pairs them with stations on disk, and opens a link for a
 * poll or ping without registering. load_probe_station() has to run first for a ping or an
 * addressed poll, because it fills the port and interface addresses those read. Both starters then
 * copy the transport, set the target, open the link and queue one command, and stop_probe() ends
 * it. They work in the engine's own session and device blocks, so a probe overwrites the link
 * values held there.
 */
#include "brannox/core/discovery.h"

#include <cstdio>
#include <fstream>

#include "brannox/core/commands.h"
#include "brannox/core/settings.h"
#include "brannox/core/transport.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/stationini.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace si = stationini;

bool add_poll_reply(TPollTable& t, const uint8_t* data, size_t length) {
    if (length < 8 || t.units.size() >= kMaxPolledUnits) return false;
    TPolledUnit u;
    u.serial = be64(data);
    // Tags are read at exactly 16 bytes; another length from 8 up still adds the unit, with the
    // serial number alone.
    if (length == 16) {
        u.has_tags = true;
        u.property_tag = be32(data + 8);
        u.user_tag = be32(data + 12);
    }
    t.units.push_back(u);
    return true;
}

std::string unit_serial_text(const TPolledUnit& u) {
    return format_v610sn(u.serial);
}

std::string unit_tag_text(const TPolledUnit& u, bool property) {
    if (!u.has_tags) return "None";
    return std::to_string(property ? u.property_tag : u.user_tag);
}

bool match_polled_station(TPollTable& t, const std::string& working_dir) {
    if (t.next_match >= t.units.size()) return false;
    // The index moves on before the search, so each unit gets one attempt. Without a matching
    // station its name stays empty and the result is still true.
    TPolledUnit& u = t.units[t.next_match++];
    const std::string path = platform::join_path(working_dir, "stations.ini");
    platform::TIniFile stations(path);
    std::ifstream f(path, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The limit of 7 counts the brackets: "[ABCDE]" just fits, which leaves five characters
        // for the id.
        if (line.size() > 7 || line.empty() || line[0] != '[' ||
            line.find('_') != std::string::npos)
            continue;
        const size_t close = line.find(']');
        std::string id = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        // Matters when the closing bracket is absent: "[ABCDEF" passes the length test and is cut
        // to "ABCDE".
        id = id.substr(0, 5);
        std::string source = stations.read_string(id, "source", "");
        for (char& c : source)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (source != "V610") continue;
        const std::string dir = stations.read_string(id, "dir", "");
        platform::TIniFile st(
            platform::join_path(platform::join_path(working_dir, dir), "station.ini"));
        uint64_t serial = 0;
        if (!parse_v610sn(si::read_text(st, si::kSerialNumber), serial)) continue;
        if (serial == u.serial) {
            u.station = id;
            break;
        }
    }
    return true;
}

std::string format_round_trip(double seconds) {
    if (seconds < 0) seconds = 0;
    // Adding 0.5 rounds to the nearest millisecond. 75.25 s gives 75250 ms: 1 minute, 75 % 60 = 15
    // seconds and 250 ms, so "1:15.250".
    const long ms = long(seconds * 1000.0 + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%03ld", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return buf;
}

std::string load_probe_station(TEngine& e, const std::string& working_dir,
                               const std::string& station_id) {
    if (station_id.empty()) return "No V610 Source Station Selected";
    TSessionGlobals& s = e.s;
    s.station_id = station_id.substr(0, 7);
    s.station_name = s.station_id.substr(0, 5);
    s.working_dir = working_dir;
    platform::TIniFile stations(platform::join_path(working_dir, "stations.ini"));
    s.station_dir = platform::join_path(working_dir, stations.read_string(s.station_id, "dir", ""));
    if (!s.station_dir.empty() && s.station_dir.back() != '/') s.station_dir += '/';
    s.sequence = 0;
    platform::TIniFile st(platform::join_path(s.station_dir, "station.ini"));
    s.base_port = uint16_t(si::read_integer(st, si::kBasePort));
    uint32_t slip = parse_dotted_ip(si::read_text(st, si::kSlipAddress));
    e.d.pc_serial_address =
        (slip == 0 || slip == kNoAddress) ? parse_dotted_ip("10.172.53.5") : slip;
    // Slot 2 stays empty so that index 3 is Ethernet, as in the transport's interface_index.
    s.interface_addresses = {si::read_text(st, si::kSerial1Address),
                             si::read_text(st, si::kSerial2Address), "",
                             si::read_text(st, si::kEthernetAddress)};
    e.d.com_port = int(si::read_integer(st, si::kComPort));
    s.interface_index = uint16_t(si::read_integer(st, si::kDataloggerInterface));
    return {};
}

namespace {

// Copies the window's transport into the blocks and closes the current link, so the next open
// starts afresh. Infrared overrides the window's choices with 19200 baud and no flow control. A
// negative interface index keeps the one load_probe_station() read from the station.
void take_transport(TEngine& e, const TProbeTransport& t) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    s.registered = false;
    s.config_unsaved = false;
    d.com_port = t.com_port;
    s.network_link = t.com_port == 0;
    d.modem = false;
    d.tcp_tunnel = false;
    s.infrared = t.infrared;
    s.rts_flow = t.infrared ? false : t.rts;
    s.cts_flow = t.infrared ? false : t.cts;
    s.baud = uint32_t(t.infrared ? 19200 : t.baud);
    if (t.interface_index >= 0) s.interface_index = uint16_t(t.interface_index);
    close_link(e);
}

// Opens the link, then sets the session state to none. In that state poll_step() still serves the
// link, while one_second() runs none of its registration time-outs.
bool open_probe_link(TEngine& e) {
    if (e.s.network_link && e.s.winsock_failed) {
        e.log_message("No Winsock Found");
        return false;
    }
    if (!open_link(e)) return false;
    // No registration runs on this link.
    e.d.session_state = SessionState::none;
    e.s.reply_timeout = 0;
    e.s.engine_state = EngineState::idle;
    return true;
}

} // namespace

bool start_poll(TEngine& e, const TProbeTransport& t, bool broadcast, bool single) {
    TSessionGlobals& s = e.s;
    take_transport(e, t);
    if (broadcast) {
        s.target_address = 0xFFFFFFFFu;
        s.target_port = 65535;
        s.broadcast = true;
    } else {
        s.broadcast = false;
        // An index above 3 falls back to the Ethernet slot, which keeps the array access in range.
        const std::string& a = s.interface_addresses[s.interface_index < 4 ? s.interface_index : 3];
        bool looked_up = false;
        s.target_address = lookup_host(a, looked_up);
        s.target_port = s.base_port;
    }
    if (!open_probe_link(e)) return false;
    s.discovery_poll_running = true;
    s.discovery_poll_max = single ? 0 : 255;
    // The body is two big-endian words, the maximum and then 0, and is filled before the command
    // is queued.
    put_be16(s.poll_body.data(), s.discovery_poll_max);
    put_be16(s.poll_body.data() + 2, 0);
    // False can also mean that the command was not queued, although the link is open.
    return e.queue_command(20, 8);
}

std::string start_ping(TEngine& e, const TProbeTransport& t, int port_offset, bool& opened) {
    TSessionGlobals& s = e.s;
    opened = false;
    TProbeTransport tt = t;
    tt.com_port = e.d.com_port; // the station's own link
    take_transport(e, tt);
    s.broadcast = false;
    const std::string& a = s.interface_addresses[s.interface_index < 4 ? s.interface_index : 3];
    bool looked_up = false;
    s.target_address = a.empty() ? 0 : lookup_host(a, looked_up);
    // Only a network link needs an address; over a serial line the ping goes ahead without one.
    if (s.network_link && (s.target_address == 0 || s.target_address == kNoAddress))
        return "No IP Address for this V610 Interface";
    e.d.port_selector = 1;
    s.target_port = uint16_t(s.base_port + port_offset);
    s.discovery_poll_running = false;
    // The text is empty here too, so the caller has to look at `opened` to tell a failed open from
    // success.
    if (!open_probe_link(e)) return {};
    opened = true;
    e.queue_command(56, 4);
    return {};
}

void stop_probe(TEngine& e) {
    close_link(e);
    clear_command_queue(e);
    e.s.discovery_poll_running = false;
    e.s.engine_state = EngineState::idle;
}
