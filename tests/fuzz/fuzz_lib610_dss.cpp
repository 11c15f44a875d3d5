// Requests to lib610's data subscription server, from several clients, with
// the server's second running between them. The input: a token image (a
// chunk) whose queues the reports name, a byte of bandwidth limit, then
// steps: a byte that picks the step, then its fields. Datagrams get their
// CRC stamped unless the step says otherwise, so that the requests' bodies
// are reached. Every reply goes to a socket of the target's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libdss.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "lib610/libtokens.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

namespace {

// A socket of the target's own: every client of the run sits on its port.
struct Sink {
    int fd = -1;
    uint16_t port = 0;
    Sink() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    void drain() const {
        uint8_t b[2048];
        while (::recv(fd, b, sizeof b, 0) > 0) {
        }
    }
};

const Sink& sink() {
    static const Sink s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const std::vector<uint8_t> image = in.chunk();
    if (image.size() > size_t(kTokenBufferSize)) return 0;
    platform::FakeClock clock{1767225607LL * 1000000};
    TStationContext ctx;
    ctx.clock = &clock;
    ctx.datapath = datapath_hooks();
    ctx.sampling = create_sampling_state(ctx);
    ctx.tick_time = now_days(ctx);
    ctx.state = TStationState::tokens_read;
    ctx.token_buffer = image;
    ctx.cmd.token_length = int(image.size());
    decode_tokens(ctx);
    // The server's own block: three passwords, a time-out, the bandwidth.
    uint8_t block[40] = {};
    const char* const passwords[3] = {"TOP", "MID", "LOW"};
    for (int i = 0; i < 3; ++i) {
        block[8 * i] = 3;
        std::memcpy(block + 8 * i + 1, passwords[i], 3);
    }
    put_be32(block + 24, 5);
    put_be32(block + 28, uint32_t(in.u8()) * 40);
    block[32] = 4;
    put_be16(block + 34, 0xFFFF);
    put_be16(block + 36, 8);
    std::memcpy(ctx.sampling->dss_parameters.data(), block, 40);
    ctx.state = TStationState::running;
    start_dss(ctx);
    if (dss_socket(ctx) < 0) {
        remove_lcqs(ctx);
        return 0;
    }
    const uint16_t port = sink().port;
    for (int k = 0; k < 200 && !in.empty(); ++k) {
        const uint8_t step = in.u8();
        if (step < 0xF0) {
            // A datagram from client (step & 7) on 127.0.0.x.
            std::vector<uint8_t> d = in.chunk();
            if (!(step & 0x80) && d.size() >= 12)
                put_be32(d.data(), compute_crc32(d.data() + 4, long(d.size() - 4)));
            dss_take_datagram(ctx, 0x7F000001u + (step & 7), port, d.data(), d.size());
        } else if (step < 0xF8) {
            // A second of samples for a queue.
            if (!ctx.sampling->data_queues.empty()) {
                const auto& qs = ctx.sampling->data_queues;
                const TLogicalChannelQueue& q = *qs[in.u8() % qs.size()];
                int32_t samples[20];
                const int n = in.u8() % 21;
                for (int i = 0; i < n; ++i)
                    samples[i] = int32_t(in.u16() << 8) - (1 << 23);
                dss_queue_second(ctx, q, now_seconds(ctx), samples, n);
            }
        } else {
            // Time passes: the server's second.
            for (int t = 0; t < 10 * (1 + (step & 7)); ++t) {
                clock.advance_ms(100);
                ctx.tick_time = now_days(ctx);
                dss_tick(ctx);
            }
            sink().drain();
        }
    }
    sink().drain();
    remove_lcqs(ctx);
    return 0;
}
