// The command ring, the reply time-out and the engine's retry behaviour.
#include "tests/brannox/engine/engine_fixture.h"

namespace {

using RingTest = EngineTest;

// Drives the command ring and the engine one step at a time and checks what is queued, sent, timed
// out, dropped and logged. Commands enter through the queue functions, which refuse duplicates;
// steps then send the oldest one and wait for its reply. A reply, a cancel or an impossible
// request takes it out of the ring, while a time-out normally sends it again. Keyed commands and
// subcommands are told apart by their second number, but a plain command is refused when its code
// is pending under any key. The tests force a time-out by setting reply_timeout to 0 before a
// step.
TEST_F(RingTest, QueueingRefusesWhatIsAlreadyPending) {
    EXPECT_TRUE(e->queue_command(28, 188));
    EXPECT_FALSE(e->queue_command(28, 188));
    EXPECT_TRUE(e->queue_keyed_command(24, 0, 52));
    EXPECT_TRUE(e->queue_keyed_command(24, 1, 52));
    EXPECT_FALSE(e->queue_keyed_command(24, 1, 52));
    EXPECT_FALSE(e->queue_command(24, 52)); // same code, whatever the key
    EXPECT_TRUE(e->queue_subcommand(1, 104));
    EXPECT_TRUE(e->queue_subcommand(2, 0));
    EXPECT_FALSE(e->queue_subcommand(2, 0));
    EXPECT_EQ(e->ring.pending(), 5);
    // The caller gives the reply's data size; the ring adds 40 bytes of headers, so 188 becomes
    // 228.
    EXPECT_EQ(e->ring.at(0).expected, 188 + 40);
    EXPECT_EQ(s.engine_state, EngineState::idle); // queueing never starts the engine
}

TEST_F(RingTest, FullRingRefusesWithALogLine) {
    // Distinct keys keep the duplicate check out of the way, so that 31 entries really go in.
    for (int code = 0; code < 31; ++code)
        ASSERT_TRUE(e->queue_keyed_command(24, uint16_t(code), 52));
    EXPECT_TRUE(e->ring.full());
    // Code 28 is not pending, so this refusal can only come from the full ring.
    EXPECT_FALSE(e->queue_command(28, 188));
    EXPECT_TRUE(logged("ERROR: Command Queue Full, Command 28 Not Queued"));
    EXPECT_EQ(e->ring.pending(), 31);
}

TEST_F(RingTest, ClearingTheQueueLogsTheDroppedCommands) {
    e->queue_command(28, 188);
    e->queue_command(27, 160);
    clear_command_queue(*e);
    EXPECT_TRUE(e->ring.empty());
    EXPECT_TRUE(logged("Command Queue Cleared, Dropped: 28 27"));
    size_t lines = e->log.line_count();
    clear_command_queue(*e); // nothing to drop: nothing logged
    EXPECT_EQ(e->log.line_count(), lines);
}

// One row of the time-out table: the command, the link and session conditions, the lower and upper
// limits, and the wanted result.
struct TimeoutCase {
    const char* name;
    uint8_t command;
    bool serial;
    uint16_t sent, expected;
    int samples; // number of throughput samples
    double mean; // their value
    uint32_t retries;
    SessionState state;
    uint16_t lo, hi;
    uint16_t want;
};

class TimeoutTable : public EngineTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTable, FollowsTheRules) {
    const TimeoutCase& c = GetParam();
    s.network_link = !c.serial;
    s.baud = 19200;
    s.cmdtimeout = c.lo;
    s.cmdmaxto = c.hi;
    // The count decides whether the samples are used at all, and equal samples make their mean
    // exactly the row's value.
    s.throughput_count = uint16_t(c.samples);
    for (int i = 0; i < c.samples; ++i)
        s.throughput[size_t(i)] = c.mean;
    d.retry_count = c.retries;
    d.session_state = c.state;
    TQueuedCommand q;
    q.command = c.command;
    q.sent = c.sent;
    q.expected = c.expected;
    EXPECT_EQ(reply_timeout_for(*e, q, 0), c.want) << c.name;
}

