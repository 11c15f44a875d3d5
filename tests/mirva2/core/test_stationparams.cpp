// The station's settings dialogs without windows: what "Mirva Parameters"
// shows and writes, its checks and spin buttons, and Mirva2's datalogger
// parameters; every write leaves the other programs' keys and sections as
// they were, byte for byte.
#include <gtest/gtest.h>

#include "common/stationini.h"
#include "mirva2/core/connpage.h"
#include "mirva2/core/stationparams.h"
#include "mirva2_fixture.h"
#include "platform/msgbox.h"

namespace {

namespace si = stationini;

// Reads without translating line ends, because the foreign lines are searched for together with
// their CRLF.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites the whole file. It does not make the directory, so it relies on SetUp having created
// ABC_2.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Brannox's and Tessival's keys in the shared sections and their own sections,
// with a comment and CRLF line ends as a Windows editor leaves them.
const char* const kForeignLines[] = {
    "usecustom=4\r\n", "special=1\r\n", "highconsole=1\r\n", "defnet=QQ\r\n", "; kept\r\n",
};
// Kept as one block, so a search for it also fails if a key is inserted between these sections.
const char* const kForeignSections =
    "[customs]\r\naddr_0=10.1.1.1:5000\r\n\r\n[tessival]\r\nplots=3\r\nlast=ABC_2\r\n\r\n";

class StationParams : public ::testing::Test {
  protected:
    ProgramDir dir;
    // Takes every message box in the test and answers OK, so no check waits for a user.
    platform::MessageCapture boxes{platform::MsgResult::ok};

