// The authorization codes' form model: how a typed code is read, the order
// of the refusals and warnings, the body of 19, and what auth.ini keeps.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "brannox/devicedlg/authform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/authcode.h"
#include "platform/authcodes.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

namespace fs = std::filesystem;

// Takes typed codes through the form's two closing steps. close_query reads the six entries into
// d.authorization_codes, refusing a bad one and warning of missing ones; ok then queues command 19
// and writes the marked codes to auth.ini in s.working_dir. Entries 0 to 3 belong to data ports 1
// to 4, entry 4 to the configuration port and entry 5 to the special functions port. Each test has
// its own directory and the same serial number, which is the key within the file's sections.
class AuthForm : public FormTest {
  protected:
    TAuthorizationForm form;
    fs::path dir;

    void SetUp() override {
        FormTest::SetUp();
        // The process id and test name keep tests running side by side out of each other's
        // auth.ini.
        dir = fs::temp_directory_path() /
              ("brannox_auth_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        s.working_dir = dir.string();
        // The eight bytes are most significant first, so this serial number is the key
        // 0000061000001234 in auth.ini.
        s.serial_number = code8_of(0x0000061000001234ULL);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Codes are eight bytes each, big-endian, one after another from authrec::kCodes; i runs from
    // 0 to 5.
    uint64_t record_code(int i) const {
        return be64(d.authorization_codes.data() + authrec::kCodes + 8 * size_t(i));
    }
    // Every entry a non-zero code, so no warning interferes.
    void type_all(const std::array<std::string, 6>& codes) {
        // Opening fills the entries itself, so the codes must be typed afterwards.
        form.open(ctx);
        for (size_t i = 0; i < 6; ++i)
            form.f.codes[i] = codes[i];
    }
    // Gives an empty string when the file does not exist.
    std::string ini_text() const {
        std::ifstream in(dir / "auth.ini");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Zero is a valid code, so a refusal needs its own result, nullopt. Signs, a leading blank and 0x
// are refused although the C library's hex conversions would accept them.
TEST_F(AuthForm, CodesAreReadAsTyped) {
    struct Case {
        std::string text;
        std::optional<uint64_t> code;
    };
    // In the first case the last eight digits, 56789ABC, are the low half and 1234 is the high
    // half. Letters may be of either case.
    const Case cases[] = {
        {"123456789ABC", 0x123456789ABCULL},
        {"0", 0},
        {"ffffffff", 0xFFFFFFFFULL},
        {"00000000", 0},
        // Nine digits and more: split eight from the end; leading zeros fit.
        {"000000001"
         "89ABCDEF",
         0x189ABCDEFULL},
        {"0000000000000001"
         "00000002",
         0x100000002ULL},
        {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFULL},
        {"0x12", std::nullopt},
        {"", std::nullopt},
        {"12G", std::nullopt},
        {" 12", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1FFFFFFFF"
         "00000000",
         std::nullopt},                // a high part beyond 32 bits
        {"1234567890x", std::nullopt}, // a bad digit in the low part
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_authorization_code(c.text), c.code) << '"' << c.text << '"';
}

TEST_F(AuthForm, AShortCodeClearsTheHighHalfTheRecordHeld) {
    // If only the low half were written, entry 0 would read back as 0xFFFFFFFF00000012.
    d.authorization_codes.fill(0xFF);
    type_all({"12", "1", "1", "1", "1", "1"});
    ASSERT_TRUE(form.close_query(ctx));
    EXPECT_EQ(record_code(0), 0x12u);
}

// Entries are read in order and stored one by one, so a refusal at the third leaves the first two
// already in the record and the fourth untouched.
TEST_F(AuthForm, ABadCodeKeepsTheDialogOpenWithTheCodesBeforeIt) {
    type_all({"11", "22", "12G", "44", "55", "66"});
    EXPECT_FALSE(form.close_query(ctx));
    EXPECT_EQ(texts(), std::vector<std::string>{"Bad Authorization Code, Cancelled"});
    EXPECT_EQ(record_code(0), 0x11u);
    EXPECT_EQ(record_code(1), 0x22u);
    EXPECT_EQ(record_code(3), 0u);
    EXPECT_TRUE(sink.queued.empty());
}

TEST_F(AuthForm, MissingCodesWarnAndCancelStays) {
    // Data ports 1 and 3 have packet-buffer share; 2 and 4 none.
    d.packet_shares = {64, 0, 32, 0};
    // This is also the order in which they appear: data ports first, then the two ports that have
    // no share to check.
    const std::vector<std::string> warnings = {"No Authorization Code for Data Port 1",
                                               "No Authorization Code for Data Port 3",
                                               "No Authorization Code for Configuration Port",
                                               "No Authorization Code for Special Functions Port"};
    // Cancel on the k-th warning stops there; OK on all passes.
    for (size_t k = 0; k <= warnings.size(); ++k) {
        SCOPED_TRACE(k);
        // The old capture is destroyed before the new one is made; a plain assignment would build
        // the new one while the old still exists.
        boxes.reset();
        boxes = std::make_unique<platform::MessageCapture>();
        for (size_t j = 0; j < k; ++j)
            boxes->answer_next(platform::MsgResult::ok);
        // With k = 1 the first warning gets OK and the second Cancel, so two texts are expected
        // and close_query returns false. With k = 4 no Cancel is queued and it returns true.
        if (k < warnings.size()) boxes->answer_next(platform::MsgResult::cancel);
        // A typed 0 reads without error but counts as a missing code.
        type_all({"0", "0", "0", "0", "0", "0"});
        const bool passed = form.close_query(ctx);
        EXPECT_EQ(passed, k == warnings.size());
        const std::vector<std::string> want(
            warnings.begin(), warnings.begin() + long(std::min(k + 1, warnings.size())));
        EXPECT_EQ(texts(), want);
        for (const auto& m : boxes->messages())
            EXPECT_EQ(m.kind, platform::MsgKind::warning);
    }
}

TEST_F(AuthForm, OkSendsTheGoldenImageAndKeepsTheMarkedCodesScrambled) {
    // A code saved earlier for data port 2 goes when its box is unchecked.
    ASSERT_TRUE(save_auth_code(s.working_dir, "Logical2", s.serial_number, code8_of(0x77)));
    type_all({"123456789ABC", "2", "3", "4",
              "000000001"
              "89ABCDEF",
              "ABCDEF01"});
    form.f.save[1] = false;
    // This must precede ok, since it moves the typed entries into the record.
    ASSERT_TRUE(form.close_query(ctx));
    form.ok(ctx);
    const std::vector<uint8_t> golden = {
        0x00, 0x00, 0x06, 0x10, 0x00, 0x00, 0x12, 0x34, // serial number
        0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, // data port 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, // 2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, // 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, // 4
        0x00, 0x00, 0x00, 0x01, 0x89, 0xAB, 0xCD, 0xEF, // configuration
        0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0xEF, 0x01, // special functions
    };
    ASSERT_EQ(codes(), std::vector<int>{19});
    EXPECT_EQ(sink.queued[0].body, golden);
    // Bit i stands for entry i: 0x3D is binary 111101, with only bit 1, data port 2, clear.
    EXPECT_EQ(form.save_mask, 0x3D);
    // The file keeps the scrambled form under the serial number's key ...
    const std::string text = ini_text();
    EXPECT_NE(text.find("[Config]"), std::string::npos);
    EXPECT_NE(text.find("0000061000001234="), std::string::npos);
    EXPECT_EQ(text.find("00000000000000000189ABCDEF"), std::string::npos);
    EXPECT_EQ(text.find("00000000189ABCDEF"), std::string::npos);
    const std::string stored = read_stored_auth_code(s.working_dir, "Config", s.serial_number);
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_NE(stored, "0000000189ABCDEF");
    // ... which the readers turn back into the code.
    EXPECT_EQ(load_auth_code(s.working_dir, "Config", s.serial_number), "0000000189ABCDEF");
    EXPECT_EQ(load_auth_code(s.working_dir, "Logical1", s.serial_number), "0000123456789ABC");
    EXPECT_EQ(load_auth_code(s.working_dir, "Special", s.serial_number), "00000000ABCDEF01");
    // The unchecked port's key is gone.
    EXPECT_EQ(read_stored_auth_code(s.working_dir, "Logical2", s.serial_number), "");
    EXPECT_EQ(text.find("[Logical2]\n0000061000001234"), std::string::npos);
}

// The save boxes start checked except for a data port in use by a storage device. Unchecking one
// must not touch the others.
TEST_F(AuthForm, AStorageDevicesDataPortStartsUnsaved) {
    struct Case {
        const char* what;
        bool newer;
        size_t key;
        uint16_t flags, lognum;
        std::array<bool, 6> save;
    };
    // lognum counts from zero, so 2 means data port 3 and clears save[2]. A value of 4 would land
    // on save[4], the configuration port, and so must be ignored.
    const Case cases[] = {
        {"newer model: data port 4", true, 0, 0, 0, {true, true, true, false, true, true}},
        {"storage device on serial 2, data port 3",
         false,
         1,
         3 << 4,
         2,
         {true, true, false, true, true, true}},
        {"storage device on ethernet, data port 1",
         false,
         3,
         1 << 4,
         0,
         {false, true, true, true, true, true}},
        {"a dial-in modem marks nothing",
         false,
         0,
         1 << 1,
         1,
         {true, true, true, true, true, true}},
        {"a port number beyond 4 marks nothing",
         false,
         0,
         3 << 4,
         4,
         {true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the interface flags of the case before, which would otherwise leave a second box
        // unchecked.
        init_globals(s, d);
        d.newer_model = c.newer;
        put_be16(d.advanced_interfaces[c.key].edited.data() + adv::kFlags, c.flags);
        put_be16(d.advanced_interfaces[c.key].edited.data() + adv::kLognum, c.lognum);
        form.open(ctx);
        EXPECT_EQ(form.f.save, c.save);
        for (const auto& code : form.f.codes)
            EXPECT_EQ(code, "0");
    }
}

TEST_F(AuthForm, AFileThatCannotBeWrittenIsShownAndLogged) {
    // The parent directory does not exist either, so the file cannot be created.
    s.working_dir = (dir / "missing" / "deeper").string();
    type_all({"1", "2", "3", "4", "5", "6"});
    ASSERT_TRUE(form.close_query(ctx));
    form.ok(ctx);
    // The command goes out even though saving fails.
    EXPECT_EQ(codes(), std::vector<int>{19});
    // Six codes are marked, yet the failure is shown only once.
    ASSERT_EQ(boxes->messages().size(), 1u);
    EXPECT_EQ(boxes->messages()[0].kind, platform::MsgKind::error);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], boxes->messages()[0].text);
    EXPECT_NE(sink.lines[0].find("auth.ini"), std::string::npos);
}

// Here ok only leaves save_mask behind. The file is written later by save_authorization_codes,
// which gets the context and that mask but not the form, so the codes must already be in the
// globals.
TEST_F(AuthForm, TheTemplateModeHidesCancelAndSendsNothing) {
    d.template_mode = true;
    type_all({"1", "2", "3", "4", "5", "6"});
    EXPECT_FALSE(form.cancel_visible);
    ASSERT_TRUE(form.close_query(ctx));
    form.ok(ctx);
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_FALSE(fs::exists(dir / "auth.ini"));
    // The console connection saves them once it has set them.
    EXPECT_TRUE(save_authorization_codes(ctx, form.save_mask));
    EXPECT_EQ(load_auth_code(s.working_dir, "Logical4", s.serial_number), "0000000000000004");
}

} // namespace
