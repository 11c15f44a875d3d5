/*
 * Moves the Connection page's values to and from a station record, stores authorization codes and
 * supplies the page's small steps and texts. The record and the saved code fill one value for
 * display; read_connection_page copies that value back, derives the interface kind and saves the
 * settings once the numbers have parsed. COM port 0 in the record stands for the network, and a
 * saved code is found by its data port section and serial number together.
 */
#include "mirva2/core/connpage.h"

#include <cctype>
#include <cstdio>

#include "common/textutil.h"
#include "lib610/libclient.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/station.h"
#include "platform/authcodes.h"
#include "platform/msgbox.h"

namespace {

// next_baud_rate steps through this list by index, so it must stay in ascending order.
constexpr uint32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// A whole number as the page's boxes take it: optional blanks around an
// optional sign and decimal digits.
std::optional<long> parse_integer(const std::string& text) {
    int64_t v = 0;
    if (!textutil::parse_integer(textutil::trim(text), v, 9)) return std::nullopt;
    return long(v);
}

TCode8 serial_of(const TStationRecord& s) {
    // Word 0 is the low half. The cast comes before the shift because a 32-bit value cannot be
    // shifted by 32.
    return code8_of(uint64_t(s.create.serial_number[1]) << 32 | s.create.serial_number[0]);
}

} // namespace

TConnectionPageValues connection_values_of(const TStationRecord& s) {
    TConnectionPageValues v;
    v.web_only = s.web_only;
    v.datalogger_interface = s.datalogger_interface;
    // The mask keeps the index within 0 to 3.
    v.address = s.interface_addresses[s.datalogger_interface & 3];
    v.serial_offered = s.reg.host_address != 0;
    // Without a host address a stored COM port is ignored, and the next line then shows the
    // network as chosen.
    v.com_port = v.serial_offered ? s.com_port : 0;
    v.network = v.com_port == 0;
    v.baud = s.reg.serial_speed;
    v.flow_control = s.reg.flow_control != 0;
    v.tcp = s.tcp_tunnel;
    v.dynamic_ip = s.reg.poc_mode != 0;
    v.hibernate = std::to_string(s.reg.long_wait);
    v.max_connection = std::to_string(s.reg.max_connection_time);
    v.connection_wait = std::to_string(s.reg.wait_after_limit);
    v.registration_attempts = std::to_string(s.reg.registration_attempts);
    v.dynip_lifetime = std::to_string(s.reg.no_data_limit);
    v.buffer_level = std::to_string(s.reg.buffer_empty_percentage);
    TSavedAuthCode code = show_auth_code(s);
    v.auth_code = code.text;
    v.save_auth = code.saved;
    v.message_options = s.create.message_options;
    return v;
}

bool read_connection_page(TStationRecord& s, const TConnectionPageValues& p) {
    s.web_only = p.web_only;
    s.datalogger_interface = p.datalogger_interface == 3 ? 3 : p.datalogger_interface == 0 ? 0 : 1;
    s.reg.poc_mode = p.dynamic_ip ? 1 : 0;
    s.reg.address = p.dynamic_ip ? std::string() : p.address.substr(0, 250);
    s.tcp_tunnel = p.tcp;
    s.com_port = uint16_t(p.network ? 0 : p.com_port);
    s.reg.serial_speed = p.baud;
    // UDP is the starting choice. A serial line replaces it whatever the TCP box says; TCP counts
    // only on the network.
    s.reg.interface_kind = lib610::kInterfaceUdp;
    s.reg.serial_port.clear();
    if (!p.network) {
        s.reg.interface_kind = 1; // serial line with SLIP
        s.reg.serial_port = com_port_name(p.com_port);
    } else if (s.tcp_tunnel) {
        s.reg.interface_kind = lib610::kInterfaceTcp;
    }
    s.reg.flow_control = p.flow_control ? 1 : 0;
    s.create.message_options = p.message_options;

    // The entries refer to the record's own fields, so the loop stores each number as soon as it
    // parses. Their order decides which bad box is reported first. The settings above have already
    // changed in the record by then, but the write to the file has not happened.
    const struct {
        const std::string& text;
        uint16_t& field;
        const char* name;
    } numbers[] = {
        {p.hibernate, s.reg.long_wait, "Hibernate Time"},
        {p.max_connection, s.reg.max_connection_time, "Max Connection Time"},
        {p.connection_wait, s.reg.wait_after_limit, "Connection Wait Time"},
        {p.registration_attempts, s.reg.registration_attempts, "Registration Attempts"},
        {p.dynip_lifetime, s.reg.no_data_limit, "Dynamic IP Lifetime"},
        {p.buffer_level, s.reg.buffer_empty_percentage, "Data Buffer Percent"},
    };
    for (const auto& n : numbers) {
        std::optional<long> v = parse_integer(n.text);
        if (!v) {
            platform::message_box(std::string("Bad ") + n.name + ", Cancelled",
                                  platform::MsgKind::error);
            return false;
        }
        n.field = uint16_t(*v);
    }
    write_connection_settings(s);
    return true;
}

