// Module files as flash610 takes them: a working directory built from the
// input (names of every case and near miss, plain files, huge sparse ones,
// directories, FIFOs, links), ARM, then a boot loader in the harness that
// answers every request over a pseudo-terminal and keeps a flash of its own,
// while the input changes the files under the running download.
//
// Checked against a model written here (its own listing, order and fit):
// ARM refuses exactly when the model does, with its line and nothing sent;
// an accepted set is either written whole, every block inside the 2 MiB and
// the flash equal to the files as they were armed before the boot command,
// or, only after the input touched a module, stopped with its read error and
// no boot command; the window closes 21 ticks after the boot command.
//
// Input (FuzzBytes): u8 flags (bit 0 "No Erase"); u8 entry count (mod 40);
// per entry: u8 form (bits 0-1 prefix "V610" "v610" "V61" "X610", bits 2-3
// suffix ".MOD" ".mod" ".MoD" ".MODX", bits 4-6 kind: 0 seeded bytes, 1 bytes
// 0xC0, 2 sparse file of size*64 bytes, 3 directory, 4 FIFO, 5 link to
// nothing, 6 link to the entry before, 7 bytes 0xDB), u8 stem length (mod 4),
// the stem bytes (each picks one of "ABCabc0_"), u16 size (mod 16384 for bytes);
// then changes to the end: u16 request number, u8 entry, u8 action (mod 4:
// truncate to half, remove, append a byte, replace by a FIFO), made once that
// many requests have come; a file is changed once at most.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/crc32.h"
#include "flash610/flshcore.h"
#include "platform/msgbox.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kFlash = 2 * 1024 * 1024;

struct Line {
    int master = -1, slave = -1;
    Line() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::setenv("COM1", name, 1);
    }
};

