/*
 * Handles each reply from the datalogger by pairing it with the command waiting in the ring.
 * dispatch_reply sends error replies to error_reply, sub-coded ones through extended_handler, and
 * the others through a table keyed by command and reply code. A handler copies the data into the
 * session or device globals, completes the command, and then updates windows and menus through the
 * hooks or queues the next command. Long exchanges such as registration, status polling and memory
 * transfers advance this way, one reply starting the next step.
 */
#include "brannox/core/replies.h"

#include <cmath>
#include <string>

#include "brannox/core/cmdsupport.h"
#include "brannox/core/registration.h"
#include "brannox/status/model/genstat.h"
#include "brannox/status/model/msgrecv.h"
#include "common/addrtext.h"
#include "platform/msgbox.h"

using namespace cmdsupport;

namespace {

// Block 0 feeds the main window as well as the General Status window: the
// clock first, then the window, the fault indicator and the calibration label.
void general_status_received(TEngine& e) {
    TSessionGlobals& s = e.s;
    TEngineHooks& h = e.hooks;
    const uint8_t* g = s.general_status.data();
    h.set_time_label(datalogger_time_text(g, h.time_zone_offset(),
                                          quote_date_format(s.dateformat + " HH:nn:ss")));
    h.set_clock_quality(clock_quality_percent(g[3], be16(g + 4)));
    if (h.window_showing(TWindow::calibration_start)) h.round_calibration_start(false);
    h.refresh_general_status();
    // Worked out before the menu update from the session's copy of the global programming, which
    // both global programming handlers keep current.
    const bool inputs = status_inputs_generated(s.global_programming_received.data());
    menus(e, [&](TMenuState& m, const TMenuContext& c) {
        menus_on_general_status(m, c, inputs, g[6]);
    });
    // Byte 6 goes to the menus on every model, but the fault label and fault code window follow it
    // only on newer ones.
    if (e.d.newer_model) {
        h.show_fault_label(g[6] != 0);
        if (h.window_showing(TWindow::fault_code)) h.refresh_fault_code();
    }
    h.show_calibration_error(digitizer_error_text(g[44]));
}

// Copies one self-describing block: head + count x entry, at most `max_entries`.
template <size_t N>
void copy_entries(TRecord<N>& dst, const uint8_t* p, size_t block_len, size_t head, size_t entry,
                  size_t max_entries) {
    // The count in the first word is limited twice: to the record's maximum, then by the bytes the
    // block has. With a head of 4, entries of 10 and a count of 3, want is 34, but a block of 20
    // bytes gives 20. The count word itself is copied as sent, even when it exceeds max_entries.
    size_t count = std::min<size_t>(be16(p), max_entries);
    size_t want = std::min(head + count * entry, block_len);
    copy_record(dst, p, want);
}

// Takes one status reply apart into the blocks it carries, stores and shows each, then decides
// from the request mask whether to ask again or declare the first status complete. The mask is the
// link between replies: bits still set name the blocks yet to come.
void status_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    const uint8_t* data = reply_data(e);
    const TStatusReplyLayout r = step_status_reply(data, reply_length(e));
    // Kept aside because the loop below clears bits in the mask, while the retry count needs the
    // set that was asked for.
    const uint32_t asked = s.status_request_mask;
    // A user message can ride along with the status blocks. It is handled ahead of them, and the
    // old message window is hidden before the new text is stored and shown.
    if (r.user_message) {
        h.hide_user_message();
        copy_record(s.user_message, data + 4, rec::kUserMessage);
        const TUserMessageView m = user_message_view(s.user_message.data());
        e.log_message(m.log_line);
        h.show_user_message(s.window_caption_prefix + " User Message", m.text,
                            s.popup_user_messages);
    }
    // The reply only tells that some port changed, so the programming of all data ports is read
    // again. The logical_ports handler takes the records.
    if (r.data_port_change) {
        e.log_message("Data Port Change");
        queue_keyed_command(e, code_byte(TCommandCode::request_logical_port), kAllDataPorts, 208);
    }
    uint32_t received = 0;
    for (const TStatusBlockSpan& b : r.blocks) {
        const uint8_t* p = data + b.offset;
        const size_t len = b.length;
        switch (b.bit) {
        case 0:
            copy_record(s.general_status, p, len);
            general_status_received(e);
            break;
        case 1:
            copy_record(s.gps_status, p, len);
            h.refresh_gps_status();
            break;
        case 2:
            copy_record(s.power_supply_status, p, len);
            h.refresh_power_supply_status();
            break;
        case 3:
            copy_record(s.misc_analog_status, p, len);
            h.refresh_misc_analog_status();
            break;
        // The thread, satellite and ARP blocks have a variable number of entries, so their size is
        // worked out from their own count and not taken from the block length alone.
        case 4:
            copy_entries(d.thread_status, p, len, rec::kThreadHead, rec::kThreadEntry,
                         rec::kMaxThreads);
            h.refresh_thread_status();
            break;
        case 5:
            copy_record(s.pll_status, p, len);
            h.refresh_pll_status();
            break;
        case 6:
            copy_entries(s.satellite_status, p, len, rec::kSatHead, rec::kSatEntry, rec::kMaxSats);
            h.refresh_satellite_status();
            break;
        case 7:
            copy_entries(s.arp_status, p, len, rec::kArpHead, rec::kArpEntry, rec::kMaxArp);
            h.refresh_arp_status();
            break;
        case 8:
        case 9:
        case 10:
        case 11: {
            // Bits 8 to 11 stand for ports 0 to 3, so bit 10 is port 2. The record of the selected
            // port is also kept in the session, and both copies must be updated together.
            int port = b.bit - 8;
            copy_record(d.data_port_status[size_t(port)], p, len);
            if (port == s.data_port_index) copy_record(s.current_port_status, p, len);
            h.refresh_data_port_status(port);
            break;
        }
        case 12:
        case 13:
        case 14:
        case 15:
            // Blocks 12 to 15 all go into the same record, so they cannot be told apart once
            // stored.
            copy_record(s.interface_status, p, len);
            h.refresh_interface_status();
            break;
        case 16:
            copy_record(s.crell_dialer_status, p, len);
            // Newer models show this block in the communications window. On the others, outside
            // expert mode, it may have been read for a command dialog: crell_status_wanted is then
            // cleared, so that one read opens the dialog once, and later blocks only refresh the
            // control window.
            if (d.newer_model) {
                h.refresh_comm_status();
            } else {
                h.refresh_crell_status();
                if (!s.expert_mode) {
                    if (d.crell_status_wanted) {
                        d.crell_status_wanted = false;
                        d.deferred_dialog = DeferredDialog::crell_command;
                    } else {
                        h.refresh_crell_control();
                    }
                }
            }
            break;
        case 17:
            copy_record(s.dynamic_ip_status, p, len);
            h.refresh_interface_status();
            break;
        case 18:
            copy_record(d.aux_ad_status, p, len);
            h.refresh_aux_ad_status();
            break;
        case 19:
            // No copy of this block is kept here, nor of block 22. The hook gets a pointer into
            // the reply itself and has to take what it needs during the call.
            h.refresh_serial_sensor_status(p, len);
            break;
        case 20:
            copy_record(s.env_proc_status, p, len);
            h.refresh_env_proc_status();
            break;
        case 21:
            copy_record(d.front_end_status, p, len);
            h.refresh_front_end_status();
            break;
        case 22:
            h.refresh_acp_status(p, len);
            break;
        }
        // Two records of the same fact: received feeds the retry count after the loop, and the
        // cleared mask bit shows what is outstanding while the loop runs.
        received |= status_bit(b.bit);
        s.status_request_mask &= ~status_bit(b.bit);
    }
    command_done(e);
    // Blocks asked for and missing are asked for again at once, but a block the
    // datalogger never delivers must not hold the regular poll off for good.
    uint32_t dropped = 0;
    // The result replaces the mask the loop has just reduced. A block that is given up is reported
    // in dropped, and each one is logged.
    s.status_request_mask = e.status_retries.after_reply(asked, received, dropped);
    for (int bit = 0; bit < kStatusBlocks; ++bit)
        if (dropped & status_bit(bit)) e.log_message(block_given_up_text(bit));
    // The follow-up asks only for the blocks still in the mask, and the expected length is worked
    // out from that same mask. The two must agree.
    if (s.status_request_mask != 0) {
        queue_command(e, code_byte(TCommandCode::request_status),
                      status_reply_length(s.status_request_mask));
    } else if (!s.status_complete) {
        // Reached when the mask is empty for the first time in a registration, as
        // start_registration clears status_complete. Blocks that were given up do not hold this
        // back. From here the session counts as operating, and the status windows are reopened.
        menus(e, menus_on_first_status);
        s.status_complete = true;
        d.tokens_stale = true; // the first opening of a data port reads its tokens
        set_session(e, SessionState::operating);
        h.reopen_status_windows();
    }
    h.repaint_indicators();
}

