// lib610's TCP tunnel: the station's receive path reads the stream a tunnel
// sends (here one end of a socket pair) in pieces, cuts it into frames and
// hands control and data packets on. The input is a run of pieces, each a
// 16-bit length and its bytes; every piece is one read's worth.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "lib610/libcmds.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "lib610/v610io.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    platform::Fd peer(fds[1]);
    platform::FakeClock clock{1767225607LL * 1000000};
    TStationContext ctx;
    ctx.clock = &clock;
    ctx.sampling = create_sampling_state(ctx);
    ctx.token_buffer.assign(kTokenBufferSize, 0);
    ctx.tick_time = now_days(ctx);
    ctx.state = TStationState::configured;
    ctx.cmd.tcp = true;
    ctx.link.control = platform::Fd(fds[0]);
    ctx.link.receiver = control_receiver();
    ctx.link.tcp_connected = true;
    for (int k = 0; k < 64 && !in.empty() && ctx.link.control.valid(); ++k) {
        const std::vector<uint8_t> piece = in.chunk();
        if (!piece.empty() && ::write(peer.get(), piece.data(), piece.size()) < 0) break;
        receive_control(ctx);
    }
    return 0;
}