Line& line() {
    static Line l;
    return l;
}

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Bytes reply(uint8_t command, uint16_t ack) {
    Bytes p(12, 0);
    p[4] = command;
    p[5] = 2;
    p[10] = uint8_t(ack >> 8);
    p[11] = uint8_t(ack);
    uint32_t crc = compute_crc32(p.data() + 4, 8);
    for (int i = 0; i < 4; ++i)
        p[size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    Bytes out = {0xC0};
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

// What came from the line and is not yet decoded.
Bytes g_pending;
size_t g_pending_at = 0;

// The next packet the flasher wrote to the line, SLIP-decoded.
Bytes next_request() {
    Bytes frame;
    bool esc = false;
    for (;;) {
        if (g_pending_at == g_pending.size()) {
            pollfd p{line().master, POLLIN, 0};
            FUZZ_CHECK(::poll(&p, 1, 5000) > 0); // a packet the trail says was sent
            g_pending.resize(4096);
            ssize_t n = ::read(line().master, g_pending.data(), g_pending.size());
            FUZZ_CHECK(n > 0);
            g_pending.resize(size_t(n));
            g_pending_at = 0;
        }
        uint8_t b = g_pending[g_pending_at++];
        if (b == 0xC0) {
            if (!frame.empty()) return frame;
            continue;
        }
        if (esc) {
            FUZZ_CHECK(b == 0xDC || b == 0xDD);
            frame.push_back(b == 0xDC ? 0xC0 : 0xDB);
            esc = false;
        } else if (b == 0xDB) {
            esc = true;
        } else {
            frame.push_back(b);
        }
    }
}

void drain() {
    g_pending.clear();
    g_pending_at = 0;
    uint8_t buf[4096];
    pollfd p{line().master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && ::read(line().master, buf, sizeof buf) > 0) {
    }
}

std::string entry_name(uint8_t form, const Bytes& stem) {
    static const char* const kPrefix[] = {"V610", "v610", "V61", "X610"};
    static const char* const kSuffix[] = {".MOD", ".mod", ".MoD", ".MODX"};
    static const char kStem[] = "ABCabc0_";
    std::string n = kPrefix[form & 3];
    for (uint8_t b : stem)
        n += kStem[b & 7];
    return n + kSuffix[(form >> 2) & 3];
}

Bytes seeded(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

void write_file(const fs::path& p, const Bytes& b) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (!b.empty() && ::write(fd, b.data(), b.size()) < 0) {
    }
    ::close(fd);
}

// The model's listing: readdir, a case-free match of the pattern, stat
// through links; a link to nothing is a module that cannot be read.
struct ModelModule {
    std::string name;
    bool readable;
    uint64_t size;
};

std::vector<ModelModule> model_list(const std::string& dir) {
    std::vector<ModelModule> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 8 || ::strncasecmp(n.c_str(), "v610", 4) != 0 ||
            ::strcasecmp(n.c_str() + n.size() - 4, ".mod") != 0)
            continue;
        struct stat st {};
        if (::stat((dir + n).c_str(), &st) != 0) {
            out.push_back({n, false, 0});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({n, true, uint64_t(st.st_size)});
        }
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const ModelModule& a, const ModelModule& b) {
        int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

Bytes read_all(const std::string& path) {
    Bytes b;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return b;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        b.insert(b.end(), buf, buf + n);
    ::close(fd);
    return b;
}

struct Change {
    uint16_t at;
    std::string name;
    uint8_t action;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const std::string dir = fuzz_temp_dir() + "modules/";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    drain();

    const bool no_erase = in.u8() & 1;
    const int entries = in.u8() % 40;
    std::vector<std::string> names;
    for (int i = 0; i < entries; ++i) {
        uint8_t form = in.u8();
        Bytes stem = in.bytes(in.u8() % 4);
        uint16_t n = in.u16();
        std::string name = entry_name(form, stem);
        fs::path p = dir + name;
        fs::remove_all(p, ec); // a later entry of the same name takes its place
        switch ((form >> 4) & 7) {
        case 0:
            write_file(p, seeded(n % 16384, uint32_t(i) << 16 | n));
            break;
        case 1:
            write_file(p, Bytes(n % 16384, 0xC0));
            break;
        case 7:
            write_file(p, Bytes(n % 16384, 0xDB));
            break;
        case 2: {
            // Mostly holes; a few bytes at both ends tell the image apart.
            write_file(p, seeded(std::min<uint64_t>(uint64_t(n) * 64, 16), n));
            if (::truncate(p.c_str(), off_t(n) * 64) != 0) {
            }
            break;
        }
        case 3:
            fs::create_directory(p, ec);
            break;
        case 4:
            ::mkfifo(p.c_str(), 0600);
            break;
        case 5:
            fs::create_symlink(dir + "nowhere", p, ec);
            break;
        case 6:
            if (!names.empty()) fs::create_symlink(dir + names.back(), p, ec);
            break;
        }
        names.push_back(name);
    }
    std::vector<Change> changes;
    while (!in.empty()) {
        uint16_t at = in.u16();
        uint8_t e = in.u8(), action = in.u8();
        if (!names.empty()) changes.push_back({at, names[e % names.size()], uint8_t(action % 4)});
    }

    // What ARM must make of the directory.
    std::vector<ModelModule> model = model_list(dir);
    std::string refusal;
    if (model.empty()) refusal = "No Modules Found, Cancelled";
    if (refusal.empty() && model.size() > 35)
        refusal = "Too many Modules (" + std::to_string(model.size()) + "), Cancelled";
    for (const auto& m : model)
        if (refusal.empty() && !m.readable) refusal = "Cannot read " + m.name + ", Cancelled";
    std::vector<uint32_t> at;
    uint64_t address = 0;
    for (const auto& m : model) {
        if (!refusal.empty()) break;
        if (address + m.size > kFlash) refusal = "Modules do not fit in Flash, Cancelled";
        at.push_back(uint32_t(address));
        address = (address + m.size + 0x1FFF) & 0x0FFFE000;
    }

    platform::MessageCapture quiet;
    flash610::TFlasher f(dir);
    f.set_modem_lines(std::make_shared<platform::FakeModemLines>());
    f.set_no_erase(no_erase);
    f.arm();
    using Kind = flash610::TFlashEvent::Kind;
    auto sent_count = [&f] {
        return std::count_if(f.trail().begin(), f.trail().end(),
                             [](const auto& e) { return e.kind == Kind::sent; });
    };
    FUZZ_CHECK(f.lines().size() >= 3);
    FUZZ_CHECK(f.lines()[1] == std::to_string(model.size()) + " Modules Found");
    if (!refusal.empty()) {
        FUZZ_CHECK(f.lines().back() == refusal);
        FUZZ_CHECK(f.state() == flash610::TFlashState::idle && !f.port_open());
        FUZZ_CHECK(sent_count() == 0);
        return 0;
    }
    FUZZ_CHECK(f.state() == flash610::TFlashState::armed);

    // The image the boot command must find: the files as they were armed.
    // The three flash images live as long as the process: allocating them
    // for every input would cost more than the run.
    static const Bytes base = [] {
        Bytes b(kFlash);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 31 + 7);
        return b;
    }();
    static Bytes flash(kFlash), want(kFlash);
    flash = base;
    if (no_erase)
        want = base;
    else
        std::fill(want.begin(), want.end(), uint8_t(0xFF));
    for (size_t i = 0; i < model.size(); ++i) {
        Bytes b = read_all(dir + model[i].name);
        FUZZ_CHECK(b.size() == model[i].size);
        std::copy(b.begin(), b.end(), want.begin() + at[i]);
    }

    const Bytes alive = reply(0xF8, 0);
    f.receive_bytes(alive.data(), alive.size());
    long answered = 0;
    bool changed = false, booted = false;
    std::set<std::pair<dev_t, ino_t>> touched;
    std::vector<uint32_t> erased;
    while (!booted && f.state() != flash610::TFlashState::idle) {
        FUZZ_CHECK(sent_count() == answered + 1);
        Bytes r = next_request();
        ++answered;
        FUZZ_CHECK(r.size() >= 12 && r.size() == 12u + be16(r.data() + 6));
        FUZZ_CHECK(compute_crc32(r.data() + 4, long(r.size() - 4)) == be32(r.data()));
        const uint8_t* d = r.data() + 12;
        uint16_t seq = be16(r.data() + 8);
        uint8_t answer = 0;
        switch (r[4]) {
        case 0xFF:
            answer = 0xFE;
            break;
        case 0xFD: {
            FUZZ_CHECK(!no_erase && r.size() == 16);
            uint32_t sector = be32(d);
            FUZZ_CHECK(sector == erased.size());
            std::fill_n(flash.begin() + sector * 0x10000, 0x10000, uint8_t(0xFF));
            erased.push_back(sector);
            answer = 0xFC;
            break;
        }
        case 0xFB: {
            FUZZ_CHECK(no_erase || erased.size() == 32);
            uint32_t a = be32(d);
            uint16_t count = be16(d + 4);
            FUZZ_CHECK(count <= 512 && r.size() == 20u + count);
            FUZZ_CHECK(uint64_t(a) + count <= kFlash);
            std::copy(d + 8, d + 8 + count, flash.begin() + a);
            answer = 0xFA;
            break;
        }
        case 0xF9:
            FUZZ_CHECK(no_erase || erased.size() == 32);
            booted = true;
            break;
        default:
            FUZZ_CHECK(false);
        }
        for (const auto& c : changes) {
            if (c.at != answered) continue;
            fs::path p = dir + c.name;
            // A file is changed once at most: two changes could give it back
            // its size with other bytes, an edit no flasher could notice.
            struct stat was {};
            if (::stat(p.c_str(), &was) != 0 || !touched.insert({was.st_dev, was.st_ino}).second)
                continue;
            changed = true;
            switch (c.action) {
            case 0: {
                struct stat st {};
                if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    ::truncate(p.c_str(), st.st_size / 2) != 0) {
                }
                break;
            }
            case 1:
                fs::remove_all(p, ec);
                break;
            case 2: {
                int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    uint8_t b = 0x42;
                    if (::write(fd, &b, 1) < 0) {
                    }
                    ::close(fd);
                }
                break;
            }
            case 3:
                fs::remove_all(p, ec);
                ::mkfifo(p.c_str(), 0600);
                break;
            }
        }
        if (answer) {
            const Bytes a = reply(answer, seq);
            f.receive_bytes(a.data(), a.size());
        }
    }

    if (booted) {
        FUZZ_CHECK(flash == want);
        FUZZ_CHECK(f.lines().back() == "Booting from Flash");
        FUZZ_CHECK(f.state() == flash610::TFlashState::booting);
        for (int i = 0; i < 20; ++i)
            f.tick();
        FUZZ_CHECK(!f.closed());
        f.tick();
        FUZZ_CHECK(f.closed() && !f.port_open());
    } else {
        // Stopped: only a module the input changed, and never booted.
        FUZZ_CHECK(changed);
        const std::string& last = f.lines().back();
        const std::string tail = ", Download Stopped";
        FUZZ_CHECK(last.rfind("Read Error on ", 0) == 0 && last.size() > 14 + tail.size() &&
                   last.compare(last.size() - tail.size(), tail.size(), tail) == 0);
        FUZZ_CHECK(!f.port_open());
    }
    return 0;
}
