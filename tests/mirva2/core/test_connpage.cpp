// The Connection page's logic: field checks, the authorization code shared
// with Brannox, the spin steps and the ping and user-message rules.
#include "tests/mirva2/core/mirva2_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/authcodes.h"
#include "platform/msgbox.h"

namespace {

// Runs the Connection page's functions on a station in a program directory of its own, then looks
// at the station record, the ini files and the captured message boxes. The constructor creates the
// station's files before add_station is called for it, and s then points to the first entry of the
// global table. Page values start from connection_values_of, are edited and go back through
// read_connection_page. Authorization codes take another path, through an ini file that a second
// set of routines also reads and writes.
struct Station {
    ProgramDir dir;
    TStationRecord* s = nullptr;
    Station() {
        dir.station("ABC_2", "Mirva", {"comlink v610eth 127.0.0.2"});
        // EXPECT is used because a failed ASSERT returns from the function, which is not allowed
        // in a constructor.
        EXPECT_EQ(add_station("ABC_2"), 0);
        s = globals().table.at(0);
    }
};

} // namespace

// Each case names its field by a member pointer, so one loop can spoil a different box each time.
// A new Station per case keeps values copied in one round from reaching the next.
TEST(ConnectionPage, FirstBadNumberStopsWithItsMessage) {
    struct Case {
        std::string TConnectionPageValues::*field;
        const char* message;
    };
    const Case cases[] = {
        {&TConnectionPageValues::hibernate, "Bad Hibernate Time, Cancelled"},
        {&TConnectionPageValues::max_connection, "Bad Max Connection Time, Cancelled"},
        {&TConnectionPageValues::connection_wait, "Bad Connection Wait Time, Cancelled"},
        {&TConnectionPageValues::registration_attempts, "Bad Registration Attempts, Cancelled"},
        {&TConnectionPageValues::dynip_lifetime, "Bad Dynamic IP Lifetime, Cancelled"},
        {&TConnectionPageValues::buffer_level, "Bad Data Buffer Percent, Cancelled"},
    };
    for (const Case& c : cases) {
        Station st;
        TConnectionPageValues v = connection_values_of(*st.s);
        v.hibernate = "11";
        v.max_connection = "12";
        v.connection_wait = "13";
        v.registration_attempts = "14";
        v.dynip_lifetime = "15";
        v.buffer_level = "16";
        // Overwrites just one of the six good numbers; "1x" starts with a digit, so reading only
        // the leading number would not be enough to refuse it.
        v.*c.field = "1x";
        platform::MessageCapture boxes;
        EXPECT_FALSE(read_connection_page(*st.s, v)) << c.message;
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.message});
        // Values before the bad one are in the record; nothing was written.
        if (c.field != &TConnectionPageValues::hibernate) {
            // Hibernate is read first, so its 11 has reached the record whenever a later box is
            // the bad one.
            EXPECT_EQ(st.s->reg.long_wait, 11);
        }
        platform::TIniFile ini(station_ini_of(*st.s));
        // Writing starts only once every box has been read, so even the good hibernate value is
        // missing from the file.
        EXPECT_FALSE(ini.value_exists("connopts", "hibertime")) << c.message;
    }
}

TEST(ConnectionPage, GoodPageIsCopiedAndWritten) {
    Station st;
    TConnectionPageValues v = connection_values_of(*st.s);
    EXPECT_EQ(v.address, "127.0.0.2");
    EXPECT_TRUE(v.network);
    EXPECT_FALSE(v.serial_offered);
    // Blanks around a number are accepted: the record gets 5 and the file gets "5" without them.
    v.hibernate = " 5 ";
    v.datalogger_interface = 3;
    v.address = "127.0.0.9";
    v.tcp = true;
    v.message_options = kOptStatusDump | kOptServers;
    platform::MessageCapture boxes;
    ASSERT_TRUE(read_connection_page(*st.s, v));
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(st.s->reg.long_wait, 5);
    EXPECT_EQ(st.s->reg.address, "127.0.0.9");
    EXPECT_EQ(st.s->reg.interface_kind, lib610::kInterfaceTcp);
    platform::TIniFile ini(station_ini_of(*st.s));
    EXPECT_EQ(ini.read_string("connopts", "hibertime", ""), "5");
    EXPECT_EQ(ini.read_string("comlink", "tcp", ""), "1");
    EXPECT_EQ(ini.read_string("main", "auxmsgs", ""), "1");
    // The default comes back because this option was not chosen and the file holds no value for
    // it.
    EXPECT_EQ(ini.read_string("main", "verbose", "none"), "none");

    // Serial: the COM port's name; dynamic IP: no address is handed on.
    v.network = false;
    v.com_port = 12;
    // v.address still holds the address set above, so the empty one in the record comes from
    // dynamic IP.
    v.dynamic_ip = true;
    ASSERT_TRUE(read_connection_page(*st.s, v));
    EXPECT_EQ(st.s->reg.interface_kind, 1);
    EXPECT_EQ(st.s->reg.serial_port, "COM12");
    EXPECT_EQ(st.s->reg.address, "");
    EXPECT_EQ(st.s->reg.poc_mode, 1);
}

