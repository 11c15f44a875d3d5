/*
 * Runs a session with the V610 from loaded settings to de-registration. load_station() must come
 * first, since confirm_registration() uses its base port, serial number and interface addresses to
 * choose a target and open the link; begin_session() then starts the handshake. After that two
 * timers do the work: poll_step() moves packets and commands, and ms100_step() turns elapsed time
 * into ticks, every tenth of which runs one_second(). The session state in the device block ties
 * them together, as each tick looks at it to decide on time-outs, token clean-up or closing.
 * Windows are reached through the hooks.
 */
#include "brannox/core/engine.h"

#include <algorithm>
#include <cstring>

#include "brannox/core/registration.h"
#include "brannox/core/transport.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/msgbox.h"

namespace {
constexpr int64_t kTickMs = 100;
constexpr int kMaxCatchUpTicks = 36000; // one hour of ticks per call at most
} // namespace

// The two blocks and the hooks are held by reference and must outlive the engine, whose destructor
// still closes the link through them. The blocks must also be initialised beforehand, because the
// log formats and the first menu state are taken from them here.
TEngine::TEngine(TSessionGlobals& s_, TDeviceGlobals& d_, TEngineHooks& hooks_)
    : s(s_), d(d_), hooks(hooks_) {
    log.on_line = [this](const std::string& line) { hooks.log_line(line); };
    log.set_formats(s.dateformat, s.timeformat);
    menus = initial_menu_state(menu_context());
}

TMenuContext TEngine::menu_context() const {
    TMenuContext c;
    c.special = d.port_selector == 1;
    c.broadcast = s.broadcast;
    c.newer_model = d.newer_model;
    c.expert_mode = s.expert_mode;
    c.builder_mode = d.builder_mode;
    c.factory_mode = s.factory_mode;
    c.remote_debug_allowed = s.remote_debug_allowed;
    c.eeprom_test_allowed = s.eeprom_test_allowed;
    c.serial_link = !s.network_link;
    c.fixed_flags = fixed_values_flags(s);
    c.aux_board_word = be16(s.fixed_values.data() + 20);
    c.system_version = system_software_version(s);
    return c;
}

void TEngine::enable_menu_item(const std::string& name, bool enabled) {
    menus[name].enabled = enabled;
    hooks.menus_changed();
}

TEngine::~TEngine() {
    ::close_link(*this);
}

// ---------------------------------------------------------------- station

void TEngine::load_station(const TStationSettings& st, const std::string& station_id,
                           const std::string& working_dir, const std::string& station_dir) {
    const TComlinkSettings& c = st.comlink;
    s.station_id = station_id;
    s.station_name = station_id.substr(0, 5);
    s.working_dir = working_dir;
    s.station_dir = station_dir;
    s.cmdtimeout = uint16_t(c.cmdtimeout);
    s.cmdmaxto = uint16_t(c.cmdmaxto);
    s.base_port = uint16_t(c.baseport);
    s.infrared = c.infrared;
    s.baud = uint32_t(c.baud);
    s.rts_flow = c.iflow;
    s.cts_flow = c.oflow;
    d.tcp_tunnel = c.tcp;
    d.custom_index = c.usecustom;
    d.port_selector = c.special ? 1 : 0;
    s.broadcast = c.broadcast;
    d.com_port = c.myphy;
    // Modem dial-out is not part of this program: a station stored with it
    // registers over the direct serial line instead.
    d.modem = false;
    if (c.serialmode == 1 && c.myphy != 0)
        log_message("Modem dial-out is not available, COM" + std::to_string(c.myphy) +
                    " is used as a direct serial line");
    // Physical port 0 stands for the network; other values are COM port numbers.
    s.network_link = c.myphy == 0;
    put_be64(s.serial_number.data(), c.v610sn);
    d.pc_serial_address =
        c.slipip == 0 || c.slipip == kNoAddress ? parse_dotted_ip("10.172.53.5") : c.slipip;
    // The third slot is a gap, so serial 1, serial 2 and Ethernet sit at 0, 1 and 3, the values
    // confirm_registration() puts in interface_index.
    s.interface_addresses = {c.v610ser1, c.v610ser2, "", c.v610eth};
    s.interface_index = uint16_t(c.v610phy);
    s.status_interval = st.main.statint;
    s.dateformat = st.main.dateformat;
    s.timeformat = st.main.timeformat;
    log.set_formats(s.dateformat, s.timeformat);
    // The count is capped at 20, however many addresses the station stores.
    d.custom_count = int(std::min<size_t>(st.custom_addresses.size(), 20));
    s.sequence = 0;
}

