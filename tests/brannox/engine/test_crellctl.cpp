// "Crell Control..." on either model and mode: the advanced records and the
// environmental processor's configuration read first where they are not
// held, then the power control (expert) or the storage-device poll; and the
// replies to those reads, of which only the last opens a window.
#include <gtest/gtest.h>

#include "brannox/core/commands.h"
#include "brannox/core/crellctl.h"
#include "tests/brannox/engine/engine_fixture.h"

namespace {

struct CrellMenuCase {
    const char* what;
    bool newer, expert, env_proc, env_proc_read;
    std::array<bool, 3> advanced_read; // serial 1, serial 2, ethernet
    std::vector<int> codes;            // queued, in order
    std::vector<int> keys;             // of the 81s
    bool pending, status_wanted;
    DeferredDialog deferred;
};

class CrellMenu : public EngineTest {
  protected:
    // A fresh engine over fresh globals, for each case of a table.
    void fresh() {
        TearDown();
        s = TSessionGlobals{};
        d = TDeviceGlobals{};
        EngineTest::SetUp();
    }
};

TEST_F(CrellMenu, ReadsWhatIsMissingThenPollsOrOpensThePowerControl) {
    const CrellMenuCase cases[] = {
        {"nothing held",
         false,
         false,
         false,
         false,
         {false, false, false},
         {81, 81, 81},
         {0, 1, 3},
         true,
         true,
         DeferredDialog::none},
        {"ethernet missing, processor fitted",
         false,
         false,
         true,
         false,
         {true, true, false},
         {113, 81},
         {3},
         true,
         true,
         DeferredDialog::none},
        {"processor configuration held",
         false,
         false,
         true,
         true,
         {true, true, true},
         {},
         {},
         false,
         true,
         DeferredDialog::none},
        {"everything held",
         false,
         false,
         false,
         false,
         {true, true, true},
         {},
         {},
         false,
         true,
         DeferredDialog::none},
        {"expert, serial 2 missing",
         false,
         true,
         false,
         false,
         {true, false, true},
         {81},
         {1},
         true,
         false,
         DeferredDialog::none},
        {"expert, everything held",
         false,
         true,
         false,
         false,
         {true, true, true},
         {},
         {},
         false,
         false,
         DeferredDialog::crell_power},
        {"newer model",
         true,
         false,
         true,
         false,
         {false, false, false},
         {},
         {},
         false,
         true,
         DeferredDialog::none},
        {"newer model, expert",
         true,
         true,
         false,
         false,
         {false, false, false},
         {},
         {},
         false,
         false,
         DeferredDialog::crell_power},
    };
    for (const CrellMenuCase& c : cases) {
        fresh();
        d.newer_model = c.newer;
        s.expert_mode = c.expert;
        if (c.env_proc) put_be16(s.fixed_values.data() + 26, 0x0040);
        s.env_proc_config_read = c.env_proc_read;
        d.advanced_read = c.advanced_read;
        request_crell_control(*e);
        EXPECT_EQ(pending_codes(), c.codes) << c.what;
        std::vector<int> keys;
        for (int i = 0; i < e->ring.pending(); ++i)
            if (e->ring.at(i).command == 81) keys.push_back(e->ring.at(i).key);
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(d.crell_control_pending, c.pending) << c.what;
        EXPECT_EQ(d.crell_status_wanted, c.status_wanted) << c.what;
        EXPECT_EQ(d.deferred_dialog, c.deferred) << c.what;
        if (!c.keys.empty()) {
            EXPECT_EQ(d.pending_interface_key, c.keys.back()) << c.what;
        }
    }
}

// The records read for the window open no editor of their own; in expert
// mode the last one opens the power control.
TEST_F(CrellMenu, OnlyTheLastRecordReadOpensAWindow) {
    for (bool expert : {false, true}) {
        fresh();
        s.expert_mode = expert;
        request_crell_control(*e);
        for (uint16_t key : {uint16_t(0), uint16_t(1), uint16_t(3)}) {
            step();
            step();
            ASSERT_EQ(s.engine_state, EngineState::waiting);
            ASSERT_EQ(e->ring.current().key, key);
            std::vector<uint8_t> rec(180);
            put_be16(rec.data(), key);
            reply(192, rec);
            EXPECT_TRUE(d.advanced_read[key == 3 ? 2 : key]);
            if (key != 3) {
                EXPECT_EQ(d.deferred_dialog, DeferredDialog::none) << key;
            }
        }
        EXPECT_FALSE(d.crell_control_pending);
        EXPECT_EQ(d.deferred_dialog, expert ? DeferredDialog::crell_power : DeferredDialog::none);
        EXPECT_EQ(d.crell_status_wanted, !expert);
    }
}

// A refused record ends the wait: a later read of the records opens its
// editor again.
TEST_F(CrellMenu, ARefusedRecordEndsTheWait) {
    request_crell_control(*e);
    step();
    step();
    ASSERT_EQ(s.engine_state, EngineState::waiting);
    reply(162, {0x00, 0x04});
    EXPECT_FALSE(d.crell_control_pending);
    clear_command_queue(*e);
    ASSERT_TRUE(e->queue_keyed_command(81, 1, 180));
    step();
    step();
    ASSERT_EQ(e->ring.current().key, 1);
    std::vector<uint8_t> rec(180);
    put_be16(rec.data(), 1);
    reply(192, rec);
    EXPECT_EQ(d.deferred_dialog, DeferredDialog::advanced_serial2);
}

} // namespace