// With limits 10 and 30 the default is their middle, (10 + 30) / 2 = 20. Some commands add to
// that: 41 and 115 give 30, 95 gives 21, and 66 gives 40, so the addition may pass the upper
// limit. Adaptive results are held within the limits, and they need three samples with a mean
// above zero; otherwise the middle value stands.
const TimeoutCase kTimeouts[] = {
    {"default mid", 28, false, 40, 228, 0, 0, 0, SessionState::operating, 10, 30, 20},
    {"serial poll", 20, false, 44, 48, 0, 0, 0, SessionState::operating, 10, 30, 3},
    {"console poll", 20, false, 44, 48, 0, 0, 0, SessionState::console_poll, 10, 30, 1},
    {"ping fixed", 56, false, 44, 44, 0, 0, 0, SessionState::operating, 10, 30, 10},
    {"cnp +10", 41, false, 44, 44, 0, 0, 0, SessionState::operating, 10, 30, 30},
    {"tunnel +10", 115, false, 44, 44, 0, 0, 0, SessionState::operating, 10, 30, 30},
    {"flash erase +20", 66, false, 44, 40, 0, 0, 0, SessionState::operating, 10, 30, 40},
    {"quickview +1", 95, false, 46, 40, 0, 0, 0, SessionState::operating, 10, 30, 21},
    {"serial baud raised to mid", 28, true, 44, 228, 0, 0, 0, SessionState::operating, 10, 30, 20},
    {"adaptive clamped up", 28, false, 48, 228, 3, 1000, 0, SessionState::operating, 10, 30, 10},
    {"adaptive after 5 retries", 28, false, 48, 228, 3, 1000, 5, SessionState::operating, 10, 30,
     18},
    {"retry multiplier 11 clamped", 28, false, 48, 228, 16, 1000, 10, SessionState::operating, 10,
     30, 30},
    {"two samples stay mid", 28, false, 48, 228, 2, 1000, 5, SessionState::operating, 10, 30, 20},
    {"half rounds to even down", 28, false, 100, 324, 3, 800, 0, SessionState::operating, 1, 100,
     3},
    {"half rounds to even up", 28, false, 40, 84, 3, 400, 0, SessionState::operating, 1, 100, 5},
    {"zero mean gives mid", 28, false, 48, 228, 3, 0, 0, SessionState::operating, 10, 30, 20},
};

// The generated test names carry just an index, which is why the check prints the row's name.
INSTANTIATE_TEST_SUITE_P(All, TimeoutTable, ::testing::ValuesIn(kTimeouts));

TEST_F(RingTest, TimeoutResendsWithANewSequenceAndCounts) {
    s.show_retries = true;
    send(28, 188);
    // Bytes 8 and 9 of the request hold its sequence number, high byte first.
    const uint16_t first = be16(request() + 8);
    EXPECT_EQ(s.reply_timeout, 20);
    s.reply_timeout = 0;
    step();
    EXPECT_EQ(s.cmd_timeouts, 1u);
    EXPECT_EQ(d.retry_count, 1u);
    EXPECT_EQ(s.engine_state, EngineState::waiting);
    // A resend gets a new number and expected_ack moves along with it. That is what lets the
    // engine tell a late answer to the first request from the answer to the second.
    EXPECT_EQ(be16(request() + 8), uint16_t(first + 1));
    EXPECT_EQ(s.expected_ack, uint16_t(first + 1));
    EXPECT_TRUE(logged("Retry of command type 1C"));
    EXPECT_TRUE(hooks.was_called("cancel_button(1)"));
    // The answer to the superseded request is out of window and changes nothing.
    reply(167, std::vector<uint8_t>(188), first);
    EXPECT_EQ(s.out_of_window, 1u);
    EXPECT_TRUE(logged("GOT=" + std::to_string(first) + " EXPECT=" + std::to_string(first + 1)));
    EXPECT_EQ(e->ring.pending(), 1);
    reply(167, std::vector<uint8_t>(188));
    EXPECT_TRUE(e->ring.empty());
    // A good reply also clears the retry count, so the next command starts without a lengthened
    // time-out.
    EXPECT_EQ(d.retry_count, 0u);
    EXPECT_TRUE(logged("Fixed Values Received"));
}

