// A flasher core on a test tick, over a real pseudo-terminal to v610boot
// running as a child process with COM1 naming its pty. The fixture never waits
// on the clock: it ticks only when the link is quiet, that is when v610boot has
// logged every request the flasher sent and the flasher has read every byte
// v610boot wrote. So a tick stands for 100 ms in which nothing came, and a
// time-out counted in ticks is exact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flash610/flshcore.h"
#include "platform/msgbox.h"
#include "tools/v610boot/bootproc.h"

using Bytes = std::vector<uint8_t>;

// Seeded bytes (xorshift), the same for the same seed.
Bytes seeded_bytes(size_t count, uint32_t seed);

// A directory removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    void write(const std::string& name, const Bytes& bytes) const;
};

// The flash after a download: modules at 8 KiB-aligned addresses over `base`.
Bytes expected_flash(const std::vector<Bytes>& modules, const Bytes& base);
Bytes erased_flash();

// The initial flash of v610boot for a seed (its dump at exit, with no request).
Bytes initial_flash(uint64_t seed);

struct FlashRun {
    TempDir dir;
    std::unique_ptr<v610boot::BootProcess> boot;
    std::unique_ptr<flash610::TFlasher> flasher;
    std::shared_ptr<platform::FakeModemLines> modem = std::make_shared<platform::FakeModemLines>();
    platform::MessageCapture messages;

    std::filesystem::path dump_path() const { return dir.path / "flash.dump"; }

    // v610boot with `args` (its dump into the run's directory), COMn naming
    // its pty, then a flasher on the module directory.
    bool start(const std::vector<std::string>& args, int com = 1);
    // Pumps the link until `done` holds, the flasher's window closes, or (a
    // safety net only) a minute passes; returns `done`'s last value.
    bool pump_until(const std::function<bool()>& done);
    // Arms and runs until the window closes; false when it never did.
    bool run_to_end();
    // Stops v610boot and reads its dump.
    Bytes stop_and_dump();

    // The flasher's trail, by kind.
    std::vector<flash610::TFlashEvent> events(flash610::TFlashEvent::Kind kind) const;
    size_t packets_sent() const;
};

std::string hex_diff(const Bytes& got, const Bytes& want);
