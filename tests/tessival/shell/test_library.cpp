// Station libraries: which sections the chooser lists, what a name sets and
// enables, Create with its folders and keys, and Delete limited to the
// library's own files and folders.
#include <gtest/gtest.h>

#include "platform/inifile.h"
#include "tessival/data/library.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// Only ABC_2, MYLIB and mylib2 in this list count as libraries. ABC has the same source as ABC_2
// but no data port in its name, and SPACED differs from mylib2 in how its source key is written.
// The order matters too: ABC_2 is the first library listed and so the default selection, and tests
// that add and remove a section compare the file with this text byte for byte.
const char kStations[] = "[DEMO]\r\ndir=DEMO\r\nsource=v610\r\n"
                         "[ABC]\r\ndir=/data/abc\r\nsource=V610\r\n"
                         "[ABC_2]\r\ndesc=Station two\r\ndir=/data/abc2\r\nsource=V610\r\n"
                         "[MYLIB]\r\ndesc=My data\r\ndir=MYLIB\r\nsource=dialup\r\n"
                         "[mylib2]\r\ndir=x\r\nsource=dialup\r\n"
                         "[XYZ]\r\ndir=/m\r\nsource=MIRVA\r\n"
                         "[XYZ_1]\r\ndir=/m1\r\nsource=MIRVA\r\n"
                         "[SPACED]\r\ndir=/s\r\nSOURCE = dialup\r\n"
                         "[OTH_3]\r\ndir=/o\r\nsource=other\r\n";

TEST(LibraryChooser, ListsExactlyTheLibrariesOfTheStationList) {
    // Names come back in file order and in capitals, so mylib2 is expected as MYLIB2.
    EXPECT_EQ(list_libraries(kStations), (std::vector<std::string>{"ABC_2", "MYLIB", "MYLIB2"}));
    EXPECT_TRUE(list_libraries("").empty());
    // A section name is read from the first 20 characters after "[".
    EXPECT_EQ(list_libraries("[ABCDEFGHIJKLMNOPQRSTUVWXYZ]\nsource=dialup\n"),
              std::vector<std::string>{"ABCDEFGHIJKLMNOPQRST"});
}

