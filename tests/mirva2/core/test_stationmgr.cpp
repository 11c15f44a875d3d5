// The station manager without windows: the ID rule, the list it offers, what
// an ID shows, Create and Update with their directories and the template
// question, and what Delete removes (and what it must leave).
#include <gtest/gtest.h>

#include "mirva2/core/stationmgr.h"
#include "mirva2_fixture.h"
#include "platform/msgbox.h"

namespace {

// Binary mode keeps CR and LF as they lie on disk, which the byte for byte checks need. A file
// that is missing reads as an empty string, so comparing with a non-empty text also proves that
// the file still exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of an existing file. The temporary stream closes at the end of the
// statement, so the next statement reads the complete text. Parent directories are not made here;
// a test has to create them first.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Stands in for the directories dialog where the manager must finish without asking. Being called
// at all fails the test; the false it returns is the same answer as a cancelled dialog.
bool no_dialog(std::string&) {
    ADD_FAILURE() << "the directories dialog was not expected";
    return false;
}

TEST(StationManagerId, SplitAndRule) {
    struct Case {
        const char* typed;
        const char* id;
        bool valid;
        const char* code;
        int port;
    };
    // The valid rows have codes of three to five letters and ports 2 and 4; a code of two or six
    // letters or port 5 is refused. "ABCDEF_1" is cut to seven characters and so loses its port
    // digit. A letter after the digit is allowed, as in "ABC_2X", but a slash there is not.
    const Case cases[] = {
        {"abc_2x", "ABC_2X", true, "ABC", 2},        {"AB_1", "AB_1", false, "AB", 1},
        {"ABCDEF_1", "ABCDEF_", false, "ABCDEF", 1}, {"ABC_5", "ABC_5", false, "ABC", 5},
        {"ABC_", "ABC_", false, "ABC", 1},           {"ABC_X", "ABC_X", false, "ABC", 0},
        {"ABCDE_4", "ABCDE_4", true, "ABCDE", 4},    {"../_1", "../_1", false, "../", 1},
        {"A/B_1", "A/B_1", false, "A/B", 1},         {"AB C_1", "AB C_1", false, "AB C", 1},
        {"ABC_1/", "ABC_1/", false, "ABC", 1},       {"NOSEP", "NOSEP", false, "BAD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string id = normalize_station_id(c.typed);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(station_id_valid(id), c.valid);
        // Splitting also answers for refused IDs, so its result says nothing about validity:
        // "ABC_" gives port 1 and "ABC_X" port 0, and both are invalid. Without a separator the
        // code becomes "BAD" with port 0.
        const TStationId s = split_station_id(id);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.data_port, c.port);
    }
}

class StationManager : public ::testing::Test {
  protected:
    ProgramDir dir;
    RecordingView view;
    // Questions are answered with yes unless a test queues another answer first, so creation and
    // deletion run through by default. The texts pile up until clear(), which is why tests clear
    // before checking the next message.
    platform::MessageCapture boxes{platform::MsgResult::yes};

