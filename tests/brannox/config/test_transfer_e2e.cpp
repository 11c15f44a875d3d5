// Token sets read from and written to the simulated datalogger's token memory
// by the real engine, over loopback UDP, the TCP tunnel and SLIP on a
// pseudo-terminal, on fake clocks on both sides. The simulator keeps its own
// token-memory code and CRC, so it checks every segment and CRC independently.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/brannox/config/config_fixture.h"
#include "tools/v610sim/simpacket.h"
#include "tools/v610sim/v610sim.h"

namespace fs = std::filesystem;

namespace {

// The same number must reach three places for the serial link: the COM variable naming the
// pseudo-terminal, the station's `myphy` and the registration request.
constexpr int kComPort = 9;

enum class Link { udp, tcp, slip };

// Uses the simulator's CRC rather than the engine's, so a match with the engine's log line shows
// two implementations agreeing.
std::string sim_crc(const Bytes& image) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v610sim::packet_crc(image.data(), image.size()));
    return b;
}

// Runs the engine against a simulator in the same process. start() brings both up and registers;
// open_port_tokens() and apply() set the state a user's action would leave; run_until() then
// drives everything through tick(). The globals are declared before the engine because it keeps
// working on them, so they must outlive it. A test that loops over cases calls start() again,
// which replaces simulator and engine and with them their logs; `t` and the recorded hook calls
// stay and have to be cleared by the test.
class TokenE2E : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TSessionGlobals s;
    TDeviceGlobals d;
    TRecordingHooksOf<TTokenHooks> hooks;
    TTokenGlobals t;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;
    fs::path dir;
    Link link = Link::udp;

    void SetUp() override {
        // The platform keeps a pointer to this member, so TearDown() must take it back before the
        // fixture goes away.
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>();
        // Process id and test name keep the directories of tests running at the same time apart.
        dir = fs::temp_directory_path() /
              ("brannox_tokens_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        // The engine goes first, while the simulator, the message capture and the fake clock it
        // may use are still there.
        e.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
        fs::remove_all(dir);
    }

    // A simulator holding `image` in data port 1's token memory, and a
    // registered engine on its configuration port.
    void start(const Bytes& image, Link how = Link::udp,
               v610sim::EmptyTokenReply empty = v610sim::EmptyTokenReply::Error5) {
        link = how;
        v610sim::SimConfig cfg;
        // Port 0 leaves the choice of a port to the simulator, so the engine's settings below take
        // base_port() only once the simulator has started.
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.pty = how == Link::slip;
        cfg.empty_tokens = empty;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        // Index 0 is data port 1.
        sim->set_token_image(0, image);
        if (how == Link::slip)
            setenv(("COM" + std::to_string(kComPort)).c_str(), sim->pty_name().c_str(), 1);
        // The globals are reset before the new engine is built on them, and the hooks are bound to
        // that engine before it can call any.
        init_globals(s, d);
        e = std::make_unique<TEngine>(s, d, hooks);
        hooks.bind(*e, t);
        TStationSettings st;
        st.comlink.baseport = sim->base_port();
        st.comlink.v610sn = v610sim::kDefaultSerial;
        st.comlink.v610eth = sim->address();
        st.comlink.v610ser1 = "10.172.53.6";
        st.comlink.myphy = how == Link::slip ? kComPort : 0;
        e->load_station(st, "SIMST", dir.string(), dir.string());
        TRegisterRequest r;
        r.code_text = "1234";
        if (how == Link::tcp) r.transport = TRegisterRequest::Transport::tcp_tunnel;
        if (how == Link::slip) {
            r.transport = TRegisterRequest::Transport::direct_serial;
            r.interface = TRegisterRequest::Interface::serial1;
            r.com_port = kComPort;
            r.baud = 115200;
        }
        // A failed ASSERT in this helper leaves only the helper; the test goes on, so the first
        // failure reported is the one to look at.
        ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
        e->begin_session();
        // Waits for idle as well as the hook: a test that set its own session state while
        // registration commands were still queued would mix the two.
        ASSERT_TRUE(
            run_until([&] { return hooks.was_called("reopen_status_windows") && idle(); }, 60))
            << sim->request_log_text();
        // Registration reads no tokens, so the set counts as stale until a test reads it.
        EXPECT_TRUE(d.tokens_stale);
    }

    // One step of the whole system: the engine polls, both clocks move by the same amount, then
    // the housekeeping runs. Moving only one clock would make timeouts on the two sides drift
    // apart.
    void tick(int ms = 27) {
        e->poll_step();
        // The pseudo-terminal needs a little real time to pass bytes on, which advancing the fake
        // clocks can't give it.
        if (link == Link::slip) std::this_thread::sleep_for(std::chrono::microseconds(200));
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        e->ms100_step();
    }
    // The limit is in fake seconds, not real ones: 60 allows 2223 ticks of 27 ms. The step here
    // must equal tick()'s default, or the limit no longer means what it says. The condition is
    // tested once more after the last tick.
    bool run_until(const std::function<bool()>& done, double max_seconds) {
        for (int64_t ms = 0; ms < int64_t(max_seconds * 1000); ms += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }
    // An empty ring isn't enough; the engine must also have finished with its last command.
    bool idle() const { return e->ring.empty() && s.engine_state == EngineState::idle; }
    bool logged(const std::string& text) const { return e->log.contains(text); }

    // What the data-port chooser does for data port 1; the read ends in the
    // token editor's opening.
    void open_port_tokens() {
        t.chosen_port_index = 0;
        d.session_end_reason = EndReason::token_editor_port;
        d.session_state = SessionState::free_tokens;
    }
    // What the token editor's Apply does.
    void apply() {
        d.transfer_caller = 3;
        d.session_end_reason = EndReason::token_write;
        ASSERT_TRUE(build_token_image(*e, t, true));
    }

    std::vector<v610sim::LogEntry> requests(int code) const {
        std::vector<v610sim::LogEntry> v;
        for (const auto& l : sim->request_log())
            if (l.code == code) v.push_back(l);
        return v;
    }
    // Matches the start of the event only, so "token write dp1" collects the lines of all
    // segments.
    std::vector<std::string> events(const std::string& prefix) const {
        std::vector<std::string> v;
        for (const auto& ev : sim->events())
            if (ev.rfind(prefix, 0) == 0) v.push_back(ev);
        return v;
    }
};

// ---- Read, decode, encode, write: the committed image is the image read.

TEST_F(TokenE2E, ReadDecodeEncodeWrite) {
    struct Case {
        const char* file;
        bool dec10_only;
        bool channel_maps; // compliant: the channel masks go after the write
    } cases[] = {
        {"min98.bin", true, true},
        {"438.bin", false, true},
        {"440.bin", false, true},
        {"full.bin", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (sim) sim->stop();
        t = TTokenGlobals{};
        // start() doesn't clear the recorded calls, and a left-over open_token_editor would end
        // the wait below before the read had begun.
        hooks.calls.clear();
        load_test_firs(t, c.dec10_only);
        const Bytes image = fixture(c.file);
        // Rounds up: 438 bytes give 875 / 438 = 1 segment, 440 give 877 / 438 = 2.
        const size_t segments = (image.size() + 437) / 438;
        start(image);

        open_port_tokens();
        ASSERT_TRUE(run_until([&] { return hooks.was_called("open_token_editor"); }, 60))
            << sim->request_log_text();
        EXPECT_EQ(d.session_state, SessionState::operating);
        EXPECT_TRUE(logged("Tokens for DP on Data Port 1 loaded, size=" +
                           std::to_string(image.size()) + " bytes"));
        EXPECT_TRUE(logged("Token 0 Recv Size=" + std::to_string(image.size()) + " CRC Recv=$" +
                           sim_crc(image)));
        std::vector<std::string> reads = events("token read dp1");
        ASSERT_EQ(reads.size(), segments);
        // Each segment is read once and in order, at multiples of 448 though it holds 438 bytes.
        for (size_t i = 0; i < segments; ++i)
            EXPECT_EQ(reads[i], "token read dp1 at " + std::to_string(i * 448) + ": segment " +
                                    std::to_string(i + 1) + "/" + std::to_string(segments));

        apply();
        // Waiting for idle too lets the channel masks, which go out after the last 160, reach the
        // simulator's log before it is examined.
        ASSERT_TRUE(run_until([&] { return hooks.was_called("after_token_write") && idle(); }, 60))
            << sim->request_log_text();
        EXPECT_EQ(sim->token_image(0), image);
        EXPECT_TRUE(logged("Token 0 Sent Size=" + std::to_string(image.size()) + " CRC Sent=$" +
                           sim_crc(image)));
        // Exactly one commit: the simulator takes the set over as a whole, not segment by segment.
        EXPECT_EQ(events("tokens dp1 committed"),
                  std::vector<std::string>{"tokens dp1 committed: " + std::to_string(image.size()) +
                                           " bytes, CRC " + sim_crc(image)});
        // One 64 per segment, each sent once the previous one was acknowledged.
        auto writes = requests(64);
        ASSERT_EQ(writes.size(), segments);
        for (const auto& w : writes)
            EXPECT_EQ(w.outcome, "160");
        std::vector<std::string> written = events("token write dp1");
        ASSERT_EQ(written.size(), segments);
        EXPECT_EQ(written.back(), "token write dp1 segment " + std::to_string(segments) + "/" +
                                      std::to_string(segments) + " at " +
                                      std::to_string((segments - 1) * 448));
        // The channel masks follow a compliant set's write.
        auto log = sim->request_log();
        // Only a 23 logged after the last 64 counts; one sent earlier would not show that the
        // masks follow the write.
        size_t last_write = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].code == 64) last_write = i;
        bool masks = false;
        for (size_t i = last_write; i < log.size(); ++i)
            masks = masks || log[i].code == 23;
        EXPECT_EQ(masks, c.channel_maps);
        e->close_link();
    }
}

