// The program over its pseudo-terminal, driven by a small client that builds
// its packets with the programs' common CRC. The client waits on the boot
// loader's request log: a request line appears once the reply is on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/crc32.h"
#include "tools/v610boot/bootloader.h"
#include "tools/v610boot/bootproc.h"

using Bytes = std::vector<uint8_t>;
using v610boot::BootProcess;
using v610boot::LogLine;

namespace {

// The header of one packet as read from the line. The data itself is not kept, only its length.
struct Reply {
    uint8_t command;
    uint16_t sequence, ack;
    uint16_t length;
    bool crc_ok;
};

// Bytes flow from take_input into `line` and, split at each END, into `frames`; replies() decodes
// those again on each call. The client holds a reference, so the BootProcess must outlive it:
// declare the process first.
struct Client {
    BootProcess& boot;
    int fd = -1;
    Bytes line; // everything read
    Bytes frame;
    std::vector<Bytes> frames; // every END-delimited run, undecoded junk included

    // O_NONBLOCK lets the read loop in take_input end when nothing is waiting. Raw mode stops the
    // terminal from echoing, translating or acting on bytes of the binary stream, and O_NOCTTY
    // keeps it from becoming the test's controlling terminal.
    explicit Client(BootProcess& b) : boot(b) {
        fd = ::open(b.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ~Client() { ::close(fd); }

    // Packs the packet and frames it by hand, without make_packet or slip_frame, so that an error
    // in those cannot cancel itself out here. The acknowledge field stays 0.
    void send(uint8_t command, uint16_t seq, const Bytes& data = {}) {
        Bytes p(12 + data.size());
        p[4] = command;
        p[5] = 2;
        p[6] = uint8_t(data.size() >> 8);
        p[7] = uint8_t(data.size());
        p[8] = uint8_t(seq >> 8);
        p[9] = uint8_t(seq);
        std::copy(data.begin(), data.end(), p.begin() + 12);
        uint32_t crc = compute_crc32(p.data() + 4, long(p.size() - 4));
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
        // The descriptor does not block, so a full line shows up as a short or failed write. A
        // failure here returns from send only; the calling test goes on.
        ASSERT_EQ(::write(fd, out.data(), out.size()), ssize_t(out.size()));
    }

    // The END that opens a frame finds `frame` empty and adds nothing. An unfinished run stays in
    // `frame` until a later call brings its END.
    void take_input() {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                line.push_back(buf[i]);
                if (buf[i] == 0xC0) {
                    if (!frame.empty()) frames.push_back(frame);
                    frame.clear();
                } else {
                    frame.push_back(buf[i]);
                }
            }
        }
    }

    // Reads the line while waiting for the log to hold `n` request lines.
    bool await_requests(size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (boot.requests().size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Either descriptor ends the wait, and the 500 ms cap makes sure the deadline is
            // looked at even when both stay quiet.
            pollfd p[2] = {{fd, POLLIN, 0}, {boot.log_fd(), POLLIN, 0}};
            ::poll(p, 2, 500);
            take_input();
            boot.read_available();
        }
        // The reply goes out before its request line is logged, so it may have arrived after the
        // loop last read the terminal. This read picks it up.
        take_input();
        return true;
    }

    // Waits for the log to hold an event starting with `text` `count` times.
    bool await_event(const std::string& text, size_t count = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Counted afresh over the whole log, so events from before the call count too. To wait
            // for a further one, a caller has to raise `count`.
            size_t seen = 0;
            for (const auto& l : boot.lines())
                seen += !l.request && l.text.rfind(text, 0) == 0;
            if (seen >= count) break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            boot.wait_lines(500);
            take_input();
        }
        take_input();
        return true;
    }

