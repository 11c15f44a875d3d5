// lib610's control replies: a station (without its thread or sockets) with a
// command in flight takes the replies the input describes, as the transports
// hand them on once header and CRC have passed. Each step of the input:
//   command selector, flags (bit 0: the response code byte follows, else the
//   command's own reply code; bit 1: a wrong acknowledge), the body as a
//   16-bit length and its bytes.
// The first bytes choose the station state and its architecture.
#include <cmath>
#include <vector>

#include "common/vnppacket.h"
#include "lib610/libcmds.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/lib610_reply_steps.h"

using namespace lib610;

using namespace fuzz610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    platform::FakeClock clock{1767225607LL * 1000000};
    TStationContext ctx;
    ctx.clock = &clock;
    ctx.sampling = create_sampling_state(ctx);
    ctx.token_buffer.assign(kTokenBufferSize, 0);
    ctx.tick_time = now_days(ctx);
    ctx.last_statistics_tick = int64_t(std::floor(ctx.tick_time * 8640.0));
    const TStationState state = TStationState(kStates[in.u8() % kStateCount]);
    ctx.newer_architecture = in.u8() & 1;
    ctx.state = state;
    ctx.requested_state = state;
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const TCommandReply& c = kCommands[in.u8() % kCommandCount];
        const uint8_t flags = in.u8();
        const uint8_t response = (flags & 1) ? in.u8() : c.reply;
        std::vector<uint8_t> body = in.chunk();
        if (body.size() > size_t(vnp::kMaxData)) body.resize(vnp::kMaxData);
        if (ctx.state == TStationState::terminated)
            ctx.state = state; // a stop asked for by a reply: keep going
        queue_station_command(ctx, c.command, c.expected);
        std::vector<uint8_t> packet(size_t(vnp::kHeaderSize) + body.size());
        std::copy(body.begin(), body.end(), packet.begin() + vnp::kHeaderSize);
        const uint16_t ack = uint16_t(ctx.cmd.sequence_in_flight + ((flags & 2) ? 1 : 0));
        stamp_packet(packet.data(), response, uint16_t(body.size()), uint16_t(step), ack);
        process_control_reply(ctx, packet.data(), packet.size());
    }
    return 0;
}