    // Plays the dialog's user. The station list is read anew on each call, so a second call with
    // the same ID finds it listed and takes the update path. The callback makes the directories at
    // once and passes its success on as the dialog's result.
    TManagerOutcome create(const std::string& typed, const std::string& dir_text = "") {
        return create_or_update_station(
            {typed, "a desc", dir_text, managed_station_list()},
            [](std::string& d) { return create_station_directories(d, "DATA", "IDX"); }, view);
    }
};

TEST_F(StationManager, ListAndSelection) {
    dir.station("ABC_1", "Mirva");
    dir.station("XYZ", "Mirva");
    dir.station("BRX_1", "V610");
    dir.station("LONGNAME_1", "Mirva");
    // The other three drop out for different reasons: XYZ has no port part, BRX_1 belongs to
    // another source, and LONGNAME_1 is longer than the seven characters an ID may have.
    EXPECT_EQ(managed_station_list(), std::vector<std::string>{"ABC_1"});

    // The ID is well formed but taken by a station of another source. Update has to be off, or it
    // would take over that entry, and existing stays false because the manager does not count the
    // station as its own.
    const TManagedSelection brannox = select_managed_station("BRX_1");
    EXPECT_EQ(brannox.description, "Non-Mirva Station");
    EXPECT_FALSE(brannox.update_enabled);
    EXPECT_FALSE(brannox.existing);

    const TManagedSelection existing = select_managed_station("ABC_1");
    EXPECT_TRUE(existing.existing);
    EXPECT_TRUE(existing.update_enabled);
    EXPECT_FALSE(existing.close_is_cancel);

    const TManagedSelection fresh = select_managed_station("NEW_3");
    EXPECT_FALSE(fresh.existing);
    EXPECT_TRUE(fresh.update_enabled);
    EXPECT_TRUE(fresh.close_is_cancel);
    // Update depends on the ID rule as well: NEW_X has no port digit, and an empty text is no ID.
    EXPECT_FALSE(select_managed_station("NEW_X").update_enabled);
    EXPECT_FALSE(select_managed_station("").update_enabled);
}

TEST_F(StationManager, RefusedIdsWriteNothing) {
    for (const char* typed : {"AB_1", "ABCDEF_1", "ABC_5", "../_1", "A/B_1", "AB C_1"}) {
        SCOPED_TRACE(typed);
        // Cleared on every pass, so the comparison below proves exactly one message for each ID.
        boxes.clear();
        EXPECT_FALSE(create(typed).done);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{kStationIdMessage});
    }
    // The ID check comes before any write, so not even an empty station list may have appeared.
    EXPECT_FALSE(fs::exists(dir.file("stations.ini")));
}

TEST_F(StationManager, CreateWithEmptyDirectory) {
    const TManagerOutcome out = create("abc_2x");
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(out.created);
    // An empty directory text means the program directory plus the normalized ID, so "abc_2x" ends
    // in /ABC_2X/. The station's own directory is stored with a closing slash, the data and idx
    // entries without one.
    EXPECT_EQ(out.directory, dir.path() + "/ABC_2X/");
    EXPECT_TRUE(fs::is_directory(dir.file("ABC_2X/DATA")));
    EXPECT_TRUE(fs::is_directory(dir.file("ABC_2X/IDX")));
    platform::TIniFile st(dir.file("ABC_2X/station.ini"));
    EXPECT_EQ(st.read_string("directories", "data", ""), dir.path() + "/ABC_2X/DATA");
    EXPECT_EQ(st.read_string("directories", "idx", ""), dir.path() + "/ABC_2X/IDX");
    platform::TIniFile stations(dir.file("stations.ini"));
    EXPECT_EQ(stations.read_string("ABC_2X", "desc", ""), "a desc");
    EXPECT_EQ(stations.read_string("ABC_2X", "dir", ""), dir.path() + "/ABC_2X/");
    EXPECT_EQ(stations.read_string("ABC_2X", "source", ""), "Mirva");
    EXPECT_TRUE(boxes.texts().empty());

    // The same ID again updates; a directory that went is refused.
    EXPECT_TRUE(create("ABC_2X").done);
    EXPECT_FALSE(out.directory.empty());
    // The entry in stations.ini survives this, so the next call is still an update. An update does
    // not make the lost directory again; it refuses.
    fs::remove_all(dir.file("ABC_2X"));
    boxes.clear();
    EXPECT_FALSE(create("ABC_2X").done);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Station Directory does not exist"});
}