    // The station manager made the station's directory before either dialog
    // opens.
    void SetUp() override { fs::create_directories(dir.file("ABC_2")); }
    std::string ini_path() const { return dir.file("ABC_2/station.ini"); }
    // Puts the first two foreign lines into [comlink] and the other three into [main], the
    // sections that the dialogs write to as well. It replaces station.ini, so call it before the
    // writes under test.
    void with_foreign_keys() {
        spit(ini_path(), std::string("[comlink]\r\n") + kForeignLines[0] + kForeignLines[1] +
                             "\r\n[main]\r\n" + kForeignLines[2] + kForeignLines[3] +
                             kForeignLines[4] + "\r\n" + kForeignSections);
    }
    // The single lines are looked up one by one, since new keys may land between them. The foreign
    // sections must be found as one unbroken piece.
    void expect_foreign_kept() {
        const std::string text = slurp(ini_path());
        for (const char* line : kForeignLines)
            EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_NE(text.find(kForeignSections), std::string::npos) << text;
    }
    // Builds a new object on each call, so a check looks at the file as it is after the latest
    // write.
    platform::TIniFile ini() const { return platform::TIniFile(ini_path()); }
};

TEST_F(StationParams, EveryKeyIsWrittenAndOtherProgramsKeysStay) {
    with_foreign_keys();
    // The true marks a new station, which changes defaults: continuity is on here but off when an
    // existing station without that key is opened with false.
    TStationParamsOpen o = open_station_params("ABC_2", "", true);
    TStationParams& p = o.params;
    p.com_port = 3;
    p.baud = 38400;
    p.web_port = " os ";
    p.net_port = "1234";
    p.sync_time = "Off";
    p.servers = "2";
    p.buffer_tenths = 7;
    p.ip_life = "12a"; // the connection texts go as typed
    p.clients = {"10.0.0.1-10.0.0.9", "", "10.2.0.1"};
    // The file size belongs to the state that travels beside the parameters, not to the parameters
    // themselves; both have to be handed to the write.
    o.state.file_size = 65536;
    write_station_params(o.state, p);
    expect_foreign_kept();

    const platform::TIniFile f = ini();
    struct Expect {
        const si::TKey& key;
        const char* value;
    };
    // Apart from the values set above, these are the defaults, which are written out as well. " os
    // " becomes 65535, so surrounding blanks and letter case do not matter.
    const Expect written[] = {
        {si::kCmdTimeout, "10"},
        {si::kCmdMaxTimeout, "30"},
        {si::kInFlow, "0"},
        {si::kLogExtra, "1"},
        {si::kContinuity, "1"}, // a new station keeps its continuity file
        {si::kRegistrationMessages, "1"},
        {si::kCommandRetries, "0"},
        {si::kStatusDump, "1"},
        {si::kServerMessages, "0"},
        {si::kTimeFormat, si::kTimeFormat.def},
        {si::kDateFormat, "yyyy-mm-dd"},
        {si::kTcpTunnel, "0"},
        {si::kBaud, "38400"},
        {si::kFileMax, "65536"},
        {si::kRetrieveMax, "200"},
        {si::kBufferMax, "200"},
        {si::kFlush, "10"},
        {si::kTotalDisk, "2048"},
        {si::kSlipAddress, "10.172.53.5"},
        {si::kWebServerAddress, ""},
        {si::kWebServerPort, ""},
        {si::kWebPort, "65535"},
        {si::kNetServPortOverride, "1234"},
        {si::kDynamicIp, "0"},
        {si::kDynamicIpExpire, "12a"},
        {si::kHibernateTime, "0"},
        {si::kMaxConnectTime, "0"},
        {si::kConnectWait, "30"},
        {si::kRegisterAttempts, "0"},
        {si::kBufferLevel, "0"},
        {si::kWebPortForAll, "0"},
        {si::kNetServCount, "2"},
        {si::kNetServSync, "Off"},
        {si::kNetServBuffer, "7"},
        {si::kStatusInterval, "10"},
        {si::kComPort, "3"},
    };
    for (const Expect& e : written) {
        SCOPED_TRACE(e.key.name);
        EXPECT_TRUE(f.value_exists(e.key.section, e.key.name));
        // The fallback "?" tells a missing key from one stored empty, as the web server address
        // and port are.
        EXPECT_EQ(f.read_string(e.key.section, e.key.name, "?"), e.value);
    }
    EXPECT_EQ(f.read_section_keys("netclients"),
              (std::vector<std::string>{"ip_range_1", "ip_range_2"}));
    EXPECT_EQ(si::read_text_at(f, si::kClientRange, 2), "10.2.0.1");
}

TEST_F(StationParams, PortTextsAndTheChecksAtClose) {
    struct Case {
        const char* web;
        const char* net;
        platform::MsgResult answer;
        bool accepted;
        std::vector<std::string> messages;
    };
    using R = platform::MsgResult;
    // A port text is "OS" or a number from 0 to 65535. The web port is checked first and ends the
    // check: "80a" with "x" brings one message although both are bad. Zero is only a warning, so
    // the answer to the box decides, and two zeros still bring one box.
    const Case cases[] = {
        {"80", "OS", R::ok, true, {}},
        {"os", " OS ", R::ok, true, {}},
        {"80a", "x", R::ok, false, {"Bad Web Server Port, Cancelled"}},
        {"65536", "0", R::ok, false, {"Bad Web Server Port, Cancelled"}},
        {"-1", "0", R::ok, false, {"Bad Web Server Port, Cancelled"}},
        {"0", "0", R::ok, true, {"A Zero port number can prevent access to data"}},
        {"0", "0", R::cancel, false, {"A Zero port number can prevent access to data"}},
        {"80", "5x", R::ok, false, {"Bad NetServ Base Port Override, Cancelled"}},
        {"80", "65536", R::ok, false, {"Bad NetServ Base Port Override, Cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.web) + "|" + c.net);
        // A capture of its own for each row, because the answer differs between rows and the texts
        // have to start empty.
        platform::MessageCapture answers{c.answer};
        TStationParams p;
        p.web_port = c.web;
        p.net_port = c.net;
        EXPECT_EQ(station_params_acceptable(p), c.accepted);
        EXPECT_EQ(answers.texts(), c.messages);
    }
    for (const char* os : {"os", " OS ", "OS"}) {
        SCOPED_TRACE(os);
        TStationParamsOpen o = open_station_params("ABC_2", "", false);
        o.params.web_port = os;
        o.params.net_port = os;
        write_station_params(o.state, o.params);
        // All spellings of "OS" are stored as the number 65535, in both port keys.
        EXPECT_EQ(si::read_integer(ini(), si::kWebPort), 65535);
        EXPECT_EQ(si::read_integer(ini(), si::kNetServPortOverride), 65535);
        // And it shows as "OS" the next time.
        EXPECT_EQ(open_station_params("ABC_2", "", false).params.web_port, "OS");
    }
}

TEST_F(StationParams, ARefusedPortTextLeavesTheStoredPort) {
    TStationParamsOpen o = open_station_params("ABC_2", "", false);
    o.params.web_port = "8080";
    write_station_params(o.state, o.params);
    o.params.web_port = "65536"; // closed by the title bar
    // This write runs without the acceptance check, so the write has to test the text itself.
    // "65536" is one above the range; the key is left alone and 8080 remains.
    write_station_params(o.state, o.params);
    EXPECT_EQ(si::read_integer(ini(), si::kWebPort), 8080);
}

TEST_F(StationParams, WhatOpensForAStation) {
    {
        platform::TIniFile f(ini_path());
        si::write_integer(f, si::kCmdTimeout, 10);
        // A maximum below the time-out of 10 is raised on opening to one second above it, 11.
        si::write_integer(f, si::kCmdMaxTimeout, 5);
        si::write_text_at(f, si::kClientRange, 1, "a");
        si::write_text_at(f, si::kClientRange, 2, "b");
        // Number 3 is missing, and reading stops at the first gap, so only "a" and "b" reach the
        // memo.
        si::write_text_at(f, si::kClientRange, 4, "after a gap");
        si::write_integer(f, si::kComPort, 4);
        // Not a number, but the dialog carries it as text, so an unchanged save must write "7x"
        // back and not a default.
        si::write_text(f, si::kStatusInterval, "7x");
    }
    TStationParamsOpen o = open_station_params("ABC_2", "", false);
    EXPECT_EQ(o.params.cmd_max, 11);
    EXPECT_EQ(o.params.clients, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.params.com_port, 4);
    EXPECT_FALSE(o.params.continuity);
    EXPECT_EQ(o.params.disk_mb, "2048");
    // station.ini names no directories here, so they fall back to DATA and IDX below the station's
    // directory, with a closing slash.
    EXPECT_EQ(o.state.data_dir, dir.path() + "/ABC_2/DATA/");
    EXPECT_EQ(o.state.index_dir, dir.path() + "/ABC_2/IDX/");
    write_station_params(o.state, o.params);
    EXPECT_EQ(ini().read_string("main", "statint", ""), "7x"); // as read

    // The smallest time-out is 2 seconds; a stored 1 is raised when the dialog opens.
    platform::TIniFile(ini_path()).write_integer("comlink", "cmdtimeout", 1);
    EXPECT_EQ(open_station_params("ABC_2", "", false).params.cmd_timeout, 2);
}

TEST_F(StationParams, MemoLinesAreNumberedWithoutGapsAndOnlyTenCount) {
    TStationParamsOpen o = open_station_params("ABC_2", "", false);
    // Twelve lines in all, the second blank. The limit of ten counts lines before blanks are
    // dropped, so "line10" is the last one kept. Nine texts remain, "line10" gets number 9, and
    // number 10 must not exist.
    o.params.clients = {"one", "", "three"};
    for (int i = 4; i <= 12; ++i)
        o.params.clients.push_back("line" + std::to_string(i));
    write_station_params(o.state, o.params);
    const platform::TIniFile f = ini();
    EXPECT_EQ(si::read_text_at(f, si::kClientRange, 2), "three");
    EXPECT_EQ(si::read_text_at(f, si::kClientRange, 9), "line10");
    EXPECT_FALSE(si::exists_at(f, si::kClientRange, 10));
}

TEST_F(StationParams, DiskSizeAndOk) {
    struct Case {
        const char* shown;
        uint32_t allocated;
        bool ok;
    };
    // OK needs a shown size that equals the allocated one and is not zero. With 32 allocated, "64"
    // keeps it off; "0" against 0 is equal but still refused, since nothing is allocated.
    const Case cases[] = {
        {"2048", 0, false}, {"32", 32, true}, {"64", 32, false}, {"x", 32, false}, {"0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(station_params_ok_enabled(c.shown, c.allocated), c.ok);
    }
    // A stored size counts as allocated already, so both fields start at 64 and agree.
    platform::TIniFile(ini_path()).write_integer("comlink", "totaldisk", 64);
    TStationParamsOpen o = open_station_params("ABC_2", "", false);
    EXPECT_EQ(o.params.disk_mb, "64");
    EXPECT_EQ(o.state.allocated_mb, 64u);
}

TEST(StationParamsSpin, Edges) {
    struct TextCase {
        std::string (*step)(const std::string&, bool);
        const char* from;
        bool up;
        const char* to;
    };
    // At a limit the value stays put. A text that is no number steps from a fixed start: "x" up
    // gives 110 as from 100, and "?" down gives 4 as from 5. Disk sizes double or halve. The sync
    // time moves by 5 up to 99, so 94 reaches 99 but 95 stays, since 100 would be too far; below
    // 10 comes "Off".
    const TextCase text_cases[] = {
        {step_buffers, "510", true, "510"},
        {step_buffers, "500", true, "510"},
        {step_buffers, "50", false, "50"},
        {step_buffers, "60", false, "50"},
        {step_buffers, "x", true, "110"},
        {step_flush, "50", true, "50"},
        {step_flush, "49", true, "50"},
        {step_flush, "1", false, "1"},
        {step_flush, "?", false, "4"},
        {step_disk_mb, "262144", true, "262144"},
        {step_disk_mb, "131072", true, "262144"},
        {step_disk_mb, "32", false, "32"},
        {step_disk_mb, "64", false, "32"},
        {step_disk_mb, "", true, "2048"},
        {step_servers, "4", true, "4"},
        {step_servers, "0", false, "0"},
        {step_servers, "3", true, "4"},
        {step_servers, "?", true, "2"},
        {step_sync_time, "Off", true, "10"},
        {step_sync_time, "OFF", false, "Off"},
        {step_sync_time, "10", false, "Off"},
        {step_sync_time, "15", false, "10"},
        {step_sync_time, "94", true, "99"},
        {step_sync_time, "95", true, "95"},
        {step_sync_time, "?", true, "35"},
    };
    for (const TextCase& c : text_cases) {
        SCOPED_TRACE(std::string(c.from) + (c.up ? " up" : " down"));
        EXPECT_EQ(c.step(c.from, c.up), c.to);
    }
    struct IntCase {
        int (*step)(int, bool);
        int from;
        bool up;
        int to;
    };
    // COM ports run from 1 to 31. The buffer counts in tenths of a megabyte, so 1 to 50 means 0.1
    // to 5.0.
    const IntCase int_cases[] = {
        {step_com_port, 31, true, 31},      {step_com_port, 1, false, 1},
        {step_buffer_tenths, 50, true, 50}, {step_buffer_tenths, 1, false, 1},
        {step_buffer_tenths, 49, true, 50},
    };
    for (const IntCase& c : int_cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.up ? " up" : " down"));
        EXPECT_EQ(c.step(c.from, c.up), c.to);
    }
    struct BaudCase {
        uint32_t from;
        bool up;
        uint32_t to;
    };
    // The ends are 1200 and 230400. A rate that is no usual one, such as 12345, does not get
    // stuck: up gives 19200.
    for (const BaudCase& c :
         {BaudCase{230400, true, 230400}, BaudCase{115200, true, 230400},
          BaudCase{1200, false, 1200}, BaudCase{2400, false, 1200}, BaudCase{12345, true, 19200}}) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(next_baud_rate(c.from, c.up), c.to);
    }
    EXPECT_EQ(buffer_mb_text(1), "0.1");
    EXPECT_EQ(buffer_mb_text(50), "5.0");

    // The time-outs keep at least a second apart.
    int timeout = 10, max = 11;
    step_cmd_timeout(timeout, max, true);
    EXPECT_EQ(timeout, 10);
    step_cmd_max(max, timeout, false);
    EXPECT_EQ(max, 11);
    // Here the fixed limits hold the values: the time-out stops at 2 and the maximum at 120.
    timeout = 2;
    step_cmd_timeout(timeout, max, false);
    EXPECT_EQ(timeout, 2);
    max = 120;
    step_cmd_max(max, timeout, true);
    EXPECT_EQ(max, 120);
}

TEST_F(StationParams, TemplateStationFillsTheNewOne) {
    // ABC_2 has no station.ini yet, so each value checked below can only come from this template.
    dir.station("ABC", "V610",
                {"comlink baud 57600", "comlink v610eth 10.0.0.7", "comlink baseport 6000",
                 "comlink v610phy 1"});
    TStationParamsOpen o = open_station_params("ABC_2", "ABC", true);
    EXPECT_EQ(o.params.baud, 57600);
    // Opening the other dialog has written nothing, so the template has to be named again here.
    const TDataloggerParams d = read_datalogger_params("ABC_2", "ABC");
    EXPECT_EQ(d.eth, "10.0.0.7");
    EXPECT_EQ(d.base_port, "6000");
    EXPECT_EQ(d.phy, 1);
    EXPECT_EQ(d.serial, "0000061000001234");
}

TEST_F(StationParams, DataloggerParameters) {
    EXPECT_EQ(datalogger_params_caption("ABC", 2), "V610 Configuration for ABC Data2");
    EXPECT_EQ(station_params_caption("ABC", 2), "Mirva Configuration for ABC Data2");
    with_foreign_keys();
    // No template and none of these keys in the file, so this shows the plain defaults.
    const TDataloggerParams shown = read_datalogger_params("ABC_2", "");
    EXPECT_EQ(shown.ser1, "0.0.0.0");
    EXPECT_EQ(shown.eth, "0.0.0.0");
    EXPECT_EQ(shown.base_port, "5610");
    EXPECT_EQ(shown.serial, "0");
    EXPECT_EQ(shown.phy, 3);
    struct Case {
        int phy;
        const char* stored;
    };
    // Each pass writes over the result of the one before, so a new interface value must replace
    // the old one. The foreign keys are checked after all three writes.
    for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{3, "3"}}) {
        TDataloggerParams p;
        p.ser1 = "s1";
        p.ser2 = "s2";
        p.eth = "e";
        p.base_port = "5700";
        p.serial = "0000061000009999";
        p.phy = c.phy;
        // The last argument is the data port, which goes into the file beside the parameters
        // although the dialog's values do not contain it.
        write_datalogger_params("ABC_2", p, 2);
        const platform::TIniFile f = ini();
        EXPECT_EQ(si::read_text(f, si::kDataloggerInterface), c.stored);
        EXPECT_EQ(si::read_text(f, si::kSerial1Address), "s1");
        EXPECT_EQ(si::read_text(f, si::kSerial2Address), "s2");
        EXPECT_EQ(si::read_text(f, si::kEthernetAddress), "e");
        EXPECT_EQ(si::read_text(f, si::kBasePort), "5700");
        EXPECT_EQ(si::read_text(f, si::kDataPortNumber), "2");
        EXPECT_EQ(si::read_text(f, si::kSerialNumber), "0000061000009999");
    }
    expect_foreign_kept();

    TConfigServerStation server;
    server.chosen_interface = 2;
    server.interfaces[2].base_port = 5800;
    server.interfaces[2].ip_address = "10.9.9.9";
    server.serial_number = "00000610000ABCDE";
    const TDataloggerParams from = datalogger_params_from_server(server);
    EXPECT_EQ(from.phy, 3);
    EXPECT_EQ(from.eth, "10.9.9.9");
    EXPECT_EQ(from.base_port, "5800");
    EXPECT_EQ(from.serial, "00000610000ABCDE");
}

} // namespace