// Looks under the same section name and serial number that confirm_registration() saves with, so
// the two must change together. The station has to be loaded first, as it supplies the serial
// number and directory.
std::optional<std::string> TEngine::load_saved_auth_code() const {
    return load_auth_code(s.working_dir, d.port_selector == 0 ? "Config" : "Special",
                          s.serial_number);
}

// Closes the old link, checks the code, writes the choices into the blocks, then resolves the
// target and opens the new link. The early returns differ in what they leave behind: a bad code
// stops before the port or target is touched, whereas a bad custom port or address returns after
// the code was saved or forgotten and some fields were set.
RegisterOutcome TEngine::confirm_registration(const TRegisterRequest& r) {
    ::close_link(*this);
    if (r.transport == TRegisterRequest::Transport::modem) {
        log_message("Modem dial-out is not available, Registration Cancelled");
        return RegisterOutcome::failed;
    }
    auto code = parse_auth_code_text(r.code_text);
    if (!code) {
        platform::message_box("Bad Authorization Code, Cancelled", platform::MsgKind::error);
        return RegisterOutcome::bad_code;
    }
    const bool network = r.transport == TRegisterRequest::Transport::network ||
                         r.transport == TRegisterRequest::Transport::tcp_tunnel;
    const bool tunnel = r.transport == TRegisterRequest::Transport::tcp_tunnel;
    d.port_selector = r.port_selector;
    // Broadcast survives only for the configuration port over plain network transport; a tunnel, a
    // serial line or the special port switches it off.
    s.broadcast = r.broadcast && r.port_selector == 0 && network && !tunnel;
    put_be64(s.auth_code.data(), *code);
    const std::string section = r.port_selector == 0 ? "Config" : "Special";
    if (r.save_code)
        save_auth_code(s.working_dir, section, s.serial_number, s.auth_code);
    else
        forget_auth_code(s.working_dir, section, s.serial_number);

    using I = TRegisterRequest::Interface;
    // Ethernet and a custom address both give index 3; the custom text replaces only the target
    // address.
    s.interface_index = r.interface == I::serial1 ? 0 : r.interface == I::serial2 ? 1 : 3;
    // The Interface Status window starts with the interface of the registration.
    s.selected_interface = s.interface_index;
    uint16_t custom_port = 0;
    d.custom_index = -1;
    if (s.broadcast) {
        s.target_address_text = "255.255.255.255";
    } else if (r.interface == I::custom) {
        std::string text = r.custom_text;
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::string port = text.substr(colon + 1);
            char* end = nullptr;
            // An empty port skips strtol() and leaves `end` null, so the test below must check for
            // empty before it reads *end. "host:90x" fails because `end` stops at the x. Port 0
            // passes, but later counts as no custom port, so the base port is used.
            long v = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
            if (port.empty() || *end != '\0' || v < 0 || v > 65535)
                return RegisterOutcome::cancelled;
            custom_port = uint16_t(v);
            text = text.substr(0, colon);
        }
        s.target_address_text = text;
        d.custom_index = r.custom_index;
    } else {
        s.target_address_text = s.interface_addresses[s.interface_index];
    }
    // A TCP tunnel counts as a network link too, so its COM port is 0.
    s.network_link = network;
    d.tcp_tunnel = tunnel;
    d.com_port = network ? 0 : r.com_port;
    d.modem = r.transport == TRegisterRequest::Transport::modem;
    s.infrared = !network && !d.modem && r.infrared;
    s.rts_flow = s.infrared ? false : r.rts_flow;
    s.cts_flow = s.infrared ? false : r.cts_flow;
    s.baud = s.infrared ? 19200 : r.baud;

    if (r.port_selector == 1) {
        // The special port is one above the base port, except through a tunnel: with base port
        // 5000 it is 5001 over UDP and 5000 over TCP.
        s.target_port = tunnel ? s.base_port : uint16_t(s.base_port + 1);
        s.broadcast = false;
        s.port_name = "Special Functions";
        s.port_short_name = "Special";
        s.window_prefix = "Spec_";
        s.window_caption_prefix = s.station_name + " - Special -";
    } else {
        s.target_port = s.broadcast ? 65535 : (custom_port ? custom_port : s.base_port);
        s.port_name = "Configuration";
        s.port_short_name = "Cfg";
        s.window_prefix = "";
        s.window_caption_prefix = s.station_name + " - Config -";
    }

    // Counters and poll state of the previous session are cleared before the link opens, so the
    // new session starts with no status request outstanding.
    d.retry_count = 0;
    s.throughput_count = s.throughput_next = 0;
    s.throughput.fill(0);
    s.status_request_mask = 0;
    s.status_poll_counter = 0;
    s.poll_allowed = true;

    if (s.winsock_failed && network) {
        log_message("No Winsock Found");
        s.network_link = false;
    }
    if (s.broadcast) {
        // Broadcast uses kNoAddress itself as the target, which is why the check for a failed
        // lookup stands only in the other branch.
        s.target_address = kNoAddress;
    } else {
        bool looked_up = false;
        uint32_t a = lookup_host(s.target_address_text, looked_up);
        if (a == kNoAddress || a == 0) {
            platform::message_box("Bad IP Address, Cancelled", platform::MsgKind::error);
            return RegisterOutcome::bad_address;
        }
        s.target_address = a;
    }
    return open_link(*this) ? RegisterOutcome::opened : RegisterOutcome::failed;
}

