// The server list in cfgservs.ini: its numbering, Add, Update and Delete, the
// stored password form and its key, the file's mode, and two programs adding
// servers at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "configserver/cfgserv.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/configserver/cs_fixture.h"

using namespace cfgserv;

namespace {

mode_t file_mode(const std::string& path) {
    // Zeroed first, so a failed stat gives mode 0, which equals none of the modes expected here.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits, so a regular file of mode 0600 compares equal to 0600.
    return st.st_mode & 0777;
}

TEST(CfgServCipher, KnownVectorsAndStoredLengths) {
    // XTEA, 32 cycles: key 000102..0F, block 4142434445464748 (big-endian
    // words) enciphers to 497df3d072612cb5.
    TXteaKey key = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
    // Both cipher calls work in place on these two words, so the second pair of checks proves that
    // deciphering undoes enciphering.
    uint32_t v[2] = {0x41424344, 0x45464748};
    xtea_encipher(v, key);
    EXPECT_EQ(v[0], 0x497df3d0u);
    EXPECT_EQ(v[1], 0x72612cb5u);
    xtea_decipher(v, key);
    EXPECT_EQ(v[0], 0x41424344u);
    EXPECT_EQ(v[1], 0x45464748u);

    // RFC 7617's example and the padding cases of RFC 4648.
    EXPECT_EQ(basic_credentials("Aladdin", "open sesame"), "QWgmTVQrizupeAZnTFYvy4DjXS==");
    // With neither user nor password the result is empty, not the encoding of a lone colon; a user
    // without a password still gets one, as "ann" gives "ann:".
    EXPECT_EQ(basic_credentials("", ""), "");
    // Two bytes leave one padding sign, four leave two, and six fill their groups exactly.
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");

    struct Case {
        std::string password;
        size_t hex_digits;
    };
    // The cipher takes blocks of 8 bytes, each stored as 16 hex digits: 3 characters fill one
    // block, 8 still fit in one, 9 need two (32 digits) and 120 need fifteen (240 digits).
    for (const Case& c : {Case{"", 0}, Case{"abc", 16}, Case{"12345678", 16}, Case{"123456789", 32},
                          Case{std::string(120, 'p'), 240}}) {
        const std::string stored = encipher_password(c.password, key);
        EXPECT_EQ(stored.size(), c.hex_digits) << c.password;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // The original length comes back, so the filling of the last block is gone again after
        // deciphering.
        EXPECT_EQ(decipher_password(stored, key), c.password);
    }
    // Stored text that is not even-length hexadecimal reads as empty.
    for (const char* bad : {"ABC", "XYZW", "0G", "12 4"})
        EXPECT_EQ(decipher_password(bad, key), "") << bad;
}

TEST(CfgServKey, ValueDeciphersWithThisUsersSecretOnly) {
    TempHome h;
    const auto key_a = password_key("http://10.0.0.1", "ops");
    ASSERT_TRUE(key_a);
    const std::string stored = encipher_password("s3cret!", *key_a);
    // The key is derived afresh here, so the same address and user must lead to the same key on
    // every call; otherwise a stored password could not be read later.
    EXPECT_EQ(decipher_password(stored, *password_key("http://10.0.0.1", "ops")), "s3cret!");
    // Another address or user name is another key.
    EXPECT_NE(decipher_password(stored, *password_key("http://10.0.0.2", "ops")), "s3cret!");
    EXPECT_NE(decipher_password(stored, *password_key("http://10.0.0.1", "op")), "s3cret!");
    // Address and user name stay the same from here on; only the secret differs.
    h.use_secret("b");
    EXPECT_NE(decipher_password(stored, *password_key("http://10.0.0.1", "ops")), "s3cret!");
}

struct CfgServList : ::testing::Test {
    // Declared before the server list, which is built from this directory; members are constructed
    // in the order they stand.
    TempHome h;
    platform::MessageCapture msgs;
    TConfigServers s{h.dir()};
    TServerDialogView v;

