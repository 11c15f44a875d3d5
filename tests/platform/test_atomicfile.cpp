/*
 * Checks platform::write_file_atomic on a real file system, looking at the disk after each call.
 * The fixture gives every test an emptied directory and a target path in it that does not exist
 * until it is written. New content goes to a sibling file, named by atomic_temp_path, which is
 * then renamed over the target. So the tests look at both names: the target for its content and
 * mode, the sibling for being gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomicfile.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directories.
        dir_ = fs::temp_directory_path() /
               ("atomic-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "index.idx").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A missing file reads as an empty string, so an empty result does not prove that the file
    // exists.
    std::string get() const {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(platform::write_file_atomic(path_, std::string("first"), 0644));
    ASSERT_TRUE(platform::write_file_atomic(path_, std::string("second, longer"), 0644));
    EXPECT_EQ(get(), "second, longer");
    EXPECT_FALSE(fs::exists(platform::atomic_temp_path(path_)));
    // Binary content with zero bytes goes through unchanged.
    const uint8_t bytes[] = {0, 1, 0, 255};
    ASSERT_TRUE(platform::write_file_atomic(path_, bytes, sizeof bytes, 0644));
    // The length is needed: without it the string would end at the first zero byte and be empty.
    EXPECT_EQ(get(), std::string("\0\1\0\377", 4));
}

TEST_F(AtomicFileTest, TheTemporaryFileIsHiddenBesideTheTarget) {
    EXPECT_EQ(platform::atomic_temp_path(path_), (dir_ / ".index.idx.tmp").string());
    EXPECT_EQ(platform::atomic_temp_path("x.ini"), ".x.ini.tmp");
}

TEST_F(AtomicFileTest, NewFilesGetTheCreateModeAndExistingOnesKeepTheirs) {
    ASSERT_TRUE(platform::write_file_atomic(path_, std::string("a"), 0600));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::chmod(path_.c_str(), 0640);
    // The create mode differs from the file's 0640, so the check below can tell a kept mode from a
    // newly applied one.
    ASSERT_TRUE(platform::write_file_atomic(path_, std::string("b"), 0600));
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, ALeftOverTemporaryFileOrLinkIsReplacedNotFollowed) {
    const std::string victim = (dir_ / "victim").string();
    std::ofstream(victim) << "keep";
    // Opening this link for writing would write through it into the victim file.
    fs::create_symlink(victim, platform::atomic_temp_path(path_));
    ASSERT_TRUE(platform::write_file_atomic(path_, std::string("new"), 0644));
    EXPECT_EQ(get(), "new");
    std::ifstream v(victim);
    std::string text;
    v >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldThingAndSaysWhy) {
    // The rename cannot replace a directory: the directory and its content
    // stay, the temporary file goes.
    const std::string sub = (dir_ / "sub").string();
    fs::create_directories(sub);
    std::ofstream((dir_ / "sub" / "inner").string()) << "x";
    platform::TWriteFailure failure;
    EXPECT_FALSE(platform::write_file_atomic(sub, std::string("new"), 0644, &failure));
    EXPECT_EQ(failure.error, EISDIR);
    EXPECT_TRUE(failure.created);
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_TRUE(fs::exists(dir_ / "sub" / "inner"));
    EXPECT_FALSE(fs::exists(platform::atomic_temp_path(sub)));
    // A missing directory.
    EXPECT_FALSE(platform::write_file_atomic((dir_ / "none" / "x").string(), std::string("a"), 0644,
                                             &failure));
    EXPECT_EQ(failure.error, ENOENT);
    // The same failure object still holds true from the directory case, so this call must have set
    // it back.
    EXPECT_FALSE(failure.created);
}

} // namespace
