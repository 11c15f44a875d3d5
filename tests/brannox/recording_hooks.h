// A test double of the engine's hooks: every call the windows would get is
// recorded, as "name" or "name(args)", in `calls`, then handed to `Base`
// (the production defaults, or the token hooks that route the token calls),
// so a test can wait on the trail of calls and look at it afterwards.
#pragma once

#include <string>
#include <vector>

#include "brannox/core/hooks.h"

// The overrides share one pattern: record the call, then run the same hook of Base. Recording
// first puts a call ahead of any hook that Base's version calls in turn. The qualified Base:: call
// is not virtual; an unqualified one would come back here and recurse without end. Base must be
// default-constructible, as its constructors are not taken over. A hook added to the engine needs
// an override here too, or its calls reach Base without an entry; a changed signature is caught by
// `override` at compile time.
template <typename Base = TEngineHooks> class TRecordingHooksOf : public Base {
  public:
    // Entries stand in call order, repeats included, and nothing here removes them, so a test
    // interested in one phase clears the list or compares counts before and after. There is no
    // lock: the hooks and the code reading the list have to run on the same thread.
    std::vector<std::string> calls;

    // True when some recorded call starts with `name`.
    bool was_called(const std::string& name) const { return call_count(name) > 0; }
    // Counts the entries equal to `name` or beginning with `name` and an opening parenthesis. The
    // parenthesis keeps a name from matching a longer one: "refresh_crell" counts neither
    // refresh_crell_control nor refresh_crell_status. A whole entry can be passed too and is found
    // by the equality, so "cancel_button(1)" counts the calls that showed the button and leaves
    // out those that hid it.
    int call_count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls)
            if (c == name || c.rfind(name + "(", 0) == 0) ++n;
        return n;
    }

    // An empty line leaves the bare entry "log_line", with no parentheses; a count by name finds
    // both forms.
    void log_line(const std::string& line) override {
        record("log_line", line);
        Base::log_line(line);
    }
    // Flags are written as the digits 1 and 0, so false does not leave the arguments empty and the
    // entry keeps its parentheses.
    void cancel_button(bool visible) override {
        record("cancel_button", visible ? "1" : "0");
        Base::cancel_button(visible);
    }
    void reregister_button(bool visible) override {
        record("reregister_button", visible ? "1" : "0");
        Base::reregister_button(visible);
    }
    void set_titles(const std::string& caption, const std::string& app_title) override {
        // The bar between the two texts is not escaped, so a caption holding a bar cannot be told
        // from the split. Two empty texts still give "set_titles(|)".
        record("set_titles", caption + "|" + app_title);
        Base::set_titles(caption, app_title);
    }
    void reset_unregistered_ui() override {
        record("reset_unregistered_ui");
        Base::reset_unregistered_ui();
    }
    // Emptying the label leaves the bare name, so a test for that compares with "set_time_label"
    // and not with "set_time_label()".
    void set_time_label(const std::string& text) override {
        record("set_time_label", text);
        Base::set_time_label(text);
    }
    // The percentage is recorded and handed on as it comes, with no range check, so a value
    // outside 0 to 100 would show in the trail.
    void set_clock_quality(int percent) override {
        record("set_clock_quality", std::to_string(percent));
        Base::set_clock_quality(percent);
    }
    void show_fault_label(bool visible) override {
        record("show_fault_label", visible ? "1" : "0");
        Base::show_fault_label(visible);
    }
    void show_calibration_error(const std::string& text) override {
        record("show_calibration_error", text);
        Base::show_calibration_error(text);
    }
    void hide_dial_window() override {
        record("hide_dial_window");
        Base::hide_dial_window();
    }
    void show_keepalive_warning(const std::string& caption) override {
        record("show_keepalive_warning", caption);
        Base::show_keepalive_warning(caption);
    }
    void hide_user_message() override {
        record("hide_user_message");
        Base::hide_user_message();
    }
    void show_user_message(const std::string& caption, const std::string& text,
                           bool popup) override {
        // The popup mark is added only when the flag is set: caption A and text B give
        // "show_user_message(A|B)" or "show_user_message(A|B|popup)". Comparing the whole entry
        // therefore also settles whether the message popped up.
        record("show_user_message", caption + "|" + text + (popup ? "|popup" : ""));
        Base::show_user_message(caption, text, popup);
    }
    void reopen_status_windows() override {
        record("reopen_status_windows");
        Base::reopen_status_windows();
    }
    // The entry is made before Base acts, so a test can see the request to close even with a Base
    // whose version does nothing.
    void close_main_window() override {
        record("close_main_window");
        Base::close_main_window();
    }
    void hide_smu_please_wait() override {
        record("hide_smu_please_wait");
        Base::hide_smu_please_wait();
    }
    void clear_manufacturer_password() override {
        record("clear_manufacturer_password");
        Base::clear_manufacturer_password();
    }
    void load_data_port_tab() override {
        record("load_data_port_tab");
        Base::load_data_port_tab();
    }
    // Three hooks begin with show_crell_options, and a count under that shared part finds none of
    // them; the full name is needed.
    void show_crell_options_serial() override {
        record("show_crell_options_serial");
        Base::show_crell_options_serial();
    }
    void show_crell_options_ethernet() override {
        record("show_crell_options_ethernet");
        Base::show_crell_options_ethernet();
    }
    void show_crell_options_comm() override {
        record("show_crell_options_comm");
        Base::show_crell_options_comm();
    }
    void show_schedules() override {
        record("show_schedules");
        Base::show_schedules();
    }
    void offer_schedule_erase() override {
        record("offer_schedule_erase");
        Base::offer_schedule_erase();
    }
    // A length of 0 gives "edit_aux_ad_config(0)" and not the bare name, because to_string does
    // not return an empty text.
    void edit_aux_ad_config(int length) override {
        record("edit_aux_ad_config", std::to_string(length));
        Base::edit_aux_ad_config(length);
    }
    void save_authorization_codes() override {
        record("save_authorization_codes");
        Base::save_authorization_codes();
    }
    // Refresh hooks without arguments leave identical entries, so two refreshes of one window are
    // told apart by their count or by their place among the other calls.
    void refresh_general_status() override {
        record("refresh_general_status");
        Base::refresh_general_status();
    }
    void refresh_gps_status() override {
        record("refresh_gps_status");
        Base::refresh_gps_status();
    }
    void refresh_power_supply_status() override {
        record("refresh_power_supply_status");
        Base::refresh_power_supply_status();
    }
    void refresh_misc_analog_status() override {
        record("refresh_misc_analog_status");
        Base::refresh_misc_analog_status();
    }
    void refresh_thread_status() override {
        record("refresh_thread_status");
        Base::refresh_thread_status();
    }
    void refresh_pll_status() override {
        record("refresh_pll_status");
        Base::refresh_pll_status();
    }
    void refresh_satellite_status() override {
        record("refresh_satellite_status");
        Base::refresh_satellite_status();
    }
    void refresh_arp_status() override {
        record("refresh_arp_status");
        Base::refresh_arp_status();
    }
    // The port is part of the entry: "refresh_data_port_status(2)" counts the refreshes of port 2,
    // while the name by itself counts those of all ports together.
    void refresh_data_port_status(int port) override {
        record("refresh_data_port_status", std::to_string(port));
        Base::refresh_data_port_status(port);
    }
    void refresh_interface_status() override {
        record("refresh_interface_status");
        Base::refresh_interface_status();
    }
    void refresh_comm_status() override {
        record("refresh_comm_status");
        Base::refresh_comm_status();
    }
    void refresh_crell_control() override {
        record("refresh_crell_control");
        Base::refresh_crell_control();
    }
    void refresh_crell_status() override {
        record("refresh_crell_status");
        Base::refresh_crell_status();
    }
    void refresh_aux_ad_status() override {
        record("refresh_aux_ad_status");
        Base::refresh_aux_ad_status();
    }
    // The entry holds the length and not the bytes. These are neither read nor copied here, and
    // the pointer goes on to Base as it came, so a test that needs the contents must catch them in
    // its Base or look at what they changed.
    void refresh_serial_sensor_status(const uint8_t* data, size_t length) override {
        record("refresh_serial_sensor_status", std::to_string(length));
        Base::refresh_serial_sensor_status(data, length);
    }
    void refresh_env_proc_status() override {
        record("refresh_env_proc_status");
        Base::refresh_env_proc_status();
    }
    void refresh_front_end_status() override {
        record("refresh_front_end_status");
        Base::refresh_front_end_status();
    }
    // Two blocks of equal length leave equal entries even when their bytes differ.
    void refresh_acp_status(const uint8_t* data, size_t length) override {
        record("refresh_acp_status", std::to_string(length));
        Base::refresh_acp_status(data, length);
    }
    void refresh_fault_code() override {
        record("refresh_fault_code");
        Base::refresh_fault_code();
    }
    void refresh_routing_table() override {
        record("refresh_routing_table");
        Base::refresh_routing_table();
    }
    void round_calibration_start(bool forced) override {
        record("round_calibration_start", forced ? "1" : "0");
        Base::round_calibration_start(forced);
    }
    void set_thread_names() override {
        record("set_thread_names");
        Base::set_thread_names();
    }
    void show_cnp_devices() override {
        record("show_cnp_devices");
        Base::show_cnp_devices();
    }
    // This hook is given a length and no data, so the trail can tell how long the reply was but
    // not what it said.
    void show_cnp_reply(int length) override {
        record("show_cnp_reply", std::to_string(length));
        Base::show_cnp_reply(length);
    }
    void handle_smu_reply(int length) override {
        record("handle_smu_reply", std::to_string(length));
        Base::handle_smu_reply(length);
    }
    void handle_env_proc_tunnel_reply(int length) override {
        record("handle_env_proc_tunnel_reply", std::to_string(length));
        Base::handle_env_proc_tunnel_reply(length);
    }
    // The command is written in decimal, so one known as 0x29 is found under
    // "show_flash_error(41)".
    void show_flash_error(int command) override {
        record("show_flash_error", std::to_string(command));
        Base::show_flash_error(command);
    }
    // One entry per call turns the trail into a step counter: after three calls the count is 3,
    // and the entries between them show what else ran in the meantime.
    void erase_next_flash_sector() override {
        record("erase_next_flash_sector");
        Base::erase_next_flash_sector();
    }
    void write_next_flash_chunk() override {
        record("write_next_flash_chunk");
        Base::write_next_flash_chunk();
    }
    void take_module_list(int length) override {
        record("take_module_list", std::to_string(length));
        Base::take_module_list(length);
    }
    void show_memory_contents(const uint8_t* data, size_t length) override {
        record("show_memory_contents", std::to_string(length));
        Base::show_memory_contents(data, length);
    }
    void take_packet_memory(const uint8_t* data, size_t length) override {
        record("take_packet_memory", std::to_string(length));
        Base::take_packet_memory(data, length);
    }
    void verify_eeprom_block(const uint8_t* data, size_t length) override {
        record("verify_eeprom_block", std::to_string(length));
        Base::verify_eeprom_block(data, length);
    }
    void write_next_eeprom_segment() override {
        record("write_next_eeprom_segment");
        Base::write_next_eeprom_segment();
    }
    void take_quickview_data() override {
        record("take_quickview_data");
        Base::take_quickview_data();
    }
    void take_remote_debug_text() override {
        record("take_remote_debug_text");
        Base::take_remote_debug_text();
    }
    void load_announcements() override {
        record("load_announcements");
        Base::load_announcements();
    }
    void show_digitizer_calibration() override {
        record("show_digitizer_calibration");
        Base::show_digitizer_calibration();
    }
    void offer_reboot_after_flash() override {
        record("offer_reboot_after_flash");
        Base::offer_reboot_after_flash();
    }
    // The lengths in the trail give the segments' sizes in the order they were handed over, so a
    // test can add them up and compare the sum with the size it expects.
    void store_token_segment(const uint8_t* data, size_t length) override {
        record("store_token_segment", std::to_string(length));
        Base::store_token_segment(data, length);
    }
    void send_next_token_segment() override {
        record("send_next_token_segment");
        Base::send_next_token_segment();
    }
    void token_structure_missing() override {
        record("token_structure_missing");
        Base::token_structure_missing();
    }
    void receive_clone_segment(const uint8_t* data, size_t length) override {
        record("receive_clone_segment", std::to_string(length));
        Base::receive_clone_segment(data, length);
    }
    void read_next_clone_tokens() override {
        record("read_next_clone_tokens");
        Base::read_next_clone_tokens();
    }
    // The entry holds the key and not the size, unlike the other hooks here that take a pointer:
    // "store_clone_data_port(2)" means key 2, not two bytes.
    void store_clone_data_port(const uint8_t* data, size_t size, int key) override {
        record("store_clone_data_port", std::to_string(key));
        Base::store_clone_data_port(data, size, key);
    }
    void write_next_dp_tokens() override {
        record("write_next_dp_tokens");
        Base::write_next_dp_tokens();
    }
    void handle_missing_web_page() override {
        record("handle_missing_web_page");
        Base::handle_missing_web_page();
    }
    void send_next_web_segment() override {
        record("send_next_web_segment");
        Base::send_next_web_segment();
    }
    void abort_config_save() override {
        record("abort_config_save");
        Base::abort_config_save();
    }
    void save_config_sections() override {
        record("save_config_sections");
        Base::save_config_sections();
    }
    void take_ppp_trace(const uint8_t* data, size_t length) override {
        record("take_ppp_trace", std::to_string(length));
        Base::take_ppp_trace(data, length);
    }
    // A row of the same length as the one before still adds its own entry, so the count is the
    // number of rows handed over.
    void add_poll_row(const uint8_t* data, size_t length) override {
        record("add_poll_row", std::to_string(length));
        Base::add_poll_row(data, length);
    }
    void finish_poll() override {
        record("finish_poll");
        Base::finish_poll();
    }
    // This flag is recorded in words, unlike the others: a search for "show_ping_result(1)" finds
    // nothing, "show_ping_result(timeout)" finds the ping that timed out.
    void show_ping_result(bool timed_out) override {
        record("show_ping_result", timed_out ? "timeout" : "ok");
        Base::show_ping_result(timed_out);
    }
    void console_poll_reply(const uint8_t* data, size_t length) override {
        record("console_poll_reply", std::to_string(length));
        Base::console_poll_reply(data, length);
    }
    void console_continue() override {
        record("console_continue");
        Base::console_continue();
    }
    void console_write_step() override {
        record("console_write_step");
        Base::console_write_step();
    }
    void parse_token_image() override {
        record("parse_token_image");
        Base::parse_token_image();
    }
    // The place of this entry relative to parse_token_image shows whether the model was dropped
    // before or after an image was parsed.
    void free_token_model() override {
        record("free_token_model");
        Base::free_token_model();
    }
    void open_token_editor() override {
        record("open_token_editor");
        Base::open_token_editor();
    }
    void after_token_write() override {
        record("after_token_write");
        Base::after_token_write();
    }
    void continue_cloning() override {
        record("continue_cloning");
        Base::continue_cloning();
    }
    void clear_serial_sensor_status() override {
        record("clear_serial_sensor_status");
        Base::clear_serial_sensor_status();
    }

  protected:
    // Joins name and arguments into one entry: "add_poll_row" with "12" becomes
    // "add_poll_row(12)", and empty arguments leave just the name. The overrides pass their names
    // as typed strings that the compiler does not compare with the method, so a renamed hook needs
    // its string changed as well. Being protected, this also lets a derived class add entries of
    // its own to the same trail.
    void record(const std::string& name, const std::string& args = "") {
        calls.push_back(args.empty() ? name : name + "(" + args + ")");
    }
};

using TRecordingHooks = TRecordingHooksOf<>;
