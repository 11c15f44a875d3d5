// The boot-loader link: the packet, the SLIP sender, the receiver and what a
// frame does to an armed flasher. Frames are built with v610boot's own packet
// and SLIP code, so the two sides check each other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/crc32.h"
#include "tests/flash610/flash_fixture.h"
#include "tools/v610boot/bootwire.h"

using flash610::TFlasher;
using flash610::TFlashEvent;
using flash610::TFlashState;
using Kind = TFlashEvent::Kind;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes packet(uint8_t command, uint16_t ack, const Bytes& data = {}) {
    return v610boot::make_packet(command, 0x1234, ack, data);
}

Bytes framed(const Bytes& p) {
    return v610boot::slip_frame(p);
}

// The SLIP-escaped packet without its two ENDs.
Bytes body(const Bytes& p) {
    Bytes f = framed(p);
    return Bytes(f.begin() + 1, f.end() - 1);
}

// A packet whose CRC covers `crc_data` while the frame carries `data` and the
// length field says `length`.
Bytes odd_packet(uint8_t command, uint16_t ack, uint16_t length, const Bytes& data,
                 const Bytes& crc_data) {
    Bytes p(12);
    p[4] = command;
    p[5] = 2;
    v610boot::set16(&p[6], length);
    v610boot::set16(&p[8], 0x1234);
    v610boot::set16(&p[10], ack);
    Bytes covered(p.begin() + 4, p.end());
    covered.insert(covered.end(), crc_data.begin(), crc_data.end());
    v610boot::set32(&p[0], v610boot::boot_crc(covered.data(), covered.size()));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// An armed flasher on a pseudo-terminal the test holds, COM1 naming it.
struct Armed {
    TempDir dir;
    int master = -1, slave = -1;
    std::unique_ptr<TFlasher> flasher;
    platform::MessageCapture messages;

    Armed() {
        dir.write("V610A.MOD", seeded_bytes(600, 1));
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::setenv("COM1", name, 1);
        flasher = std::make_unique<TFlasher>(dir.path);
        flasher->set_modem_lines(std::make_shared<platform::FakeModemLines>());
        flasher->arm();
    }
    ~Armed() {
        flasher.reset();
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    void feed(const Bytes& b) { flasher->receive_bytes(b.data(), b.size()); }
    // What the flasher has written so far.
    Bytes line() {
        Bytes out;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            uint8_t buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    size_t count(Kind k, long command = -1) const {
        size_t n = 0;
        for (const auto& e : flasher->trail())
            if (e.kind == k && (command < 0 || e.a == command)) ++n;
        return n;
    }
    int crc_errors() const {
        int n = 0;
        for (const auto& l : flasher->lines())
            n += l == "CRC Error";
        return n;
    }
};

// The one frame each test needs first: alive, answered with 0xFF of sequence 0.
const Bytes kAlive = framed(packet(0xF8, 0));

} // namespace

// ---------------------------------------------------------------- sending

TEST(Link, SlipSenderEscapesAndWritesInPieces) {
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> pieces;
    };
    std::vector<Case> cases = {
        {"plain", {1, 2, 3}, {{0xC0, 1, 2, 3, 0xC0}}},
        {"end byte", {0xC0}, {{0xC0, 0xDB, 0xDC, 0xC0}}},
        {"escape byte", {0xDB, 0x00}, {{0xC0, 0xDB, 0xDD, 0x00, 0xC0}}},
        {"escape codes alone stay", {0xDC, 0xDD}, {{0xC0, 0xDC, 0xDD, 0xC0}}},
    };
    // 697 gathered bytes stay; the 698th starts a write.
    Bytes at_limit(696, 0x11);
    cases.push_back({"697 bytes gathered", at_limit, {cat({{0xC0}, at_limit, {0xC0}})}});
    Bytes over(697, 0x11);
    cases.push_back({"698 bytes gathered", over, {cat({{0xC0}, over}), {0xC0}}});
    Bytes ends(512, 0xC0);
    Bytes enc;
    for (int i = 0; i < 512; ++i)
        enc.insert(enc.end(), {0xDB, 0xDC});
    cases.push_back({"512 end bytes",
                     ends,
                     {cat({{0xC0}, Bytes(enc.begin(), enc.begin() + 698)}),
                      cat({Bytes(enc.begin() + 698, enc.end()), {0xC0}})}});
    for (const auto& c : cases) {
        std::vector<Bytes> pieces;
        flash610::slip_encode_flash(c.in.data(), c.in.size(), [&](const uint8_t* b, size_t n) {
            pieces.emplace_back(b, b + n);
        });
        EXPECT_EQ(pieces, c.pieces) << c.name;
    }
}

TEST(Link, PacketCrcIsTheCommonPacketCrc) {
    Bytes p = packet(0xFA, 7, {1, 2, 3, 0xC0});
    EXPECT_EQ(flash610::flash_packet_crc(p.data(), 4), v610boot::get32(p.data()));
    // Without data only the eight header bytes behind the CRC count.
    Bytes empty = packet(0xF8, 0);
    EXPECT_EQ(flash610::flash_packet_crc(empty.data(), 0), compute_crc32(empty.data() + 4, 8));
}

TEST(Link, ThePortIsSetUpAndThePacketsGoOutAsLaidDown) {
    Armed a;
    ASSERT_TRUE(a.flasher->port_open());
    termios t{};
    ASSERT_EQ(::tcgetattr(a.flasher->port_fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B38400));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    int excl = 0;
    ASSERT_EQ(::ioctl(a.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "opened for this program alone";

    // Alive is answered by 0xFF with no data: version 2, sequence 0, ack 0.
    a.feed(kAlive);
    EXPECT_EQ(a.line(), framed(v610boot::make_packet(0xFF, 0, 0)));
    // Ready (answering sequence 0) starts the erase: 0xFD with the sector in four bytes.
    a.feed(framed(packet(0xFE, 0)));
    EXPECT_EQ(a.line(), framed(v610boot::make_packet(0xFD, 1, 0, {0, 0, 0, 0})));
    a.feed(framed(packet(0xFC, 1)));
    EXPECT_EQ(a.line(), framed(v610boot::make_packet(0xFD, 2, 0, {0, 0, 0, 1})));
    EXPECT_EQ(a.flasher->state(), TFlashState::erasing);
    EXPECT_EQ(a.flasher->gauge(), 3);
    EXPECT_EQ(a.flasher->progress_caption(), "Flash Erase");

    // Closing the window releases the port for the next program.
    a.flasher->close_window();
    EXPECT_FALSE(a.flasher->port_open());
    ASSERT_EQ(::ioctl(a.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
}

// ---------------------------------------------------------------- receiving

struct RxCase {
    const char* name;
    std::function<Bytes()> input; // after the alive that put the flasher in state 2
    bool in_state2;               // fed after kAlive
    bool alive_taken;             // (state 1) an 0xFF went out
    bool erase_started;           // (state 2) an 0xFD went out
    int crc_errors;
    size_t rejected;
};

void PrintTo(const RxCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<RxCase> rx_cases() {
    return {
        {"TwoEndsMakeNoFrame",
         [] {
             return cat({{0xC0, 0xC0}, kAlive});
         },
         false, true, false, 0, 0},
        {"Frame533BytesLongIsDroppedAndGatheringRestarts",
         [] {
             return cat({{0xC0}, Bytes(533, 0x41), body(packet(0xF8, 0)), {0xC0}});
         },
         false, true, false, 0, 0},
        {"Frame532BytesLongRunsIntoTheNextPacket",
         [] {
             return cat({{0xC0}, Bytes(532, 0x41), body(packet(0xF8, 0)), {0xC0}});
         },
         false, false, false, 0, 0},
        {"BytesAfterAFrameUpToTheNextEndAreSkipped",
         [] {
             return cat({kAlive, Bytes(40, 0x42), {0xC0}});
         },
         false, true, false, 0, 0},
        {"EscapedEndAndEscapeBytesInData",
         [] {
             return framed(packet(0xF8, 0, {0xC0, 0xDB, 0xC0, 0xDB, 0}));
         },
         false, true, false, 0, 0},
        {"CrcOfAPacketWithoutDataCoversItsHeader", [] { return framed(packet(0xFE, 0)); }, true,
         false, true, 0, 0},
        {"WrongCrcIsReported",
         [] {
             Bytes p = packet(0xF8, 0);
             p[2] ^= 0x10;
             return framed(p);
         },
         false, false, false, 1, 0},
        {"FewerThan12BytesAreNoFrame",
         [] {
             Bytes p = packet(0xF8, 0);
             p.pop_back();
             return framed(p);
         },
         false, false, false, 0, 0},
        // The alive before carried data 1 2 3 4: a CRC over the length field's
        // count would run over its stale bytes 3 4 and match.
        {"LengthFieldAboveTheFrame",
         [] {
             return framed(odd_packet(0xFE, 0, 4, {1, 2}, {1, 2, 3, 4}));
         },
         true, false, false, 0, 1},
        {"LengthFieldBelowTheFrame",
         [] {
             return framed(odd_packet(0xFE, 0, 0, {9, 9, 9, 9}, {}));
         },
         true, false, false, 0, 1},
        {"LengthAbove512", [] { return framed(packet(0xFE, 0, Bytes(513, 0x33))); }, true, false,
         false, 0, 1},
        {"AcknowledgementOfAnotherPacket", [] { return framed(packet(0xFE, 5)); }, true, false,
         false, 0, 0},
    };
}

class Receiver : public ::testing::TestWithParam<RxCase> {};

TEST_P(Receiver, TakesOnlyWholeGoodFrames) {
    const RxCase& c = GetParam();
    Armed a;
    ASSERT_EQ(a.flasher->state(), TFlashState::armed);
    if (c.in_state2) {
        a.feed(framed(packet(0xF8, 0, {1, 2, 3, 4})));
        ASSERT_EQ(a.flasher->state(), TFlashState::alive_seen);
    }
    a.feed(c.input());
    if (!c.in_state2) {
        EXPECT_EQ(a.count(Kind::sent, 0xFF), c.alive_taken ? 1u : 0u);
        EXPECT_EQ(a.flasher->state(), c.alive_taken ? TFlashState::alive_seen : TFlashState::armed);
    }
    EXPECT_EQ(a.count(Kind::sent, 0xFD), c.erase_started ? 1u : 0u);
    EXPECT_EQ(a.crc_errors(), c.crc_errors);
    EXPECT_EQ(a.count(Kind::rejected), c.rejected);
    // The receiver is ready for the next frame either way: an alive now is
    // answered unless one was answered before.
    a.feed(cat({{0xC0}, kAlive}));
    EXPECT_EQ(a.count(Kind::sent, 0xFF), 1u);
}

INSTANTIATE_TEST_SUITE_P(Link, Receiver, ::testing::ValuesIn(rx_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Link, FramesCarryOverFromOneReadToTheNext) {
    Armed a;
    Bytes f = framed(packet(0xF8, 0, {0xC0, 0xDB}));
    // Split in the middle of an escape pair, one byte at a time.
    for (uint8_t b : f)
        a.feed({b});
    EXPECT_EQ(a.count(Kind::sent, 0xFF), 1u);
    EXPECT_EQ(a.crc_errors(), 0);
}

TEST(Link, FindsModulesWithoutRegardToCase) {
    TempDir d;
    for (const char* n : {"V610Io.MOD", "v610core.mod", "V610BASE.MOD", "V610.MOD", "v610a.MoD",
                          "V610.TXT", "X610A.MOD", "V61A.MOD", "readme.mod"})
        d.write(n, {1});
    std::filesystem::create_directory(d.path / "V610DIR.MOD");
    // Only plain files, through links too; a link to nothing is listed so
    // that ARM names it as unreadable, a FIFO is not (opening it would hang).
    ASSERT_EQ(::mkfifo((d.path / "V610PIPE.MOD").c_str(), 0600), 0);
    std::filesystem::create_symlink(d.path / "V610Io.MOD", d.path / "V610LINK.MOD");
    std::filesystem::create_symlink(d.path / "V610DIR.MOD", d.path / "V610LDIR.MOD");
    std::filesystem::create_symlink(d.path / "gone", d.path / "V610GONE.MOD");
    EXPECT_EQ(flash610::find_module_files(d.path),
              (std::vector<std::string>{"V610.MOD", "v610a.MoD", "V610BASE.MOD", "v610core.mod",
                                        "V610GONE.MOD", "V610Io.MOD", "V610LINK.MOD"}));
}

TEST(Link, EachSectorHasTwentySecondsOfItsOwn) {
    Armed a;
    a.feed(kAlive);
    a.feed(framed(packet(0xFE, 0)));
    ASSERT_EQ(a.flasher->state(), TFlashState::erasing);
    // 15 s for sector 0, 15 s for sector 1: no answer is overdue.
    for (int i = 0; i < 150; ++i)
        a.flasher->tick();
    a.feed(framed(packet(0xFC, 1)));
    for (int i = 0; i < 150; ++i)
        a.flasher->tick();
    EXPECT_EQ(a.count(Kind::resent), 0u);
    // Sector 1's answer is overdue 20.1 s after its request.
    for (int i = 0; i < 51; ++i)
        a.flasher->tick();
    ASSERT_EQ(a.count(Kind::resent), 1u);
    for (const auto& e : a.flasher->trail()) {
        if (e.kind == Kind::resent) {
            EXPECT_EQ(e.c, 1) << "sector 1 again";
        }
    }
}

TEST(Link, AFailedWriteIsReportedAndTheSequenceGoesOn) {
    Armed a;
    // The far side gone: writing to the port fails.
    ::close(a.master);
    a.master = -1;
    a.feed(kAlive);
    auto lines = a.flasher->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Write Error: 5");
    EXPECT_EQ(lines.back(), "V610 is Alive");
    EXPECT_EQ(a.flasher->state(), TFlashState::alive_seen);
    EXPECT_EQ(a.flasher->poll_serial(), TFlasher::PollResult::read_failed);
}
