// The engine against the simulated datalogger over loopback UDP, the TCP
// tunnel and SLIP on a pseudo-terminal, with fake clocks on both sides: the
// engine's (platform clock) and the simulator's move together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/core/registration.h"
#include "brannox/core/slip.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/brannox/recording_hooks.h"
#include "tools/v610sim/v610sim.h"

namespace fs = std::filesystem;

namespace {

// Used three ways that must agree: in the name of the COM environment variable that points to the
// pseudo-terminal, in the station settings, and in the registration request.
constexpr int kComPort = 7;

// Holds one simulator and one engine for a test. The engine works directly on s, d and hooks,
// which the tests read after each run, so these members are declared before it and outlive it.
// Nothing is started in SetUp; a test calls start() with the model and the line it needs.
class E2E : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TSessionGlobals s;
    TDeviceGlobals d;
    TRecordingHooks hooks;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;
    fs::path dir;
    bool pty = false;

    // The directory name holds the process id and the test name, so tests running side by side do
    // not share files. The configuration home is moved there too, which keeps a saved
    // authorization code out of the user's own settings.
    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>();
        dir = fs::temp_directory_path() /
              ("brannox_e2e_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    // The order matters: the engine goes first because it uses the simulator's link, the message
    // capture and the clock. The clock pointer is reset last, before the fake clock it points to
    // is destroyed with the fixture.
    void TearDown() override {
        e.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
        fs::remove_all(dir);
    }

    // Starts the simulator first, since the engine's station settings need its address and port.
    // With a pseudo-terminal the COM variable must be set before the station is loaded with that
    // port number.
    void start(v610sim::Model model = v610sim::Model::V610, bool with_pty = false) {
        v610sim::SimConfig cfg;
        // Port 0 leaves the choice to the system, so tests can run at the same time; the real port
        // is read back with base_port() after the start.
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        cfg.pty = with_pty;
        pty = with_pty;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        if (with_pty)
            setenv(("COM" + std::to_string(kComPort)).c_str(), sim->pty_name().c_str(), 1);
        e = std::make_unique<TEngine>(s, d, hooks);
        TStationSettings st;
        st.comlink.baseport = sim->base_port();
        st.comlink.v610sn = v610sim::kDefaultSerial;
        st.comlink.v610eth = sim->address();
        st.comlink.v610ser1 = "10.172.53.6";
        st.comlink.myphy = with_pty ? kComPort : 0;
        e->load_station(st, "SIMST", dir.string(), dir.string());
    }

    // Builds a registration request for the line that start() set up, so start() must have run
    // before. The tests use code 1234 with selector 0 and 5678 with selector 1.
    TRegisterRequest request(const std::string& code = "1234", uint8_t port = 0) {
        TRegisterRequest r;
        r.code_text = code;
        r.port_selector = port;
        if (pty) {
            r.transport = TRegisterRequest::Transport::direct_serial;
            r.interface = TRegisterRequest::Interface::serial1;
            r.com_port = kComPort;
            r.baud = 115200;
        }
        return r;
    }

    void open(const TRegisterRequest& r) {
        // A failed ASSERT leaves only this helper, not the test that called it; begin_session() is
        // then skipped, as there is no opened session to begin.
        ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
        e->begin_session();
    }

    // One receive-timer tick of fake time on both sides.
    void tick(int ms = 27) {
        e->poll_step();
        if (pty)
            std::this_thread::sleep_for(
                std::chrono::microseconds(200)); // let the pty carry the bytes
        // Both clocks move by the same amount, so time-outs in the engine and times in the
        // simulator's log can be compared. They move before ms100_step(), which then works with
        // the new time.
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        e->ms100_step();
    }

    // Ticks until the condition holds or the given fake seconds are used up; 5 seconds are 186
    // ticks. The step of 27 must equal the default of tick(), or the limit would no longer mean
    // seconds. The condition is tested before each tick, so one that already holds costs no time.
    bool run_until(const std::function<bool()>& done, double max_seconds) {
        for (int64_t t = 0; t < int64_t(max_seconds * 1000); t += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }
    void run(double seconds) {
        // The condition is never true, so the full time passes, rounded up to whole ticks: 1
        // second becomes 38 ticks, or 1026 ms.
        run_until([] { return false; }, seconds);
    }

    bool operating() const { return d.session_state == SessionState::operating && s.registered; }
    // Both parts are needed: the ring must have nothing left to send and the engine must not be
    // busy with a command. Tests wait for this before they compare request lists or counters.
    bool idle() const { return e->ring.empty() && s.engine_state == EngineState::idle; }

    // Filters the simulator's log by the local port that received each request: offset 0 is the
    // configuration port, offset 1 the special functions port.
    std::vector<v610sim::LogEntry> requests(int port_offset = 0) const {
        std::vector<v610sim::LogEntry> out;
        for (const auto& l : sim->request_log())
            if (l.local_port == sim->base_port() + port_offset) out.push_back(l);
        return out;
    }
    std::vector<int> codes(int port_offset = 0) const {
        std::vector<int> v;
        for (const auto& l : requests(port_offset))
            v.push_back(l.code);
        return v;
    }
    bool logged(const std::string& text) const { return e->log.contains(text); }

    // Waits for idle as well as operating, so the start-up reads are finished and do not mix with
    // the commands a test sends next. On failure the simulator's request log is printed to show
    // how far it came.
    void register_and_operate(const TRegisterRequest& r) {
        open(r);
        ASSERT_TRUE(run_until([&] { return operating() && idle(); }, 60))
            << sim->request_log_text();
    }
};

// ---- 1. Registration and the start-up reads over UDP.

TEST_F(E2E, RegistersOnTheConfigurationPortAndReadsTheStartupRecords) {
    start();
    register_and_operate(request());
    // The exact order is the check: 16 and 17 register, 22 and 28 follow the acknowledgement, and
    // the rest are the start-up reads, ending with the status request 31.
    EXPECT_EQ(codes(), (std::vector<int>{16, 17, 22, 28, 45, 39, 67, 30, 27, 47, 24, 40, 31}));
    EXPECT_EQ(sim->registered_client(0).substr(0, 3), "udp");
    for (const char* line :
         {"Interface Programming Received", "Fixed Values Received", "Thread Names Received",
          "Manufacturer's Data Received, Property Tag=610123", "Global Programming Received",
          "Data Port 1 Programming Received", "Data Port 2 Programming Received",
          "Data Port 3 Programming Received", "Data Port 4 Programming Received",
          "GPS Receiver ID Received"})
        EXPECT_TRUE(logged(line)) << line;
    // The 24 asked for every data port; the status request for blocks 0..7.
    EXPECT_EQ(requests()[10].length, 2);
    for (const char* refresh :
         {"refresh_general_status", "refresh_gps_status", "refresh_power_supply_status",
          "refresh_misc_analog_status", "refresh_thread_status", "refresh_pll_status",
          "refresh_satellite_status", "refresh_arp_status"})
        EXPECT_TRUE(hooks.was_called(refresh)) << refresh;
    EXPECT_FALSE(d.newer_model);
    // On an undisturbed link all three counters must be zero, so their sum is enough.
    EXPECT_EQ(s.checksum_errors + s.out_of_window + s.cmd_timeouts, 0u);
}

// The counterpart of the test above: commands 39 and 67 are missing from the list. The status
// request leaves out two blocks as well, which is why the power supply and thread displays are
// never refreshed while the satellite display is.
TEST_F(E2E, NewerModelSkipsThreadNamesAndMemoryInformation) {
    start(v610sim::Model::V615);
    register_and_operate(request());
    EXPECT_EQ(codes(), (std::vector<int>{16, 17, 22, 28, 45, 30, 27, 47, 24, 40, 31}));
    EXPECT_TRUE(d.newer_model);
    EXPECT_TRUE(logged("V615 Communications Programming Received"));
    EXPECT_FALSE(hooks.was_called("refresh_power_supply_status"));
    EXPECT_FALSE(hooks.was_called("refresh_thread_status"));
    EXPECT_TRUE(hooks.was_called("refresh_satellite_status"));
}

TEST_F(E2E, SpecialFunctionsPortOverUdp) {
    start();
    // The request log is filtered by port, so codes(1) shows the commands that reached the second
    // port and nothing sent to the first.
    register_and_operate(request("5678", 1));
    EXPECT_EQ(s.target_port, sim->base_port() + 1);
    // No interface read on this port; the fixed values and the status follow.
    EXPECT_EQ(codes(1), (std::vector<int>{16, 17, 28, 31}));
}

// ---- 2. Wrong code.

TEST_F(E2E, WrongCodeStaysUnregisteredUntilTheRegistrationTimeout) {
    start();
    open(request("9999"));
    // The error arrives quickly, but a wrong code does not close the attempt: one box is shown and
    // the state stays registering until the time-out ends it.
    ASSERT_TRUE(run_until([&] { return logged("ERROR: Invalid Authorization Code"); }, 10));
    EXPECT_EQ(boxes->texts().size(), 1u);
    EXPECT_FALSE(s.registered);
    EXPECT_EQ(d.session_state, SessionState::registering);
    // The two runs bracket the time-out from both sides: it must not have come 170 seconds after
    // the error, but must have come by 181.
    run(170);
    EXPECT_FALSE(logged("Registration timeout"));
    run(11);
    EXPECT_TRUE(logged("Registration timeout"));
    EXPECT_EQ(d.session_state, SessionState::not_registered);
    EXPECT_EQ(d.session_end_reason, EndReason::timeout);
}

// ---- 3. The TCP tunnel.

TEST_F(E2E, TunnelOnBothSelectors) {
    start();
    auto r = request();
    r.transport = TRegisterRequest::Transport::tcp_tunnel;
    register_and_operate(r);
    EXPECT_EQ(sim->registered_client(0).substr(0, 3), "tcp");
    // The first session has to be closed before the same engine can open another one on the other
    // selector.
    e->close_link();
    auto sp = request("5678", 1);
    sp.transport = TRegisterRequest::Transport::tcp_tunnel;
    open(sp);
    EXPECT_EQ(s.target_port, sim->base_port()); // the selector tells the ports apart
    ASSERT_TRUE(run_until([&] { return operating() && idle(); }, 60));
    EXPECT_EQ(sim->registered_client(1).substr(0, 3), "tcp");
}

// Each fault must drop the link at once: socket closed, session not registered and the reason
// recorded. The three malformed frames share one message, while an orderly close by the other side
// has its own.
TEST_F(E2E, TunnelFrameFaultsEndTheLink) {
    struct {
        v610sim::TunnelFault fault;
        const char* text;
    } cases[] = {
        {v610sim::TunnelFault::WrongChannel, "Invalid TCP packet received"},
        {v610sim::TunnelFault::Length11, "Invalid TCP packet received"},
        {v610sim::TunnelFault::Length577, "Invalid TCP packet received"},
        {v610sim::TunnelFault::Close, "TCP Connection Closed"},
    };
    start();
    for (auto& c : cases) {
        // The log is cleared for each case because three cases expect the same text, and an old
        // line would end the wait too early. Registration is repeated because the case before has
        // closed the link.
        e->log.clear();
        auto r = request();
        r.transport = TRegisterRequest::Transport::tcp_tunnel;
        register_and_operate(r);
        // Set after registration, so the start-up reads run undisturbed; command 28 then makes
        // traffic for the fault to act on.
        sim->tunnel_fault(c.fault);
        e->queue_command(28, 188);
        ASSERT_TRUE(run_until([&] { return logged(c.text); }, 30)) << c.text;
        EXPECT_EQ(d.session_state, SessionState::not_registered);
        EXPECT_FALSE(e->link.socket.valid());
        EXPECT_EQ(d.session_end_reason, EndReason::not_registered);
    }
}

TEST_F(E2E, TwoFramesInOneReadAreBothTakenAtOnce) {
    start();
    auto r = request();
    r.transport = TRegisterRequest::Transport::tcp_tunnel;
    register_and_operate(r);
    // The reply to 28 is held back and goes out with the reply to its resend.
    sim->tunnel_fault(v610sim::TunnelFault::CoalesceNextTwo);
    e->queue_command(28, 188);
    ASSERT_TRUE(run_until([&] { return s.cmd_timeouts == 1; }, 40));
    // Both replies come in one read after the resend. The first has the sequence number of the
    // earlier send and is counted as out of window; the second completes the command.
    ASSERT_TRUE(run_until([&] { return idle(); }, 5));
    EXPECT_EQ(s.out_of_window, 1u); // the answer to the first send
    EXPECT_EQ(d.tcp_fill, 0u);      // nothing left behind
}

// ---- 4. SLIP on a pseudo-terminal.

TEST_F(E2E, SerialLineRegistersAndCarriesEscapedBytes) {
    start(v610sim::Model::V610, true);
    register_and_operate(request());
    EXPECT_EQ(sim->registered_client(0).substr(0, 4), "slip");
    // A body full of END and ESC bytes goes through both ways.
    for (size_t i = 0; i < d.operating_limits.edited.size(); ++i)
        d.operating_limits.edited[i] = (i % 2) ? 0xC0 : 0xDB;
    e->queue_command(44, 0);
    ASSERT_TRUE(run_until([&] { return logged("Operating Limits set in V610"); }, 30));
    auto stored = sim->record("limits");
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), d.operating_limits.edited.begin()));
    // Cleared so that the comparison after the read can only succeed with bytes that came back
    // over the line.
    d.operating_limits.received.fill(0);
    e->queue_command(45, 20);
    ASSERT_TRUE(run_until([&] { return idle(); }, 30));
    EXPECT_EQ(d.operating_limits.received, d.operating_limits.edited);
    EXPECT_EQ(s.checksum_errors, 0u);
}

