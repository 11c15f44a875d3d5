// The EEPROM test and the remote debug terminal against the simulated
// datalogger, engine and cores only: what the simulator's memories hold after
// a write, what a verify reports of them, and a V615 debug console's echo and
// long output. Both sides run on fake clocks; every wait follows a recorded
// trail (the simulator's events, the views' lines).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/maint/model/eetest.h"
#include "brannox/maint/model/remdbg.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/brannox/recording_hooks.h"
#include "tools/v610sim/v610sim.h"

namespace {

// Runs the two maintenance tools through the real engine against a simulated datalogger and
// records what they report. The engine calls ToolHooks, which passes EEPROM segments and console
// replies on to the tools; the EEPROM test reports to this view, and the terminal's changes are
// kept in the hooks. The fixture creates the tools once the engine exists and connects them before
// time runs on. Tests then wait for a recorded result and compare it with the simulator's event
// list.
struct View : TEepromTestView {
    std::vector<std::string> results;
    std::vector<int> blocks;
    int finished = 0;
    void add_result(const std::string& line) override { results.push_back(line); }
    void block_selected(int b) override { blocks.push_back(b); }
    void test_finished() override { ++finished; }
};

// The hooks the main window gives the two tools.
struct ToolHooks : TRecordingHooks {
    TEepromTest* eeprom = nullptr;
    TRemoteDebugTerminal* terminal = nullptr;
    TDeviceGlobals* d = nullptr;
    bool terminal_showing = false;
    uint16_t unit = 0;
    std::vector<TTerminalChange> changes;
    // Other windows count as closed, so only the terminal's showing flag can bring its hooks into
    // play.
    bool window_showing(TWindow w) override {
        return w == TWindow::remote_debug && terminal_showing;
    }
    void write_next_eeprom_segment() override { eeprom->write_next_segment(); }
    void verify_eeprom_block(const uint8_t* data, size_t length) override {
        eeprom->verify_block(data, length);
    }
    void poll_remote_debug() override { terminal->poll(unit); }
    void take_remote_debug_text() override {
        changes.push_back(
            terminal->take_reply(d->remote_debug_reply.data(), d->remote_debug_reply_length));
    }
};

// The editors' harness (engine and simulator on fake clocks) with the tools'
// hooks; a test starts once the first complete status has set the menus up.
class MaintE2E : public SimEditorTest {
  protected:
    ToolHooks tool_hooks;
    // Declared before the EEPROM test that refers to it, and so destroyed after it.
    View view;
    std::unique_ptr<TEepromTest> eeprom;
    std::unique_ptr<TRemoteDebugTerminal> terminal;