    // The packets on the line so far (junk runs are left out).
    std::vector<Reply> replies() const {
        std::vector<Reply> r;
        for (const Bytes& f : frames) {
            Bytes p;
            for (size_t i = 0; i < f.size(); ++i) {
                // Undoes the escapes: DB DC gives C0, and DB before any other byte gives DB.
                // Malformed pairs are not reported; such a run normally fails the header check
                // below.
                if (f[i] == 0xDB && i + 1 < f.size()) {
                    p.push_back(f[i + 1] == 0xDC ? 0xC0 : 0xDB);
                    ++i;
                } else {
                    p.push_back(f[i]);
                }
            }
            // The size test comes first because the others read header bytes. A wrong CRC does not
            // exclude a packet: it is kept with crc_ok false, which the bad-CRC case depends on.
            if (p.size() < 12 || p[5] != 2 || size_t(12 + (p[6] << 8 | p[7])) != p.size()) continue;
            uint32_t crc = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            r.push_back({p[4], uint16_t(p[8] << 8 | p[9]), uint16_t(p[10] << 8 | p[11]),
                         uint16_t(p[6] << 8 | p[7]),
                         crc == compute_crc32(p.data() + 4, long(p.size() - 4))});
        }
        return r;
    }
    std::vector<Reply> replies(uint8_t command) const {
        std::vector<Reply> r;
        for (const auto& x : replies())
            if (x.command == command) r.push_back(x);
        return r;
    }
};

Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The data of a write request: address, 16-bit count, two zero bytes, then the contents. Three
// bytes for 0x10000 give 00 01 00 00 00 03 00 00 and the three bytes, 11 in all.
Bytes block(uint32_t address, const Bytes& bytes) {
    Bytes d = be32(address);
    d.insert(d.end(), {uint8_t(bytes.size() >> 8), uint8_t(bytes.size()), 0, 0});
    d.insert(d.end(), bytes.begin(), bytes.end());
    return d;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The process id and test name keep tests running side by side off each other's files. Names of
// parameterised tests contain a slash, which would be read as a directory. Call it only inside a
// running test, as there is no current test otherwise.
std::string temp_path(const std::string& name) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    return (std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + "-" + test))
        .string();
}

std::vector<std::string> outcomes(const BootProcess& b) {
    std::vector<std::string> o;
    for (const auto& l : b.requests())
        o.push_back(l.outcome);
    return o;
}

} // namespace

// Started without --wait-reset, so the announcements come unasked. They answer no request and
// carry acknowledge 0, while the ready reply must return the request's own sequence, 77.
TEST(BootLoader, AnnouncesItselfUntilAnsweredThenAnswersReady) {
    BootProcess boot({});
    ASSERT_TRUE(boot.started());
    Client c(boot);
    ASSERT_TRUE(c.await_event("alive", 2));
    auto alive = c.replies(0xF8);
    ASSERT_GE(alive.size(), 2u);
    for (const auto& a : alive) {
        EXPECT_TRUE(a.crc_ok);
        EXPECT_EQ(a.ack, 0);
        EXPECT_EQ(a.length, 0);
    }
    c.send(0xFF, 77);
    ASSERT_TRUE(c.await_requests(1));
    EXPECT_EQ(outcomes(boot), (std::vector<std::string>{"FE"}));
    auto ready = c.replies(0xFE);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].ack, 77);
    EXPECT_TRUE(ready[0].crc_ok);
}