void TEngine::begin_session() {
    s.reply_timeout = 0;
    s.engine_state = EngineState::idle;
    if (d.session_state == SessionState::registering) start_registration();
}

void TEngine::start_registration() {
    ::start_registration(*this);
}

// ---------------------------------------------------------------- timers

void TEngine::poll_step() {
    // Stops a second step from starting inside one that is still running. ms100_step() respects
    // the same flag; the ticks it skips are made up later, since last_tick_ms has not moved.
    if (s.timer_busy) return;
    s.timer_busy = true;
    if (!s.network_link) {
        slip_receive(*this);
        s.packet_received = false;
        command_tick(*this);
        s.packet_received = false;
    } else if (d.session_state != SessionState::tcp_connecting) {
        // Takes at most six packets per call so that a busy link cannot hold the timer. The round
        // that finds nothing still runs command_tick() before leaving: with two packets waiting
        // there are three rounds. The loop also ends if handling a packet turned the network link
        // off.
        for (int round = 0; round < 6; ++round) {
            bool ready = receive_packet(*this);
            s.packet_received = ready;
            command_tick(*this);
            s.packet_received = false;
            if (!ready || !s.network_link) break;
        }
    }
    s.timer_busy = false;
}

void TEngine::ms100_step() {
    if (s.timer_busy) return;
    const int64_t now = platform::clock().monotonic_ms();
    // The first call only sets the starting point, so time before it yields no ticks.
    if (link.last_tick_ms < 0) {
        link.last_tick_ms = now;
        return;
    }
    int ticks = 0;
    while (now - link.last_tick_ms >= kTickMs) {
        // Advancing by one tick instead of jumping to `now` keeps the remainder: after 250 ms two
        // ticks run and 50 ms count towards the next call.
        link.last_tick_ms += kTickMs;
        housekeeping_tick();
        if (++ticks >= kMaxCatchUpTicks) {
            // At the cap the rest of the backlog is dropped, otherwise the next call would go on
            // catching up.
            link.last_tick_ms = now;
            break;
        }
    }
}

void TEngine::housekeeping_tick() {
    // 300 ticks are 30 seconds, hence the division by 30: 90000 bytes received give 3000 per
    // second.
    if (++s.bps_ticks >= 300) {
        s.average_received_bps = s.received_bytes / 30;
        s.received_bytes = 0;
        s.bps_ticks = 0;
        counters_changed();
    }
    if (d.console_write_state == 3 || d.console_write_state == 6) {
        if (--d.console_write_wait <= 0) hooks.console_write_step();
    }
    // A TCP connect finishes here, not in begin_session(), which does nothing while the state is
    // still connecting. The link timer restarts so that the time spent connecting is not charged
    // to the 180 seconds of registration.
    if (d.session_state == SessionState::tcp_connecting && tcp_connect_completed(*this)) {
        d.session_state = SessionState::registering;
        s.link_timer = 0;
        d.tcp_fill = 0;
        start_registration();
    }
    if (++s.tick_divider >= 10) {
        s.tick_divider = 0;
        one_second();
    } else if (s.discovery_poll_running) {
        hooks.match_polled_station();
    }
    // During a poll the reply time-out falls on every tick, besides the decrement in one_second(),
    // so it runs out about eleven times as fast as usual.
    if (s.discovery_poll_running && s.reply_timeout > 0) --s.reply_timeout;
    if (hooks.window_showing(TWindow::remote_debug)) hooks.poll_remote_debug();
    if (d.eeprom_test_countdown > 0 && --d.eeprom_test_countdown == 0)
        hooks.write_next_eeprom_segment();
    if (d.session_state == SessionState::token_parse) {
        hooks.parse_token_image();
    } else if (d.session_state == SessionState::free_tokens) {
        // The hook may change the session state, which is why it is tested again before the
        // session is ended.
        hooks.free_token_model();
        if (d.session_state == SessionState::free_tokens) {
            // Nothing else took the session over: go on as the end reason says.
            if (d.session_end_reason == EndReason::program_exit) {
                begin_deregistration();
            } else {
                d.session_state = SessionState::not_registered;
                s.reregister_countdown = 60;
                close_tcp_link(*this);
            }
        }
    }
}