// ---- The largest set over the tunnel and the serial line, with losses.

TEST_F(TokenE2E, FullSetSurvivesLossesOverTheTunnelAndTheSerialLine) {
    for (Link how : {Link::tcp, Link::slip}) {
        SCOPED_TRACE(how == Link::tcp ? "TCP tunnel" : "SLIP");
        if (sim) sim->stop();
        t = TTokenGlobals{};
        hooks.calls.clear();
        load_test_firs(t);
        const Bytes image = fixture("full.bin");
        start(image, how);

        // Faults are set once start() has returned, so that registration can't use them up. The
        // misaddressed answer costs one repeated read and the dropped 184 another.
        sim->misaddress_next_read(); // the first answer names segment 2
        sim->drop_reply(184, 3);
        open_port_tokens();
        ASSERT_TRUE(run_until([&] { return hooks.was_called("open_token_editor"); }, 120))
            << sim->request_log_text();
        EXPECT_TRUE(logged("Token 0 Recv Size=7884 CRC Recv=$" + sim_crc(image)));

        // Set only after the read is complete. The refused first 64 gets an error instead of a
        // 160, so the fifth 160 is the one that answers segment 5.
        sim->inject_error(64, 8); // the first segment waits and goes again
        sim->drop_reply(160, 5);  // the fifth is taken, its answer lost
        apply();
        ASSERT_TRUE(run_until([&] { return hooks.was_called("after_token_write") && idle(); }, 120))
            << sim->request_log_text();
        EXPECT_EQ(sim->token_image(0), image);
        EXPECT_TRUE(logged("WARNING: Memory Operation already in progress"));

        for (int code : {64, 65}) {
            auto rq = requests(code);
            EXPECT_EQ(rq.size(), 20u) << code; // 18 segments, two of them twice
            // Sequence numbers in a set: its size equals the number of requests only if no resend
            // reused an earlier number.
            std::set<int> sequences;
            for (const auto& r : rq)
                sequences.insert(r.sequence);
            EXPECT_EQ(sequences.size(), rq.size()) << "every resend has its own sequence";
        }
        // Segment 5 lies at 4 * 448 = 1792. The simulator had already stored it when its answer
        // was lost, and recognises the second copy as a resend rather than new data.
        EXPECT_EQ(events("token write dp1 segment 5/18 at 1792 resent").size(), 1u);
        e->close_link();
    }
}

