// Whole stations against the simulated datalogger: registration, token
// reading, the data port opened with state 10, and every channel's samples
// arriving in 512-byte records and in archive records, checked with libmseed
// against the samples the datalogger generated.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "lib610/libclient.h"
#include "lib610/libdatalink.h"
#include "lib610/libfilters.h"
#include "lib610/libnetserv.h"
#include "lib610/libseed.h"
#include "lib610/libstrucs.h"
#include "tests/lib610/data/archive_store.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/station_rig.h"
#include "tools/v610sim/v610sim.h"

using namespace lib610;
using namespace lib610_test;

namespace {

void run_station(const v610sim::SimConfig& cfg, int seconds, bool faults = false,
                 uint8_t interface_kind = kInterfaceUdp) {
    Station st(cfg);
    st.reg.interface_kind = interface_kind;
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120)) << int(st.state());
    ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30)) << int(st.state());
    if (interface_kind == kInterfaceTcp) {
        EXPECT_EQ(st.sim->registered_client(2).rfind("tcp ", 0), 0u)
            << st.sim->registered_client(2);
    }
    st.run_until([] { return false; }, seconds);
    {
        // The LCQ list carries the channels' counters.
        std::lock_guard<TContextLock> g(st.ctx->context_lock);
        std::vector<TLcqListEntry> list = fill_lcq_list(*st.ctx);
        add_lcq_counters(*st.ctx, list);
        ASSERT_GE(list.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_GT(list[i].values[0], 0) << list[i].channel; // records handed to the archive
            EXPECT_GE(list[i].values[1], 0) << list[i].channel;
            if (list[i].channel == "FHZ") {
                EXPECT_GT(list[i].values[5], 0); // archive records started
            }
        }
    }
    request_state(st.ctx, 9, 0);
    st.step(20);
    std::lock_guard<std::mutex> g(st.m);
    const auto truth = st.sim->truth();
    struct Stream {
        const char* key;
        int channel, rate;
    };
    const Stream streams[] = {
        {"00-HHZ", 1, 100}, {"00-HHN", 2, 100}, {"00-HHE", 3, 100}, {"10-FHZ", 1, 1000}};
    for (const Stream& s : streams) {
        ASSERT_TRUE(st.network.count(s.key)) << s.key;
        TMseedRecord r = mseed_read_all(st.network[s.key], 512);
        EXPECT_EQ(r.log, "") << s.key;
        ASSERT_GT(r.samples.size(), size_t(s.rate * seconds / 2)) << s.key;
        const std::vector<int32_t> want =
            truth_of(truth, s.channel, s.rate, r.start, r.samples.size());
        EXPECT_TRUE(r.samples == want) << s.key << " " << r.samples.size() << " samples";
        // Consecutive records join without a gap or an overlap.
        const auto& t = st.starts[s.key];
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_GT(t[i], t[i - 1]) << s.key;
        TMseedRecord a = mseed_read_all(st.store.concatenated(s.key), 4096);
        EXPECT_EQ(a.log, "") << s.key;
        const size_t n = std::min(a.samples.size(), r.samples.size());
        EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + long(n), r.samples.begin()))
            << s.key;
    }
    for (const auto& msg : st.messages)
        EXPECT_NE(msg.first, 515) << msg.second;
    const v610sim::DataPortCounters dc = st.sim->data_counters(0);
    if (faults) {
        EXPECT_GT(dc.resent, 0u); // packets were lost and sent again
        EXPECT_GT(uint32_t(cfg.data_seq_start) + dc.generated, 65536u); // the sequence wrapped
    }
}

} // namespace

TEST(StationData, EveryChannelArrivesExactly) {
    v610sim::SimConfig cfg;
    run_station(cfg, 30);
}

TEST(StationData, EveryChannelArrivesExactlyThroughTheTunnel) {
    v610sim::SimConfig cfg;
    run_station(cfg, 30, false, kInterfaceTcp);
}