void TEngine::one_second() {
    d.infrared_idle_seconds = s.infrared ? d.infrared_idle_seconds + 1 : 0;

    ++d.keepalive_seconds;
    // The test is for equality so that the warning or automatic command comes once per count, at
    // nine minutes, and not every second afterwards.
    if (d.keepalive_seconds == 540 && !hooks.window_showing(TWindow::keepalive_warning)) {
        if (d.auto_keepalive) {
            d.control_flags = 0;
            queue_command(25, 0);
        } else {
            // "Going once..." takes 13 of the 20 characters, leaving 7, enough for a station name
            // of five.
            hooks.show_keepalive_warning(("Going once..." + s.station_name).substr(0, 20));
        }
    }

    const bool unregistered = d.session_state == SessionState::not_registered;
    // The window is told only when the state changes, not every second.
    if (unregistered != reregister_shown_) {
        reregister_shown_ = unregistered;
        hooks.reregister_button(unregistered);
    }

    switch (d.session_state) {
    case SessionState::tcp_connecting:
        // The timer is raised before the test, so the connect is given up on the 61st second; the
        // limits of 180 and 20 below work the same way.
        if (++s.link_timer > 60) {
            clear_command_queue(*this);
            d.session_end_reason = EndReason::timeout;
            d.session_state = SessionState::not_registered;
            s.reregister_countdown = 60;
            link.socket.reset();
            unregistered_look(*this);
            log_message("Connection timeout");
        }
        break;
    case SessionState::registering:
    case SessionState::registering_alt:
        if (++s.link_timer > 180) {
            clear_command_queue(*this);
            d.session_end_reason = EndReason::timeout;
            d.session_state = SessionState::not_registered;
            s.reregister_countdown = 60;
            close_tcp_link(*this);
            unregistered_look(*this);
            log_message("Registration timeout");
        }
        break;
    case SessionState::deregistering:
        if (++s.dereg_timer > 20) {
            unregistered_look(*this);
            d.session_state = SessionState::not_registered;
            s.reregister_countdown = 20;
            close_tcp_link(*this);
            // Without an acknowledgement the exit still completes: once the wait is over the main
            // window closes anyway.
            if (d.session_end_reason == EndReason::program_exit) hooks.close_main_window();
        }
        break;
    case SessionState::not_registered:
        // The countdown runs only in template mode, and the flag is cleared before the call, so
        // this makes a single automatic attempt.
        if (d.template_mode && --s.reregister_countdown <= 0) {
            d.template_mode = false;
            reregister();
        }
        break;
    default:
        break;
    }

    if (s.reply_timeout > 0) --s.reply_timeout;

    ++s.status_poll_counter;
    // Lifts a block on polling after four intervals, but no later than 200 seconds: an interval of
    // 10 waits 40 seconds, one of 60 waits 200 rather than 240.
    if (!s.poll_allowed && s.status_poll_counter >= std::min(4 * s.status_interval, 200))
        s.poll_allowed = true;
    // A new poll needs the previous one finished, shown by an empty request mask. A wanted Crell
    // status skips only the wait for the interval; the other conditions still hold.
    if (!s.broadcast && s.status_complete && s.status_request_mask == 0 && s.poll_allowed &&
        (s.status_poll_counter >= s.status_interval || d.crell_status_wanted)) {
        s.status_request_mask = build_status_mask();
        queue_command(31, status_reply_length(s.status_request_mask));
        // The routing table is not part of the status mask and has its own command, queued along
        // with the poll while its window shows.
        if (hooks.window_showing(TWindow::routing_table)) queue_command(37, 576);
        s.status_poll_counter = 0;
        s.poll_allowed = true;
    }
}

