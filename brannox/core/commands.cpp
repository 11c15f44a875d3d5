/*
 * Queues commands for the datalogger in a ring and carries them one at a time through sending,
 * waiting, retrying and completion. Queueing fills the slot at the head and leaves the engine
 * state alone; command_tick, called repeatedly, notices the pending entry, moves from idle to
 * send, has the request built and then waits. A matching reply is dispatched, while an expired
 * time-out usually puts the same entry back to send. command_done frees the tail slot and records
 * the measured throughput, from which reply_timeout_for derives later time-outs. All of this state
 * lives in the TEngine passed to each function.
 */
#include "brannox/core/commands.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/ioctl.h>

#include "brannox/core/cmdsupport.h"
#include "brannox/core/replies.h"
#include "brannox/core/requests.h"
#include "brannox/core/slip.h"
#include "brannox/core/transport.h"
#include "common/timebase.h"

using namespace cmdsupport;

namespace {

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Fills the slot at the head and moves the head only at the end, wrapping from the last slot to 0.
// The expected length is given as data bytes and stored as wire bytes, so 100 becomes 140.
bool push(TEngine& e, uint8_t code, uint8_t subcode, uint16_t key, uint16_t expected_length) {
    if (e.ring.full()) {
        // Refusing silently would leave a dialog waiting for a reply that
        // never comes; say what was not queued.
        e.log_message("ERROR: Command Queue Full, Command " + std::to_string(code) + " Not Queued");
        return false;
    }
    TQueuedCommand& c = e.ring.slots[size_t(e.ring.head)];
    // Slots are reused, and a leftover body or received count would be taken as belonging to the
    // new command; command_done adds to that count, and a nonzero sent would make the entry look
    // as if it had gone out.
    c = TQueuedCommand{};
    c.command = code;
    c.subcode = subcode;
    c.key = key;
    c.expected = uint16_t(expected_length + kWireOverhead);
    // A set command carries its record as the dialog left it now: later
    // edits belong to the next command, not to this one.
    if (auto body = set_command_body(e, code, subcode, key)) {
        c.has_body = true;
        c.body = std::move(*body);
    }
    e.ring.head = (e.ring.head + 1) % kRingSlots;
    return true;
}

// Queues a command unless the same one (`same`) is pending. A set command's
// body is copied now, so refusing it would drop the edits it carries: while
// the pending one has not gone out it takes the newer body instead (still
// one command, carrying the latest edits); once it has been sent the
// datalogger may already hold the older body, so the newer one is refused,
// and with `report` the log says so. Commands without a body, and a body
// equal to the one pending, lose nothing and are refused silently.
template <typename Pred>
bool queue_unless_pending(TEngine& e, Pred same, uint8_t code, uint8_t subcode, uint16_t key,
                          const std::vector<uint8_t>* handed_body, uint16_t expected_length,
                          bool report) {
    std::optional<std::vector<uint8_t>> body;
    if (handed_body)
        body = *handed_body;
    else
        body = set_command_body(e, code, subcode, key);
    for (int i = 0; i < e.ring.pending(); ++i) {
        // The scan runs from the tail, so the oldest matching entry decides the outcome.
        TQueuedCommand& c = e.ring.slots[size_t((e.ring.tail + i) % kRingSlots)];
        if (!same(c)) continue;
        if (!body) return false;
        // The caller's predicate may compare less than the whole identity, for instance the code
        // alone. The body may be replaced only if sub-code and key agree too, or it would go out
        // under another record's key.
        const bool same_record = c.subcode == subcode && c.key == key;
        if (same_record && c.has_body && c.body == *body) return false;
        // sent is 0 only until the first transmission, because send_command stores at least the 40
        // bytes of overhead.
        if (same_record && c.sent == 0) {
            c.has_body = true;
            c.body = std::move(*body);
            return true;
        }
        if (report)
            e.log_message("ERROR: Command " + std::to_string(code) +
                          " Not Queued, the previous one is still waiting for the datalogger");
        return false;
    }
    if (!push(e, code, subcode, key, expected_length)) return false;
    if (handed_body) {
        // push has already advanced the head, so the new entry lies one slot behind it; adding
        // kRingSlots keeps the index from going negative when the head has wrapped to 0. The
        // handed body replaces any that push took from the record.
        TQueuedCommand& c = e.ring.slots[size_t((e.ring.head + kRingSlots - 1) % kRingSlots)];
        c.has_body = true;
        c.body = std::move(*body);
    }
    return true;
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
    return queue_unless_pending(
        e, [&](const TQueuedCommand& c) { return c.command == code; }, code, 0, 0, nullptr,
        expected_length, true);
}

bool queue_subcommand(TEngine& e, uint8_t subcode, uint16_t expected_length) {
    const uint8_t code = code_byte(TCommandCode::extended);
    return queue_unless_pending(
        e, [&](const TQueuedCommand& c) { return c.command == code && c.subcode == subcode; }, code,
        subcode, 0, nullptr, expected_length, true);
}

bool queue_keyed_command(TEngine& e, uint8_t code, uint16_t key, uint16_t expected_length) {
    return queue_unless_pending(
        e, [&](const TQueuedCommand& c) { return c.command == code && c.key == key; }, code, 0, key,
        nullptr, expected_length, true);
}

// Its callers report a refusal themselves.
bool queue_command_with_body(TEngine& e, uint8_t code, uint16_t key,
                             const std::vector<uint8_t>& body, uint16_t expected_length) {
    // Only these two codes are told apart by key, so sets for two different ports can be pending
    // together. For other codes the key is dropped and a second command meets the first one.
    const bool keyed = code == code_byte(TCommandCode::set_logical_port) ||
                       code == code_byte(TCommandCode::set_advanced_interface);
    return queue_unless_pending(
        e, [&](const TQueuedCommand& c) { return c.command == code && (!keyed || c.key == key); },
        code, 0, keyed ? key : 0, &body, expected_length, false);
}

bool queue_subcommand_with_body(TEngine& e, uint8_t subcode, const std::vector<uint8_t>& body,
                                uint16_t expected_length) {
    const uint8_t code = code_byte(TCommandCode::extended);
    return queue_unless_pending(
        e, [&](const TQueuedCommand& c) { return c.command == code && c.subcode == subcode; }, code,
        subcode, 0, &body, expected_length, false);
}

// Estimates the seconds to wait from the bytes in both directions, then keeps the result within
// the two configured bounds and finally applies adjustments for single commands. For example, on a
// COM port with 52 bytes sent, 100 expected and an empty output queue, bytes is 752; at a mean of
// 250 bytes per second that gives 6 + 1 = 7 seconds on the first try. The entry's sent length must
// already be set.
uint16_t reply_timeout_for(const TEngine& e, const TQueuedCommand& c, size_t output_queue) {
    const TSessionGlobals& s = e.s;
    const long lo = s.cmdtimeout, hi = s.cmdmaxto;
    const long mid = (lo + hi) / 2;
    const bool com = !s.network_link;
    const long link_term = com ? long(output_queue) + 600 : 576;
    const long bytes = long(c.sent) + long(c.expected) + link_term;
    long t;
    // Fewer than three samples are not used; the estimate then comes from the baud rate, or is the
    // midpoint on a network link.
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
            // nearbyint follows the thread's current rounding mode, so the mode is set for this
            // one call and then restored for the rest of the program.
            std::fesetround(FE_TONEAREST);
            double r = std::nearbyint(double(bytes) / mean * 2.0);
            std::fesetround(old);
            // The cap is applied before the conversion, since a tiny mean could give a quotient
            // too large for a long.
            t = long(std::min(r, 1.0e6)) + 1;
        }
        // Each retry lengthens the wait: with retry_count at 2 the estimate is tripled, still
        // subject to the upper bound below.
        t *= long(e.d.retry_count) + 1;
    } else if (com) {
        // The lower limit of 1 prevents a division by zero for a baud value under 10. At 19200
        // baud per is 1920, so 752 bytes give 0 * 2 + 1 = 1 second, which is raised to the
        // midpoint.
        long per = std::max<long>(1, long(s.baud) / 10);
        t = (bytes / per) * 2 + 1;
        if (t < mid) t = mid;
    } else {
        t = mid;
    }
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    // These adjustments come after the clamp and may leave the bounds: with an upper bound of 10
    // an erase_flash can wait up to 30 seconds, and a poll may wait only 1.
    switch (command_of(c)) {
    case TCommandCode::poll_serial_number:
        if (e.d.session_state == SessionState::console_poll)
            t = 1;
        else if (!e.d.console_mode)
            t = 3;
        break;
    case TCommandCode::cnp_message:
    case TCommandCode::env_proc_tunnel:
        t += 10;
        break;
    case TCommandCode::ping:
        t = 10;
        break;
    case TCommandCode::erase_flash:
        t += 20;
        break;
    case TCommandCode::quickview:
        t += 1;
        break;
    default:
        break;
    }
    return uint16_t(std::clamp<long>(t, 0, 0xFFFF));
}

