/*
 * Runs a station's conversation with the datalogger's control port as a state machine driven from
 * two sides: station_timer at each tick and process_control_reply for each control packet. The
 * application's operations leave their wishes in fields under the context lock; the tick collects
 * them and moves the current state one step towards the requested one. Replies carry a
 * registration forward: request, challenge, answer, configuration, first complete status, tokens.
 * Failures ask for a timed wait, and once_a_second ends that wait by requesting the configured
 * state again, which opens the link and registers anew.
 */
#include "lib610/libcmds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

#include "common/reganswer.h"
#include "common/v610cmds.h"
#include "common/vnppacket.h"
#include "lib610/libblockettes.h"
#include "lib610/libcvrt.h"
#include "lib610/libepdelay.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libsupport.h"
#include "lib610/libtokens.h"
#include "lib610/libverbose.h"
#include "lib610/v610io.h"
#include "platform/secret.h"

namespace lib610 {

namespace {

// These limits and waits are in seconds, counted by once_a_second.
constexpr int kRegistrationTimeout = 180;
constexpr int kDeregistrationTimeout = 20;
constexpr int kStatusReplyTimeout = 300;
constexpr int kDefaultRetryWait = 120;

using Lock = std::lock_guard<std::recursive_mutex>;

TStationState current(const TStationContext& ctx) {
    return ctx.state.load();
}

std::string minutes_text(int seconds) {
    // Whole minutes only: 90 seconds give "1".
    return std::to_string(seconds / 60);
}

void queue_status(TStationContext& ctx, uint32_t mask) {
    // While a request is waiting its mask must stay as it is, because take_status subtracts the
    // arrived blocks from it to find the missing ones.
    if (is_waiting(ctx.cmd, TCommandCode::request_status)) return;
    ctx.cmd.status_mask_requested = mask;
    queue_station_command(ctx, TCommandCode::request_status, status_mask_length(mask));
}

} // namespace

// Body of the command at the tail; its length.
size_t build_body(TStationContext& ctx, const TQueuedCommand& e, uint8_t* body) {
    // The store calls move p on, so the distance from body is the length; a code without a case
    // gets an empty body. A resend comes through here again and carries the values of that moment.
    uint8_t* p = body;
    TCommandArea& c = ctx.cmd;
    switch (TCommandCode(e.code)) {
    case TCommandCode::request_registration:
    case TCommandCode::delete_server:
        store_quad(p, ctx.create.serial_number);
        break;
    case TCommandCode::server_response: {
        // The shared answer takes each field as its bytes in wire order.
        auto quad = [](const uint32_t words[2]) {
            TCode8 q{};
            uint8_t* w = q.data();
            store_quad(w, words);
            return q;
        };
        // The address as a long and two words fill the eight bytes.
        TCode8 server{};
        uint8_t* w = server.data();
        store_long(w, c.challenge.server_address);
        store_word(w, c.challenge.server_port);
        store_word(w, c.challenge.registration_number);
        // Nothing random is drawn here: take_challenge has already stored the client value, so a
        // resend for the same challenge repeats the same answer.
        const TRegistrationAnswer a =
            build_registration_answer(quad(ctx.create.serial_number), quad(c.challenge.challenge),
                                      server, quad(ctx.reg.auth_code), quad(c.client_value));
        std::memcpy(p, a.data(), a.size());
        p += a.size();
        break;
    }
    case TCommandCode::poll_serial_number:
        store_word(p, uint16_t(0));
        store_word(p, uint16_t(0));
        break;
    case TCommandCode::set_logical_port: {
        // Session fields are copied out under the context lock, since the application's operations
        // can change them while the packet is being built.
        Lock g(ctx.context_lock);
        store_layout(kLogicalPortLayout, ctx.session.logical_port_to_set.bytes.data(), p);
        break;
    }
    case TCommandCode::request_logical_port:
        store_word(p, ctx.create.data_port);
        break;
    case TCommandCode::request_combination:
        store_word(p, ctx.create.data_port);
        store_word(p, uint16_t(1));
        break;
    case TCommandCode::request_status:
        store_long(p, c.status_mask_requested);
        break;
    case TCommandCode::send_user_message: {
        Lock g(ctx.context_lock);
        store_user_message(p, ctx.session.user_message);
        break;
    }
    case TCommandCode::webserver_advertisement: {
        Lock g(ctx.context_lock);
        std::string port = ctx.session.web_port_text;
        // This flag of the fixed values selects between two body forms, so the combination reply
        // should have been taken before an advertisement is built. In both forms the port is
        // padded with blanks or cut to 8 characters.
        if (ctx.session.fixed_values.u16(kFvFlags) & 0x0008) {
            port.resize(8, ' ');
            store_bytes(p, port.data(), 8);
            store_string(p, ctx.session.web_address_text.substr(0, 255), 256);
        } else {
            // The older form: the address field's first 24 bytes (length byte
            // included) and the 8 port characters.
            std::string a = ctx.session.web_address_text.substr(0, 255);
            // The padding makes sure that 23 characters can be copied even from a short address.
            if (a.size() < 24) a.resize(24, ' ');
            uint8_t field[24];
            field[0] = uint8_t(a.size());
            std::memcpy(field + 1, a.data(), 23);
            store_bytes(p, field, 24);
            port.resize(8, ' ');
            store_bytes(p, port.data(), 8);
        }
        break;
    }
    case TCommandCode::ping: {
        Lock g(ctx.context_lock);
        const TPingRequest& r = ctx.session.ping_request;
        store_word(p, r.type);
        // Type 2 carries the caller's own identifier and value; the other types take the next
        // number of the station's counter, at every send.
        if (r.type == 2) {
            store_word(p, r.identifier);
            store_long(p, r.value);
        } else {
            store_word(p, ++c.ping_counter);
        }
        // The round-trip time is measured from here. State 2 marks the ping as sent;
        // take_ping_answer drops an answer that arrives in any other state.
        c.ping_send_time = now_days(ctx);
        ctx.session.ping_state = 2;
        break;
    }
    case TCommandCode::request_memory: {
        Lock g(ctx.context_lock);
        store_memory_request(p, ctx.session.memory_request);
        break;
    }
    case TCommandCode::crell_ready:
        store_handover_request(p, ctx.create.serial_number);
        break;
    case TCommandCode::crell_off:
        store_word(p, uint16_t(1));
        break;
    case TCommandCode::set_env_proc_config:
        // store_ep_config returns its length instead of moving p, so the length is added here.
        p += store_ep_config(ctx, p);
        break;
    default:
        break;
    }
    return size_t(p - body);
}

// ------------------------------------------------------------ states

namespace {

void start_registration(TStationContext& ctx) {
    TCommandArea& c = ctx.cmd;
    // With a special address the station first asks for a handover; take_handover then goes on
    // with the ordinary registration.
    set_state(ctx, c.special_address ? TStationState::handover : TStationState::registering);
    c.link_up = false;
    {
        Lock g(ctx.context_lock);
        // What an earlier registration brought no longer counts as arrived, so that readers wait
        // for the new blocks.
        ctx.session.status_arrived = 0;
        ctx.session.config_arrived = 0;
        ctx.session.config_requested = 0;
    }
    // This must come before the request is queued: a command left in flight would keep
    // command_state at 2 and hold the request back.
    empty_queue(c);
    c.first_status_done = false;
    c.registration_seconds = 0;
    ++ctx.counters[kStatAttempts];
    queue_station_command(
        ctx, c.special_address ? TCommandCode::crell_ready : TCommandCode::request_registration, 8);
}

// The data port's control port is base + 2 x (data port + 1), its data port one higher.
void compute_ports(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    // With base port 5000, data port 0 gets control port 5002 and data port 5003, and data port 3
    // gets 5008 and 5009.
    ctx.cmd.control_port = uint16_t(ctx.reg.base_port + 2 * (ctx.create.data_port + 1));
    ctx.cmd.data_port = uint16_t(ctx.cmd.control_port + 1);
}

void open_link_and_register(TStationContext& ctx) {
    compute_ports(ctx);
    int rc = ctx.cmd.network_link ? open_sockets(ctx, true, false) : open_serial(ctx);
    if (rc) {
        // The state is left alone here; the next tick acts on the requested wait.
        request_wait(ctx, uint8_t(TErrorCode::networking_failure), 600);
        add_station_message(ctx, 404, "10 Minutes");
        return;
    }
    // The count starts before the connection is made, so the registration limit covers the time
    // spent connecting too.
    ctx.cmd.registration_seconds = 0;
    // A TCP connection that is not up yet leaves the station in tcp_connect; tcp_connected starts
    // the registration later.
    if (ctx.cmd.network_link && ctx.cmd.tcp && !ctx.link.tcp_connected)
        set_state(ctx, TStationState::tcp_connect);
    else
        start_registration(ctx);
}

void open_link_for_pings(TStationContext& ctx) {
    compute_ports(ctx);
    int rc = ctx.cmd.network_link ? open_sockets(ctx, false, false) : open_serial(ctx);
    if (rc) {
        // A ping session has no timed retry: if the link cannot be opened, the station is sent
        // back to idle.
        request_state(ctx, TStationState::idle, uint8_t(TErrorCode::networking_failure));
        return;
    }
    set_state(ctx, TStationState::ping_only);
    {
        Lock g(ctx.context_lock);
        ctx.session.status_arrived = 0;
        ctx.session.config_arrived = 0;
        // State 1 makes station_timer queue the first ping.
        ctx.session.ping_state = 1;
    }
    empty_queue(ctx.cmd);
}

void start_deregistration(TStationContext& ctx) {
    set_state(ctx, TStationState::deregistering);
    // The queue is cleared first so that the deregistration is not held up behind older commands.
    station_command_idle(ctx);
    if (ctx.message_options & kMsgAnnounce) {
        bool have_message;
        {
            Lock g(ctx.context_lock);
            ctx.session.ping_request = TPingRequest{};
            ctx.session.ping_state = 1;
            have_message = !ctx.session.user_message.text.empty();
        }
        // The ring keeps its order, so the ping and the user message go out before the command
        // that ends the registration, while the datalogger still knows the station.
        queue_station_command(ctx, TCommandCode::ping, 536);
        if (have_message) queue_station_command(ctx, TCommandCode::send_user_message, 0);
    }
    queue_station_command(
        ctx, ctx.cmd.special_address ? TCommandCode::crell_off : TCommandCode::delete_server, 0);
    // once_a_second counts this up and gives up waiting for the acknowledgement at 20 seconds.
    ctx.cmd.deregistration_seconds = 0;
    {
        Lock g(ctx.context_lock);
        ctx.session.config_arrived = 0;
    }
    add_station_message(ctx, 202);
}

void deallocate(TStationContext& ctx) {
    add_station_message(ctx, 204);
    set_state(ctx, TStationState::deallocating);
    // The queues are removed before the reason is looked at, so this happens on all three ways out
    // below.
    remove_lcqs(ctx);
    uint8_t reason;
    {
        Lock g(ctx.context_lock);
        reason = ctx.reason;
    }
    // Reasons 2, 3 and 18 exchange no deregistration: the link is closed and the station waits.
    // Changed tokens keep the link and the registration and only read the tokens again. Any other
    // reason deregisters first.
    if (reason == 2 || reason == 3 || reason == 18) {
        set_state(ctx, TStationState::waiting);
        ctx.cmd.link_up = false;
        close_link(ctx);
    } else if (reason == uint8_t(TErrorCode::tokens_changed)) {
        start_token_read(ctx);
    } else {
        start_deregistration(ctx);
    }
}

// The registration failed for lack of an answer: the long wait applies after
// the register block's number of attempts.
void registration_timed_out(TStationContext& ctx) {
    station_command_idle(ctx);
    ++ctx.registration_attempts;
    int wait = kDefaultRetryWait;
    // A zero in either field turns the long wait off. With 5 attempts and a long wait of 60
    // minutes, the first four failures wait 120 s each and the fifth waits 3600 s; then the count
    // starts over.
    if (ctx.reg.long_wait && ctx.reg.registration_attempts &&
        ctx.registration_attempts >= ctx.reg.registration_attempts) {
        ctx.registration_attempts = 0;
        wait = ctx.reg.long_wait * 60;
    }
    request_wait(ctx, uint8_t(TErrorCode::registration_timeout), wait);
    add_station_message(ctx, 404, minutes_text(wait) + " minutes");
}

std::string logical_port_text(const TLogicalPort& lp) {
    return "Win=" + std::to_string(lp.u16(kLpWindow)) +
           " Min. TO=" + std::to_string(lp.u16(kLpMinTimeout)) +
           " Max. TO=" + std::to_string(lp.u16(kLpMaxTimeout)) +
           " Seq=" + std::to_string(lp.u16(kLpSequence)) +
           " Flood=" + ((lp.u16(kLpFlags) & 1) ? "On" : "Off");
}

std::string one_decimal(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// ------------------------------------------------------------ replies

// Every command whose reply the station takes below has its expected reply
// in the shared tables.
constexpr bool every_station_command_has_its_reply() {
    constexpr TCommandCode kTaken[] = {
        TCommandCode::request_registration,
        TCommandCode::server_response,
        TCommandCode::delete_server,
        TCommandCode::crell_off,
        TCommandCode::set_logical_port,
        TCommandCode::request_logical_port,
        TCommandCode::request_manufacturer_area,
        TCommandCode::request_status,
        TCommandCode::request_routing_table,
        TCommandCode::request_gps_id,
        TCommandCode::send_user_message,
        TCommandCode::webserver_advertisement,
        TCommandCode::request_combination,
        TCommandCode::request_calibration_results,
        TCommandCode::request_devices,
        TCommandCode::ping,
        TCommandCode::request_memory,
        TCommandCode::request_gps_parameters,
        TCommandCode::crell_ready,
        TCommandCode::set_env_proc_config,
    };
    for (TCommandCode c : kTaken)
        if (!expected_data_client_reply(c)) return false;
    return true;
}
// A listed command without a table entry stops the build instead of leaving its reply unmatched at
// run time. request_env_proc_config is not listed because its handler is given the reply code
// without this check.
static_assert(every_station_command_has_its_reply());

void take_error_reply(TStationContext& ctx, TCommandCode command, const uint8_t* data, size_t len) {
    // An error reply too short for a code is ignored; the command stays in flight and its time-out
    // resends it.
    if (len < 2) return;
    uint16_t code = be16(data);
    // A refused memory request stays in flight, so it is resent at its time-out unless the queue
    // is emptied first. Any other command ends before its error is acted on.
    if (command != TCommandCode::request_memory) station_command_done(ctx, len);
    switch (code) {
    case 0:
        add_station_message(ctx, 402);
        break;
    case 1:
        add_station_message(ctx, 403, "300 seconds");
        request_wait(ctx, uint8_t(TErrorCode::port_in_use), 300);
        break;
    case 2:
        request_wait(ctx, uint8_t(TErrorCode::not_registered), 30);
        add_station_message(ctx, 404, "30 seconds");
        break;
    case 3:
        request_wait(ctx, uint8_t(TErrorCode::invalid_registration), 300);
        add_station_message(ctx, 405, "300 seconds");
        break;
    case 4:
        add_station_message(ctx, 505);
        break;
    case 5:
        add_station_message(ctx, 506);
        // Only a refused read of memory type data_port + 1, made while the tokens are being read,
        // gives up the registration for 30 seconds; other refusals of this kind are just reported.
        if (command == TCommandCode::request_memory &&
            current(ctx) == TStationState::reading_tokens &&
            ctx.session.memory_request.memory_type == ctx.create.data_port + 1) {
            request_wait(ctx, uint8_t(TErrorCode::invalid_tokens), 30);
            add_station_message(ctx, 507, ", will retry in 30 seconds");
        }
        break;
    case 6:
        add_station_message(ctx, 508);
        break;
    case 7:
        add_station_message(ctx, 509);
        break;
    case 8:
        add_station_message(ctx, 104);
        break;
    case 9:
        add_station_message(ctx, 406);
        break;
    case 11:
        add_station_message(ctx, 510);
        break;
    default:
        add_station_message(ctx, 611, "Unknown Error: " + std::to_string(code));
        break;
    }
}

void take_challenge(TStationContext& ctx, const uint8_t* data, size_t len) {
    // A short challenge leaves the request in flight, to be resent after its time-out.
    if (len < kChallengeSize) return;
    const uint8_t* p = data;
    load_challenge(p, ctx.cmd.challenge);
    const std::optional<TCode8> client = draw_client_value(platform::random_bytes);
    if (!client) {
        // No answer may be made from a guessable value: the registration
        // times out and starts again.
        add_station_message(ctx, 611, "No Random Source, Registration Answer not sent");
        // The request ends and nothing follows it, so registration_seconds runs on to its limit
        // and registration_timed_out takes over.
        station_command_done(ctx, len);
        return;
    }
    const uint8_t* q = client->data();
    load_quad(q, ctx.cmd.client_value);
    // The request must end first: queueing sends at once only when no command is in flight.
    station_command_done(ctx, len);
    queue_station_command(ctx, TCommandCode::server_response, 0);
}

void take_registered(TStationContext& ctx) {
    station_command_done(ctx, 0);
    add_station_message(ctx, 201,
                        ctx.station_name + " - Data" + std::to_string(ctx.create.data_port + 1) +
                            " (" + format_ip(ctx.cmd.address) + ")");
    ctx.cmd.link_up = true;
    // The status time-out counts from the moment of registration.
    ctx.cmd.seconds_since_status_reply = 0;
    set_state(ctx, TStationState::reading_config);
    // The order matters: the first complete status starts the token read, so the combination with
    // the logical port is asked for ahead of it.
    queue_station_command(ctx, TCommandCode::request_combination, 432);
    queue_station_command(ctx, TCommandCode::request_gps_id, 288);
    // Data port 2 gives bit 10 and bit 0, 0x401; verbose messages add bits 1, 3 and 5 for 0x42B.
    uint32_t mask = bit_of(8u + ctx.create.data_port) | 1u;
    if (ctx.message_options & kMsgVerbose) mask |= 0x2 | 0x8 | 0x20;
    queue_status(ctx, mask);
    // The announcement waits until this data port's own status block has arrived; take_status then
    // sends it.
    if (ctx.message_options & kMsgAnnounce) ctx.cmd.announce_pending = true;
}

void take_deregistered(TStationContext& ctx) {
    station_command_done(ctx, 0);
    TStationState req;
    {
        Lock g(ctx.context_lock);
        req = ctx.requested_state;
    }
    // The station goes straight to the state requested in the meantime, so the next tick finds
    // requested and current state equal and has no step left to take.
    set_state(ctx, req);
    ctx.cmd.link_up = false;
    add_station_message(ctx, 206);
    close_link(ctx);
}

// The combination reply: four 16-bit offsets from the start of the reply's
// data, in the order fixed values, global programming, block 6 (the
// data-port status) and logical port; 0 marks a part that is absent.
void take_combination(TStationContext& ctx, const uint8_t* data, size_t len) {
    // The command ends before the length is checked, so a reply that is too short is not asked for
    // again.
    station_command_done(ctx, len);
    if (len < 8) return;
    const uint8_t* p = data;
    TCombinationHeader h;
    load_combination_header(p, h);
    auto part = [&](uint16_t off, size_t size) -> const uint8_t* {
        // An offset below 8 would point into the header. In a reply of 432 bytes, the 52-byte
        // logical port may start at 380 (380 + 52 = 432); at 381 it would run past the end and
        // counts as absent.
        return (off >= 8 && size_t(off) + size <= len) ? data + off : nullptr;
    };
    const uint8_t* fv = part(h.fixed_values, 188);
    const uint8_t* gp = part(h.global_programming, 160);
    const uint8_t* b6 = part(h.block6, 32);
    const uint8_t* lp = part(h.logical_port, 52);
    bool newer = false;
    {
        Lock g(ctx.context_lock);
        if (fv) {
            const uint8_t* q = fv;
            load_layout(kFixedValuesLayout, q, ctx.session.fixed_values.bytes.data());
            // This flag also decides how load_status_block reads the status blocks that follow.
            newer = (ctx.session.fixed_values.u16(kFvFlags) & 0x0100) != 0;
            ctx.newer_architecture = newer;
        }
        if (gp) {
            const uint8_t* q = gp;
            load_layout(kGlobalProgrammingLayout, q, ctx.session.global_programming.bytes.data());
        }
        if (b6) {
            const uint8_t* q = b6;
            load_layout(kConfigBlock6Layout, q, ctx.session.config_block6.bytes.data());
        }
        if (lp) {
            const uint8_t* q = lp;
            load_layout(kLogicalPortLayout, q, ctx.session.logical_port.bytes.data());
        }
    }
    add_station_message(ctx, 203);
    if (!lp) {
        // Bit 1 stands for global programming, 2 for fixed values, 4 for the logical port and 0x40
        // for block 6; only parts that were present are reported.
        add_config_bits(ctx, (fv ? 2u : 0u) | (gp ? 1u : 0u) | (b6 ? 0x40u : 0u));
        add_station_message(ctx, 401);
        // The wait is requested before the deregistration starts, because the station goes to the
        // requested state as soon as that is acknowledged or times out.
        request_wait(ctx, uint8_t(TErrorCode::data_not_available), kDefaultRetryWait);
        start_deregistration(ctx);
        return;
    }
    add_station_message(ctx, 100, logical_port_text(ctx.session.logical_port));
    // A window already in use by a running station is left alone.
    if (current(ctx) != TStationState::running && ctx.datapath.reset_window)
        ctx.datapath.reset_window(ctx);
    add_config_bits(ctx, (fv ? 2u : 0u) | (gp ? 1u : 0u) | 4u | (b6 ? 0x40u : 0u));
    if (ctx.message_options & kMsgVerbose) {
        queue_station_command(ctx, TCommandCode::request_gps_parameters, 116);
        // These two requests are made only of dataloggers without the newer architecture flag.
        if (!newer) {
            queue_station_command(ctx, TCommandCode::request_manufacturer_area, 80);
            queue_station_command(ctx, TCommandCode::request_calibration_results, 48);
        }
    }
    request_ep_config(ctx);
    if (newer) add_station_message(ctx, 216);
}

void take_status(TStationContext& ctx, const uint8_t* data, size_t len) {
    if (len < 4) {
        station_command_done(ctx, len);
        return;
    }
    const uint8_t* p = data;
    const uint8_t* end = data + len;
    // The low bits tell which blocks follow; the top four bits are separate notices handled before
    // them.
    uint32_t mask = load_long(p);
    // A user message stands between the mask and the blocks. Loading it moves p on to the first
    // block, so this has to come before the block loop.
    if ((mask & 0x80000000u) && end - p >= 84) {
        TUserMessage m;
        load_user_message(p, m);
        add_station_message(ctx, 101, format_ip(m.sender) + ":" + m.text);
    }
    if (mask & 0x40000000u) {
        add_station_message(ctx, 102);
        {
            Lock g(ctx.context_lock);
            // The stored logical port is out of date; its bit stays clear until the reply to the
            // request below sets it again.
            ctx.session.config_arrived &= ~4u;
        }
        queue_station_command(ctx, TCommandCode::request_logical_port, 52);
    }
    if (mask & 0x20000000u) {
        add_station_message(ctx, 103);
        // From the running state this request leads to deallocate, which sees the changed tokens
        // as the reason and reads them again without deregistering.
        request_state(ctx, TStationState::configured, uint8_t(TErrorCode::tokens_changed));
    }
    if (mask & 0x10000000u) {
        add_station_message(ctx, 127);
        queue_station_command(ctx, TCommandCode::request_env_proc_config, 276);
    }

    const int own = 8 + ctx.create.data_port;
    uint32_t arrived = 0;
    bool newer = ctx.newer_architecture;
    // The blocks follow one another in ascending bit order.
    for (int b = 0; b < kStatusTypes; ++b) {
        if (!(mask & bit_of(uint32_t(b)))) continue;
        std::array<uint8_t, kStatusCapacityMax> scratch{};
        uint8_t* host = scratch.data();
        // This also moves p to the next block, so a block that is not kept still has to be loaded.
        // The loop ends at the first block the reply does not hold completely.
        if (!load_status_block(b, p, end, host, newer)) break; // the reply ends short
        // Data-port blocks other than the station's own are dropped: for data port 1 block 9 is
        // kept, and 8, 10 and 11 are not.
        bool keep = b != 4 && b != 14 && !(b >= 8 && b <= 11 && b != own);
        if (!keep) continue;
        // Block 13 is stored in slot 12, so the two overwrite each other, while arrived keeps the
        // block's own bit.
        int slot = (b == 13 || b == 14) ? 12 : b;
        {
            Lock g(ctx.context_lock);
            std::memcpy(ctx.session.status[size_t(slot)].data(), host, status_capacity(b));
        }
        arrived |= bit_of(uint32_t(b));
    }
    if (arrived & 2) update_gps_summary(ctx);
    if (arrived & 1) {
        {
            // The clock quality of the general status, by the tokens' clock table.
            Lock g(ctx.context_lock);
            const uint8_t* gs = ctx.session.status[0].data();
            uint16_t word, minutes;
            std::memcpy(&word, gs + 2, 2);
            std::memcpy(&minutes, gs + 4, 2);
            const std::array<uint8_t, 16>& k = ctx.clock_quality;
            TClockParams cp;
            // Two bytes with the high one first: 1 and 44 make 300.
            cp.degradation = uint16_t(k[4] << 8 | k[5]);
            cp.locked = k[6], cp.tracking = k[7], cp.holding = k[8], cp.off = k[9];
            cp.highest = k[11], cp.lowest = k[12], cp.never = k[13];
            const int q = clock_quality(cp, uint8_t(word), minutes);
            ctx.stats.clock_quality = q;
        }
        const uint8_t* gs = ctx.session.status[0].data();
        uint32_t seconds, offset;
        std::memcpy(&seconds, gs + kGsSeconds, 4);
        std::memcpy(&offset, gs + kGsSecondsOffset, 4);
        if (ctx.datapath.general_status) ctx.datapath.general_status(ctx);
        // Zero seconds means there is no usable time yet, so neither the currency of the data nor
        // the time zone is judged.
        if (seconds) {
            // The offset is signed: a stored 0xFFFFFFFF moves the time back by one second.
            double dl_time = double(seconds) + double(int32_t(offset));
            {
                Lock g(ctx.context_lock);
                const double data = ctx.stats.last_data_time;
                // The data counts as current when its last time lies within 10 seconds of the
                // datalogger's clock, before or after.
                ctx.stats.data_current = data > 1 && std::fabs(dl_time - data) <= 10;
            }
            call_utility(ctx, 0, int32_t(std::lround(dl_time)));
            if (ctx.create.timezone_adjust) {
                // The difference is rounded to half hours, so small clock errors do not move the
                // bias: 7190 s / 1800 = 3.99 gives 4, a bias of 7200 s, reported as 2.0 hours.
                long k = std::lround((dl_time - now_seconds(ctx)) / 1800.0);
                long old_bias = ctx.timezone_bias;
                if (k != old_bias / 1800) {
                    add_station_message(ctx, 124,
                                        one_decimal(old_bias / 3600.0) + " to " +
                                            one_decimal(k * 0.5) + " Hours");
                    Lock g(ctx.context_lock);
                    ctx.timezone_bias = int32_t(k * 1800);
                }
            }
        }
    }
    if ((arrived & 0x40) && ctx.datapath.satellites) ctx.datapath.satellites(ctx);
    if (arrived & bit_of(uint32_t(own))) {
        // The flag is cleared first, so one registration is announced once.
        if (ctx.cmd.announce_pending) {
            ctx.cmd.announce_pending = false;
            {
                Lock g(ctx.context_lock);
                ctx.session.ping_request = TPingRequest{};
                ctx.session.ping_state = 1;
                ctx.session.user_message.sender = 0;
                ctx.session.user_message.text =
                    (ctx.create.software_text + " registered.").substr(0, 79);
            }
            queue_station_command(ctx, TCommandCode::ping, 536);
            queue_station_command(ctx, TCommandCode::send_user_message, 0);
        }
        const uint8_t* dps = ctx.session.status[size_t(own)].data();
        uint32_t used;
        uint16_t flags;
        std::memcpy(&used, dps + kDpsBufferUsed, 4);
        std::memcpy(&flags, dps + kDpsFlags, 2);
        if (current(ctx) == TStationState::running) {
            uint32_t size =
                ctx.session.fixed_values.u32(kFvPacketMemory + 4 * ctx.create.data_port);
            // A size of zero, as before the fixed values have arrived, would be a division by
            // zero, so no fill is worked out.
            if (size) {
                // The added 0.3 makes the rounding lean upwards: 12.25 percent becomes 13, while
                // 12.1 stays 12.
                int fill = int(std::lround(double(used) * 100.0 / size + 0.3));
                {
                    Lock g(ctx.context_lock);
                    ctx.stats.buffer_fill = fill;
                }
                if (ctx.datapath.buffer_fill) ctx.datapath.buffer_fill(ctx, fill);
                // A percentage of zero turns the first test off. With 5, a fill of 4 ends the
                // connection and a fill of 5 does not; bit 4 of the status flags ends it at any
                // fill.
                bool limit =
                    (ctx.reg.buffer_empty_percentage && fill < ctx.reg.buffer_empty_percentage) ||
                    (flags & 4);
                bool hold_ok =
                    !ctx.cmd.special_address || (ctx.session.handover_hold == 0 && !(flags & 2));
                if (limit && hold_ok) {
                    add_station_message(ctx, 115);
                    request_wait(ctx, uint8_t(TErrorCode::buffer_percentage),
                                 ctx.reg.wait_after_limit * 60);
                }
            }
        }
    }
    // What is left in the mask was asked for but did not come in this reply.
    ctx.cmd.status_mask_requested &= ~arrived;
    if (arrived) add_status_bits(ctx, arrived);
    // The request must end before the missing blocks are asked for: queue_status does nothing
    // while a status request is still in the queue.
    station_command_done(ctx, len);
    // Only blocks the library keeps count as missing.
    uint32_t missing =
        ctx.cmd.status_mask_requested & ~(0x4000u | 0x10u | (0xF00u & ~bit_of(uint32_t(own))));
    if (missing) {
        queue_status(ctx, missing);
    } else {
        // Only a complete answer restarts the status time-out; a partial one lets it run on.
        ctx.cmd.seconds_since_status_reply = 0;
        note_status_time(ctx);
        // Later status replies of the same registration must not start another token read;
        // start_registration clears the flag.
        if (!ctx.cmd.first_status_done && current(ctx) == TStationState::reading_config) {
            ctx.cmd.first_status_done = true;
            start_token_read(ctx);
        }
    }
}

void take_ping_answer(TStationContext& ctx, const uint8_t* data, size_t len) {
    station_command_done(ctx, len);
    // The lock is held through the callback below. It is recursive, so the callback may call
    // operations of this library on the same thread, but it must not wait for another thread that
    // needs this lock.
    Lock g(ctx.context_lock);
    if (ctx.session.ping_state != 2) return;
    ctx.session.ping_state = 0;
    uint16_t type = len >= 2 ? be16(data) : 0;
    // Days become milliseconds: 0.000001 day is 86.4, rounded to 86.
    int32_t ms = int32_t(std::lround((now_days(ctx) - ctx.cmd.ping_send_time) * 86400000.0));
    // The ping result is the one piece of news sent under the context lock.
    notify_state(ctx, kNewsPing, ms, type);
    // A ping session ends with its first answer; the next tick sees the request for idle and
    // closes the link.
    if (current(ctx) == TStationState::ping_only) {
        ctx.requested_state = TStationState::idle;
    }
}

void take_handover(TStationContext& ctx, const uint8_t* data, size_t len) {
    station_command_done(ctx, len);
    // A short answer is not asked for again; the station stays in the handover state until the
    // registration limit runs out.
    if (len < kHandoverAnswerSize) return;
    const uint8_t* p = data;
    THandoverAnswer a;
    load_handover_answer(p, a);
    // An answer for another data port must not overwrite this station's address and serial number.
    if (a.data_port != ctx.create.data_port) {
        add_station_message(ctx, 414);
        return;
    }
    {
        // The station takes on the identity given in the answer: address, serial number and base
        // port. The two ports are derived as in compute_ports, and the registration that follows
        // uses all of these.
        Lock g(ctx.context_lock);
        ctx.cmd.address = a.datalogger_address;
        ctx.create.serial_number[0] = a.serial[0];
        ctx.create.serial_number[1] = a.serial[1];
        ctx.reg.base_port = a.base_port;
        ctx.cmd.control_port = uint16_t(a.base_port + 2 * (ctx.create.data_port + 1));
        ctx.cmd.data_port = uint16_t(ctx.cmd.control_port + 1);
        if (!ctx.cmd.network_link && a.host_address) ctx.link.host_address = a.host_address;
        ctx.session.handover_hold = 60;
    }
    std::string suffix = (a.flags & 1) ? " - Power Cycled" : " - Continuous";
    if (a.flags & 2) suffix += ", Manual On";
    add_station_message(ctx, 214, suffix);
    call_utility(ctx, 5, int32_t(a.flags));
    // Cleared before registering, so that from here on the ordinary registration and
    // deregistration commands are used instead of the handover ones.
    ctx.cmd.special_address = false;
    // The sockets are opened again because address and ports may have changed.
    if (ctx.cmd.network_link && open_sockets(ctx, true, true)) {
        request_wait(ctx, uint8_t(TErrorCode::networking_failure), 600);
        return;
    }
    // start_registration is not called here: this is still the attempt it already counted, and
    // only the clock starts over.
    set_state(ctx, TStationState::registering);
    ctx.cmd.registration_seconds = 0;
    queue_station_command(ctx, TCommandCode::request_registration, 8);
}

template <size_t N>
void store_block(TStationContext& ctx, THostBlock<N>& block, const char* layout,
                 const uint8_t* data, size_t len) {
    Lock g(ctx.context_lock);
    // A reply shorter than its layout leaves the block cleared rather than holding old values.
    block = {};
    if (len < layout_size(layout)) return;
    const uint8_t* p = data;
    load_layout(layout, p, block.bytes.data());
}

} // namespace

void link_reset(TStationContext& ctx) {
    station_command_idle(ctx);
    // The wait is requested before deallocate runs, because deallocate chooses its way out by the
    // reason.
    request_wait(ctx, uint8_t(TErrorCode::not_registered), 600);
    close_link(ctx);
    const TStationState s = current(ctx);
    if (s == TStationState::configured || s == TStationState::running) {
        add_station_message(ctx, 500, "Deallocating and waiting 10 minutes");
        deallocate(ctx);
    } else {
        add_station_message(ctx, 500, "Waiting 10 minutes");
        // The link is already closed and there are no queues to remove, so the waiting state is
        // entered directly.
        set_state(ctx, TStationState::waiting);
    }
}

TLinkReceiver control_receiver() {
    TLinkReceiver r;
    r.control_packet = process_control_reply;
    r.link_refused = link_reset;
    return r;
}

// Takes up the registration that open_link_and_register left in the tcp_connect state.
void tcp_connected(TStationContext& ctx) {
    ctx.link.tcp_fill = 0;
    ctx.link.tcp_connected = true;
    add_station_message(ctx, 215);
    start_registration(ctx);
}

void process_control_reply(TStationContext& ctx, const uint8_t* packet, size_t size) {
    TPacketHeader h{const_cast<uint8_t*>(packet)};
    const uint8_t response = h.command();
    const TReplyCode reply = TReplyCode(response);
    // The caller must pass at least a whole header, because the subtraction is unsigned. The
    // length stated in the packet is cut to the bytes that were received, so the handlers can rely
    // on len.
    const size_t len = std::min<size_t>(h.length(), size - vnp::kHeaderSize);
    const uint8_t* data = packet + vnp::kHeaderSize;
    if (ctx.message_options & kMsgPacketLog)
        add_station_message(ctx, 1,
                            minute_second_text(int64_t(host_seconds(ctx))) +
                                command_name(response) + ", Lth=" + std::to_string(len) +
                                " Seq=" + std::to_string(h.sequence()) +
                                " Ack=" + std::to_string(h.acknowledge()));
    TCommandArea& c = ctx.cmd;
    // Example: request 7 is challenged and the answer goes out as 8. A second challenge still
    // acknowledges 7, which the sequence check further down would drop. A challenge_sequence of 0
    // means that no challenge has been taken yet.
    if (reply == TReplyCode::server_challenge && c.challenge_sequence != 0 &&
        h.acknowledge() == c.challenge_sequence && !queue_empty(c) &&
        c.queue[size_t(c.tail)].code == code_byte(TCommandCode::server_response) &&
        current(ctx) == TStationState::registering) {
        // A second challenge to one request (the request reached the
        // datalogger twice): the datalogger keeps only the latest, so the
        // answer goes out again, for it.
        if (len >= kChallengeSize) {
            const uint8_t* p = data;
            load_challenge(p, c.challenge);
            // State 1 lets send_station_command take the same entry again; build_body then works
            // from the new challenge and the client value already drawn.
            c.command_state = 1;
            send_station_command(ctx);
        }
        return;
    }
    // Only the latest send can be answered: once a command has been resent as 9, a reply to 8 is
    // counted and dropped.
    if (c.command_state == 0 || queue_empty(c) || h.acknowledge() != c.sequence_in_flight) {
        ++ctx.counters[kStatSequenceErrors]; // a reply out of sequence
        return;
    }
    const TQueuedCommand& e = c.queue[size_t(c.tail)];
    // Copied by value, since the handlers end the command and may put another one in the queue.
    const TCommandCode command = TCommandCode(e.code);
    if (reply == TReplyCode::error) {
        if ((command == TCommandCode::delete_server || command == TCommandCode::crell_off) &&
            len >= 2 && be16(data) == 2) {
            // Already de-registered (the acknowledgement of an earlier
            // request was lost): the station is de-registered.
            take_deregistered(ctx);
            return;
        }
        take_error_reply(ctx, command, data, len);
        return;
    }
    // Commands queued with length -1 are answered here, as station_timer does for the
    // application's memory read. The data is taken only while that read is marked as sent;
    // otherwise the command stays in flight.
    if (e.any_length) {
        bool done = false;
        {
            Lock g(ctx.context_lock);
            if (ctx.session.memory_read_state == 2 && reply == TReplyCode::memory_contents) {
                ctx.session.memory_read_data.assign(data, data + len);
                ctx.session.memory_read_state = 0;
                done = true;
            }
        }
        // The command is ended and the news sent after the lock is released, so the callback does
        // not run while it is held.
        if (done) {
            station_command_done(ctx, len);
            notify_state(ctx, kNewsMemoryRead, 0, 0);
        }
        return;
    }
    // Any other reply leaves the command waiting; it is resent after its
    // time-out.
    const bool expected = answers_data_client(command, reply);
    switch (command) {
    case TCommandCode::request_registration:
        if (expected) {
            // Remembered before take_challenge, because sending the answer replaces
            // sequence_in_flight.
            c.challenge_sequence = c.sequence_in_flight;
            take_challenge(ctx, data, len);
        }
        break;
    case TCommandCode::server_response:
        if (expected) take_registered(ctx);
        break;
    case TCommandCode::delete_server:
    case TCommandCode::crell_off:
        if (expected) take_deregistered(ctx);
        break;
    case TCommandCode::set_logical_port:
        if (expected) {
            station_command_done(ctx, len);
            {
                Lock g(ctx.context_lock);
                // The acknowledgement makes the block that was sent the current one. Bit 15 of its
                // flags is dropped from the stored copy: 0x8001 becomes 0x0001.
                ctx.session.logical_port = ctx.session.logical_port_to_set;
                ctx.session.logical_port.set16(kLpFlags,
                                               ctx.session.logical_port.u16(kLpFlags) & 0x7FFF);
            }
            add_station_message(ctx, 100, logical_port_text(ctx.session.logical_port));
            add_config_bits(ctx, 4);
        }
        break;
    case TCommandCode::request_logical_port:
        if (expected) {
            station_command_done(ctx, len);
            store_block(ctx, ctx.session.logical_port, kLogicalPortLayout, data, len);
            add_config_bits(ctx, 4);
            // A running data path works with these values, so it is told that they were read
            // again.
            if (current(ctx) == TStationState::running && ctx.datapath.port_record_read)
                ctx.datapath.port_record_read(ctx);
        }
        break;
    case TCommandCode::request_manufacturer_area:
        if (expected) {
            station_command_done(ctx, len);
            store_block(ctx, ctx.session.manufacturer_area, kManufacturerLayout, data, len);
        }
        break;
    case TCommandCode::request_status:
        if (expected) take_status(ctx, data, len);
        break;
    case TCommandCode::request_routing_table:
        if (expected) {
            station_command_done(ctx, len);
            {
                Lock g(ctx.context_lock);
                load_routing_table(data, len, ctx.session.routing_table);
            }
            // The routing table's 0x10, the device list's 0x20 and the logical port's 4 are the
            // same bits in which station_timer finds requests in config_requested.
            add_config_bits(ctx, 0x10);
        }
        break;
    case TCommandCode::request_gps_id:
        if (expected) {
            station_command_done(ctx, len);
            {
                Lock g(ctx.context_lock);
                load_gps_ids(data, len, ctx.session.gps_ids.bytes.data());
            }
            add_station_message(ctx, 205);
            add_config_bits(ctx, 8);
        }
        break;
    case TCommandCode::send_user_message:
    case TCommandCode::webserver_advertisement:
        if (expected) station_command_done(ctx, len);
        break;
    case TCommandCode::request_combination:
        if (expected) take_combination(ctx, data, len);
        break;
    case TCommandCode::request_calibration_results:
        if (expected) {
            station_command_done(ctx, len);
            store_block(ctx, ctx.session.calibration_results, "12l", data, len);
        }
        break;
    case TCommandCode::request_devices:
        if (expected) {
            station_command_done(ctx, len);
            {
                Lock g(ctx.context_lock);
                load_device_list(data, len, ctx.session.device_list);
            }
            add_config_bits(ctx, 0x20);
        }
        break;
    case TCommandCode::ping:
        if (expected) take_ping_answer(ctx, data, len);
        break;
    case TCommandCode::request_memory:
        if (expected) take_token_piece(ctx, data, len);
        break;
    case TCommandCode::request_gps_parameters:
        if (expected) {
            station_command_done(ctx, len);
            store_block(ctx, ctx.session.gps_parameters, kGpsParametersLayout, data,
                        std::min<size_t>(len, 60));
        }
        break;
    case TCommandCode::crell_ready:
        if (expected) take_handover(ctx, data, len);
        break;
    case TCommandCode::request_env_proc_config:
        // The reply code is handed on as well, since it was not compared with an expected one.
        take_ep_reply(ctx, response, data, len);
        break;
    case TCommandCode::set_env_proc_config:
        if (expected) take_ep_config_sent(ctx, len);
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------ the tick

namespace {

// Loads a register block handed in by register_station or
// start_ping_session: clears the registration, session and command areas.
void load_register_block(TStationContext& ctx) {
    // Runs under the context lock taken by handle_requested_state. A kind of 1 is a registration;
    // any other kind is a ping session.
    const uint8_t kind = ctx.pending_load;
    ctx.pending_load = 0;
    // Both areas are replaced as a whole below, queue and throughput history included. The tick
    // count is carried over so the current second keeps its length; the TCP flag is put back only
    // for a ping session.
    const bool tcp = ctx.cmd.tcp;
    const int ticks = ctx.cmd.tick_count;
    ctx.session = TSessionArea{};
    ctx.cmd = TCommandArea{};
    ctx.cmd.tick_count = ticks;
    ctx.reg = ctx.pending_reg;
    ctx.reg.address = ctx.reg.address.substr(0, 250);
    ctx.reg.serial_port = ctx.reg.serial_port.substr(0, 250);
    const uint8_t k = ctx.reg.interface_kind;
    if (kind == 1) {
        ctx.cmd.network_link = k == kInterfaceUdp || k == kInterfaceTcp;
        ctx.cmd.tcp = k == kInterfaceTcp;
        ctx.registration_attempts = 0;
        ctx.seconds_not_running = 0;
    } else {
        ctx.cmd.network_link = k == kInterfaceUdp;
        ctx.cmd.tcp = tcp;
    }
    ctx.station_name = ctx.create.station_name.substr(0, 9);
    // The default poll interval in seconds, set after the session area has been cleared.
    ctx.session.status_interval = 10;
}

void handle_requested_state(TStationContext& ctx) {
    using enum TStationState;
    TStationState req;
    {
        Lock g(ctx.context_lock);
        // A new register block is loaded before the states are compared, so that a link opened in
        // this tick already uses it.
        if (ctx.pending_load) load_register_block(ctx);
        req = ctx.requested_state;
    }
    const TStationState cur = current(ctx);
    // One step is taken per tick. Going from running to idle passes through deallocation and
    // deregistration, and the request stays in place until the current state equals it.
    if (req == cur) return;
    // Leaving the idle state: the queues the library keeps itself come back
    // from the thread continuity file.
    if (cur == idle && (req == configured || req == waiting) && ctx.sampling)
        read_thread_queues(ctx);
    switch (req) {
    case idle:
    case waiting:
        switch (cur) {
        case idle:
            set_state(ctx, req);
            break;
        // A ping session is not registered, so closing the link is enough.
        case ping_only:
            set_state(ctx, req);
            ctx.cmd.link_up = false;
            close_link(ctx);
            break;
        // No registration has been completed in these states, so there is nothing to deregister.
        case handover:
        case tcp_connect:
        case registering:
            close_link(ctx);
            set_state(ctx, req);
            break;
        // Registered but without open data queues: the station deregisters directly. The two
        // states after these go through deallocate, which removes the queues first.
        case reading_config:
        case reading_tokens:
        case tokens_read:
            start_deregistration(ctx);
            break;
        case configured:
        case running:
            deallocate(ctx);
            break;
        case waiting:
            set_state(ctx, req);
            break;
        default:
            break; // de-allocating and de-registering wait
        }
        break;
    case terminated:
        // The station thread finishes the station's records and writes the
        // continuity files as it ends (finish_station).
        if (!ctx.terminate) ctx.terminate = true;
        break;
    case ping_only:
        // A ping session starts only from idle; in other states the request has no effect.
        if (cur == idle) open_link_for_pings(ctx);
        break;
    // In the states between registering and tokens_read none of the branches applies, because the
    // replies themselves move the station on.
    case configured:
        if (cur == idle || cur == waiting) {
            open_link_and_register(ctx);
        } else if (cur == tokens_read) {
            decode_tokens(ctx);
            add_station_message(ctx, 123, ctx.station_name + ", " + ctx.create.software_text);
            if (ctx.message_options & kMsgVerbose) report_station(ctx);
        } else if (cur == running) {
            // Reached when the tokens have changed; deallocate then goes back to reading them.
            deallocate(ctx);
        }
        break;
    case running:
        if (cur == configured) {
            if (ctx.datapath.open_data_port) ctx.datapath.open_data_port(ctx);
            ++ctx.counters[kStatSuccesses];
            // The services are up before the state says running.
            if (ctx.datapath.start_services) ctx.datapath.start_services(ctx);
            set_state(ctx, running);
        }
        break;
    default:
        break;
    }
}

void once_a_second(TStationContext& ctx) {
    const TStationState s = current(ctx);
    TCommandArea& c = ctx.cmd;
    if (s == TStationState::waiting) {
        Lock g(ctx.context_lock);
        // The count runs only while waiting is still what is requested, so another request takes
        // effect at the next tick without waiting for its end.
        if (ctx.requested_state == TStationState::waiting && --ctx.wait_countdown <= 0) {
            bool keep_waiting =
                ctx.reg.poc_mode &&
                (ctx.reg.address.empty() ||
                 (ctx.reg.no_data_limit && ctx.seconds_not_running >= ctx.reg.no_data_limit * 60));
            if (keep_waiting) {
                // The test is repeated every second until an address is there and the time without
                // running is below the limit; a limit of 30 means 1800 seconds.
                ctx.wait_countdown = 1;
            } else {
                ctx.requested_state = TStationState::configured;
                ctx.reason = 0;
            }
        }
        return;
    }
    if (!holds_link(s)) return;
    write_pending_continuity(ctx);
    ep_delay_second(ctx);
    ++ctx.session.seconds_since_status_request;
    if (s != TStationState::running)
        ++ctx.seconds_not_running;
    else if (ctx.datapath.second_timers)
        ctx.datapath.second_timers(ctx);
    switch (s) {
    case TStationState::handover:
    case TStationState::tcp_connect:
    case TStationState::registering:
        // The limit is passed in the 181st second, and connecting and handover count towards it.
        if (++c.registration_seconds > kRegistrationTimeout) registration_timed_out(ctx);
        break;
    case TStationState::running: {
        if (++ctx.seconds_without_data > ctx.data_timeout) {
            // The queue is cleared now; the station itself leaves the running state when the next
            // tick acts on the wait.
            station_command_idle(ctx);
            request_wait(ctx, uint8_t(TErrorCode::data_timeout), ctx.data_wait);
            add_station_message(ctx, 409, minutes_text(ctx.data_wait) + " Minutes");
            break;
        }
        uint16_t flags;
        {
            Lock g(ctx.context_lock);
            flags = ctx.session.logical_port.u16(kLpFlags);
            if (ctx.session.handover_hold) --ctx.session.handover_hold;
        }
        if (ctx.datapath.window_second && ctx.datapath.window_second(ctx))
            queue_station_command(ctx, TCommandCode::request_logical_port, 52);
        // With this bit set in the logical port flags, silence on the data port is accepted and
        // the port is not opened again.
        if (flags & 4) {
            c.seconds_without_packet = 0;
        } else {
            ++c.seconds_without_packet;
            bool no_time = ctx.sampling && ctx.sampling->current_data_time == 0;
            // Before the first data time is known, more than 10 silent seconds are enough to open
            // the data port again; after that it takes more than 100.
            if (c.seconds_without_packet > 100 || (no_time && c.seconds_without_packet > 10)) {
                c.seconds_without_packet = 0;
                if (ctx.datapath.open_data_port) ctx.datapath.open_data_port(ctx);
            }
        }
        // Status poll.
        uint16_t interval;
        uint32_t app_mask;
        bool configured;
        {
            Lock g(ctx.context_lock);
            interval = ctx.session.status_interval;
            app_mask = ctx.session.status_request_mask;
            configured = (ctx.session.config_arrived & 2) != 0;
        }
        // Every acknowledgement of data arms the poll, as does a long silence.
        if (ctx.datapath.acked_since_status && ctx.datapath.acked_since_status(ctx))
            c.status_poll_armed = true;
        // An interval of 10 arms the poll after 40 silent seconds and one of 60 after 200. The
        // poll itself still waits for the full interval, so with 250 it goes out at 250.
        if (ctx.session.seconds_since_status_request >= std::min(4 * interval, 200))
            c.status_poll_armed = true;
        // The fixed values must have arrived first.
        if (configured && !is_waiting(c, TCommandCode::request_status) && c.status_poll_armed &&
            ctx.session.seconds_since_status_request >= interval) {
            // For data port 0 without additions this is 0x12B: blocks 0, 1, 3, 5 and 8.
            uint32_t mask = bit_of(8u + ctx.create.data_port) | 1u | 2u | 8u | 0x20u | app_mask;
            if (ctx.datapath.wants_satellites && ctx.datapath.wants_satellites(ctx)) mask |= 0x40;
            queue_status(ctx, mask);
            ctx.session.seconds_since_status_request = 0;
            // With bit 0 of the flags clear, shown as Flood off in the messages, the poll stays
            // armed and repeats at every interval. With it set, an acknowledgement or the long
            // silence has to arm it again.
            c.status_poll_armed = (flags & 1) == 0;
        }
        // Maximum connection time.
        ++c.seconds_running;
        TStationState req;
        {
            Lock g(ctx.context_lock);
            req = ctx.requested_state;
        }
        // Zero means no limit. A wait that is already requested is left alone, so it is neither
        // replaced nor reported twice.
        if (ctx.reg.max_connection_time && req != TStationState::waiting &&
            c.seconds_running / 60 >= ctx.reg.max_connection_time) {
            uint16_t dflags;
            std::memcpy(&dflags,
                        ctx.session.status[size_t(8 + ctx.create.data_port)].data() + kDpsFlags, 2);
            if (!c.special_address || (ctx.session.handover_hold == 0 && !(dflags & 2))) {
                request_wait(ctx, uint8_t(TErrorCode::max_connection_time),
                             ctx.reg.wait_after_limit * 60);
                add_station_message(ctx, 116);
            }
        }
        break;
    }
    case TStationState::deregistering:
        // Without an acknowledgement the station goes on as if it had come, so a silent datalogger
        // cannot hold it in this state.
        if (++c.deregistration_seconds >= kDeregistrationTimeout) {
            station_command_idle(ctx);
            TStationState req;
            {
                Lock g(ctx.context_lock);
                req = ctx.requested_state;
            }
            set_state(ctx, req);
            c.link_up = false;
            add_station_message(ctx, 213);
            close_link(ctx);
        }
        break;
    default:
        break;
    }
    // This applies to all registered states, not just running. The count restarts at registration
    // and at each complete status reply.
    if (is_registered(s) && ++c.seconds_since_status_reply > kStatusReplyTimeout) {
        c.seconds_since_status_reply = 0;
        station_command_idle(ctx);
        request_wait(ctx, uint8_t(TErrorCode::status_timeout), ctx.status_wait);
        add_station_message(ctx, 412, minutes_text(ctx.status_wait) + " Minutes");
    }
}

} // namespace

void finish_station(TStationContext& ctx) {
    const TStationState s = current(ctx);
    // Ending twice, or only pinging: nothing to keep.
    if (s == TStationState::terminated || s == TStationState::ping_only) return;
    // Every way of ending flushes what the queues still hold, as the return
    // to state 0 does, and keeps the continuity.
    if (ctx.sampling && ctx.datapath.remove_queues &&
        (!ctx.sampling->data_queues.empty() || s == TStationState::configured ||
         s == TStationState::running || s == TStationState::deallocating))
        remove_lcqs(ctx);
    // The continuity is saved last, after the queues and the special records have given up what
    // they held.
    if (ctx.datapath.flush_special) ctx.datapath.flush_special(ctx);
    if (ctx.datapath.save_continuity) ctx.datapath.save_continuity(ctx);
}

// Works out how many ticks may pass before station_timer has something to do, by testing the
// conditions that station_timer acts on. A new trigger added there needs a test here as well, or
// it may be noticed up to a second late.
int quiet_ticks(TStationContext& ctx) {
    const TCommandArea& c = ctx.cmd;
    // The utility callback hears every tick.
    if (ctx.create.utility_callback) return 1;
    if (!ctx.pending_continuity_text.empty()) return 1;
    // The next second's work.
    int k = std::max(1, kTicksPerSecond - c.tick_count);
    const TStationState s = current(ctx);
    {
        Lock g(ctx.context_lock);
        if (ctx.pending_load || ctx.requested_state != s) return 1;
        const TSessionArea& a = ctx.session;
        if (holds_link(s) && (a.cancel_command || a.send_user_message || a.send_web_advert ||
                              a.send_set_logical_port || a.ping_state == 1 ||
                              a.memory_read_state == 1 || (a.config_requested & 0x34)))
            return 1;
    }
    // A command that waits without one in flight, or is due for its resend, goes out at the next
    // tick.
    if (c.command_state != 2 && !queue_empty(c)) return 1;
    if (holds_link(s)) {
        if (log_lines_waiting(ctx)) return 1;
        // The time-out of the command in flight must not be slept through.
        if (c.command_state == 2) k = std::min(k, std::max(1, c.resend_countdown));
        // A data path with a tick handler but no estimate of its quiet time needs every tick.
        if (ctx.datapath.window_tick)
            k = std::min(k, ctx.datapath.window_ticks_quiet
                                ? std::max(1, ctx.datapath.window_ticks_quiet(ctx))
                                : 1);
    }
    return k;
}

void station_timer(TStationContext& ctx) {
    TCommandArea& c = ctx.cmd;
    if (!ctx.pending_continuity_text.empty()) {
        std::string t;
        // The swap empties the field, so the text is reported once.
        t.swap(ctx.pending_continuity_text);
        add_station_message(ctx, 408, t);
    }
    if (current(ctx) != TStationState::running)
        c.seconds_running = 0;
    else
        ctx.seconds_not_running = 0;

    handle_requested_state(ctx);

    // Read after the step above, so a link opened in this tick is served at once.
    const TStationState s = current(ctx);
    if (holds_link(s)) {
        bool user_message = false, web = false, cancel = false;
        {
            Lock g(ctx.context_lock);
            // Swapping with false takes and clears each flag in one step under the lock, so a
            // request set just afterwards is kept for the next tick.
            std::swap(cancel, ctx.session.cancel_command);
            std::swap(user_message, ctx.session.send_user_message);
            std::swap(web, ctx.session.send_web_advert);
        }
        // Cancelling comes before the new commands are queued, so it hits the command that was in
        // flight when it was asked for.
        if (cancel) cancel_in_flight(ctx);
        if (user_message) queue_station_command(ctx, TCommandCode::send_user_message, 0);
        if (web) queue_station_command(ctx, TCommandCode::webserver_advertisement, 0);
        flush_pending_messages(ctx);
        if (c.command_state == 2 && --c.resend_countdown <= 0) {
            const uint8_t code = c.queue[size_t(c.tail)].code;
            if (code == code_byte(TCommandCode::ping)) {
                // A ping is not resent: it ends here and is reported with -1 instead of a time. In
                // a ping session that is also the end of the session.
                station_command_done(ctx, 0);
                Lock g(ctx.context_lock);
                ctx.session.ping_state = 0;
                notify_state(ctx, kNewsPing, -1, 1);
                if (s == TStationState::ping_only) ctx.requested_state = TStationState::idle;
            } else {
                // State 1 marks the entry for a resend, which the send at the end of this tick
                // carries out.
                c.command_state = 1;
                // With measured throughput, the first resend waits twice the basic time and the
                // second three times, up to eleven times, within the register block's limits.
                c.retry_multiplier = std::min(c.retry_multiplier + 1, 10);
                ++ctx.counters[kStatTimeouts];
                // The application hears of trouble once; the flag stays set until the queue has
                // drained.
                if (!c.command_in_progress) {
                    c.command_in_progress = true;
                    notify_state(ctx, kNewsCommandActivity, 1);
                }
                if (ctx.message_options & kMsgReportResends)
                    add_station_message(ctx, 511, command_name(code));
            }
        }
        bool set_lp = false, ping = false, mem = false;
        uint32_t requested = 0;
        {
            Lock g(ctx.context_lock);
            std::swap(set_lp, ctx.session.send_set_logical_port);
            ping = ctx.session.ping_state == 1;
            mem = ctx.session.memory_read_state == 1;
            // State 2 tells process_control_reply that the contents are awaited, so it is set
            // before the command is queued.
            if (mem) ctx.session.memory_read_state = 2;
            requested = ctx.session.config_requested & 0x34;
            ctx.session.config_requested &= ~0x34u;
        }
        // The commands are queued after the lock is released, because queueing may send a packet
        // straight away.
        if (set_lp) queue_station_command(ctx, TCommandCode::set_logical_port, 0);
        if (ping && !is_waiting(c, TCommandCode::ping))
            queue_station_command(ctx, TCommandCode::ping, 536);
        if (mem) queue_station_command(ctx, TCommandCode::request_memory, -1);
        if (requested & 4) queue_station_command(ctx, TCommandCode::request_logical_port, 52);
        if (requested & 0x10) queue_station_command(ctx, TCommandCode::request_routing_table, 536);
        if (requested & 0x20) queue_station_command(ctx, TCommandCode::request_devices, 536);
        if (ctx.datapath.window_tick) ctx.datapath.window_tick(ctx);
    }
    // Ten ticks make a second; the requests of this tick are queued before the second's work
    // begins.
    if (++c.tick_count >= kTicksPerSecond) {
        c.tick_count = 0;
        once_a_second(ctx);
    }
    // station_command_done does not send the next command itself. This call picks up whatever is
    // due: a resend in state 1 or the next entry after a reply.
    send_station_command(ctx);
}

} // namespace lib610
