// lib610's token images: the configuration a datalogger hands over, decoded
// into the logical channel queues, filters and detectors and read back
// through the interface's list readers. The image sits in a buffer of its
// own size, so a read past its end is caught.
#include <cmath>
#include <vector>

#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "platform/clock.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(kTokenBufferSize)) return 0;
    platform::FakeClock clock{1767225607LL * 1000000};
    TStationContext ctx;
    ctx.clock = &clock;
    ctx.sampling = create_sampling_state(ctx);
    ctx.tick_time = now_days(ctx);
    ctx.state = TStationState::tokens_read;
    ctx.token_buffer.assign(data, data + size);
    ctx.cmd.token_length = int(size);
    decode_tokens(ctx);
    fill_lcq_list(ctx);
    fill_detector_list(ctx);
    fill_control_detector_list(ctx);
    uint8_t info[332];
    fill_session_info(ctx, info);
    remove_lcqs(ctx);
    return 0;
}
