/*
 * Keeps the filter delays of the source 252 queues in step with the list the environmental
 * processor reports, and enters those queues' channels in the configuration map the datalogger
 * holds. Replies land in the session's envproc area: a channel list goes on to update_ep_delays, a
 * configuration to request_ep_channels. The latter builds its changed copy in to_send, which
 * store_ep_config writes as the command body and the acknowledgement turns into received. The last
 * functions only word message 106 for decimated and main-channel queues.
 */
#include "lib610/libepdelay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "lib610/libcmdq.h"
#include "lib610/libfilters.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

// Four 32-bit words, two 16-bit words and 256 raw bytes: 16 + 4 + 256 = 276, the size of
// TEnvProcConfig.
const char* const kEnvProcConfigLayout = "4L W W R256";

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint8_t kSpecialSource = 252;
constexpr uint32_t kOptionNotRequested = 0x10000000u;
constexpr double kDelayUnit = 20e-6; // seconds per unit of a list entry's delay
constexpr int kDelayRecheckSeconds = 120;

// A queue with the option bit set is passed over by both users of this test, so it gets neither a
// delay nor a map entry.
bool is_ep_queue(const TLogicalChannelQueue& q) {
    return q.source == kSpecialSource && !(q.options & kOptionNotRequested);
}

bool has_env_proc(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    return (ctx.session.fixed_values.u16(kFvFlags) & 0x0040) != 0;
}

std::string six_decimals(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.6f", v);
    return b;
}

// Number of map entries a configuration holds (a count past the map is cut to it).
size_t map_count(const TEnvProcConfig& c) {
    return std::min<size_t>(c.u16(kEpcMapCount), kEpcMapEntries);
}

} // namespace

std::string delay_rate_text(int32_t rate) {
    if (rate >= 0) return std::to_string(rate);
    char b[40];
    // A negative rate counts seconds per sample: -10 gives 1 / 10, shown as 0.1000.
    std::snprintf(b, sizeof b, "%.4f", 1.0 / -double(rate));
    return b;
}

void update_ep_delays(TStationContext& ctx, bool report, bool request) {
    if (!ctx.sampling) return;
    TEnvProcArea& ep = ctx.session.envproc;
    // The data path holds the queues' records from state 9 on; during the
    // set-up no queue has a record yet.
    const TStationState state = ctx.state;
    const bool running = state == TStationState::configured || state == TStationState::running;
    bool missing = false;
    for (auto& up : ctx.sampling->data_queues) {
        TLogicalChannelQueue& q = *up;
        if (!is_ep_queue(q)) continue;
        const uint32_t* entry = nullptr;
        for (const uint32_t& e : ep.channels)
            if ((e >> 24) == q.source_parameter) {
                entry = &e;
                break;
            }
        if (!entry) {
            missing = true;
            continue;
        }
        // For example, entry 0x05000064 belongs to source_parameter 5 and holds 100 units: 100 *
        // 20e-6 = 0.002 s.
        const double delay = double(*entry & 0xFFFFFFu) * kDelayUnit;
        // Exact comparison is enough, since the same list entry yields the same double; an
        // unchanged delay causes neither a flush nor a message.
        if (delay == q.filter_delay) continue;
        // Must come before the store below: while the callback deals with the queue's record, the
        // queue still has the old delay that the record was gathered under.
        if (running && ctx.datapath.filter_delay_changed)
            ctx.datapath.filter_delay_changed(ctx, q, delay);
        {
            Lock g(ctx.context_lock);
            q.filter_delay = delay;
        }
        if (report && (ctx.message_options & kMsgQueueDetails))
            add_station_message(ctx, 106,
                                queue_name(q) + "@" + delay_rate_text(q.rate) + "=" +
                                    six_decimals(delay));
    }
    // Asked once after the loop, however many queues lack an entry.
    if (request && missing) queue_station_command(ctx, TCommandCode::request_env_proc_config, 276);
}

void request_ep_channels(TStationContext& ctx) {
    TEnvProcArea& ep = ctx.session.envproc;
    // Without a configuration there is no map to extend; take_ep_reply calls here again when one
    // arrives in state configured or running.
    if (!ctx.sampling || !ep.config_held) return;
    // Data port 2 gives bit 0x04; the mask keeps the shift within 0 to 3.
    const uint8_t port_bit = uint8_t(1u << (ctx.create.data_port & 3));
    TEnvProcConfig c = ep.received;
    size_t count = map_count(c);
    for (auto& up : ctx.sampling->data_queues) {
        const TLogicalChannelQueue& q = *up;
        if (!is_ep_queue(q)) continue;
        size_t i = 0;
        while (i < count && c.bytes[kEpcMap + 2 * i] != q.source_parameter)
            ++i;
        if (i == count) {
            if (count == kEpcMapEntries) break; // the map is full
            c.bytes[kEpcMap + 2 * i] = q.source_parameter;
            c.bytes[kEpcMap + 2 * i + 1] = 0;
            ++count;
        }
        // The bit is ORed in, so the bits of other data ports in an existing entry survive; a new
        // entry starts from 0 and gets this bit alone.
        c.bytes[kEpcMap + 2 * i + 1] = uint8_t(c.bytes[kEpcMap + 2 * i + 1] | port_bit);
    }
    c.set16(kEpcMapCount, uint16_t(count));
    ep.to_send = c;
    // This comparison ends the exchange: once the received map has the bits, a further
    // configuration reply changes nothing and queues no command.
    if (c.bytes != ep.received.bytes)
        queue_station_command(ctx, TCommandCode::set_env_proc_config, 0);
}

