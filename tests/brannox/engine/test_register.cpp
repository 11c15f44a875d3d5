// The registration dialog's "Register": code text, target address and port
// by port, interface and transport, and what it refuses.
#include "tests/brannox/engine/engine_fixture.h"

#include <filesystem>

#include "common/addrtext.h"

namespace fs = std::filesystem;

namespace {

// Feeds registration requests to an engine that has one station loaded, then reads the result from
// the session fields, the message boxes and the log. Each test gets its own scratch folder, which
// holds the station's files and the config folder. The requests go through confirm_registration,
// which settles the target, the port names and the code before it opens a link. The engine keeps
// that link and its fields from one request to the next, so the table test closes the link after
// each row.
class RegisterTest : public EngineTest {
  protected:
    fs::path dir;
    void SetUp() override {
        EngineTest::SetUp();
        // The process id and test name keep test processes that run side by side out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("brannox_register_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would bring saved codes into this
        // run, so it goes first.
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        // Set before load_station, so that config lookups from here on land in the scratch folder
        // and not in the user's own.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        TStationSettings st;
        st.comlink.baseport = 5610;
        st.comlink.v610sn = 0x0000061000001234ULL;
        st.comlink.v610eth = "127.0.0.9";
        st.comlink.v610ser1 = "10.172.53.6";
        e->load_station(st, "ABCDEFG", dir.string(), dir.string());
    }
    void TearDown() override {
        // The base fixture shuts down first, while the folder still exists.
        EngineTest::TearDown();
        fs::remove_all(dir);
    }
};

TEST_F(RegisterTest, TargetByPortInterfaceAndTransport) {
    using T = TRegisterRequest::Transport;
    using I = TRegisterRequest::Interface;
    // The target port is baseport plus the port selector, so the special port gives 5610 + 1 =
    // 5611. The tunnel stays at 5610 whatever the selector. Broadcast takes effect only with
    // selector 0 on the network transport; the other rows that ask for it end with it off. A
    // custom address without a port falls back to 5610.
    struct {
        const char* name;
        uint8_t port;
        bool broadcast;
        T transport;
        I interface;
        const char* custom;
        const char* address;
        uint16_t target_port;
        bool broadcast_after;
    } cases[] = {
        {"configuration", 0, false, T::network, I::ethernet, "", "127.0.0.9", 5610, false},
        {"broadcast", 0, true, T::network, I::ethernet, "", "255.255.255.255", 65535, true},
        {"special", 1, false, T::network, I::ethernet, "", "127.0.0.9", 5611, false},
        {"special asks broadcast", 1, true, T::network, I::ethernet, "", "127.0.0.9", 5611, false},
        {"special tunnel", 1, false, T::tcp_tunnel, I::ethernet, "", "127.0.0.9", 5610, false},
        {"tunnel never broadcasts", 0, true, T::tcp_tunnel, I::ethernet, "", "127.0.0.9", 5610,
         false},
        {"custom with port", 0, false, T::network, I::custom, "127.0.0.8:7000", "127.0.0.8", 7000,
         false},
        {"custom without port", 0, false, T::network, I::custom, "127.0.0.8", "127.0.0.8", 5610,
         false},
    };
    for (auto& c : cases) {
        TRegisterRequest r;
        r.code_text = "1234";
        r.port_selector = c.port;
        r.broadcast = c.broadcast;
        r.transport = c.transport;
        r.interface = c.interface;
        r.custom_text = c.custom;
        RegisterOutcome out = e->confirm_registration(r);
        // Whether the link really opens is left open here: the target fields must be right after a
        // failed attempt too.
        EXPECT_TRUE(out == RegisterOutcome::opened || out == RegisterOutcome::failed) << c.name;
        EXPECT_EQ(ip_to_text(s.target_address), c.address) << c.name;
        EXPECT_EQ(s.target_port, c.target_port) << c.name;
        EXPECT_EQ(s.broadcast, c.broadcast_after) << c.name;
        EXPECT_EQ(s.port_short_name, c.port == 0 ? "Cfg" : "Special") << c.name;
        EXPECT_EQ(s.window_prefix, c.port == 0 ? "" : "Spec_") << c.name;
        e->close_link();
    }
    // The station was loaded as ABCDEFG; the caption takes its first five letters.
    EXPECT_EQ(s.window_caption_prefix, "ABCDE - Config -");
}

// Each row spoils one input and leaves the others good, so the outcome can be pinned on that
// input: x is no hex digit, 300 does not fit an address byte, and 70a is no port number. The last
// one cancels without a message box.
TEST_F(RegisterTest, RefusedRequests) {
    struct {
        const char* name;
        const char* code;
        const char* custom;
        RegisterOutcome want;
        const char* box;
    } cases[] = {
        {"bad code", "12x4", "127.0.0.8", RegisterOutcome::bad_code,
         "Bad Authorization Code, Cancelled"},
        {"bad address", "1234", "300.1.2.3", RegisterOutcome::bad_address,
         "Bad IP Address, Cancelled"},
        {"port not a number", "1234", "127.0.0.8:70a", RegisterOutcome::cancelled, ""},
    };
    for (auto& c : cases) {
        boxes->clear();
        TRegisterRequest r;
        r.code_text = c.code;
        r.interface = TRegisterRequest::Interface::custom;
        r.custom_text = c.custom;
        EXPECT_EQ(e->confirm_registration(r), c.want) << c.name;
        auto texts = boxes->texts();
        if (*c.box) {
            // Fatal, because the next line indexes the first text.
            ASSERT_EQ(texts.size(), 1u) << c.name;
            EXPECT_EQ(texts[0], c.box) << c.name;
        } else {
            EXPECT_TRUE(texts.empty()) << c.name;
        }
        EXPECT_FALSE(e->link.socket.valid()) << c.name;
    }
}

TEST_F(RegisterTest, CodeIsSavedOrForgottenPerPort) {
    TRegisterRequest r;
    r.code_text = "ab12";
    r.save_code = true;
    ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
    // The code is stored as 16 upper-case hex digits, padded with zeros on the left.
    EXPECT_EQ(e->load_saved_auth_code(), "000000000000AB12");
    EXPECT_EQ(be64(s.auth_code.data()), 0xAB12u);
    // The lookup follows d.port_selector, so a code saved for port 0 must not turn up for port 1.
    d.port_selector = 1;
    EXPECT_FALSE(e->load_saved_auth_code().has_value());
    d.port_selector = 0;
    // Confirming with save_code off does more than skip the save: it removes the code stored by
    // the first request.
    r.save_code = false;
    ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
    EXPECT_FALSE(e->load_saved_auth_code().has_value());
    EXPECT_TRUE(e->log.contains("Control Port " + std::to_string(s.local_port) + " Opened"));
}

} // namespace