// The engine answers address requests on the serial line, but only for the datalogger of its own
// station, recognised by the serial number in the hardware address field. The request with 0 is
// answered with hops 1, the one with 4 not at all.
TEST_F(E2E, SerialLineAnswersBootpForItsDataloggerOnly) {
    start(v610sim::Model::V610, true);
    register_and_operate(request());
    s.status_interval = 10000; // no status poll sends a datagram meanwhile
    sim->bootp(0);
    run(1);
    auto res = sim->bootp_result();
    EXPECT_TRUE(res.answered);
    EXPECT_EQ(res.op, 2);
    EXPECT_EQ(res.hops, 1);
    EXPECT_EQ(res.yiaddr,
              0x0AAC3506u); // 10.172.53.6, the station's serial 1 address (first octet high)
    sim->bootp(4);
    run(1);
    EXPECT_FALSE(sim->bootp_result().answered);
    // Another unit's request (its serial number differs) on the same line.
    std::vector<uint8_t> dg(28 + 300);
    uint8_t* bootp = dg.data() + 28;
    bootp[0] = 1, bootp[1] = 1, bootp[2] = 8;
    // The serial number differs in bit 16 only. The last byte is cleared here and in the matching
    // request below, so that bit is what decides between them.
    put_be64(bootp + 28, v610sim::kDefaultSerial ^ 0x0000000000010000ULL);
    bootp[28 + 7] = 0;
    build_udp_datagram(dg.data(), 300, 0, kNoAddress, 68, 67, 1);
    const uint16_t sent_before = s.ip_identification; // counts every datagram the engine sends
    sim->pty_write_raw(slip_encode(dg.data(), dg.size()));
    run(1);
    EXPECT_EQ(s.ip_identification, sent_before);
    // The same request with this datalogger's serial number is answered.
    put_be64(bootp + 28, v610sim::kDefaultSerial);
    bootp[28 + 7] = 0;
    // The headers are built again after the body has changed, because the UDP checksum covers the
    // body.
    build_udp_datagram(dg.data(), 300, 0, kNoAddress, 68, 67, 2);
    sim->pty_write_raw(slip_encode(dg.data(), dg.size()));
    run(1);
    EXPECT_EQ(s.ip_identification, uint16_t(sent_before + 1));
}