// Common end of the two replies to the interface request, physical interfaces and communications.
// The caller must have stored the record and set newer_model first, because the start-up reads
// depend on the model.
void interface_reply_common(TEngine& e) {
    TEngineHooks& h = e.hooks;
    // In template mode on the configuration port this call moves the state on to
    // console_registered, so the test below fails and the console resumes later, from the
    // manufacturer's area handler.
    if (e.d.startup_reads_wanted) queue_startup_reads(e);
    if (e.d.session_state == SessionState::console_registering) {
        h.console_continue();
        return;
    }
    // queue_startup_reads asks for no status in broadcast mode, so the session settles in a state
    // of its own instead of waiting for a first status.
    if (e.s.broadcast) set_session(e, SessionState::registered_no_status);
    menus(e, menus_on_interfaces);
}

// One reply serves several purposes: clone editing, the authorization dialog, the control windows,
// the environmental processor menus and the plain editors. Flags raised before the read tell which
// one is meant, and the first that matches takes the record.
void advanced_interface_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    // Taken while the command is still the current one, because the command is completed before
    // the key is used.
    const uint16_t key = e.ring.current().key;
    const uint8_t* data = reply_data(e);
    const size_t len = reply_length(e);
    command_done(e);
    // The clone editor gets the raw bytes. The station's own advanced records stay untouched, and
    // no dialog opens.
    if (d.clone_editor_active) {
        h.store_clone_data_port(data, len, key);
        return;
    }
    e.log_message(interface_name(key) + " Advanced Interface Received");
    // Keys above 3 are logged and then dropped, as the key indexes the arrays below.
    if (key > 3) return;
    // The flags have no place for key 2, so keys 0, 1 and 3 map to flags 0, 1 and 2.
    if (key != 2) d.advanced_read[key == 3 ? 2 : key] = true;
    auto& rec = d.advanced_interfaces[key];
    copy_record(rec.received, data, len);
    if (system_software_version(s) > 331) {
        // The buffer-fill percentage: the low byte of the 32-bit fill
        // trigger at 148, in 1/256.
        d.advanced_power_percent[key] = uint8_t(fill_percent_of(rec.received[151]));
    }
    // The authorization dialog needs more than one record. Each is also copied to its edited side,
    // and the dialog is put off until key 3 arrives, so key 3 has to be the last one read.
    if (d.adv_for_authorization) {
        rec.edited = rec.received;
        if (key == 3) {
            d.adv_for_authorization = false;
            d.deferred_dialog = DeferredDialog::authorization_codes;
        }
    } else if (d.crell_control_pending && d.pending_interface_key == key) {
        // The wait ends here in either mode, but the power dialog opens only in expert mode.
        d.crell_control_pending = false;
        if (s.expert_mode) d.deferred_dialog = DeferredDialog::crell_power;
    } else if (d.dialout_control_pending && d.pending_interface_key == key) {
        d.dialout_control_pending = false;
        d.deferred_dialog = DeferredDialog::dial_out_control;
    } else if (d.crell_control_pending || d.dialout_control_pending) {
        // An earlier one of the records read for a control window: kept, and
        // no editor opens over the control window that the last one opens.
    } else if (d.port_selector == 1 && (fixed_values_flags(s) & 0x0040)) {
        // Sensor type 8 (environmental processor): the high four bits of
        // the big-endian serial sensor word at 178.
        if (key <= 1 && (rec.received[178] >> 4) == 8)
            e.enable_menu_item(key == 0 ? "mn_ep1" : "mn_ep2");
    } else if (!d.builder_running) {
        // Key 2 has no editor, so its record is stored and nothing opens.
        if (key == 0)
            d.deferred_dialog = DeferredDialog::advanced_serial1;
        else if (key == 1)
            d.deferred_dialog = DeferredDialog::advanced_serial2;
        else if (key == 3)
            d.deferred_dialog = DeferredDialog::advanced_ethernet;
        // Marks the Crell configuration as not yet read for the editor about to open. The
        // crell_config handler sets it again.
        d.storage_config_read = false;
    }
}

