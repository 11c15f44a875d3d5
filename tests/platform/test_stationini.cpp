// The station.ini key table read and written through the INI file: every key
// reads as its default from an empty file and gives back what was written,
// and no key is named twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

#include "common/stationini.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;
using platform::TIniFile;
namespace si = stationini;

namespace {

// Gives each test an empty directory named by process id and test name, so parallel runs do not
// meet and no key is present at the start. TearDown removes it even after a failed assertion.
class StationIniTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("stationini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "station.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string path_;
};

// The window keys live in each window's section; any will do.
const std::string kWindow = "gps";

// A null section stands for a window's own section and must not reach std::string.
std::string label(const si::TKey& k) {
    return std::string(k.section ? k.section : "<window>") + "/" + k.name;
}

TEST_F(StationIniTest, EveryKeyReadsItsDefaultFromAnEmptyFile) {
    TIniFile ini(path_);
    for (const si::TKey* k : si::all_keys()) {
        SCOPED_TRACE(label(*k));
        switch (k->kind) {
        case si::TKind::Integer:
            // The expected number is parsed from the table's default text, so default_integer has
            // to agree with that text.
            EXPECT_EQ(si::read_integer(ini, *k, k->default_integer(), kWindow), std::stol(k->def));
            // Equal min and max mark a key without a range; its default is then compared with
            // itself and passes.
            EXPECT_GE(k->default_integer(), k->min == k->max ? k->default_integer() : k->min);
            EXPECT_LE(k->default_integer(), k->min == k->max ? k->default_integer() : k->max);
            break;
        case si::TKind::Boolean:
            EXPECT_TRUE(std::string(k->def) == "0" || std::string(k->def) == "1");
            EXPECT_EQ(si::read_bool(ini, *k, k->default_bool(), kWindow),
                      std::string(k->def) == "1");
            break;
        case si::TKind::Text:
            // Numbered texts need an index; with nothing stored, number 3 gives the default just
            // as a plain key does.
            EXPECT_EQ(k->numbered ? si::read_text_at(ini, *k, 3) : si::read_text(ini, *k), k->def);
            break;
        }
    }
}

TEST_F(StationIniTest, EveryKeyGivesBackWhatWasWritten) {
    // Integers at both ends of their range, booleans flipped, texts made
    // from the key's name, numbered keys under a number past the first.
    {
        // This object's scope ends before another TIniFile opens the same path, so the checks
        // below do not read through the object that wrote.
        TIniFile ini(path_);
        for (const si::TKey* k : si::all_keys()) {
            switch (k->kind) {
            case si::TKind::Integer:
                // Writes the top of the range, or 12345 for a key without one.
                ASSERT_TRUE(si::write_integer(ini, *k, k->min == k->max ? 12345 : k->max, kWindow));
                break;
            case si::TKind::Boolean:
                // Flipped because reading back a written default would look the same as having
                // written nothing.
                ASSERT_TRUE(si::write_bool(ini, *k, !k->default_bool(), kWindow));
                break;
            case si::TKind::Text:
                if (k->numbered)
                    ASSERT_TRUE(si::write_text_at(ini, *k, 3, std::string("v-") + k->name));
                else
                    ASSERT_TRUE(si::write_text(ini, *k, std::string("v-") + k->name));
                break;
            }
        }
    }
    TIniFile ini(path_);
    for (const si::TKey* k : si::all_keys()) {
        SCOPED_TRACE(label(*k));
        switch (k->kind) {
        case si::TKind::Integer:
            EXPECT_EQ(si::read_integer(ini, *k, k->default_integer(), kWindow),
                      k->min == k->max ? 12345 : k->max);
            break;
        case si::TKind::Boolean:
            EXPECT_EQ(si::read_bool(ini, *k, k->default_bool(), kWindow), !k->default_bool());
            break;
        case si::TKind::Text:
            if (k->numbered) {
                // A value stored under 3 must not make number 2 appear: the numbers are separate
                // entries and may have gaps.
                EXPECT_TRUE(si::exists_at(ini, *k, 3));
                EXPECT_FALSE(si::exists_at(ini, *k, 2));
                EXPECT_EQ(si::read_text_at(ini, *k, 3), std::string("v-") + k->name);
            } else {
                EXPECT_EQ(si::read_text(ini, *k), std::string("v-") + k->name);
            }
            break;
        }
    }
    // The lower end of every range as well.
    TIniFile low(path_);
    for (const si::TKey* k : si::all_keys()) {
        if (k->kind != si::TKind::Integer || k->min == k->max) continue;
        SCOPED_TRACE(label(*k));
        ASSERT_TRUE(si::write_integer(low, *k, k->min, kWindow));
        EXPECT_EQ(si::read_integer(low, *k, k->default_integer(), kWindow), k->min);
        // One step outside is pulled back to the nearer end: for a range of 1 to 8, 0 gives 1 and
        // 9 gives 8.
        EXPECT_EQ(k->clamp(k->min - 1), k->min);
        EXPECT_EQ(k->clamp(k->max + 1), k->max);
    }
}

TEST(StationIniTable, NamesEveryKeyOnce) {
    // A null section counts as an empty one, so window keys must differ among themselves. The same
    // name in two different sections is allowed; insert reports false only when the whole pair
    // repeats.
    std::set<std::pair<std::string, std::string>> seen;
    for (const si::TKey* k : si::all_keys())
        EXPECT_TRUE(seen.insert({k->section ? k->section : "", k->name}).second) << label(*k);
}

} // namespace