// A damaged frame is counted and dropped without an answer, so the command simply runs into its
// time-out and is sent again: one checksum error and one time-out.
TEST_F(E2E, SerialLineCorruptedFrameCountsAndIsResent) {
    start(v610sim::Model::V610, true);
    register_and_operate(request());
    sim->pty_corrupt_next();
    e->queue_command(28, 188);
    ASSERT_TRUE(run_until([&] { return idle(); }, 60));
    EXPECT_EQ(s.checksum_errors, 1u);
    EXPECT_EQ(s.cmd_timeouts, 1u);
    auto c = codes();
    EXPECT_EQ(std::count(c.begin(), c.end(), 28), 3); // start-up read, the lost one, the resend
}

TEST_F(E2E, InfraredPreambleOnTheSerialLine) {
    start(v610sim::Model::V610, true);
    auto r = request();
    // The request still asks for 115200 baud, so the rate checked below can only come from the
    // infrared option.
    r.infrared = true;
    register_and_operate(r);
    EXPECT_EQ(s.baud, 19200u);               // infrared forces 19,200 baud without flow control
    EXPECT_GE(sim->counters().slip_bad, 1u); // the simulator drops the 0xFF preambles as junk
    EXPECT_EQ(s.checksum_errors, 0u);
}

// ---- 5. Losses and time-outs.