// Decides what an error reply means for the waiting command and for the session. Code 8 leaves the
// command waiting, and every other code completes it first. Codes 1 and 2 also end the session.
void error_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    // A reply too short to hold a code counts as 0xFFFF. It then completes the command and leaves
    // at the range check below, without a log line.
    const uint16_t code = reply_length(e) >= 2 ? be16(reply_data(e)) : 0xFFFF;
    // A copy, because the command is still examined after command_done.
    const TQueuedCommand c = e.ring.current();
    if (code == 8) {
        // The command stays waiting and goes again after its time-out.
        e.log_message(error_reply_text(8, c.command));
        return;
    }
    command_done(e);
    // A refused advanced record ends the wait of a control window for it, so
    // that no later read of the records is taken for that window.
    if (c.command == code_byte(TCommandCode::request_advanced_interface))
        d.crell_control_pending = d.dialout_control_pending = false;
    if (code > 13) return;
    e.log_message(error_reply_text(code, c.command));
    const bool modem = !s.network_link && d.modem;
    // Ends the session on this side. An operating session first goes to the free_tokens state and
    // its link is not closed here. In any other state the link is closed at once and the session
    // is unregistered.
    auto end_session = [&](EndReason why) {
        unregistered_look(e);
        d.session_end_reason = why;
        if (d.session_state == SessionState::operating) {
            set_session(e, SessionState::free_tokens);
        } else {
            close_tcp_link(e);
            set_session(e, SessionState::not_registered);
        }
    };
    switch (code) {
    case 1:
        h.hide_dial_window();
        if (!modem && !s.expert_mode)
            platform::message_box(
                "The Data Port is in use by another client, or you have previously disconnected "
                "from the "
                "V610 without de-registering. Try your Regisitration request again later after the "
                "V610's "
                "5-minute inactivity timer deregisters all users. This error may also arise when "
                "attempting to register through some firewalls.",
                platform::MsgKind::error);
        h.clear_manufacturer_password();
        end_session(EndReason::port_in_use);
        break;
    case 2:
        h.hide_dial_window();
        h.hide_keepalive_warning();
        h.clear_manufacturer_password();
        // The queue is emptied before the save is aborted, so that reads already queued for the
        // save are not sent on a session that has ended.
        if (d.config_save_running) {
            clear_command_queue(e);
            d.config_save_running = false;
            h.abort_config_save();
        }
        if (!modem && !s.expert_mode)
            platform::message_box(
                "The V610 has de-registered you as a client because of inactivity or "
                "because the V610 has rebooted. You must Register to continue, or Exit",
                platform::MsgKind::error);
        end_session(EndReason::not_registered);
        break;
    case 3:
        // A wrong code is only reported. The session state and the link are left as they are.
        h.hide_dial_window();
        h.clear_manufacturer_password();
        if (!s.expert_mode)
            platform::message_box("The Authorization Code you have provided for the selected Port "
                                  "with which you are trying "
                                  "to register on this V610 is incorrect. The Authorization Code "
                                  "is similar to a Password, and "
                                  "is entered in the Brannox Manager for this station.",
                                  platform::MsgKind::error);
        break;
    case 5:
        if (is(c, TCommandCode::request_memory)) {
            const uint16_t type = memory_request_type(s);
            // Memory types 1 to 4 are the token areas of the data ports, one above the port index:
            // port index 0 uses type 1. An error for another port's tokens is only logged.
            if (type == s.data_port_index + 1) {
                // While tokens are being read, this error means that the port has none yet. The
                // session goes back to operating and the queued commands are dropped before the
                // hook is told. In a clone transfer the hook just goes on to the next tokens.
                if (d.session_state == SessionState::token_read) {
                    e.enable_menu_item("mn_rec");
                    e.log_message("   Tokens for this data port must be written to V610");
                    set_session(e, SessionState::operating);
                    clear_command_queue(e);
                    h.token_structure_missing();
                } else if (d.clone_transfer_running) {
                    h.read_next_clone_tokens();
                }
            } else if (type == 5) {
                h.handle_missing_web_page();
            }
        }
        break;
    case 12:
        // Code 12 matters only for flash: an erase, or a write with memory type 0, which is the
        // type memory_written treats as flash. For other commands the log line is all.
        if (is(c, TCommandCode::erase_flash) ||
            (is(c, TCommandCode::memory_write) && d.memory_write.memory_type == 0))
            h.show_flash_error(c.command);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- handlers

// The reply being handled and the command it answers.
struct TReply {
    TEngine& e;
    TSessionGlobals& s;
    TDeviceGlobals& d;
    TEngineHooks& h;
    // A copy of the waiting command and not a reference into the ring, so handlers may go on using
    // its key and body after command_done.
    const TQueuedCommand c;
    const uint8_t* data;
    size_t len;

    // Keeps the index within 0 to 3 for the per-port arrays: a key of 6 gives 3.
    size_t port() const { return std::min<size_t>(c.key, 3); }
    void done_log(const std::string& text) {
        command_done(e);
        e.log_message(text);
    }
};

using THandler = void (*)(TReply&);

// Acknowledges that only complete the command and log a line.
template <const char* Text> void acknowledged(TReply& r) {
    // The text is a template argument, so each line gets its own plain function that fits the
    // handler table without carrying any data.
    r.done_log(Text);
}
// These texts are named arrays because a string literal cannot be a template argument. The pointer
// must lead to an object with static storage, as these have.
constexpr char kAuthorizationChanged[] = "Authorization Code changed";
constexpr char kStatusOutputSet[] = "Status Output Set in V610";
constexpr char kSensorLinesPulsed[] = "Sensor Control Line(s) pulsed";
constexpr char kCalibrationStartSent[] = "Calibration Start sent to V610";
constexpr char kCalibrationStopSent[] = "Calibration Stop sent to V610";
constexpr char kRtcSet[] = "RTC Set in V610";
constexpr char kOptoOutputsSet[] = "Opto-Outputs set in V610";
constexpr char kDeviceOptionsSent[] = "New Device Options sent to V610";
constexpr char kCrellDialOutSet[] = "Crell or DialOut Control Set";
constexpr char kInstallerSent[] = "Installer Command sent to V610";
constexpr char kAcpTunnelSent[] = "ACP Tunneled Message Sent";

// ---- Registration.

void server_challenge(TReply& r) {
    // Without a random client value no answer may be sent.
    const bool answered = answer_challenge(r.e, r.data, r.len);
    // The request is completed whether or not there is an answer. Without one nothing else is
    // queued, so the registration stops here instead of being tried again after a time-out.
    command_done(r.e);
    if (answered) queue_command(r.e, code_byte(TCommandCode::server_response), 0);
}

// Last step of the handshake. Only the first reads are queued here. Their replies reach
// fixed_values or interface_reply_common, which queue the rest once the model is known.
void registered(TReply& r) {
    command_done(r.e);
    std::string caption = "Brannox V610 Setup & Control - Station " + r.s.station_name + " (" +
                          ip_to_text(r.s.target_address) + ")";
    r.h.set_titles(caption, r.s.station_name + "-" + r.s.port_short_name);
    r.s.registered = true;
    r.h.hide_dial_window();
    queue_first_reads(r.e);
}

void deregistered(TReply& r) {
    TEngine& e = r.e;
    command_done(e);
    // A console session registers again at once on the configuration port. The port and target are
    // changed before start_registration, so that the new request and the window title belong to
    // the new target.
    if (r.d.session_state == SessionState::console_reregister) {
        turn_to_configuration_port(e);
        set_session(e, SessionState::registering);
        r.s.link_timer = 0;
        start_registration(e);
    } else {
        set_session(e, SessionState::not_registered);
        r.s.reregister_countdown = 60;
        unregistered_look(e);
        close_tcp_link(e);
        // Closing the main window comes last, after the state is set and the link is closed. The
        // reason was recorded when the session was asked to end.
        if (r.d.session_end_reason == EndReason::program_exit) r.h.close_main_window();
    }
}

// Outside console mode several dataloggers may answer one poll, so each reply adds a row and the
// command is deliberately not completed. In console mode the first reply ends the poll.
void serial_number(TReply& r) {
    if (r.d.console_mode) {
        command_done(r.e);
        r.h.console_poll_reply(r.data, r.len);
    } else {
        r.h.add_poll_row(r.data, r.len); // stays waiting for more replies
    }
}

// ---- Interfaces and data ports.

void physical_interfaces_set(TReply& r) {
    // The acknowledge brings no record, so the received copy is updated from the command and the
    // edited record. The other handlers that call install work the same way.
    install(r.d.physical_interfaces.received, r.c, r.d.physical_interfaces.edited);
    r.done_log("Configuration Set in V610");
}

void physical_interfaces(TReply& r) {
    copy_record(r.d.physical_interfaces.received, r.data, r.len);
    r.done_log("Interface Programming Received");
    interface_reply_common(r.e);
}

void communications(TReply& r) {
    copy_record(r.d.communications.received, r.data, r.len);
    // Set before interface_reply_common, because queue_startup_reads leaves out two reads and asks
    // for fewer status blocks on a newer model.
    r.d.newer_model = true;
    r.done_log("V615 Communications Programming Received");
    interface_reply_common(r.e);
}

void logical_port_set(TReply& r) {
    const size_t port = r.port();
    install(r.d.data_ports[port].received, r.c, r.d.data_ports[port].edited);
    // Must follow install, since the share is read back from the record just updated.
    r.d.packet_shares[port] = be16(r.d.data_ports[port].received.data() + 4);
    r.done_log("Data Port " + std::to_string(port + 1) + " Programming Changed on V610");
}

// One reply may hold several port records, one after the other. The port number is taken from each
// record and not from its place in the reply, so the records may come in any order or be a
// selection.
void logical_ports(TReply& r) {
    TEngine& e = r.e;
    TDeviceGlobals& d = r.d;
    menus(e, [](TMenuState& m, const TMenuContext&) { menus_on_data_ports(m); });
    size_t off = 0;
    // Records are taken while whole ones remain (a cut record is not copied).
    while (off + rec::kLogicalPort <= r.len) {
        const uint8_t* p = r.data + off;
        uint16_t pn = be16(p);
        e.log_message("Data Port " + std::to_string(pn + 1) + " Programming Received");
        if (pn <= 3) {
            auto& dst = d.data_ports[pn].received;
            std::memcpy(dst.data(), p, rec::kLogicalPort);
            // The top bit of the second word is stripped before the record is kept: 0x8005 is
            // stored as 0x0005. Later comparisons with the raw reply must allow for this.
            put_be16(dst.data() + 2, uint16_t(be16(dst.data() + 2) & 0x7FFF));
            d.packet_shares[pn] = be16(dst.data() + 4);
            // Every port's record is stored, but the windows show only the selected port, so just
            // that one is refreshed.
            if (pn == r.s.data_port_index) {
                r.h.refresh_data_port_status(pn);
                r.h.load_data_port_tab();
            }
        }
        // The step is made even for a port number above 3, so one unusable record neither stops
        // the loop nor hides those after it.
        off += rec::kLogicalPort;
    }
    command_done(e);
}

void control_done(TReply& r) {
    TEngine& e = r.e;
    TSessionGlobals& s = r.s;
    TDeviceGlobals& d = r.d;
    // The flags that were really sent are in the command body, if it has exactly two bytes.
    // Otherwise the device globals supply them. Zero means that the command only reset the
    // time-out.
    uint16_t flags = r.c.has_body && r.c.body.size() == 2 ? be16(r.c.body.data()) : d.control_flags;
    r.done_log(flags != 0 ? "Operation Set in V610" : "Command Timeout Reset in V610");
    if (flags & 1) s.config_unsaved = false;
    // The datalogger is restarting, so the session is dropped on this side without a
    // de-registration. The configuration port becomes the target for the registration that follows
    // the countdown of 20 seconds.
    if (d.session_state == SessionState::console_rebooting) {
        e.log_message("Structures written to V610");
        e.log_message("V610 Re-Booted, Waiting 20 Seconds for Registration");
        turn_to_configuration_port(e);
        set_session(e, SessionState::not_registered);
        s.reregister_countdown = 20;
        d.session_end_reason = EndReason::not_registered;
        close_tcp_link(e);
    }
}

void global_programming_set(TReply& r) {
    command_done(r.e);
    install(r.d.global_programming.received, r.c, r.d.global_programming.edited);
    // The session keeps a second copy, which the general status handler reads. It has to follow
    // each change of the device's record.
    r.s.global_programming_received = r.d.global_programming.received;
    r.e.log_message("Global Programming sent to V610");
    // A console write advances by acknowledges: this one lets the console go on to its next step.
    if (r.d.session_state == SessionState::console_writing) r.h.console_continue();
}

void global_programming(TReply& r) {
    copy_record(r.s.global_programming_received, r.data, r.len);
    copy_record(r.d.global_programming.received, r.data, r.len);
    r.done_log("Global Programming Received");
    menus(r.e, [](TMenuState& m, const TMenuContext&) { menus_on_global_programming(m); });
}

void fixed_values(TReply& r) {
    TEngine& e = r.e;
    TDeviceGlobals& d = r.d;
    copy_record(r.s.fixed_values, r.data, r.len);
    e.log_message("Fixed Values Received");
    uint16_t flags = fixed_values_flags(r.s);
    // The model and ACP flags are set before the menus and the start-up reads, as the choice of
    // reads depends on newer_model. They are only raised here, so a clear bit leaves them as they
    // were.
    if (flags & 0x0100) d.newer_model = true;
    if (flags & 0x0200) d.acp_present = true;
    menus(e, menus_on_fixed_values);
    command_done(e);
    if (d.startup_reads_wanted) queue_startup_reads(e);
    // Reads the advanced records of keys 0 and 1 only to find the sensor type.
    // advanced_interface_reply enables the menu items from them and opens no editor.
    if (d.port_selector == 1 && (flags & 0x0040)) {
        const uint8_t read = code_byte(TCommandCode::request_advanced_interface);
        queue_keyed_command(e, read, 0, 180);
        queue_keyed_command(e, read, 1, 180);
    }
}

void manufacturer_area_set(TReply& r) {
    command_done(r.e);
    install(r.d.manufacturer_area.received, r.c, r.d.manufacturer_area.edited);
    r.e.log_message("Manufacturer's area set in V610");
}

void manufacturer_area(TReply& r) {
    TDeviceGlobals& d = r.d;
    copy_record(d.manufacturer_area.received, r.data, r.len);
    // The property tag: the signed 32-bit word at offset 72.
    r.e.log_message("Manufacturer's Data Received, Property Tag=" +
                    std::to_string(int32_t(be32(d.manufacturer_area.received.data() + 72))));
    menus(r.e, menus_on_manufacturer_area);
    command_done(r.e);
    // Template mode sets console_registered when it queues its short list of reads. This reply
    // then lets the console go on.
    if (d.session_state == SessionState::console_registered) r.h.console_continue();
}

void status(TReply& r) {
    status_reply(r.e);
}

// ---- Operator commands and small records.

// The VCO value goes into the general status only when the request's second
// word was 0.
void vco_set(TReply& r) {
    // The value comes from the command body if that has the full size, else from the device
    // globals. It is patched into the general status at offset 38, so the stored status agrees
    // with the datalogger before the next status reply.
    const uint8_t* vco =
        r.c.has_body && r.c.body.size() == r.d.vco.size() ? r.c.body.data() : r.d.vco.data();
    if (be16(vco + 2) == 0) std::memcpy(r.s.general_status.data() + 38, vco, 2);
    r.done_log("VCO Set in V610");
}

void routing_table(TReply& r) {
    command_done(r.e);
    copy_record(r.s.routing_table, r.data, r.len);
    // The count comes from the reply length, and a cut entry at the end is not counted. It is
    // limited to the size of the table, so that it can serve as a loop bound.
    r.s.route_count = int(std::min(r.len / rec::kRoute, rec::kMaxRoutes));
    // While a refresh is pending, the new table is stored but the window is left alone.
    if (!r.s.routing_refresh_pending) r.h.refresh_routing_table();
}

void thread_names(TReply& r) {
    command_done(r.e);
    copy_record(r.d.thread_names, r.data, r.len);
    r.d.thread_name_count = int(std::min(r.len / rec::kThreadName, rec::kMaxThreads));
    r.h.set_thread_names();
    r.e.log_message("Thread Names Received");
}

void gps_id(TReply& r) {
    command_done(r.e);
    copy_record(r.s.gps_id, r.data, r.len);
    menus(r.e, [](TMenuState& m, const TMenuContext&) { menus_on_gps_id(m); });
    r.e.log_message("GPS Receiver ID Received");
}

// Several windows share this command, and the reply does not tell which one asked. The first one
// found waiting takes it, so the order of the tests matters. If none is showing, the reply is just
// stored.
void cnp_reply(TReply& r) {
    copy_record(r.d.cnp_reply, r.data, r.len);
    command_done(r.e);
    TEngineHooks& h = r.h;
    if (h.window_showing(TWindow::aux_ad_editor_waiting))
        h.edit_aux_ad_config(int(r.len));
    else if (h.window_showing(TWindow::smu_dialog_waiting))
        h.handle_smu_reply(int(r.len));
    else if (h.window_showing(TWindow::cnp_message))
        h.show_cnp_reply(int(r.len));
}

void operating_limits_set(TReply& r) {
    command_done(r.e);
    install(r.d.operating_limits.received, r.c, r.d.operating_limits.edited);
    r.e.log_message("Operating Limits set in V610");
}

void operating_limits(TReply& r) {
    copy_record(r.d.operating_limits.received, r.data, r.len);
    command_done(r.e);
    menus(r.e, [](TMenuState& m, const TMenuContext& c) {
        menus_on_operating_limits(m);
        update_config_menus(m, c);
    });
}

void sensor_control_set(TReply& r) {
    install(r.d.sensor_control.received, r.c, r.d.sensor_control.edited);
    // The session's copy follows install, so that both copies hold the programming just sent.
    r.s.sensor_control_received = r.d.sensor_control.received;
    r.done_log("Sensor Control set");
}

void sensor_control(TReply& r) {
    copy_record(r.d.sensor_control.received, r.data, r.len);
    copy_record(r.s.sensor_control_received, r.data, r.len);
    menus(r.e, menus_on_sensor_control);
    command_done(r.e);
}

void user_message_sent(TReply& r) {
    command_done(r.e);
}

void calibration_results(TReply& r) {
    command_done(r.e);
    copy_record(r.d.digitizer_calibration, r.data, r.len);
    r.h.show_digitizer_calibration();
}

void device_list(TReply& r) {
    command_done(r.e);
    copy_record(r.s.cnp_devices, r.data, r.len);
    r.s.cnp_device_count = int(std::min(r.len / rec::kCnpDevice, rec::kMaxCnpDevices));
    r.h.show_cnp_devices();
}

void ping_reply(TReply& r) {
    command_done(r.e);
    r.h.show_ping_result(false);
}

void communications_set(TReply& r) {
    install(r.d.communications.received, r.c, r.d.communications.edited);
    r.done_log("Communications Set in V610");
}

// ---- Memory, flash and firmware.

void memory_written(TReply& r) {
    TDeviceGlobals& d = r.d;
    TEngineHooks& h = r.h;
    command_done(r.e);
    // Tested first, because the EEPROM test uses the same write command and its acknowledge must
    // not advance another transfer.
    if (d.eeprom_test_active) {
        h.write_next_eeprom_segment();
        return;
    }
    // The memory type of the write tells which transfer goes on: 0 is flash, 1 to 4 are data port
    // tokens and 5 is the web page. Tokens advance only for the selected port: with port index 2
    // the type must be 3. One acknowledge moves the transfer on by one piece.
    uint8_t type = d.memory_write.memory_type;
    if (type == 0)
        h.write_next_flash_chunk();
    else if (type >= 1 && type <= 4 && type == r.s.data_port_index + 1)
        h.send_next_token_segment();
    else if (type == 5)
        h.send_next_web_segment();
}

void memory_contents(TReply& r) {
    TDeviceGlobals& d = r.d;
    TEngineHooks& h = r.h;
    command_done(r.e);
    // The reply's owner is found from the type in the request and from what is running. A token
    // read of the selected port comes first, then a clone transfer, then the trace and memory
    // windows. Types of 18 and above are dropped unless a clone transfer takes them.
    const uint16_t type = memory_request_type(r.s);
    if (d.session_state == SessionState::token_read && type == r.s.data_port_index + 1) {
        h.store_token_segment(r.data, r.len);
    } else if (d.clone_transfer_running) {
        h.receive_clone_segment(r.data, r.len);
    } else if (type < 18) {
        if (type == 17 && d.ppp_trace)
            h.take_ppp_trace(r.data, r.len);
        else if (h.window_showing(TWindow::packet_memory_debug))
            h.take_packet_memory(r.data, r.len);
        else if (d.eeprom_test_active)
            h.verify_eeprom_block(r.data, r.len);
        else
            h.show_memory_contents(r.data, r.len);
    }
}

void flash_erased(TReply& r) {
    command_done(r.e);
    r.h.erase_next_flash_sector();
}

void memory_info(TReply& r) {
    copy_record(r.d.memory_information, r.data, r.len);
    r.d.memory_information_count = int(r.len / rec::kMemInfoEntry);
    menus(r.e, [](TMenuState& m, const TMenuContext&) { menus_on_memory_info(m); });
    command_done(r.e);
}

void module_list(TReply& r) {
    TDeviceGlobals& d = r.d;
    // The head and the entries are kept in separate records, so the reply is split at the head's
    // length.
    copy_record(d.module_list_head, r.data, std::min(r.len, rec::kModuleListHead));
    if (r.len > rec::kModuleListHead)
        copy_record(d.module_list, r.data + rec::kModuleListHead, r.len - rec::kModuleListHead);
    else
        d.module_list.fill(0);
    command_done(r.e);
    r.h.take_module_list(int(r.len));
}

// ---- Advanced interfaces, GPS, schedules, recentering.

void advanced_interface_set(TReply& r) {
    const size_t port = r.port();
    command_done(r.e);
    install(r.d.advanced_interfaces[port].received, r.c, r.d.advanced_interfaces[port].edited);
    r.e.log_message(interface_name(r.c.key) + " Advanced Interface Set");
}

void advanced_interface(TReply& r) {
    advanced_interface_reply(r.e);
}

void gps_parameters_set(TReply& r) {
    command_done(r.e);
    install(r.d.gps_parameters.received, r.c, r.d.gps_parameters.edited);
    r.e.log_message("GPS Configuration Set");
}

void gps_parameters(TReply& r) {
    command_done(r.e);
    copy_record(r.d.gps_parameters.received, r.data, r.len);
    // The clone editor and the builder read this record for their own use, so it is stored but no
    // dialog opens over them.
    if (!r.d.clone_editor_active && !r.d.builder_running)
        r.d.deferred_dialog = DeferredDialog::gps_configuration;
}

void schedules_set(TReply& r) {
    r.done_log("Schedules Set");
    // With the firmware window waiting, this write was part of an update, and its acknowledge
    // leads to the offer to reboot.
    if (r.h.window_showing(TWindow::firmware_waiting)) r.h.offer_reboot_after_flash();
}

void schedules(TReply& r) {
    copy_record(r.d.schedules, r.data, r.len);
    command_done(r.e);
    // The schedules may have been read as a check and not for viewing. The pending flag is cleared
    // so that one check gives one offer, and the next ordinary read shows the schedules again.
    if (r.d.schedule_check_pending || r.h.window_showing(TWindow::firmware_waiting)) {
        r.d.schedule_check_pending = false;
        r.h.offer_schedule_erase();
    } else {
        r.h.show_schedules();
    }
}

void auto_recenter_set(TReply& r) {
    command_done(r.e);
    install(r.d.auto_recenter.received, r.c, r.d.auto_recenter.edited);
    r.e.log_message("Automatic Recentering Configuration Set");
}

void auto_recenter(TReply& r) {
    command_done(r.e);
    copy_record(r.d.auto_recenter.received, r.data, r.len);
    // While the configuration is being saved, this record is one of the sections, so the save goes
    // on instead of an editor opening.
    if (r.d.config_save_running)
        r.h.save_config_sections();
    else
        r.d.deferred_dialog = DeferredDialog::auto_recenter;
}

void quickview(TReply& r) {
    copy_record(r.d.quickview, r.data, r.len);
    // The length is kept apart from the record and limited to its size, because the record does
    // not show how much of it is filled.
    r.d.quickview_length = std::min(r.len, r.d.quickview.size());
    command_done(r.e);
    r.h.take_quickview_data();
}

// ---- Environmental processor and user message queue.

void env_proc_config(TReply& r) {
    copy_record(r.d.env_proc_config.received, r.data, r.len);
    r.e.log_message("Environmental Processor Configuration Received");
    command_done(r.e);
    // Raised only when the record is stored. queue_startup_reads clears it, so a new session reads
    // the configuration afresh.
    r.s.env_proc_config_read = true;
}

void env_proc_config_set(TReply& r) {
    command_done(r.e);
    install(r.d.env_proc_config.received, r.c, r.d.env_proc_config.edited);
    r.e.log_message("Environmental Processor Configuration sent to V610");
}

void env_proc_tunnel(TReply& r) {
    copy_record(r.d.env_proc_tunnel_reply, r.data, r.len);
    command_done(r.e);
    r.h.handle_env_proc_tunnel_reply(int(r.len));
}

void user_messages(TReply& r) {
    TEngine& e = r.e;
    const uint8_t* data = r.data;
    const size_t len = r.len;
    // A reply too short for its two header words counts as having no flags and no messages, and
    // the command is still completed.
    const uint16_t w0 = len >= 2 ? be16(data) : 0;
    size_t n = len >= 4 ? be16(data + 2) : 0;
    // Entries are taken only as far as the reply holds them.
    n = std::min(n, (len >= 4 ? len - 4 : 0) / rec::kUserMessage);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* m = data + 4 + i * rec::kUserMessage;
        // The address has its lowest byte first: the bytes 1, 2, 3, 4 give 0x04030201. The length
        // byte after it is limited to 79, so a value of 200 cannot run past the text field.
        std::string addr = ip_to_text(uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 |
                                      uint32_t(m[3]) << 24);
        std::string text(reinterpret_cast<const char*>(m + 5), std::min<size_t>(m[4], 79));
        e.log_message("Msg From " + addr + ":" + text);
    }
    command_done(e);
    // Bit 0 of the first word asks for another read. The request is queued after command_done and
    // repeats until a reply comes with the bit clear.
    if (w0 & 1) {
        r.d.user_message_queue_word = 1;
        queue_command(e, code_byte(TCommandCode::request_user_messages), 340);
    }
}