// A network link, a closed port or a failed query counts as 0 waiting bytes, so the time-out is
// merely estimated without them.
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
    // This must precede reply_timeout_for, which reads the sent length from the entry. The send
    // time is stamped anew on every call, so throughput is measured from the latest transmission.
    c.sent = uint16_t(data_length + kWireOverhead);
    e.s.reply_timeout = reply_timeout_for(e, c, com_output_queue(e));
    // The status poll is not the user's doing: it keeps the keep-alive count.
    if (!is(c, TCommandCode::request_status)) {
        e.d.keepalive_seconds = 0;
        e.hooks.hide_keepalive_warning();
    }
    send_packet(e, data_length);
}

void command_done(TEngine& e) {
    TSessionGlobals& s = e.s;
    // With an empty ring the tail points at a free slot, so there is nothing to measure or
    // release.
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
    // Both directions count: 140 bytes received and 60 sent in half a second make 400 bytes per
    // second. The samples form a circular buffer whose count stops growing once it is full.
    s.throughput[s.throughput_next] = (double(c.received) + double(c.sent)) / elapsed;
    s.throughput_next = uint16_t((s.throughput_next + 1) % kThroughputSamples);
    if (s.throughput_count < kThroughputSamples) ++s.throughput_count;
    s.engine_state = EngineState::idle;
    e.d.retry_count = 0;
    // From here on the slot is free and c no longer stands for a pending command, so everything
    // that needs it has to come earlier.
    e.ring.tail = (e.ring.tail + 1) % kRingSlots;
    if (e.ring.empty()) e.hooks.cancel_button(false);
}