TEST(StationData, ExactlyOnceUnderPacketFaultsAcrossTheWrap) {
    v610sim::SimConfig cfg;
    cfg.data_seq_start = 65500;
    cfg.faults = "data:drop=10,dup=10,reorder=10;seed=5";
    run_station(cfg, 40, true);
}

// However a running station ends, every sample it took reaches both the
// 512-byte records and the archive, and every archive record delivered open
// is closed.
TEST(StationData, EveryWayOfStoppingFlushes) {
    enum class Way { zero_then_one, one, destroy };
    for (Way way : {Way::zero_then_one, Way::one, Way::destroy}) {
        SCOPED_TRACE(int(way));
        v610sim::SimConfig cfg;
        // Every stream is archived at once: each record delivered open.
        Station st(cfg, 1000);
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120)) << int(st.state());
        ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30));
        st.run_until([] { return false; }, 25.5);
        const double last = st.last_data_time;
        switch (way) {
        case Way::zero_then_one:
            request_state(st.ctx, 0, 27);
            ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
            request_state(st.ctx, 1, 27);
            ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 5));
            break;
        case Way::one:
            request_state(st.ctx, 1, 27);
            ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 5));
            break;
        case Way::destroy:
            destroy_station_context(st.ctx);
            break;
        }
        ASSERT_GT(last, 0);
        for (const char* key : {"00-HHZ", "10-FHZ"}) {
            SCOPED_TRACE(key);
            const int rate = key[3] == 'H' ? 100 : 1000;
            std::vector<uint8_t> net;
            {
                std::lock_guard<std::mutex> g(st.m);
                net = st.network[key];
            }
            TMseedRecord r = mseed_read_all(net, 512);
            TMseedRecord a = mseed_read_all(st.store.concatenated(key), 4096);
            EXPECT_EQ(a.log, "");
            ASSERT_FALSE(r.samples.empty());
            // The last second taken is in the records, and in the archive.
            EXPECT_GE(r.start + double(r.samples.size()) / rate, last + 1 - 1e-6);
            EXPECT_TRUE(a.samples == r.samples) << a.samples.size() << " " << r.samples.size();
            const std::vector<int> actions = st.store.actions_of(key);
            ASSERT_FALSE(actions.empty());
            EXPECT_TRUE(actions.back() == 4 || actions.back() == 1) << actions.back();
        }
    }
}

// With flooding on, the status poll is armed again by the data
// acknowledgements, so it keeps its interval while the data flows.
TEST(StationData, AcknowledgementsArmTheStatusPoll) {
    v610sim::SimConfig cfg;
    cfg.persona = {"dp0 2 0001"}; // flooding
    Station st(cfg);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120)) << int(st.state());
    ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30));
    const double from = st.sim->datalogger_time();
    st.run_until([] { return false; }, 61);
    int polls = 0;
    for (const auto& e : st.sim->request_log())
        polls += e.code == 31 && e.time > from;
    EXPECT_GE(polls, 5); // every 10 s, not every 40 s
    EXPECT_LE(polls, 7);
}