// ---- The channel maps follow a written set, and only when they change.

TEST_F(TokenE2E, ChannelMapsGoOnlyWhenTheyChange) {
    // Channel 1 at frequency bits 5 and 7; environmental-processor channels 7
    // and 8 for this port. The datalogger has channel 1 at bit 5 (and more),
    // and an environmental-processor map of channel 7 for data port 2 alone.
    Craft c;
    c.fixed();
    c.lcq("00", "HHZ", 0, 0xE0, 5).lcq("10", "FHZ", 1, 0xE0, 7);
    c.lcq("20", "LKO", 2, kSourceEnvProc, 7).lcq("20", "LKP", 3, kSourceEnvProc, 8);
    load_test_firs(t, true);
    start(c.b);
    // The simulator exists only after start(), and its records must be changed before the 113
    // below asks for the environmental-processor map.
    sim->apply_persona_line("fixed 26 0040");
    sim->apply_persona_line("envproc 16 000100000702");
    e->queue_command(113, 276); // what the data-port chooser asks first
    // The engine needs the current map before the write, both to tell whether it changes and to
    // keep the other data port's entries.
    ASSERT_TRUE(
        run_until([&] { return logged("Environmental Processor Configuration Received"); }, 30));
    open_port_tokens();
    ASSERT_TRUE(run_until([&] { return hooks.was_called("open_token_editor"); }, 60));

    // The same set is applied twice. The first round brings the datalogger's maps up to date, so
    // the second finds nothing to send.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "changed" : "unchanged");
        // The log runs on across both rounds; only entries from this position belong to the
        // current one.
        const size_t before = sim->request_log().size();
        hooks.calls.clear();
        apply();
        ASSERT_TRUE(run_until([&] { return hooks.was_called("after_token_write") && idle(); }, 60))
            << sim->request_log_text();
        std::set<int> sent;
        auto log = sim->request_log();
        for (size_t i = before; i < log.size(); ++i)
            sent.insert(log[i].code);
        EXPECT_EQ(sent.count(23), round == 0 ? 1u : 0u);
        EXPECT_EQ(sent.count(114), round == 0 ? 1u : 0u);
    }
    const Bytes dp = sim->record("dp0");
    // Bit 5 is 0x20 and bit 7 is 0x80, together 0xA0.
    EXPECT_EQ(be16(dp.data() + 20), 0xA0); // channel 1: bits 5 and 7
    EXPECT_EQ(be16(dp.data() + 22), 0);
    const Bytes ep = sim->record("envproc");
    // Two channel and port-mask pairs. Channel 7 had mask 2 (data port 2) and gains data port 1's
    // bit: 2 | 1 = 3. Channel 8 is new and gets 1. The other port's use of channel 7 is thus kept.
    EXPECT_EQ(be16(ep.data() + 16), 2);
    EXPECT_EQ(Bytes(ep.begin() + 20, ep.begin() + 24), (Bytes{7, 3, 8, 1}));
    e->close_link();
}