// The retry count saturates at 10 while the time-out counter goes on to 15, so retries stop
// lengthening the wait.
TEST_F(RingTest, RetryCountStopsAtTen) {
    send(28, 188);
    for (int i = 0; i < 15; ++i) {
        s.reply_timeout = 0;
        step();
    }
    EXPECT_EQ(d.retry_count, 10u);
    EXPECT_EQ(s.cmd_timeouts, 15u);
}

// For a ping the time-out is itself the result: it is shown, the ping leaves the ring, and the
// time-out counter stays at 0.
TEST_F(RingTest, PingTimeoutCompletesWithoutResend) {
    send(56, 4);
    s.reply_timeout = 0;
    step();
    EXPECT_TRUE(e->ring.empty());
    EXPECT_TRUE(hooks.was_called("show_ping_result(timeout)"));
    EXPECT_EQ(s.cmd_timeouts, 0u);
}

TEST_F(RingTest, CompletionStoresAThroughputSample) {
    send(28, 188);
    // The sample is bytes over elapsed time, so the fake clock must move before the reply arrives.
    clock.advance_ms(500);
    reply(167, std::vector<uint8_t>(188));
    ASSERT_EQ(s.throughput_count, 1);
    // (received 228 + sent 40) bytes in 0.5 s.
    EXPECT_NEAR(s.throughput[0], 536.0, 1.0);
    EXPECT_EQ(s.throughput_next, 1);
}

TEST_F(RingTest, CancelActsOnlyWhileWaiting) {
    // Nothing has been sent yet, so this cancel must leave no trace in the log.
    e->cancel_command();
    EXPECT_FALSE(logged("ERROR: Command Aborted"));
    e->queue_command(28, 188);
    e->queue_command(27, 160);
    step();
    step();
    s.status_request_mask = 5;
    e->cancel_command();
    EXPECT_TRUE(logged("ERROR: Command Aborted"));
    // Only the command in flight is dropped; 27 was still queued behind it and survives.
    EXPECT_EQ(pending_codes(), std::vector<int>{27});
    EXPECT_EQ(s.status_request_mask, 0u);
    step();
    step();
    EXPECT_EQ(request()[4], 27); // the next command goes
}

TEST_F(RingTest, UnknownCodeIsDroppedNotStuck) {
    e->queue_command(200, 0);
    e->queue_command(28, 188);
    step();
    step();
    EXPECT_TRUE(logged("ERROR: Unknown Command 200 Dropped"));
    step();
    EXPECT_EQ(request()[4], 28);
}

TEST_F(RingTest, BodyTooLongForTheSerialLineIsDropped) {
    s.network_link = false; // no COM port open: the send only counts an I/O error
    d.cnp_message_length = 540;
    e->queue_command(41, 0);
    // The length is changed after queueing and the command still goes out, which shows that the
    // body is measured when it is sent and not when it is queued.
    d.cnp_message_length = 500;
    step();
    step();
    EXPECT_EQ(s.engine_state, EngineState::waiting); // 500 bytes fit
    // Frees the ring; command 41 would otherwise be refused as already pending.
    e->cancel_command();
    d.cnp_message_length = 540;
    e->queue_command(41, 0);
    step();
    step();
    EXPECT_TRUE(logged("ERROR: Command 41 Too Long for this Link, Dropped"));
    EXPECT_TRUE(e->ring.empty());
    // The limit depends on the link: 540 bytes are over the serial limit of 535 but under the
    // network limit of 564.
    EXPECT_EQ(max_request_data(*e), 535u);
    s.network_link = true;
    EXPECT_EQ(max_request_data(*e), 564u);
}

} // namespace