// The datalogger's packet memory overflows between the window start the
// station read and its open request, so the packet the window waits for is
// gone: the station moves on to the oldest packet the datalogger holds,
// says how many were lost, and takes the data from there.
TEST(StationData, WindowMovesOnWhenTheDataloggerLostItsStart) {
    v610sim::SimConfig cfg;
    // The smallest packet memory (1/256 of 8 MB) and twelve streams: six
    // channels at 100 and 1,000 samples per second.
    cfg.persona = {"dp0 4 0001", "dp0 20 00A000A000A000A000A000A0"};
    Station st(cfg);
    // The memory fills before the station registers.
    st.sim_clock->advance(std::chrono::seconds(15));
    st.clock.advance_ms(15000);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120)) << int(st.state());
    // Held open: the datalogger drops the window's start before the open request.
    st.run_until([] { return false; }, 5);
    ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30));
    ASSERT_TRUE(st.run_until(
        [&] {
            std::lock_guard<std::mutex> g(st.m);
            for (auto& m : st.messages)
                if (m.first == 108 && m.second.find("lost in the datalogger") != std::string::npos)
                    return true;
            return false;
        },
        30));
    st.run_until([] { return false; }, 20);
    EXPECT_EQ(st.state(), 10);
    request_state(st.ctx, 9, 0);
    st.step(20);
    std::lock_guard<std::mutex> g(st.m);
    const auto truth = st.sim->truth();
    // Every record holds the generated samples at its time; the records of
    // the last 15 s follow each other without a gap.
    const std::vector<uint8_t>& recs = st.network["00-HHZ"];
    ASSERT_GE(recs.size(), 512u * 5);
    double covered = 0, end = 0;
    for (size_t off = 0; off < recs.size(); off += 512) {
        TMseedRecord r = mseed_read(recs.data() + off, 512);
        EXPECT_EQ(r.log, "");
        EXPECT_TRUE(r.samples == truth_at(truth, 1, 100, r.start, r.samples.size())) << off / 512;
        covered = std::fabs(r.start - end) < 1e-6 ? covered + r.samples.size() / 100.0
                                                  : r.samples.size() / 100.0;
        end = r.start + r.samples.size() / 100.0;
    }
    EXPECT_GE(covered, 15.0);
}

// Packets the datalogger loses on the way while later ones arrive: each is
// asked for again once the acknowledgement that shows the hole has had its
// time-out (1 s here) and sent again well before the datalogger's own resend
// time-out (2 s), so a packet whose resend is lost too does not hold the
// window for the doubled time-outs. Read from the datalogger's trail of the
// packets it sent.
TEST(StationData, ALostPacketIsAskedForBeforeTheDataloggersResendTimeout) {
    v610sim::SimConfig cfg;
    cfg.faults = "data:drop=10;seed=5";
    // Six channels at 1,000 samples per second: many packets each second.
    cfg.persona = {"dp0 20 008000800080008000800080"};
    cfg.data_log_file = testing::TempDir() + "lost_packets_data.log";
    Station st(cfg);
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 60);
    const double running_until = st.sim->datalogger_time();
    request_state(st.ctx, 9, 0);
    st.step(20);
    struct Send {
        double time;
        uint32_t seq;
        bool dropped;
    };
    std::vector<Send> sends;
    FILE* f = std::fopen(cfg.data_log_file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        double t;
        int port;
        unsigned seq, record;
        char kind[16], fault[16];
        if (std::sscanf(line, "%lf %d %u %u %15s %15s", &t, &port, &seq, &record, kind, fault) == 6)
            sends.push_back({t, seq, std::string(fault) == "drop"});
    }
    std::fclose(f);
    std::remove(cfg.data_log_file.c_str());
    // The request leaves 1.1 s after the hole is seen (a later packet
    // arrives); 0.2 s more for the ticks on either side.
    constexpr double kBound = 1.3;
    int checked = 0;
    std::map<uint32_t, bool> seen;
    for (size_t i = 0; i < sends.size(); ++i) {
        const Send& lost = sends[i];
        if (seen[lost.seq]) continue;
        seen[lost.seq] = true;
        if (!lost.dropped) continue;
        // When the hole showed: the next packet after it that arrived.
        double hole = -1, again = -1;
        for (size_t j = i + 1; j < sends.size(); ++j) {
            if (hole < 0 && !sends[j].dropped && sends[j].seq != lost.seq &&
                uint16_t(sends[j].seq - lost.seq) < 128)
                hole = sends[j].time;
            if (again < 0 && sends[j].seq == lost.seq) again = sends[j].time;
        }
        if (hole < 0 || hole + kBound > running_until) continue; // the run ended first
        ++checked;
        EXPECT_TRUE(again >= 0 && again - hole <= kBound)
            << "packet " << lost.seq << " lost at " << lost.time << ", sent again at " << again;
    }
    EXPECT_GT(checked, 20);
}

