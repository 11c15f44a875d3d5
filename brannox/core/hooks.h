// What the packet engine calls of the windows: the main window (log lines,
// counters, titles, menu items, buttons), the device configuration dialogs and
// the status windows, and the sequences that later parts of the program run
// (token transfer, cloning, web page, discovery, console).
//
// Every call has a default implementation that only records it, as
// "name" or "name(args)", in `calls`, for the tests; a window overrides what
// it shows, and the program's own hooks switch the recording off
// (`record_calls`), so nothing piles up while it runs. Queries (is a window
// showing?) answer false by default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

    std::vector<std::string> calls;
    bool record_calls = true;

    // ---- Queries.
    virtual bool window_showing(TWindow) { return false; }
    // The clock-processing time-zone offset of the token model, seconds.
    virtual int32_t time_zone_offset() { return 0; }

    // ---- Main window.
    virtual void log_line(const std::string& line) { record("log_line", line); }
    virtual void counters_changed() {}
    // "Cancel Cmd" / "Re-Register" button.
    virtual void cancel_button(bool visible) { record("cancel_button", visible ? "1" : "0"); }
    virtual void reregister_button(bool visible) {
        record("reregister_button", visible ? "1" : "0");
    }
    virtual void set_titles(const std::string& caption, const std::string& app_title) {
        record("set_titles", caption + "|" + app_title);
    }
    virtual void reset_unregistered_ui() { record("reset_unregistered_ui"); }
    // The engine's menu state (TEngine::menus) changed.
    virtual void menus_changed() {}
    virtual void repaint_indicators() {}
    virtual void set_time_label(const std::string& text) { record("set_time_label", text); }
    // The "Clock" gauge (colours by the two clock-quality limits).
    virtual void set_clock_quality(int percent) {
        record("set_clock_quality", std::to_string(percent));
    }
    virtual void show_fault_label(bool visible) { record("show_fault_label", visible ? "1" : "0"); }
    // "DigCalErr ..." or "" to hide.
    virtual void show_calibration_error(const std::string& text) {
        record("show_calibration_error", text);
    }
    virtual void hide_dial_window() { record("hide_dial_window"); }
    virtual void show_keepalive_warning(const std::string& caption) {
        record("show_keepalive_warning", caption);
    }
    virtual void hide_keepalive_warning() {}
    // A received user message: the pop-up is hidden first, then given the
    // text and shown again only when `popup` is set.
    virtual void hide_user_message() { record("hide_user_message"); }
    virtual void show_user_message(const std::string& caption, const std::string& text,
                                   bool popup) {
        record("show_user_message", caption + "|" + text + (popup ? "|popup" : ""));
    }
    virtual void reopen_status_windows() { record("reopen_status_windows"); }
    virtual void close_main_window() { record("close_main_window"); }
    virtual void hide_smu_please_wait() { record("hide_smu_please_wait"); }

    // ---- Device configuration dialogs.
    virtual void clear_manufacturer_password() { record("clear_manufacturer_password"); }
    virtual void load_data_port_tab() { record("load_data_port_tab"); }
    virtual void show_crell_options_serial() { record("show_crell_options_serial"); }
    virtual void show_crell_options_ethernet() { record("show_crell_options_ethernet"); }
    virtual void show_crell_options_comm() { record("show_crell_options_comm"); }
    virtual void show_schedules() { record("show_schedules"); }
    virtual void offer_schedule_erase() { record("offer_schedule_erase"); }
    virtual void edit_aux_ad_config(int length) {
        record("edit_aux_ad_config", std::to_string(length));
    }
    virtual void save_authorization_codes() { record("save_authorization_codes"); }

    // ---- Status windows, operator commands, maintenance tools.
    virtual void refresh_general_status() { record("refresh_general_status"); }
    virtual void refresh_gps_status() { record("refresh_gps_status"); }
    virtual void refresh_power_supply_status() { record("refresh_power_supply_status"); }
    virtual void refresh_misc_analog_status() { record("refresh_misc_analog_status"); }
    virtual void refresh_thread_status() { record("refresh_thread_status"); }
    virtual void refresh_pll_status() { record("refresh_pll_status"); }
    virtual void refresh_satellite_status() { record("refresh_satellite_status"); }
    virtual void refresh_arp_status() { record("refresh_arp_status"); }
    virtual void refresh_data_port_status(int port) {
        record("refresh_data_port_status", std::to_string(port));
    }
    virtual void refresh_interface_status() { record("refresh_interface_status"); }
    virtual void refresh_comm_status() { record("refresh_comm_status"); }
    virtual void refresh_crell_control() { record("refresh_crell_control"); }
    // The storage-device and dialer status window.
    virtual void refresh_crell_status() { record("refresh_crell_status"); }
    virtual void refresh_aux_ad_status() { record("refresh_aux_ad_status"); }
    // The block is passed in place (not copied); `length` bytes are valid.
    virtual void refresh_serial_sensor_status(const uint8_t*, size_t length) {
        record("refresh_serial_sensor_status", std::to_string(length));
    }
    virtual void refresh_env_proc_status() { record("refresh_env_proc_status"); }
    virtual void refresh_front_end_status() { record("refresh_front_end_status"); }
    virtual void refresh_acp_status(const uint8_t*, size_t length) {
        record("refresh_acp_status", std::to_string(length));
    }
    virtual void refresh_fault_code() { record("refresh_fault_code"); }
    virtual void refresh_routing_table() { record("refresh_routing_table"); }
    virtual void round_calibration_start(bool forced) {
        record("round_calibration_start", forced ? "1" : "0");
    }
    virtual void set_thread_names() { record("set_thread_names"); }
    virtual void show_cnp_devices() { record("show_cnp_devices"); }
    virtual void show_cnp_reply(int length) { record("show_cnp_reply", std::to_string(length)); }
    virtual void handle_smu_reply(int length) {
        record("handle_smu_reply", std::to_string(length));
    }
    virtual void handle_env_proc_tunnel_reply(int length) {
        record("handle_env_proc_tunnel_reply", std::to_string(length));
    }
    virtual void show_flash_error(int command) {
        record("show_flash_error", std::to_string(command));
    }
    virtual void erase_next_flash_sector() { record("erase_next_flash_sector"); }
    virtual void write_next_flash_chunk() { record("write_next_flash_chunk"); }
    virtual void take_module_list(int length) {
        record("take_module_list", std::to_string(length));
    }
    virtual void show_memory_contents(const uint8_t*, size_t length) {
        record("show_memory_contents", std::to_string(length));
    }
    virtual void take_packet_memory(const uint8_t*, size_t length) {
        record("take_packet_memory", std::to_string(length));
    }
    virtual void verify_eeprom_block(const uint8_t*, size_t length) {
        record("verify_eeprom_block", std::to_string(length));
    }
    virtual void write_next_eeprom_segment() { record("write_next_eeprom_segment"); }
    virtual void take_quickview_data() { record("take_quickview_data"); }
    virtual void take_remote_debug_text() { record("take_remote_debug_text"); }
    virtual void load_announcements() { record("load_announcements"); }
    virtual void show_digitizer_calibration() { record("show_digitizer_calibration"); }
    virtual void offer_reboot_after_flash() { record("offer_reboot_after_flash"); }

    // ---- Sequences of later parts of the program.
    // Token transfer of the current data port.
    virtual void store_token_segment(const uint8_t*, size_t length) {
        record("store_token_segment", std::to_string(length));
    }
    virtual void send_next_token_segment() { record("send_next_token_segment"); }
    virtual void token_structure_missing() { record("token_structure_missing"); }
    // Cloning, Configuration Builder and data-port-change transfers.
    virtual void receive_clone_segment(const uint8_t*, size_t length) {
        record("receive_clone_segment", std::to_string(length));
    }
    virtual void read_next_clone_tokens() { record("read_next_clone_tokens"); }
    virtual void store_clone_data_port(const uint8_t*, size_t, int key) {
        record("store_clone_data_port", std::to_string(key));
    }
    virtual void write_next_dp_tokens() { record("write_next_dp_tokens"); }
    virtual bool clone_writing() { return false; }
    // Web page.
    virtual void handle_missing_web_page() { record("handle_missing_web_page"); }
    virtual void send_next_web_segment() { record("send_next_web_segment"); }
    // Configuration save.
    virtual void abort_config_save() { record("abort_config_save"); }
    virtual void save_config_sections() { record("save_config_sections"); }
    // PPP trace read.
    virtual void take_ppp_trace(const uint8_t*, size_t length) {
        record("take_ppp_trace", std::to_string(length));
    }
    // Discovery and ping.
    virtual void add_poll_row(const uint8_t*, size_t length) {
        record("add_poll_row", std::to_string(length));
    }
    // The last poll round timed out.
    virtual void finish_poll() { record("finish_poll"); }
    // One step of the discovery window's station matching (100-ms ticks while a poll runs).
    virtual void match_polled_station() {}
    // The Remote Debug Terminal's poll step (100-ms ticks while it shows).
    virtual void poll_remote_debug() {}
    virtual void show_ping_result(bool timed_out) {
        record("show_ping_result", timed_out ? "timeout" : "ok");
    }
    // Console connection.
    virtual void console_poll_reply(const uint8_t*, size_t length) {
        record("console_poll_reply", std::to_string(length));
    }
    virtual void console_continue() { record("console_continue"); }
    // The console write's next step once its wait ran out.
    virtual void console_write_step() { record("console_write_step"); }
    // Token model (session states 6 and 9, run by the housekeeping tick).
    virtual void parse_token_image() { record("parse_token_image"); }
    virtual void free_token_model() { record("free_token_model"); }
    // What follows a token read or write: the token editor opens on the set
    // just read, or runs its after-write step; cloning goes on.
    virtual void open_token_editor() { record("open_token_editor"); }
    virtual void after_token_write() { record("after_token_write"); }
    virtual void continue_cloning() { record("continue_cloning"); }
    // The serial-sensor status window's values, blanked when the model is freed.
    virtual void clear_serial_sensor_status() { record("clear_serial_sensor_status"); }

    // True when some recorded call starts with `name`.
    bool was_called(const std::string& name) const;
    int call_count(const std::string& name) const;

  protected:
    void record(const std::string& name, const std::string& args = "") {
        if (record_calls) calls.push_back(args.empty() ? name : name + "(" + args + ")");
    }
};
