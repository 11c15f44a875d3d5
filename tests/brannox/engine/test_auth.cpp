// Authorization codes: the typed text, the registration answer and auth.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "brannox/core/registration.h"
#include "common/byteorder.h"
#include "common/md5.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;

namespace {

// The last eight digits form the low 32 bits and whatever precedes them the high 32 bits. The
// limit is on the high half's value, not on the text length: "012345678" in front still fits,
// "101234567" does not. A character that is no hexadecimal digit, a blank included, rejects the
// whole text.
TEST(AuthCodeText, SplitsAtTheLastEightDigits) {
    struct {
        const char* text;
        std::optional<uint64_t> want;
    } cases[] = {
        {"", 0},
        {"1f", 0x1F},
        {"12345678", 0x12345678},
        {"ABCD12345678", 0x0000ABCD12345678ULL},
        {"0123456789abcdef", 0x0123456789ABCDEFULL},
        {"12g4", std::nullopt},
        {"0123456789abcdef0", 0x123456789ABCDEF0ULL}, // a leading zero of the high half
        {"10123456789abcdef", std::nullopt},          // high half beyond 32 bits
        {"12 4", std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(parse_auth_code_text(c.text), c.want) << c.text;
}

// The digest text and the answer differ in order and content. The text runs challenge, server,
// code, serial, random in lower-case hexadecimal. The answer holds serial, challenge, server and
// random in binary, then the MD5 of the text at offset 32, so the code enters through the digest
// and has no field of its own.
TEST(RegistrationAnswer, TextAndDigest) {
    const TCode8 serial = {0, 0, 6, 0x10, 0, 0, 0x12, 0x34};
    const TCode8 challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    const TCode8 server = {127, 0, 0, 2, 0x15, 0xEA, 0, 1};
    const TCode8 code = {0, 0, 0, 0, 0, 0, 0x12, 0x34};
    const TCode8 random = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};
    std::string text = registration_answer_text(serial, challenge, server, code, random);
    EXPECT_EQ(text, "0102030405060708"
                    "7f00000215ea0001"
                    "0000000000001234"
                    "0000061000001234"
                    "aabbccddeeff0011");
    auto a = build_registration_answer(serial, challenge, server, code, random);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), a.begin()));
    EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), a.begin() + 8));
    EXPECT_TRUE(std::equal(server.begin(), server.end(), a.begin() + 16));
    EXPECT_TRUE(std::equal(random.begin(), random.end(), a.begin() + 24));
    auto dg = md5_string(text);
    EXPECT_TRUE(std::equal(dg.begin(), dg.end(), a.begin() + 32));
}

class AuthIni : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test name keep parallel runs and the tests of this class out of
        // each other's directories.
        dir = fs::temp_directory_path() /
              ("brannox_auth_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        // The secret that scrambles the stored codes depends on this directory, so redirecting it
        // keeps the tests off the user's real configuration.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(AuthIni, SaveLoadDeleteRoundTrip) {
    const TCode8 serial = {0, 0, 6, 0x10, 0, 0, 0x12, 0x34};
    const TCode8 code = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::string wd = dir.string();
    EXPECT_FALSE(load_auth_code(wd, "Config", serial).has_value());
    ASSERT_TRUE(save_auth_code(wd, "Config", serial, code));

    struct stat st {};
    ASSERT_EQ(::stat((dir / "auth.ini").c_str(), &st), 0);
    // auth.ini must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // The stored form: 16 upper-case hexadecimal digits, not the code itself.
    platform::TIniFile ini((dir / "auth.ini").string());
    // The key is the serial number as 16 hexadecimal digits and the section is the name passed to
    // save_auth_code.
    std::string stored = ini.read_string("Config", "0000061000001234", "");
    ASSERT_EQ(stored.size(), 16u);
    for (char c : stored)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
            << stored;
    EXPECT_NE(stored, "0123456789ABCDEF");

    // Loading undoes the scrambling and returns the code as 16 upper-case digits. The section is
    // part of the lookup, so the same serial number under another section finds nothing.
    EXPECT_EQ(load_auth_code(wd, "Config", serial), "0123456789ABCDEF");
    EXPECT_FALSE(load_auth_code(wd, "Special", serial).has_value());

    // Another serial number gives another stored form of the same code.
    const TCode8 other = {0, 0, 6, 0x10, 0, 0, 0x12, 0x35};
    ASSERT_TRUE(save_auth_code(wd, "Config", other, code));
    EXPECT_NE(ini.read_string("Config", "0000061000001235", ""), stored);

    ASSERT_TRUE(forget_auth_code(wd, "Config", serial));
    EXPECT_FALSE(load_auth_code(wd, "Config", serial).has_value());
    ASSERT_TRUE(delete_auth_code(wd, "Config", other));
    EXPECT_FALSE(ini.value_exists("Config", "0000061000001235"));
}

TEST_F(AuthIni, StoredFormDependsOnTheUsersSecret) {
    const TCode8 serial = {0, 0, 6, 0x10, 0, 0, 0x12, 0x34};
    const TCode8 code = {0, 0, 0, 0, 0, 0, 0x12, 0x34};
    TCode8 first = scramble_auth_code(serial, code);
    // Pointing to another configuration directory brings in another secret; serial number and code
    // stay the same.
    setenv("XDG_CONFIG_HOME", (dir / "other").c_str(), 1);
    fs::create_directories(dir / "other");
    TCode8 second = scramble_auth_code(serial, code);
    EXPECT_NE(first, second);
    // Scrambling is its own inverse: under the same serial number and secret, a second pass gives
    // the code back. This holds for `second` because its secret is still the current one.
    EXPECT_EQ(scramble_auth_code(serial, second), code);
}

// Text that is not hexadecimal is refused, but a short one is accepted: "1F" still yields a full
// 16-digit code.
TEST(Unscramble, ShortAndBadTexts) {
    const TCode8 serial = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(unscramble_auth_code(serial, "XYZ").has_value());
    auto s = unscramble_auth_code(serial, "1F");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 16u);
}

} // namespace