    // Follows the order the dialog uses: fill it, put the address in the combo, then add. A failed
    // assertion here is recorded but returns only from this helper, so the calling test goes on.
    void add(const std::string& a, const std::string& u, const std::string& p) {
        s.fill_server_dialog();
        s.svr_box_change(a);
        ASSERT_TRUE(s.add(a, u, p, v));
    }
};

// The steps share one file and each builds on the result of the one before, so their order
// matters.
TEST_F(CfgServList, AddUpdateDeleteAsTheFileShowsThem) {
    struct Step {
        const char* action; // add, update, delete
        std::string address, user, password;
        std::vector<std::string> addresses; // the list read back
        std::string active;                 // [active] address
    };
    // Each add makes the new server the active one. The update finds its entry whatever the letter
    // case: the list keeps the first spelling, while [active] takes the typed one. The delete
    // leaves [active] without an address.
    const std::vector<Step> steps = {
        {"add", "http://10.0.0.1", "ann", "pw-one", {"http://10.0.0.1"}, "http://10.0.0.1"},
        {"add",
         "http://10.0.0.2:8080",
         "bob",
         "",
         {"http://10.0.0.1", "http://10.0.0.2:8080"},
         "http://10.0.0.2:8080"},
        {"add",
         "http://cs.example.net",
         "",
         "123456789",
         {"http://10.0.0.1", "http://10.0.0.2:8080", "http://cs.example.net"},
         "http://cs.example.net"},
        {"update",
         "HTTP://10.0.0.2:8080",
         "bob2",
         "pw-two",
         {"http://10.0.0.1", "http://10.0.0.2:8080", "http://cs.example.net"},
         "HTTP://10.0.0.2:8080"},
        {"delete",
         "http://10.0.0.1",
         "",
         "",
         {"http://10.0.0.2:8080", "http://cs.example.net"},
         ""},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.action) + " " + st.address);
        // Kept so that stored values can be compared with the file text from before the step.
        const std::string before = h.read("cfgservs.ini");
        s.fill_server_dialog();
        s.svr_box_change(st.address);
        const std::string action = st.action;
        // Stays false when the action matches none of the three words, so a mistyped row fails.
        bool done = false;
        if (action == "add") done = s.add(st.address, st.user, st.password, v);
        if (action == "update") done = s.update(st.address, st.user, st.password, v);
        if (action == "delete") done = s.remove(st.address, v);
        ASSERT_TRUE(done);
        std::vector<std::string> got;
        for (const TServerEntry& e : s.read_list())
            got.push_back(e.address);
        EXPECT_EQ(got, st.addresses);
        platform::TIniFile ini(h.ini());
        EXPECT_EQ(ini.read_string("active", "address", ""), st.active);
        EXPECT_EQ(file_mode(h.ini()), 0600u);
        if (std::string(st.action) == "update") {
            // Only the updated entry's values changed.
            platform::TIniFile old_ini(h.ini());
            EXPECT_EQ(ini.read_string("servers", "address_0", ""), "http://10.0.0.1");
            EXPECT_EQ(ini.read_string("servers", "user_1", ""), "bob2");
            // The value stored now must already stand in the earlier text: an update leaves the
            // other entries' enciphered passwords as they were.
            EXPECT_NE(before.find("pass_0=" + ini.read_string("servers", "pass_0", "")),
                      std::string::npos);
            EXPECT_NE(before.find("pass_2=" + ini.read_string("servers", "pass_2", "")),
                      std::string::npos);
            // The user name is part of the key, so this reads back only if the new password was
            // enciphered for "bob2" and not for "bob".
            EXPECT_EQ(s.read_list()[1].password, "pw-two");
        }
    }
    // Passwords stored: 9 characters as 32 hex digits, none in the clear.
    platform::TIniFile ini(h.ini());
    // The delete moved the entries up: cs.example.net, added as number 2, is now number 1 and
    // brought its stored password along.
    EXPECT_EQ(ini.read_string("servers", "pass_1", "").size(), 32u);
    const std::string text = h.read("cfgservs.ini");
    for (const char* p : {"pw-one", "pw-two", "123456789"})
        EXPECT_EQ(text.find(p), std::string::npos) << p;
    // After deleting the active server the first remaining entry is current.
    v = s.fill_server_dialog();
    EXPECT_EQ(s.current().address, "http://10.0.0.2:8080");
    EXPECT_EQ(v.combo_text, "http://10.0.0.2:8080");
    EXPECT_EQ(v.user, "bob2");
    EXPECT_EQ(v.password, "pw-two");
    // The combo text matches an entry, so it can be updated or deleted but not added a second
    // time.
    EXPECT_TRUE(v.update_enabled);
    EXPECT_TRUE(v.delete_enabled);
    EXPECT_FALSE(v.add_enabled);
    EXPECT_TRUE(msgs.texts().empty());
}

TEST_F(CfgServList, ReadingStopsAtAGapAndChoosingRestoresOnCancel) {
    ASSERT_TRUE(
        platform::TIniFile(h.ini(), 0600).write_string("servers", "address_0", "http://a.example"));
    platform::TIniFile(h.ini()).write_string("servers", "address_1", "http://b.example");
    platform::TIniFile(h.ini()).write_string("servers", "address_3", "http://d.example");
    // address_2 is missing, so reading ends after two entries and address_3 is not reached.
    EXPECT_EQ(s.read_list().size(), 2u);

    // Editing the combo text: a known address fills the edits, a new one offers Add.
    s.remember();
    v = s.fill_server_dialog();
    EXPECT_EQ(v.addresses.size(), 2u);
    v = s.svr_box_change("HTTP://B.EXAMPLE");
    EXPECT_TRUE(v.update_enabled && v.delete_enabled && !v.add_enabled);
    v = s.svr_box_change("http://new.example");
    EXPECT_TRUE(v.add_enabled && !v.update_enabled && !v.delete_enabled);
    // An empty text is neither a known server nor one that could be added.
    v = s.svr_box_change("");
    EXPECT_FALSE(v.add_enabled || v.update_enabled || v.delete_enabled);
    // Goes back to the state at remember(), taken before the dialog was filled, when no server was
    // chosen.
    s.restore();
    EXPECT_EQ(s.current().text, "");

    // OK makes the chosen server the active one, with its credentials.
    s.fill_server_dialog();
    s.svr_box_change("http://b.example");
    ASSERT_TRUE(s.update("http://b.example", "Aladdin", "open sesame", v));
    ASSERT_TRUE(s.accept());
    // A second object knows only what the file holds, so this shows that accept() wrote the
    // choice.
    TConfigServers later(h.dir());
    later.load_active_server();
    EXPECT_EQ(later.current().text, "http://b.example");
    EXPECT_EQ(later.current().credentials, "QWgmTVQrizupeAZnTFYvy4DjXS==");
}

