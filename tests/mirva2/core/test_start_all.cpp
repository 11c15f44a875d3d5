// Start All without a window: every idle station starts from its own record
// (its station.ini settings and the code kept in auth.ini), and the library
// is handed create and register parameters made from that record alone. The
// main view stands in for the window and must be asked for nothing but the
// news that a station started.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <cstdlib>

#include "platform/msgbox.h"

namespace {

// A main view that records every request for the window's state besides
// what the recording view keeps: reading the Connection page's values is a
// step Start All must not take.
class HeadlessView : public RecordingView {
  public:
    // The ticks are counted by the fixture's own recording view.
    explicit HeadlessView(const RecordingView& ticks) : ticks_(ticks) {}
    mutable int values_read = 0;
    void acquisition_started(int index) override {
        tick = ticks_.tick;
        RecordingView::acquisition_started(index);
    }
    TConnectionPageValues connection_page_values() const override {
        ++values_read;
        return RecordingView::connection_page_values();
    }

  private:
    const RecordingView& ticks_;
};

// What a station's context received from the library calls.
struct TReceived {
    lib610::TCreateParameters create;
    lib610::TRegisterParameters reg;
};

TReceived received_by(const TStationRecord& s) {
    lib610::TStationContext* ctx = s.context.load();
    std::lock_guard<std::recursive_mutex> lock(ctx->context_lock);
    return {ctx->create, ctx->pending_reg};
}

// One station of the table and what its registration must carry.
struct StationCase {
    const char* name;
    std::vector<std::string> lines;
    uint64_t code;
    bool code_kept;
    // Expected register parameters beyond the address and base port.
    uint8_t interface_kind;
    const char* serial_port;
    bool address_given; // false: an announced address is awaited
    uint16_t flow_control;
    uint32_t serial_speed;
    uint16_t poc_mode, long_wait, max_connection_time, wait_after_limit;
    uint16_t registration_attempts, no_data_limit, buffer_empty_percentage;
    uint16_t message_options;
};

constexpr uint16_t kDefaultOptions = kOptVerbose | kOptRegistration | kOptStatusDump;

const StationCase kStations[] = {
    // Network, the settings as station.ini gives them.
    {"NET_1",
     {"connopts hibertime 3", "connopts maxconntime 20", "connopts regattempts 4",
      "connopts buflevel 50", "connopts connwait 7", "main sdump 0", "main cmdretry 1"},
     0x1001,
     true,
     lib610::kInterfaceUdp,
     "",
     true,
     0,
     19200,
     0,
     3,
     20,
     7,
     4,
     0,
     50,
     kOptVerbose | kOptRegistration | kOptCommandRetries},
    // The TCP tunnel on data port 3; no code kept: code 0.
    {"TUN_3",
     {"comlink tcp 1", "main commsgs 1"},
     0,
     false,
     lib610::kInterfaceTcp,
     "",
     true,
     0,
     19200,
     0,
     0,
     0,
     30,
     0,
     0,
     0,
     kDefaultOptions | kOptCommunications},
    // The serial link: a host address on it and a COM port.
    {"SER_2",
     {"comlink slipip 10.0.0.1", "comlink myphy 3", "comlink baud 38400", "comlink iflow 1"},
     0x0000000200000003,
     true,
     1,
     "COM3",
     true,
     1,
     38400,
     0,
     0,
     0,
     30,
     0,
     0,
     0,
     kDefaultOptions},
    // A COM port without a host address on the serial link: the network.
    {"NOS_1",
     {"comlink myphy 4"},
     0x2002,
     true,
     lib610::kInterfaceUdp,
     "",
     true,
     0,
     19200,
     0,
     0,
     0,
     30,
     0,
     0,
     0,
     kDefaultOptions},
    // A dynamic address: the station waits for its datalogger's announcement.
    {"DYN_4",
     {"connopts dynip 1", "connopts dynipexpire 9"},
     0x3003,
     true,
     lib610::kInterfaceUdp,
     "",
     false,
     0,
     19200,
     1,
     0,
     0,
     30,
     0,
     9,
     0,
     kDefaultOptions},
};

class StartAll : public AcquisitionBase {
  protected:
    HeadlessView headless{view};
    std::string com3_device;

    StartAll() {
        ui = &headless;
        // The serial station's port is a device that does not exist here.
        com3_device = dir.file("no-such-tty");
        setenv("COM3", com3_device.c_str(), 1);
    }
    ~StartAll() override {
        end_stations();
        ui = &view;
        unsetenv("COM3");
    }

    // Each station's datalogger has a serial number of its own, so that the
    // codes kept in auth.ini are apart.
    std::vector<v610sim::Simulator*> station_sims;
    static uint64_t serial_of(int index) { return v610sim::kDefaultSerial + 0x100 * (index + 1); }

    int add_case(const StationCase& c) {
        const uint64_t serial = serial_of(int(station_sims.size()));
        station_sims.push_back(&add_sim([&](v610sim::SimConfig& cfg) { cfg.serial = serial; }));
        const v610sim::Simulator& sim = *station_sims.back();
        std::vector<std::string> lines = c.lines;
        lines.push_back("comlink v610eth " + sim.address());
        lines.push_back("comlink baseport " + std::to_string(sim.base_port()));
        dir.station(c.name, "Mirva", lines, hex64_text(serial));
        const std::string name = c.name;
        if (c.code_kept)
            save_auth_code(dir.path(), "Logical" + name.substr(name.size() - 1), code8_of(serial),
                           code8_of(c.code));
        return ::add_station(name);
    }

