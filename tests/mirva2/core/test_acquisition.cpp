// Stations started, run and stopped through Mirva2's core against simulated
// dataloggers, as the window's buttons and the UI timer drive them.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <set>
#include <thread>

#include "mirva2/archive/allocdisk.h"
#include "mirva2/core/corvenn.h"
#include "platform/msgbox.h"

// The web server's state as this test's stand-in server keeps it (the test
// does not link the web server module).
namespace mirva2 {
// Holds the port so that stop can name the same server that start opened. The life cycle hands the
// pointer back and the log reads nothing else from it.
struct TWebContext {
    uint16_t port = 0;
};
} // namespace mirva2
using mirva2::TWebContext;

// A stand-in for the web server module, recording what the life cycle asks.
struct WebServerLog {
    std::vector<std::string> calls;
    // The hooks are static functions with no object of their own, so they find the running test's
    // log through this one pointer. It is returned by reference so that the fixture can set and
    // clear it. It is null outside an Acquisition fixture, and a hook called then would
    // dereference null.
    static WebServerLog*& current() {
        static WebServerLog* log = nullptr;
        return log;
    }
    // Opens no socket: it files the request and returns a heap context that stop deletes. Ports
    // such as 8123 in the tests are therefore never really bound by a web server.
    static TWebContext* start(TStationRecord& s, uint16_t port) {
        current()->calls.push_back("start " + s.tab_name + " " + std::to_string(port));
        return new TWebContext{port};
    }
    // The port is read for the log before the context is deleted. The pointer comes by reference,
    // so the caller's copy is nulled and cannot be stopped twice.
    static void stop(TStationRecord& s, TWebContext*& ctx) {
        current()->calls.push_back("stop " + s.tab_name + " " + std::to_string(ctx->port));
        delete ctx;
        ctx = nullptr;
    }
    static void advertise(TStationRecord& s) {
        current()->calls.push_back("advertise " + s.tab_name);
    }
    // Compares the whole entry, so "start ABC_1 8123" does not match a start on port 8124. It says
    // that a call was made, not when or how often.
    bool saw(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
};

// The life cycle with the stand-in web server.
class Acquisition : public AcquisitionBase {
  protected:
    // Destroyed before the base class destructor runs, which is why the derived destructor has to
    // end the stations itself.
    WebServerLog web;
    // The base constructor has already emptied the hooks, so they are set here afterwards. The log
    // pointer goes first because each hook uses it without a check.
    Acquisition() {
        WebServerLog::current() = &web;
        web_hooks().start_web_server = &WebServerLog::start;
        web_hooks().stop_web_server = &WebServerLog::stop;
        web_hooks().advertise_web_server = &WebServerLog::advertise;
    }
    // Ending stations can call the stop hook, which writes to the log, so it must happen while the
    // log and its pointer still exist. The base destructor calls end_stations again, and that call
    // returns at once because ended_ is set.
    ~Acquisition() override {
        end_stations();
        WebServerLog::current() = nullptr;
    }
};

namespace {

void advertise_netserv(v610sim::SimConfig& c) {
    c.netserv_ports[0] = 0xFFFF; // the system chooses the port
}

} // namespace

// Follows three stations from Start All to Stop All, each with its own simulator and simulated
// clock. The same indices are used for the names, the station table and the simulators, so the
// stations must be added in this order.
TEST_F(Acquisition, StartAllStaggersRunsDeliversAndStopAllTearsDown) {
    const char* names[] = {"ABC_1", "DEF_1", "GHI_1"};
    for (const char* name : names)
        ASSERT_GE(add_sim_station(name, add_sim(advertise_netserv)), 0);
    view.selected = 0;
    // Collects message boxes from here on; the check after the start expects none for three
    // stations with valid settings.
    platform::MessageCapture boxes;

    // The first station is started inside this call, while view.tick is still 0. The UI timer
    // starts the others during ticks 5 and 10, and the view notes the tick number each time.
    start_all(view);
    ASSERT_TRUE(
        run_until([&] { return handled(0) == 10 && handled(1) == 10 && handled(2) == 10; }, 900));
    // Started 5 ticks apart, in table order.
    EXPECT_EQ(view.started_at_tick, (std::map<int, int>{{0, 0}, {1, 5}, {2, 10}}));
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_FALSE(view.remove_enabled);

    // Each station's NetServ server delivers its records.
    std::vector<std::unique_ptr<RecordClient>> clients;
    for (int i = 0; i < 3; ++i) {
        TStationRecord& s = *globals().table.at(i);
        EXPECT_EQ(s.netserv_base_port, 0xFFFF); // the advertised port, written back
        EXPECT_EQ(platform::TIniFile(station_ini_of(s)).read_string("ports", "netserv", ""),
                  "65535");
        ASSERT_TRUE(s.netserv[0].server) << names[i];
        // Connects to the port the server really listens on. The advertised value 0xFFFF only asks
        // for a port chosen by the system, so netserv_base_port cannot be used here.
        clients.push_back(std::make_unique<RecordClient>(s.netserv[0].server->port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Polled once before each tick. It stops at the first client with fewer than 8 records (4096
    // bytes), so later clients are not read in that pass; their data stays in the sockets until a
    // later one.
    auto enough = [&] {
        for (auto& c : clients) {
            c->take();
            if (c->records() < 8) return false;
        }
        return true;
    };
    ASSERT_TRUE(run_until(enough, 600));
    const std::set<std::string> channels = {"HHZ", "HHN", "HHE", "FHZ"};
    for (auto& c : clients)
        for (size_t r = 0; r < c->records(); ++r) {
            // The station field of the record header is five characters wide, so the four-letter
            // name is padded with a space.
            EXPECT_EQ(c->station(r), "DEMO ");
            EXPECT_TRUE(channels.count(c->channel(r))) << c->channel(r);
        }
    for (int i = 0; i < 3; ++i) {
        TStationRecord& s = *globals().table.at(i);
        // The station's own thread is still running and updates these fields, so they are read
        // under its lock.
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        // The newest data time is the datalogger's time, in seconds since 2000.
        EXPECT_GE(s.newest_data_time, v610sim::kDefaultFakeStartTime);
        // The two waits above allow at most 900 + 600 ticks of 100 ms, or 150 s of simulated time.
        // An hour's margin thus accepts any ordinary delay but rejects a time counted from 1970,
        // which would be 946684800 s too large.
        EXPECT_LT(s.newest_data_time, v610sim::kDefaultFakeStartTime + 3600);
        EXPECT_GE(s.newest_data_microseconds, 0);
        EXPECT_LT(s.newest_data_microseconds, 1000000);
        EXPECT_EQ(s.network_station, "XX-DEMO");
        EXPECT_GT(s.newest_message_filed, 0u);
        // The blocks the library announced were copied.
        EXPECT_TRUE(s.config_present & 2) << names[i];
        EXPECT_TRUE(s.status_present & 1) << names[i];
    }

    stop_all(view);
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));
    for (int i = 0; i < 3; ++i) {
        TStationRecord& s = *globals().table.at(i);
        EXPECT_TRUE(sim_saw(*sims[size_t(i)], 18)) << "de-registration of " << names[i];
        EXPECT_EQ(sims[size_t(i)]->registered_client(2), "");
        // Goes through every slot, including those that never had a server: neither a server nor
        // stored records may outlast the teardown.
        for (const TNetServSlot& slot : s.netserv) {
            EXPECT_FALSE(slot.server);
            EXPECT_TRUE(slot.ring.empty());
        }
        EXPECT_EQ(s.handled_state, 0);
        EXPECT_TRUE(view.saw("state " + std::to_string(i) + " 1"));
    }
    // Gives the UI timer one more pass that begins with no context left, after which removing a
    // station must be offered again.
    tick();
    EXPECT_TRUE(view.remove_enabled);
}

TEST_F(Acquisition, RunningStationArchivesItsRecordsInItsDataFiles) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("ARC_1", sim, {"comlink totaldisk 32", "comlink filemax 65536"}), 0);
    TStationRecord& s = *globals().table.at(0);
    // The operator allocated 32 MB: 512 empty files of 64 KiB.
    mirva2::TDiskAllocation alloc;
    // The directories come from the station's own settings, so the files are allocated where the
    // station will look for them when it starts.
    alloc.data_dir = s.archive.settings.data_dir;
    alloc.index_dir = s.archive.settings.index_dir;
    fs::create_directories(alloc.data_dir);
    ASSERT_TRUE(mirva2::start_disk_allocation(alloc, 32, {}));
    ASSERT_EQ(alloc.file_size, 65536u);
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    // Checked before the first tick: the start has counted all 512 files and no stream has taken
    // one yet.
    EXPECT_EQ(s.archive.free_files, 512u);
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    // The condition is never true, so all 150 ticks run; the false result is expected and ignored.
    run_until([] { return false; }, 150); // 15 s of data
    stop_acquisition(0, true, view);
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));

    // Stop flushed every stream: data files of 4096-byte records of the
    // station, and their index files.
    int data_files = 0, index_files = 0;
    for (const auto& e : fs::directory_iterator(s.archive.settings.data_dir)) {
        const std::string name = e.path().filename().string();
        // Files not yet taken by a stream keep their EF names and hold no records, so they are
        // passed over.
        if (name.rfind("DT", 0) != 0) continue;
        ++data_files;
        std::ifstream f(e.path(), std::ios::binary);
        char header[20] = {};
        // The first 20 bytes are enough: in the record's fixed header the quality letter is at
        // offset 6 and the station name at offsets 8 to 12.
        f.read(header, sizeof header);
        EXPECT_EQ(std::string(header + 8, 5), "DEMO ") << name;
        EXPECT_EQ(header[6], 'D') << name;
    }
    // Adds the comparison as 0 or 1, which counts the names that begin with DI. Each data file has
    // one such index, so the two counts must agree.
    for (const auto& e : fs::directory_iterator(s.archive.settings.index_dir))
        index_files += e.path().filename().string().rfind("DI", 0) == 0;
    EXPECT_GE(data_files, 3); // one per stream that made a record
    EXPECT_EQ(index_files, data_files);
    std::lock_guard<std::recursive_mutex> lock(s.station_lock);
    EXPECT_TRUE(s.archive.archive_pool.buffers.empty()); // the pools went with the teardown
}