TEST_F(StationManager, CreateRefusals) {
    // The directory exists but no station is registered for it, so this counts as a creation, and
    // a creation does not take over a folder that is already there.
    fs::create_directories(dir.file("ABC_2"));
    EXPECT_FALSE(create("ABC_2").done);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Station Directory already exists"});

    // A station directory whose parent is a file cannot be made.
    boxes.clear();
    spit(dir.file("afile"), "x");
    EXPECT_FALSE(create("DEF_1", dir.file("afile") + "/DEF_1").done);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Could not create the station directory"});
    // The directories are made before the station is registered; a failure must not leave an entry
    // without a directory.
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("DEF_1"));

    // A data directory that cannot be made fails the creation too.
    boxes.clear();
    fs::create_directories(dir.file("GHI_1"));
    spit(dir.file("GHI_1/DATA"), "in the way");
    EXPECT_FALSE(create_station_directories(dir.file("GHI_1"), "DATA", "IDX"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Could not create the station directory"});
    // The same order one level down: station.ini is written only once the directories it names
    // exist.
    EXPECT_FALSE(fs::exists(dir.file("GHI_1/station.ini")));

    // Cancelled in the directories dialog: nothing is written.
    boxes.clear();
    EXPECT_FALSE(create_or_update_station(
                     {"JKL_1", "", "", {}}, [](std::string&) { return false; }, view)
                     .done);
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("JKL_1"));
    // An empty ID ends the call before the directories dialog would open.
    EXPECT_FALSE(create_or_update_station({"", "", "", {}}, no_dialog, view).done);
}

TEST_F(StationManager, TemplateIsOfferedOnceForTheSameCode) {
    // ABX shares only two letters with the new ID and must not be offered. ABC and ABC_3 both have
    // the code ABC, yet a single question is expected, and it names ABC.
    dir.station("ABX", "V610");
    dir.station("ABC", "V610");
    dir.station("ABC_3", "V610");
    boxes.answer_next(platform::MsgResult::yes);
    EXPECT_EQ(create("ABC_2").template_section, "ABC");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Use Information from ABC?"});

    boxes.clear();
    boxes.answer_next(platform::MsgResult::no);
    // After a no, the search does not go on to ABC_3 or to the ABC_2 made above, though both share
    // the code; the template stays empty.
    EXPECT_EQ(create("ABC_4").template_section, "");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Use Information from ABC?"});

    boxes.clear();
    EXPECT_EQ(create("QRS_1").template_section, "");
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(StationManager, DeleteRemovesOnlyTheStationsOwnFiles) {
    ASSERT_TRUE(create("ABC_2").done);
    const std::string st = dir.file("ABC_2");
    // Another program's key of the same file and another station's key stay.
    platform::TIniFile auth(dir.file("auth.ini"));
    // ABC_2 uses data port 2, so its own entry is key "0" in Logical2. The serial number key
    // beside it and the same key in Logical1 show that both section and key are matched.
    auth.write_string("Logical2", "0", "code");
    auth.write_string("Logical2", "0000061000001234", "other");
    auth.write_string("Logical1", "0", "first port");
    spit(st + "/DATA/EF000001", std::string(16, '\0'));
    spit(st + "/IDX/DI0001AB.BHZ", "di");
    spit(st + "/IDX/ABC_2.cn", "c");
    fs::create_directories(dir.file("foreign"));
    spit(dir.file("foreign/EF000001"), "not ours");
    // The data entry now points outside the station's directory. A deletion that followed it
    // blindly would remove the foreign file, whose name looks just like a station's data file.
    platform::TIniFile(st + "/station.ini")
        .write_string("directories", "data", dir.file("foreign"));

    // Answering no must leave everything in place; station.ini stands for the rest.
    boxes.answer_next(platform::MsgResult::no);
    EXPECT_FALSE(delete_managed_station("ABC_2", st + "/"));
    EXPECT_TRUE(fs::exists(st + "/station.ini"));

    boxes.clear();
    EXPECT_TRUE(delete_managed_station("ABC_2", st + "/"));
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Do you really want to delete this station?"});
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("ABC_2"));
    EXPECT_FALSE(auth.value_exists("Logical2", "0"));
    EXPECT_TRUE(auth.value_exists("Logical2", "0000061000001234"));
    EXPECT_TRUE(auth.value_exists("Logical1", "0"));
    EXPECT_FALSE(fs::exists(st + "/station.ini"));
    EXPECT_FALSE(fs::exists(st + "/IDX"));
    // The foreign folder named by data= is not the station's: it keeps its file.
    EXPECT_EQ(slurp(dir.file("foreign/EF000001")), "not ours");
}

