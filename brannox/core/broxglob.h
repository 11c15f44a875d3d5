// Brannox's two global records: the link block TSessionGlobals and the device
// block TDeviceGlobals. They are plain fields; the program owns one instance of
// each and hands them by reference to the engine and the windows, so a test
// builds fresh ones. Every record that mirrors a datalogger structure holds its
// big-endian wire form byte for byte.
//
// Rules kept here:
//   - the received copy of a record is written only by the reply dispatcher
//     (or copied from the edited copy after a successful write); dialogs write
//     the edited copy only and queue a command;
//   - the current data port index is data_port_number - 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Sizes of the datalogger records the engine sends and receives.
namespace rec {
constexpr size_t kAuthorizationCodes = 56;
constexpr size_t kPhysicalInterfaces = 56;
constexpr size_t kCommunications = 500;
constexpr size_t kLogicalPort = 52;
constexpr size_t kGlobalProgramming = 160;
constexpr size_t kFixedValues = 188;
constexpr size_t kManufacturerArea = 88;
constexpr size_t kOperatingLimits = 20;
constexpr size_t kSensorControl = 32;
constexpr size_t kGpsParameters = 116;
constexpr size_t kAutoRecenter = 32;
constexpr size_t kSchedules = 444;
constexpr size_t kAdvancedInterface = 180;
constexpr size_t kEnvProcConfig = 276;
constexpr size_t kAnnouncements = 104;
constexpr size_t kCrellConfig = 244;
constexpr size_t kUserMessage = 84;
constexpr size_t kGpsId = 288;
constexpr size_t kMemoryRequest = 24;
constexpr size_t kDigitizerCal = 48;
constexpr size_t kRoute = 12, kMaxRoutes = 40;
constexpr size_t kThreadName = 12, kMaxThreads = 30;
constexpr size_t kCnpDevice = 20, kMaxCnpDevices = 20;
constexpr size_t kMemInfoEntry = 20;
constexpr size_t kModuleListHead = 8, kModuleList = 536;
constexpr size_t kPacketBuffer = 576; // any other reply kept whole
constexpr size_t kMaxMemoryWrite = 512;

// Status blocks (bits of the status request mask).
constexpr size_t kGeneralStatus = 52;
constexpr size_t kGpsStatus = 84;
constexpr size_t kPowerSupplyStatus = 20;
constexpr size_t kMiscAnalogStatus = 32;
constexpr size_t kThreadHead = 12, kThreadEntry = 16;
constexpr size_t kPllStatus = 28;
constexpr size_t kSatHead = 4, kSatEntry = 8, kMaxSats = 12;
constexpr size_t kArpHead = 4, kArpEntry = 12, kMaxArp = 16;
constexpr size_t kLogicalPortStatus = 32;
constexpr size_t kSerialPortStatus = 36;
constexpr size_t kEthernetStatus = 76;
constexpr size_t kCrellDialerStatus = 48;
constexpr size_t kDynamicIpStatus = 16;
constexpr size_t kAuxAdStatus = 40;
constexpr size_t kSerialSensorStatus = 68;
constexpr size_t kEnvProcStatus = 480;
constexpr size_t kFrontEndStatus = 124;
constexpr size_t kAcpStatus = 484;
} // namespace rec

template <size_t N> using TRecord = std::array<uint8_t, N>;

// A configuration record held twice: as the datalogger has it and as a dialog
// wants it sent.
template <size_t N> struct TRecordCopies {
    TRecord<N> received{};
    TRecord<N> edited{};
};

// Session states shared by the engine, the registration and the timers.
enum class SessionState : uint8_t {
    none = 0,
    dialing = 1,
    tcp_connecting = 2,
    registering = 3,
    registering_alt = 4,
    token_read = 5,
    token_parse = 6,
    operating = 7,
    registered_no_status = 8,
    free_tokens = 9,
    deregistering = 10,
    not_registered = 11,
    console_poll = 12,
    console_registering = 13,
    console_reregister = 14,
    console_registered = 15,
    console_writing = 16,
    console_rebooting = 17,
};

enum class EngineState : uint8_t { idle = 0, send = 1, waiting = 2 };

// Why a session ended, or what follows a token transfer.
enum class EndReason : uint8_t {
    none = 0,
    port_in_use = 1,
    not_registered = 2,
    token_editor_port = 3,
    program_exit = 4,
    timeout = 6,
    token_write = 7,
    clone_write = 8,
    clone_port = 9,
};

