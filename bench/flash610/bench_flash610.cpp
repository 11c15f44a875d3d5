// The time from the boot loader's ready to the boot command for one module of
// seeded random bytes (2 MiB unless FLASH610_BENCH_BYTES says otherwise),
// with v610boot pacing its pty at 38,400 bit/s and erasing at once. The
// flasher runs as in the program: a 100 ms tick and a read whenever the port
// turns readable. The reference is the link's capacity for the same exchange:
// every byte the flasher wrote after ready and every byte it read back, one
// after the other, at 3,840 bytes/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "flash610/flshcore.h"
#include "platform/msgbox.h"
#include "tools/v610boot/bootproc.h"

using Clock = std::chrono::steady_clock;
using flash610::TFlashEvent;
using flash610::TFlashState;

namespace {

constexpr int kBaud = 38400;

size_t module_bytes() {
    const char* v = std::getenv("FLASH610_BENCH_BYTES");
    size_t n = v ? std::strtoul(v, nullptr, 10) : flash610::kFlashSize;
    return std::min<size_t>(n ? n : flash610::kFlashSize, flash610::kFlashSize);
}

void BM_Download(benchmark::State& state) {
    std::string t = (std::filesystem::temp_directory_path() / "bench-flash-XXXXXX").string();
    if (!::mkdtemp(t.data())) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::filesystem::path dir = t;
    {
        std::ofstream f(dir / "V610BENCH.MOD", std::ios::binary);
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < module_bytes(); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            f.put(char(x));
        }
    }
    for (auto _ : state) {
        v610boot::BootProcess boot({"--baud", std::to_string(kBaud), "--erase-delay", "0"});
        if (!boot.started()) {
            state.SkipWithError("v610boot did not start");
            break;
        }
        ::setenv("COM1", boot.pty().c_str(), 1);
        platform::MessageCapture quiet;
        flash610::TFlasher flasher(dir);
        flasher.set_modem_lines(std::make_shared<platform::FakeModemLines>());
        flasher.arm();
        Clock::time_point ready{}, booted{};
        uint64_t read_at_ready = 0, read_at_boot = 0;
        size_t trail_at_ready = 0, trail_at_boot = 0;
        auto next_tick = Clock::now() + std::chrono::milliseconds(100);
        while (!flasher.closed() && flasher.state() != TFlashState::idle) {
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
            pollfd fds[2] = {{flasher.port_fd(), POLLIN, 0}, {boot.log_fd(), POLLIN, 0}};
            ::poll(fds, 2, int(std::max<int64_t>(0, wait.count())));
            if (fds[1].revents & POLLIN) boot.read_available(); // keep its log flowing
            if (fds[0].revents & POLLIN) flasher.poll_serial();
            if (Clock::now() >= next_tick) {
                flasher.tick();
                next_tick += std::chrono::milliseconds(100);
            }
            if (ready == Clock::time_point{} && flasher.state() >= TFlashState::erasing) {
                ready = Clock::now();
                read_at_ready = flasher.bytes_read();
                // The first erase went out with the taking of ready.
                trail_at_ready = flasher.trail().size();
                while (trail_at_ready > 0 &&
                       flasher.trail()[trail_at_ready - 1].kind != TFlashEvent::Kind::sent)
                    --trail_at_ready;
                --trail_at_ready;
            }
            if (booted == Clock::time_point{} && flasher.state() == TFlashState::booting) {
                booted = Clock::now();
                read_at_boot = flasher.bytes_read();
                trail_at_boot = flasher.trail().size();
            }
        }
        if (booted == Clock::time_point{}) {
            state.SkipWithError("the download did not finish");
            break;
        }
        uint64_t written = 0;
        for (size_t i = trail_at_ready; i < trail_at_boot; ++i)
            if (flasher.trail()[i].kind == TFlashEvent::Kind::chunk)
                written += uint64_t(flasher.trail()[i].a);
        double measured = std::chrono::duration<double>(booted - ready).count();
        double capacity = double(written + (read_at_boot - read_at_ready)) * 10.0 / kBaud;
        state.SetIterationTime(measured);
        state.counters["measured_s"] = measured;
        state.counters["capacity_s"] = capacity;
        state.counters["ratio"] = measured / capacity;
        state.counters["bytes"] = double(module_bytes());
        state.counters["resends"] = 0;
        for (const auto& e : flasher.trail())
            if (e.kind == TFlashEvent::Kind::resent) state.counters["resends"] += 1;
        boot.stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_Download)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
