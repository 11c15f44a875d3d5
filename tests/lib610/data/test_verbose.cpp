// The station report as numbered messages, for a station registered with the
// simulated datalogger whose records carry known values, and the
// records-written lines when the acquisition structures are removed.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "common/byteorder.h"
#include "lib610/libverbose.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

// Lays the values out most significant byte first. Only the low bytes of each value are kept, so
// {2, uint16_t(-20)} gives FF EC. A width above 4 would shift a 32-bit value too far.
std::vector<uint8_t> be_bytes(std::initializer_list<std::pair<int, uint32_t>> fields) {
    // (width in bytes, value) in order.
    std::vector<uint8_t> b;
    for (auto [w, v] : fields)
        for (int i = w - 1; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// Writes a length byte and then the characters, with no terminating zero and no size check: off +
// 1 + s.size() must stay within b. The text 12:34:56 at offset 8 takes bytes 8 to 16.
void put_text(std::vector<uint8_t>& b, size_t off, const std::string& s) {
    b[off] = uint8_t(s.size());
    std::copy(s.begin(), s.end(), b.begin() + long(off) + 1);
}

// Copies the bytes instead of casting the pointer, which the aliasing rules forbid; be_bytes then
// puts the number into big-endian order.
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// 946684800 is the Unix time of 2000-01-01 00:00:00 UTC. gmtime_r keeps the text independent of
// the machine's time zone; 850000000 gives 2026-12-07 23:06:40.
std::string utc_text(uint32_t seconds_since_2000) {
    const time_t t = time_t(seconds_since_2000) + 946684800;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

} // namespace

// Feeds known values into the simulated datalogger and compares the report with exact lines,
// patterns for running values, a line count and an order. The second half removes the acquisition
// structures and checks the written totals against the deliveries. The values must be set before
// run_to_running, since the report is produced on the way there.
TEST(StatusReports, StationReportAndRecordsWritten) {
    v610sim::SimConfig cfg;
    // Each entry names a record, a byte offset and hex bytes. The channel map 0139 holds two bits
    // per channel from the bottom, 01, 10, 11, 00, 01, 00, so channels 1, 2, 3 and 5 are on. A
    // gain of 03F2 = 1010 against the expected 1000 reads as 1.000%, and 03DE = 990 as -1.000%. A
    // text starts with its length, as in 03 56 31 32 for V12.
    cfg.persona = {
        // fixed values: serial numbers, versions, calibrator, board and clock
        "fixed 18 0102",
        "fixed 20 00200304",
        "fixed 30 02030105",
        "fixed 48 0102030405060708",
        "fixed 56 1122334455667788",
        "fixed 64 AABBCCDDEEFF0011",
        "fixed 72 0001E240",
        "fixed 76 0009FBF1",
        // global programming: status inputs on, the finer step of channels 1-3,
        // channel map 1,2,3,0,1,0, drift tolerance 250, expected gains of 1 and 2
        "global 6 0108",
        "global 8 0139",
        "global 18 00FA",
        "global 144 03E803E8",
        // digitizer calibration: offsets, then measured gains
        "digcal 0 FFFFFFFB00000007",
        "digcal 24 000003F2000003DE",
        // GPS parameters
        "gpsparm 0 00000002001E0004003C0064",
        "gpsparm 16 000A0001",
        // GPS identification, first and third text
        "gpsid 0 09475053454E47494E45",
        "gpsid 64 03563132",
    };
    Station st(cfg, 20, [](TCreateParameters& p) { p.message_options = 0x01 | 0x08; });
    std::vector<uint8_t> floats =
        be_bytes({{4, float_bits(2400.0f)}, {4, float_bits(0.5f)}, {4, float_bits(-0.25f)}});
    st.sim->set_record("gpsparm", 20, floats);
    st.sim->set_record("gpsparm", 48, be_bytes({{4, float_bits(0.125f)}}));

    std::vector<uint8_t> general(52, 0);
    // 00A5 prints as the input bits 10100101. The 5 in the next field has bits 0 and 2 set: AC OK
    // on, input 1 off, input 2 on, analog fault off.
    put_be16(general.data() + 44, 0x00A5);
    put_be16(general.data() + 46, 0x0005);
    st.sim->set_status_block(0, general);
    std::vector<uint8_t> gps(84, 0);
    put_be16(gps.data() + 0, 45);
    put_be16(gps.data() + 2, 1);
    put_be16(gps.data() + 4, 7);
    put_be16(gps.data() + 6, 11);
    put_text(gps, 8, "12:34:56");
    put_text(gps, 18, "17/12/2026");
    put_text(gps, 30, "3-D");
    put_text(gps, 36, "123.4m");
    put_text(gps, 48, "N45.1234");
    put_text(gps, 62, "E007.5678");
    put_be32(gps.data() + 76, 850000000);
    put_be32(gps.data() + 80, 3);
    st.sim->set_status_block(1, gps);
    // Six boom positions come first. Then 1234 prints as 12.34V, the 0 after it gives no line, and
    // the input voltage counts in steps of 0.15 V, so 100 is 15.00V.
    st.sim->set_status_block(3, be_bytes({{2, 10},
                                          {2, uint16_t(-20)},
                                          {2, 30},
                                          {2, uint16_t(-40)},
                                          {2, 50},
                                          {2, uint16_t(-60)},
                                          {2, 1234},
                                          {2, 0},
                                          {2, 100},
                                          {2, uint16_t(-5)},
                                          {2, 250},
                                          {2, 30},
                                          {2, 666},
                                          {2, 21},
                                          {4, 0}}));
    // The report adds 2048 to the best VCO and to the control value: 10.5 gives 2058.50 and -48
    // gives 2000. The 12345 are milliseconds, shown as 12.3 seconds.
    st.sim->set_status_block(5, be_bytes({{4, float_bits(1.5f)},
                                          {4, float_bits(0.25f)},
                                          {4, float_bits(0.125f)},
                                          {4, float_bits(10.5f)},
                                          {4, 0},
                                          {4, 12345},
                                          {2, uint16_t(-48)},
                                          {2, 192}}));
    // Port 0 here is Logical Port 1 in the report, and this flag brings up the memory warning
    // there.
    st.sim->set_data_port_status_flags(0, 0x8000);

    ASSERT_TRUE(st.run_to_running());
    // The persona does not set the boot time, so the expected line is built from the first four
    // bytes of the record once the station runs.
    const uint32_t boot = be32(st.sim->record("fixed").data());

    struct Line {
        int code;
        std::string text;
    };
    // Each line must occur with this exact code and text; its place is checked further down.
    // Channels 1 and 5 both have map value 1, but the finer step of channels 1-3 divides by four:
    // 2.3840 / 4 = 0.5960.
    const Line expected[] = {
        {600, "V610 Serial Number: " + serial_text(v610sim::kDefaultSerial)},
        {600, "AMB Serial Number: 0102030405060708"},
        {600, "Seismo 1 Serial Number: 1122334455667788"},
        {600, "Seismo 2 Serial Number: AABBCCDDEEFF0011"},
        {600, "VAPCHP 1 Serial Number: 123456"},
        {600, "VAPCHP 2 Serial Number: 654321"},
        {600, "NRV Property Tag Number: 610123"},
        {600, "System Software Version: 1.144"},
        {600, "Slave Processor Version: 2.3"},
        {600, "Calibrator Type: VCAL610"},
        {600, "Calibrator Version: 1.2"},
        {600, "Auxiliary Board Type: AUXAD"},
        {600, "Auxiliary Board Version: 3.4"},
        {600, "Clock Type: Motorola M12"},
        {600, "PLD Version: 1.5"},
        {601, "GPS Engine Identification"},
        {601, "GPSENGINE"},
        {601, "V12"},
        {602, "Time of Last Boot: " + utc_text(boot)},
        {602, "Total Number of Boots: 1"},
        {602, "Status Inputs: 10100101"},
        {602, "AC OK: On,   Input 1,2: Off,On,   Analog Fault: Off"},
        {604, "Boom positions:"},
        {604, "Ch1: 10 Ch2: -20 Ch3: 30 Ch4: -40 Ch5: 50 Ch6: -60 "},
        {604, "Analog Status"},
        {604, "Analog Positive Supply: 12.34V"},
        {604, "Input Voltage: 15.00V"},
        {604, "System Temperature: -5C"},
        {604, "Main Current: 250ma"},
        {604, "Antenna Current: 30ma"},
        {604, "Seismo 2 Temperature: 21C"},
        {605, "GPS Status"},
        {605, "Time: 12:34:56"},
        {605, "Date: 17/12/2026"},
        {605, "Fix Type: 3-D"},
        {605, "Height: 123.4m"},
        {605, "Latitude: N45.1234"},
        {605, "Longitude: E007.5678"},
        {605, "On Time: 45min"},
        {605, "Sat. Used: 7"},
        {605, "In View: 11"},
        {605, "Checksum Errors: 3"},
        {605, "Last GPS timemark: 2026-12-07 23:06:40"},
        {606, "PLL Status"},
        {606, "State: Lock"},
        {606, "Intitial VCO: 1.500000"},
        {606, "Time Error: 0.250000"},
        {606, "RMS VCO: 0.1250000"},
        {606, "Best VCO: 2058.50"},
        {606, "Seconds Since Track or Lock: 12.3"},
        {606, "Vco Control: 2000"},
        {608, "timing mode: internal GPS"},
        {608, "internal GPS power management mode: Until PLL lock"},
        {608, "PLL enabled, REQUIRE 3D, tempco normal"},
        {608, "power off-time: 30m max on-time: 60m resync at: 4"},
        {608, "PLL update: 10s  PLL lock criterion: 100us"},
        {608, "Pfrac: 2400.00"},
        {608, "VCO slope: 0.5000000"},
        {608, "VCO intercept: -0.2500000"},
        {608, "Km delta: 0.1250000"},
        {607, "Logical Port 1 Status"},
        {607, "WARNING: PACKET MEMORY REDUCED BECAUSE OF V610 MEMORY FAULT"},
        // The report comes before the data port opens: no physical port yet.
        {607, "Physical Port: None"},
        {609, "Channels Enabled: 1235  Preamps ON channels: 23"},
        {609, "Channel Sensitivities (uV per count):"},
        {609, "1:0.5960 2:0.0199 3:0.0047 5:2.3840 "},
        {610, "Digitizer Calibration Results:"},
        {610, "1:-5,1.000%   2:7,-1.000%   3:0,Disabled  "},
        {610, "4:0,Disabled   5:0,Disabled   6:0,Disabled  "},
    };
    // Lines whose values run with the clock: their form.
    const std::pair<int, const char*> forms[] = {
        {602, R"(Total Hours: [ \d]+\.\d\d)"},
        {602, R"(Power On Hours: [ \d]+\.\d\d)"},
        {602, R"(Time of Last Re-Sync: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"},
        {602, R"(Total Number of Re-Syncs: \d+)"},
        {603, R"(Clock Quality: \d+%)"},
        {603, R"(Clock quality mapping: L=\d+ T=\d+ H=\d+ N=\d+ zone=-?\d+)"},
        {603, R"(Clock Phase: -?\d+ usec\. max allowed=250)"},
        {607, R"(Data Packets Sent: \d+)"},
        {607, R"(Flood Packets Sent: \d+)"},
        {607, R"(Packets Re-Sent: \d+)"},
        {607, R"(Sequence Errors: \d+)"},
        {607, R"(Packet Buffer Used: \d+)"},
    };
    // A copy is taken under the station's lock, so the checks below work on a fixed list even if
    // messages still arrive.
    std::vector<std::pair<int, std::string>> report;
    {
        std::lock_guard<std::mutex> g(st.m);
        for (auto& m : st.messages)
            if (m.first >= 600 && m.first <= 610) report.push_back(m);
    }
    for (const Line& l : expected) {
        EXPECT_NE(std::find(report.begin(), report.end(), std::make_pair(l.code, l.text)),
                  report.end())
            << l.code << " " << l.text;
    }
    for (const auto& entry : forms) {
        // Plain names: clang 14 cannot capture a structured binding in a lambda.
        const auto code = entry.first;
        const auto& form = entry.second;
        const std::regex re(form);
        const bool found = std::any_of(report.begin(), report.end(), [&](const auto& m) {
            return m.first == code && std::regex_match(m.second, re);
        });
        EXPECT_TRUE(found) << code << " " << form;
    }
    // Seismo 1 reads 666: no sensor, no line. The lines come in the report's order.
    EXPECT_TRUE(std::none_of(report.begin(), report.end(), [](const auto& m) {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        return m.second.rfind("Seismo 1 Temperature", 0) == 0;
    }));
    // Together with the searches above this rules out unexpected and repeated lines.
    EXPECT_EQ(report.size(), std::size(expected) + std::size(forms));
    for (size_t i = 1; i < report.size(); ++i) {
        // 608 comes before 607, so codes are compared by their place in this table, not by value.
        // Neighbours may have equal rank, as one code can cover several lines.
        static const int kOrder[] = {600, 601, 602, 603, 604, 605, 606, 608, 607, 609, 610};
        auto rank = [](int code) { return std::find(std::begin(kOrder), std::end(kOrder), code); };
        EXPECT_LE(rank(report[i - 1].first), rank(report[i].first)) << report[i].second;
    }

    // Some seconds of data, then the acquisition structures go: the records
    // each queue built, and the total with the last data record's number.
    for (int i = 0; i < 100; ++i)
        st.step(1);
    request_state(st.ctx, 9, 0);
    // Done carries the total of the written lines, so the test waits for it before it adds them
    // up.
    ASSERT_TRUE(st.run_until([&] { return st.has_message(126, "Done: "); }, 20));
    uint64_t sum = 0;
    std::string done;
    std::map<std::string, uint64_t> written;
    {
        std::lock_guard<std::mutex> g(st.m);
        for (auto& [code, text] : st.messages) {
            if (code != 126) continue;
            if (text.rfind("Done: ", 0) == 0) {
                done = text;
                continue;
            }
            ASSERT_EQ(text.rfind("written: ", 0), 0u) << text;
            // Position 8 is just behind the colon; the stream skips the blank.
            std::istringstream in(text.substr(8));
            std::string entry;
            while (in >> entry) {
                // The count follows the last dash, because a name may contain dashes itself:
                // 00-BHZ-12 would split into 00-BHZ and 12.
                const size_t dash = entry.rfind('-');
                const uint64_t n = std::stoull(entry.substr(dash + 1));
                written[entry.substr(0, dash)] = n;
                sum += n;
            }
        }
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(done, m, std::regex(R"(Done: (\d+) recs\. seq end: (\d+))")))
        << done;
    EXPECT_EQ(std::stoull(m[1]), sum);
    EXPECT_GT(std::stoull(m[2]), 0u);
    // Every stream that delivered records is counted with at least as many.
    std::map<std::string, uint64_t> delivered;
    {
        std::lock_guard<std::mutex> g(st.m);
        // Leading blanks and dashes are stripped to match the names in the written lines, so a key
        // such as --BHZ would count as BHZ.
        for (auto& d : st.deliveries)
            ++delivered[d.key.substr(d.key.find_first_not_of(" -"))];
    }
    ASSERT_FALSE(delivered.empty());
    for (auto& [name, n] : delivered) {
        // Checked first, because written[name] would insert a missing stream with a count of 0.
        ASSERT_TRUE(written.count(name)) << name;
        EXPECT_GE(written[name], n) << name;
    }
}