TEST_F(Acquisition, StartAllWithEveryStationRunningDoesNothing) {
    // A web-only station has a context without a datalogger.
    dir.station("WEB_1", "Mirva", {"comlink webonly 1", "ports webserv 8123"});
    ASSERT_EQ(add_station("WEB_1"), 0);
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    // Forgets what the view was asked during the start, so that an empty trail below speaks for
    // start_all alone.
    view.trail.clear();
    start_all(view);
    EXPECT_TRUE(view.trail.empty());
    // With nothing to start, the flag must not stay set for the UI timer to act on in later ticks.
    EXPECT_FALSE(globals().start_all);
}

TEST_F(Acquisition, WebOnlyStationHasContextAndWebServerButNoRegistration) {
    // The station never contacts this simulator. It is there so that its request log can prove the
    // absence of a registration, and it advertises a NetServ port that must have no effect either.
    v610sim::Simulator& sim = add_sim(advertise_netserv);
    ASSERT_EQ(add_sim_station("WEB_1", sim,
                              {"comlink webonly 1", "ports webserv 8123", "ports netserv 7000"}),
              0);
    view.selected = 0;
    show_connection_page(view);
    EXPECT_TRUE(view.values.web_only);
    ASSERT_TRUE(start_acquisition(view));
    TStationRecord& s = *globals().table.at(0);
    EXPECT_TRUE(s.has_context());
    EXPECT_TRUE(web.saw("start WEB_1 8123"));
    for (const TNetServSlot& slot : s.netserv)
        EXPECT_FALSE(slot.server);
    // Lets 3 s of simulated time pass, so that a registration made by mistake would have reached
    // the log before the check.
    run_until([] { return false; }, 30);
    EXPECT_FALSE(sim_saw(sim, 16));

    // Closing is refused while it runs; Remove Station is not offered.
    platform::MessageCapture boxes;
    // Nothing is selected beforehand, so finding station 0 selected afterwards shows that
    // close_query itself brought up the station that blocks closing.
    view.selected = -1;
    EXPECT_FALSE(close_query(view));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Station WEB_1 is active"});
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.page, kPageConnection);
    EXPECT_FALSE(view.remove_enabled);

    // Stop asks for state 1 at once.
    stop_acquisition(0, false, view);
    EXPECT_EQ(view.page, kPageOverview);
    ASSERT_TRUE(run_until([] { return no_context(); }, 100));
    EXPECT_TRUE(web.saw("stop WEB_1 8123"));
    EXPECT_FALSE(sim_saw(sim, 18));
    EXPECT_TRUE(close_query(view));
}

