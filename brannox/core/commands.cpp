#include "core/commands.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/timebase.h"
#include "common/vnppacket.h"
#include "core/engine.h"
#include "core/registration.h"
#include "core/slip.h"
#include "core/transport.h"
#include "platform/msgbox.h"
#include "status/model/genstat.h"
#include "status/model/msgrecv.h"

namespace {

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

uint8_t* request_body(TEngine& e) {
    return e.s.tx.data() + kSendHead + vnp::kHeaderSize;
}
const uint8_t* reply_data(const TEngine& e) {
    return e.s.rx.data() + vnp::kHeaderSize;
}
uint16_t reply_length(const TEngine& e) {
    return std::min<uint16_t>(be16(e.s.rx.data() + 6), vnp::kMaxData);
}
uint8_t reply_code(const TEngine& e) {
    return e.s.rx[4];
}
// The memory type of the pending memory read (bytes 6-7 of its request).
uint16_t memory_request_type(const TSessionGlobals& s) {
    return be16(s.memory_request.data() + 6);
}

bool push(TEngine& e, uint8_t code, uint8_t subcode, uint16_t key, uint16_t expected_length) {
    if (e.ring.full()) {
        // Refusing silently would leave a dialog waiting for a reply that
        // never comes; say what was not queued.
        e.log_message("ERROR: Command Queue Full, Command " + std::to_string(code) + " Not Queued");
        return false;
    }
    TQueuedCommand& c = e.ring.slots[size_t(e.ring.head)];
    c = TQueuedCommand{};
    c.command = code;
    c.subcode = subcode;
    c.key = key;
    c.expected = uint16_t(expected_length + kWireOverhead);
    e.ring.head = (e.ring.head + 1) % kRingSlots;
    return true;
}

template <typename Pred> bool any_pending(const TEngine& e, Pred p) {
    for (int i = 0; i < e.ring.pending(); ++i)
        if (p(e.ring.at(i))) return true;
    return false;
}

// The body queued with the command when it is whole, else the record.
template <size_t N> const uint8_t* queued_or(const TQueuedCommand& c, const TRecord<N>& r) {
    return c.has_body && c.body.size() == N ? c.body.data() : r.data();
}
template <size_t N> void install(TRecord<N>& dst, const TQueuedCommand& c, const TRecord<N>& r) {
    std::memcpy(dst.data(), queued_or(c, r), N);
}

// Copies min(length, size) bytes and zeroes the rest of the record.
template <size_t N> void copy_record(TRecord<N>& dst, const uint8_t* src, size_t length) {
    size_t n = std::min(length, N);
    std::memcpy(dst.data(), src, n);
    std::fill(dst.begin() + long(n), dst.end(), uint8_t(0));
}

void set_session(TEngine& e, SessionState st) {
    e.d.session_state = st;
}

// Applies one of the menu rules to the engine's menu state and tells the window.
template <typename Rule> void menus(TEngine& e, Rule rule) {
    rule(e.menus, e.menu_context());
    e.hooks.menus_changed();
}

} // namespace

void unregistered_look(TEngine& e) {
    e.s.registered = false;
    reset_unregistered_menus(e.menus);
    e.hooks.reset_unregistered_ui();
    e.hooks.menus_changed();
}

// ---------------------------------------------------------------- ring

bool queue_command(TEngine& e, uint8_t code, uint16_t expected_length) {
    if (any_pending(e, [&](const TQueuedCommand& c) { return c.command == code; })) return false;
    return push(e, code, 0, 0, expected_length);
}

bool queue_subcommand(TEngine& e, uint8_t subcode, uint16_t expected_length) {
    if (any_pending(
            e, [&](const TQueuedCommand& c) { return c.command == 105 && c.subcode == subcode; }))
        return false;
    return push(e, 105, subcode, 0, expected_length);
}

bool queue_keyed_command(TEngine& e, uint8_t code, uint16_t key, uint16_t expected_length) {
    if (any_pending(e, [&](const TQueuedCommand& c) { return c.command == code && c.key == key; }))
        return false;
    return push(e, code, 0, key, expected_length);
}

bool queue_command_with_body(TEngine& e, uint8_t code, uint16_t key,
                             const std::vector<uint8_t>& body, uint16_t expected_length) {
    const bool keyed = code == 23 || code == 80;
    if (any_pending(e, [&](const TQueuedCommand& c) {
            return c.command == code && (!keyed || c.key == key);
        }))
        return false;
    if (!push(e, code, 0, keyed ? key : 0, expected_length)) return false;
    TQueuedCommand& c = e.ring.slots[size_t((e.ring.head + kRingSlots - 1) % kRingSlots)];
    c.has_body = true;
    c.body = body;
    return true;
}

