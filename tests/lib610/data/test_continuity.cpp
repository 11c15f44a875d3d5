// Continuity: a station stopped and started again (or whose process died
// after its queue file was written) continues its data exactly where it
// stopped, its record numbers go on, and the archive record left open is
// replaced; files that must not be used are reported and left alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "lib610/libcont.h"
#include "lib610/libfilters.h"
#include "lib610/libstats.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

std::string fresh_dir(const std::string& name) {
    const std::string d = ::testing::TempDir() + name + "-" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    std::remove((d + "/STAt").c_str());
    std::remove((d + "/STAq").c_str());
    return d;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The 6-digit sequence numbers of concatenated records.
std::vector<int> sequences(const std::vector<uint8_t>& recs, size_t size) {
    std::vector<int> v;
    for (size_t off = 0; off + size <= recs.size(); off += size)
        v.push_back(std::stoi(std::string(reinterpret_cast<const char*>(recs.data() + off), 6)));
    return v;
}

struct Stream {
    const char* key;
    int channel, rate;
};
const Stream kStreams[] = {
    {"00-HHZ", 1, 100}, {"00-HHN", 2, 100}, {"00-HHE", 3, 100}, {"10-FHZ", 1, 1000}};

// The archive of every stream holds the generated samples exactly, from its
// first sample on, with record numbers that go on by one.
void expect_exact_archive(Station& st, double least_seconds) {
    const auto truth = st.sim->truth();
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.key);
        const std::vector<uint8_t> a = st.store.concatenated(s.key);
        TMseedRecord r = mseed_read_all(a, 4096);
        EXPECT_EQ(r.log, "");
        ASSERT_GE(double(r.samples.size()), least_seconds * s.rate);
        EXPECT_TRUE(r.samples == truth_at(truth, s.channel, s.rate, r.start, r.samples.size()))
            << r.samples.size() << " samples from " << r.start;
        const std::vector<int> seq = sequences(a, 4096);
        for (size_t i = 1; i < seq.size(); ++i)
            EXPECT_EQ(seq[i], seq[i - 1] + 1) << i;
    }
}

} // namespace

// Run, stop, start again: every stream goes on exactly, the 512-byte record
// numbers go on, and the archive record the first run left is continued and
// replaced.
TEST(Continuity, RunStopRestart) {
    const std::string dir = fresh_dir("cont-restart");
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [&](TCreateParameters& p) { p.continuity_name = dir + "/STA"; });
    // A channel decimated from HHZ (queue 0) through DEC10: its filter's
    // history goes on across the restart.
    std::vector<uint8_t> image = st.sim->token_image(0);
    const uint8_t bhz[] = {128, 17, '0', '0', 'B', 'H', 'Z', 20, 0, 0, 0x40, 0, 4, 0, 0, 10, 0, 0};
    image.insert(image.end(), bhz, bhz + sizeof bhz);
    st.sim->set_token_image(0, image);
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 40);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
    std::map<std::string, size_t> first_run; // deliveries per stream
    for (const Stream& s : kStreams)
        first_run[s.key] = st.store.actions_of(s.key).size();
    std::vector<uint8_t> network_before;
    {
        std::lock_guard<std::mutex> g(st.m);
        network_before = st.network["00-HHZ"];
    }
    st.restart();
    // The datalogger goes on while the station is away.
    st.run_until([] { return false; }, 15);
    ASSERT_TRUE(st.run_to_running());
    EXPECT_TRUE(st.has_message(114)); // continuity found
    st.run_until([] { return false; }, 40);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
    EXPECT_TRUE(st.has_message(112)); // the sequence resumes
    EXPECT_FALSE(st.has_message(515));
    EXPECT_FALSE(st.has_message(519));
    expect_exact_archive(st, 90);
    {
        // The decimated channel equals DEC10 over the generated samples, as
        // if the station had never stopped.
        const TMseedRecord hh = mseed_read_all(st.store.concatenated("00-HHZ"), 4096);
        const TMseedRecord bh = mseed_read_all(st.store.concatenated("00-BHZ"), 4096);
        EXPECT_EQ(bh.log, "");
        ASSERT_GT(bh.samples.size(), 900u);
        EXPECT_NEAR(bh.start, hh.start - 1.995, 1e-6);
        const TFirFilter dec10 = create_builtin_firs()[0];
        for (size_t m = 0; m < bh.samples.size(); ++m) {
            double acc = 0;
            for (int k = 0; k < dec10.taps; ++k) {
                const long i = long(10 * m) - (dec10.taps - 1) + k;
                if (i >= 0 && size_t(i) < hh.samples.size())
                    acc += dec10.coefficients[size_t(k)] * hh.samples[size_t(i)];
            }
            ASSERT_NEAR(bh.samples[m], std::nearbyint(acc), 1.0) << m;
        }
    }
    for (const Stream& s : kStreams) {
        // The first delivery after the restart replaces the record left open.
        const std::vector<int> actions = st.store.actions_of(s.key);
        ASSERT_GT(actions.size(), first_run[s.key]) << s.key;
        const int next = actions[first_run[s.key]];
        EXPECT_TRUE(next == 3 || next == 4) << s.key << " " << next;
    }
    // The 512-byte records go on numbering.
    std::lock_guard<std::mutex> g(st.m);
    const std::vector<int> seq = sequences(st.network["00-HHZ"], 512);
    for (size_t i = 1; i < seq.size(); ++i)
        EXPECT_EQ(seq[i], seq[i - 1] + 1) << i;
    EXPECT_GT(seq.size(), sequences(network_before, 512).size());
}