TEST_F(Acquisition, AdvertisedPortsRestartTheServersAndAreWrittenBack) {
    // Advertises a web port that differs from the configured 8123 and a NetServ port where none is
    // configured. One server therefore has to be restarted and the other started for the first
    // time.
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) {
        c.netserv_ports[0] = 0xFFFF;
        c.web_ports[0] = 8124;
    });
    ASSERT_EQ(add_sim_station("ABC_1", sim, {"ports webserv 8123"}), 0);
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    TStationRecord& s = *globals().table.at(0);
    EXPECT_TRUE(web.saw("start ABC_1 8123"));
    EXPECT_FALSE(s.netserv[0].server); // [ports] netserv is 0
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    EXPECT_TRUE(web.saw("stop ABC_1 8123"));
    EXPECT_TRUE(web.saw("start ABC_1 8124"));
    EXPECT_TRUE(web.saw("advertise ABC_1"));
    ASSERT_TRUE(s.netserv[0].server);
    // The server has a real port, while station.ini keeps the advertised 65535 and not the port
    // the system chose. The next run can thus ask for a free port again.
    EXPECT_NE(s.netserv[0].server->port(), 0);
    platform::TIniFile ini(station_ini_of(s));
    EXPECT_EQ(ini.read_string("ports", "netserv", ""), "65535");
    EXPECT_EQ(ini.read_string("ports", "webserv", ""), "8124");
    EXPECT_EQ(ini.read_string("main", "network", ""), "XX");
}