uint16_t reply_timeout_for(const TEngine& e, const TQueuedCommand& c, size_t output_queue) {
    const TSessionGlobals& s = e.s;
    const long lo = s.cmdtimeout, hi = s.cmdmaxto;
    const long mid = (lo + hi) / 2;
    const bool com = !s.network_link;
    const long link_term = com ? long(output_queue) + 600 : 576;
    const long bytes = long(c.sent) + long(c.expected) + link_term;
    long t;
    if (s.throughput_count >= 3) {
        int n = std::min<int>(s.throughput_count, kThroughputSamples);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += s.throughput[size_t(i)];
        double mean = sum / n;
        if (mean == 0) {
            t = mid;
        } else {
            // Round to nearest, halves to even.
            const int old = std::fegetround();
            std::fesetround(FE_TONEAREST);
            double r = std::nearbyint(double(bytes) / mean * 2.0);
            std::fesetround(old);
            t = long(std::min(r, 1.0e6)) + 1;
        }
        t *= long(e.d.retry_count) + 1;
    } else if (com) {
        long per = std::max<long>(1, long(s.baud) / 10);
        t = (bytes / per) * 2 + 1;
        if (t < mid) t = mid;
    } else {
        t = mid;
    }
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    switch (c.command) {
    case 20:
        if (e.d.session_state == SessionState::console_poll)
            t = 1;
        else if (!e.d.console_mode)
            t = 3;
        break;
    case 41:
    case 115:
        t += 10;
        break;
    case 56:
        t = 10;
        break;
    case 66:
        t += 20;
        break;
    case 95:
        t += 1;
        break;
    default:
        break;
    }
    return uint16_t(std::clamp<long>(t, 0, 0xFFFF));
}