// ---- The sub-coded command.

void announcements(TReply& r) {
    copy_record(r.d.announcements.received, r.data, r.len);
    command_done(r.e);
    if (!r.d.clone_editor_active && !r.d.builder_running) r.h.load_announcements();
}

void announcements_set(TReply& r) {
    command_done(r.e);
    install(r.d.announcements.received, r.c, r.d.announcements.edited);
    r.e.log_message("Announcements sent to V610");
    // When a clone is being written, the tokens of the data ports follow the announcements, and
    // this acknowledge starts them.
    if (r.h.clone_writing()) r.h.write_next_dp_tokens();
}

void crell_config(TReply& r) {
    TDeviceGlobals& d = r.d;
    TEngineHooks& h = r.h;
    copy_record(d.crell_config.received, r.data, r.len);
    command_done(r.e);
    d.storage_config_read = true;
    // The edited copy starts afresh from what was received, before any window shows the options.
    // Unsent edits are lost at this point.
    d.crell_config.edited = d.crell_config.received;
    if (h.window_showing(TWindow::advanced_serial))
        h.show_crell_options_serial();
    else if (h.window_showing(TWindow::advanced_ethernet))
        h.show_crell_options_ethernet();
    else if (h.window_showing(TWindow::communications))
        h.show_crell_options_comm();
    r.e.log_message("Crell Configuration received from V610");
}

