// What ARM refuses before anything goes to the boot loader, ports that cannot
// be opened, and downloads stopped by a module that changed under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/flash610/flash_fixture.h"

using flash610::TFlashEvent;
using flash610::TFlashState;
using Kind = TFlashEvent::Kind;
namespace fs = std::filesystem;

namespace {

// The line the flasher shows before ARM has added anything. RefusalCase leaves it out, so the
// tests put it in front of the expected lines.
const std::string kSelect = "Select Com Port and hit \"ARM\"";

// One directory that ARM must turn down. `files` fills the run's directory before ARM is pressed.
struct RefusalCase {
    const char* name;
    std::function<void(const TempDir&)> files;
    std::vector<std::string> lines; // after the first line
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case expects the count line first and the reason second, so modules are counted before they
// are judged. The /proc/self/mem case is a file that opens but fails on reading, unlike the
// dangling link, which cannot be opened at all.
std::vector<RefusalCase> refusal_cases() {
    return {
        {"NoModuleFile",
         [](const TempDir& d) { d.write("V610.TXT", {1}); },
         {"0 Modules Found", "No Modules Found, Cancelled"}},
        {"ModuleThatCannotBeOpened",
         [](const TempDir& d) {
             d.write("V610A.MOD", seeded_bytes(100, 1));
             // The link to nothing still counts as a module, hence "2 Modules Found"; the refusal
             // comes when it has to be read.
             fs::create_symlink(d.path / "gone", d.path / "V610B.MOD");
         },
         {"2 Modules Found", "Cannot read V610B.MOD, Cancelled"}},
        {"ModuleWhoseReadingFails",
         [](const TempDir& d) { fs::create_symlink("/proc/self/mem", d.path / "V610A.MOD"); },
         {"1 Modules Found", "Cannot read V610A.MOD, Cancelled"}},
        {"ThirtySixModules",
         [](const TempDir& d) {
             // V610M100.MOD to V610M135.MOD, one more than the 35 that the acceptance test below
             // gets through.
             for (int i = 0; i < 36; ++i)
                 d.write("V610M" + std::to_string(100 + i) + ".MOD", {uint8_t(i)});
         },
         {"36 Modules Found", "Too many Modules (36), Cancelled"}},
        {"ModuleLargerThanTheFlash",
         [](const TempDir& d) { d.write("V610A.MOD", Bytes(flash610::kFlashSize + 1, 1)); },
         {"1 Modules Found", "Modules do not fit in Flash, Cancelled"}},
        // The second module would start at 0x200000 once aligned.
        {"AlignmentPushesTheLastModuleOut",
         [](const TempDir& d) {
             // The sizes alone would fit, as 0x1FE001 + 1 = 0x1FE002 is below 0x200000. Only the
             // start address of the second module makes this a refusal.
             d.write("V610A.MOD", Bytes(0x1FE001, 1));
             d.write("V610B.MOD", Bytes(1, 2));
         },
         {"2 Modules Found", "Modules do not fit in Flash, Cancelled"}},
    };
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Checks a refusal from both ends: the flasher counts no packet as sent and the boot loader, which
// is running and could answer, has recorded no request.
TEST_P(Refusals, NothingIsSentAndTheStateStaysIdle) {
    const RefusalCase& c = GetParam();
    FlashRun run;
    c.files(run.dir);
    ASSERT_TRUE(run.start({}));
    run.flasher->arm();
    std::vector<std::string> want = {kSelect};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.flasher->lines(), want);
    EXPECT_EQ(run.flasher->state(), TFlashState::idle);
    EXPECT_FALSE(run.flasher->port_open());
    EXPECT_FALSE(run.flasher->timer_enabled());
    EXPECT_EQ(run.flasher->arm_caption(), "ARM");
    EXPECT_EQ(run.packets_sent(), 0u);
    // Stopped before its record is read, so that the record can no longer grow.
    run.boot->stop();
    EXPECT_TRUE(run.boot->requests().empty());
    // A refusal appears only in the window's lines; the message box is for a port that fails to
    // open.
    EXPECT_TRUE(run.messages.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Arm, Refusals, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the limits that the refusal cases overstep.
TEST(Arm, AcceptsThirtyFiveModulesAndAFlashFilledToTheLastByte) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> files;
    };
    std::vector<Case> cases = {
        {"35 modules",
         [](const TempDir& d) {
             for (int i = 0; i < 35; ++i)
                 d.write("V610M" + std::to_string(100 + i) + ".MOD", {uint8_t(i)});
         }},
        {"up to the end",
         [](const TempDir& d) {
             d.write("V610A.MOD", Bytes(0x1FD001, 1));
             // 0x1FF000 + 0x1000 = 0x200000, so the last byte of this module is the last byte of
             // the flash.
             d.write("V610B.MOD", Bytes(0x1000, 2)); // at 0x1FF000
         }},
    };
    for (const auto& c : cases) {
        FlashRun run;
        c.files(run.dir);
        ASSERT_TRUE(run.start({}));
        run.flasher->arm();
        EXPECT_EQ(run.flasher->state(), TFlashState::armed) << c.name;
        EXPECT_EQ(run.flasher->lines().back(), "Waiting for \"Alive\" message from V610") << c.name;
        EXPECT_EQ(run.flasher->arm_caption(), "Armed");
        EXPECT_TRUE(run.flasher->timer_enabled());
        // ARM does nothing once armed.
        run.flasher->arm();
        EXPECT_EQ(run.flasher->lines().back(), "Waiting for \"Alive\" message from V610");
    }
}

TEST(Arm, APortThatCannotBeOpenedIsReportedAndArmCanBePressedAgain) {
    FlashRun run;
    run.dir.write("V610A.MOD", seeded_bytes(100, 1));
    // The boot loader sits on COM1, which leaves COM3 free to name a missing device and lets the
    // same run arm properly at the end.
    ASSERT_TRUE(run.start({}, 1));
    ::setenv("COM3", "/nonexistent/tty", 1);
    run.flasher->step_port(+1);
    run.flasher->step_port(+1);
    EXPECT_EQ(run.flasher->port_name(), "COM3");
    run.flasher->arm();
    EXPECT_EQ(run.messages.texts(), (std::vector<std::string>{"Could not Open COM3"}));
    EXPECT_EQ(run.flasher->state(), TFlashState::idle);
    EXPECT_FALSE(run.flasher->port_open());
    // No module count was added: a failed open leaves the lines as they were before ARM.
    EXPECT_EQ(run.flasher->lines(), (std::vector<std::string>{kSelect}));

    // The spin button keeps to COM1..COM4; COM1 names the boot loader.
    for (int i = 0; i < 5; ++i)
        run.flasher->step_port(+1);
    // The first step reaches COM4 from COM3 and the other four must change nothing.
    EXPECT_EQ(run.flasher->port_name(), "COM4");
    for (int i = 0; i < 5; ++i)
        run.flasher->step_port(-1);
    EXPECT_EQ(run.flasher->port_name(), "COM1");
    run.flasher->arm();
    EXPECT_EQ(run.flasher->state(), TFlashState::armed);
}

// A child process holds COM3 exclusively while the flasher tries to arm, then lets go. Two pipes
// set the order: `ready` tells the parent that the port is held, `release` tells the child to end.
TEST(Arm, APortHeldByAnotherProcessIsNotOpened) {
    FlashRun run;
    run.dir.write("V610A.MOD", seeded_bytes(100, 1));
    ASSERT_TRUE(run.start({}, 3));
    run.flasher->step_port(+2);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The child inherits the environment, so COM3 names the same device in both processes.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program with the port open for itself.
        ::close(ready[0]);
        ::close(release[1]);
        platform::SerialPort port;
        platform::SerialSettings s;
        s.baud = 38400;
        s.exclusive = true;
        // The outcome goes back through the pipe because a GoogleTest failure recorded in the
        // child would not reach the parent.
        char ok = port.open_com(3, s) ? '1' : '0';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
        char c;
        // Nothing is ever written to this pipe; the read returns at end of file once the parent
        // closes its end. That needs the child's own copy of release[1] closed as well, or it
        // would wait forever. Leaving by _exit then skips the destructors of the objects copied by
        // fork.
        [[maybe_unused]] ssize_t r = ::read(release[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    // If the child dies early, this read returns 0 instead of hanging, because the parent has
    // closed its own copy of the write end.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    run.flasher->arm();
    EXPECT_EQ(run.messages.texts(), (std::vector<std::string>{"Could not Open COM3"}));
    EXPECT_EQ(run.flasher->state(), TFlashState::idle);

    // Once the other program has let go, the port opens.
    ::close(release[1]);
    // Waiting for the child's exit guarantees that its hold on the port is gone before ARM is
    // tried again.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    run.flasher->arm();
    EXPECT_EQ(run.flasher->state(), TFlashState::armed);
}

// ---------------------------------------------------------------- read errors

struct ReadErrorCase {
    const char* name;
    // Done while the flasher waits for the answer to the second block, which
    // the boot loader ignores (request 35: after the alive answer and 32 erases).
    std::function<void(const TempDir&)> change;
    std::string line;
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// The change comes after two blocks of 512 bytes have been sent. Cutting V610A.MOD to 600 bytes
// therefore leaves nothing at offset 1024, where the third block starts. The V610B.MOD cases
// change a file that ARM has already accepted but whose blocks have not been sent yet.
std::vector<ReadErrorCase> read_error_cases() {
    return {
        {"ModuleShrinksWhileWritten",
         [](const TempDir& d) { fs::resize_file(d.path / "V610A.MOD", 600); },
         "Read Error on V610A.MOD, Download Stopped"},
        {"ModuleShrinksBeforeItsTurn",
         [](const TempDir& d) { fs::resize_file(d.path / "V610B.MOD", 100); },
         "Read Error on V610B.MOD, Download Stopped"},
        {"ModuleGrowsBeforeItsTurn",
         [](const TempDir& d) { fs::resize_file(d.path / "V610B.MOD", 0x200000); },
         "Read Error on V610B.MOD, Download Stopped"},
        {"ModuleRemovedBeforeItsTurn", [](const TempDir& d) { fs::remove(d.path / "V610B.MOD"); },
         "Read Error on V610B.MOD, Download Stopped"},
        // Opening a FIFO would wait for a writer that never comes.
        {"ModuleReplacedByAFifoBeforeItsTurn",
         [](const TempDir& d) {
             // mkfifo fails if the name exists, so the module has to go first.
             fs::remove(d.path / "V610B.MOD");
             // A failed ASSERT leaves only this lambda; the test body that called it goes on.
             ASSERT_EQ(::mkfifo((d.path / "V610B.MOD").c_str(), 0600), 0);
         },
         "Read Error on V610B.MOD, Download Stopped"},
    };
}

class ReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

// Holds the download at a known request, changes a file there, and expects the flasher to give up,
// release the port and return to idle.
TEST_P(ReadErrors, StopTheDownloadBeforeTheBootCommand) {
    const ReadErrorCase& c = GetParam();
    FlashRun run;
    run.dir.write("V610A.MOD", seeded_bytes(3000, 1));
    run.dir.write("V610B.MOD", seeded_bytes(2000, 2));
    // Requests count from 1: the alive answer is 1, the erases are 2 to 33, the first block is 34
    // and the second is 35.
    ASSERT_TRUE(run.start({"--ignore", "35"}));
    run.flasher->arm();
    // Waits for the boot loader's own record of the ignored request rather than for a time, so the
    // change cannot come too early.
    ASSERT_TRUE(run.pump_until([&] {
        for (const auto& l : run.boot->requests())
            if (l.n == 35 && l.outcome == "ignore") return true;
        return false;
    }));
    c.change(run.dir);
    // The ignored block has to be sent again before the download can move on to the changed data.
    ASSERT_TRUE(run.pump_until([&] { return run.flasher->state() == TFlashState::idle; }));
    EXPECT_EQ(run.flasher->lines().back(), c.line);
    EXPECT_FALSE(run.flasher->port_open());
    EXPECT_FALSE(run.flasher->timer_enabled());
    EXPECT_FALSE(run.flasher->closed()) << "the window stays for the operator";
    EXPECT_EQ(run.flasher->arm_caption(), "ARM");
    run.boot->stop();
    // 0xF9 is the boot command; a flash that is only partly written must not be started.
    for (const auto& l : run.boot->requests())
        EXPECT_NE(l.command, 0xF9);
    // The ignored request is in the record too, so the two counts match only if each packet sent
    // also arrived.
    EXPECT_EQ(run.boot->requests().size(), run.packets_sent());
}

INSTANTIATE_TEST_SUITE_P(Download, ReadErrors, ::testing::ValuesIn(read_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