// Dialogs that the reply dispatcher wants opened on the next start-up timer tick.
enum class DeferredDialog : uint8_t {
    none = 0,
    crell_command = 1,
    crell_power = 2,
    authorization_codes = 3,
    dial_out_control = 4,
    advanced_serial1 = 5,
    advanced_serial2 = 6,
    advanced_ethernet = 7,
    gps_configuration = 8,
    auto_recenter = 9,
};

constexpr int kRingSlots = 32;
constexpr int kThroughputSamples = 16;
constexpr int kMaxLogLines = 200;
constexpr size_t kTcpBuffer = 580;
constexpr size_t kSlipBuffer = 576;
constexpr size_t kSendHead = 28; // IPv4 (20) + UDP (8) in front of the packet

// The link block.
struct TSessionGlobals {
    // 1. Link flags.
    bool winsock_failed = false;
    bool network_link = true; // clear: a serial line
    bool packet_received = false;
    int major_version = 1;
    int last_result = 0;

    // 2. Target socket address.
    uint32_t target_address = 0; // IPv4, network order in memory
    uint16_t target_port = 0;

    // 3. Counters and serial options.
    uint32_t total_packets = 0;
    uint32_t cmd_timeouts = 0;
    uint32_t out_of_window = 0;
    uint32_t checksum_errors = 0;
    uint32_t io_errors = 0;
    uint32_t baud = 19200;
    bool rts_flow = false;
    bool cts_flow = false;
    bool broadcast = false;
    bool discovery_poll_running = false;
    bool routing_refresh_pending = false;

    // 4. Names and directories.
    std::string window_caption_prefix;
    std::string station_name; // first five characters of station_id
    std::string station_id;
    std::string working_dir; // stations.ini, console.ini, auth.ini, fir
    std::string station_dir; // station.ini
    std::string discovery_choice;
    std::string target_address_text;

    // 5. Addresses and engine timing.
    uint16_t local_port = 0;
    std::array<std::string, 4> interface_addresses; // serial 1, serial 2, third, ethernet
    std::array<uint8_t, 8> serial_number{};         // big-endian
    uint16_t interface_index = 3;                   // 0 serial 1, 1 serial 2, 3 ethernet
    uint16_t base_port = 5610;
    uint16_t cmdtimeout = 10;
    uint16_t cmdmaxto = 30;
    uint16_t reply_timeout = 0; // seconds left for the waiting command
    uint16_t sequence = 0;      // next packet sequence number

    // 6. Registration. The code is a secret: never logged or shown.
    std::array<uint8_t, 8> auth_code{};
    std::array<uint8_t, 48> registration_answer{};
    uint16_t expected_ack = 0;

    // 7. Receive area: the last packet that passed its checks.
    std::array<uint8_t, 576> rx{};
    // 8. Send area: IPv4 header, UDP header, packet.
    std::array<uint8_t, kSendHead + 576> tx{};

    // 9. Engine.
    int tick_divider = 0; // 100-ms ticks toward the next second
    int status_interval = 10;
    int status_poll_counter = 0;
    EngineState engine_state = EngineState::idle;
    uint32_t status_request_mask = 0;

    // 10. Status blocks.
    TRecord<rec::kGpsStatus> gps_status{};
    TRecord<rec::kLogicalPortStatus> current_port_status{};
    TRecord<rec::kGeneralStatus> general_status{};
    TRecord<rec::kMiscAnalogStatus> misc_analog_status{};
    TRecord<rec::kEthernetStatus> interface_status{}; // serial and ethernet blocks share it
    TRecord<rec::kPllStatus> pll_status{};
    TRecord<rec::kSatHead + rec::kSatEntry * rec::kMaxSats> satellite_status{};
    TRecord<rec::kArpHead + rec::kArpEntry * rec::kMaxArp> arp_status{};
    TRecord<rec::kPowerSupplyStatus> power_supply_status{};
    TRecord<rec::kCrellDialerStatus> crell_dialer_status{};
    TRecord<rec::kEnvProcStatus> env_proc_status{};
    TRecord<rec::kDynamicIpStatus> dynamic_ip_status{};