void crell_config_set(TReply& r) {
    command_done(r.e);
    install(r.d.crell_config.received, r.c, r.d.crell_config.edited);
    r.e.log_message("Crell Configuration sent to V610");
}

void remote_debug(TReply& r) {
    copy_record(r.d.remote_debug_reply, r.data, r.len);
    r.d.remote_debug_reply_length = std::min(r.len, rec::kPacketBuffer);
    command_done(r.e);
    // The reply and its length are stored whether or not the window is open, and the window is
    // told only when it is showing.
    if (r.h.window_showing(TWindow::remote_debug)) r.h.take_remote_debug_text();
}

// ---------------------------------------------------------------- tables

struct THandlerEntry {
    // The command and the reply code together form the key. The same command may have several
    // rows, as the interface request has: one reply for physical interfaces and one for
    // communications, which marks a newer model.
    TCommandCode command;
    TReplyCode reply;
    THandler handle;
};

using C = TCommandCode;
using R = TReplyCode;

constexpr THandlerEntry kHandlers[] = {
    {C::request_registration, R::server_challenge, server_challenge},
    {C::server_response, R::acknowledge, registered},
    {C::delete_server, R::acknowledge, deregistered},
    {C::set_authorization_codes, R::acknowledge, acknowledged<kAuthorizationChanged>},
    {C::poll_serial_number, R::serial_number, serial_number},
    {C::set_physical_interfaces, R::acknowledge, physical_interfaces_set},
    {C::request_physical_interfaces, R::physical_interfaces, physical_interfaces},
    {C::request_physical_interfaces, R::communications, communications},
    {C::set_logical_port, R::acknowledge, logical_port_set},
    {C::request_logical_port, R::logical_port, logical_ports},
    {C::control, R::acknowledge, control_done},
    {C::set_global_programming, R::acknowledge, global_programming_set},
    {C::request_global_programming, R::global_programming, global_programming},
    {C::request_fixed_values, R::fixed_values, fixed_values},
    {C::set_manufacturer_area, R::acknowledge, manufacturer_area_set},
    {C::request_manufacturer_area, R::manufacturer_area, manufacturer_area},
    {C::request_status, R::status, status},
    {C::set_status_outputs, R::acknowledge, acknowledged<kStatusOutputSet>},
    {C::set_vco, R::acknowledge, vco_set},
    {C::pulse_sensor_lines, R::acknowledge, acknowledged<kSensorLinesPulsed>},
    {C::start_calibration, R::acknowledge, acknowledged<kCalibrationStartSent>},
    {C::stop_calibration, R::acknowledge, acknowledged<kCalibrationStopSent>},
    {C::request_routing_table, R::routing_table, routing_table},
    {C::request_thread_names, R::thread_names, thread_names},
    {C::request_gps_id, R::gps_id, gps_id},
    {C::cnp_message, R::cnp_reply, cnp_reply},
    {C::set_rtc, R::acknowledge, acknowledged<kRtcSet>},
    {C::set_opto_outputs, R::acknowledge, acknowledged<kOptoOutputsSet>},
    {C::set_operating_limits, R::acknowledge, operating_limits_set},
    {C::request_operating_limits, R::operating_limits, operating_limits},
    {C::set_sensor_control, R::acknowledge, sensor_control_set},
    {C::request_sensor_control, R::sensor_control, sensor_control},
    {C::send_user_message, R::acknowledge, user_message_sent},
    {C::request_calibration_results, R::calibration_results, calibration_results},
    {C::request_devices, R::device_list, device_list},
    {C::set_device_options, R::acknowledge, acknowledged<kDeviceOptionsSent>},
    {C::ping, R::ping, ping_reply},
    {C::set_communications, R::acknowledge, communications_set},
    {C::memory_write, R::acknowledge, memory_written},
    {C::request_memory, R::memory_contents, memory_contents},
    {C::erase_flash, R::acknowledge, flash_erased},
    {C::request_memory_info, R::memory_info, memory_info},
    {C::request_module_list, R::module_list, module_list},
    {C::set_advanced_interface, R::acknowledge, advanced_interface_set},
    {C::request_advanced_interface, R::advanced_interface, advanced_interface},
    {C::set_gps_parameters, R::acknowledge, gps_parameters_set},
    {C::request_gps_parameters, R::gps_parameters, gps_parameters},
    {C::set_schedules, R::acknowledge, schedules_set},
    {C::request_schedules, R::schedules, schedules},
    {C::set_auto_recenter, R::acknowledge, auto_recenter_set},
    {C::request_auto_recenter, R::auto_recenter, auto_recenter},
    {C::crell_dialout_control, R::acknowledge, acknowledged<kCrellDialOutSet>},
    {C::installer, R::acknowledge, acknowledged<kInstallerSent>},
    {C::quickview, R::quickview, quickview},
    {C::request_env_proc_config, R::env_proc_config, env_proc_config},
    {C::set_env_proc_config, R::acknowledge, env_proc_config_set},
    {C::env_proc_tunnel, R::env_proc_tunnel, env_proc_tunnel},
    {C::request_user_messages, R::user_messages, user_messages},
    {C::acp_tunnel, R::acp_tunnel, acknowledged<kAcpTunnelSent>},
};