TEST(BootLoader, ErasesWritesAndBoots) {
    std::string dump = temp_path("v610boot-dump"), initial_dump = temp_path("v610boot-initial");
    {
        // Stopped without a request, this run dumps the flash as the seed fills it. The main run
        // below uses the same seed, so this dump is the base for the expected contents.
        BootProcess fresh({"--seed", "3", "--dump", initial_dump, "--wait-reset"});
        fresh.stop();
    }
    Bytes initial = read_file(initial_dump);
    ASSERT_EQ(initial.size(), v610boot::kFlashSize);

    BootProcess boot({"--seed", "3", "--dump", dump, "--wait-reset"});
    ASSERT_TRUE(boot.started());
    Client c(boot);
    c.send(0xFF, 1);
    c.send(0xFD, 2, be32(1));
    c.send(0xFB, 3, block(0x10000, {0x0F, 0xF0, 0xAA}));
    // Unerased flash shows: the second write is AND-ed into the first.
    c.send(0xFB, 4, block(0x10000, {0xFF, 0x0F, 0x55}));
    c.send(0xFB, 4, block(0x10000, {0xFF, 0x0F, 0x55})); // a repeat is answered again
    // 0x1FFFFE plus 3 bytes reaches 0x200001, one beyond the flash size of 0x200000.
    c.send(0xFB, 5, block(0x1FFFFE, {1, 2, 3}));         // past the end
    // The flash holds 0x200000 / 0x10000 = 32 sectors, numbered 0 to 31.
    c.send(0xFD, 6, be32(32));                           // no such sector
    c.send(0xFD, 7, {0, 1});                             // no sector number
    // 0x0201 is 513, one more than the 512-byte write that the pacing test sees accepted.
    c.send(0xFB, 8, {0, 0, 0, 0, 0x02, 0x01, 0, 0});     // 513 bytes announced
    c.send(0xFB, 9, block(0x200000 - 2, {0x12, 0x34}));  // the last two bytes
    c.send(0x42, 10);
    c.send(0xF9, 11);
    c.send(0xFF, 12); // silence after the boot
    // Thirteen requests were sent and each is logged, also those that get no reply.
    ASSERT_TRUE(c.await_requests(13));
    EXPECT_EQ(outcomes(boot),
              (std::vector<std::string>{"FE", "FC", "FA", "FA", "FA", "past-end", "bad-sector",
                                        "short", "bad-count", "FA", "unknown", "boot", "silent"}));
    auto req = boot.requests();
    EXPECT_EQ(req[1].arg, "1");
    EXPECT_EQ(req[2].arg, "0x00010000");
    EXPECT_EQ(req[2].count, "3");
    EXPECT_EQ(req[2].command, 0xFB);
    EXPECT_EQ(req[2].sequence, 3u);

    std::vector<std::pair<int, int>> acks;
    for (const auto& r : c.replies())
        acks.emplace_back(r.command, r.ack);
    // Six replies for thirteen requests: the refused ones, the unknown command, the boot command
    // and the one after it put no packet on the line.
    EXPECT_EQ(acks, (std::vector<std::pair<int, int>>{
                        {0xFE, 1}, {0xFC, 2}, {0xFA, 3}, {0xFA, 4}, {0xFA, 4}, {0xFA, 9}}));

    // The dump is written at the boot command.
    Bytes flash = read_file(dump);
    ASSERT_EQ(flash.size(), v610boot::kFlashSize);
    Bytes want = initial;
    std::fill(want.begin() + 0x10000, want.begin() + 0x20000, 0xFF);
    // Sector 1 was erased to FF, so the first write stores 0F F0 AA. AND-ing FF 0F 55 into that
    // leaves 0F 00 00.
    want[0x10000] = 0x0F;
    want[0x10001] = 0x00;
    want[0x10002] = 0x00;
    // Sector 31 was never erased, so the write can only clear bits of the seeded contents.
    want[0x1FFFFE] &= 0x12;
    want[0x1FFFFF] &= 0x34;
    EXPECT_TRUE(flash == want);

    // A reset: alive again, and requests are answered again.
    boot.reset();
    ASSERT_TRUE(c.await_event("reset"));
    // Under --wait-reset nothing was announced earlier, so this event must come from the reset.
    // Waiting for it keeps the next request from reaching a boot loader that is still silent.
    ASSERT_TRUE(c.await_event("alive"));
    c.send(0xFF, 13);
    ASSERT_TRUE(c.await_requests(14));
    EXPECT_EQ(outcomes(boot).back(), "FE");
    EXPECT_EQ(boot.stop(), 0);
    std::remove(dump.c_str());
    std::remove(initial_dump.c_str());
}

// One fault setting with what it should cause. `outcomes` has one entry per request, and `replies`
// lists pairs of command and acknowledge number in line order, with a negative command for a wrong
// CRC.
struct KnobCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outcomes; // of FF, FD 0, FD 1
    std::vector<std::pair<int, int>> replies;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KnobCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const KnobCase& c, std::ostream* os) {
    *os << c.name;
}