// A code is up to 16 hexadecimal digits in either case, and shorter ones count from the right, so
// "1234" is 0x1234. Empty text is valid and means 0, which callers cannot tell from a typed zero.
// A 17th digit is refused rather than cut off.
TEST(AuthorizationCode, TextRules) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t code;
    };
    const Case cases[] = {
        {"", true, 0},
        {"1234", true, 0x1234},
        {"ABCDEF01", true, 0xABCDEF01},
        {"123456789", true, 0x0000000123456789},
        {"0123456789abcdef", true, 0x0123456789ABCDEF},
        {"0123456789ABCDEF0", false, 0},
        {"12G4", false, 0},
    };
    for (const Case& c : cases) {
        auto v = parse_auth_code(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*v, c.code) << c.text;
        }
    }
    EXPECT_EQ(hex64_text(0x1234), "0000000000001234");
}

// Both programs must agree on the file, the section "Logical2", the key made of the serial number
// in 16 digits, and the way the value is stored. Each direction is therefore tested with one side
// saving and the other loading.
TEST(AuthorizationCode, SharedWithBrannoxBothWays) {
    Station st;
    const TCode8 serial = code8_of(0x0000061000001234ULL);
    // Saved by Mirva2 on Start, read by Brannox's routine.
    ASSERT_TRUE(save_station_auth_code(*st.s, 0x1002, true));
    EXPECT_EQ(load_auth_code(st.dir.path(), "Logical2", serial), "0000000000001002");
    // The word struct is needed because the function stat has the same name and hides the type.
    struct stat info {};
    ASSERT_EQ(stat(auth_ini_path(st.dir.path()).c_str(), &info), 0);
    // The mask removes the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The stored text is not the code itself.
    platform::TIniFile ini(auth_ini_path(st.dir.path()));
    EXPECT_NE(ini.read_string("Logical2", "0000061000001234", ""), "0000000000001002");

    // Saved by Brannox, shown by Mirva2's Connection page.
    ASSERT_TRUE(save_auth_code(st.dir.path(), "Logical2", serial, code8_of(0xABCDEF0123ULL)));
    TSavedAuthCode shown = show_auth_code(*st.s);
    EXPECT_TRUE(shown.saved);
    EXPECT_EQ(shown.text, "000000ABCDEF0123");
    EXPECT_EQ(connection_values_of(*st.s).auth_code, "000000ABCDEF0123");

    // Unchecked: the value is emptied and nothing is shown.
    ASSERT_TRUE(save_station_auth_code(*st.s, 0x1002, false));
    EXPECT_FALSE(show_auth_code(*st.s).saved);
    EXPECT_EQ(show_auth_code(*st.s).text, "");
    // Unchecking empties the value but keeps the key, so a present key does not mean that a code
    // is saved.
    EXPECT_TRUE(ini.value_exists("Logical2", "0000061000001234"));

    // A stored value that is not hexadecimal is shown as it is.
    ini.write_string("Logical2", "0000061000001234", "NOTHEX");
    EXPECT_EQ(show_auth_code(*st.s).text, "NOTHEX");
}

// Saving and loading with the same code could hide an error made in both, so a separate script
// writes the value here. Without the interpreter the test is skipped, not failed.
TEST(AuthorizationCode, AnIndependentWriterOfTheFileAgrees) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    Station st;
    // V610_SOURCE_DIR has to be a string literal, since it is joined to the next one by the
    // compiler.
    const std::string cmd = std::string("/usr/bin/python3 ") + V610_SOURCE_DIR +
                            "/tests/e2e/save_auth_code.py " + st.dir.path() +
                            " Logical2 0000061000001234 ABCDEF01";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(show_auth_code(*st.s).text, "00000000ABCDEF01");
}

// Steps stop at the ends of their range instead of wrapping: 1200 and 230400 for the baud rate, 1
// and 31 for the COM port. A rate outside the list, such as 300, goes to 19200.
TEST(ConnectionPage, SpinStepsPingAndUserMessage) {
    EXPECT_EQ(next_baud_rate(230400, true), 230400u);
    EXPECT_EQ(next_baud_rate(1200, false), 1200u);
    EXPECT_EQ(next_baud_rate(19200, true), 38400u);
    EXPECT_EQ(next_baud_rate(19200, false), 9600u);
    EXPECT_EQ(next_baud_rate(300, true), 19200u);
    EXPECT_EQ(step_com_port(31, true), 31);
    EXPECT_EQ(step_com_port(1, false), 1);
    EXPECT_EQ(step_com_port(9, true), 10);
    EXPECT_EQ(com_port_name(9), "COM9");

    TPingResult p;
    p.kind = 1;
    p.round_trip_ms = 125;
    EXPECT_EQ(ping_result_text(p), "0.125s");
    // A negative time stands for a ping without an answer; other times are milliseconds shown as
    // seconds with three decimals.
    p.round_trip_ms = -1;
    EXPECT_EQ(ping_result_text(p), "No Response");
    p.kind = 0;
    p.round_trip_ms = 40;
    EXPECT_EQ(ping_result_text(p), "0.040s"); // an echoed plain ping
    p.kind = 2;
    EXPECT_EQ(ping_result_text(p), "");

    // A message needs at least one character and may have at most 79.
    EXPECT_FALSE(user_message_sendable(""));
    EXPECT_TRUE(user_message_sendable(std::string(79, 'x')));
    EXPECT_FALSE(user_message_sendable(std::string(80, 'x')));
}
