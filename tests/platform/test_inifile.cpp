/*
 * Checks TIniFile by putting exact bytes on disk, calling it, and comparing either the values it
 * reads or the whole file afterwards. The whole-file comparisons show that an edit leaves other
 * programs' lines, letter case and line ends as they were. Reads ask for a default that tells a
 * found key from a missing one. The last test covers platform::str_to_int_def on its own, without
 * a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/inifile.h"

namespace fs = std::filesystem;
using platform::TIniFile;

namespace {

class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "station.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the whole file. The stream closes on return, so the content is on disk before a
    // test goes on to use its TIniFile.
    void put(const std::string& content) {
        std::ofstream f(path_, std::ios::binary);
        f << content;
    }
    // Returns the raw bytes, carriage returns included, so a changed line end makes a comparison
    // fail.
    std::string get() const {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    std::string path_;
};

// A station.ini shared with the other programs: their keys, comments, odd
// letter case and CRLF line ends.
const char* kShared = "; written by three programs\r\n"
                      "[COMLINK]\r\n"
                      "CmdTimeout=12\r\n"
                      "mirvakey=keep me\r\n"
                      "\r\n"
                      "[main]\r\n"
                      "continuity=1\r\n"
                      "verbose = 3\r\n"
                      "statint=abc\r\n"
                      "hexval=$1F\r\n"
                      "cval=0x20\r\n"
                      "quoted=\"text\"\r\n"
                      "\r\n"
                      "[customs]\r\n"
                      "addr_0=10.0.0.1:5610\r\n"
                      "addr_1=10.0.0.2:5610\r\n"
                      "\r\n"
                      "[tessival]\r\n"
                      "lib=/data/lib\r\n";

} // namespace

TEST_F(IniFileTest, ReadsWithWindowsSemantics) {
    put(kShared);
    TIniFile ini(path_);
    // Where the file's value must win, the default differs from the wanted number; where the
    // default must win, the two are equal. With "cmdtimeout", 12 can only come from the file, as
    // the default is 10.
    struct Case {
        const char* section;
        const char* key;
        long def;
        long want;
    } ints[] = {
        {"comlink", "cmdtimeout", 10, 12}, // names match without regard to case
        {"main", "verbose", 0, 3},         // blanks around "=" are not part of the value
        {"main", "statint", 10, 10},       // not a number: the default
        {"main", "hexval", 0, 31},         // "$" hexadecimal
        {"main", "cval", 0, 32},           // "0x" hexadecimal
        {"main", "missing", 77, 77},       // missing key
        {"nosuch", "cmdtimeout", 5, 5},    // missing section
    };
    for (const auto& c : ints)
        EXPECT_EQ(ini.read_integer(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(ini.read_string("MAIN", "QUOTED", ""), "\"text\""); // quotes are kept
    EXPECT_EQ(ini.read_string("comlink", "mirvakey", ""), "keep me");
    EXPECT_TRUE(ini.read_bool("main", "continuity", false));
    EXPECT_FALSE(ini.read_bool("main", "nothing", false));
    // Key names come back without their values, in file order.
    EXPECT_EQ(ini.read_section_keys("customs"), (std::vector<std::string>{"addr_0", "addr_1"}));
}

TEST_F(IniFileTest, WritingAKeyChangesOnlyThatLine) {
    put(kShared);
    TIniFile ini(path_);
    ASSERT_TRUE(ini.write_integer("comlink", "cmdtimeout", 15));
    std::string want = kShared;
    // The 13 characters are "CmdTimeout=12". The key was written as "cmdtimeout", yet the file's
    // own spelling has to stay. The expected text is carried on through the test, so each later
    // comparison also covers the edits before it.
    want.replace(want.find("CmdTimeout=12"), 13, "CmdTimeout=15");
    EXPECT_EQ(get(), want);

    // A new key goes at the end of its section, before the blank line.
    ASSERT_TRUE(ini.write_string("Comlink", "baud", "19200"));
    // "mirvakey=keep me" and its CRLF are 18 characters, which puts the new line directly behind
    // them and ahead of the blank line.
    want.insert(want.find("mirvakey=keep me\r\n") + 18, "baud=19200\r\n");
    EXPECT_EQ(get(), want);

    // A new section goes at the end of the file, with the file's line ends.
    ASSERT_TRUE(ini.write_bool("log", "showing", true));
    want += "[log]\r\nshowing=1\r\n";
    EXPECT_EQ(get(), want);
}

TEST_F(IniFileTest, EraseAndDeleteRemoveOnlyTheirLines) {
    put(kShared);
    TIniFile ini(path_);
    ASSERT_TRUE(ini.erase_section("CUSTOMS"));
    std::string want = kShared;
    size_t a = want.find("[customs]");
    size_t b = want.find("[tessival]");
    // The range runs up to the next header, so the blank line behind the section's last key goes
    // with it, while the one ahead of "[customs]" stays.
    want.erase(a, b - a);
    EXPECT_EQ(get(), want);
    EXPECT_FALSE(ini.section_exists("customs"));

    ASSERT_TRUE(ini.delete_key("main", "VERBOSE"));
    // The 13 characters are "verbose = 3" with its CRLF: the whole line goes and leaves no blank
    // one.
    want.erase(want.find("verbose = 3\r\n"), 13);
    EXPECT_EQ(get(), want);
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsNotCreated) {
    TIniFile ini(path_);
    EXPECT_EQ(ini.read_string("comlink", "v610sn", "0"), "0");
    EXPECT_EQ(ini.read_integer("comlink", "baud", 19200), 19200);
    EXPECT_FALSE(ini.section_exists("comlink"));
    // Reading and asking for a section must not create the file.
    EXPECT_FALSE(fs::exists(path_));
    // The first write creates it with CRLF line ends.
    ASSERT_TRUE(ini.write_string("comlink", "v610sn", "0000000100ABCDEF"));
    EXPECT_EQ(get(), "[comlink]\r\nv610sn=0000000100ABCDEF\r\n");
}

TEST_F(IniFileTest, LfFilesStayLf) {
    put("[a]\nx=1\n");
    TIniFile ini(path_);
    ASSERT_TRUE(ini.write_string("a", "y", "2"));
    EXPECT_EQ(get(), "[a]\nx=1\ny=2\n");
}

// Files edited by hand may lack the last line end: a key or section added
// behind that line starts a line of its own and every key reads back.
TEST_F(IniFileTest, WritesBehindALastLineWithoutLineEnd) {
    struct Case {
        const char* what;
        const char* before;
        const char* section;
        const char* after;
    };
    // In the third case the file has no line end to copy, so the new lines get CRLF, as in a newly
    // created file. The others follow the line end already present.
    const Case cases[] = {
        {"key into the last section", "[Main]\nA=1", "Main", "[Main]\nA=1\nB=2\n"},
        {"key into the last section, CRLF", "[Main]\r\nA=1", "Main", "[Main]\r\nA=1\r\nB=2\r\n"},
        {"key into a section that is only a header", "[Main]", "Main", "[Main]\r\nB=2\r\n"},
        {"new section", "[Main]\nA=1", "Other", "[Main]\nA=1\n[Other]\nB=2\n"},
    };
    for (const Case& c : cases) {
        put(c.before);
        TIniFile ini(path_);
        ASSERT_TRUE(ini.write_string(c.section, "B", "2")) << c.what;
        EXPECT_EQ(get(), c.after) << c.what;
        // The default "lost" would show up if the new key had been joined to the unfinished last
        // line, as in "A=1B=2".
        EXPECT_EQ(ini.read_string(c.section, "B", "lost"), "2") << c.what;
        // The header-only case has no A, so there the read has to give the empty default.
        const bool had_a = std::string(c.before).find("A=1") != std::string::npos;
        EXPECT_EQ(ini.read_string("Main", "A", ""), had_a ? "1" : "") << c.what;
    }
}

TEST_F(IniFileTest, ALeftOverTemporaryFileDoesNotHarmTheOldFile) {
    put(kShared);
    // A crash between writing the temporary file and renaming it.
    {
        // The text breaks off inside a key name. Had it been taken for the real file, the timeout
        // below would read as 0 instead of 12. The inner block closes the stream, so the bytes are
        // on disk before the reads.
        std::ofstream t(platform::atomic_temp_path(path_), std::ios::binary);
        t << "[comlink]\r\ncmdtime";
    }
    TIniFile ini(path_);
    EXPECT_EQ(ini.read_integer("comlink", "cmdtimeout", 0), 12);
    EXPECT_EQ(get(), kShared);
    // The next write replaces the stale temporary file and completes.
    ASSERT_TRUE(ini.write_integer("comlink", "cmdtimeout", 9));
    EXPECT_EQ(ini.read_integer("comlink", "cmdtimeout", 0), 9);
    EXPECT_FALSE(fs::exists(platform::atomic_temp_path(path_)));
    // A key from the file's last section shows that the rewrite ran through to the end.
    EXPECT_EQ(ini.read_string("tessival", "lib", ""), "/data/lib");
}

TEST_F(IniFileTest, SecretFilesAreCreated0600AndKeepTheirMode) {
    std::string auth = (dir_ / "auth.ini").string();
    TIniFile ini(auth, 0600);
    ASSERT_TRUE(ini.write_string("Config", "0000000100ABCDEF", "0123456789ABCDEF"));
    struct stat st {};
    ASSERT_EQ(::stat(auth.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // This write meets an existing file, so it checks that the mode survives replacement, where
    // the first one checked creation.
    ASSERT_TRUE(ini.write_string("Special", "0000000100ABCDEF", "FEDCBA9876543210"));
    ASSERT_EQ(::stat(auth.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
    // Two programs closing at once: every key of both survives.
    put("[main]\r\n");
    // Each thread has its own TIniFile on the same path, so nothing is shared but the file. A
    // write carries the whole file forward; if two overlapped, the later one would drop the key
    // the other had just added. Both writers are in one process, so a lock that only keeps
    // processes apart would not be enough here.
    auto writer = [&](const std::string& prefix) {
        TIniFile ini(path_);
        for (int i = 0; i < 40; ++i)
            ini.write_integer("main", prefix + std::to_string(i), i);
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    TIniFile ini(path_);
    // The values written are 0 to 39, so -1 can only mean a lost key. The writers ignore the
    // result of their calls, and a failed write shows up here too.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ini.read_integer("main", "a" + std::to_string(i), -1), i);
        EXPECT_EQ(ini.read_integer("main", "b" + std::to_string(i), -1), i);
    }
}

TEST(StrToIntDef, Table) {
    // The default -99 marks text that is refused as a whole, such as "12a", where the leading
    // digits do not count. Results are signed 32-bit numbers: 4294967296 is 2 to the 32nd and does
    // not fit, while "$FFFFFFFF" fills all 32 bits and reads as -1. Blanks around a number are
    // accepted.
    struct Case {
        const char* text;
        long want;
    } cases[] = {{"42", 42},          {"-7", -7},        {"$FF", 255}, {"0x10", 16},
                 {"0X1f", 31},        {"", -99},         {"12a", -99}, {"$", -99},
                 {"4294967296", -99}, {"$FFFFFFFF", -1}, {" 5 ", 5},   {"2147483647", 2147483647},
                 {"1.5", -99}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::str_to_int_def(c.text, -99), c.want) << '"' << c.text << '"';
}