class Knobs : public ::testing::TestWithParam<KnobCase> {};

// Each request is awaited before the next is sent, so request numbers 1 to 3 match the three sends
// and the order of the replies is fixed.
TEST_P(Knobs, ActOnTheNamedRequest) {
    const KnobCase& c = GetParam();
    std::string dump = temp_path("v610boot-knob");
    std::vector<std::string> args = {"--wait-reset", "--dump", dump};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BootProcess boot(args);
    ASSERT_TRUE(boot.started());
    Client c2(boot);
    c2.send(0xFF, 1);
    ASSERT_TRUE(c2.await_requests(1));
    c2.send(0xFD, 2, be32(0));
    ASSERT_TRUE(c2.await_requests(2));
    c2.send(0xFD, 3, be32(1));
    ASSERT_TRUE(c2.await_requests(3));
    EXPECT_EQ(outcomes(boot), c.outcomes);
    std::vector<std::pair<int, int>> got;
    for (const auto& r : c2.replies())
        got.emplace_back(r.crc_ok ? r.command : -r.command, r.ack);
    EXPECT_EQ(got, c.replies);
    // No boot command is sent here, so the dump is written when the process stops; reading it
    // earlier would find no finished file.
    boot.stop();
    Bytes flash = read_file(dump);
    ASSERT_EQ(flash.size(), v610boot::kFlashSize);
    // An ignored erase leaves the sector as it was; a dropped answer does not.
    bool sector0_erased =
        std::all_of(flash.begin(), flash.begin() + 0x10000, [](uint8_t b) { return b == 0xFF; });
    EXPECT_EQ(sector0_erased, c.outcomes[1] != "ignore");
    std::remove(dump.c_str());
}