static size_t com_output_queue(TEngine& e) {
    if (e.s.network_link || !e.link.com.is_open()) return 0;
    int n = 0;
    if (ioctl(e.link.com.fd(), TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return size_t(n);
}

void send_command(TEngine& e, uint16_t data_length) {
    e.s.engine_state = EngineState::waiting;
    TQueuedCommand& c = e.ring.current();
    c.send_time = seconds_since_2000();
    c.sent = uint16_t(data_length + kWireOverhead);
    e.s.reply_timeout = reply_timeout_for(e, c, com_output_queue(e));
    if (c.command != 31) {
        e.d.keepalive_seconds = 0;
        e.hooks.hide_keepalive_warning();
    }
    send_packet(e, data_length);
}

void command_done(TEngine& e) {
    TSessionGlobals& s = e.s;
    if (e.ring.empty()) {
        s.engine_state = EngineState::idle;
        e.d.retry_count = 0;
        return;
    }
    TQueuedCommand& c = e.ring.current();
    c.received = uint16_t(c.received + be16(s.rx.data() + 6) + kWireOverhead);
    double now = seconds_since_2000();
    if (now == c.send_time) now += 0.001;
    double elapsed = now - c.send_time;
    if (elapsed <= 0) elapsed = 0.001; // a clock step backwards must not give a negative rate
    s.throughput[s.throughput_next] = (double(c.received) + double(c.sent)) / elapsed;
    s.throughput_next = uint16_t((s.throughput_next + 1) % kThroughputSamples);
    if (s.throughput_count < kThroughputSamples) ++s.throughput_count;
    s.engine_state = EngineState::idle;
    e.d.retry_count = 0;
    e.ring.tail = (e.ring.tail + 1) % kRingSlots;
    if (e.ring.empty()) e.hooks.cancel_button(false);
}

void abort_command(TEngine& e) {
    if (e.s.engine_state != EngineState::waiting || e.ring.empty()) return;
    e.log_message("ERROR: Command Aborted");
    command_done(e);
    e.s.status_request_mask = 0;
    if (e.hooks.window_showing(TWindow::smu_please_wait)) e.hooks.hide_smu_please_wait();
}

void clear_command_queue(TEngine& e) {
    if (!e.ring.empty()) {
        // Commands dropped here would otherwise vanish without a trace.
        std::string codes;
        for (int i = 0; i < e.ring.pending(); ++i) {
            if (!codes.empty()) codes += ' ';
            codes += std::to_string(e.ring.at(i).command);
        }
        e.log_message("Command Queue Cleared, Dropped: " + codes);
    }
    e.s.engine_state = EngineState::idle;
    e.ring.head = e.ring.tail = 0;
    e.hooks.cancel_button(false);
}

void close_tcp_link(TEngine& e) {
    if (e.link.tcp && e.link.socket.valid()) e.link.socket.reset();
}

void link_failure(TEngine& e, EndReason reason, const std::string& text) {
    clear_command_queue(e);
    e.d.session_end_reason = reason;
    set_session(e, SessionState::not_registered);
    e.s.reregister_countdown = 60;
    close_tcp_link(e);
    unregistered_look(e);
    if (!text.empty()) e.log_message(text);
}

// ---------------------------------------------------------------- status

size_t max_request_data(const TEngine& e) {
    return e.s.network_link ? size_t(vnp::kMaxData) : slip::kMaxPacket - vnp::kHeaderSize;
}

std::string error_reply_text(uint16_t code, uint8_t failed_command) {
    switch (code) {
    case 0:
        return failed_command == 66 ? "ERROR: Remote Flash Erase disabled in V610"
                                    : "ERROR: No Permission";
    case 1:
        return "ERROR: Port in Use";
    case 2:
        return "ERROR: Server Not Registered";
    case 3:
        return "ERROR: Invalid Authorization Code";
    case 4:
        return "ERROR: Parameter Error";
    case 5:
        return "ERROR: Structure Not Valid";
    case 6:
        return "ERROR: Command only valid on Control Port";
    case 7:
        return "ERROR: Command only valid on Special Port";
    case 8:
        return "WARNING: Memory Operation already in progress";
    case 9:
        return "ERROR: Calibration in Progress";
    case 10:
        return "ERROR: Data not yet available";
    case 11:
        return "ERROR: Command only valid on Console or IRDA";
    case 12:
        return "ERROR: Memory Erase or Write Error";
    case 13:
        return "ERROR: Sensor Control Operation in Progress";
    default:
        return "";
    }
}

std::string interface_name(uint16_t key) {
    switch (key) {
    case 0:
        return "Serial 1";
    case 1:
        return "Serial 2";
    case 3:
        return "Ethernet";
    default:
        return "Unknown";
    }
}

void update_config_menus(TEngine& e) {
    menus(e, [](TMenuState& m, const TMenuContext& c) { update_config_menus(m, c); });
}

// ---------------------------------------------------------------- builder

namespace {

// Writes the body of the current command into the send area and sends it.
// Returns false for a code that has no request.
enum class Built { sent, unknown, too_long };

Built build_request(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TQueuedCommand& c = e.ring.current();
    uint8_t* b = request_body(e);
    bool too_long = false;
    auto body = [&](const uint8_t* src, size_t n) {
        // A body the link cannot carry would be resent for ever.
        if (n > max_request_data(e)) {
            too_long = true;
            return;
        }
        std::memcpy(b, src, n);
        send_command(e, uint16_t(n));
    };
    auto word = [&](uint16_t v) {
        put_be16(b, v);
        send_command(e, 2);
    };
    const size_t port = std::min<size_t>(c.key, 3);
    switch (c.command) {
    case 16:
        body(s.serial_number.data(), 8);
        break;
    case 17:
        body(s.registration_answer.data(), 48);
        break;
    case 18:
        body(s.serial_number.data(), 8);
        break;
    case 19:
        s.config_unsaved = true;
        body(d.authorization_codes.data(), 56);
        break;
    case 20:
        body(s.poll_body.data(), 4);
        break;
    case 21:
        s.config_unsaved = true;
        body(queued_or(c, d.physical_interfaces.edited), 56);
        break;
    case 23: {
        const uint8_t* r = queued_or(c, d.data_ports[port].edited);
        if (!(be16(r + 2) & 0x8000)) s.config_unsaved = true;
        body(r, 52);
        break;
    }
    case 24:
        word(c.key);
        break;
    case 25:
        word(c.has_body && c.body.size() == 2 ? be16(c.body.data()) : d.control_flags);
        break;
    case 26:
        body(queued_or(c, d.global_programming.edited), 160);
        break;
    case 29:
        if (!d.newer_model) s.config_unsaved = true;
        body(d.manufacturer_area.edited.data(), 88);
        break;
    case 31:
        put_be32(b, s.status_request_mask);
        send_command(e, 4);
        break;
    case 32:
        body(d.status_outputs.data(), 4);
        break;
    case 33:
        body(d.vco.data(), 4);
        break;
    case 34:
        body(d.pulse.data(), std::min<size_t>(d.pulse_length, d.pulse.size()));
        break;
    case 35:
        body(d.calibration_start.data(), 36);
        break;
    case 41:
        body(d.cnp_message.data(), d.cnp_message_length);
        break;
    case 42:
        body(d.rtc.data(), 8);
        break;
    case 43:
        body(d.opto_outputs.data(), 2);
        break;
    case 44:
        s.config_unsaved = true;
        body(d.operating_limits.edited.data(), 20);
        break;
    case 46:
        body(d.sensor_control.edited.data(), 32);
        break;
    case 48:
        body(s.user_message.data(), 84);
        break;
    case 55:
        body(d.device_options.data(), 4);
        break;
    case 56:
        ++s.ping_counter;
        put_be16(b, 0);
        put_be16(b + 2, s.ping_counter);
        s.ping_send_time = seconds_since_2000();
        send_command(e, 4);
        break;
    case 57:
        s.config_unsaved = true;
        body(d.communications.edited.data(), 500);
        break;
    case 64:
        body(d.memory_write.body.data(), d.memory_write.length);
        break;
    case 65:
        body(s.memory_request.data(), 24);
        break;
    case 66:
        body(d.flash_erase.data(), 4);
        break;
    case 68:
        word(d.module_start_index);
        break;
    case 80:
        body(d.advanced_interfaces[port].edited.data(), 180);
        break;
    case 81:
        word(c.key);
        break;
    case 82:
        body(d.gps_parameters.edited.data(), 116);
        break;
    case 84:
        body(d.schedules.edited.data(), 444);
        break;
    case 87:
        body(d.auto_recenter.edited.data(), 32);
        break;
    case 89:
        body(d.crell_dialout_control.data(), 4);
        break;
    case 94:
        body(d.installer.data(), 16);
        break;
    case 95:
        body(d.quickview_request.data(), 6);
        break;
    case 105:
        switch (c.subcode) {
        case 1:
        case 4:
            put_be16(b, c.subcode);
            put_be16(b + 2, 0);
            send_command(e, 4);
            break;
        case 2:
            put_be16(d.announcements.edited.data(), 2);
            put_be16(d.announcements.edited.data() + 2, 0);
            body(d.announcements.edited.data(), 104);
            break;
        case 5:
            put_be16(d.crell_config.edited.data(), 5);
            put_be16(d.crell_config.edited.data() + 2, 0);
            body(d.crell_config.edited.data(), 244);
            break;
        case 6:
            put_be16(d.remote_debug.data(), 6);
            put_be16(d.remote_debug.data() + 2, 0);
            body(d.remote_debug.data(), size_t(be16(d.remote_debug.data() + 6)) + 8);
            break;
        default:
            return Built::unknown;
        }
        break;
    case 114:
        s.config_unsaved = true;
        body(d.env_proc_config.edited.data(), 276);
        break;
    case 115:
        body(d.env_proc_tunnel.data(), be16(d.env_proc_tunnel.data()));
        break;
    case 116:
        word(d.user_message_queue_word);
        break;
    case 117:
        body(d.acp_tunnel.data(), 12);
        break;
    case 22:
    case 27:
    case 28:
    case 30:
    case 36:
    case 37:
    case 39:
    case 40:
    case 45:
    case 47:
    case 53:
    case 54:
    case 67:
    case 83:
    case 85:
    case 88:
    case 113:
        send_command(e, 0);
        break;
    default:
        return Built::unknown;
    }
    return too_long ? Built::too_long : Built::sent;
}

// ---------------------------------------------------------------- dispatcher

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
    const bool inputs = status_inputs_generated(s.global_programming_received.data());
    menus(e, [&](TMenuState& m, const TMenuContext& c) {
        menus_on_general_status(m, c, inputs, g[6]);
    });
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
    size_t count = std::min<size_t>(be16(p), max_entries);
    size_t want = std::min(head + count * entry, block_len);
    copy_record(dst, p, want);
}

void status_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    const uint8_t* data = reply_data(e);
    const TStatusReplyLayout r = step_status_reply(data, reply_length(e));
    const uint32_t asked = s.status_request_mask;
    if (r.user_message) {
        h.hide_user_message();
        copy_record(s.user_message, data + 4, rec::kUserMessage);
        const TUserMessageView m = user_message_view(s.user_message.data());
        e.log_message(m.log_line);
        h.show_user_message(s.window_caption_prefix + " User Message", m.text,
                            s.popup_user_messages);
    }
    if (r.data_port_change) {
        e.log_message("Data Port Change");
        queue_keyed_command(e, 24, kAllDataPorts, 208);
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
            copy_record(s.interface_status, p, len);
            h.refresh_interface_status();
            break;
        case 16:
            copy_record(s.crell_dialer_status, p, len);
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
        received |= status_bit(b.bit);
        s.status_request_mask &= ~status_bit(b.bit);
    }
    command_done(e);
    // Blocks asked for and missing are asked for again at once, but a block the
    // datalogger never delivers must not hold the regular poll off for good.
    uint32_t dropped = 0;
    s.status_request_mask = e.status_retries.after_reply(asked, received, dropped);
    for (int bit = 0; bit < kStatusBlocks; ++bit)
        if (dropped & status_bit(bit)) e.log_message(block_given_up_text(bit));
    if (s.status_request_mask != 0) {
        queue_command(e, 31, status_reply_length(s.status_request_mask));
    } else if (!s.status_complete) {
        menus(e, menus_on_first_status);
        s.status_complete = true;
        d.tokens_stale = true; // the first opening of a data port reads its tokens
        set_session(e, SessionState::operating);
        h.reopen_status_windows();
    }
    h.repaint_indicators();
}

void interface_reply_common(TEngine& e) {
    TEngineHooks& h = e.hooks;
    if (e.d.startup_reads_wanted) queue_startup_reads(e);
    if (e.d.session_state == SessionState::console_registering) {
        h.console_continue();
        return;
    }
    if (e.s.broadcast) set_session(e, SessionState::registered_no_status);
    menus(e, menus_on_interfaces);
}

void advanced_interface_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    const uint16_t key = e.ring.current().key;
    const uint8_t* data = reply_data(e);
    const size_t len = reply_length(e);
    command_done(e);
    if (d.clone_editor_active) {
        h.store_clone_data_port(data, len, key);
        return;
    }
    e.log_message(interface_name(key) + " Advanced Interface Received");
    if (key > 3) return;
    auto& rec = d.advanced_interfaces[key];
    copy_record(rec.received, data, len);
    if (system_software_version(s) > 331) {
        // The power setting: last byte of the 38th word, in 1/256.
        d.advanced_power_percent[key] = uint8_t(std::lround(rec.received[75] / 2.56));
    }
    if (d.adv_for_authorization) {
        rec.edited = rec.received;
        if (key == 3) {
            d.adv_for_authorization = false;
            d.deferred_dialog = DeferredDialog::authorization_codes;
        }
    } else if (d.crell_control_pending && d.pending_interface_key == key) {
        d.crell_control_pending = false;
        if (s.expert_mode) d.deferred_dialog = DeferredDialog::crell_power;
    } else if (d.dialout_control_pending && d.pending_interface_key == key) {
        d.dialout_control_pending = false;
        d.deferred_dialog = DeferredDialog::dial_out_control;
    } else if (d.port_selector == 1 && (fixed_values_flags(s) & 0x0040)) {
        if (key <= 1 && (rec.received[179] >> 4) == 8)
            e.enable_menu_item(key == 0 ? "mn_ep1" : "mn_ep2");
    } else if (!d.builder_running) {
        if (key == 0)
            d.deferred_dialog = DeferredDialog::advanced_serial1;
        else if (key == 1)
            d.deferred_dialog = DeferredDialog::advanced_serial2;
        else if (key == 3)
            d.deferred_dialog = DeferredDialog::advanced_ethernet;
        d.storage_config_read = false;
    }
}

