/*
 * Checks the platform layer against real files, environment variables and a fake clock. The
 * directory tests point a variable at an empty temporary directory and compare what the platform
 * returns or creates with paths inside it. The environment and the installed clock are shared by
 * the whole process, so what one test leaves there reaches the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/datefmt.h"
#include "platform/dirs.h"
#include "platform/msgbox.h"
#include "platform/secret.h"

namespace fs = std::filesystem;

namespace {

// Points an environment variable elsewhere for one test.
class EnvVar {
  public:
    // Remembers whether the variable existed as well as its text, because an empty variable and an
    // unset one are restored differently. Only the name's pointer is kept, so the name must
    // outlive the object.
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Deletes leftovers of an earlier process with the same id. A second call with the same tag
// empties the first directory, hence separate tags within one test.
fs::path fresh_dir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("plat-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(Secret, CreatedOnceWithMode0600AndStable) {
    fs::path d = fresh_dir("secret");
    EnvVar cfg("XDG_CONFIG_HOME", d.string());
    auto a = platform::machine_secret();
    ASSERT_TRUE(a);
    fs::path key = d / "v610" / "machine.key";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 16);
    auto b = platform::machine_secret();
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    uint32_t id = platform::machine_id();
    EXPECT_EQ(id, platform::machine_id());
    EXPECT_NE(id, platform::kFallbackMachineId);

    // Another user (another secret) gets another identifier.
    fs::path d2 = fresh_dir("secret2");
    // Nested over cfg: destructors run in reverse order, so this one gives back the first
    // directory and cfg then the original value.
    EnvVar cfg2("XDG_CONFIG_HOME", d2.string());
    EXPECT_NE(platform::machine_id(), id);
    fs::remove_all(d);
    fs::remove_all(d2);
}

TEST(Secret, FallbackWhenTheSecretCannotBeMade) {
    // Directories cannot be created under /proc, even by root, so the secret has nowhere to go.
    EnvVar cfg("XDG_CONFIG_HOME", "/proc/no-such-place");
    EXPECT_FALSE(platform::machine_secret());
    EXPECT_EQ(platform::machine_id(), platform::kFallbackMachineId);
}

TEST(Dirs, ProgramDirectoryPrecedence) {
    fs::path d = fresh_dir("dirs");
    EnvVar data("XDG_DATA_HOME", (d / "data").string());
    {
        EnvVar home("V610_HOME", (d / "home").string());
        EXPECT_EQ(platform::program_dir((d / "wd/").string()), (d / "wd").string());
        EXPECT_TRUE(fs::is_directory(d / "wd"));
        EXPECT_EQ(platform::program_dir(), (d / "home").string());
    }
    ::unsetenv("V610_HOME");
    EXPECT_EQ(platform::program_dir(), (d / "data" / "v610").string());
    EXPECT_TRUE(fs::is_directory(d / "data" / "v610"));
    EXPECT_EQ(platform::join_path("/a/b/", "c.ini"), "/a/b/c.ini");
    EXPECT_EQ(platform::join_path("/a", "/abs"), "/abs");
    fs::remove_all(d);
}

TEST(MessageBox, CaptureRecordsAndAnswers) {
    platform::MessageCapture cap(platform::MsgResult::no);
    // Covers one box only; the second call gets the capture's standing answer, no.
    cap.answer_next(platform::MsgResult::yes);
    EXPECT_EQ(platform::message_box("Unwritten Configuration Changes, OK to Exit?",
                                    platform::MsgKind::confirmation, platform::MsgButtons::yes_no),
              platform::MsgResult::yes);
    EXPECT_EQ(platform::message_box("Bad Size, Cancelled", platform::MsgKind::error),
              platform::MsgResult::no);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Unwritten Configuration Changes, OK to Exit?",
                                                     "Bad Size, Cancelled"}));
    EXPECT_EQ(cap.messages()[0].buttons, platform::MsgButtons::yes_no);
}

TEST(DateFormat, Table) {
    // In yyyy-mm-dd the mm is the month, 03, while after hh it is the minute, 05. The zzz digits
    // come from the separate argument 123, not from the record's last field, 66.
    TDateRec d{2026, 3, 7, 9, 5, 4, 66};
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"yyyy-mm-dd", "2026-03-07"},
        {"HH:nn:ss", "09:05:04"},
        {"hh:mm", "09:05"},
        {"d/m/yy", "7/3/26"},
        {"yyyy-mm-dd HH:nn:ss.zzz", "2026-03-07 09:05:04.123"},
        {"'at' hh", "at 09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::format_date_time(c.format, d, 123), c.want) << c.format;
}

TEST(Clock, FakeClockIsInstalledAndRemoved) {
    // The fake takes microseconds since 1970: the offset to 2000 plus 5000000 reads as 5.0
    // seconds, and 180000 ms more as 185.0.
    platform::FakeClock fake(int64_t(kUnixTo2000) * 1000000 + 5000000);
    platform::set_clock(&fake);
    EXPECT_DOUBLE_EQ(platform::clock().seconds_since_2000(), 5.0);
    int64_t t0 = platform::clock().monotonic_ms();
    fake.advance_ms(180000);
    EXPECT_EQ(platform::clock().monotonic_ms() - t0, 180000);
    EXPECT_DOUBLE_EQ(platform::clock().seconds_since_2000(), 185.0);
    // The fake is a local object, so it must be uninstalled before the test returns and destroys
    // it.
    platform::set_clock(nullptr);
    EXPECT_GT(platform::clock().seconds_since_2000(), 8e8); // after 2025
}
