// Data packets per second and CPU per data port of the simulated datalogger
// at 6 x 1,000 sps: one simulated second per iteration on a fake clock, with
// a plain UDP client acknowledging every packet.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tools/v610sim/simmd5.h"
#include "tools/v610sim/simpacket.h"
#include "tools/v610sim/v610sim.h"

namespace {

// The registration answer for data port 1's default code.
v610sim::Bytes bench_answer(const v610sim::Bytes& r) {
    using namespace v610sim;
    // The 48 bytes hold the serial at 0, the 16 bytes taken from offset 12 of the challenge at 8,
    // eight bytes left zero at 24, and the MD5 digest at 32.
    Bytes body(48, 0);
    wr64(&body[0], kDefaultSerial);
    std::memcpy(&body[8], &r[12], 16);
    uint8_t code[8], ser[8];
    wr64(code, kDefaultAuth[kAuthDp1]);
    wr64(ser, kDefaultSerial);
    // The digest covers the same challenge and zero bytes that go out in the body, plus the code,
    // which is hashed but not sent.
    std::string text = hex8(&r[12]) + hex8(&r[20]) + hex8(code) + hex8(ser) + hex8(&body[24]);
    auto d = md5(text);
    std::memcpy(&body[32], d.data(), 16);
    return body;
}

void BM_SixChannelsAtOneThousand(benchmark::State& state) {
    auto clock = std::make_shared<v610sim::FakeClock>();
    v610sim::SimConfig cfg;
    cfg.base_port = 0;
    cfg.clock = clock;
    cfg.persona = {"dp0 20 008000800080008000800080"}; // channels 1-6 at frequency bit 7
    v610sim::Simulator sim(cfg);
    // The configured port is 0, so the base port is read back only after the start.
    sim.start();
    const uint16_t base = sim.base_port();

    int ctl = ::socket(AF_INET, SOCK_DGRAM, 0), data = ::socket(AF_INET, SOCK_DGRAM, 0);
    // 4 MiB of receive buffer, because a whole simulated second of packets can queue up before the
    // loop below reads any.
    int big = 4 << 20;
    ::setsockopt(data, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    // Both sockets share one destination address; each call rewrites its port.
    auto ask = [&](int fd, uint16_t port, const v610sim::Bytes& pkt) {
        to.sin_port = htons(port);
        ::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Returns false on a timeout, leaving the buffer as it was, and also on an error or an empty
    // datagram, which empty it.
    auto recv_one = [](int fd, v610sim::Bytes& out, int timeout) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout) <= 0) return false;
        out.resize(2048);
        ssize_t n = ::recv(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? size_t(n) : 0);
        return n > 0;
    };
    // Register on data port 1's control port.
    v610sim::Bytes serial(8), r;
    v610sim::wr64(serial.data(), v610sim::kDefaultSerial);
    ask(ctl, uint16_t(base + 2), v610sim::make_packet(16, 1, 0, serial));
    if (!recv_one(ctl, r, 2000)) {
        state.SkipWithError("no challenge");
        return;
    }
    (void)r;
    ask(ctl, uint16_t(base + 2), v610sim::make_packet(17, 2, 0, bench_answer(r)));
    recv_one(ctl, r, 2000);
    ask(data, uint16_t(base + 3), v610sim::make_packet(11, 0, 0, nullptr, 0));
    clock->advance(v610sim::Nanos(0));

    uint64_t packets = 0;
    v610sim::Bytes pkt;
    for (auto _ : state) {
        clock->advance(std::chrono::seconds(1));
        // A timeout of 0 ends the draining once nothing is waiting, so no iteration sleeps in real
        // time.
        while (recv_one(data, pkt, 0)) {
            if (pkt.size() < 12) continue;
            ++packets;
            uint8_t body[24] = {};
            body[7] = 1;
            // Bytes 8 and 9 of the data packet are handed back, tying the acknowledgement to it.
            v610sim::Bytes ack =
                v610sim::make_packet(10, 0, v610sim::rd16(&pkt[8]), body, sizeof body);
            ask(data, uint16_t(base + 3), ack);
        }
    }
    state.counters["packets_per_data_second"] =
        benchmark::Counter(double(packets) / double(state.iterations()));
    // As a rate this is divided by the benchmark thread's CPU time: 50 iterations in 2 CPU seconds
    // give 25.
    state.counters["data_seconds_per_cpu_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    sim.stop();
    ::close(ctl);
    ::close(data);
}
BENCHMARK(BM_SixChannelsAtOneThousand)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