// ---- An empty token memory, either way the datalogger says so.

TEST_F(TokenE2E, EmptyMemoryOpensAnEmptySet) {
    for (auto empty : {v610sim::EmptyTokenReply::Error5, v610sim::EmptyTokenReply::EmptySegment}) {
        SCOPED_TRACE(empty == v610sim::EmptyTokenReply::Error5 ? "162/5" : "184, segment 0");
        if (sim) sim->stop();
        t = TTokenGlobals{};
        hooks.calls.clear();
        load_test_firs(t);
        start({}, Link::udp, empty);
        open_port_tokens();
        ASSERT_TRUE(run_until(
            [&] { return logged("   Tokens for this data port must be written to V610"); }, 60))
            << sim->request_log_text();
        // 162/5 ends the read at once; an empty segment goes through the decode.
        ASSERT_TRUE(run_until(
            [&] {
                return hooks.was_called("token_structure_missing") ||
                       hooks.was_called("parse_token_image");
            },
            1));
        EXPECT_EQ(d.session_state, SessionState::operating);
        EXPECT_TRUE(t.header.lcqs.empty());
        EXPECT_EQ(t.image.length, 0);
        // An empty memory still leaves the menu entry enabled, just as a read that found tokens
        // does.
        EXPECT_TRUE(e->menus["mn_rec"].enabled);
        e->close_link();
    }
}

} // namespace