TEST_F(CfgServList, BadAndUnstorablePasswords) {
    // Too long: refused, nothing written.
    s.fill_server_dialog();
    s.svr_box_change("http://10.0.0.1");
    // One character more than the 120 that the cipher test stores and reads back.
    EXPECT_FALSE(s.add("http://10.0.0.1", "u", std::string(121, 'x'), v));
    // A control character is refused, and so is the byte above ASCII in the next call.
    EXPECT_FALSE(s.add("http://10.0.0.1", "u", "tab\there", v));
    EXPECT_FALSE(s.add("http://10.0.0.1", "u", "caf\xE9", v));
    EXPECT_EQ(msgs.texts(), std::vector<std::string>(3, "Bad Password, Cancelled"));
    // The refusal comes before any write, so not even an empty file is made.
    EXPECT_FALSE(fs::exists(h.ini()));

    // A file found readable by others is the owner's alone once rewritten.
    {
        // The enclosing block closes the stream, so the text is on disk before the mode is changed
        // and the list is read.
        std::ofstream f(h.ini());
        f << "[servers]\r\naddress_0=http://10.0.0.9\r\n";
    }
    ::chmod(h.ini().c_str(), 0644);
    msgs.clear();
    add("http://10.0.0.1", "u", "pw");
    EXPECT_EQ(file_mode(h.ini()), 0600u);
    // The entry written by hand is kept, and the new one follows it as number 1.
    EXPECT_EQ(s.read_list().size(), 2u);

    // Another user's secret: the stored value reads as no password, and the
    // credentials carry no trace of it.
    h.use_secret("b");
    TConfigServers other(h.dir());
    other.load_active_server();
    EXPECT_EQ(other.current().password, "");
    EXPECT_EQ(other.current().credentials, basic_credentials("u", ""));

    // Without any secret (its directory cannot be made) nothing is stored,
    // and the values already stored stay as they were.
    const std::string stored = platform::TIniFile(h.ini()).read_string("servers", "pass_1", "");
    // Without this, the later comparison with the stored value could hold for two empty strings.
    ASSERT_FALSE(stored.empty());
    { std::ofstream f(h.root / "not-a-dir"); }
    ::setenv("XDG_CONFIG_HOME", (h.root / "not-a-dir" / "cfg").c_str(), 1);
    // The configuration directory now lies beneath a regular file, where no directory can be
    // created.
    TConfigServers nokey(h.dir());
    nokey.fill_server_dialog();
    nokey.svr_box_change("http://10.0.0.3");
    msgs.clear();
    // Adding still succeeds: the server is kept, and only its password is left out, with a
    // message.
    ASSERT_TRUE(nokey.add("http://10.0.0.3", "w", "secret-3", v));
    EXPECT_EQ(msgs.texts(), std::vector<std::string>{"Password not stored: no key"});
    platform::TIniFile ini(h.ini());
    // The default "x" tells a missing key from an empty value: pass_2 must be present and empty.
    EXPECT_EQ(ini.read_string("servers", "pass_2", "x"), "");
    EXPECT_EQ(ini.read_string("servers", "pass_1", ""), stored);
    EXPECT_EQ(h.read("cfgservs.ini").find("secret-3"), std::string::npos);
}

TEST_F(CfgServList, TwoProgramsAddingAtOnceKeepBoth) {
    constexpr int kEach = 15;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        // The children share nothing but the files, as two separate programs would.
        kids[k] = ::fork();
        if (kids[k] == 0) {
            TConfigServers mine(h.dir());
            TServerDialogView view;
            for (int i = 0; i < kEach; ++i) {
                const std::string a =
                    "http://10." + std::to_string(k) + ".0." + std::to_string(i + 1);
                mine.fill_server_dialog();
                mine.svr_box_change(a);
                // An assertion in the child would not reach the parent's results, so failure
                // travels as the exit status; _exit also skips the destructors and exit handlers
                // inherited from the parent.
                if (!mine.add(a, "u", "p" + std::to_string(i), view)) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    // Waiting starts only after both forks, so that the children can overlap, and ends before the
    // list is read.
    for (pid_t kid : kids) {
        int status = 0;
        ::waitpid(kid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto list = s.read_list();
    // A write based on an outdated copy of the file would lose an entry and leave fewer than 30.
    EXPECT_EQ(list.size(), size_t(2 * kEach));
    // Passwords run from "p0" to "p14"; one enciphered with another secret or stored beside the
    // wrong address would not decipher to that.
    for (const TServerEntry& e : list)
        EXPECT_EQ(e.password.substr(0, 1), "p");
}

} // namespace