uint32_t TEngine::build_status_mask() {
    auto showing = [&](TWindow w) { return hooks.window_showing(w); };
    TPollWindows w;
    w.gps = showing(TWindow::gps_status);
    w.satellites = showing(TWindow::satellite_status);
    w.power_supply = showing(TWindow::power_supply_status);
    w.threads = showing(TWindow::thread_status);
    w.pll = showing(TWindow::pll_status);
    w.arp = showing(TWindow::arp_status);
    w.data_ports = showing(TWindow::data_port_status);
    w.interface_status = showing(TWindow::interface_status);
    w.crell_status = showing(TWindow::crell_status);
    w.crell_command = showing(TWindow::crell_command);
    w.comm_status = showing(TWindow::comm_status);
    w.aux_ad = showing(TWindow::aux_ad_status);
    w.serial_sensor = showing(TWindow::serial_sensor_status);
    w.front_end = showing(TWindow::front_end_status);
    w.acp = showing(TWindow::acp_status);
    TPollContext c;
    // Both indexes are limited to 3, the last interface slot.
    c.own_data_port = std::min<int>(s.data_port_index, 3);
    c.selected_interface = std::min<int>(s.selected_interface, 3);
    c.feature_flags = fixed_values_flags(s);
    c.acp_present = d.acp_present;
    // Despite the field's name, this is filled from crell_status_wanted and not from the device
    // block's crell_control_pending.
    c.crell_control_pending = d.crell_status_wanted;
    return ::build_status_mask(w, c);
}

// ---------------------------------------------------------------- buttons

void TEngine::cancel_command() {
    abort_command(*this);
}

void TEngine::reregister() {
    if (!s.network_link && d.modem) return; // the dial-out window takes over
    // A link that is still open is reused by setting the state directly. Otherwise open_link()
    // decides the state, and the handshake starts below only if that is registering; a pending TCP
    // connect is picked up by housekeeping_tick().
    const bool open = s.network_link ? link.socket.valid() : link.com.is_open();
    if (!open) {
        if (!open_link(*this)) return;
    } else {
        d.session_state = SessionState::registering;
        s.link_timer = 0;
    }
    if (d.session_state == SessionState::registering) start_registration();
}

void TEngine::exit_requested() {
    // Set before the state is looked at, because the timers read it later to decide whether the
    // main window closes. If the session is already ending, the default case returns and this
    // alone turns that ending into an exit.
    d.session_end_reason = EndReason::program_exit;
    switch (d.session_state) {
    case SessionState::dialing:
    case SessionState::tcp_connecting:
    case SessionState::registering:
    case SessionState::registering_alt:
    case SessionState::not_registered:
    case SessionState::console_poll:
        hooks.close_main_window();
        return;
    case SessionState::token_read:
    case SessionState::token_parse:
    case SessionState::registered_no_status:
        d.session_state = SessionState::deregistering;
        break;
    case SessionState::operating:
        // The token model is freed on a following tick, and housekeeping_tick() then calls
        // begin_deregistration() because of the end reason set above.
        d.session_state = SessionState::free_tokens;
        return;
    default:
        return;
    }
    begin_deregistration();
}

void TEngine::begin_deregistration() {
    d.session_state = SessionState::deregistering;
    // Emptying the ring first keeps older commands from going out ahead of the de-registration.
    clear_command_queue(*this);
    queue_command(18, 0);
    hooks.clear_manufacturer_password();
    s.dereg_timer = 0;
    // Also stops the status poll, since one_second() polls only while this is true.
    s.status_complete = false;
    log_message("Manual DP Termination, Waiting for Acknowledgement from V610");
    hooks.set_titles("Brannox V610 Setup & Control - Station " + s.station_name, s.station_name);
}

void TEngine::close_link() {
    ::close_link(*this);
}

// The leading :: selects the free function; the bare name would find this member instead. The next
// two methods rely on it as well.
bool TEngine::queue_command(uint8_t code, uint16_t expected_length) {
    return ::queue_command(*this, code, expected_length);
}
bool TEngine::queue_subcommand(uint8_t subcode, uint16_t expected_length) {
    return ::queue_subcommand(*this, subcode, expected_length);
}
bool TEngine::queue_keyed_command(uint8_t code, uint16_t key, uint16_t expected_length) {
    return ::queue_keyed_command(*this, code, key, expected_length);
}