    bool started(int index) const { return headless.saw("started " + std::to_string(index)); }
    // The UI timer saw the station's library take its register block and
    // leave the idle state (a Stop before that would wait for news that
    // never comes).
    bool registering(int index) const {
        const std::string prefix = "state " + std::to_string(index) + " ";
        for (const std::string& t : headless.trail)
            if (t.rfind(prefix, 0) == 0 && t != prefix + "0" && t != prefix + "1") return true;
        return false;
    }
};

} // namespace

TEST_F(StartAll, EveryStationStartsFromItsRecordWithoutTheWindow) {
    for (const StationCase& c : kStations)
        ASSERT_GE(add_case(c), 0) << c.name;
    const int count = int(std::size(kStations));
    // The window shows the last station's tab; Start All leaves it there.
    headless.selected = count - 1;
    platform::MessageCapture boxes;

    start_all(headless);
    ASSERT_TRUE(run_until(
        [&] {
            for (int i = 0; i < count; ++i)
                if (!started(i) || !registering(i)) return false;
            return true;
        },
        20 * count));
    EXPECT_TRUE(boxes.texts().empty());

    // In table order 5 ticks apart, with no tab selected, no page shown or
    // filled and the page's values never read.
    std::map<int, int> expected_ticks;
    for (int i = 0; i < count; ++i)
        expected_ticks[i] = 5 * i;
    EXPECT_EQ(headless.started_at_tick, expected_ticks);
    EXPECT_EQ(headless.selected, count - 1);
    EXPECT_EQ(headless.values_read, 0);
    for (const std::string& t : headless.trail)
        EXPECT_TRUE(t.rfind("started ", 0) == 0 || t.rfind("state ", 0) == 0) << t;

    for (int i = 0; i < count; ++i) {
        const StationCase& c = kStations[i];
        SCOPED_TRACE(c.name);
        const TStationRecord& s = *globals().table.at(i);
        ASSERT_TRUE(s.has_context());
        const TReceived got = received_by(s);
        const std::string name = c.name;

        EXPECT_EQ(got.create.station_name, name.substr(0, 3));
        EXPECT_EQ(got.create.data_port, uint16_t(name.back() - '1'));
        EXPECT_EQ(got.create.serial_number[0], uint32_t(serial_of(i)));
        EXPECT_EQ(got.create.serial_number[1], uint32_t(serial_of(i) >> 32));
        EXPECT_EQ(got.create.message_options, c.message_options);
        EXPECT_EQ(got.create.software_text,
                  "Mirva2 Version: Mirva on Data " + name.substr(name.size() - 1));

        EXPECT_EQ(got.reg.auth_code[0], uint32_t(c.code));
        EXPECT_EQ(got.reg.auth_code[1], uint32_t(c.code >> 32));
        EXPECT_EQ(got.reg.address, c.address_given ? station_sims[size_t(i)]->address() : "");
        EXPECT_EQ(got.reg.base_port, station_sims[size_t(i)]->base_port());
        EXPECT_EQ(got.reg.interface_kind, c.interface_kind);
        EXPECT_EQ(got.reg.serial_port, c.serial_port);
        EXPECT_EQ(got.reg.flow_control, c.flow_control);
        EXPECT_EQ(got.reg.serial_speed, c.serial_speed);
        EXPECT_EQ(got.reg.poc_mode, c.poc_mode);
        EXPECT_EQ(got.reg.long_wait, c.long_wait);
        EXPECT_EQ(got.reg.max_connection_time, c.max_connection_time);
        EXPECT_EQ(got.reg.wait_after_limit, c.wait_after_limit);
        EXPECT_EQ(got.reg.registration_attempts, c.registration_attempts);
        EXPECT_EQ(got.reg.no_data_limit, c.no_data_limit);
        EXPECT_EQ(got.reg.buffer_empty_percentage, c.buffer_empty_percentage);
    }
}

TEST_F(StartAll, BadKeptCodeSkipsItsStationAndTheOthersStart) {
    ASSERT_EQ(add_case(kStations[0]), 0);
    StationCase bad = kStations[0];
    bad.name = "BAD_1";
    ASSERT_EQ(add_case(bad), 1);
    ASSERT_EQ(add_case(kStations[3]), 2);
    // auth.ini keeps a value for BAD_1's datalogger that is not a code.
    platform::TIniFile(auth_ini_path(dir.path()), 0600)
        .write_string("Logical1", hex64_text(serial_of(1)), "XYZ");
    headless.selected = 0;
    platform::MessageCapture boxes;

    start_all(headless);
    ASSERT_TRUE(run_until([&] { return started(2) && registering(0) && registering(2); }, 60));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Bad Authorization Code, Cancelled"});
    EXPECT_FALSE(globals().table.at(1)->has_context());
    // The failed station keeps its place in the stagger.
    EXPECT_EQ(headless.started_at_tick, (std::map<int, int>{{0, 0}, {2, 10}}));
    EXPECT_EQ(headless.values_read, 0);
}