void error_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    const uint16_t code = reply_length(e) >= 2 ? be16(reply_data(e)) : 0xFFFF;
    const TQueuedCommand c = e.ring.current();
    if (code == 8) {
        // The command stays waiting and goes again after its time-out.
        e.log_message(error_reply_text(8, c.command));
        return;
    }
    command_done(e);
    if (code > 13) return;
    e.log_message(error_reply_text(code, c.command));
    const bool modem = !s.network_link && d.modem;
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
        if (c.command == 65) {
            const uint16_t type = memory_request_type(s);
            if (type == s.data_port_index + 1) {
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
        if (c.command == 66 || (c.command == 64 && d.memory_write.memory_type == 0))
            h.show_flash_error(c.command);
        break;
    default:
        break;
    }
}

void dispatch_reply(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    TEngineHooks& h = e.hooks;
    const uint8_t code = reply_code(e);
    if (code == 162) {
        error_reply(e);
        return;
    }
    const TQueuedCommand c = e.ring.current();
    const uint8_t* data = reply_data(e);
    const size_t len = reply_length(e);
    auto expect = [&](uint8_t want) { return code == want; };
    auto done_log = [&](const std::string& text) {
        command_done(e);
        e.log_message(text);
    };
    const size_t port = std::min<size_t>(c.key, 3);
    switch (c.command) {
    case 16:
        if (!expect(161)) return;
        if (answer_challenge(e, data, len)) {
            command_done(e);
            queue_command(e, 17, 0);
        } else {
            command_done(e); // no answer without a random client value
        }
        break;
    case 17: {
        if (!expect(160)) return;
        command_done(e);
        std::string caption = "Brannox V610 Setup & Control - Station " + s.station_name + " (" +
                              ip_to_text(s.target_address) + ")";
        h.set_titles(caption, s.station_name + "-" + s.port_short_name);
        s.registered = true;
        h.hide_dial_window();
        queue_first_reads(e);
        break;
    }
    case 18:
        if (!expect(160)) return;
        command_done(e);
        if (d.session_state == SessionState::console_reregister) {
            turn_to_configuration_port(e);
            set_session(e, SessionState::registering);
            s.link_timer = 0;
            start_registration(e);
        } else {
            set_session(e, SessionState::not_registered);
            s.reregister_countdown = 60;
            unregistered_look(e);
            close_tcp_link(e);
            if (d.session_end_reason == EndReason::program_exit) h.close_main_window();
        }
        break;
    case 19:
        if (expect(160)) done_log("Authorization Code changed");
        break;
    case 20:
        if (!expect(163)) return;
        if (d.console_mode) {
            command_done(e);
            h.console_poll_reply(data, len);
        } else {
            h.add_poll_row(data, len); // stays waiting for more replies
        }
        break;
    case 21:
        if (!expect(160)) return;
        install(d.physical_interfaces.received, c, d.physical_interfaces.edited);
        done_log("Configuration Set in V610");
        break;
    case 22:
        if (expect(164)) {
            copy_record(d.physical_interfaces.received, data, len);
            done_log("Interface Programming Received");
            interface_reply_common(e);
        } else if (expect(180)) {
            copy_record(d.communications.received, data, len);
            d.newer_model = true;
            done_log("V615 Communications Programming Received");
            interface_reply_common(e);
        }
        break;
    case 23:
        if (!expect(160)) return;
        install(d.data_ports[port].received, c, d.data_ports[port].edited);
        d.cached_port_word[port] = be16(d.data_ports[port].received.data() + 4);
        done_log("Data Port " + std::to_string(port + 1) + " Programming Changed on V610");
        break;
    case 24: {
        if (!expect(165)) return;
        menus(e, [](TMenuState& m, const TMenuContext&) { menus_on_data_ports(m); });
        size_t off = 0;
        // Records are taken while whole ones remain (a cut record is not copied).
        while (off + rec::kLogicalPort <= len) {
            const uint8_t* r = data + off;
            uint16_t pn = be16(r);
            e.log_message("Data Port " + std::to_string(pn + 1) + " Programming Received");
            if (pn <= 3) {
                auto& dst = d.data_ports[pn].received;
                std::memcpy(dst.data(), r, rec::kLogicalPort);
                put_be16(dst.data() + 2, uint16_t(be16(dst.data() + 2) & 0x7FFF));
                d.cached_port_word[pn] = be16(dst.data() + 4);
                if (pn == s.data_port_index) {
                    h.refresh_data_port_status(pn);
                    h.load_data_port_tab();
                }
            }
            off += rec::kLogicalPort;
        }
        command_done(e);
        break;
    }
    case 25:
        if (!expect(160)) return;
        {
            uint16_t flags =
                c.has_body && c.body.size() == 2 ? be16(c.body.data()) : d.control_flags;
            done_log(flags != 0 ? "Operation Set in V610" : "Command Timeout Reset in V610");
            if (flags & 1) s.config_unsaved = false;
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
        break;
    case 26:
        if (!expect(160)) return;
        command_done(e);
        install(d.global_programming.received, c, d.global_programming.edited);
        s.global_programming_received = d.global_programming.received;
        e.log_message("Global Programming sent to V610");
        if (d.session_state == SessionState::console_writing) h.console_continue();
        break;
    case 27:
        if (!expect(166)) return;
        copy_record(s.global_programming_received, data, len);
        copy_record(d.global_programming.received, data, len);
        done_log("Global Programming Received");
        menus(e, [](TMenuState& m, const TMenuContext&) { menus_on_global_programming(m); });
        break;
    case 28: {
        if (!expect(167)) return;
        copy_record(s.fixed_values, data, len);
        e.log_message("Fixed Values Received");
        uint16_t flags = fixed_values_flags(s);
        if (flags & 0x0100) d.newer_model = true;
        if (flags & 0x0200) d.acp_present = true;
        menus(e, menus_on_fixed_values);
        command_done(e);
        if (d.startup_reads_wanted) queue_startup_reads(e);
        if (d.port_selector == 1 && (flags & 0x0040)) {
            queue_keyed_command(e, 81, 0, 180);
            queue_keyed_command(e, 81, 1, 180);
        }
        break;
    }
    case 29:
        if (!expect(160)) return;
        command_done(e);
        d.manufacturer_area.received = d.manufacturer_area.edited;
        e.log_message("Manufacturer's area set in V610");
        break;
    case 30:
        if (!expect(168)) return;
        copy_record(d.manufacturer_area.received, data, len);
        // The property tag: the signed 32-bit word at offset 72.
        e.log_message("Manufacturer's Data Received, Property Tag=" +
                      std::to_string(int32_t(be32(d.manufacturer_area.received.data() + 72))));
        menus(e, menus_on_manufacturer_area);
        command_done(e);
        if (d.session_state == SessionState::console_registered) h.console_continue();
        break;
    case 31:
        if (!expect(169)) return;
        status_reply(e);
        break;
    case 32:
        if (expect(160)) done_log("Status Output Set in V610");
        break;
    case 33:
        if (!expect(160)) return;
        if (be16(d.vco.data() + 2) == 0) std::memcpy(s.general_status.data() + 38, d.vco.data(), 2);
        done_log("VCO Set in V610");
        break;
    case 34:
        if (expect(160)) done_log("Sensor Control Line(s) pulsed");
        break;
    case 35:
        if (expect(160)) done_log("Calibration Start sent to V610");
        break;
    case 36:
        if (expect(160)) done_log("Calibration Stop sent to V610");
        break;
    case 37:
        if (!expect(170)) return;
        command_done(e);
        copy_record(s.routing_table, data, len);
        s.route_count = int(std::min(len / rec::kRoute, rec::kMaxRoutes));
        if (!s.routing_refresh_pending) h.refresh_routing_table();
        break;
    case 39:
        if (!expect(171)) return;
        command_done(e);
        copy_record(d.thread_names, data, len);
        d.thread_name_count = int(std::min(len / rec::kThreadName, rec::kMaxThreads));
        h.set_thread_names();
        e.log_message("Thread Names Received");
        break;
    case 40:
        if (!expect(172)) return;
        command_done(e);
        copy_record(s.gps_id, data, len);
        menus(e, [](TMenuState& m, const TMenuContext&) { menus_on_gps_id(m); });
        e.log_message("GPS Receiver ID Received");
        break;
    case 41:
        if (!expect(173)) return;
        copy_record(d.cnp_reply, data, len);
        command_done(e);
        if (h.window_showing(TWindow::aux_ad_editor_waiting))
            h.edit_aux_ad_config(int(len));
        else if (h.window_showing(TWindow::smu_dialog_waiting))
            h.handle_smu_reply(int(len));
        else if (h.window_showing(TWindow::cnp_message))
            h.show_cnp_reply(int(len));
        break;
    case 42:
        if (expect(160)) done_log("RTC Set in V610");
        break;
    case 43:
        if (expect(160)) done_log("Opto-Outputs set in V610");
        break;
    case 44:
        if (!expect(160)) return;
        command_done(e);
        d.operating_limits.received = d.operating_limits.edited;
        e.log_message("Operating Limits set in V610");
        break;
    case 45:
        if (!expect(174)) return;
        copy_record(d.operating_limits.received, data, len);
        command_done(e);
        menus(e, [](TMenuState& m, const TMenuContext& c) {
            menus_on_operating_limits(m);
            update_config_menus(m, c);
        });
        break;
    case 46:
        if (!expect(160)) return;
        d.sensor_control.received = d.sensor_control.edited;
        s.sensor_control_received = d.sensor_control.edited;
        done_log("Sensor Control set");
        break;
    case 47:
        if (!expect(175)) return;
        copy_record(d.sensor_control.received, data, len);
        copy_record(s.sensor_control_received, data, len);
        menus(e, menus_on_sensor_control);
        command_done(e);
        break;
    case 48:
        if (expect(160)) command_done(e);
        break;
    case 53:
        if (!expect(178)) return;
        command_done(e);
        copy_record(d.digitizer_calibration, data, len);
        h.show_digitizer_calibration();
        break;
    case 54:
        if (!expect(179)) return;
        command_done(e);
        copy_record(s.cnp_devices, data, len);
        s.cnp_device_count = int(std::min(len / rec::kCnpDevice, rec::kMaxCnpDevices));
        h.show_cnp_devices();
        break;
    case 55:
        if (expect(160)) done_log("New Device Options sent to V610");
        break;
    case 56:
        if (!expect(56)) return;
        command_done(e);
        h.show_ping_result(false);
        break;
    case 57:
        if (!expect(160)) return;
        d.communications.received = d.communications.edited;
        done_log("Communications Set in V610");
        break;
    case 64:
        if (!expect(160)) return;
        command_done(e);
        if (d.eeprom_test_active) {
            h.write_next_eeprom_segment();
        } else {
            uint8_t type = d.memory_write.memory_type;
            if (type == 0)
                h.write_next_flash_chunk();
            else if (type >= 1 && type <= 4 && type == s.data_port_index + 1)
                h.send_next_token_segment();
            else if (type == 5)
                h.send_next_web_segment();
        }
        break;
    case 65: {
        if (!expect(184)) return;
        command_done(e);
        const uint16_t type = memory_request_type(s);
        if (d.session_state == SessionState::token_read && type == s.data_port_index + 1) {
            h.store_token_segment(data, len);
        } else if (d.clone_transfer_running) {
            h.receive_clone_segment(data, len);
        } else if (type < 18) {
            if (type == 17 && d.ppp_trace)
                h.take_ppp_trace(data, len);
            else if (h.window_showing(TWindow::packet_memory_debug))
                h.take_packet_memory(data, len);
            else if (d.eeprom_test_active)
                h.verify_eeprom_block(data, len);
            else
                h.show_memory_contents(data, len);
        }
        break;
    }
    case 66:
        if (!expect(160)) return;
        command_done(e);
        h.erase_next_flash_sector();
        break;
    case 67:
        if (!expect(185)) return;
        copy_record(d.memory_information, data, len);
        d.memory_information_count = int(len / rec::kMemInfoEntry);
        menus(e, [](TMenuState& m, const TMenuContext&) { menus_on_memory_info(m); });
        command_done(e);
        break;
    case 68:
        if (!expect(186)) return;
        copy_record(d.module_list_head, data, std::min(len, rec::kModuleListHead));
        if (len > rec::kModuleListHead)
            copy_record(d.module_list, data + rec::kModuleListHead, len - rec::kModuleListHead);
        else
            d.module_list.fill(0);
        command_done(e);
        h.take_module_list(int(len));
        break;
    case 80:
        if (!expect(160)) return;
        command_done(e);
        d.advanced_interfaces[port].received = d.advanced_interfaces[port].edited;
        e.log_message(interface_name(c.key) + " Advanced Interface Set");
        break;
    case 81:
        if (!expect(192)) return;
        advanced_interface_reply(e);
        break;
    case 82:
        if (!expect(160)) return;
        command_done(e);
        d.gps_parameters.received = d.gps_parameters.edited;
        e.log_message("GPS Configuration Set");
        break;
    case 83:
        if (!expect(193)) return;
        command_done(e);
        copy_record(d.gps_parameters.received, data, len);
        if (!d.clone_editor_active && !d.builder_running)
            d.deferred_dialog = DeferredDialog::gps_configuration;
        break;
    case 84:
        if (!expect(160)) return;
        done_log("Schedules Set");
        if (h.window_showing(TWindow::firmware_waiting)) h.offer_reboot_after_flash();
        break;
    case 85:
        if (!expect(194)) return;
        copy_record(d.schedules.received, data, len);
        command_done(e);
        if (d.schedule_check_pending || h.window_showing(TWindow::firmware_waiting)) {
            d.schedule_check_pending = false;
            h.offer_schedule_erase();
        } else {
            h.show_schedules();
        }
        break;
    case 87:
        if (!expect(160)) return;
        command_done(e);
        d.auto_recenter.received = d.auto_recenter.edited;
        e.log_message("Automatic Recentering Configuration Set");
        break;
    case 88:
        if (!expect(196)) return;
        command_done(e);
        copy_record(d.auto_recenter.received, data, len);
        if (d.config_save_running)
            h.save_config_sections();
        else
            d.deferred_dialog = DeferredDialog::auto_recenter;
        break;
    case 89:
        if (expect(160)) done_log("Crell or DialOut Control Set");
        break;
    case 94:
        if (expect(160)) done_log("Installer Command sent to V610");
        break;
    case 95:
        if (!expect(202)) return;
        copy_record(d.quickview, data, len);
        command_done(e);
        h.take_quickview_data();
        break;
    case 105: {
        const uint16_t w1 = len >= 4 ? be16(data + 2) : 0xFFFF;
        switch (c.subcode) {
        case 1:
            if (w1 != 0) return;
            copy_record(d.announcements.received, data, len);
            command_done(e);
            if (!d.clone_editor_active && !d.builder_running) h.load_announcements();
            break;
        case 2:
            if (!expect(160)) return;
            command_done(e);
            d.announcements.received = d.announcements.edited;
            e.log_message("Announcements sent to V610");
            if (h.clone_writing()) h.write_next_dp_tokens();
            break;
        case 4:
            if (w1 != 3) return;
            copy_record(d.crell_config.received, data, len);
            command_done(e);
            d.storage_config_read = true;
            d.crell_config.edited = d.crell_config.received;
            if (h.window_showing(TWindow::advanced_serial))
                h.show_crell_options_serial();
            else if (h.window_showing(TWindow::advanced_ethernet))
                h.show_crell_options_ethernet();
            else if (h.window_showing(TWindow::communications))
                h.show_crell_options_comm();
            e.log_message("Crell Configuration received from V610");
            break;
        case 5:
            if (!expect(160)) return;
            command_done(e);
            d.crell_config.received = d.crell_config.edited;
            e.log_message("Crell Configuration sent to V610");
            break;
        case 6:
            if (w1 != 7) return;
            copy_record(d.remote_debug_reply, data, len);
            command_done(e);
            if (h.window_showing(TWindow::remote_debug)) h.take_remote_debug_text();
            break;
        default:
            return;
        }
        break;
    }
    case 113:
        if (!expect(209)) return;
        copy_record(d.env_proc_config.received, data, len);
        e.log_message("Environmental Processor Configuration Received");
        command_done(e);
        s.env_proc_config_read = true;
        break;
    case 114:
        if (!expect(160)) return;
        command_done(e);
        d.env_proc_config.received = d.env_proc_config.edited;
        e.log_message("Environmental Processor Configuration sent to V610");
        break;
    case 115:
        if (!expect(210)) return;
        copy_record(d.env_proc_tunnel_reply, data, len);
        command_done(e);
        h.handle_env_proc_tunnel_reply(int(len));
        break;
    case 116: {
        if (!expect(211)) return;
        const uint16_t w0 = len >= 2 ? be16(data) : 0;
        size_t n = len >= 4 ? be16(data + 2) : 0;
        // Entries are taken only as far as the reply holds them.
        n = std::min(n, (len >= 4 ? len - 4 : 0) / rec::kUserMessage);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* m = data + 4 + i * rec::kUserMessage;
            std::string addr = ip_to_text(uint32_t(m[0]) | uint32_t(m[1]) << 8 |
                                          uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24);
            std::string text(reinterpret_cast<const char*>(m + 5), std::min<size_t>(m[4], 79));
            e.log_message("Msg From " + addr + ":" + text);
        }
        command_done(e);
        if (w0 & 1) {
            d.user_message_queue_word = 1;
            queue_command(e, 116, 340);
        }
        break;
    }
    case 117:
        if (expect(212)) done_log("ACP Tunneled Message Sent");
        break;
    default:
        break;
    }
}