    void start(v610sim::Model model) {
        // Must be set before the base start, which brings the engine up with these hooks.
        custom_hooks = &tool_hooks;
        SimEditorTest::start(model);
        // The tools need the engine, so they come after the base start, and they are connected
        // before run_until lets the engine call the hooks.
        eeprom = std::make_unique<TEepromTest>(*e, view);
        terminal = std::make_unique<TRemoteDebugTerminal>(*e);
        tool_hooks.eeprom = eeprom.get();
        tool_hooks.terminal = terminal.get();
        tool_hooks.d = &d;
        ASSERT_TRUE(run_until([&] { return e->menus["mn_gen"].visible; }, 60))
            << sim->request_log_text();
    }
    std::vector<std::string> events_starting(const std::string& prefix) const {
        std::vector<std::string> v;
        for (const std::string& ev : sim->events())
            if (ev.rfind(prefix, 0) == 0) v.push_back(ev);
        return v;
    }
    // Runs one test over the checked blocks to its end.
    void run_test(uint8_t mask, bool write) {
        // The counter keeps growing over several runs in one test, so the wait is for a rise and
        // not for a fixed number.
        const int before = view.finished;
        ASSERT_TRUE(eeprom->start(mask, write));
        ASSERT_TRUE(run_until([&] { return view.finished > before; }, 120))
            << sim->request_log_text();
        EXPECT_FALSE(d.eeprom_test_active);
    }
    static std::vector<uint8_t> pattern(int block) {
        // The generator's state is passed along by reference from byte to byte, so the bytes must
        // be drawn in order from the block's own seed.
        uint32_t st = TEepromTest::seed_for(block);
        std::vector<uint8_t> v(TEepromTest::kBlockTotal);
        for (uint8_t& b : v)
            b = TEepromTest::next_byte(st);
        return v;
    }
};

// Bit n selects block n: here block 2, the second token, and block 5, the web page.
constexpr uint8_t kToken2AndWeb = 1 << 2 | 1 << 5;

TEST_F(MaintE2E, EepromPatternWrittenOverTokenTwoAndTheWebPageVerifiesClean) {
    start(v610sim::Model::V610);
    run_test(kToken2AndWeb, true);
    // Blocks 2 then 5, each 18 segments at 0, 448, 896 ...
    std::vector<std::string> want;
    for (const char* mem : {"dp2", "web"})
        for (int i = 1; i <= 18; ++i)
            want.push_back("token write " + std::string(mem) + " segment " + std::to_string(i) +
                           "/18 at " + std::to_string((i - 1) * 448));
    EXPECT_EQ(events_starting("token write"), want);
    // The simulator numbers its tokens from 0, so block 2 is image 1.
    EXPECT_EQ(sim->token_image(1), pattern(2));
    EXPECT_EQ(events_starting("web page committed: 7884 bytes").size(), 1u);
    EXPECT_TRUE(view.results.empty());

    // Verify: nothing to report; verbose: one "OK" per segment.
    run_test(kToken2AndWeb, false);
    EXPECT_TRUE(view.results.empty());
    eeprom->verbose = true;
    run_test(kToken2AndWeb, false);
    // Two blocks of 18 segments each. The last segment of a block starts at 17 * 448 = 7616, which
    // is 1DC0 in hex.
    ASSERT_EQ(view.results.size(), 36u);
    EXPECT_EQ(view.results[0], "Blk=T2  Adr=0000 OK");
    EXPECT_EQ(view.results[17], "Blk=T2  Adr=1DC0 OK");
    EXPECT_EQ(view.results[18], "Blk=WEB Adr=0000 OK");
    EXPECT_EQ(view.blocks.back(), 0);
}

TEST_F(MaintE2E, OneFlippedByteGivesOneLineAndAMisaddressedReplyIsReadAgain) {
    start(v610sim::Model::V610);
    run_test(kToken2AndWeb, true);
    const std::vector<uint8_t> web = pattern(5);
    sim->corrupt_memory(5, 3 * 448 + 17);
    run_test(kToken2AndWeb, false);
    char line[64];
    // Device addresses step by 448 per segment, but each segment carries only 438 pattern bytes.
    // Byte 17 of the fourth segment is therefore at address 1361 (0551 in hex) and at pattern
    // index 1331. The simulator inverts the byte, hence the complement as the value read.
    std::snprintf(line, sizeof line, "Blk=WEB Adr=%04X Exp=%02X Got=%02X", 3 * 448 + 17,
                  web[3 * 438 + 17], uint8_t(~web[3 * 438 + 17]));
    EXPECT_EQ(view.results, std::vector<std::string>{line});

    view.results.clear();
    const size_t reads = events_starting("token read dp2 at 0:").size();
    sim->misaddress_next_read();
    // Block 2 alone, because the web page still holds the corrupted byte and would add a line of
    // its own.
    run_test(1 << 2, false);
    ASSERT_EQ(view.results.size(), 1u);
    // Only the start of the line is compared; which wrong address comes back is the simulator's
    // choice.
    EXPECT_EQ(view.results[0].rfind("Blk=T2  Exp=0000 Got=", 0), 0u) << view.results[0];
    // One read brings the misaddressed reply and the second repeats it, so the count rises by two.
    EXPECT_EQ(events_starting("token read dp2 at 0:").size(), reads + 2) << "the same read again";
}

TEST_F(MaintE2E, DebugConsoleEchoesATypedLineAndHandsADumpOutInThreeReplies) {
    start(v610sim::Model::V615);
    terminal->open();
    tool_hooks.terminal_showing = true;
    ASSERT_TRUE(terminal->key(TRemoteDebugTerminal::kEnter, "hello", 0));
    ASSERT_TRUE(run_until([&] { return !terminal->lines().empty(); }, 5));
    EXPECT_EQ(terminal->lines().back(), "hello");

    ASSERT_TRUE(terminal->key(TRemoteDebugTerminal::kEnter, "dump", 0));
    // Two echoed lines and the dump's 15 make 17.
    ASSERT_TRUE(run_until([&] { return terminal->lines().size() >= 17; }, 10))
        << sim->request_log_text();
    EXPECT_EQ(terminal->lines()[1], "dump");
    size_t chars = 0;
    // Each line has lost its end character, so one is added back to reach the 1200 characters
    // sent, which is three replies of 400.
    for (size_t i = 2; i < terminal->lines().size(); ++i)
        chars += terminal->lines()[i].size() + 1;
    EXPECT_EQ(chars, 1200u);
    const std::vector<std::string> sent = events_starting("debug console 0 took 0 sent 400");
    // The first two replies announce more to come and the third does not, which ends the run of
    // reads.
    EXPECT_EQ(sent, (std::vector<std::string>{"debug console 0 took 0 sent 400 more",
                                              "debug console 0 took 0 sent 400 more",
                                              "debug console 0 took 0 sent 400"}));
    EXPECT_FALSE(terminal->request_open());
}

TEST_F(MaintE2E, LoneEscapeReachesTheConsoleOfTheCheckedUnit) {
    start(v610sim::Model::V615);
    terminal->open();
    tool_hooks.terminal_showing = true;
    // The hook polls this unit, so it must match the one the key is sent to.
    tool_hooks.unit = 1;
    ASSERT_TRUE(terminal->key(TRemoteDebugTerminal::kEscape, "", 1));
    ASSERT_TRUE(run_until([&] { return !tool_hooks.changes.empty(); }, 5));
    EXPECT_EQ(events_starting("debug console 1 took 1 sent 0").size(), 1u);
    // Without output the terminal polls every 1.5 s.
    const size_t polls = events_starting("debug console 1 took 0").size();
    // Two further polls at 1.5 s take 3 s, which leaves a margin within the 4 s allowed.
    ASSERT_TRUE(
        run_until([&] { return events_starting("debug console 1 took 0").size() > polls + 1; }, 4));
}

} // namespace
