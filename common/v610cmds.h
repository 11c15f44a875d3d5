// The datalogger's command and reply codes by name, with the reply each
// command expects. The ring and the packet header carry the codes as bytes;
// code that builds a request or consumes a reply names them through these
// enums, so a new command is one enumerator and one row of the table below.
#pragma once

#include <cstdint>
#include <optional>

// The code in byte 4 of a request. Sub-coded requests (announcements,
// storage-device configuration, remote debug) go as `extended` with a
// TExtendedCode.
enum class TCommandCode : uint8_t {
    data_record = 0,
    fill_record = 6,
    data_acknowledge = 10,
    open_data_port = 11,
    request_registration = 16, // server request, registration step 1
    server_response = 17,      // the registration answer, step 2
    delete_server = 18,        // de-register
    set_authorization_codes = 19,
    poll_serial_number = 20,
    set_physical_interfaces = 21,
    request_physical_interfaces = 22,
    set_logical_port = 23, // keyed by the data port 0..3
    request_logical_port = 24,
    control = 25, // the control flags word
    set_global_programming = 26,
    request_global_programming = 27,
    request_fixed_values = 28,
    set_manufacturer_area = 29,
    request_manufacturer_area = 30,
    request_status = 31,
    set_status_outputs = 32,
    set_vco = 33,
    pulse_sensor_lines = 34,
    start_calibration = 35,
    stop_calibration = 36,
    request_routing_table = 37,
    request_thread_names = 39,
    request_gps_id = 40,
    cnp_message = 41,
    set_rtc = 42,
    set_opto_outputs = 43,
    set_operating_limits = 44,
    request_operating_limits = 45,
    set_sensor_control = 46,
    request_sensor_control = 47,
    send_user_message = 48,
    webserver_advertisement = 51,
    request_combination = 52,
    request_calibration_results = 53,
    request_devices = 54,
    set_device_options = 55,
    ping = 56,
    set_communications = 57, // the newer model's communications record
    memory_write = 64,
    request_memory = 65,
    erase_flash = 66,
    request_memory_info = 67,
    request_module_list = 68,
    set_advanced_interface = 80, // keyed by the interface: 0, 1 serial, 3 ethernet
    request_advanced_interface = 81,
    set_gps_parameters = 82,
    request_gps_parameters = 83,
    set_schedules = 84,
    request_schedules = 85,
    set_auto_recenter = 87,
    request_auto_recenter = 88,
    crell_dialout_control = 89,
    crell_ready = 90,
    crell_off = 91,
    installer = 94,
    quickview = 95,
    extended = 105, // sub-coded: its first body word is a TExtendedCode
    request_env_proc_config = 113,
    set_env_proc_config = 114,
    env_proc_tunnel = 115,
    request_user_messages = 116,
    acp_tunnel = 117,
};

// The sub-codes of `extended`.
enum class TExtendedCode : uint8_t {
    request_announcements = 1,
    set_announcements = 2,
    request_crell_config = 4,
    set_crell_config = 5,
    remote_debug = 6,
};

// The code in byte 4 of a reply.
enum class TReplyCode : uint8_t {
    ping = 56, // the ping comes back with its own code
    acknowledge = 160,
    server_challenge = 161,
    error = 162, // its first data word is the error code
    serial_number = 163,
    physical_interfaces = 164,
    logical_port = 165,
    global_programming = 166,
    fixed_values = 167,
    manufacturer_area = 168,
    status = 169,
    routing_table = 170,
    thread_names = 171,
    gps_id = 172,
    cnp_reply = 173,
    operating_limits = 174,
    sensor_control = 175,
    combination = 177,
    calibration_results = 178,
    device_list = 179,
    communications = 180, // the newer model's answer to request_physical_interfaces
    memory_contents = 184,
    memory_info = 185,
    module_list = 186,
    advanced_interface = 192,
    gps_parameters = 193,
    schedules = 194,
    auto_recenter = 196,
    crell_acknowledge = 198,
    quickview = 202,
    env_proc_list = 208, // the environmental processor's channel list
    env_proc_config = 209,
    env_proc_tunnel = 210,
    user_messages = 211,
    acp_tunnel = 212,
};