void handle_timeout(TEngine& e) {
    TSessionGlobals& s = e.s;
    TQueuedCommand& c = e.ring.current();
    if (s.discovery_poll_running && c.command == 20) {
        // The next poll round, until the poll maximum is passed.
        uint16_t round = uint16_t(be16(s.poll_body.data() + 2) + 1);
        put_be16(s.poll_body.data() + 2, round);
        if (round <= s.discovery_poll_max) {
            s.engine_state = EngineState::send;
        } else {
            command_done(e);
            s.discovery_poll_running = false;
            e.hooks.finish_poll();
        }
        return;
    }
    if (c.command == 56) {
        command_done(e);
        e.hooks.show_ping_result(true);
        return;
    }
    s.engine_state = EngineState::send;
    if (e.d.retry_count < 10) ++e.d.retry_count;
    ++s.cmd_timeouts;
    e.counters_changed();
    e.hooks.cancel_button(true);
    if (s.show_retries) e.log_message("Retry of command type " + hex2(c.command));
}

} // namespace

void command_tick(TEngine& e) {
    TSessionGlobals& s = e.s;
    if (s.packet_received) {
        ++s.total_packets;
        e.counters_changed();
    }
    if (s.engine_state == EngineState::waiting && s.reply_timeout == 0 && !e.ring.empty())
        handle_timeout(e);
    if (s.engine_state == EngineState::send) {
        if (e.ring.empty()) {
            s.engine_state = EngineState::idle;
        } else if (Built r = build_request(e); r != Built::sent) {
            // A code without a request, or a body the link cannot carry,
            // would block the ring for good.
            const std::string code = std::to_string(e.ring.current().command);
            e.log_message(r == Built::unknown
                              ? "ERROR: Unknown Command " + code + " Dropped"
                              : "ERROR: Command " + code + " Too Long for this Link, Dropped");
            e.ring.tail = (e.ring.tail + 1) % kRingSlots;
            s.engine_state = EngineState::idle;
            if (e.ring.empty()) e.hooks.cancel_button(false);
        }
    } else if (s.engine_state == EngineState::waiting && s.packet_received) {
        const uint16_t ack = be16(s.rx.data() + 10);
        if (ack == s.expected_ack) {
            dispatch_reply(e);
        } else {
            ++s.out_of_window;
            e.counters_changed();
            if (s.show_retries)
                e.log_message("GOT=" + std::to_string(ack) +
                              " EXPECT=" + std::to_string(s.expected_ack));
        }
    }
    if (s.engine_state == EngineState::idle && !e.ring.empty()) s.engine_state = EngineState::send;
}
