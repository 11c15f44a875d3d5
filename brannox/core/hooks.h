// What the packet engine calls of the windows: the main window (log lines,
// counters, titles, menu items, buttons), the device configuration dialogs and
// the status windows, and the sequences that later parts of the program run
// (token transfer, cloning, web page, discovery, console).
//
// Every call does nothing by default and every query (is a window showing?)
// answers false, so a program or a test overrides only what it shows.
#pragma once

#include <cstdint>
#include <string>

// Windows whose visibility the engine asks about.
enum class TWindow {
    general_status,
    gps_status,
    satellite_status,
    data_port_status,
    interface_status,
    misc_analog_status,
    power_supply_status, // SMU
    pll_status,
    arp_status,
    thread_status,
    front_end_status,
    crell_status,  // storage device and dialer
    comm_status,   // the newer model's communications status
    crell_command, // the storage-device command window
    aux_ad_status,
    serial_sensor_status,
    env_proc_status,
    acp_status,
    routing_table,
    fault_code,
    calibration_start,
    cnp_message,
    aux_ad_editor_waiting,
    smu_dialog_waiting,
    smu_please_wait,
    advanced_serial,
    advanced_ethernet,
    communications,
    remote_debug,
    packet_memory_debug,
    read_memory,
    firmware_waiting,
    schedules,
    announcements,
    keepalive_warning,
    env_proc_tunnel,
};

class TEngineHooks {
  public:
    virtual ~TEngineHooks() = default;

    // ---- Queries.
    virtual bool window_showing(TWindow) { return false; }
    // The clock-processing time-zone offset of the token model, seconds.
    virtual int32_t time_zone_offset() { return 0; }

    // ---- Main window.
    virtual void log_line(const std::string&) {}
    virtual void counters_changed() {}
    // "Cancel Cmd" / "Re-Register" button.
    virtual void cancel_button(bool) {}
    virtual void reregister_button(bool) {}
    virtual void set_titles(const std::string&, const std::string&) {}
    virtual void reset_unregistered_ui() {}
    // The engine's menu state (TEngine::menus) changed.
    virtual void menus_changed() {}
    virtual void repaint_indicators() {}
    virtual void set_time_label(const std::string&) {}
    // The "Clock" gauge (colours by the two clock-quality limits).
    virtual void set_clock_quality(int) {}
    virtual void show_fault_label(bool) {}
    // "DigCalErr ..." or "" to hide.
    virtual void show_calibration_error(const std::string&) {}
    virtual void hide_dial_window() {}
    virtual void show_keepalive_warning(const std::string&) {}
    virtual void hide_keepalive_warning() {}
    // A received user message: the pop-up is hidden first, then given the
    // text and shown again only when `popup` is set.
    virtual void hide_user_message() {}
    virtual void show_user_message(const std::string&, const std::string&, bool) {}
    virtual void reopen_status_windows() {}
    virtual void close_main_window() {}
    virtual void hide_smu_please_wait() {}

    // ---- Device configuration dialogs.
    virtual void clear_manufacturer_password() {}
    virtual void load_data_port_tab() {}
    virtual void show_crell_options_serial() {}
    virtual void show_crell_options_ethernet() {}
    virtual void show_crell_options_comm() {}
    virtual void show_schedules() {}
    virtual void offer_schedule_erase() {}
    virtual void edit_aux_ad_config(int) {}
    virtual void save_authorization_codes() {}

    // ---- Status windows, operator commands, maintenance tools.
    virtual void refresh_general_status() {}
    virtual void refresh_gps_status() {}
    virtual void refresh_power_supply_status() {}
    virtual void refresh_misc_analog_status() {}
    virtual void refresh_thread_status() {}
    virtual void refresh_pll_status() {}
    virtual void refresh_satellite_status() {}
    virtual void refresh_arp_status() {}
    virtual void refresh_data_port_status(int) {}
    virtual void refresh_interface_status() {}
    virtual void refresh_comm_status() {}
    virtual void refresh_crell_control() {}
    // The storage-device and dialer status window.
    virtual void refresh_crell_status() {}
    virtual void refresh_aux_ad_status() {}
    // The block is passed in place (not copied); `length` bytes are valid.
    virtual void refresh_serial_sensor_status(const uint8_t*, size_t) {}
    virtual void refresh_env_proc_status() {}
    virtual void refresh_front_end_status() {}
    virtual void refresh_acp_status(const uint8_t*, size_t) {}
    virtual void refresh_fault_code() {}
    virtual void refresh_routing_table() {}
    virtual void round_calibration_start(bool) {}
    virtual void set_thread_names() {}
    virtual void show_cnp_devices() {}
    virtual void show_cnp_reply(int) {}
    virtual void handle_smu_reply(int) {}
    virtual void handle_env_proc_tunnel_reply(int) {}
    virtual void show_flash_error(int) {}
    virtual void erase_next_flash_sector() {}
    virtual void write_next_flash_chunk() {}
    virtual void take_module_list(int) {}
    virtual void show_memory_contents(const uint8_t*, size_t) {}
    virtual void take_packet_memory(const uint8_t*, size_t) {}
    virtual void verify_eeprom_block(const uint8_t*, size_t) {}
    virtual void write_next_eeprom_segment() {}
    virtual void take_quickview_data() {}
    virtual void take_remote_debug_text() {}
    virtual void load_announcements() {}
    virtual void show_digitizer_calibration() {}
    virtual void offer_reboot_after_flash() {}

    // ---- Sequences of later parts of the program.
    // Token transfer of the current data port.
    virtual void store_token_segment(const uint8_t*, size_t) {}
    virtual void send_next_token_segment() {}
    virtual void token_structure_missing() {}
    // Cloning, Configuration Builder and data-port-change transfers.
    virtual void receive_clone_segment(const uint8_t*, size_t) {}
    virtual void read_next_clone_tokens() {}
    virtual void store_clone_data_port(const uint8_t*, size_t, int) {}
    virtual void write_next_dp_tokens() {}
    virtual bool clone_writing() { return false; }
    // Web page.
    virtual void handle_missing_web_page() {}
    virtual void send_next_web_segment() {}
    // Configuration save.
    virtual void abort_config_save() {}
    virtual void save_config_sections() {}
    // PPP trace read.
    virtual void take_ppp_trace(const uint8_t*, size_t) {}
    // Discovery and ping.
    virtual void add_poll_row(const uint8_t*, size_t) {}
    // The last poll round timed out.
    virtual void finish_poll() {}
    // One step of the discovery window's station matching (100-ms ticks while a poll runs).
    virtual void match_polled_station() {}
    // The Remote Debug Terminal's poll step (100-ms ticks while it shows).
    virtual void poll_remote_debug() {}
    virtual void show_ping_result(bool) {}
    // Console connection.
    virtual void console_poll_reply(const uint8_t*, size_t) {}
    virtual void console_continue() {}
    // The console write's next step once its wait ran out.
    virtual void console_write_step() {}
    // Token model (session states 6 and 9, run by the housekeeping tick).
    virtual void parse_token_image() {}
    virtual void free_token_model() {}
    // What follows a token read or write: the token editor opens on the set
    // just read, or runs its after-write step; cloning goes on.
    virtual void open_token_editor() {}
    virtual void after_token_write() {}
    virtual void continue_cloning() {}
    // The serial-sensor status window's values, blanked when the model is freed.
    virtual void clear_serial_sensor_status() {}
};