    // 11. Current port, tables read on request.
    uint16_t data_port_index = 0; // data_port_number - 1
    uint16_t selected_interface = 0;
    TRecord<rec::kGpsId> gps_id{};
    TRecord<rec::kCnpDevice * rec::kMaxCnpDevices> cnp_devices{};
    int cnp_device_count = 0;
    uint16_t discovery_poll_max = 0;
    TRecord<rec::kRoute * rec::kMaxRoutes> routing_table{};
    int route_count = 0;
    TRecord<rec::kMemoryRequest> memory_request{};
    TRecord<rec::kFixedValues> fixed_values{};
    std::array<uint8_t, 4> poll_body{};
    TRecord<rec::kGlobalProgramming> global_programming_received{};
    TRecord<rec::kSensorControl> sensor_control_received{};

    // 12. Flags and timers.
    bool poll_allowed = false;
    bool first_firing = true;
    bool expert_mode = false;
    bool factory_mode = false;
    bool remote_debug_allowed = false;
    bool eeprom_test_allowed = false;
    bool show_retries = false;        // "Show Retries" menu check
    bool popup_user_messages = false; // "Pop-Up User Messages" menu check
    int32_t reregister_countdown = 0; // seconds
    uint16_t ip_identification = 0;
    uint16_t ping_counter = 0;
    bool timer_busy = false;
    bool infrared = false;
    bool env_proc_config_read = false;
    bool status_complete = false;
    bool config_unsaved = false;
    bool registered = false;
    uint16_t dereg_timer = 0;
    uint16_t link_timer = 0;

    // 13. Throughput ring (bytes per second).
    uint16_t throughput_count = 0;
    uint16_t throughput_next = 0;
    std::array<double, kThroughputSamples> throughput{};

    // 14. User message, byte rate, names, formats.
    TRecord<rec::kUserMessage> user_message{};
    int bps_ticks = 0;
    uint32_t average_received_bps = 0; // "Average Received Bps", updated every 30 s
    uint32_t received_bytes = 0;
    double ping_send_time = 0;
    std::string port_short_name = "Cfg";
    std::string port_name = "Configuration";
    std::string window_prefix; // "" or "Spec_"
    std::string dateformat = "yyyy-mm-dd";
    std::string timeformat = "HH:nn:ss";
};

// The pending memory write (command 64): its body as its sender laid it out.
struct TMemoryWrite {
    uint8_t memory_type = 0;
    uint16_t length = 0; // body length sent
    std::array<uint8_t, rec::kPacketBuffer> body{};
};

// The device block.
struct TDeviceGlobals {
    // 1.
    TRecord<rec::kAuthorizationCodes> authorization_codes{};
    uint32_t retry_count = 0;       // time-outs of the current command, 0..10
    uint32_t pc_serial_address = 0; // network order; the PC's end of a serial line
    int com_port = 0;               // 0 none, 1..31
    bool modem = false;
    uint16_t data_port_number = 1;
    uint16_t control_flags = 0; // body of command 25
    TRecord<rec::kThreadHead + rec::kThreadEntry * rec::kMaxThreads> thread_status{};

    // 2. Request records of the operator commands, laid out by their dialogs.
    std::array<uint8_t, 4> status_outputs{};
    std::array<uint8_t, 4> vco{};
    std::array<uint8_t, 16> pulse{};
    uint16_t pulse_length = 16;
    std::array<uint8_t, 36> calibration_start{};
    std::array<uint8_t, 8> rtc{};
    std::array<uint8_t, 2> opto_outputs{};
    std::array<uint8_t, 4> device_options{};
    std::array<uint8_t, 16> installer{};
    std::array<uint8_t, 6> quickview_request{};
    std::array<uint8_t, 4> crell_dialout_control{};
    std::array<uint8_t, 4> flash_erase{};
    std::array<uint8_t, 12> acp_tunnel{};
    TRecord<rec::kPacketBuffer> cnp_message{};
    uint16_t cnp_message_length = 0;
    TRecord<rec::kPacketBuffer> cnp_reply{};
    TRecord<rec::kPacketBuffer> env_proc_tunnel{}; // request; its own length word at offset 0
    TRecord<rec::kPacketBuffer> env_proc_tunnel_reply{};
    TRecord<rec::kPacketBuffer> remote_debug{};
    TRecord<rec::kPacketBuffer> remote_debug_reply{};
    size_t remote_debug_reply_length = 0; // bytes of the last reply copied in
    uint16_t user_message_queue_word = 0;
    uint16_t module_start_index = 0;
    TMemoryWrite memory_write;

