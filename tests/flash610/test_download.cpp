// Whole downloads: the flasher core on the test tick against v610boot over a
// pseudo-terminal, clean and with the boot loader's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "tests/flash610/flash_fixture.h"

using flash610::TFlashEvent;
using flash610::TFlashState;
using Kind = TFlashEvent::Kind;

namespace {

// The run and initial_flash share this seed, so the no-erase case builds its expected image on the
// same contents the run started from.
constexpr uint64_t kSeed = 7;

struct Module {
    std::string name;
    Bytes bytes;
};

std::vector<Bytes> contents(const std::vector<Module>& in_flash_order) {
    std::vector<Bytes> r;
    for (const auto& m : in_flash_order)
        r.push_back(m.bytes);
    return r;
}

// The sectors whose erase the boot loader carried out, in order.
std::vector<long> erased_sectors(const v610boot::BootProcess& boot) {
    // Only an erase request whose outcome mentions FC counts. A sector erased twice appears twice,
    // so callers can check for repeats as well as order.
    std::vector<long> s;
    for (const auto& l : boot.requests())
        if (l.command == 0xFD && l.outcome.find("FC") != std::string::npos)
            s.push_back(std::stol(l.arg));
    return s;
}

std::vector<long> all_sectors() {
    std::vector<long> s;
    for (long i = 0; i < 32; ++i)
        s.push_back(i);
    return s;
}

// The first send (not a resend) of a packet.
const TFlashEvent* find_sent(const std::vector<TFlashEvent>& trail, int command, long seq) {
    // Takes the earliest match and points into the given trail, so the pointer holds only while
    // that vector stays alive and unchanged.
    for (const auto& e : trail)
        if (e.kind == Kind::sent && e.a == command && e.b == seq) return &e;
    return nullptr;
}

// One clean download. The flash order is stated apart from the files because the flasher picks its
// own: in the mixed-case row V610Io.MOD is written first and flashed last.
struct FullCase {
    const char* name;
    std::vector<Module> files;      // as written to the directory
    std::vector<std::string> order; // names in flash order
    bool no_erase;
    std::vector<std::string> lines; // the message lines at the end
    // Other directory entries: a name ending in '/' is a directory, in '|' a FIFO.
    std::vector<std::string> extra;
};

Bytes fill(size_t n, uint8_t v) {
    return Bytes(n, v);
}

std::vector<FullCase> full_cases() {
    const std::string select = "Select Com Port and hit \"ARM\"";
    const std::string waiting = "Waiting for \"Alive\" message from V610";
    return {
        {"TwoModulesAtAlignedAddresses",
         {{"V610A.MOD", seeded_bytes(10000, 1)}, {"V610B.MOD", seeded_bytes(5000, 2)}},
         {"V610A.MOD", "V610B.MOD"},
         false,
         {select, "2 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610A.MOD at $00000000",
          "Programming Flash from V610B.MOD at $00004000", "Booting from Flash"},
         {}},
        {"OneBlockModule",
         {{"V610X.MOD", seeded_bytes(512, 3)}},
         {"V610X.MOD"},
         false,
         {select, "1 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610X.MOD at $00000000", "Booting from Flash"},
         {}},
        {"NoEraseWritesAtReady",
         {{"V610A.MOD", seeded_bytes(3000, 4)}, {"V610B.MOD", seeded_bytes(700, 5)}},
         {"V610A.MOD", "V610B.MOD"},
         true,
         {select, "2 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610A.MOD at $00000000",
          "Programming Flash from V610B.MOD at $00002000", "Booting from Flash"},
         {}},
        {"BlockOfEndBytes",
         {{"V610C0.MOD", fill(512, 0xC0)}, {"V610DB.MOD", fill(600, 0xDB)}},
         {"V610C0.MOD", "V610DB.MOD"},
         false,
         {select, "2 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610C0.MOD at $00000000",
          "Programming Flash from V610DB.MOD at $00002000", "Booting from Flash"},
         {}},
        {"MixedCaseNamesInCaseFreeOrder",
         {{"V610Io.MOD", seeded_bytes(900, 6)},
          {"v610core.mod", seeded_bytes(8193, 7)},
          {"V610BASE.MOD", seeded_bytes(100, 8)}},
         {"V610BASE.MOD", "v610core.mod", "V610Io.MOD"},
         false,
         {select, "3 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610BASE.MOD at $00000000",
          "Programming Flash from v610core.mod at $00002000",
          "Programming Flash from V610Io.MOD at $00006000", "Booting from Flash"},
         {"V610.TXT", "readme.mod", "V610DIR.MOD/", "V610PIPE.MOD|"}},
        {"EmptyModuleTakesNoRoom",
         {{"V610A.MOD", {}}, {"V610B.MOD", seeded_bytes(1000, 9)}},
         {"V610A.MOD", "V610B.MOD"},
         false,
         {select, "2 Modules Found", waiting, "V610 is Alive",
          "Programming Flash from V610A.MOD at $00000000",
          "Programming Flash from V610B.MOD at $00000000", "Booting from Flash"},
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FullCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.name;
}

class FullRuns : public ::testing::TestWithParam<FullCase> {};

// Checks one row of the table against the dumped flash, the message lines, the requests v610boot
// logged and the flasher's own trail, so a download that reaches the right image by the wrong
// steps still fails.
TEST_P(FullRuns, FlashHoldsTheModulesAndTheProgramEnds) {
    const FullCase& c = GetParam();
    FlashRun run;
    for (const auto& m : c.files)
        run.dir.write(m.name, m.bytes);
    for (const auto& e : c.extra) {
        // The marker is cut off before the entry is made, so the directory and the FIFO end up
        // with proper module names and only their file type sets them apart.
        if (e.back() == '/')
            std::filesystem::create_directory(run.dir.path / e.substr(0, e.size() - 1));
        else if (e.back() == '|')
            ASSERT_EQ(::mkfifo((run.dir.path / e.substr(0, e.size() - 1)).c_str(), 0600), 0);
        else
            run.dir.write(e, {1, 2, 3});
    }
    ASSERT_TRUE(run.start({"--seed", std::to_string(kSeed)}));
    // This has to come after start, which creates the flasher, and before run_to_end, which arms
    // it.
    run.flasher->set_no_erase(c.no_erase);
    ASSERT_TRUE(run.run_to_end()) << "the window never closed";

    std::vector<Module> ordered;
    for (const auto& name : c.order)
        for (const auto& m : c.files)
            if (m.name == name) ordered.push_back(m);
    // Without an erase the old contents show through, as programming only clears bits: 0xF0
    // written over 0x3C leaves 0x30. After an erase the base is all 0xFF and the module's bytes
    // come out as they are.
    Bytes base = c.no_erase ? initial_flash(kSeed) : erased_flash();
    // A dump that could not be read comes back empty, and expected_flash would index past its end,
    // so the size is settled first.
    ASSERT_EQ(base.size(), flash610::kFlashSize);
    Bytes want = expected_flash(contents(ordered), base);
    Bytes got = run.stop_and_dump();
    EXPECT_EQ(hex_diff(got, want), "");
    EXPECT_EQ(run.flasher->lines(), c.lines);
    EXPECT_EQ(run.flasher->modules(), c.order);
    EXPECT_TRUE(run.messages.texts().empty());
    EXPECT_TRUE(run.modem->dtr);

    auto requests = run.boot->requests();
    // The no-erase branch reads requests[1], so two entries must exist before going on.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().command, 0xFF);
    EXPECT_EQ(requests.back().command, 0xF9);
    EXPECT_EQ(requests.back().outcome, "boot");
    if (c.no_erase) {
        EXPECT_TRUE(erased_sectors(*run.boot).empty());
        EXPECT_EQ(requests[1].command, 0xFB) << "writing starts at ready";
    } else {
        // Comparing the whole list rules out a missing, repeated or misplaced sector. The fault
        // runs below are looser, since a resend may erase a sector again.
        EXPECT_EQ(erased_sectors(*run.boot), all_sectors());
    }
    // Every block in turn, each at most 512 bytes, at the module's addresses.
    std::vector<std::pair<uint32_t, size_t>> writes;
    for (const auto& l : requests)
        if (l.command == 0xFB) {
            EXPECT_EQ(l.outcome, "FA");
            // The address is logged in hexadecimal and the count in decimal, hence the different
            // conversions.
            writes.emplace_back(uint32_t(std::stoul(l.arg, nullptr, 16)), std::stoul(l.count));
        }
    std::vector<std::pair<uint32_t, size_t>> want_writes;
    uint32_t address = 0;
    for (const auto& m : ordered) {
        size_t done = 0;
        // The body runs once even for an empty module, which is expected to send a single write of
        // 0 bytes. A module of 1000 bytes gives 512 and 488, and one of exactly 512 gives one
        // write with no empty one after it.
        do {
            size_t n = std::min<size_t>(512, m.bytes.size() - done);
            want_writes.emplace_back(address + uint32_t(done), n);
            done += n;
        } while (done < m.bytes.size());
        address = (address + uint32_t(m.bytes.size()) + 0x1FFF) & 0x0FFFE000;
    }
    EXPECT_EQ(writes, want_writes);
    // No resend in a clean run; the window closes 21 ticks after the boot command.
    EXPECT_TRUE(run.events(Kind::resent).empty());
    auto sent = run.events(Kind::sent);
    ASSERT_EQ(sent.back().a, 0xF9);
    auto closed = run.events(Kind::closed);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].tick - sent.back().tick, 21);
    EXPECT_FALSE(run.flasher->port_open());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Download, FullRuns, ::testing::ValuesIn(full_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Details of single runs that the table's common checks do not show.
TEST(Download, EraseGaugeStepsThroughAThirtySecondEach) {
    FlashRun run;
    run.dir.write("V610A.MOD", seeded_bytes(2000, 1));
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.run_to_end());
    std::vector<long> during_erase;
    bool erasing = false;
    for (const auto& e : run.flasher->trail()) {
        // State events turn the flag on and off, and the gauge events between them are collected,
        // so the order of the trail decides what belongs to the erase.
        if (e.kind == Kind::state) erasing = e.a == long(TFlashState::erasing);
        if (e.kind == Kind::gauge && erasing) during_erase.push_back(e.a);
    }
    std::vector<long> want;
    // Integer division drops the fraction: step 1 gives 100 / 32 = 3, step 3 gives 300 / 32 = 9
    // and step 32 gives 100.
    for (long k = 1; k <= 32; ++k)
        want.push_back(k * 100 / 32);
    // Being part of the erase list, this zero must be logged before the state changes away from
    // erasing.
    want.push_back(0); // the download starts from an empty gauge
    EXPECT_EQ(during_erase, want);
    EXPECT_EQ(std::vector<long>(during_erase.begin(), during_erase.begin() + 3),
              (std::vector<long>{3, 6, 9}));
    EXPECT_EQ(run.flasher->progress_caption(), "File Download");
}

TEST(Download, AWholeBlockOfEndBytesGoesOutInTwoWrites) {
    FlashRun run;
    run.dir.write("V610C0.MOD", Bytes(512, 0xC0));
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.run_to_end());
    // The writes that follow the one 0xFB before the next packet.
    const auto& trail = run.flasher->trail();
    auto it = std::find_if(trail.begin(), trail.end(), [](const TFlashEvent& e) {
        return e.kind == Kind::sent && e.a == 0xFB;
    });
    ASSERT_NE(it, trail.end());
    std::vector<long> chunks;
    // Starts just past the matched packet and stops at the next one, so chunks of later packets
    // are not mixed in.
    for (++it; it != trail.end() && it->kind != Kind::sent; ++it)
        if (it->kind == Kind::chunk) chunks.push_back(it->a);
    // END + 20 plain header and address bytes (at most) + 1024 escaped + END.
    ASSERT_EQ(chunks.size(), 2u);
    // Only 698 or 699 passes. The frame is at most 1 + 20 + 1024 + 1 = 1046 bytes, so the second
    // write carries at most 348.
    EXPECT_GT(chunks[0], 697);
    EXPECT_LE(chunks[0], 699);
    Bytes flash = run.stop_and_dump();
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 512), Bytes(512, 0xC0));
}

