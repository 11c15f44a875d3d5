// The 100-ms housekeeping tick: second counting, keep-alive warning, the
// connection, registration and de-registration time-outs, the status poll.
#include "tests/brannox/engine/engine_fixture.h"

namespace {

// Drives the engine's periodic tick with a fake clock and checks what falls due as seconds or
// ticks go by. Tests set the session and device globals directly, let time pass, then look at the
// state, the log, the recorded hook calls and the command ring. The clock has to move before each
// tick, since the engine measures elapsed time against a reference taken in the first one. The
// last test needs no ticks and builds its own engine to check the status mask.
class HousekeepingTest : public EngineTest {
  protected:
    // Fake time in 100-ms ticks, as the window's timer would give them.
    void seconds(double n) {
        // The product is cut to whole ticks, so 0.3 gives three ticks and anything below a tenth
        // of a second is dropped.
        for (int i = 0; i < int(n * 10); ++i) {
            clock.advance_ms(100);
            e->ms100_step();
        }
    }
    void SetUp() override {
        EngineTest::SetUp();
        e->ms100_step(); // takes the reference time
    }
};

TEST_F(HousekeepingTest, CatchesUpOnTicksTheClockPassed) {
    d.session_state = SessionState::registering;
    // A single tick has to account for all 182 seconds; counting one second per call would never
    // reach the time-out here.
    clock.advance_ms(182000); // the button follows on the next second
    e->ms100_step();
    EXPECT_TRUE(logged("Registration timeout"));
    EXPECT_EQ(d.session_state, SessionState::not_registered);
    EXPECT_EQ(s.reregister_countdown, 60);
    EXPECT_TRUE(hooks.was_called("reregister_button(1)"));
}

TEST_F(HousekeepingTest, StateTimeouts) {
    struct {
        SessionState state;
        double after;
        const char* line;
        SessionState next;
        int countdown;
    } cases[] = {
        {SessionState::tcp_connecting, 61, "Connection timeout", SessionState::not_registered, 60},
        {SessionState::registering, 181, "Registration timeout", SessionState::not_registered, 60},
        {SessionState::deregistering, 21, "", SessionState::not_registered, 20},
    };
    for (auto& c : cases) {
        d.session_state = c.state;
        // The timers are cleared for each case so that time from the previous one does not count.
        s.link_timer = s.dereg_timer = 0;
        d.session_end_reason = EndReason::program_exit;
        // Clearing the calls leaves only those of the last case, de-registration, for the check
        // after the loop.
        hooks.calls.clear();
        // The time-out is bracketed: for 61 the state must still hold at 59 seconds and have
        // changed by 61.
        seconds(c.after - 2);
        EXPECT_EQ(d.session_state, c.state) << int(c.state);
        seconds(2);
        EXPECT_EQ(d.session_state, c.next) << int(c.state);
        EXPECT_EQ(s.reregister_countdown, c.countdown) << int(c.state);
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
    EXPECT_TRUE(hooks.was_called("close_main_window")); // the de-registration wait after Exit
}

TEST_F(HousekeepingTest, KeepAliveWarningOrAutomaticResetAt540Seconds) {
    s.station_name = "ABCDEFGHIJKLMNOP";
    seconds(539);
    EXPECT_FALSE(hooks.was_called("show_keepalive_warning"));
    seconds(1);
    // Only the first seven characters of the station name appear in the warning.
    EXPECT_TRUE(hooks.was_called("show_keepalive_warning(Going once...ABCDEFG)"));
    seconds(100);
    EXPECT_EQ(hooks.call_count("show_keepalive_warning"), 1);

    d.keepalive_seconds = 0;
    d.auto_keepalive = true;
    // Starting from 7 makes the zero afterwards prove that the automatic path clears the flags.
    d.control_flags = 7;
    seconds(540);
    EXPECT_EQ(pending_codes(), std::vector<int>{25});
    EXPECT_EQ(d.control_flags, 0);
}

TEST_F(HousekeepingTest, StatusPollWaitsForItsIntervalAndTheFirstStatus) {
    s.status_interval = 10;
    s.data_port_index = 1;
    seconds(30);
    EXPECT_TRUE(e->ring.empty()); // no first complete status yet
    s.status_complete = true;
    s.poll_allowed = false;
    // The count starts afresh, so the 30 seconds already waited do not shorten the 4 x 10 second
    // wait.
    s.status_poll_counter = 0;
    seconds(39);
    EXPECT_TRUE(e->ring.empty()); // a clear poll_allowed waits 4 intervals
    seconds(1);
    ASSERT_EQ(pending_codes(), std::vector<int>{31});
    EXPECT_EQ(s.status_request_mask, (1u << 0) | (1u << 3) | (1u << 9));
    EXPECT_EQ(e->ring.at(0).expected, 52 + 32 + 32 + 40);
    // While that request is outstanding no other poll is queued.
    seconds(20);
    EXPECT_EQ(e->ring.pending(), 1);
}

TEST_F(HousekeepingTest, ConsoleWriteWaitAndEepromCountdown) {
    d.console_write_state = 3;
    // Both counts run in ticks, not seconds: the segment is written on the third tick and the
    // console step follows by the fifth. A finished countdown must not fire again, hence the last
    // check.
    d.console_write_wait = 5;
    d.eeprom_test_countdown = 3;
    seconds(0.3);
    EXPECT_EQ(hooks.call_count("write_next_eeprom_segment"), 1);
    EXPECT_FALSE(hooks.was_called("console_write_step"));
    seconds(0.2);
    EXPECT_TRUE(hooks.was_called("console_write_step"));
    seconds(1);
    EXPECT_EQ(hooks.call_count("write_next_eeprom_segment"), 1);
}

struct MaskWindows : TEngineHooks {
    bool window_showing(TWindow w) override {
        return w == TWindow::interface_status || w == TWindow::gps_status ||
               w == TWindow::crell_status;
    }
};

TEST_F(EngineTest, StatusMaskFollowsTheWindowsShowing) {
    MaskWindows windows;
    // This engine gets its own hooks in place of the fixture's; they are declared first so that
    // they outlive it.
    TEngine engine(s, d, windows);
    s.selected_interface = 3;
    s.fixed_values[27] = 0x42; // interface-status extension and environmental processor
    EXPECT_EQ(engine.build_status_mask(), (1u << 0) | (1u << 1) | (1u << 3) | (1u << 8) |
                                              (1u << 15) | (1u << 16) | (1u << 17) | (1u << 20));
}

} // namespace