// Every row pairs a command with a reply the shared table gives it.
constexpr bool rows_match_the_code_table() {
    // Runs while compiling, so a row whose reply does not belong to its command stops the build
    // instead of leaving a handler that is never reached.
    for (const THandlerEntry& h : kHandlers)
        if (!answers(h.command, h.reply)) return false;
    return true;
}
static_assert(rows_match_the_code_table());

struct TExtendedHandler {
    TExtendedCode subcode;
    THandler handle;
};

// Looked up by sub-code alone, because extended_handler has already checked the reply by then.
constexpr TExtendedHandler kExtendedHandlers[] = {
    {TExtendedCode::request_announcements, announcements},
    {TExtendedCode::set_announcements, announcements_set},
    {TExtendedCode::request_crell_config, crell_config},
    {TExtendedCode::set_crell_config, crell_config_set},
    {TExtendedCode::remote_debug, remote_debug},
};

// The sub-coded replies: the writes by the acknowledge, the reads by their
// second data word whatever the code.
const TExtendedHandler* extended_handler(const TReply& r, uint8_t code) {
    // An unknown sub-code has no expected reply, so nothing handles it and the command stays
    // waiting.
    const auto want = expected_extended_reply(TExtendedCode(r.c.subcode));
    if (!want) return nullptr;
    if (want->by_word) {
        // A reply too short to hold the second word is compared as 0xFFFF, so the word is never
        // read past the end of the data.
        const uint16_t w1 = r.len >= 4 ? be16(r.data + 2) : 0xFFFF;
        if (w1 != want->word) return nullptr;
    } else if (code != code_byte(want->reply)) {
        return nullptr;
    }
    for (const TExtendedHandler& x : kExtendedHandlers)
        if (x.subcode == want->subcode) return &x;
    return nullptr;
}

} // namespace

// Entry point for a reply to the current command. Errors come first, since they can answer any
// command and need no table row.
void dispatch_reply(TEngine& e) {
    const uint8_t code = reply_code(e);
    if (code == code_byte(TReplyCode::error)) {
        error_reply(e);
        return;
    }
    // Built once for all handlers. The command is copied here, while the data pointer and length
    // describe the reply as it stands in the engine.
    TReply r{e, e.s, e.d, e.hooks, e.ring.current(), reply_data(e), reply_length(e)};
    if (is(r.c, TCommandCode::extended)) {
        // Sub-coded commands never fall through to the main table. If no handler fits, the reply
        // is ignored and the command stays waiting.
        if (const TExtendedHandler* x = extended_handler(r, code)) x->handle(r);
        return;
    }
    // The first row that matches both codes handles the reply, so a pair should appear only once
    // in the table.
    for (const THandlerEntry& h : kHandlers)
        if (code_byte(h.command) == r.c.command && code_byte(h.reply) == code) {
            h.handle(r);
            return;
        }
    // Not the reply the waiting command expects: it stays waiting and is
    // resent after its time-out.
}