// Only a command waiting for its reply can be aborted. Those queued behind it stay in the ring,
// and command_tick goes on with the next one.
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
    // The slots keep their old contents, which is harmless because push resets a slot before
    // filling it. The codes for the log had to be collected before this point.
    e.ring.head = e.ring.tail = 0;
    e.hooks.cancel_button(false);
}

void close_tcp_link(TEngine& e) {
    if (e.link.tcp && e.link.socket.valid()) e.link.socket.reset();
}

// Empties the ring first, so that nothing queued is sent after the failure; the log therefore
// lists the dropped commands before the failure text. An empty text adds no line.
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
        // Code 0 is the one reply whose text depends on the command that failed.
        return failed_command == code_byte(TCommandCode::erase_flash)
                   ? "ERROR: Remote Flash Erase disabled in V610"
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
    // The inner call has two arguments and so picks the overload working on the menu state; it
    // does not call this function again.
    menus(e, [](TMenuState& m, const TMenuContext& c) { update_config_menus(m, c); });
}

// ---------------------------------------------------------------- engine step

namespace {

// Decides what an expired wait means: a discovery poll goes on to its next round, a ping ends with
// its result shown, and any other command is sent again. It needs a non-empty ring, which
// command_tick checks first.
void handle_timeout(TEngine& e) {
    TSessionGlobals& s = e.s;
    TQueuedCommand& c = e.ring.current();
    if (s.discovery_poll_running && is(c, TCommandCode::poll_serial_number)) {
        // The next poll round, until the poll maximum is passed.
        uint16_t round = uint16_t(be16(s.poll_body.data() + 2) + 1);
        // The round number lives in bytes 2-3 of the poll body itself. With a maximum of 5, round
        // 5 is still sent and reaching 6 ends the poll.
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
    if (is(c, TCommandCode::ping)) {
        command_done(e);
        e.hooks.show_ping_result(true);
        return;
    }
    s.engine_state = EngineState::send;
    // The cap limits only the time-out factor, to at most 11; resending itself goes on until a
    // reply, a cancel or a link failure.
    if (e.d.retry_count < 10) ++e.d.retry_count;
    ++s.cmd_timeouts;
    e.counters_changed();
    e.hooks.cancel_button(true);
    if (s.show_retries) e.log_message("Retry of command type " + hex2(c.command));
}

} // namespace

// The order of the blocks matters: a time-out sets the state to send, and the block after it
// resends within the same tick.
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
            // The tail is moved directly instead of through command_done, so a command that never
            // went out adds no throughput sample.
            e.ring.tail = (e.ring.tail + 1) % kRingSlots;
            s.engine_state = EngineState::idle;
            if (e.ring.empty()) e.hooks.cancel_button(false);
        }
    } else if (s.engine_state == EngineState::waiting && s.packet_received) {
        const uint16_t ack = be16(s.rx.data() + 10);
        // A packet with another acknowledge number is only counted; the engine keeps waiting and
        // the running time-out is left as it is.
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
    // This starts newly queued commands as well as the successor of a finished one; the request
    // itself is built on the next tick.
    if (s.engine_state == EngineState::idle && !e.ring.empty()) s.engine_state = EngineState::send;
}
