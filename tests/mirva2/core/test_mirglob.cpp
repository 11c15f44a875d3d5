// Mirva2's command line and program settings.
#include "tests/mirva2/core/mirva2_fixture.h"

// Checks how arguments become a TCommandLine and how that drives one run of the program's
// settings. start_program fills globals() from the settings file in the program directory and
// save_program_ini writes them back to that file and empties the table. Both work on the shared
// globals(), so anything needed from a station has to be read before the save.
TEST(CommandLine, SwitchesAndTheSettingsFile) {
    struct Case {
        std::vector<std::string> args;
        std::string dir, file;
        bool x, g;
    };
    // The -WD= switch is matched in either case while its value keeps its own. When a switch or a
    // file name is repeated the last one wins, so /a gives way to /b/C and other.ini to last.ini.
    const Case cases[] = {
        {{}, "", "stations.ini", false, false},
        {{"-wd=/data/Mirva"}, "/data/Mirva", "stations.ini", false, false},
        {{"-X", "-g", "other.ini", "last.ini"}, "", "last.ini", true, true},
        {{"-WD=/a", "-WD=/b/C"}, "/b/C", "stations.ini", false, false},
    };
    for (const Case& c : cases) {
        TCommandLine cmd = parse_command_line(c.args);
        EXPECT_EQ(cmd.program_dir, c.dir);
        EXPECT_EQ(cmd.settings_file, c.file);
        EXPECT_EQ(cmd.x_flag, c.x);
        EXPECT_EQ(cmd.g_flag, c.g);
    }
}

TEST(ProgramSettings, OtherSettingsFileStationSectionsFromStationsIni) {
    ProgramDir dir;
    dir.station("ABC_1", "Mirva");
    platform::TIniFile other(dir.file("other.ini"));
    // The list entry is in lower case on purpose: the station still loads, under the tab name
    // ABC_1, and the save writes that form back.
    other.write_string("Mirva2_Stations", "name_0", "abc_1");
    other.write_string("Mirva2_Form", "top", "33");
    // 300 is more than the setting accepts and is cut to 256. The station's message ring gets that
    // size, and the save stores 256, not 300.
    other.write_string("Mirva2_Form", "msgdepth", "300");
    other.write_string("Mirva2_Poc", "port", "2254");
    TCommandLine cmd = parse_command_line({"-WD=" + dir.path(), "other.ini"});
    start_program(cmd);
    EXPECT_EQ(globals().program_dir, dir.path());
    ASSERT_EQ(globals().table.count, 1);
    EXPECT_EQ(globals().table.at(0)->tab_name, "ABC_1");
    EXPECT_EQ(globals().window_top, 33);
    // No left key was written, so this is the default.
    EXPECT_EQ(globals().window_left, 10);
    EXPECT_EQ(globals().message_depth, 256u);
    EXPECT_EQ(globals().poc_port, 2254);
    EXPECT_EQ(globals().table.at(0)->message_ring.size(), 256u);
    // Closing writes back into the same file.
    globals().window_left = 44;
    save_program_ini();
    EXPECT_EQ(globals().table.count, 0);
    EXPECT_EQ(other.read_string("Mirva2_Stations", "name_0", ""), "ABC_1");
    EXPECT_EQ(other.read_string("Mirva2_Form", "left", ""), "44");
    EXPECT_EQ(other.read_string("Mirva2_Form", "msgdepth", ""), "256");
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("Mirva2_Form"));
}

TEST(ProgramSettings, MissingFileReadsAsDefaultsWithoutStations) {
    ProgramDir dir;
    // The new directory has no settings file, which is not an error: each value checked below is a
    // default.
    start_program(parse_command_line({"-WD=" + dir.path()}));
    EXPECT_EQ(globals().table.count, 0);
    EXPECT_EQ(globals().window_top, 10);
    EXPECT_EQ(globals().message_depth, 128u);
    EXPECT_EQ(globals().poc_port, 0);
    EXPECT_STREQ(kModuleVersions[0].name, "MirMain");
    EXPECT_EQ(kModuleVersions[27].version, 0u);
    EXPECT_STREQ(kModuleVersions[28].name, "");
}