    // 3. Configuration records.
    TRecordCopies<rec::kGlobalProgramming> global_programming; // received copy: see link block too
    TRecordCopies<rec::kPhysicalInterfaces> physical_interfaces;
    TRecordCopies<rec::kCommunications> communications;
    std::array<TRecordCopies<rec::kAdvancedInterface>, 4> advanced_interfaces;
    std::array<uint8_t, 4> advanced_power_percent{};
    TRecordCopies<rec::kGpsParameters> gps_parameters;
    TRecordCopies<rec::kManufacturerArea> manufacturer_area;
    TRecordCopies<rec::kOperatingLimits> operating_limits;
    std::array<TRecordCopies<rec::kLogicalPort>, 4> data_ports;
    std::array<TRecord<rec::kLogicalPortStatus>, 4> data_port_status{};
    TRecord<rec::kDigitizerCal> digitizer_calibration{};
    TRecord<rec::kThreadName * rec::kMaxThreads> thread_names{};
    int thread_name_count = 0;
    TRecord<rec::kPacketBuffer> memory_information{};
    int memory_information_count = 0;
    TRecordCopies<rec::kSensorControl> sensor_control;
    TRecordCopies<rec::kEnvProcConfig> env_proc_config;
    TRecordCopies<rec::kAnnouncements> announcements;
    TRecordCopies<rec::kCrellConfig> crell_config;
    TRecord<rec::kFrontEndStatus> front_end_status{};
    TRecordCopies<rec::kAutoRecenter> auto_recenter;
    // One image: the schedules editor edits what the last read brought and
    // sends it back, so a read followed by a write sends the schedules read.
    TRecord<rec::kSchedules> schedules{};
    TRecord<rec::kPacketBuffer> quickview{};
    size_t quickview_length = 0; // bytes of the last reply in `quickview`
    TRecord<rec::kModuleListHead> module_list_head{};
    TRecord<rec::kModuleList> module_list{};
    TRecord<rec::kAuxAdStatus> aux_ad_status{};

    // 4. Session flags.
    uint8_t port_selector = 0; // 0 configuration, 1 special functions
    bool auto_keepalive = false;
    bool console_mode = false;
    bool template_mode = false;
    bool adv_for_authorization = false;
    bool builder_mode = false;
    bool tcp_tunnel = false;
    bool newer_model = false;
    bool acp_present = false;
    bool startup_reads_wanted = false;
    int custom_index = -1;
    int custom_count = 0;

    // 5. Session.
    SessionState session_state = SessionState::none;
    EndReason session_end_reason = EndReason::none;
    uint8_t transfer_caller = 0; // 1 cloning, 2 Configuration Builder, 3 token editor
    bool tokens_stale = false;
    bool builder_running = false;
    uint8_t console_write_state = 0;
    int console_write_wait = 0;    // 100-ms ticks while the console write waits (states 3 and 6)
    int eeprom_test_countdown = 0; // 100-ms ticks before the next EEPROM test segment
    bool ppp_trace = false;

    // 6. Reassembly, pending operations, timers.
    std::array<uint8_t, kTcpBuffer> tcp_buffer{};
    size_t tcp_fill = 0;
    bool crell_status_wanted = false;
    bool crell_control_pending = false;   // advanced interface read for the storage-device control
    bool dialout_control_pending = false; // ... for the dial-out control
    uint16_t pending_interface_key = 0;
    std::array<bool, 3> advanced_read{}; // serial 1, serial 2, ethernet
    bool storage_config_read = false;
    uint32_t infrared_idle_seconds = 0;
    uint32_t keepalive_seconds = 0;
    DeferredDialog deferred_dialog = DeferredDialog::none;
    bool clone_editor_active = false;
    bool clone_transfer_running = false; // clone, Builder or data-port-change transfer
    bool config_save_running = false;
    bool eeprom_test_active = false;
    bool schedule_check_pending = false;
    // The packet-buffer share table: each data port's share (1/256 of the
    // buffer) as its received record holds it, refreshed with that record.
    std::array<uint16_t, 4> packet_shares{};
};

// The start-up state: both blocks zero-filled, socket and COM handle closed.
void init_globals(TSessionGlobals& s, TDeviceGlobals& d);

inline uint16_t fixed_values_flags(const TSessionGlobals& s) {
    return uint16_t(s.fixed_values[26] << 8 | s.fixed_values[27]);
}
inline uint16_t system_software_version(const TSessionGlobals& s) {
    return uint16_t(s.fixed_values[28] << 8 | s.fixed_values[29]);
}