// The argument is compared without regard to case, so "mylib" selects MYLIB. An argument that
// names no library, such as "-X" or an empty one, falls back to the first entry, ABC_2.
TEST(LibraryChooser, FillPreselectsTheFirstArgumentWhenItNamesALibrary) {
    struct {
        const char* preset;
        const char* selected;
    } cases[] = {{"mylib", "MYLIB"}, {"-X", "ABC_2"}, {"-WD=/tmp/x", "ABC_2"}, {"", "ABC_2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        TShellFixture fx;
        fx.dir.write("stations.ini", kStations);
        TLibraryChooser ch(fx.g);
        // False means that at least one library was found; with an empty list fill returns true.
        EXPECT_FALSE(ch.fill(-1, c.preset));
        EXPECT_EQ(fx.g.library_count, 3);
        // Stops the case here when nothing is selected, since a selection of -1 cast to size_t
        // would index far past the names.
        ASSERT_GE(ch.view().selected, 0);
        EXPECT_EQ(ch.view().names[size_t(ch.view().selected)], c.selected);
        // fill also applies the selection. The section keeps the full name with its data port,
        // "ABC_2", where library_name holds "ABC".
        EXPECT_EQ(fx.g.library_section, c.selected);
    }
}

// A name is put in capitals and split at the underscore: "abc_2" gives library ABC and port 2.
// Open needs a section that may be opened, Create needs a name without a section, and no row
// enables both. XYZ, XYZ_1 and DEMO have sections but enable nothing.
TEST(LibraryChooser, ApplyingANameSetsTheLibraryAndTheControls) {
    struct {
        const char* name;
        const char* library;
        int port;
        const char* description;
        bool open, create, del, halvenor;
        const char* label; // nullptr: a name without a folder leaves the labels
    } cases[] = {
        {"abc_2", "ABC", 2, "Station two", true, false, false, true, "Station Name"},
        {"ABC_", "ABC", 1, "", false, true, false, false, nullptr}, // no such section
        {"MYLIB", "MYLIB", 0, "My data", true, false, true, false, "Library Name"},
        // The data-port test comes first.
        {"XYZ", "XYZ", 0, "Brannox Use Only", false, false, false, false, "Library Name"},
        {"XYZ_1", "XYZ", 1, "Mirva Use Only", false, false, false, false, "Library Name"},
        {"DEMO", "DEMO", 0, "Brannox Use Only", false, false, false, false, "Library Name"},
        {"OTH_3", "OTH", 3, "", true, false, true, false, "Library Name"},
        {"NEW", "NEW", 0, "", false, true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TShellFixture fx;
        fx.dir.write("stations.ini", kStations);
        TLibraryChooser ch(fx.g);
        // fill has already applied ABC_2, so apply starts with Open enabled, port 2 and a
        // description. The false, 0 and empty values in the table therefore show that apply resets
        // what the name before it had set.
        ch.fill(-1, "");
        ch.apply(c.name);
        EXPECT_EQ(fx.g.library_name, c.library);
        EXPECT_EQ(fx.g.data_port, c.port);
        EXPECT_EQ(ch.view().description, c.description);
        EXPECT_EQ(ch.view().open_enabled, c.open);
        EXPECT_EQ(ch.view().create_enabled, c.create);
        EXPECT_EQ(ch.view().delete_enabled, c.del);
        // The mode is compared only for names that can be opened; of these ABC_2 sets it, while
        // MYLIB and OTH_3 clear it.
        if (c.open) {
            EXPECT_EQ(fx.g.halvenor_mode, c.halvenor); // the mode the library opens in
        }
        if (c.label) {
            EXPECT_EQ(ch.view().name_label, c.label);
        }
    }
    std::string name;
    // Starts at -1 so that the 0 expected below must have been written by the split. A letter
    // after the underscore gives 0, whereas "ABC_" with nothing after it gives 1.
    int port = -1;
    split_library_name("ABC_X", name, port);
    EXPECT_EQ(port, 0); // not a data port digit
}

TEST(LibraryChooser, WithNothingListedOnlyCreateIsOffered) {
    TShellFixture fx; // no stations.ini at all
    TLibraryChooser ch(fx.g);
    EXPECT_TRUE(ch.fill(-1, ""));
    EXPECT_EQ(fx.g.library_count, 0);
    // With no library to select, fill proposes this name itself. It has no section, which is why
    // Create is enabled and Open and Delete are not.
    EXPECT_EQ(ch.view().name_text, "DOWNLOADS");
    EXPECT_EQ(ch.view().description, "Crell Downloads");
    EXPECT_FALSE(ch.view().open_enabled);
    EXPECT_FALSE(ch.view().delete_enabled);
    EXPECT_TRUE(ch.view().create_enabled);
    // Later an empty name enables nothing.
    ch.apply("");
    EXPECT_FALSE(ch.view().create_enabled);
}

TEST(LibraryChooser, CreateMakesTheFoldersAndKeys) {
    TShellFixture fx;
    fx.dir.write("stations.ini", kStations);
    TLibraryChooser ch(fx.g);
    ch.fill(-1, "");
    // Passed in empty to ask for the default folder, which is named after the library under the
    // program directory; create hands the chosen path back in it.
    std::string dir;
    const TLibraryResult r = ch.create("test", "Test data", dir);
    // Everything below reads what create wrote, so a failure ends the test here with its message.
    ASSERT_TRUE(r.ok) << r.message;
    // The path ends in a slash, and the names below are appended to it directly.
    const std::string folder = fx.dir.sub("TEST/");
    EXPECT_EQ(dir, folder);
    for (const char* sub : {"DATASETS", "FOURK", "ASL"})
        EXPECT_TRUE(fs::is_directory(folder + sub)) << sub;
    platform::TIniFile stations(fx.dir.sub("stations.ini"));
    EXPECT_EQ(stations.read_string("TEST", "desc", ""), "Test data");
    EXPECT_EQ(stations.read_string("TEST", "dir", ""), folder);
    EXPECT_EQ(stations.read_string("TEST", "source", ""), "dialup");
    // The other sections are as they were.
    EXPECT_EQ(stations.read_string("DEMO", "source", ""), "v610");
    platform::TIniFile station(folder + "station.ini");
    // The library's own station.ini holds the whole path of each folder, not just its name.
    EXPECT_EQ(station.read_string("directories", "datasets", ""), folder + "DATASETS");
    EXPECT_EQ(station.read_string("directories", "fourk", ""), folder + "FOURK");
    EXPECT_EQ(station.read_string("directories", "asldir", ""), folder + "ASL");
    EXPECT_EQ(fx.g.library_name, "TEST");
    EXPECT_EQ(fx.g.library_dir, folder);
    EXPECT_TRUE(ch.view().open_enabled);
    // The new section comes after the existing ones, so the list read from the file has four names
    // while the count in the globals is still 3.
    EXPECT_EQ(list_libraries(fx.dir.read("stations.ini")),
              (std::vector<std::string>{"ABC_2", "MYLIB", "MYLIB2", "TEST"}));
    EXPECT_EQ(fx.g.library_count, 3); // Create leaves the count alone
}

// The first row meets the existing folder through the default path built from the name, the second
// through the folder passed in. Among the bad names, "a/b" and ".." would change the path and
// "X]Y" would end its section header early; a name of 16 characters is refused as too long.
TEST(LibraryChooser, CreateRefusesAnExistingFolderAndBadNames) {
    struct {
        const char* name;
        const char* dir; // relative to the program directory; "" for the default
        const char* message;
    } cases[] = {
        {"HAVE", "", "Library Directory already exists"},
        {"NEW", "HAVE", "Library Directory already exists"},
        {"a/b", "", "Bad Library Name, Cancelled"},
        {"..", "", "Bad Library Name, Cancelled"},
        {"X]Y", "", "Bad Library Name, Cancelled"},
        {"SIXTEENCHARSLONG", "", "Bad Library Name, Cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TShellFixture fx;
        fx.dir.write("stations.ini", kStations);
        fx.dir.write("HAVE/mine.txt", "x");
        TLibraryChooser ch(fx.g);
        ch.fill(-1, "");
        std::string dir = c.dir;
        const TLibraryResult r = ch.create(c.name, "d", dir);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // A refused Create must leave no trace: the station list is unchanged to the byte, and the
        // folder that was already there keeps its file and gains no station.ini.
        EXPECT_EQ(fx.dir.read("stations.ini"), kStations);
        EXPECT_EQ(fx.dir.read("HAVE/mine.txt"), "x");
        EXPECT_FALSE(fs::exists(fx.dir.sub("HAVE/station.ini")));
    }
}

// A library with its files, a neighbour library and a Brannox station, and
// files the library's settings point at outside its folder.
struct TDeleteFixture : TShellFixture {
    // The folder of GONE as create returned it, ending in a slash, so file names can be appended.
    std::string lib;
    // The order matters: the station list must exist before the chooser reads it, and create
    // refuses a folder that exists, so the files of GONE are written after it. EXPECT is used
    // because the fatal ASSERT macros cannot be used in a constructor.
    TDeleteFixture() {
        fx_stations();
        TLibraryChooser ch(g);
        ch.fill(-1, "");
        std::string d;
        EXPECT_TRUE(ch.create("GONE", "to delete", d).ok);
        lib = d;
        dir.write("GONE/DATASETS/A.IDX", "index");
        dir.write("GONE/FOURK/dl.msd", "data");
        dir.write("GONE/ASL/out.asl", "asl");
        dir.write("GONE/tessival.log", "log");
        // Lies beside the library folder, not in it, so it must outlive each delete.
        dir.write("OUTSIDE/keep.idx", "keep");
    }
    void fx_stations() { dir.write("stations.ini", kStations); }
};

TEST(LibraryDelete, RemovesOnlyTheLibrarysOwnFilesAndFolders) {
    TDeleteFixture fx;
    fx.dir.write("MYLIB/station.ini", "[retrieve]\r\ntop=5\r\n");
    fx.dir.write("DEMO/station.ini", "[comlink]\r\nv610sn=1\r\n");
    TLibraryChooser ch(fx.g);
    ch.fill(-1, "GONE");
    const TLibraryResult r = ch.remove("GONE");
    EXPECT_TRUE(r.ok) << r.message;
    // Notes report what was left in place; here the whole folder goes, so there are none.
    EXPECT_TRUE(r.notes.empty());
    EXPECT_FALSE(fs::exists(fx.lib));
    platform::TIniFile stations(fx.dir.sub("stations.ini"));
    EXPECT_FALSE(stations.section_exists("GONE"));
    // Taking the section out restores the text from before Create exactly, with no blank line or
    // changed key left in the other sections.
    EXPECT_EQ(fx.dir.read("stations.ini"), kStations);
    EXPECT_EQ(fx.dir.read("MYLIB/station.ini"), "[retrieve]\r\ntop=5\r\n");
    EXPECT_EQ(fx.dir.read("DEMO/station.ini"), "[comlink]\r\nv610sn=1\r\n");
    EXPECT_EQ(fx.dir.read("OUTSIDE/keep.idx"), "keep");
    // The first library is selected and applied afterwards.
    EXPECT_EQ(fx.g.library_section, "ABC_2");
}

TEST(LibraryDelete, FoldersFromTheSettingsNeverLeadOutsideTheLibrary) {
    TDeleteFixture fx;
    platform::TIniFile station(fx.lib + "station.ini");
    station.write_string("directories", "datasets", fx.dir.sub("OUTSIDE"));
    // This path begins with the library's folder but climbs out of it again, so comparing the
    // beginnings of the paths would not be enough to keep OUTSIDE from being deleted.
    station.write_string("directories", "fourk", fx.lib + "../OUTSIDE");
    station.write_string("directories", "asldir", fx.dir.path());
    // A link inside the library to a file outside: the link goes, the file stays.
    fs::create_symlink(fx.dir.sub("OUTSIDE/keep.idx"), fx.lib + "DATASETS/link.idx");
    // A folder of the user's inside the library stays, and so the library folder.
    fx.dir.write("GONE/mine/notes.txt", "notes");
    fx.dir.write("GONE/other.txt", "not the library's");
    TLibraryChooser ch(fx.g);
    // Selects ABC_2, not GONE: remove works on the name it is given, whatever is selected.
    ch.fill(-1, "");
    const TLibraryResult r = ch.remove("GONE");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(fx.dir.read("OUTSIDE/keep.idx"), "keep");
    EXPECT_EQ(fx.dir.read("stations.ini"), kStations);
    // The three standard folders go although the settings now point elsewhere.
    EXPECT_FALSE(fs::exists(fx.lib + "DATASETS"));
    EXPECT_FALSE(fs::exists(fx.lib + "FOURK"));
    EXPECT_FALSE(fs::exists(fx.lib + "ASL"));
    EXPECT_FALSE(fs::exists(fx.lib + "station.ini"));
    EXPECT_FALSE(fs::exists(fx.lib + "tessival.log"));
    EXPECT_EQ(fx.dir.read("GONE/mine/notes.txt"), "notes");
    EXPECT_EQ(fx.dir.read("GONE/other.txt"), "not the library's");
    // Folders left behind are reported in the notes, while the result stays ok because the library
    // is no longer in the station list.
    EXPECT_FALSE(r.notes.empty());
}

TEST(LibraryDelete, ALibraryWhoseFolderIsTheProgramDirectoryKeepsItsFiles) {
    // The folder resolves to the program directory, the root or the parent of the program
    // directory. Deleting the library's usual files there would reach files of the program or of
    // others.
    for (const char* dir_key : {".", "/", ".."}) {
        SCOPED_TRACE(dir_key);
        TShellFixture fx;
        fx.dir.write("stations.ini",
                     std::string(kStations) + "[WIDE]\r\ndir=" + dir_key + "\r\nsource=dialup\r\n");
        fx.dir.write("station.ini", "[retrieve]\r\ntop=1\r\n");
        // Has the name of a library's own folder, so it would be deleted if the program directory
        // were treated as the library's.
        fx.dir.write("DATASETS/x.idx", "x");
        TLibraryChooser ch(fx.g);
        ch.fill(-1, "WIDE");
        const TLibraryResult r = ch.remove("WIDE");
        EXPECT_TRUE(r.ok);
        // Ends the test when there is no note, as the next check reads the first one.
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find("was left in place"), std::string::npos);
        EXPECT_EQ(fx.dir.read("station.ini"), "[retrieve]\r\ntop=1\r\n");
        EXPECT_EQ(fx.dir.read("DATASETS/x.idx"), "x");
        // The section is removed even though its files stay. WIDE was written last, so what
        // remains is the original text.
        EXPECT_EQ(fx.dir.read("stations.ini"), kStations);
    }
}

} // namespace
