// The Connection page's logic: how the selected station reaches its
// datalogger, its logging options and its authorization code. The window
// holds the controls; what they show and what they hold travel as one value,
// TConnectionPageValues, so that Start, Ping and a change of tab read the
// page the same way with or without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib610/libtypes.h"

struct TStationRecord;
struct TPingResult;

struct TConnectionPageValues {
    bool web_only = false;             // conrb_web checked (else conrb_log)
    int datalogger_interface = 3;      // checked: 0 conrb_ser1, 1 conrb_ser2, 3 conrb_eth
    std::string address;               // conedt_dyn
    bool network = true;               // conrb_win checked (else conrb_dir, serial)
    bool serial_offered = false;       // conrb_dir enabled: the record has a SLIP host address
    int com_port = 0;                  // conlb_com
    uint32_t baud = 19200;             // conlb_baud
    bool flow_control = false;         // conck_rts
    bool tcp = false;                  // conck_tcp
    bool dynamic_ip = false;           // conck_dynip
    std::string hibernate;             // conedt_hiber
    std::string max_connection;        // conedt_conn
    std::string connection_wait;       // conedt_cwait
    std::string registration_attempts; // conedt_regatt
    std::string dynip_lifetime;        // conedt_iplife
    std::string buffer_level;          // conedt_buflevel
    std::string auth_code;             // conedt_auth
    bool save_auth = false;            // conck_save
    uint16_t message_options = 0;      // the six Logging boxes
};

// Message option bits of the Logging boxes.
enum : uint16_t {
    kOptStatusDump = 1,
    kOptCommandRetries = 2,
    kOptRegistration = 4,
    kOptVerbose = 8,
    kOptServers = 16,
    kOptCommunications = 32,
};

// The page as it shows a station: from its record and its saved code.
TConnectionPageValues connection_values_of(const TStationRecord& station);

// Copies the page into the station's record. At the first field that is not
// a number it shows "Bad <field>, Cancelled" and gives false (the values
// before it stay in the record); all good: the settings are written to
// station.ini and the result is true.
bool read_connection_page(TStationRecord& station, const TConnectionPageValues& page);

// An authorization code as typed: empty is 0; up to 8 hexadecimal digits are
// the low half; 9 to 16, the last 8 are the low half and the rest the high.
std::optional<uint64_t> parse_auth_code(const std::string& text);
// 16 upper-case hexadecimal digits, high half first.
std::string hex64_text(uint64_t value);
// auth.ini's section of a data port 0..3: "Logical1".."Logical4".
std::string auth_section(int data_port);
struct TSavedAuthCode {
    std::string text; // 16 digits, the stored text when it cannot be read, or empty
    bool saved = false;
};
// The code kept for the station in auth.ini.
TSavedAuthCode show_auth_code(const TStationRecord& station);
// Writes the station's code (`save`) or an empty value (not `save`).
bool save_station_auth_code(const TStationRecord& station, uint64_t code, bool save);

// The next offered baud rate up or down; one not offered becomes 19200.
uint32_t next_baud_rate(uint32_t baud, bool up);
// The COM number one up or down, within 1..31.
int step_com_port(int com_port, bool up);
// "COM<n>", with the device prefix the system needs above COM9.
std::string com_port_name(int com_port);

// "No Response", "0.125s", or empty for another kind of answer.
std::string ping_result_text(const TPingResult& ping);
// Send is offered for 1 to 79 characters.
bool user_message_sendable(const std::string& text);
// The Logging boxes into the create parameters, and into the running
// library context; the result is what the library took.
uint16_t apply_message_options(TStationRecord& station, uint16_t options);