TEST_F(E2E, LostRepliesAreResentWithNewSequencesOnTheTimeoutTable) {
    start();
    sim->set_faults("ctl:drop=100");
    open(request());
    // Fewer than three throughput samples: the mid value of 10 and 30.
    run(45);
    auto first = requests();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].code, 16);
    EXPECT_NEAR(first[1].time - first[0].time, 20.0, 1.1);
    EXPECT_NEAR(first[2].time - first[1].time, 20.0, 1.1);
    // A new sequence number for each send lets the engine tell a late reply to an earlier send
    // from the reply to the current one.
    EXPECT_NE(first[0].sequence, first[1].sequence);
    EXPECT_NE(first[1].sequence, first[2].sequence);
    EXPECT_EQ(s.cmd_timeouts, 2u);
    sim->set_faults("");
    ASSERT_TRUE(run_until([&] { return operating() && idle(); }, 60));

    // Adaptive: the loopback is fast, so the time-out is the lower bound, 10 s,
    // times the retry count + 1 only while that stays under the upper bound.
    sim->set_faults("ctl:drop=100");
    // The index of the next request in the log, so the intervals below are measured from the first
    // send of this command.
    const size_t before = requests().size();
    e->queue_command(28, 188);
    run(35);
    auto later = requests();
    ASSERT_GE(later.size(), before + 3);
    EXPECT_NEAR(later[before + 1].time - later[before].time, 10.0, 1.1);
    EXPECT_NEAR(later[before + 2].time - later[before + 1].time, 10.0, 1.1);
    // The replies now arrive but do not fit the current sequence. They must be counted and must
    // not complete the command, which finishes only after the faults are switched off.
    sim->set_faults("ctl:stale=100");
    run(11);
    EXPECT_GE(s.out_of_window, 1u);
    sim->set_faults("");
    ASSERT_TRUE(run_until([&] { return idle(); }, 40));
    EXPECT_TRUE(logged("Fixed Values Received"));
}

