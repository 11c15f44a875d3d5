/*
 * Checks the station operations on real files: validating IDs, listing stations, creating,
 * updating and deleting them, and finding the station.ini that holds their settings. stations.ini
 * links an ID to a directory and a source, station.ini in that directory holds the serial number,
 * and auth.ini stores codes under that number. A delete therefore has to follow the chain from the
 * entry to the serial number to the codes. Each test starts from a new temporary program
 * directory, calls the operation and then inspects the files left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "brannox/core/stationops.h"
#include "platform/inifile.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(StationOps, StationIdRules) {
    // The two checks differ on purpose in this table: a short ID such as AB is valid in general
    // but refused for a dataless station.
    struct Case {
        const char* id;
        bool valid;
        const char* dataless_error; // "" when allowed
    };
    // The rows also fix which message wins. AB_1 has a legal length and gets the underscore
    // message, ../X has a legal length but illegal characters, and the empty ID is reported as a
    // wrong length.
    const Case cases[] = {
        {"ABC", true, ""},
        {"AB12C", true, ""},
        {"AB", true, "Station ID Must be between 3 and 5 characters, Cancelled"},
        {"ABCDEF", false, "Station ID Must be between 3 and 5 characters, Cancelled"},
        {"AB_1", false, "_ not allowed in Station ID for dataless stations, Cancelled"},
        {"../X", false, "Station ID must be 1 to 5 letters or digits, Cancelled"},
        {"A/B", false, "Station ID must be 1 to 5 letters or digits, Cancelled"},
        {"", false, "Station ID Must be between 3 and 5 characters, Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(valid_station_id(c.id), c.valid);
        EXPECT_EQ(check_dataless_id(c.id), c.dataless_error);
    }
}

TEST(StationOps, ListIsSortedAndPreselected) {
    TempProgramDir d;
    d.write("stations.ini",
            "[ZED]\r\nsource=v610\r\n[ABC]\r\nSource=V610\r\n[ABC_1]\r\nsource=v610\r\n"
            "[MIR]\r\nsource=other\r\n");
    auto list = sorted_station_list(d.path());
    // ABC_1 is left out although its source is v610, and MIR because of its source. The entry for
    // ABC shows that key and value match in either letter case.
    EXPECT_EQ(list, (std::vector<std::string>{"ABC", "ZED"}));
    EXPECT_EQ(preselect_index(list, "ZED"), 1);
    // A switch can arrive as the preselect text; it matches no station, so the first entry is
    // used.
    EXPECT_EQ(preselect_index(list, "-WD=/SOMEWHERE"), 0);
}

TEST(StationOps, CreateMakesTheDirectoryAndWritesTheEntry) {
    TempProgramDir d;
    std::string dir;
    // dir is passed in empty and comes back as the program directory plus the ID with a closing
    // slash. The last argument is false to create a station and true to update one.
    TStationOpResult r = update_station(d.path(), "NEW1", dir, "A new one", false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(dir, d.path() + "/NEW1/");
    EXPECT_TRUE(fs::is_directory(d.sub("NEW1")));
    platform::TIniFile st(d.sub("stations.ini"));
    EXPECT_EQ(st.read_string("NEW1", "desc", ""), "A new one");
    EXPECT_EQ(st.read_string("NEW1", "dir", ""), dir);
    EXPECT_EQ(st.read_string("NEW1", "source", ""), "v610");

    // Creating it again: the directory is there already.
    std::string again;
    // Creating a station is not repeatable: an existing directory makes it fail, even one from an
    // earlier successful create.
    EXPECT_EQ(update_station(d.path(), "NEW1", again, "", false).message,
              "Station Directory already exists");
}

TEST(StationOps, UpdateNeedsAnExistingDirectory) {
    TempProgramDir d;
    std::string dir = d.sub("GONE");
    TStationOpResult r = update_station(d.path(), "GONE", dir, "x", true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Station Directory does not exist");
    // A failed update must stop before the list is touched, so no entry points to a directory that
    // does not exist.
    EXPECT_FALSE(fs::exists(d.sub("stations.ini")));

    fs::create_directories(d.sub("HERE"));
    dir = d.sub("HERE");
    r = update_station(d.path(), "HERE", dir, "updated", true);
    ASSERT_TRUE(r.ok);
    // The closing slash is added to the caller's string as well as used for the entry.
    EXPECT_EQ(dir, d.sub("HERE") + "/");
    EXPECT_EQ(platform::TIniFile(d.sub("stations.ini")).read_string("HERE", "desc", ""), "updated");
}

TEST(StationOps, UnsafeIdIsRefusedBeforeAnyDirectoryIsMade) {
    TempProgramDir d;
    std::string dir;
    TStationOpResult r = update_station(d.path(), "../..", dir, "", false);
    EXPECT_FALSE(r.ok);
    // Besides making no directory, the refusal leaves the caller's dir untouched.
    EXPECT_TRUE(dir.empty());
    EXPECT_FALSE(fs::exists(d.sub("stations.ini")));
}

TEST(StationOps, DataPortEntryOfMirva2IsFound) {
    TempProgramDir d;
    d.write("stations.ini",
            "[XYZ_2]\r\nsource=other\r\n[ABC_1]\r\nsource=V610\r\n[ABCD_1]\r\nsource=v610\r\n");
    // The ID must match as a whole up to the underscore, so ABCD_1 is no answer for ABC. XYZ_2
    // fails because its source is not v610.
    EXPECT_EQ(find_data_port_entry(d.path(), "ABC"), "ABC_1");
    EXPECT_EQ(find_data_port_entry(d.path(), "XYZ"), "");
    EXPECT_EQ(find_data_port_entry(d.path(), "QQQ"), "");
}

TEST(StationOps, DeleteRemovesCodesFilesDirectoryAndSection) {
    TempProgramDir d;
    fs::create_directories(d.sub("DEL/sub"));
    // The serial number is in lower case here and in upper case in auth.ini, so it must be brought
    // to one form before the codes are looked up.
    d.write("DEL/station.ini", "[comlink]\r\nv610sn=00000000abcdef01\r\n");
    d.write("DEL/notes.txt", "x");
    d.write("stations.ini", "[DEL]\r\ndesc=d\r\ndir=" + d.sub("DEL") +
                                "/\r\nsource=v610\r\n"
                                "[KEEP]\r\ndir=" +
                                d.sub("KEEP") + "/\r\nsource=v610\r\n");
    d.write("auth.ini", "[Config]\r\n00000000ABCDEF01=1234\r\nOTHER=1\r\n[Special]\r\n"
                        "00000000ABCDEF01=5678\r\n[Logical1]\r\n00000000ABCDEF01=9\r\n");
    TStationOpResult r = delete_station(d.path(), "DEL");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(fs::exists(d.sub("DEL/station.ini")));
    EXPECT_FALSE(fs::exists(d.sub("DEL/notes.txt")));
    // A subdirectory is not entered, so the directory stays with a note.
    EXPECT_TRUE(fs::exists(d.sub("DEL/sub")));
    // Leaving the directory in place is reported as a note and not as a failure, so r.ok stays
    // true and the entry is still removed.
    EXPECT_EQ(r.notes.size(), 1u);
    platform::TIniFile st(d.sub("stations.ini"));
    EXPECT_FALSE(st.section_exists("DEL"));
    EXPECT_TRUE(st.section_exists("KEEP"));
    platform::TIniFile auth(d.sub("auth.ini"));
    EXPECT_FALSE(auth.value_exists("Config", "00000000ABCDEF01"));
    EXPECT_FALSE(auth.value_exists("Special", "00000000ABCDEF01"));
    EXPECT_TRUE(auth.value_exists("Config", "OTHER"));
    EXPECT_TRUE(auth.value_exists("Logical1", "00000000ABCDEF01")); // data-port codes stay
}

TEST(StationOps, RelativeDirectoryLiesInTheProgramDirectory) {
    TempProgramDir d;
    d.write("REL/station.ini", "[comlink]\r\nv610sn=42\r\n");
    d.write("stations.ini",
            "[REL]\r\ndir=REL\r\nsource=v610\r\n[SRC_1]\r\ndir=REL\r\nsource=v610\r\n");
    // The 42 in station.ini stands for the same serial number as this key, which is padded with
    // zeros to 16 digits.
    d.write("auth.ini", "[Config]\r\n0000000000000042=1\r\n");
    // The own directory passed as /x/ is ignored as soon as a source station is named, and that
    // station's relative dir is taken from the program directory.
    EXPECT_EQ(settings_source_path(d.path(), "/x/", "SRC_1"), d.sub("REL/station.ini"));
    std::string dir = "REL";
    ASSERT_TRUE(update_station(d.path(), "REL", dir, "kept", true).ok);
    // The path stays relative and only gains the slash; it is resolved when used, not when stored.
    EXPECT_EQ(dir, "REL/");
    TStationOpResult r = delete_station(d.path(), "REL");
    ASSERT_TRUE(r.ok);
    // The only file was station.ini, so the directory was empty after the delete and could be
    // removed without a note.
    EXPECT_TRUE(r.notes.empty());
    EXPECT_FALSE(fs::exists(d.sub("REL")));
    EXPECT_FALSE(platform::TIniFile(d.sub("auth.ini")).value_exists("Config", "0000000000000042"));
}

TEST(StationOps, DeleteLeavesDirectoriesOutsideTheProgramDirectory) {
    TempProgramDir home, elsewhere;
    elsewhere.write("station.ini", "[comlink]\r\nv610sn=1\r\n");
    struct Case {
        std::string dir;
    };
    // The rows are a directory elsewhere, the program directory itself, its parent, and the
    // program directory spelled with a dot. The last two begin with the program directory's own
    // path, so comparing the start of the text would not be enough to refuse them.
    const Case cases[] = {{elsewhere.path() + "/"},
                          {home.path() + "/"},
                          {home.path() + "/.."},
                          {home.path() + "/./"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        home.write("stations.ini", "[OUT]\r\ndir=" + c.dir + "\r\nsource=v610\r\n");
        TStationOpResult r = delete_station(home.path(), "OUT");
        EXPECT_TRUE(r.ok);
        // The next line indexes notes[0], so this is an ASSERT: it ends the test if there is no
        // note.
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find("left in place"), std::string::npos);
        EXPECT_TRUE(fs::exists(elsewhere.sub("station.ini")));
        EXPECT_TRUE(fs::exists(home.sub("stations.ini")));
        // The entry goes even though the directory stays; the user loses the station from the list
        // but no files.
        EXPECT_FALSE(platform::TIniFile(home.sub("stations.ini")).section_exists("OUT"));
    }
}

TEST(StationOps, SettingsSourceIsOwnOrTheSourceStations) {
    TempProgramDir d;
    d.write("stations.ini", "[SRC_1]\r\ndir=/data/src\r\nsource=v610\r\n");
    EXPECT_EQ(settings_source_path(d.path(), "/st/own/", ""), "/st/own/station.ini");
    // The stored dir has no closing slash here, so one is added before the file name.
    EXPECT_EQ(settings_source_path(d.path(), "/st/own/", "SRC_1"), "/data/src/station.ini");
}

TEST(StationOps, ConfigServerStationId) {
    struct Case {
        std::vector<std::string> names;
        std::string tag, id;
    };
    // The first name that is not empty wins, and the tag counts only if all are empty, so 77 is
    // unused in the first row. Names are put in upper case, the part up to the dash is dropped,
    // and the rest is cut to five: XX-ABCDEFG gives ABCDE.
    const Case cases[] = {
        {{"", "abc", "XYZ", ""}, "77", "ABC"},
        {{"", "", "", ""}, "1234", "1234"},
        {{"", "", "", ""}, "", ""},
        {{"XX-ABCDEFG", "", "", ""}, "", "ABCDE"},
        {{"IU-ST1", "", "", ""}, "", "ST1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(configserver_station_id(c.names, c.tag), c.id);
}

TEST(StationOps, DatalessStationWritesItsSettings) {
    TempProgramDir d;
    TDatalessFields f;
    f.id = "DLS";
    f.dir = d.sub("DLS");
    f.desc = "dataless";
    f.eth = "127.0.0.2";
    TStationSettings s;
    s.comlink.v610sn = 0x0102030405060708ull;
    s.comlink.baseport = 5610;
    // f is changed by the call: its dir comes back with the closing slash. The serial number and
    // base port are taken from the settings, the address and description from the fields.
    TStationOpResult r = make_dataless_station(d.path(), f, s, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(f.dir, d.sub("DLS") + "/");
    platform::TIniFile st(d.sub("DLS/station.ini"));
    // Written as 16 hexadecimal digits, so the leading zero is kept.
    EXPECT_EQ(st.read_string("comlink", "v610sn", ""), "0102030405060708");
    EXPECT_EQ(st.read_string("comlink", "v610eth", ""), "127.0.0.2");
    EXPECT_EQ(st.read_integer("comlink", "v610phy", -1), 0);
    EXPECT_EQ(st.read_integer("comlink", "v610log", -1), 1);
    // The first custom address is made up from the Ethernet address and the base port.
    EXPECT_EQ(st.read_string("customs", "addr_0", ""), "127.0.0.2:5610");
    EXPECT_EQ(platform::TIniFile(d.sub("stations.ini")).read_string("DLS", "source", ""), "v610");

    TDatalessFields bad = f;
    // D_S has a legal length, so the underscore alone must cause the refusal, even though the
    // directory exists by now.
    bad.id = "D_S";
    EXPECT_FALSE(make_dataless_station(d.path(), bad, s, true).ok);
}

} // namespace
