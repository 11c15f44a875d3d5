/*
 * Exercises a station from three sides: real contexts running their own thread under a fake clock,
 * calls made with a null context, and a context without a thread that the tests drive by hand.
 * With a real thread, results come through callbacks that store copies under a lock, and the test
 * thread waits for them. Without one, a test sets fields directly, calls a round, a reply handler
 * or an interface function, and reads the outcome from the context at once. Queue tests rely on
 * order: a command must be queued before its sequence number is read and a matching reply is
 * built.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/vnppacket.h"
#include "lib610/libclient.h"
#include "lib610/libcmds.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "tests/lib610/core/guarded.h"

using namespace lib610;

namespace {

// Collects what a station reports, for waiting on from the test thread.
struct Recorder {
    // Guards both vectors, which callbacks fill while the test thread reads them. The callbacks
    // hold a pointer to this object, so it has to outlive the station it is hooked to.
    std::mutex m;
    std::condition_variable cv;
    std::vector<TStateNews> news;
    std::vector<TClientMessage> messages;

    // Has to run before the context is created, since the parameters are handed over there and the
    // first state and message are expected straight after. Each callback copies what it is given,
    // so the tests can inspect it after the call has returned.
    void hook(TCreateParameters& p) {
        p.state_news_callback = [this](const TStateNews* n) {
            std::lock_guard<std::mutex> g(m);
            news.push_back(*n);
            cv.notify_all();
        };
        p.message_callback = [this](const TClientMessage* c) {
            std::lock_guard<std::mutex> g(m);
            messages.push_back(*c);
            cv.notify_all();
        };
    }
    // Waits up to ten seconds of real time, whatever the fake clock says, and returns false on
    // time-out. The predicate runs with the mutex held, so it must not lock it again. It is tested
    // before the first sleep, so an event that came earlier still counts.
    template <typename Pred> bool wait(Pred pred) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return pred(); });
    }
    // Searches the whole history, so a state the station has already left satisfies it too.
    bool wait_state(int s) {
        return wait([&] {
            for (auto& n : news)
                if (n.kind == kNewsState && n.value == s) return true;
            return false;
        });
    }
    bool wait_message(int code) {
        return wait([&] {
            for (auto& c : messages)
                if (c.code == code) return true;
            return false;
        });
    }
    int count(uint8_t kind) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& x : news)
            n += x.kind == kind;
        return n;
    }
};

} // namespace

// Follows one station from creation through a state change to destruction, with its real thread
// running.
TEST(LibStrucs, StationLifecycle) {
    platform::FakeClock clock;
    Recorder rec;
    TCreateParameters p;
    p.station_name = "ABCDEFG";
    rec.hook(p);
    TStationContext* ctx = nullptr;
    ASSERT_EQ(create_station_context(ctx, p, &clock), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(rec.wait_state(0));
    EXPECT_TRUE(rec.wait_message(200));
    // Starts at a value other than the expected 27, so the later check proves that the call wrote
    // it.
    uint8_t err = 99;
    EXPECT_EQ(get_station_state(ctx, err), 0);
    // A result of 0 means just that the request was accepted. The state changes later in the
    // station thread, so the clock must move and the test must wait before reading it.
    EXPECT_EQ(request_state(ctx, 1, 27), 0);
    clock.advance_ms(100); // the request is taken at the next tick
    EXPECT_TRUE(rec.wait_state(1));
    EXPECT_EQ(get_station_state(ctx, err), 1);
    EXPECT_EQ(err, 27);
    // The pointer is passed by reference and comes back null. The recorder outlives this call, and
    // its news can be read afterwards without the lock.
    destroy_station_context(ctx);
    EXPECT_EQ(ctx, nullptr);
    // The seven-letter name is reported cut to its first five letters.
    EXPECT_EQ(rec.news.front().station_name, "ABCDE");
}

// Destroys a station while another thread keeps moving its clock, so the shutdown falls among
// ticks that are coming due.
TEST(LibStrucs, DestroyWhileRunningEndsTheThreadFirst) {
    TCreateParameters p;
    platform::FakeClock clock;
    TStationContext* ctx = nullptr;
    ASSERT_EQ(create_station_context(ctx, p, &clock), 0);
    // Fifty steps make 5 s of station time, spread over at least 100 ms of real time.
    std::thread advancer([&] {
        for (int i = 0; i < 50; ++i) {
            clock.advance_ms(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    destroy_station_context(ctx);
    // The advancer uses the local clock, so it must end before the clock goes out of scope.
    // Destroying a thread that is still joinable would also end the program.
    advancer.join();
    EXPECT_EQ(ctx, nullptr);
}

// A null context must give a defined answer from each of these calls. Most return 30; the state
// query returns state 0 and passes 30 through its error argument, and the calls without a checked
// result just have to come back.
TEST(LibClient, NilContext) {
    TStationContext* none = nullptr;
    uint8_t err = 0;
    uint8_t buf[480];
    EXPECT_EQ(get_station_state(none, err), 0);
    EXPECT_EQ(err, 30);
    EXPECT_EQ(register_station(none, TRegisterParameters{}), 30);
    EXPECT_EQ(get_status_block(none, 0, buf), 30);
    EXPECT_EQ(get_config_block(none, 0, buf), 30);
    EXPECT_EQ(request_state(none, 0, 0), 30);
    EXPECT_EQ(send_user_message(none, "x"), 30);
    cancel_command(none);
    destroy_station_context(none);
    const TModuleEntry* m = get_module_table();
    EXPECT_STREQ(m[0].name, "LibClient");
    EXPECT_EQ(m[15].version, 22u);
    EXPECT_STREQ(m[30].name, "");
}

namespace {

// A context without its thread, driven round by round.
struct Bare : ::testing::Test {
    // Declared before the context, which keeps a pointer to it, so it is destroyed after the
    // context.
    platform::FakeClock clock{1767225607LL * 1000000}; // 7 s into a 10-s unit
    TStationContext ctx;
    int ticks = 0;
    int statistics = 0;
    std::vector<TClientMessage> messages;
    // Prepares by hand what the rounds need. The tick time starts at the present, so the first
    // round owes no ticks from the past.
    void SetUp() override {
        ctx.clock = &clock;
        ctx.sampling = create_sampling_state(ctx);
        ctx.token_buffer.assign(kTokenBufferSize, 0);
        ctx.tick_time = now_days(ctx);
        // Days times 8640 gives units of ten seconds. Storing the current unit means statistics
        // are next due when the clock enters a new one, 3 s after the starting time.
        ctx.last_statistics_tick = int64_t(std::floor(ctx.tick_time * 8640.0));
        // Utility calls of kind 4 are what these tests count as ticks.
        ctx.create.utility_callback = [this](TUtilityCall* u) { ticks += u->kind == 4; };
        ctx.create.state_news_callback = [this](const TStateNews* n) {
            statistics += n->kind == kNewsStatistics;
        };
        ctx.create.message_callback = [this](const TClientMessage* m) { messages.push_back(*m); };
        ctx.state = TStationState::terminated; // no transports: rounds only keep time
    }
    // Needs no lock: the fixture has no station thread, so messages arrive during the test's own
    // calls.
    bool has(uint16_t code) {
        for (auto& m : messages)
            if (m.code == code) return true;
        return false;
    }
};

} // namespace

TEST_F(Bare, ClockJumps) {
    // Forward 5 s: no tick in that round, the next one 0.2 s later.
    clock.set_unix_us(clock.unix_us() + 5000000);
    station_round(ctx);
    EXPECT_EQ(ticks, 0);
    // The jump goes from second 7 to second 12 and so crosses the ten-second boundary, which
    // brings one statistics report even though no tick ran.
    EXPECT_EQ(statistics, 1);
    clock.advance_ms(100);
    station_round(ctx);
    EXPECT_EQ(ticks, 0);
    clock.advance_ms(100);
    station_round(ctx);
    EXPECT_EQ(ticks, 1);
    // A delay catches up one tick per round.
    clock.advance_ms(500);
    // The 500 ms hold five ticks of 100 ms. Ten rounds are more than enough, and the surplus ones
    // must not add a tick, so the total goes from 1 to 6.
    for (int i = 0; i < 10; ++i)
        station_round(ctx);
    EXPECT_EQ(ticks, 6);
    // Back 60 s: no statistics tick until the clock passes the last one.
    int before = statistics;
    clock.set_unix_us(clock.unix_us() - 60000000);
    // The last report was in the unit from 10 to 20 s. The clock now stands at 12.7 - 60 = -47.3
    // s, and five steps of 10 s bring it to 2.7 s, still short of that unit.
    for (int i = 0; i < 5; ++i) {
        clock.advance_ms(10000);
        station_round(ctx);
    }
    EXPECT_EQ(statistics, before);
    // Back 120 s: at once.
    clock.set_unix_us(clock.unix_us() - 120000000);
    // From 2.7 s the clock falls to -117.3 s, thirteen units behind the last report. The station
    // takes so large a step as a new start instead of staying silent until the old time returns.
    station_round(ctx);
    EXPECT_EQ(statistics, before + 1);
}

TEST_F(Bare, StatusAndConfigBlockRules) {
    uint8_t buf[480];
    // With data port 0, block 8 is the port's own. Its neighbour 9 is refused with 20, while 8
    // gives 19 until its arrival bit is set.
    ctx.create.data_port = 0;
    EXPECT_EQ(get_status_block(&ctx, 9, buf), 20); // another data port's block
    EXPECT_EQ(get_status_block(&ctx, 4, buf), 20);
    EXPECT_EQ(get_status_block(&ctx, 8, buf), 19);
    ctx.session.status_arrived = bit_of(8) | bit_of(2) | bit_of(13);
    ctx.session.status[8][0] = 42;
    EXPECT_EQ(get_status_block(&ctx, 8, buf), 0);
    EXPECT_EQ(buf[0], 42);
    EXPECT_EQ(get_status_block(&ctx, 12, buf), 0); // serial blocks share one copy
    EXPECT_EQ(get_status_block(&ctx, 21, buf), 19);
    // Block 2 has its arrival bit set, yet the architecture rule comes first and refuses it.
    ctx.newer_architecture = true;
    EXPECT_EQ(get_status_block(&ctx, 2, buf), 20);
    ctx.newer_architecture = false;

    // The value 4 is bit 2, so block 2 is held. Reading it uses it up: the second read returns 21
    // and sets the same bit in the request mask.
    ctx.session.config_arrived = 4;
    EXPECT_EQ(get_config_block(&ctx, 2, buf), 0);
    EXPECT_EQ(get_config_block(&ctx, 2, buf), 21); // consumed: asked for again
    EXPECT_EQ(ctx.session.config_requested, 4u);
    // A refused block must leave the send flag alone, or a record would go out that was never
    // accepted.
    EXPECT_EQ(set_config_block(&ctx, 0, buf), 22);
    EXPECT_FALSE(ctx.session.send_set_logical_port);
    EXPECT_EQ(set_config_block(&ctx, 2, buf), 0);
    EXPECT_TRUE(ctx.session.send_set_logical_port);
    ctx.newer_architecture = true;
    EXPECT_EQ(get_config_block(&ctx, 4, buf), 22);
    EXPECT_EQ(set_status_request(&ctx, 0xFFFFFFFF, 30), 0);
    // Asking for all 32 blocks leaves bits 0, 1, 3, 5 to 11, 16, 20 and 21; the others are dropped
    // for the newer architecture.
    EXPECT_EQ(ctx.session.status_request_mask, 0x310FEBu);
}

// Interface calls do not act on the link themselves. They store data and raise a flag or a
// requested state for a later tick, and that is what is checked here.
TEST_F(Bare, InterfaceFlags) {
    EXPECT_EQ(send_user_message(&ctx, std::string(100, 'u')), 0);
    // Text beyond 79 characters is cut off, not refused.
    EXPECT_EQ(ctx.session.user_message.text.size(), 79u);
    EXPECT_TRUE(ctx.session.send_user_message);

    TRegisterParameters r;
    // Mode 1 with an empty address makes the station wait for an announcement to supply it, so the
    // requested state is waiting rather than configured.
    r.poc_mode = 1;
    r.address = "";
    EXPECT_EQ(register_station(&ctx, r), 0);
    EXPECT_EQ(ctx.requested_state, TStationState::waiting);
    EXPECT_TRUE(has(117));

    TPocAnnouncement poc{0x7F000002, 5610, "from the test"};
    ctx.state = TStationState::configured;
    apply_poc(&ctx, poc); // outside state 13: counted only
    EXPECT_FALSE(has(210));
    ctx.state = TStationState::waiting;
    apply_poc(&ctx, poc);
    EXPECT_TRUE(has(210));
    EXPECT_EQ(ctx.requested_state, TStationState::configured);
    EXPECT_EQ(ctx.reg.address, "127.0.0.2");

    EXPECT_EQ(set_web_advertisement(&ctx, "80", "host"), 0);
    // The port text is padded with spaces to eight characters.
    EXPECT_EQ(ctx.session.web_port_text, "80      ");
}

TEST_F(Bare, CommandQueue) {
    // Mask 0xEB has bits 0, 1, 3, 5, 6 and 7, whose lengths add up to 496. Mask 0xFF adds bits 2
    // and 4: bit 2 brings 20 and bit 4 nothing, hence 516. A sum beyond the limit gives 0 instead
    // of a shortened length.
    EXPECT_EQ(status_mask_length(0xEB), 52 + 84 + 36 + 28 + 100 + 196);
    EXPECT_EQ(status_mask_length(0xFF), 516);   // the threads block adds nothing
    EXPECT_EQ(status_mask_length(0x1000FF), 0); // the blocks pass 576 bytes
    EXPECT_EQ(status_mask_length(1u << 20 | 1u << 21), 0);
    EXPECT_EQ(status_mask_length(1u << 4 | 1u << 18 | 1), 52);
    ctx.state = TStationState::registering;
    queue_station_command(ctx, 40, 288);
    queue_station_command(ctx, 40, 288); // already waiting: sent once
    queue_station_command(ctx, 37, 536);
    // The queue is a ring, so the size is added before the remainder is taken to keep the count
    // from going negative once the head has wrapped. Three calls leave two entries because the
    // repeat of 40 is dropped.
    EXPECT_EQ((ctx.cmd.head - ctx.cmd.tail + kQueueSize) % kQueueSize, 2);
    EXPECT_EQ(ctx.cmd.command_state, 2);
    // The tail entry is the command in flight. Its stored expected length is 40 more than the 288
    // passed in.
    EXPECT_EQ(ctx.cmd.queue[size_t(ctx.cmd.tail)].expected, 288 + 40);
    // Cancelling reports 407 and drops just the command in flight, so the waiting 37 moves up to
    // the tail. Going idle afterwards empties the whole queue.
    cancel_in_flight(ctx);
    EXPECT_TRUE(has(407));
    EXPECT_EQ(ctx.cmd.queue[size_t(ctx.cmd.tail)].code, 37);
    station_command_idle(ctx);
    EXPECT_EQ(ctx.cmd.head, ctx.cmd.tail);
}

TEST_F(Bare, FailuresDoNotReplaceAStop) {
    struct Case {
        TStationState requested, after;
    };
    using enum TStationState;
    // A failure sends a station that is headed for a working state back to waiting. A request for
    // idle or terminated must survive it, or the failure would undo the stop.
    for (Case c : {Case{configured, waiting}, Case{running, waiting}, Case{idle, idle},
                   Case{terminated, terminated}}) {
        ctx.requested_state = c.requested;
        request_wait(ctx, 3, 600);
        EXPECT_EQ(ctx.requested_state, c.after) << int(c.requested);
    }
}

namespace {

// Builds a reply as it would arrive: twelve header bytes in front of the body, stamped once the
// body is in place. The length given to the stamp is that of the body alone.
std::vector<uint8_t> reply(uint8_t code, uint16_t ack, std::vector<uint8_t> body = {}) {
    std::vector<uint8_t> p = body;
    p.insert(p.begin(), 12, uint8_t(0));
    stamp_packet(p.data(), code, uint16_t(body.size()), 500, ack);
    return p;
}

} // namespace

TEST_F(Bare, ControlReplies) {
    ctx.state = TStationState::registering;
    queue_station_command(ctx, 16, 8);
    // Read after queueing, because the number belongs to the command that has just gone out.
    const uint16_t seq = ctx.cmd.sequence_in_flight;
    // Another response code, or another acknowledge: ignored, the command stays in flight.
    auto r = reply(160, seq);
    process_control_reply(ctx, r.data(), r.size());
    // The right response code for command 16, but with an acknowledge one too high. Both must
    // match before a reply can end the command.
    r = reply(161, uint16_t(seq + 1), std::vector<uint8_t>(16, 0));
    process_control_reply(ctx, r.data(), r.size());
    EXPECT_EQ(ctx.cmd.command_state, 2);
    EXPECT_EQ(ctx.cmd.queue[size_t(ctx.cmd.tail)].code, 16);
    // An error code the library does not know.
    r = reply(162, seq, {0, 99});
    process_control_reply(ctx, r.data(), r.size());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().code, 611);
    // The two body bytes are read as one number, high byte first, so 0 and 99 give 99. The error
    // reply also ends the command, which leaves the queue empty.
    EXPECT_EQ(messages.back().suffix, "Unknown Error: 99");
    EXPECT_EQ(ctx.cmd.head, ctx.cmd.tail);

    // A combination reply without the data port record: message 401 and de-registration.
    ctx.state = TStationState::reading_config;
    ctx.requested_state = TStationState::configured;
    queue_station_command(ctx, 52, 432);
    // The first eight bytes hold the offsets of the parts, high byte first, and 188 bytes of fixed
    // values follow. An offset of 0 marks a part as absent.
    std::vector<uint8_t> body(8 + 188, 0);
    body[1] = 8; // fixed values at 8, the other parts absent
    r = reply(177, ctx.cmd.sequence_in_flight, body);
    process_control_reply(ctx, r.data(), r.size());
    EXPECT_TRUE(has(203));
    EXPECT_TRUE(has(401));
    EXPECT_TRUE(has(202));
    EXPECT_EQ(ctx.state.load(), TStationState::deregistering);
    EXPECT_EQ(ctx.requested_state, TStationState::waiting);
    // De-registration is already under way: command 18 has taken the place of the finished 52, and
    // waiting is the state to reach afterwards.
    EXPECT_EQ(ctx.cmd.queue[size_t(ctx.cmd.tail)].code, 18);
}

// A status reply whose mask names a block its data no longer holds: the
// reply is taken up to where it ends and nothing past it is read.
TEST_F(Bare, StatusReplyEndingBeforeABlock) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    // The first four bytes are the mask, high byte first: 00 04 00 00 is bit 18, and 00 06 00 00
    // is bits 17 and 18. In the last row the 16 data bytes are used up by block 17.
    const Case cases[] = {
        {"block 18 only, no data", {0x00, 0x04, 0x00, 0x00}},
        {"block 18, one byte", {0x00, 0x04, 0x00, 0x00, 0x01}},
        {"blocks 17 and 18, data for 17 only",
         {0x00, 0x06, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        ctx.state = TStationState::configured;
        queue_station_command(ctx, 31, 0);
        // Shows that the queue was empty beforehand. Otherwise the reply would be matched against
        // some other command.
        ASSERT_EQ(ctx.cmd.queue[size_t(ctx.cmd.tail)].code, 31) << c.what;
        GuardedBytes packet(reply(169, ctx.cmd.sequence_in_flight, c.body));
        ASSERT_TRUE(packet.ok());
        process_control_reply(ctx, packet.data(), packet.size());
        // A block that is cut short must not be marked as arrived, or its contents would be
        // offered to a reader.
        EXPECT_EQ(ctx.session.status_arrived & bit_of(18), 0u) << c.what;
        EXPECT_EQ(ctx.cmd.head, ctx.cmd.tail) << c.what; // the reply ended the command
        station_command_idle(ctx);
    }
}

// The station thread sleeps through the ticks that have no work and runs them
// when it wakes. How many it may let pass: each row sets up one kind of
// pending work in a running station whose once-a-second work is 7 ticks away.
TEST_F(Bare, QuietTicksNameTheNextTickWithWork) {
    // Static because the table holds plain function pointers, and a lambda that captures a local
    // cannot be converted to one.
    static int window_quiet = 0;
    struct Case {
        const char* what;
        void (*set)(TStationContext&);
        int expected;
    };
    // The answer is the smallest distance to any pending work. Once-a-second work falls on every
    // tenth tick, so a count of 3 leaves 7 ticks and a count of 9 leaves 1.
    const Case cases[] = {
        {"nothing pending: the second's work", [](TStationContext&) {}, 7},
        {"the second's work is the next tick", [](TStationContext& c) { c.cmd.tick_count = 9; }, 1},
        {"a utility callback hears every tick",
         [](TStationContext& c) { c.create.utility_callback = [](TUtilityCall*) {}; }, 1},
        {"a requested state", [](TStationContext& c) { c.requested_state = TStationState::idle; },
         1},
        {"a register block to load", [](TStationContext& c) { c.pending_load = 1; }, 1},
        {"a continuity message to add", [](TStationContext& c) { c.pending_continuity_text = "t"; },
         1},
        {"a ping asked for", [](TStationContext& c) { c.session.ping_state = 1; }, 1},
        {"a ping sent", [](TStationContext& c) { c.session.ping_state = 2; }, 7},
        {"a command to cancel", [](TStationContext& c) { c.session.cancel_command = true; }, 1},
        {"a user message", [](TStationContext& c) { c.session.send_user_message = true; }, 1},
        {"a web advertisement", [](TStationContext& c) { c.session.send_web_advert = true; }, 1},
        {"a data port record to set",
         [](TStationContext& c) { c.session.send_set_logical_port = true; }, 1},
        {"a memory read", [](TStationContext& c) { c.session.memory_read_state = 1; }, 1},
        {"a configuration block asked for",
         [](TStationContext& c) { c.session.config_requested = 0x10; }, 1},
        {"a command waiting to go out",
         [](TStationContext& c) {
             // Filling the slot and moving the head to 1 while the tail is 0 makes a queue of one
             // command without sending anything.
             c.cmd.queue[0].code = 31;
             c.cmd.head = 1;
             c.cmd.command_state = 0;
         },
         1},
        {"a command in flight times out in 4 ticks",
         [](TStationContext& c) {
             c.cmd.queue[0].code = 31;
             c.cmd.head = 1;
             c.cmd.command_state = 2;
             c.cmd.resend_countdown = 4;
         },
         4},
        {"a command in flight past its time-out",
         [](TStationContext& c) {
             c.cmd.queue[0].code = 31;
             c.cmd.head = 1;
             c.cmd.command_state = 2;
             // An expired countdown still gives 1, not 0, since the next tick is the earliest one
             // that can deal with it.
             c.cmd.resend_countdown = 0;
         },
         1},
        {"the window's acknowledgement in 3 ticks",
         [](TStationContext& c) {
             window_quiet = 3;
             c.datapath.window_tick = [](TStationContext&) {};
             // The 3 ticks reported here beat the 7 of the once-a-second work. A window that has a
             // tick function but no such report is taken to need every tick, as the next row
             // shows.
             c.datapath.window_ticks_quiet = [](TStationContext&) { return window_quiet; };
         },
         3},
        {"the window says nothing of its ticks",
         [](TStationContext& c) { c.datapath.window_tick = [](TStationContext&) {}; }, 1},
        {"window work outside the link states",
         [](TStationContext& c) {
             // Outside the link states the window's tick is not counted as work, so its silence
             // does not shorten the sleep.
             c.state = TStationState::waiting;
             c.requested_state = TStationState::waiting;
             c.datapath.window_tick = [](TStationContext&) {};
         },
         7},
        {"flags outside the link states",
         [](TStationContext& c) {
             c.state = TStationState::idle;
             c.requested_state = TStationState::idle;
             c.session.ping_state = 1;
         },
         7},
    };
    for (const Case& k : cases) {
        // A fresh context for each row keeps one row's pending work from shortening the next row's
        // answer.
        TStationContext c;
        c.clock = &clock;
        c.state = TStationState::running;
        c.requested_state = TStationState::running;
        c.cmd.tick_count = 3;
        k.set(c);
        EXPECT_EQ(quiet_ticks(c), k.expected) << k.what;
    }
}

// Whatever the interface asks of the next tick wakes a thread that may be
// sleeping through quiet ones.
TEST_F(Bare, InterfaceRequestsWakeTheStationThread) {
    // A utility callback makes each tick count as work, so it is removed to let the context have
    // quiet ticks.
    ctx.create.utility_callback = nullptr;
    // Non-blocking, so that the loops that drain it end when the counter is zero instead of
    // hanging.
    ctx.wake = platform::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    ASSERT_TRUE(ctx.wake.valid());
    struct Case {
        const char* what;
        void (*call)(TStationContext*);
    };
    const Case cases[] = {
        {"request_state", [](TStationContext* c) { request_state(c, 0, 0); }},
        {"register_station",
         [](TStationContext* c) { register_station(c, TRegisterParameters{}); }},
        {"start_ping_session",
         [](TStationContext* c) { start_ping_session(c, TRegisterParameters{}); }},
        {"request_ping", [](TStationContext* c) { request_ping(c, TPingRequest{}); }},
        {"cancel_command", [](TStationContext* c) { cancel_command(c); }},
        {"send_user_message", [](TStationContext* c) { send_user_message(c, "hello"); }},
        {"set_web_advertisement", [](TStationContext* c) { set_web_advertisement(c, "80", "h"); }},
        {"set_config_block",
         [](TStationContext* c) {
             uint8_t block[52] = {};
             set_config_block(c, 2, block);
         }},
        {"get_config_block of a block not held",
         [](TStationContext* c) {
             uint8_t block[484] = {};
             get_config_block(c, 4, block);
         }},
        {"add_client_message",
         [](TStationContext* c) { add_client_message(c, 800, 0, "from the application"); }},
    };
    for (const Case& k : cases) {
        ctx.state = TStationState::running;
        ctx.requested_state = TStationState::running;
        ctx.pending_load = 0;
        // Clears the flags left by the row before, so each call starts with nothing pending.
        ctx.session = TSessionArea{};
        uint64_t v;
        // Reading an eventfd resets its counter. Without this, a wake from an earlier row would
        // make the present one pass.
        while (::read(ctx.wake.get(), &v, sizeof v) > 0) {
        }
        std::thread other([&] { k.call(&ctx); }); // the interface's own thread
        // After the join the call is complete, so the poll can use a zero time-out: the wake is
        // either there or missing.
        other.join();
        pollfd p{ctx.wake.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1) << k.what;
    }
    // Reading does not wake it.
    uint64_t v;
    while (::read(ctx.wake.get(), &v, sizeof v) > 0) {
    }
    uint8_t error;
    get_station_state(&ctx, error);
    pollfd p{ctx.wake.get(), POLLIN, 0};
    // Zero descriptors ready means that asking for the state left the thread asleep.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}