TEST_F(E2E, UnreachablePortEndsTheSession) {
    start();
    uint16_t closed;
    {
        // Binding to port 0 makes the system pick a free port. The probe goes out of scope before
        // the engine sends, so nothing listens there and the system can report the port as
        // unreachable.
        platform::Fd probe = platform::udp_open();
        ASSERT_TRUE(platform::bind_to(probe, {parse_dotted_ip("127.0.0.2"), 0}));
        closed = platform::local_address(probe).port;
    }
    auto r = request();
    r.interface = TRegisterRequest::Interface::custom;
    // The custom text carries address and port together, and the port in it replaces the station's
    // base port as the target.
    r.custom_text = "127.0.0.2:" + std::to_string(closed);
    r.custom_index = 0;
    open(r);
    EXPECT_EQ(s.target_port, closed);
    ASSERT_TRUE(run_until([&] { return logged("V610 is not reachable"); }, 5));
    EXPECT_EQ(d.session_state, SessionState::not_registered);
    EXPECT_EQ(d.session_end_reason, EndReason::not_registered);
}

TEST_F(E2E, RebootedDataloggerIsRegisteredAgain) {
    start();
    register_and_operate(request());
    // The simulator loses its registration, but the engine learns this only when a later request
    // is answered with error 2. That is why the wait allows 60 seconds and no command is queued
    // here.
    sim->reboot();
    ASSERT_TRUE(run_until([&] { return logged("ERROR: Server Not Registered"); }, 60));
    EXPECT_EQ(boxes->texts().size(), 1u);
    ASSERT_TRUE(run_until([&] { return d.session_state == SessionState::not_registered; }, 2));
    EXPECT_TRUE(hooks.was_called("free_token_model"));
    // Uses the details of the earlier registration, without a new request from the test. The boot
    // count is 2 because the first start counts as one.
    e->reregister();
    ASSERT_TRUE(run_until([&] { return operating() && idle(); }, 60));
    EXPECT_EQ(sim->boot_count(), 2u);
}