// ---------------------------------------------------------------- faults

// Requests of a run with modules of 10000 and 5000 bytes: 1 the answer to
// alive, 2..33 the erases of sectors 0..31, 34..53 the first module's
// blocks, 54..63 the second's, 64 the boot command (resends shift the rest).
struct FaultCase {
    const char* name;
    // Options and their values for v610boot. The test compares the first entry with --late, so a
    // late fault must lead the list.
    std::vector<std::string> knobs;
    long resent_after; // ticks from the first send to its resend; 0: no resend
    int crc_errors;
    int ignored_acks; // good frames that did nothing
};

// The numbers after the options pick requests: 10 is the erase of sector 8, and 40 is the seventh
// block of the first module, at 6 * 512 = 0xC00. In the late rows the resend of 40 or 10 takes the
// next number, so the ignored request, 42 or 12, is the packet after it. A flasher that took the
// duplicate answer for that packet's own would never send it again.
std::vector<FaultCase> fault_cases() {
    return {
        {"DroppedBlockWritten", {"--drop", "40"}, 21, 0, 0},
        {"DroppedSectorErased", {"--drop", "10"}, 201, 0, 0},
        {"CorruptedCrc", {"--bad-crc", "45"}, 21, 1, 0},
        {"CorruptedCrcWhileErasing", {"--bad-crc", "5"}, 201, 1, 0},
        {"FramesSplitOverReads", {"--split", "1,6,36,60"}, 0, 0, 0},
        {"GarbageBetweenFrames", {"--garbage", "1,2,20,37,64"}, 0, 0, 0},
        {"ExtraAliveDuringDownload", {"--extra-alive", "40"}, 0, 0, 1},
        {"LateDuplicateBlockWrittenThenLostBlock", {"--late", "40", "--ignore", "42"}, 21, 0, 1},
        {"LateDuplicateSectorErasedThenLostErase", {"--late", "10", "--ignore", "12"}, 201, 0, 1},
        {"SlowEraseLosesNothing", {"--erase-delay", "20", "--split", "3"}, 0, 0, 0},
    };
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Whatever the fault, the final flash must equal that of a clean run. The rest checks how the
// flasher got there: how many resends, after how many ticks, and which frames it reported or
// ignored.
TEST_P(Faults, EndInAnExactFlashWithEverySectorErased) {
    const FaultCase& c = GetParam();
    FlashRun run;
    Bytes a = seeded_bytes(10000, 11), b = seeded_bytes(5000, 12);
    run.dir.write("V610A.MOD", a);
    run.dir.write("V610B.MOD", b);
    std::vector<std::string> args = {"--seed", std::to_string(kSeed)};
    args.insert(args.end(), c.knobs.begin(), c.knobs.end());
    ASSERT_TRUE(run.start(args));
    ASSERT_TRUE(run.run_to_end()) << "the window never closed";
    Bytes got = run.stop_and_dump();
    EXPECT_EQ(hex_diff(got, expected_flash({a, b}, erased_flash())), "");

    auto requests = run.boot->requests();
    // Sectors are erased in order, a sector only once its predecessor is.
    auto order = erased_sectors(*run.boot);
    EXPECT_EQ(std::set<long>(order.begin(), order.end()).size(), 32u);
    // Equal neighbours still count as sorted, so a resent erase that is carried out twice, such as
    // 8, 8, passes. The set above catches a skipped sector.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(requests.back().command, 0xF9);
    EXPECT_EQ(run.flasher->lines().back(), "Booting from Flash");

    // Each packet left unanswered goes again, unchanged, after its time-out.
    auto resent = run.events(Kind::resent);
    if (c.resent_after == 0) {
        EXPECT_TRUE(resent.empty());
    } else {
        // A late row resends twice, once for the late answer and once for the ignored request; the
        // other rows that resend do so once.
        ASSERT_EQ(resent.size(), c.knobs[0] == "--late" ? 2u : 1u);
        for (const auto& r : resent) {
            // The lookup uses the resend's own command and sequence number, so a resend under a
            // new number finds no first send and fails here.
            const TFlashEvent* first = find_sent(run.flasher->trail(), int(r.a), r.b);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(r.tick - first->tick, c.resent_after);
            EXPECT_EQ(r.c, first->c) << "the same address or sector again";
        }
    }
    long crc_lines = 0;
    // The comparison adds 1 for a matching line and 0 otherwise.
    for (const auto& e : run.events(Kind::line))
        crc_lines += e.text == "CRC Error";
    EXPECT_EQ(crc_lines, c.crc_errors);
    // Late duplicates and an alive in the middle of the download change nothing.
    long ignored = 0;
    // Follows the state along the trail, because an ignored 0xF8 counts only while downloading.
    // Ignored 0xFA and 0xFC frames, the answers to writes and erases, count in any state.
    long state = 0;
    for (const auto& e : run.flasher->trail()) {
        if (e.kind == Kind::state) state = e.a;
        if (e.kind == Kind::ignored && (e.a == 0xFA || e.a == 0xFC ||
                                        (e.a == 0xF8 && state == long(TFlashState::downloading))))
            ++ignored;
    }
    EXPECT_EQ(ignored, c.ignored_acks);
}

INSTANTIATE_TEST_SUITE_P(Download, Faults, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
