// Boot-loader replies as flash610 takes them: an armed flasher (two small
// module files, COM1 a pseudo-terminal whose far side is drained) is fed the
// input, then ticks through its time-outs.
//
// Input: byte 0 chooses the form. Bit 0: "No Erase". Bit 1 clear: the rest
// goes to the receiver as it is (raw line bytes). Bit 1 set: the rest is a
// list of replies the harness frames itself, so the sequence gets past the
// CRC: each is [flags, command, n, n payload bytes], flags bit 0 answers
// another packet than the last one sent, bit 1 spoils the CRC, bit 2 feeds
// the frame in two reads, bit 3 makes the length field disagree.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/crc32.h"
#include "flash610/flshcore.h"
#include "platform/msgbox.h"

namespace {

struct Bench {
    std::filesystem::path dir;
    int master = -1, slave = -1;
    std::atomic<bool> stop{false};
    std::thread drain;

    Bench() {
        std::string t = (std::filesystem::temp_directory_path() / "fuzz-flash-XXXXXX").string();
        if (::mkdtemp(t.data())) dir = t;
        for (auto [name, size] : {std::pair{"V610A.MOD", 1500}, std::pair{"v610b.mod", 600}}) {
            std::ofstream f(dir / name, std::ios::binary);
            for (int i = 0; i < size; ++i)
                f.put(char(i * 7));
        }
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::setenv("COM1", name, 1);
        // What the flasher sends is read away, so its writes never wait.
        drain = std::thread([this] {
            uint8_t buf[4096];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) < 0) break;
            }
        });
    }
    ~Bench() {
        stop = true;
        drain.join();
        ::close(master);
        ::close(slave);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

std::vector<uint8_t> slip_frame(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> out = {0xC0};
    for (uint8_t b : p) {
        if (b == 0xC0)
            out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB)
            out.insert(out.end(), {0xDB, 0xDD});
        else
            out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& b = bench();
    if (size == 0) return 0;
    platform::MessageCapture quiet;
    flash610::TFlasher f(b.dir);
    f.set_modem_lines(std::make_shared<platform::FakeModemLines>());
    f.set_no_erase(data[0] & 1);
    bool framed = data[0] & 2;
    f.arm();
    ++data;
    --size;
    if (!framed) {
        f.receive_bytes(data, size);
    } else {
        while (size >= 3) {
            uint8_t flags = data[0], command = data[1];
            size_t n = std::min<size_t>(data[2], size - 3);
            std::vector<uint8_t> p(12 + n);
            p[4] = command;
            p[5] = 2;
            uint16_t length = uint16_t(n + ((flags & 8) ? 1 : 0));
            p[6] = uint8_t(length >> 8);
            p[7] = uint8_t(length);
            uint16_t ack = uint16_t(f.last_sequence() + (flags & 1));
            p[10] = uint8_t(ack >> 8);
            p[11] = uint8_t(ack);
            std::copy(data + 3, data + 3 + n, p.begin() + 12);
            uint32_t crc =
                compute_crc32(p.data() + 4, long(p.size() - 4)) ^ ((flags & 2) ? 1u : 0u);
            for (int i = 0; i < 4; ++i)
                p[size_t(i)] = uint8_t(crc >> (24 - 8 * i));
            std::vector<uint8_t> line = slip_frame(p);
            size_t half = (flags & 4) ? line.size() / 2 : line.size();
            f.receive_bytes(line.data(), half);
            f.receive_bytes(line.data() + half, line.size() - half);
            data += 3 + n;
            size -= 3 + n;
        }
    }
    // Time-outs, resends and the closing after the boot command.
    for (int i = 0; i < 25 && !f.closed(); ++i)
        f.tick();
    return 0;
}
