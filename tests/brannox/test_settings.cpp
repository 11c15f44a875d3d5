/*
 * Checks how station and console settings are found, read, limited and written back as INI text.
 * Most tests write a small file into a temporary directory of their own, read it into a
 * TStationSettings and compare fields with literal values. The exit test goes the whole way round:
 * it reads, changes the settings in memory, writes them and looks at the keys again. The version
 * test at the end needs no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "brannox/core/settings.h"
#include "common/addrtext.h"
#include "common/version.h"

namespace fs = std::filesystem;
using platform::TIniFile;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // The process id and test name keep tests that run at the same time apart. The directory is
    // removed first because an aborted run with the same id may have left files, and the tests for
    // missing files need it empty.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& content) {
        std::string p = (dir_ / name).string();
        // Binary mode keeps the CR LF and bare LF endings exactly as given. The temporary stream
        // closes at the end of this statement, so the text is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string read(const std::string& name) {
        std::ifstream f(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

} // namespace

// Names come back in upper case, and the source key and its value match in any case. "Source=V610"
// is 11 characters, so the trailing " extra" does not matter to the first scan. In the console
// scan "[ABC_1]" just fits with 7 characters.
TEST_F(SettingsTest, StationScanListsExactlyTheStations) {
    std::string p = write("stations.ini",
                          "[webroots]\r\n"
                          "digi=http://x/\r\n"
                          "[abc]\r\n"
                          "desc=first\r\n"
                          "source=v610\r\n"
                          "[ABC_1]\r\n" // a data port entry of the acquisition program
                          "source=v610\r\n"
                          "[Dev2]\n" // LF only
                          "SOURCE=V610\n"
                          "[other]\r\n"
                          "source=crell\r\n"
                          "[ABCDEFGHIJKLMN]\r\n" // too long to be a station id
                          "source=v610\r\n"
                          "[XY9]\r\n"
                          "dir=/x\r\n"
                          "Source=V610 extra\r\n" // the first 11 characters count
                          "source=v610\r\n");     // listed once
    EXPECT_EQ(scan_station_list(p), (std::vector<std::string>{"ABC", "DEV2", "XY9"}));
    EXPECT_TRUE(scan_station_list((dir_ / "missing.ini").string()).empty());
    // The console scan keeps section lines of at most 7 characters and reads
    // source through the INI functions (the first "source" key of XY9 is not "v610").
    EXPECT_EQ(scan_console_station_list(p), (std::vector<std::string>{"ABC", "ABC_1", "DEV2"}));
}

TEST_F(SettingsTest, StationSettingsDefaults) {
    // This file is not created by the test, so each value below is a default. A missing serial
    // number is no error, unlike an invalid one, and reading must not create the file.
    TIniFile ini((dir_ / "station.ini").string());
    TStationSettings s;
    std::string err;
    read_station_settings(ini, false, s, &err, dir_.string() + "/");
    EXPECT_TRUE(err.empty());
    const auto& c = s.comlink;
    EXPECT_EQ(c.cmdtimeout, 10);
    EXPECT_EQ(c.cmdmaxto, 30);
    EXPECT_EQ(c.baseport, 5610);
    EXPECT_EQ(c.baud, 19200);
    EXPECT_EQ(c.usecustom, -1);
    EXPECT_EQ(c.myphy, 0);
    EXPECT_EQ(c.v610phy, 3);
    EXPECT_EQ(c.v610sn, 0u);
    EXPECT_EQ(ip_to_text(c.slipip), "10.172.53.5");
    EXPECT_FALSE(c.tcp || c.iflow || c.oflow || c.infrared || c.special || c.broadcast);
    EXPECT_EQ(s.main.statint, 10);
    EXPECT_EQ(s.main.timeformat, "HH:nn:ss");
    EXPECT_EQ(s.main.dateformat, "yyyy-mm-dd");
    EXPECT_EQ(s.main.defnet, "XX");
    EXPECT_TRUE(s.custom_addresses.empty());
    EXPECT_FALSE(fs::exists(dir_ / "station.ini"));
}

// cmdtimeout has a minimum of 2, and cmdmaxto is raised to cmdtimeout when lower: 10 and 5 give 10
// and 10, while 0 and 1 give 2 and 2. Text that is no number, or an address with three parts,
// falls back to the default. The fileformat of 2 written in each case reads as 0.
TEST_F(SettingsTest, StationSettingsClampsAndParses) {
    struct Case {
        const char* comlink;
        int cmdtimeout, cmdmaxto;
        const char* slip;
        int fileformat;
    } cases[] = {
        {"cmdtimeout=10\r\ncmdmaxto=5\r\n", 10, 10, "10.172.53.5", 0},
        {"cmdtimeout=0\r\ncmdmaxto=1\r\n", 2, 2, "10.172.53.5", 0},
        {"cmdtimeout=x\r\nslipip=192.168.1.9\r\n", 10, 30, "192.168.1.9", 0},
        {"slipip=192.168.1\r\n", 10, 30, "10.172.53.5", 0},
    };
    for (const auto& c : cases) {
        std::string p = write("station.ini", std::string("[comlink]\r\n") + c.comlink +
                                                 "[main]\r\nfileformat=2\r\n");
        TStationSettings s;
        read_station_settings(TIniFile(p), false, s);
        EXPECT_EQ(s.comlink.cmdtimeout, c.cmdtimeout) << c.comlink;
        EXPECT_EQ(s.comlink.cmdmaxto, c.cmdmaxto) << c.comlink;
        EXPECT_EQ(ip_to_text(s.comlink.slipip), c.slip) << c.comlink;
        EXPECT_EQ(s.main.fileformat, c.fileformat);
    }
}

// One to 16 hex digits of either case are accepted, and the written form is padded with zeros to
// 16 upper-case digits.
TEST_F(SettingsTest, SerialNumberTexts) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
        const char* written;
    } cases[] = {
        {"ABCD", true, 0xABCD, "000000000000ABCD"},
        {"0000000100abcdef", true, 0x0000000100ABCDEFull, "0000000100ABCDEF"},
        {"123456789", true, 0x123456789ull, "0000000123456789"},
        {"0", true, 0, "0000000000000000"},
        {"12345678901234567", false, 0, nullptr}, // more than 16 digits is invalid
        {"12G4", false, 0, nullptr},
        {"", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(parse_v610sn(c.text, v), c.ok) << c.text;
        // Rejected texts have a null written text, which must not reach the comparison below.
        if (!c.ok) continue;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(format_v610sn(v), c.written);
    }
    std::string p = write("station.ini", "[comlink]\r\nv610sn=XYZ\r\n");
    TStationSettings s;
    std::string err;
    // The directory argument is used here for the message, not to find the file, which is the one
    // at p. "station.ini" is put straight after it, so it needs its final slash.
    read_station_settings(TIniFile(p), false, s, &err, "/st/DEMO/");
    EXPECT_EQ(err, "V610 Serial Number in /st/DEMO/station.ini Is Invalid");
}

// Reading counts up from addr_0 and ends at the first missing key, so without addr_2 the entry
// addr_3 is not seen.
TEST_F(SettingsTest, CustomAddressesStopAtTheFirstGap) {
    std::string p = write("station.ini", "[customs]\r\naddr_0=a:1\r\naddr_1=b:2\r\naddr_3=d:4\r\n");
    TStationSettings s;
    read_station_settings(TIniFile(p), false, s);
    EXPECT_EQ(s.custom_addresses, (std::vector<std::string>{"a:1", "b:2"}));
}

// Exit must leave alone the keys it does not own, such as mirva and continuity, since they share
// the file. The settings and window places are both read first, because the write takes its values
// from s.
TEST_F(SettingsTest, ExitWritesOnlyBrannoxKeysAndKeepsOthers) {
    std::string p = write("station.ini", "[comlink]\r\nv610sn=abcd\r\nmirva=1\r\n"
                                         "[main]\r\ncontinuity=1\r\nverbose=2\r\n"
                                         "[customs]\r\naddr_0=old:1\r\naddr_1=old:2\r\n"
                                         "[gps]\r\ntop=77\r\nleft=88\r\nshowing=1\r\n");
    TIniFile ini(p);
    TStationSettings s;
    read_station_settings(ini, false, s);
    read_window_places(ini, "", 20, 30, s.places);
    EXPECT_TRUE(s.places.windows[1].showing);
    EXPECT_EQ(s.places.windows[1].top, 77);
    EXPECT_EQ(s.places.windows[0].top, 20); // default: monitor top + 10
    s.custom_addresses = {"new:5610"};
    s.places.windows[1].showing = false; // the GPS window was closed at exit
    // A changed place on a closed window, so that the check for 77 below fails if exit writes it.
    s.places.windows[1].top = 5;
    ASSERT_TRUE(write_exit_settings(ini, s, false, ""));

    EXPECT_EQ(ini.read_string("comlink", "v610sn", ""), "000000000000ABCD");
    EXPECT_EQ(ini.read_string("comlink", "mirva", ""), "1");
    EXPECT_EQ(ini.read_string("main", "continuity", ""), "1");
    EXPECT_EQ(ini.read_string("main", "verbose", ""), "2");
    // The old section had two addresses and the new list has one. A leftover addr_1 would be read
    // back as a custom address at the next start.
    EXPECT_EQ(ini.read_section_keys("customs"), (std::vector<std::string>{"addr_0"}));
    EXPECT_EQ(ini.read_string("customs", "addr_0", ""), "new:5610");
    // A closed window keeps its previous place.
    EXPECT_EQ(ini.read_integer("gps", "top", 0), 77);
    // The fallback is true, so false can come only from a stored key. In the same way the 0 for
    // the quick width shows that 470 was written, as the input had no such section.
    EXPECT_FALSE(ini.read_bool("gps", "showing", true));
    EXPECT_EQ(ini.read_integer("quick", "width", 0), 470);
    EXPECT_FALSE(ini.value_exists("comlink", "cmdmaxto")); // not written at exit

    // A special-functions connection keeps its own window places.
    ASSERT_TRUE(write_exit_settings(ini, s, false, "Spec_"));
    EXPECT_TRUE(ini.section_exists("Spec_main"));
}

// With the console flag set, the timeouts do not come from the file: cmdtimeout=40 still gives 2.
// The xml name in [initial] is read as usual.
TEST_F(SettingsTest, ConsoleSettingsUseFixedValues) {
    std::string p = write("console.ini", "[comlink]\r\nhighconsole=1\r\ncmdtimeout=40\r\n"
                                         "[initial]\r\nxml=t.xml\r\n");
    TStationSettings s;
    read_station_settings(TIniFile(p), true, s);
    EXPECT_EQ(s.comlink.baud, 115200);
    EXPECT_EQ(s.comlink.cmdtimeout, 2);
    EXPECT_EQ(s.comlink.cmdmaxto, 5);
    EXPECT_EQ(s.comlink.v610phy, 2);
    EXPECT_TRUE(s.comlink.iflow && s.comlink.oflow && s.comlink.broadcast);
    EXPECT_EQ(s.comlink.myphy, 1);
    EXPECT_EQ(s.main.statint, 2);
    EXPECT_EQ(s.initial.xml, "t.xml");
}

TEST(MachineIdentifier, VersionText) {
    // The second and third numbers are joined without a separator, so 22 and 6 read as 226.
    EXPECT_EQ(version_text(1, 22, 6, 982), "1.226 Build 982");
    // The build gives the program its version; the packet header's version
    // byte counts its major number, which stays 1.
    const std::string v = load_version_info("1.579");
    EXPECT_NE(v, "1.579");
    // regex_match has to cover the whole text, so anything before or after the version and build
    // fails too.
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(1\.[0-9]+ Build [0-9]+)"))) << v;
}
