/*
 * Puts a session through registration with a datalogger port by setting session state and filling
 * the command queue. start_registration queues command 16, answer_challenge works out the reply to
 * the challenge and leaves it in the session globals, and queue_first_reads raises
 * startup_reads_wanted. The fixed-values and interface reply handlers test that flag and call
 * queue_startup_reads, which picks its reads by port, model and broadcast mode.
 */
#include "brannox/core/registration.h"

#include <cctype>
#include <cstring>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/core/settings.h"
#include "brannox/core/slip.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/md5.h"
#include "platform/inifile.h"
#include "platform/secret.h"

// ---------------------------------------------------------------- engine side

void start_registration(TEngine& e) {
    e.s.registered = false;
    e.s.status_complete = false;
    e.status_retries.reset();
    e.hooks.set_titles("Brannox V610 Setup & Control - Station " + e.s.station_name,
                       e.s.station_name);
    clear_command_queue(e);
    queue_command(e, 16, 8);
    e.s.env_proc_status.fill(0);
    if (e.hooks.window_showing(TWindow::env_proc_status)) e.hooks.refresh_env_proc_status();
}

void queue_first_reads(TEngine& e) {
    e.d.startup_reads_wanted = true;
    if (e.d.port_selector == 0) queue_command(e, 22, 56);
    if (!e.s.broadcast) queue_command(e, 28, 188);
}

void queue_startup_reads(TEngine& e) {
    TDeviceGlobals& d = e.d;
    TSessionGlobals& s = e.s;
    d.startup_reads_wanted = true;
    const bool cfg = d.port_selector == 0;
    // In template mode only these three reads are queued. The state set here makes the
    // manufacturer's area handler resume the console.
    if (cfg && d.template_mode && !s.broadcast) {
        queue_command(e, 28, 188);
        queue_command(e, 27, 160);
        queue_command(e, 30, 88);
        d.session_state = SessionState::console_registered;
        return;
    }
    if (cfg && !s.broadcast) {
        queue_command(e, 45, 20);
        if (!d.newer_model) {
            queue_command(e, 39, 576);
            queue_command(e, 67, 576);
        }
        queue_command(e, 30, 88);
    }
    if (s.broadcast) return;
    if (cfg) {
        queue_command(e, 27, 160);
        queue_command(e, 47, 32);
        queue_keyed_command(e, 24, kAllDataPorts, 208);
        queue_command(e, 40, 288);
    }
    // 255 asks for status blocks 0 to 7. 235 is 255 - 4 - 16, so a newer model is not asked for
    // block 2 (power supply) or block 4 (threads).
    s.status_request_mask = d.newer_model ? 235 : 255;
    queue_command(e, 31, status_reply_length(s.status_request_mask));
    d.advanced_read = {};
    d.storage_config_read = false;
    s.env_proc_config_read = false;
}

void turn_to_configuration_port(TEngine& e) {
    TSessionGlobals& s = e.s;
    s.broadcast = false;
    e.d.port_selector = 0;
    s.target_port = s.base_port;
    bool looked_up = false;
    s.target_address_text = s.interface_addresses[2];
    s.target_address = lookup_host(s.target_address_text, looked_up);
    s.port_name = "Configuration";
    s.port_short_name = "Cfg";
    s.window_prefix = "";
    s.window_caption_prefix = s.station_name + " - Config -";
    if (!s.network_link) open_com_port(e, e.d.com_port);
}

bool answer_challenge(TEngine& e, const uint8_t* data, size_t length) {
    TCode8 challenge{}, server{};
    // Both codes start as zeros and take only the bytes present: a 12-byte reply fills the
    // challenge and the first four server bytes, and the other four stay zero.
    std::memcpy(challenge.data(), data, std::min<size_t>(length, 8));
    if (length > 8) std::memcpy(server.data(), data + 8, std::min<size_t>(length - 8, 8));
    // The client value comes from the system's cryptographic source.
    const std::optional<TRegistrationAnswer> answer = answer_registration_challenge(
        e.s.serial_number, challenge, server, e.s.auth_code, platform::random_bytes);
    if (!answer) {
        e.log_message("ERROR: No Random Source, Registration Cancelled");
        return false;
    }
    e.s.registration_answer = *answer;
    return true;
}