TEST_F(Acquisition, PingOnlyContextReturnsToIdleWithoutRegistering) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("ABC_1", sim), 0);
    view.selected = 0;
    show_connection_page(view);
    platform::MessageCapture boxes;
    ping_station(view);
    TStationRecord& s = *globals().table.at(0);
    EXPECT_TRUE(s.has_context());
    EXPECT_TRUE(s.ping_only);
    ASSERT_TRUE(run_until([] { return no_context(); }, 300));
    EXPECT_TRUE(sim_saw(sim, 56));
    EXPECT_FALSE(sim_saw(sim, 16));
    bool answered = false;
    // The view files each ping as "ping " followed by the result text. A text ending in s counts
    // as an answer; an empty one leaves a trailing space and does not.
    for (const std::string& t : view.trail)
        answered |= t.rfind("ping ", 0) == 0 && t.back() == 's' && t != "ping ";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(Acquisition, StatesLeftAndReachedAgainBetweenTwoTicksAreAChange) {
    dir.station("ABC_1", "Mirva");
    ASSERT_EQ(add_station("ABC_1"), 0);
    view.selected = 0;
    TStationRecord& s = *globals().table.at(0);
    lib610::TStationContext* ctx = nullptr;
    // The context is made directly through the library, without the core's start or ping, so no
    // datalogger is involved and the test alone decides which further states are reported.
    ASSERT_EQ(lib610::create_station_context(ctx, s.create), 0);
    s.context = ctx;
    s.ping_only = true;
    // The station thread's first news (state 0) is no change.
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(s.has_context());
    // A ping answered within one tick: 0, 2 and 0 again before the timer looks.
    lib610::TStateNews n;
    n.kind = lib610::kNewsState;
    n.value = 2;
    on_station_news(s, n);
    n.value = 0;
    // Both reports arrive before the next tick, so the timer finds the same state 0 it has already
    // seen. Comparing old and new values would miss the ping, and the context would never be
    // ended.
    on_station_news(s, n);
    ASSERT_TRUE(run_until([] { return no_context(); }, 50));
    EXPECT_TRUE(view.saw("state 0 1"));
}