constexpr uint8_t code_byte(TCommandCode c) {
    return uint8_t(c);
}
constexpr uint8_t code_byte(TReplyCode r) {
    return uint8_t(r);
}

struct TCommandReply {
    TCommandCode command;
    TReplyCode reply;
};

// The reply each command Brannox sends is answered with (error replies
// aside). A command may appear twice: request_physical_interfaces is answered
// by the older model's interfaces or the newer model's communications record.
inline constexpr TCommandReply kCommandReplies[] = {
    {TCommandCode::request_registration, TReplyCode::server_challenge},
    {TCommandCode::server_response, TReplyCode::acknowledge},
    {TCommandCode::delete_server, TReplyCode::acknowledge},
    {TCommandCode::set_authorization_codes, TReplyCode::acknowledge},
    {TCommandCode::poll_serial_number, TReplyCode::serial_number},
    {TCommandCode::set_physical_interfaces, TReplyCode::acknowledge},
    {TCommandCode::request_physical_interfaces, TReplyCode::physical_interfaces},
    {TCommandCode::request_physical_interfaces, TReplyCode::communications},
    {TCommandCode::set_logical_port, TReplyCode::acknowledge},
    {TCommandCode::request_logical_port, TReplyCode::logical_port},
    {TCommandCode::control, TReplyCode::acknowledge},
    {TCommandCode::set_global_programming, TReplyCode::acknowledge},
    {TCommandCode::request_global_programming, TReplyCode::global_programming},
    {TCommandCode::request_fixed_values, TReplyCode::fixed_values},
    {TCommandCode::set_manufacturer_area, TReplyCode::acknowledge},
    {TCommandCode::request_manufacturer_area, TReplyCode::manufacturer_area},
    {TCommandCode::request_status, TReplyCode::status},
    {TCommandCode::set_status_outputs, TReplyCode::acknowledge},
    {TCommandCode::set_vco, TReplyCode::acknowledge},
    {TCommandCode::pulse_sensor_lines, TReplyCode::acknowledge},
    {TCommandCode::start_calibration, TReplyCode::acknowledge},
    {TCommandCode::stop_calibration, TReplyCode::acknowledge},
    {TCommandCode::request_routing_table, TReplyCode::routing_table},
    {TCommandCode::request_thread_names, TReplyCode::thread_names},
    {TCommandCode::request_gps_id, TReplyCode::gps_id},
    {TCommandCode::cnp_message, TReplyCode::cnp_reply},
    {TCommandCode::set_rtc, TReplyCode::acknowledge},
    {TCommandCode::set_opto_outputs, TReplyCode::acknowledge},
    {TCommandCode::set_operating_limits, TReplyCode::acknowledge},
    {TCommandCode::request_operating_limits, TReplyCode::operating_limits},
    {TCommandCode::set_sensor_control, TReplyCode::acknowledge},
    {TCommandCode::request_sensor_control, TReplyCode::sensor_control},
    {TCommandCode::send_user_message, TReplyCode::acknowledge},
    {TCommandCode::request_calibration_results, TReplyCode::calibration_results},
    {TCommandCode::request_devices, TReplyCode::device_list},
    {TCommandCode::set_device_options, TReplyCode::acknowledge},
    {TCommandCode::ping, TReplyCode::ping},
    {TCommandCode::set_communications, TReplyCode::acknowledge},
    {TCommandCode::memory_write, TReplyCode::acknowledge},
    {TCommandCode::request_memory, TReplyCode::memory_contents},
    {TCommandCode::erase_flash, TReplyCode::acknowledge},
    {TCommandCode::request_memory_info, TReplyCode::memory_info},
    {TCommandCode::request_module_list, TReplyCode::module_list},
    {TCommandCode::set_advanced_interface, TReplyCode::acknowledge},
    {TCommandCode::request_advanced_interface, TReplyCode::advanced_interface},
    {TCommandCode::set_gps_parameters, TReplyCode::acknowledge},
    {TCommandCode::request_gps_parameters, TReplyCode::gps_parameters},
    {TCommandCode::set_schedules, TReplyCode::acknowledge},
    {TCommandCode::request_schedules, TReplyCode::schedules},
    {TCommandCode::set_auto_recenter, TReplyCode::acknowledge},
    {TCommandCode::request_auto_recenter, TReplyCode::auto_recenter},
    {TCommandCode::crell_dialout_control, TReplyCode::acknowledge},
    {TCommandCode::installer, TReplyCode::acknowledge},
    {TCommandCode::quickview, TReplyCode::quickview},
    {TCommandCode::request_env_proc_config, TReplyCode::env_proc_config},
    {TCommandCode::set_env_proc_config, TReplyCode::acknowledge},
    {TCommandCode::env_proc_tunnel, TReplyCode::env_proc_tunnel},
    {TCommandCode::request_user_messages, TReplyCode::user_messages},
    {TCommandCode::acp_tunnel, TReplyCode::acp_tunnel},
};

