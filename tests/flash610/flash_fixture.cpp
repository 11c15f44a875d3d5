/*
 * Runs a flasher against a v610boot child process and keeps the two in step. FlashRun::start
 * launches the child and binds its pty to a COM variable before it builds the flasher; run_to_end
 * arms it and pumps until the window closes, and stop_and_dump ends the child to collect the flash
 * image. The free functions supply the other side of the comparison: seeded module contents, the
 * starting flash and the image a download should leave. start must have succeeded before the other
 * FlashRun methods here, which use boot and flasher unchecked.
 */
#include "tests/flash610/flash_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>

using flash610::TFlashEvent;

Bytes seeded_bytes(size_t count, uint32_t seed) {
    Bytes b(count);
    // Xorshift never leaves zero, so seed 0 runs as seed 1.
    uint32_t x = seed ? seed : 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 11);
    }
    return b;
}

TempDir::TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "flash610-XXXXXX").string();
    // mkdtemp fills in the X's in place; if it fails, path stays empty and the destructor removes
    // nothing.
    if (::mkdtemp(t.data())) path = t;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream f(path / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes erased_flash() {
    return Bytes(flash610::kFlashSize, 0xFF);
}

Bytes expected_flash(const std::vector<Bytes>& modules, const Bytes& base) {
    Bytes f = base;
    uint32_t address = 0;
    for (const Bytes& m : modules) {
        // Flash bits only go from 1 to 0.
        for (size_t i = 0; i < m.size(); ++i)
            f[address + i] &= m[i];
        // Rounds up to the next 8 KiB: 10000 bytes from 0 give 0x2710 + 0x1FFF = 0x470F, masked to
        // 0x4000. An empty module leaves the address as it was.
        address = (address + uint32_t(m.size()) + 0x1FFF) & 0x0FFFE000;
    }
    return f;
}

static Bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes initial_flash(uint64_t seed) {
    TempDir d;
    std::string dump = (d.path / "initial.dump").string();
    v610boot::BootProcess boot({"--seed", std::to_string(seed), "--dump", dump, "--wait-reset"});
    boot.stop();
    return read_file(dump);
}

bool FlashRun::start(const std::vector<std::string>& args, int com) {
    std::vector<std::string> all = args;
    all.push_back("--dump");
    all.push_back(dump_path().string());
    boot = std::make_unique<v610boot::BootProcess>(all);
    if (!boot->started()) return false;
    ::setenv(("COM" + std::to_string(com)).c_str(), boot->pty().c_str(), 1);
    flasher = std::make_unique<flash610::TFlasher>(dir.path);
    flasher->set_modem_lines(modem);
    return true;
}

// Resends count too, because pump_until compares this number with all the requests logged.
size_t FlashRun::packets_sent() const {
    size_t n = 0;
    for (const auto& e : flasher->trail())
        if (e.kind == TFlashEvent::Kind::sent || e.kind == TFlashEvent::Kind::resent) ++n;
    return n;
}

bool FlashRun::pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (flasher->closed() || std::chrono::steady_clock::now() > deadline) return done();
        boot->read_available();
        bool quiet =
            boot->requests().size() == packets_sent() && boot->out_total() == flasher->bytes_read();
        // Armed, the flasher has no time-out: it waits for the next alive.
        if (quiet && flasher->timer_enabled() && flasher->state() != flash610::TFlashState::armed) {
            flasher->tick();
            continue;
        }
        // The log is watched as well as the port, because a newly logged request can make the link
        // quiet with no byte to read.
        pollfd fds[2] = {{boot->log_fd(), POLLIN, 0}, {flasher->port_fd(), POLLIN, 0}};
        int nfds = flasher->port_open() ? 2 : 1;
        ::poll(fds, nfds_t(nfds), 1000);
        if (nfds == 2 && (fds[1].revents & POLLIN)) flasher->poll_serial();
    }
    return true;
}

bool FlashRun::run_to_end() {
    flasher->arm();
    // The condition never holds, so only a closed window or the deadline ends the pump.
    pump_until([] { return false; });
    return flasher->closed();
}

Bytes FlashRun::stop_and_dump() {
    boot->stop();
    return read_file(dump_path());
}

std::vector<TFlashEvent> FlashRun::events(TFlashEvent::Kind kind) const {
    std::vector<TFlashEvent> r;
    for (const auto& e : flasher->trail())
        if (e.kind == kind) r.push_back(e);
    return r;
}

std::string hex_diff(const Bytes& got, const Bytes& want) {
    // Sizes must match first, since the loop indexes want by got's length.
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    size_t first = 0, count = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            if (count++ == 0) first = i;
        }
    if (count == 0) return "";
    char b[128];
    std::snprintf(b, sizeof b, "%zu bytes differ, the first at 0x%06zX (%02X instead of %02X)",
                  count, first, got[first], want[first]);
    return b;
}