void setup_ep_channels(TStationContext& ctx) {
    if (!has_env_proc(ctx)) return;
    uint8_t reason;
    {
        Lock g(ctx.context_lock);
        reason = ctx.reason;
    }
    if (reason == uint8_t(TErrorCode::tokens_changed)) {
        update_ep_delays(ctx, true, false);
        // Hands the asking to ep_delay_second, which repeats the update with request set when the
        // countdown runs out.
        ctx.session.envproc.countdown = kDelayRecheckSeconds;
    } else {
        update_ep_delays(ctx, true, true);
    }
    request_ep_channels(ctx);
}

void ep_delay_second(TStationContext& ctx) {
    int& n = ctx.session.envproc.countdown;
    // Decremented only above zero, so a countdown of 120 fires on the 120th call and then rests at
    // 0.
    if (n > 0 && --n == 0) update_ep_delays(ctx, true, true);
}

void request_ep_config(TStationContext& ctx) {
    if (has_env_proc(ctx)) queue_station_command(ctx, TCommandCode::request_env_proc_config, 276);
}

size_t store_ep_config(TStationContext& ctx, uint8_t* body) {
    uint8_t* p = body;
    store_layout(kEnvProcConfigLayout, ctx.session.envproc.to_send.bytes.data(), p);
    return size_t(p - body);
}

void take_ep_reply(TStationContext& ctx, uint8_t response, const uint8_t* data, size_t len) {
    const TReplyCode reply = TReplyCode(response);
    if (reply != TReplyCode::env_proc_list && reply != TReplyCode::env_proc_config) return;
    // Done before the length checks, so a malformed reply also completes the command; it is then
    // reported with message 514 and not stored.
    station_command_done(ctx, len);
    TEnvProcArea& ep = ctx.session.envproc;
    if (reply == TReplyCode::env_proc_config) {
        // The map entries the count names must be in the reply; the record
        // is kept whole (what the reply leaves out reads as zero).
        const size_t count = len >= 20 ? be16(data + kEpcMapCount) : 0;
        // The count is read only when the 20-byte head is there. Three map entries need 20 + 2 * 3
        // = 26 bytes; the full 128 need 276, the size of the wire buffer.
        if (len < 20 || count > kEpcMapEntries || len < 20 + 2 * count) {
            add_station_message(ctx, 514, std::to_string(len));
            return;
        }
        uint8_t wire[276] = {};
        std::memcpy(wire, data, std::min<size_t>(len, sizeof wire));
        const uint8_t* p = wire;
        TEnvProcConfig c;
        load_layout(kEnvProcConfigLayout, p, c.bytes.data());
        ep.received = c;
        ep.to_send = c;
        ep.config_held = true;
        const TStationState state = ctx.state;
        if (state == TStationState::configured || state == TStationState::running)
            request_ep_channels(ctx);
        return;
    }
    const size_t count = len >= 12 ? be16(data + 8) : 0;
    // Five entries need 12 + 4 * 5 = 32 bytes; on a shorter reply the list held before stays in
    // force.
    if (len < 12 || len < 12 + 4 * count) {
        add_station_message(ctx, 514, std::to_string(len));
        return;
    }
    ep.channels.assign(count, 0);
    for (size_t i = 0; i < count; ++i)
        ep.channels[i] = be32(data + 12 + 4 * i);
    ep.list_held = true;
    // No request here: the list is itself an answer to command 113, so a channel it lacks would
    // otherwise trigger the command again after each list.
    update_ep_delays(ctx, true, false);
}

void take_ep_config_sent(TStationContext& ctx, size_t len) {
    station_command_done(ctx, len);
    // What was sent is now what the datalogger holds, so the next request_ep_channels starts from
    // it and compares against it.
    ctx.session.envproc.received = ctx.session.envproc.to_send;
}

void add_decimation_delay(TStationContext& ctx, TLogicalChannelQueue& q) {
    if (!(ctx.message_options & kMsgQueueDetails) || !q.decimation_source) return;
    add_station_message(ctx, 106,
                        queue_name(q) + ":" + queue_name(*q.decimation_source) + "@" +
                            delay_rate_text(q.rate) + "=" + six_decimals(q.filter_delay));
}

void report_main_channel_delay(TStationContext& ctx, const TLogicalChannelQueue& q) {
    if (!(ctx.message_options & kMsgQueueDetails)) return;
    static const char* const kLinear[] = {"Linear all", "Linear below 100sps", "Linear below 40sps",
                                          "Linear below 20sps"};
    const int ch = q.source & 7;
    uint16_t w6;
    {
        Lock g(ctx.context_lock);
        w6 = ctx.session.global_programming.u16(10);
    }
    // Bits 0-1 select the text for channels 0 to 2, bits 2-3 for the others. With 0x0009, channel
    // 0 shows "Linear below 100sps" (1) and channel 3 "Linear below 40sps" (2).
    const char* linear = kLinear[(w6 >> (ch < 3 ? 0 : 2)) & 3];
    add_station_message(ctx, 106,
                        queue_name(q) + ":" + std::to_string(ch + 1) + "@" +
                            delay_rate_text(q.rate) + "," + linear + "=" +
                            six_decimals(q.filter_delay));
}

} // namespace lib610