TEST(StationData, DecimatedChannelsFromTheTokens) {
    v610sim::SimConfig cfg;
    Station st(cfg);
    // Two derived channels: 10 sps from the 100-sps channel 1 (queue 0), and
    // 1 sps from that, both through DEC10 (filter 0).
    std::vector<uint8_t> image = st.sim->token_image(0);
    auto lcq = [&](const char* name, uint8_t number, uint8_t source_lcq, int16_t rate) {
        const uint8_t t[] = {128,
                             17,
                             '0',
                             '0',
                             uint8_t(name[0]),
                             uint8_t(name[1]),
                             uint8_t(name[2]),
                             number,
                             0,
                             0,
                             0x40,
                             0,
                             0x04,
                             0,
                             uint8_t(rate >> 8),
                             uint8_t(rate),
                             source_lcq,
                             0};
        image.insert(image.end(), t, t + sizeof t);
    };
    lcq("BHZ", 4, 0, 10);
    lcq("LHZ", 5, 4, 1);
    st.sim->set_token_image(0, image);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120)) << int(st.state());
    ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30));
    st.run_until([] { return false; }, 90);
    request_state(st.ctx, 9, 0);
    st.step(20);
    std::lock_guard<std::mutex> g(st.m);
    TMseedRecord hh = mseed_read_all(st.network["00-HHZ"], 512);
    TMseedRecord bh = mseed_read_all(st.network["00-BHZ"], 512);
    TMseedRecord lh = mseed_read_all(st.network["00-LHZ"], 512);
    EXPECT_EQ(bh.log, "");
    EXPECT_EQ(lh.log, "");
    ASSERT_GT(hh.samples.size(), 5000u);
    ASSERT_GT(bh.samples.size(), 500u);
    ASSERT_GT(lh.samples.size(), 50u);
    EXPECT_NEAR(bh.start, hh.start - 1.995, 1e-6);
    EXPECT_NEAR(lh.start, hh.start - 1.995 - 19.95, 1e-6);
    const TFirFilter dec10 = create_builtin_firs()[0];
    auto decimate = [&](const std::vector<double>& x) {
        std::vector<double> y;
        for (size_t m = 0; m < x.size(); m += 10) {
            double acc = 0;
            for (int k = 0; k < dec10.taps; ++k) {
                const long i = long(m) - (dec10.taps - 1) + k;
                if (i >= 0) acc += dec10.coefficients[size_t(k)] * x[size_t(i)];
            }
            y.push_back(std::nearbyint(acc));
        }
        return y;
    };
    std::vector<double> x(hh.samples.begin(), hh.samples.end());
    const std::vector<double> b = decimate(x);
    const std::vector<double> l = decimate(b);
    for (size_t i = 0; i < bh.samples.size() && i < b.size(); ++i)
        EXPECT_NEAR(bh.samples[i], b[i], 1.0) << i;
    for (size_t i = 0; i < lh.samples.size() && i < l.size(); ++i)
        EXPECT_NEAR(lh.samples[i], l[i], 1.0) << i;
}

namespace {

int connect_from(uint32_t from, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whatever arrives within the station time `seconds` while the station runs.
std::vector<uint8_t> drain(Station& st, int fd, double seconds) {
    std::vector<uint8_t> got;
    for (int i = 0; i < int(seconds * 10); ++i) {
        st.step();
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            uint8_t buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.insert(got.end(), buf, buf + n);
        }
    }
    return got;
}

} // namespace