TEST_F(Acquisition, PointOfContactReachesTheWaitingStationThroughTheUiTimer) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DYN_1", sim, {"connopts dynip 1"}), 0);
    // A copy of the library's hooks, put back at the end of the test because the replacement below
    // refers to the local counter.
    const TPocReceiverHooks library = poc_receiver_hooks();
    int stops = 0;
    poc_receiver_hooks().stop_poc_receiver = [&](void*) { ++stops; };
    // Returns the address of a static variable as a handle that is not null; no socket is opened,
    // and the test delivers the announcements itself.
    poc_receiver_hooks().start_poc_receiver = [](uint16_t, auto) -> void* {
        static int receiver;
        return &receiver;
    };
    globals().poc_port = 2254;
    apply_poc_settings();
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    ASSERT_TRUE(run_until([&] { return handled(0) == 13; }, 100)); // waiting for its datalogger
    TPocReport r;
    // The 64-bit serial number is split with its low half first: 0x0000000100000002 would give
    // serial[0] = 2 and serial[1] = 1.
    r.serial[0] = uint32_t(v610sim::kDefaultSerial);
    r.serial[1] = uint32_t(v610sim::kDefaultSerial >> 32);
    r.address = 0x7F000002; // 127.0.0.2
    r.base_port = sim.base_port();
    TPocReport other = r;
    // Flipping the lowest bit gives a serial number that is certain to differ, whatever the
    // simulator's default is.
    other.serial[0] ^= 1;
    // The receiver's thread only queues; the announcement for another
    // datalogger is ignored, this one's address is taken by the UI timer.
    std::thread([&] {
        // The foreign announcement is queued first, so it has to be skipped without holding up the
        // one behind it. Joining the thread makes sure both are queued before the next tick.
        on_poc_received(0, other);
        on_poc_received(0, r);
    }).join();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    TStationRecord& s = *globals().table.at(0);
    bool announced = false;
    {
        // The block ends the lock before the ticks that follow, since the station's thread may
        // need it to make progress.
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        for (const auto& m : s.message_ring)
            announced |= m.code == 210 && m.suffix.find("127.0.0.2:") == 0;
    }
    EXPECT_TRUE(announced);

    // A failed receiver socket: the message, and the receiver stopped by the UI thread.
    platform::MessageCapture boxes;
    // A nonzero first argument reports a failure, and the report's contents do not matter. The
    // message is expected after the tick, because it is the UI thread that shows it and stops the
    // receiver.
    std::thread([] { on_poc_received(1, TPocReport{}); }).join();
    tick();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"POC Receiver Connection Reset, Terminated"});
    EXPECT_EQ(stops, 1);
    poc_receiver_hooks() = library;
}