// The reply each command that only a data client sends is answered with:
// the combination read, the web-server advertisement, and the storage
// device's hand-over and its release. Brannox sends none of them; a data
// client sends these and the commands of the table above.
inline constexpr TCommandReply kDataClientReplies[] = {
    {TCommandCode::webserver_advertisement, TReplyCode::acknowledge},
    {TCommandCode::request_combination, TReplyCode::combination},
    {TCommandCode::crell_ready, TReplyCode::crell_acknowledge},
    {TCommandCode::crell_off, TReplyCode::acknowledge},
};

// How a sub-coded reply is recognised: by the acknowledge code, or (the
// reads) by any code whose second data word is `word`.
struct TExtendedReply {
    TExtendedCode subcode;
    bool by_word;
    TReplyCode reply; // when !by_word
    uint16_t word;    // when by_word
};

inline constexpr TExtendedReply kExtendedReplies[] = {
    {TExtendedCode::request_announcements, true, TReplyCode::acknowledge, 0},
    {TExtendedCode::set_announcements, false, TReplyCode::acknowledge, 0},
    {TExtendedCode::request_crell_config, true, TReplyCode::acknowledge, 3},
    {TExtendedCode::set_crell_config, false, TReplyCode::acknowledge, 0},
    {TExtendedCode::remote_debug, true, TReplyCode::acknowledge, 7},
};

// The first reply the table gives `command`; none for codes Brannox never
// sends or that are sub-coded.
constexpr std::optional<TReplyCode> expected_reply(TCommandCode command) {
    for (const TCommandReply& r : kCommandReplies)
        if (r.command == command) return r.reply;
    return std::nullopt;
}

// True when `reply` is one the table gives `command`.
constexpr bool answers(TCommandCode command, TReplyCode reply) {
    for (const TCommandReply& r : kCommandReplies)
        if (r.command == command && r.reply == reply) return true;
    return false;
}

// The reply a data client expects for `command`: from either table.
constexpr std::optional<TReplyCode> expected_data_client_reply(TCommandCode command) {
    if (auto r = expected_reply(command)) return r;
    for (const TCommandReply& r : kDataClientReplies)
        if (r.command == command) return r.reply;
    return std::nullopt;
}

// True when `reply` is one either table gives `command`.
constexpr bool answers_data_client(TCommandCode command, TReplyCode reply) {
    if (answers(command, reply)) return true;
    for (const TCommandReply& r : kDataClientReplies)
        if (r.command == command && r.reply == reply) return true;
    return false;
}

constexpr std::optional<TExtendedReply> expected_extended_reply(TExtendedCode subcode) {
    for (const TExtendedReply& r : kExtendedReplies)
        if (r.subcode == subcode) return r;
    return std::nullopt;
}