TEST(StationData, NetServClientsInAndOutOfRangeAndASlowOne) {
    v610sim::SimConfig cfg;
    Station st(cfg);
    std::vector<uint8_t> ring(196 * 512);
    TNetServParams p;
    p.port = 0xFFFF;
    p.ring_size = 196;
    p.ring = ring.data();
    p.bind_address = 0x7F000001;
    p.range_count = 1;
    p.ranges[0] = {0x7F000005, 0x7F000005};
    auto server = start_netserv(p);
    ASSERT_TRUE(server);
    st.netserv = server.get();
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 120));
    ASSERT_EQ(request_state(st.ctx, 10, 0), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 30));
    st.run_until([] { return false; }, 5);

    // Outside the permitted range: closed without a record.
    int outside = connect_from(0x7F000006, server->port());
    ASSERT_GE(outside, 0);
    EXPECT_TRUE(drain(st, outside, 2).empty());
    close(outside);

    // A client that reads nothing: the station goes on making records.
    int slow = connect_from(0x7F000005, server->port());
    ASSERT_GE(slow, 0);
    int small = 2048;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int before = st.records_made;
    st.run_until([] { return false; }, 60);
    EXPECT_EQ(st.state(), 10);
    EXPECT_GT(st.records_made - before, 200);
    linger lg{1, 0};
    setsockopt(slow, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(slow);
    st.step(10);

    // A client in range gets whole records that decode to the generated samples.
    int good = connect_from(0x7F000005, server->port());
    ASSERT_GE(good, 0);
    std::vector<uint8_t> got = drain(st, good, 20);
    // The server's thread sends what the ring holds in its own time: the
    // records made meanwhile are awaited (the bound only guards against a hang).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (got.size() < 512u * 20 && std::chrono::steady_clock::now() < bound) {
        pollfd p{good, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        uint8_t buf[8192];
        const ssize_t n = recv(good, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    close(good);
    stop_netserv(server);
    st.netserv = nullptr;
    ASSERT_GE(got.size(), 512u * 20);
    got.resize(got.size() / 512 * 512);
    // Split the stream by channel and check each against the truth.
    std::map<std::string, std::vector<uint8_t>> by;
    for (size_t off = 0; off < got.size(); off += 512)
        by[std::string(reinterpret_cast<char*>(got.data() + off + 13), 5)].insert(
            by[std::string(reinterpret_cast<char*>(got.data() + off + 13), 5)].end(),
            got.begin() + long(off), got.begin() + long(off + 512));
    const auto truth = st.sim->truth();
    ASSERT_TRUE(by.count("00HHZ"));
    for (size_t off = 0; off < by["00HHZ"].size(); off += 512) {
        TMseedRecord r = mseed_read(by["00HHZ"].data() + off, 512);
        EXPECT_EQ(r.log, "");
        EXPECT_TRUE(r.samples == truth_at(truth, 1, 100, r.start, r.samples.size())) << off / 512;
    }
}

// A journal that cannot be opened leaves the station running, but its
// acknowledgements are then no longer crash-safe: the operator is told which
// file and why, and a journal that opens says nothing.
TEST(StationData, AJournalThatCannotBeOpenedIsReported) {
    char dir_template[] = "/tmp/journalXXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    struct Case {
        const char* what;
        std::string journal;
        bool reported;
    };
    const Case cases[] = {
        {"a journal in a missing folder", dir + "/missing/TEST.jn", true},
        {"a journal that opens", dir + "/TEST.jn", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v610sim::SimConfig cfg;
        Station st(cfg, 20, [&](TCreateParameters& p) { p.journal_name = c.journal; });
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.run_to_running()); // with or without its journal
        bool reported = false;
        {
            std::lock_guard<std::mutex> g(st.m);
            for (const auto& m : st.messages)
                reported = reported || (m.first == 408 &&
                                        m.second.find("no packet journal") != std::string::npos &&
                                        m.second.find(c.journal) != std::string::npos);
        }
        EXPECT_EQ(reported, c.reported);
    }
    std::filesystem::remove_all(dir);
}