TEST_F(Acquisition, LibrarysReceiverHandsTheAnnouncedAddressToTheWaitingStation) {
    v610sim::Simulator& sim = add_sim();
    // The station knows no address of its datalogger: it waits for an announcement.
    ASSERT_EQ(add_sim_station("DYN_1", sim, {"connopts dynip 1", "comlink v610eth 0.0.0.0"}), 0);
    uint16_t port = 0;
    {
        // A free UDP port for the receiver.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The zeroed address leaves the port to the system, and getsockname reads back which one
        // it chose. The socket is closed before the receiver starts, as the receiver has to bind
        // the same port.
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    globals().poc_port = port;
    apply_poc_settings(); // the program's receiver: the library's listener
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    ASSERT_TRUE(run_until([&] { return handled(0) == 13; }, 100));
    v610sim::PocAnnouncement a;
    a.base_port = sim.base_port();
    // Sent once, as a real datagram, so the station must already be in state 13. The test sets
    // just the base port in the announcement; the address expected below is the simulator's own.
    ASSERT_TRUE(v610sim::send_poc(sim.address(), "127.0.0.1", port, a));
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    TStationRecord& s = *globals().table.at(0);
    const std::string announced = sim.address() + ":" + std::to_string(sim.base_port());
    bool applied = false;
    {
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        for (const auto& m : s.message_ring)
            applied |= m.code == 210 && m.suffix.find(announced) == 0;
    }
    EXPECT_TRUE(applied) << announced;
    stop_poc_receiver();
}

TEST_F(Acquisition, BadFieldOrCodeStartsNothing) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("ABC_1", sim), 0);
    view.selected = 0;
    show_connection_page(view);
    platform::MessageCapture boxes;
    view.values.auth_code = "XYZ";
    EXPECT_FALSE(start_acquisition(view));
    // This is the code that add_sim_station saves by default. With it corrected, the next message
    // must come from the empty hibernate field.
    view.values.auth_code = "1001";
    view.values.hibernate = "";
    EXPECT_FALSE(start_acquisition(view));
    // A ping checks the page's fields too, which accounts for the third message, the same as the
    // second.
    ping_station(view);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"Bad Authorization Code, Cancelled",
                                                       "Bad Hibernate Time, Cancelled",
                                                       "Bad Hibernate Time, Cancelled"}));
    EXPECT_FALSE(globals().table.at(0)->has_context());
}

TEST_F(Acquisition, FailedRegistrationIsEndedByStop) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("ABC_1", sim, {}, 0x9999), 0); // not the datalogger's code
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    ASSERT_TRUE(run_until([&] { return sim_saw(sim, 17); }, 300));
    // Another 2 s after request 17 has arrived, so that a station wrongly reaching state 10 would
    // have had time to do so.
    run_until([] { return false; }, 20);
    EXPECT_NE(handled(0), 10);
    // The station still has its context although it never registered, and stopping it must release
    // that context all the same.
    stop_acquisition(0, true, view);
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));
}

TEST_F(Acquisition, RemoveStationAsksAndClosesTheGap) {
    dir.station("ABC_1", "Mirva");
    dir.station("DEF_1", "Mirva");
    ASSERT_EQ(add_station("ABC_1"), 0);
    ASSERT_EQ(add_station("DEF_1"), 1);
    view.selected = 0;
    // Every question is answered no unless answer_next says otherwise, so the first call must ask
    // and leave both stations in the table.
    platform::MessageCapture boxes(platform::MsgResult::no);
    remove_station(view);
    EXPECT_EQ(globals().table.count, 2);
    boxes.answer_next(platform::MsgResult::yes);
    remove_station(view);
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"Remove Station ABC_1?", "Remove Station ABC_1?"}));
    ASSERT_EQ(globals().table.count, 1);
    // DEF_1 has moved from index 1 to index 0. An index kept from before a removal may therefore
    // name another station afterwards.
    EXPECT_EQ(globals().table.at(0)->tab_name, "DEF_1");
    EXPECT_TRUE(view.saw("removed 0"));
}
