/*
 * Sends a station's commands one at a time from a ring. A command enters at the head, is built and
 * stamped when it is sent, stays at the tail while it is in flight (command_state 2), and leaves
 * once its reply is taken or it is cancelled. A resend therefore uses the same entry again. The
 * bytes and time measured at each completion set the time-out of later sends.
 */
#include "lib610/libcmdq.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/ioctl.h>
#include <termios.h>

#include "common/v610cmds.h"
#include "common/vnppacket.h"
#include "lib610/libcvrt.h"
#include "lib610/libmsgs.h"
#include "lib610/libsupport.h"
#include "lib610/v610io.h"

namespace lib610 {

// The limit is tested before each addition and once more at the end, so a sum of exactly 576 is
// returned and a larger one gives 0.
uint16_t status_mask_length(uint32_t mask) {
    uint32_t sum = 0;
    for (int b = 0; b < kStatusTypes; ++b) {
        if (!(mask & bit_of(uint32_t(b)))) continue;
        if (sum > 576) return 0;
        sum += uint32_t(status_request_length(b));
    }
    return sum > 576 ? 0 : uint16_t(sum);
}

void queue_station_command(TStationContext& ctx, uint8_t code, int expected) {
    TCommandArea& c = ctx.cmd;
    // A command already waiting keeps its place and its expected length; the send below is still
    // tried.
    if (!is_waiting(c, code)) {
        int next = (c.head + 1) % kQueueSize;
        if (next == c.tail) return; // 31 pending commands at most
        TQueuedCommand& e = c.queue[size_t(c.head)];
        e = TQueuedCommand{};
        e.code = code;
        e.any_length = expected < 0;
        // The same 40 bytes are added to the sent and received counts: a 432-byte reply counts as
        // 472.
        e.expected = uint16_t(expected < 0 ? 576 : expected + 40);
        c.head = next;
    }
    send_station_command(ctx);
}

namespace {

int command_timeout_ticks(TStationContext& ctx, const TQueuedCommand& e) {
    if (e.code == code_byte(TCommandCode::poll_serial_number)) return 3;
    if (e.code == code_byte(TCommandCode::ping)) return 50;
    TCommandArea& c = ctx.cmd;
    const double mn = ctx.reg.min_timeout, mx = ctx.reg.max_timeout;
    double extra = 576;
    if (!c.network_link) {
        // On a serial line the bytes still waiting to go out come first.
        int queued = 0;
        if (ctx.link.serial.is_open()) ::ioctl(ctx.link.serial.fd(), TIOCOUTQ, &queued);
        extra = double(queued) + 600;
    }
    // Example: 100 bytes sent, 472 expected and 576 extra make 1148; at a measured 1000 bytes/s
    // this gives round(2.296) + 1 = 3 s, and 6 s after one time-out, before the limits apply.
    const double bytes = e.bytes_sent + e.expected + extra;
    double t;
    if (c.throughput_count > 2) {
        double avg = 0;
        for (int i = 0; i < c.throughput_count; ++i)
            avg += c.throughput[size_t(i)];
        avg /= c.throughput_count;
        t = avg != 0 ? std::round(bytes / avg * 2) + 1 : (mn + mx) / 2;
        t *= c.retry_multiplier + 1;
    } else if (c.network_link) {
        t = (mn + mx) / 2;
    } else {
        // Ten line bits are counted per byte, so 9600 gives 960 bytes/s; the floor of 10 keeps the
        // divisor at 1 or more.
        double speed = std::max<double>(ctx.reg.serial_speed, 10);
        t = std::max(bytes / (speed / 10) * 2 + 1, (mn + mx) / 2);
    }
    t = std::min(std::max(t, mn), mx);
    return std::max(1, int(t * kTicksPerSecond));
}

} // namespace

void send_station_command(TStationContext& ctx) {
    TCommandArea& c = ctx.cmd;
    if (c.command_state == 2 || queue_empty(c)) return;
    TQueuedCommand& e = c.queue[size_t(c.tail)];
    uint8_t packet[vnp::kMaxPacket] = {};
    size_t length = ctx.command_body ? ctx.command_body(ctx, e, packet + vnp::kHeaderSize) : 0;
    // A resend takes a new number too, so a late reply to the earlier send no longer matches.
    c.sequence_in_flight = c.next_sequence++;
    stamp_packet(packet, e.code, uint16_t(length), c.sequence_in_flight, 0);
    e.bytes_sent = uint16_t(length + 40);
    e.send_time = now_days(ctx);
    // State and countdown are set before the packet goes out, so a send that fails is repeated by
    // the ordinary time-out.
    c.command_state = 2;
    c.resend_countdown = command_timeout_ticks(ctx, e);
    if (ctx.message_options & kMsgPacketLog)
        add_station_message(ctx, 2,
                            minute_second_text(int64_t(host_seconds(ctx))) + command_name(e.code) +
                                ", Lth=" + std::to_string(length) +
                                " Seq=" + std::to_string(c.sequence_in_flight) + " Ack=0");
    int r = send_control(ctx, packet, vnp::kHeaderSize + length);
    if (r == 0 || r == EAGAIN || r == EWOULDBLOCK) return;
    if (c.network_link && r == ENOBUFS) {
        station_command_idle(ctx);
        request_wait(ctx, uint8_t(TErrorCode::not_registered), 600);
        add_station_message(ctx, 500, "Waiting 10 minutes");
    } else if (c.network_link && c.tcp) {
        tunnel_error(ctx, std::to_string(r) + ", Waiting 10 minutes");
    } else if (c.network_link) {
        add_station_message(ctx, 501, std::to_string(r));
        ++ctx.counters[kStatIoErrors];
        // The present countdown is already set; the longer time-out applies from the next resend.
        c.retry_multiplier = 10;
    }
}

void station_command_done(TStationContext& ctx, size_t reply_length) {
    TCommandArea& c = ctx.cmd;
    if (queue_empty(c)) {
        c.command_state = 0;
        return;
    }
    TQueuedCommand& e = c.queue[size_t(c.tail)];
    e.bytes_received = uint16_t(e.bytes_received + reply_length + 40);
    double elapsed = (now_days(ctx) - e.send_time) * 86400.0;
    if (elapsed <= 0) elapsed = 0.001;
    // Bytes of both directions count, over the time since the latest send.
    c.throughput[size_t(c.throughput_index)] = (e.bytes_sent + e.bytes_received) / elapsed;
    c.throughput_index = (c.throughput_index + 1) % 16;
    c.throughput_count = std::min(c.throughput_count + 1, 16);
    c.retry_multiplier = 0;
    c.command_state = 0;
    c.tail = (c.tail + 1) % kQueueSize;
    // station_timer sets this flag at a time-out; it is cleared only when the ring has drained.
    if (queue_empty(c) && c.command_in_progress) {
        c.command_in_progress = false;
        notify_state(ctx, kNewsCommandActivity, 0);
    }
}

// Drops the command in flight as well; the throughput history is kept.
void station_command_idle(TStationContext& ctx) {
    empty_queue(ctx.cmd);
    if (ctx.cmd.command_in_progress) {
        ctx.cmd.command_in_progress = false;
        notify_state(ctx, kNewsCommandActivity, 0);
    }
}

// Ends the command as if answered, so the next one can go out.
void cancel_in_flight(TStationContext& ctx) {
    if (ctx.cmd.command_state == 0 || queue_empty(ctx.cmd)) return;
    add_station_message(ctx, 407);
    station_command_done(ctx, 0);
}

} // namespace lib610