// In "Late" the reply to request 2 follows the reply to request 3, which is why acknowledge 3
// stands before 2. In "ExtraAlive" the unasked F8 carries acknowledge 0 and sits between the two
// erase replies.
INSTANTIATE_TEST_SUITE_P(
    BootLoader, Knobs,
    ::testing::Values(
        KnobCase{"Ignore", {"--ignore", "2"}, {"FE", "ignore", "FC"}, {{0xFE, 1}, {0xFC, 3}}},
        KnobCase{"Drop", {"--drop", "2"}, {"FE", "drop:FC", "FC"}, {{0xFE, 1}, {0xFC, 3}}},
        KnobCase{
            "Late", {"--late", "2"}, {"FE", "late:FC", "FC"}, {{0xFE, 1}, {0xFC, 3}, {0xFC, 2}}},
        KnobCase{"BadCrc",
                 {"--bad-crc", "1,3"},
                 {"FE+crc", "FC", "FC+crc"},
                 {{-0xFE, 1}, {0xFC, 2}, {-0xFC, 3}}},
        KnobCase{
            "Split", {"--split", "2"}, {"FE", "FC+split", "FC"}, {{0xFE, 1}, {0xFC, 2}, {0xFC, 3}}},
        KnobCase{"Garbage",
                 {"--garbage", "2"},
                 {"FE", "FC+garbage", "FC"},
                 {{0xFE, 1}, {0xFC, 2}, {0xFC, 3}}},
        KnobCase{"ExtraAlive",
                 {"--extra-alive", "2"},
                 {"FE", "FC+alive", "FC"},
                 {{0xFE, 1}, {0xFC, 2}, {0xF8, 0}, {0xFC, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoader, SplitRepliesGoInThreeWritesAndGarbageIsNoPacket) {
    BootProcess boot({"--wait-reset", "--split", "1", "--garbage", "2"});
    ASSERT_TRUE(boot.started());
    Client c(boot);
    c.send(0xFF, 1);
    ASSERT_TRUE(c.await_requests(1));
    // One reply frame, written to the line in three pieces.
    size_t writes = 0;
    // Each write to the line logs its own "out" event, so the number of events is the number of
    // pieces.
    for (const auto& l : boot.lines())
        writes += !l.request && l.text.rfind("out ", 0) == 0;
    EXPECT_EQ(writes, 3u);
    EXPECT_EQ(c.replies(0xFE).size(), 1u);
    c.send(0xFF, 2);
    ASSERT_TRUE(c.await_requests(2));
    // The junk before the second reply is a run between ENDs that is no packet.
    EXPECT_EQ(c.frames.size(), 3u);
    EXPECT_EQ(c.replies().size(), 2u);
}

TEST(BootLoader, PacedLineAndEraseDelay) {
    // 512 data bytes each way at 9,600 bit/s take at least 0.55 s in and out.
    BootProcess boot({"--wait-reset", "--baud", "9600", "--erase-delay", "300"});
    ASSERT_TRUE(boot.started());
    Client c(boot);
    auto t0 = std::chrono::steady_clock::now();
    c.send(0xFB, 1, block(0, Bytes(512, 0x5A)));
    ASSERT_TRUE(c.await_requests(1));
    ASSERT_TRUE(c.await_event("out"));
    auto paced = std::chrono::steady_clock::now() - t0;
    // The request has 2 ENDs, 12 header bytes, 8 for address and count, and 512 of data: 534. The
    // reply has 2 + 12 = 14. At 10 bits a byte, 548 bytes take 570 ms; escaped bytes could only
    // add to that.
    EXPECT_GE(paced, std::chrono::milliseconds((534 + 14) * 10 * 1000 / 9600));
    EXPECT_EQ(c.replies(0xFA).size(), 1u);

    // While a sector is erased the line is not read: what comes meanwhile is lost.
    t0 = std::chrono::steady_clock::now();
    c.send(0xFD, 2, be32(5));
    c.send(0xFB, 3, block(0, {1}));
    // The count runs from the start of the process: the write above is the first line, and the two
    // requests just sent make three.
    ASSERT_TRUE(c.await_requests(3));
    auto req = boot.requests();
    // The write was sent second but is logged first: the erase gets its line only after the delay
    // has passed and its reply is written.
    EXPECT_EQ(req[1].outcome, "busy");
    EXPECT_EQ(req[1].command, 0xFB);
    EXPECT_EQ(req[2].outcome, "FC");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(BootLoader, WritesItsLogToAFileAndRefusesBadOptions) {
    std::string log = temp_path("v610boot-log");
    {
        // Because the arguments name a log file, BootProcess does not add "--log -", and
        // await_requests would see no request lines.
        BootProcess boot({"--wait-reset", "--log", log});
        ASSERT_TRUE(boot.started());
        Client c(boot);
        c.send(0xFF, 9);
        // The log goes to the file, so the reply itself is the trail here.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (c.replies(0xFE).empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{c.fd, POLLIN, 0};
            ::poll(&p, 1, 500);
            c.take_input();
        }
        ASSERT_EQ(c.replies(0xFE).size(), 1u);
        // Stopping first makes sure the log file is complete before it is read.
        boot.stop();
    }
    std::ifstream f(log);
    std::string line;
    std::vector<LogLine> requests;
    bool header = false;
    while (std::getline(f, line)) {
        header |= line.rfind("# time\tn\tcommand", 0) == 0;
        LogLine l;
        // Events parse as log lines too, so the `request` flag is needed to count requests only.
        if (v610boot::parse_log_line(line, l) && l.request) requests.push_back(l);
    }
    EXPECT_TRUE(header);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0xFF);
    EXPECT_EQ(requests[0].sequence, 9u);
    EXPECT_EQ(requests[0].outcome, "FE");
    std::remove(log.c_str());

    // Covers a list that is no number, request 0 although counting starts at 1, a delay and a rate
    // out of range, a missing value and an unknown option. Each ends with status 2 before the PTY
    // line, so pty() stays empty and started() is false.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--ignore", "x"},
                                         {"--drop", "0"},
                                         {"--erase-delay", "20000"},
                                         {"--baud", "-1"},
                                         {"--seed"},
                                         {"--frobnicate"}}) {
        BootProcess boot(bad);
        EXPECT_FALSE(boot.started()) << bad[0];
        EXPECT_EQ(boot.stop(), 2) << bad[0];
    }
}