// ---- 6. Error replies end to end.

TEST_F(E2E, InjectedErrorRepliesLogTheirText) {
    start();
    s.expert_mode = true; // no boxes, the session goes on for the table
    register_and_operate(request());
    // Codes 1, 2 and 3 act on the session and 8 keeps the command, so they are not in this list.
    // The expected text comes from error_reply_text(), so this checks the path from the wire to
    // the log; the wording itself is fixed by the table in the dispatch test.
    for (int code : {0, 4, 6, 7, 9, 10, 11, 13}) {
        sim->inject_error(30, code, 1);
        e->queue_command(30, 88);
        ASSERT_TRUE(run_until([&] { return idle(); }, 30)) << code;
        EXPECT_TRUE(logged(error_reply_text(uint16_t(code), 30))) << code;
    }
    // 8: the command stays and goes again after its time-out.
    sim->inject_error(30, 8, 1);
    e->queue_command(30, 88);
    ASSERT_TRUE(
        run_until([&] { return logged("WARNING: Memory Operation already in progress"); }, 10));
    EXPECT_FALSE(idle());
    ASSERT_TRUE(run_until([&] { return idle(); }, 40));
    // The counter runs from the start of the test, so a value of 1 also shows that the errors in
    // the loop completed their commands without a time-out.
    EXPECT_EQ(s.cmd_timeouts, 1u);
}

// ---- 7. Status polling.

TEST_F(E2E, StatusPollPartialRepliesAndFlags) {
    start();
    register_and_operate(request());
    auto count31 = [&] {
        auto c = codes();
        return std::count(c.begin(), c.end(), 31);
    };
    // The poll asks for blocks 0, 3 and the current data port's; leave out 3.
    sim->set_partial_status(1u << 3);
    const auto before = count31();
    ASSERT_TRUE(run_until([&] { return count31() >= before + 2; }, 15));
    sim->set_partial_status(0);
    ASSERT_TRUE(run_until([&] { return idle() && s.status_request_mask == 0; }, 15));
    EXPECT_EQ(count31(), before + 3); // poll, repeat for block 3, repeat again
    // A user message and a data-port change.
    sim->push_user_message(0x0A010203, "hello");
    sim->raise_flag(30);
    ASSERT_TRUE(run_until([&] { return logged("Msg From 10.1.2.3:hello"); }, 15));
    // Waiting for idle matters here: the line is logged when the flag arrives, but the 24 it
    // causes is sent afterwards and must be the last request in the log.
    ASSERT_TRUE(run_until([&] { return logged("Data Port Change") && idle(); }, 15));
    auto c = codes();
    EXPECT_EQ(c.back(), 24);
}

// ---- 8. De-registration.

TEST_F(E2E, ExitDeregistersAndEndsTheSession) {
    start();
    register_and_operate(request());
    // Asking to exit does not close the window at once. Command 18 is sent first, and the session
    // ends and the window closes during the wait that follows.
    e->exit_requested();
    ASSERT_TRUE(run_until([&] { return d.session_state == SessionState::not_registered; }, 30));
    EXPECT_EQ(codes().back(), 18);
    EXPECT_TRUE(logged("Manual DP Termination, Waiting for Acknowledgement from V610"));
    EXPECT_TRUE(hooks.was_called("close_main_window"));
    EXPECT_EQ(sim->registered_client(0), "");
}

// ---- 9. The code remembered in auth.ini.

TEST_F(E2E, SavedCodeComesBackForTheNextRegistration) {
    start();
    auto r = request();
    r.save_code = true;
    register_and_operate(r);
    // The code is kept as 16 hexadecimal digits, so 1234 comes back padded with leading zeros.
    EXPECT_EQ(e->load_saved_auth_code(), "0000000000001234");
    r.save_code = false;
    e->close_link();
    // Opening a session with save_code off must remove the stored code. No tick runs in between,
    // so this happens on opening and does not depend on the datalogger's reply.
    open(r);
    EXPECT_FALSE(e->load_saved_auth_code().has_value());
}

} // namespace