// Files that must not be used: the table's changes between the runs, and
// what the station says about them.
TEST(Continuity, FilesThatMustNotBeUsed) {
    struct Case {
        const char* what;
        std::function<void(Station&, const std::string& dir)> change;
        int message; // 0: none
        std::string text;
        bool continues;
    };
    auto flip = [](const std::string& path, size_t record) {
        std::vector<uint8_t> f = read_all(path);
        size_t at = 0;
        for (size_t i = 0; i < record; ++i) {
            uint16_t length;
            std::memcpy(&length, f.data() + at + 6, 2);
            at += length;
        }
        f[at + 10] ^= 0x40;
        write_all(path, f);
    };
    const Case cases[] = {
        {"as it was written", [](Station&, const std::string&) {}, 114, "", true},
        {"another datalogger's file",
         [](Station&, const std::string& dir) {
             std::vector<uint8_t> f = read_all(dir + "/STAq");
             f[12] ^= 1; // the serial number
             std::vector<uint8_t> station(f.begin(), f.begin() + 48);
             seal_record(station);
             std::copy(station.begin(), station.end(), f.begin());
             write_all(dir + "/STAq", f);
         },
         0, "", false},
        {"the datalogger rebooted", [](Station& st, const std::string&) { st.sim->reboot(); }, 113,
         "1 V610 Reboot(s)", false},
        {"a byte flipped in the station record",
         [&](Station&, const std::string& dir) { flip(dir + "/STAq", 0); }, 410, "V610", false},
        {"a byte flipped in a later record: what comes before is used",
         [&](Station&, const std::string& dir) { flip(dir + "/STAq", 3); }, 410, "V610", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fresh_dir("cont-files");
        v610sim::SimConfig cfg;
        Station st(cfg, 20, [&](TCreateParameters& p) { p.continuity_name = dir + "/STA"; });
        ASSERT_TRUE(st.run_to_running());
        st.run_until([] { return false; }, 10);
        request_state(st.ctx, 0, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
        st.restart();
        c.change(st, dir);
        st.run_until([] { return false; }, 20); // a rebooted datalogger is silent a while
        {
            std::lock_guard<std::mutex> g(st.m);
            st.messages.clear();
        }
        ASSERT_TRUE(st.run_to_running());
        st.step(20);
        if (c.message) {
            EXPECT_TRUE(st.has_message(c.message, c.text));
        }
        EXPECT_EQ(st.has_message(114), c.continues); // "Continuity found"
        EXPECT_EQ(st.has_message(112), c.continues); // "Sequence resumes"
    }
}

// The statistics history of the thread file: used by a station made within a
// day of its writing, not by one made a day later.
TEST(Continuity, StatisticsHistoryOfTheThreadFile) {
    for (int minutes : {1439, 1440}) {
        SCOPED_TRACE(minutes);
        const std::string dir = fresh_dir("cont-stats");
        v610sim::SimConfig cfg;
        Station st(cfg, 20, [&](TCreateParameters& p) { p.continuity_name = dir + "/STA"; });
        ASSERT_TRUE(st.run_to_running());
        st.run_until([] { return false; }, 130); // two minutes of statistics
        request_state(st.ctx, 0, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
        request_state(st.ctx, 1, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 5));
        destroy_station_context(st.ctx);
        // The file keeps its time in whole seconds: one more second keeps
        // the minutes counted from it whole.
        st.clock.advance_ms(int64_t(minutes) * 60000 + 1000);
        st.ctx = create_station(st.params, &st.clock);
        TOperatingStatistics os;
        uint8_t e;
        get_station_state(st.ctx, e, &os);
        int32_t used;
        std::memcpy(&used, os.data() + kOsMinutesUsed, 4);
        if (minutes < 1440) {
            EXPECT_EQ(used, 60); // the history (with a day's minutes marked empty)
            EXPECT_EQ(st.ctx->stats.minutes_elapsed, 1440u);
        } else {
            EXPECT_EQ(used, 0);
        }
    }
}

namespace {

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for a line of the trail (read again as it grows).
bool trail_has(const std::string& path, const std::string& line, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(line, 0) == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// A process killed after its station stopped (the queue file written, the
// thread file not yet): a new process continues the data exactly, the
// archive record it left is replaced.
TEST(Continuity, ProcessKilledBetweenTheWrites) {
    const std::string dir = fresh_dir("cont-kill");
    const std::string archive = dir + "/archive", trail1 = dir + "/trail1",
                      trail2 = dir + "/trail2";
    for (const std::string& f : {archive, trail1, trail2})
        std::remove(f.c_str());
    v610sim::SimConfig cfg;
    cfg.base_port = 0; // the real clock: the child processes run in real time
    v610sim::Simulator sim(cfg);
    sim.start();
    auto args = [&](const std::string& trail, const char* mode) {
        return std::vector<std::string>{CONTINUITY_CHILD,
                                        sim.address(),
                                        std::to_string(sim.base_port()),
                                        dir + "/STA",
                                        archive,
                                        trail,
                                        "8",
                                        mode};
    };
    const pid_t first = spawn(args(trail1, "wait"));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(trail_has(trail1, "STOPPED", 90));
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The datalogger goes on meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t second = spawn(args(trail2, "end"));
    ASSERT_GT(second, 0);
    ::waitpid(second, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(trail_has(trail2, "M 114", 0)); // continuity found
    EXPECT_TRUE(trail_has(trail2, "M 112", 0)); // the sequence resumes
    EXPECT_FALSE(trail_has(trail2, "M 515", 0));
    const auto truth = sim.truth();
    sim.stop();
    ArchiveStore store;
    store.attach(archive);
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.key);
        const std::vector<uint8_t> a = store.concatenated(s.key);
        TMseedRecord r = mseed_read_all(a, 4096);
        EXPECT_EQ(r.log, "");
        ASSERT_GE(double(r.samples.size()), 14.0 * s.rate);
        EXPECT_TRUE(r.samples == truth_at(truth, s.channel, s.rate, r.start, r.samples.size()))
            << r.samples.size() << " samples from " << r.start;
        const std::vector<int> seq = sequences(a, 4096);
        for (size_t i = 1; i < seq.size(); ++i)
            EXPECT_EQ(seq[i], seq[i - 1] + 1) << i;
        // Replacements happened: a record was delivered again in its place.
        const std::vector<int> actions = store.actions_of(s.key);
        EXPECT_NE(
            std::find_if(actions.begin(), actions.end(), [](int x) { return x == 3 || x == 4; }),
            actions.end());
    }
}
