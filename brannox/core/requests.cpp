/*
 * Turns the ring's current command into a request body and sends it. build_request wraps the
 * engine's state and the send area in a TRequest, then searches two tables: kSetCommands first,
 * whose rows name a record to copy, then kRequests, whose rows name a small builder function. A
 * set command's body is kept in its ring entry, so a resend repeats it, while the builders in
 * kRequests work from the engine's current state at each send. A refusal travels back through the
 * TRequest's result, which starts as sent. set_command_body reads the same set table to supply the
 * body for queueing.
 */
#include "brannox/core/requests.h"

#include "brannox/core/cmdsupport.h"
#include "common/timebase.h"

using namespace cmdsupport;

namespace {

// The request being built: the send area's body and the command it is for.
struct TRequest {
    TEngine& e;
    TSessionGlobals& s;
    TDeviceGlobals& d;
    TQueuedCommand& c;
    // Start of the body in the send area. Short requests are written here directly and followed by
    // send_command; longer ones start in a record and go through body(), which checks their
    // length.
    uint8_t* b;
    Built result = Built::sent;

    // Copies a finished body into the send area and sends it. A length equal to the limit still
    // goes; one byte more leaves the send area untouched and is reported through `result`, since
    // the builders return nothing.
    void body(const uint8_t* src, size_t n) {
        // A body the link cannot carry would be resent for ever.
        if (n > max_request_data(e)) {
            result = Built::too_long;
            return;
        }
        std::memcpy(b, src, n);
        send_command(e, uint16_t(n));
    }
    // Sends a two-byte body, high byte first: 0x0102 goes out as 01 02.
    void word(uint16_t v) {
        put_be16(b, v);
        send_command(e, 2);
    }
    size_t port() const { return std::min<size_t>(c.key, 3); }
};

using TBuilder = void (*)(TRequest&);

// ---------------------------------------------------------------- set commands

// A set command's body is copied from its record when it is queued (the
// dialog has just filled it) and sent as copied. `fixed` is the body length
// (0: the record says); `prepare` runs on the body before each send.
struct TSetCommand {
    TCommandCode code;
    uint8_t subcode; // extended only
    size_t fixed;
    // The key matters only to the logical port and advanced interface rows, which use it to choose
    // one of the per-port records.
    std::vector<uint8_t> (*record)(const TEngine& e, uint16_t key);
    // Gets the ring entry's own body by reference, so its changes stay for the next resend; it
    // must give the same result when run twice. Null where a row needs no preparation.
    void (*prepare)(TEngine& e, std::vector<uint8_t>& body);
};

// Copies the first n bytes of a record, or the whole record when n is larger, so the result can be
// shorter than asked for but never reads past the array.
template <size_t N> std::vector<uint8_t> bytes(const std::array<uint8_t, N>& r, size_t n) {
    return std::vector<uint8_t>(r.begin(), r.begin() + long(std::min(n, N)));
}
// Clamps the key to a port index from 0 to 3: key 2 stays 2, key 7 becomes 3.
size_t port_of(uint16_t key) {
    return std::min<size_t>(key, 3);
}

// The flag is raised while the request is being built, before the device has acknowledged it.
void mark_unsaved(TEngine& e, std::vector<uint8_t>&) {
    e.s.config_unsaved = true;
}
// The configuration restore and the channel maps set bit 15 of the flags
// word: such a write is not a change the user has to save.
void mark_data_port_unsaved(TEngine& e, std::vector<uint8_t>& body) {
    // The flags word is bytes 2 and 3 of the body, high byte first, so bit 15 is the top bit of
    // byte 2: 0x80 there leaves the flag as it was, 0x01 raises it. The size test comes first
    // because a shorter body has no flags word to read.
    if (body.size() >= 4 && !(be16(body.data() + 2) & 0x8000)) e.s.config_unsaved = true;
}
// The newer model stores its factory record at once: nothing is left to save.
void mark_manufacturer_unsaved(TEngine& e, std::vector<uint8_t>&) {
    // An assignment, not just a raise: on the newer model it also clears a flag that an earlier
    // command had set.
    e.s.config_unsaved = !e.d.newer_model;
}
// Sub-coded writes start with their sub-code and a zero word; the edited
// record gets them too, as it becomes the received copy on acknowledge.
template <uint8_t Sub, size_t N>
void stamp_subcode(std::vector<uint8_t>& body, TRecord<N>& edited) {
    // Both copies need the stamp because the body was taken from the record before this runs. With
    // Sub 2 each then starts 00 02 00 00. Those four bytes are overwritten, so a record must not
    // keep data of its own there.
    put_be16(edited.data(), Sub);
    put_be16(edited.data() + 2, 0);
    if (body.size() >= 4) {
        put_be16(body.data(), Sub);
        put_be16(body.data() + 2, 0);
    }
}
void stamp_announcements(TEngine& e, std::vector<uint8_t>& body) {
    stamp_subcode<2>(body, e.d.announcements.edited);
}
void stamp_crell_config(TEngine& e, std::vector<uint8_t>& body) {
    stamp_subcode<5>(body, e.d.crell_config.edited);
}

// The length in a row appears twice, as `fixed` and in the record function, and the two must
// agree. If they differed, the queued body would fail the length test in send_set_command and
// every send would take the record as it is then, losing the copy made at queueing.
const TSetCommand kSetCommands[] = {
    {TCommandCode::set_authorization_codes, 0, 56,
     [](const TEngine& e, uint16_t) { return bytes(e.d.authorization_codes, 56); }, mark_unsaved},
    {TCommandCode::set_physical_interfaces, 0, 56,
     [](const TEngine& e, uint16_t) { return bytes(e.d.physical_interfaces.edited, 56); },
     mark_unsaved},
    {TCommandCode::set_logical_port, 0, 52,
     [](const TEngine& e, uint16_t key) { return bytes(e.d.data_ports[port_of(key)].edited, 52); },
     mark_data_port_unsaved},
    {TCommandCode::control, 0, 2,
     [](const TEngine& e, uint16_t) {
         // The flags are a number, not a byte record, so the body is put together here with the
         // high byte first.
         return std::vector<uint8_t>{uint8_t(e.d.control_flags >> 8), uint8_t(e.d.control_flags)};
     },
     nullptr},
    {TCommandCode::set_global_programming, 0, 160,
     [](const TEngine& e, uint16_t) { return bytes(e.d.global_programming.edited, 160); }, nullptr},
    {TCommandCode::set_manufacturer_area, 0, 88,
     [](const TEngine& e, uint16_t) { return bytes(e.d.manufacturer_area.edited, 88); },
     mark_manufacturer_unsaved},
    {TCommandCode::set_status_outputs, 0, 4,
     [](const TEngine& e, uint16_t) { return bytes(e.d.status_outputs, 4); }, nullptr},
    {TCommandCode::set_vco, 0, 4, [](const TEngine& e, uint16_t) { return bytes(e.d.vco, 4); },
     nullptr},
    // The dialog sets how much of the pulse record goes.
    {TCommandCode::pulse_sensor_lines, 0, 0,
     [](const TEngine& e, uint16_t) { return bytes(e.d.pulse, e.d.pulse_length); }, nullptr},
    {TCommandCode::start_calibration, 0, 36,
     [](const TEngine& e, uint16_t) { return bytes(e.d.calibration_start, 36); }, nullptr},
    {TCommandCode::set_rtc, 0, 8, [](const TEngine& e, uint16_t) { return bytes(e.d.rtc, 8); },
     nullptr},
    {TCommandCode::set_opto_outputs, 0, 2,
     [](const TEngine& e, uint16_t) { return bytes(e.d.opto_outputs, 2); }, nullptr},
    {TCommandCode::set_operating_limits, 0, 20,
     [](const TEngine& e, uint16_t) { return bytes(e.d.operating_limits.edited, 20); },
     mark_unsaved},
    {TCommandCode::set_sensor_control, 0, 32,
     [](const TEngine& e, uint16_t) { return bytes(e.d.sensor_control.edited, 32); }, nullptr},
    // The user message record also takes the messages the status replies
    // bring in: the one the user wrote is copied before one can arrive.
    {TCommandCode::send_user_message, 0, 84,
     [](const TEngine& e, uint16_t) { return bytes(e.s.user_message, 84); }, nullptr},
    {TCommandCode::set_device_options, 0, 4,
     [](const TEngine& e, uint16_t) { return bytes(e.d.device_options, 4); }, nullptr},
    {TCommandCode::set_communications, 0, 500,
     [](const TEngine& e, uint16_t) { return bytes(e.d.communications.edited, 500); },
     mark_unsaved},
    {TCommandCode::set_advanced_interface, 0, 180,
     [](const TEngine& e, uint16_t key) {
         return bytes(e.d.advanced_interfaces[port_of(key)].edited, 180);
     },
     nullptr},
    {TCommandCode::set_gps_parameters, 0, 116,
     [](const TEngine& e, uint16_t) { return bytes(e.d.gps_parameters.edited, 116); }, nullptr},
    {TCommandCode::set_schedules, 0, 444,
     [](const TEngine& e, uint16_t) { return bytes(e.d.schedules, 444); }, nullptr},
    {TCommandCode::set_auto_recenter, 0, 32,
     [](const TEngine& e, uint16_t) { return bytes(e.d.auto_recenter.edited, 32); }, nullptr},
    {TCommandCode::crell_dialout_control, 0, 4,
     [](const TEngine& e, uint16_t) { return bytes(e.d.crell_dialout_control, 4); }, nullptr},
    {TCommandCode::installer, 0, 16,
     [](const TEngine& e, uint16_t) { return bytes(e.d.installer, 16); }, nullptr},
    {TCommandCode::extended, uint8_t(TExtendedCode::set_announcements), 104,
     [](const TEngine& e, uint16_t) { return bytes(e.d.announcements.edited, 104); },
     stamp_announcements},
    {TCommandCode::extended, uint8_t(TExtendedCode::set_crell_config), 244,
     [](const TEngine& e, uint16_t) { return bytes(e.d.crell_config.edited, 244); },
     stamp_crell_config},
    {TCommandCode::set_env_proc_config, 0, 276,
     [](const TEngine& e, uint16_t) { return bytes(e.d.env_proc_config.edited, 276); },
     mark_unsaved},
};

// The sub-code is compared only for the extended command, whose rows share one code; for other
// codes it is ignored. An extended read therefore finds no row here and goes on to kRequests. Null
// means "not a set command", which both callers rely on.
const TSetCommand* find_set_command(uint8_t code, uint8_t subcode) {
    const bool extended = code == code_byte(TCommandCode::extended);
    for (const TSetCommand& sc : kSetCommands)
        if (code_byte(sc.code) == code && (!extended || sc.subcode == subcode)) return &sc;
    return nullptr;
}

// Sends the queued body; a body queued with the wrong length for its record
// gives way to the record as it is now.
void send_set_command(TRequest& r, const TSetCommand& sc) {
    TQueuedCommand& c = r.c;
    // With `fixed` 0, as for the pulse record, a queued body of whatever length is accepted, even
    // an empty one.
    if (!c.has_body || (sc.fixed != 0 && c.body.size() != sc.fixed)) {
        // Stored in the ring entry, not in a local, so that later resends carry the same bytes
        // even if the record is edited in between.
        c.body = sc.record(r.e, c.key);
        c.has_body = true;
    }
    // Has to come before r.body, which copies the bytes and sends them at once.
    if (sc.prepare) sc.prepare(r.e, c.body);
    r.body(c.body.data(), c.body.size());
}

// ---------------------------------------------------------------- other commands

void no_body(TRequest& r) {
    send_command(r.e, 0);
}
void request_registration(TRequest& r) {
    r.body(r.s.serial_number.data(), 8);
}
void server_response(TRequest& r) {
    r.body(r.s.registration_answer.data(), 48);
}
void delete_server(TRequest& r) {
    r.body(r.s.serial_number.data(), 8);
}
// The discovery poll advances its round in the body between resends.
void poll_serial_number(TRequest& r) {
    r.body(r.s.poll_body.data(), 4);
}
// Sends the key exactly as it was queued, without the clamp of port_of.
void keyed_request(TRequest& r) {
    r.word(r.c.key);
}
void request_status(TRequest& r) {
    put_be32(r.b, r.s.status_request_mask);
    send_command(r.e, 4);
}
void cnp_message(TRequest& r) {
    r.body(r.d.cnp_message.data(), r.d.cnp_message_length);
}
void ping(TRequest& r) {
    // Each send takes a new number, a resend included, so the body always carries the number of
    // the latest ping. The send time is taken just before sending and belongs to that same number.
    ++r.s.ping_counter;
    put_be16(r.b, 0);
    put_be16(r.b + 2, r.s.ping_counter);
    r.s.ping_send_time = seconds_since_2000();
    send_command(r.e, 4);
}
void memory_write(TRequest& r) {
    r.body(r.d.memory_write.body.data(), r.d.memory_write.length);
}
void request_memory(TRequest& r) {
    r.body(r.s.memory_request.data(), 24);
}
void erase_flash(TRequest& r) {
    r.body(r.d.flash_erase.data(), 4);
}
void request_module_list(TRequest& r) {
    r.word(r.d.module_start_index);
}
void quickview(TRequest& r) {
    r.body(r.d.quickview_request.data(), 6);
}
void env_proc_tunnel(TRequest& r) {
    // The record's first word is the length of the whole body and is itself sent as part of it: a
    // record starting 00 0C sends 12 bytes, those two included.
    r.body(r.d.env_proc_tunnel.data(), be16(r.d.env_proc_tunnel.data()));
}
void request_user_messages(TRequest& r) {
    r.word(r.d.user_message_queue_word);
}
void acp_tunnel(TRequest& r) {
    r.body(r.d.acp_tunnel.data(), 12);
}
// The sub-coded reads: the sub-code and a zero word.
void extended_read(TRequest& r) {
    // The sub-code is widened to a 16-bit word: sub-code 3 gives 00 03 00 00.
    put_be16(r.b, r.c.subcode);
    put_be16(r.b + 2, 0);
    send_command(r.e, 4);
}
void remote_debug(TRequest& r) {
    // The stamp goes into the device record itself, which is then sent. The word at offset 6
    // counts the data after an 8-byte header, so a value of 20 sends 28 bytes.
    uint8_t* m = r.d.remote_debug.data();
    put_be16(m, uint8_t(TExtendedCode::remote_debug));
    put_be16(m + 2, 0);
    r.body(m, size_t(be16(m + 6)) + 8);
}
// Handles the extended sub-codes that have no row in kSetCommands, since build_request looks there
// first. An unlisted sub-code sends nothing and reports unknown.
void extended(TRequest& r) {
    switch (TExtendedCode(r.c.subcode)) {
    case TExtendedCode::request_announcements:
    case TExtendedCode::request_crell_config:
        extended_read(r);
        break;
    case TExtendedCode::remote_debug:
        remote_debug(r);
        break;
    default:
        r.result = Built::unknown;
        break;
    }
}

struct TRequestEntry {
    TCommandCode code;
    TBuilder build;
};

// A code that also has a row in kSetCommands is not reached here. The extended command is in both
// tables because its sub-code decides which one answers.
const TRequestEntry kRequests[] = {
    {TCommandCode::request_registration, request_registration},
    {TCommandCode::server_response, server_response},
    {TCommandCode::delete_server, delete_server},
    {TCommandCode::poll_serial_number, poll_serial_number},
    {TCommandCode::request_physical_interfaces, no_body},
    {TCommandCode::request_logical_port, keyed_request},
    {TCommandCode::request_global_programming, no_body},
    {TCommandCode::request_fixed_values, no_body},
    {TCommandCode::request_manufacturer_area, no_body},
    {TCommandCode::request_status, request_status},
    {TCommandCode::stop_calibration, no_body},
    {TCommandCode::request_routing_table, no_body},
    {TCommandCode::request_thread_names, no_body},
    {TCommandCode::request_gps_id, no_body},
    {TCommandCode::cnp_message, cnp_message},
    {TCommandCode::request_operating_limits, no_body},
    {TCommandCode::request_sensor_control, no_body},
    {TCommandCode::request_calibration_results, no_body},
    {TCommandCode::request_devices, no_body},
    {TCommandCode::ping, ping},
    {TCommandCode::memory_write, memory_write},
    {TCommandCode::request_memory, request_memory},
    {TCommandCode::erase_flash, erase_flash},
    {TCommandCode::request_memory_info, no_body},
    {TCommandCode::request_module_list, request_module_list},
    {TCommandCode::request_advanced_interface, keyed_request},
    {TCommandCode::request_gps_parameters, no_body},
    {TCommandCode::request_schedules, no_body},
    {TCommandCode::request_auto_recenter, no_body},
    {TCommandCode::quickview, quickview},
    {TCommandCode::extended, extended},
    {TCommandCode::request_env_proc_config, no_body},
    {TCommandCode::env_proc_tunnel, env_proc_tunnel},
    {TCommandCode::request_user_messages, request_user_messages},
    {TCommandCode::acp_tunnel, acp_tunnel},
};

} // namespace

// Copies only: `prepare` is not run, so queueing neither touches the unsaved flag nor stamps a
// sub-code. An empty vector is still a body, as when the pulse length is 0, and differs from
// nullopt.
std::optional<std::vector<uint8_t>> set_command_body(const TEngine& e, uint8_t code,
                                                     uint8_t subcode, uint16_t key) {
    const TSetCommand* sc = find_set_command(code, subcode);
    if (!sc) return std::nullopt;
    return sc->record(e, key);
}

Built build_request(TEngine& e) {
    // Must stay a reference: send_set_command stores the body in this entry for the resends.
    TQueuedCommand& c = e.ring.current();
    TRequest r{e, e.s, e.d, c, request_body(e)};
    if (const TSetCommand* sc = find_set_command(c.command, c.subcode)) {
        send_set_command(r, *sc);
        return r.result;
    }
    for (const TRequestEntry& q : kRequests)
        if (code_byte(q.code) == c.command) {
            q.build(r);
            return r.result;
        }
    return Built::unknown;
}