TEST_F(StationManager, DeleteKeepsStrayFilesAndLinkedFolders) {
    ASSERT_TRUE(create("ABC_2").done);
    const std::string st = dir.file("ABC_2");
    spit(st + "/DATA/EF000001", "ef");
    spit(st + "/DATA/notes.txt", "keep me");
    fs::create_directories(dir.file("elsewhere"));
    spit(dir.file("elsewhere/EF000002"), "not ours");
    // The link itself lies inside the station's directory but its target does not, so comparing
    // path prefixes would not be enough to protect the files behind it.
    fs::create_directory_symlink(dir.file("elsewhere"), st + "/LINK");
    platform::TIniFile(st + "/station.ini").write_string("directories", "idx", st + "/LINK");
    spit(st + "/extra.ini", "[other]\nkey=1\n");

    EXPECT_TRUE(delete_managed_station("ABC_2", st + "/"));
    // The known data file goes, while notes.txt and extra.ini stay. The directory therefore cannot
    // simply be removed with all its contents.
    EXPECT_FALSE(fs::exists(st + "/DATA/EF000001"));
    EXPECT_EQ(slurp(st + "/DATA/notes.txt"), "keep me");
    EXPECT_EQ(slurp(st + "/extra.ini"), "[other]\nkey=1\n");
    EXPECT_EQ(slurp(dir.file("elsewhere/EF000002")), "not ours");
}

TEST_F(StationManager, RunningStationIsNeitherListedNorDeleted) {
    dir.station("ABC_1", "Mirva");
    dir.station("DEF_1", "Mirva");
    ASSERT_EQ(add_station("ABC_1"), 0);
    TStationRecord& s = *globals().table.at(0);
    // Only whether a context exists counts; the manager never uses it.
    lib610::TStationContext* fake = reinterpret_cast<lib610::TStationContext*>(&s);
    s.context = fake;
    EXPECT_EQ(managed_station_list(), std::vector<std::string>{"DEF_1"});
    // Refused because of the context, since the message box would have answered yes.
    EXPECT_FALSE(delete_managed_station("ABC_1", dir.file("ABC_1") + "/"));
    // Must be reset before anything treats the pointer as a real context, and it turns ABC_1 into
    // an idle station for the last check.
    s.context = nullptr;
    EXPECT_TRUE(fs::exists(dir.file("ABC_1/station.ini")));
    EXPECT_TRUE(platform::TIniFile(dir.file("stations.ini")).section_exists("ABC_1"));
    // An idle station of the main window is offered.
    EXPECT_EQ(managed_station_list(), (std::vector<std::string>{"ABC_1", "DEF_1"}));
}

TEST_F(StationManager, RelativeDirectoriesLieInTheProgramDirectory) {
    // The station list names the directory as "ABC_1", relative.
    dir.station("ABC_1", "Mirva");
    // The list passed in contains ABC_1, so this is an update. Its relative directory has to be
    // found below the program directory whatever the working directory is, or the update would be
    // refused.
    EXPECT_TRUE(
        create_or_update_station({"ABC_1", "new desc", "ABC_1", {"ABC_1"}}, no_dialog, view).done);
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(platform::TIniFile(dir.file("stations.ini")).read_string("ABC_1", "desc", ""),
              "new desc");
    EXPECT_TRUE(delete_managed_station("ABC_1", "ABC_1/"));
    EXPECT_FALSE(fs::exists(dir.file("ABC_1")));
}

TEST_F(StationManager, UpdateKeepsOtherProgramsKeys) {
    ASSERT_TRUE(create("ABC_2").done);
    // Another program's key inside the station's section, a section after it and CRLF line ends
    // are all in the text, so a rewrite that reorders or normalizes anything shows up.
    const std::string before = "[ABC_2]\r\ndesc=a desc\r\ndir=" + dir.path() +
                               "/ABC_2/\r\nsource=Mirva\r\ntessival=keep\r\n\r\n[Other]\r\nx=1\r\n";
    spit(dir.file("stations.ini"), before);
    // The description is unchanged and the directory text is empty, which keeps the stored
    // directory. The update therefore has nothing to change in the file.
    ASSERT_TRUE(create_or_update_station({"ABC_2", "a desc", "", {"ABC_2"}}, no_dialog, view).done);
    EXPECT_EQ(slurp(dir.file("stations.ini")), before);
}

} // namespace