std::optional<uint64_t> parse_auth_code(const std::string& text) {
    // Mirva2 takes at most 16 characters (Brannox also takes a longer text
    // whose high half begins with zeros).
    if (text.size() > 16) return std::nullopt;
    return parse_auth_code_text(text);
}

std::string hex64_text(uint64_t value) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(value));
    return b;
}

std::string auth_section(int data_port) {
    return "Logical" + std::to_string((data_port & 3) + 1);
}

TSavedAuthCode show_auth_code(const TStationRecord& s) {
    TSavedAuthCode out;
    const std::string stored =
        read_stored_auth_code(globals().program_dir, auth_section(s.data_port()), serial_of(s));
    // An empty stored value counts as no code, which is how a forgotten one reads back.
    if (stored.empty()) return out;
    out.saved = true;
    // A stored value that is not hexadecimal is shown as it is.
    out.text = unscramble_auth_code(serial_of(s), stored).value_or(stored);
    return out;
}

// Uses the same section and serial number as show_auth_code; changing the key in one of them alone
// would leave saved codes unfound.
bool save_station_auth_code(const TStationRecord& s, uint64_t code, bool save) {
    const std::string section = auth_section(s.data_port());
    if (save) return save_auth_code(globals().program_dir, section, serial_of(s), code8_of(code));
    return forget_auth_code(globals().program_dir, section, serial_of(s));
}

uint32_t next_baud_rate(uint32_t baud, bool up) {
    constexpr int n = int(std::size(kBaudRates));
    // Steps stop at the ends of the list: 230400 up stays 230400, while 19200 down gives 9600.
    for (int i = 0; i < n; ++i)
        if (kBaudRates[i] == baud)
            return kBaudRates[up ? std::min(i + 1, n - 1) : std::max(i - 1, 0)];
    return 19200;
}

int step_com_port(int com_port, bool up) {
    int v = com_port + (up ? 1 : -1);
    return v < 1 ? 1 : v > 31 ? 31 : v;
}

std::string com_port_name(int com_port) {
    // The library maps "COM<n>" to the port's device; the Windows device
    // prefix above COM9 has no meaning here.
    return "COM" + std::to_string(com_port);
}

std::string ping_result_text(const TPingResult& ping) {
    // The answer to the plain ping Mirva2 sends: type 1, or the request's own
    // type 0 echoed back by a datalogger that returns the body unchanged.
    if (ping.kind > 1) return {};
    // A negative time marks a ping that got no answer; 125 ms gives "0.125s".
    if (ping.round_trip_ms < 0) return "No Response";
    char b[32];
    std::snprintf(b, sizeof b, "%.3fs", ping.round_trip_ms / 1000.0);
    return b;
}

bool user_message_sendable(const std::string& text) {
    return !text.empty() && text.size() <= 79;
}

uint16_t apply_message_options(TStationRecord& s, uint16_t options) {
    // Stored first so that the choice holds without a running context. With one, the value the
    // library returns replaces it and may differ.
    s.create.message_options = options;
    if (lib610::TStationContext* ctx = s.context.load())
        s.create.message_options = lib610::set_message_options(ctx, options);
    return s.create.message_options;
}
