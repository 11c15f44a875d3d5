// The Installer Command's form model: the body's layout, the router's short
// form, the fields refused before anything is queued, what each opening
// resets and the data-port boxes the share table allows.
#include "brannox/devicedlg/installform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

// Checks the 16-byte installer command a form builds from typed text and ticked boxes. Each test
// opens the form, which resets some fields and keeps others, fills it in and calls ok, which
// either refuses with a message box or stores the body in d.installer and queues it as command 94.
// The shares in d.packet_shares decide which data-port boxes may be used, both when the form opens
// and when the body is built.
class InstallForm : public FormTest {
  protected:
    TInstallerForm form;

    void SetUp() override {
        FormTest::SetUp();
        // Nonzero shares enable the four data-port boxes; a test that wants one disabled sets its
        // share to 0 before opening.
        d.packet_shares = {64, 64, 64, 64};
    }
    // A form that passes: PR 192.0.2.10, no router.
    void open_valid() {
        // Open clears the addresses, so the PR address has to be filled in after it.
        form.open(ctx);
        form.f.dp = "192.0.2.10";
    }
    // The check on the code does not stop the test, because an ASSERT cannot be used in a function
    // that returns a value. The empty queue is therefore handled separately.
    std::vector<uint8_t> sent() const {
        EXPECT_EQ(codes(), std::vector<int>{94});
        return sink.queued.empty() ? std::vector<uint8_t>{} : sink.queued[0].body;
    }
};

TEST_F(InstallForm, BodiesAsTheDataloggerReadsThem) {
    struct Case {
        const char* what;
        const char* router;
        const char* time;
        const char* port;
        std::array<bool, 4> ports;
        bool p1, p2, pe, u1, u2, ue;
        std::vector<uint8_t> body;
    };
    const Case cases[] = {
        {"short router sent as 0",
         "1.2.3",
         "60",
         "2254",
         {true, false, false, false},
         true,
         false,
         false,
         true,
         false,
         false,
         {0xC0, 0, 2, 10, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0x01, 0x11, 0x08, 0xCE}},
        {"seven characters are an address",
         "1.2.3.4",
         "60",
         "2254",
         {},
         false,
         false,
         false,
         false,
         false,
         false,
         {0xC0, 0, 2, 10, 1, 2, 3, 4, 0, 0x3C, 0, 0, 0, 0, 0x08, 0xCE}},
        {"every box",
         "",
         "65535",
         "65535",
         {true, true, true, true},
         true,
         true,
         true,
         true,
         true,
         true,
         {0xC0, 0, 2, 10, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x0B, 0xBF, 0xFF, 0xFF}},
        {"time-out 0, port 1, ethernet and its unlock",
         "",
         "0",
         "1",
         {},
         false,
         false,
         true,
         false,
         false,
         true,
         {0xC0, 0, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x80, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.queued.clear();
        open_valid();
        form.f.router = c.router;
        form.f.time = c.time;
        form.f.port = c.port;
        // The boxes are assigned in each row, ticked or not, because open leaves them as the
        // previous row set them.
        form.f.data_ports = c.ports;
        form.f.p1 = c.p1;
        form.f.p2 = c.p2;
        form.f.pe = c.pe;
        form.f.u1 = c.u1;
        form.f.u2 = c.u2;
        form.f.ue = c.ue;
        ASSERT_TRUE(form.ok(ctx));
        EXPECT_EQ(sent(), c.body);
        EXPECT_EQ(std::vector<uint8_t>(d.installer.begin(), d.installer.end()), c.body);
    }
    EXPECT_TRUE(texts().empty());
}

// Every field is judged on what was typed, before the dialog closes: an
// unreadable address never goes out as 255.255.255.255, a port or time-out
// never cut to 16 bits into another value.
TEST_F(InstallForm, BadFieldsAreRefusedAndNothingIsQueued) {
    struct Case {
        const char* field;
        const char* value;
        const char* error; // "" accepted
    };
    // The time-out rows must stay last: open does not reset that field, so a refused text such as
    // "sixty" would still be there for a later row on another field. Cut to 16 bits, 65536 would
    // become 0 and -1 would become 65535. Zero is refused as a port but accepted as a time-out.
    const Case cases[] = {
        {"dp", "", "Bad PR IP Address, Cancelled"},
        {"dp", "192.0.2", "Bad PR IP Address, Cancelled"},
        {"dp", "192.0.2.256", "Bad PR IP Address, Cancelled"},
        {"dp", "192.0.2.10.1", "Bad PR IP Address, Cancelled"},
        {"dp", "host.example", "Bad PR IP Address, Cancelled"},
        {"dp", "255.255.255.255", ""},
        {"router", "", ""},
        {"router", "10.0.0", ""},
        {"router", "1.2.3.4", ""},
        {"router", "1.2.3.x", "Bad Router Address, Cancelled"},
        {"router", "300.1.1.1", "Bad Router Address, Cancelled"},
        {"router", "1.2.3.4.5", "Bad Router Address, Cancelled"},
        {"router", "gateway", "Bad Router Address, Cancelled"},
        {"port", "65536", "Bad DP Port number, Cancelled"},
        {"port", "0", "Bad DP Port number, Cancelled"},
        {"port", "-1", "Bad DP Port number, Cancelled"},
        {"port", "", "Bad DP Port number, Cancelled"},
        {"port", "22 54", "Bad DP Port number, Cancelled"},
        {"port", "65535", ""},
        {"time", "65536", "Bad Timeout, Cancelled"},
        {"time", "-5", "Bad Timeout, Cancelled"},
        {"time", "sixty", "Bad Timeout, Cancelled"},
        {"time", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = \"" + c.value + "\"");
        sink.queued.clear();
        // Messages pile up over the rows, so each row compares only those added after this count.
        const size_t shown = texts().size();
        // A marker for the untouched body: an accepted form would put 0xC0, the 192 of the
        // address, in the first byte.
        d.installer.fill(0xAA);
        open_valid();
        const std::string f = c.field;
        (f == "dp"       ? form.f.dp
         : f == "router" ? form.f.router
         : f == "port"   ? form.f.port
                         : form.f.time) = c.value;
        const bool ok = form.ok(ctx);
        const std::vector<std::string> all = texts();
        const std::vector<std::string> now(all.begin() + long(shown), all.end());
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(now, std::vector<std::string>{c.error});
            EXPECT_TRUE(sink.queued.empty());
            EXPECT_EQ(d.installer[0], 0xAA);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(now.empty());
            EXPECT_EQ(codes(), std::vector<int>{94});
        }
    }
}

TEST_F(InstallForm, EveryOpeningClearsTheAddressesAndResetsThePort) {
    form.open(ctx);
    EXPECT_EQ(form.f.port, "2254");
    EXPECT_EQ(form.f.time, "60");
    EXPECT_EQ(form.caption, "STN Installer Command");
    form.f.dp = "192.0.2.10";
    form.f.router = "1.2.3.4";
    form.f.port = "3000";
    form.f.time = "30";
    form.f.p2 = true;
    // The second opening follows a successful ok, so the values that remain are those of a command
    // already sent.
    ASSERT_TRUE(form.ok(ctx));
    form.open(ctx);
    EXPECT_EQ(form.f.dp, "");
    EXPECT_EQ(form.f.router, "");
    EXPECT_EQ(form.f.port, "2254");
    // The time-out and the boxes are left as they were.
    EXPECT_EQ(form.f.time, "30");
    EXPECT_TRUE(form.f.p2);
}

TEST_F(InstallForm, ADataPortWithoutShareCannotBeAskedFor) {
    d.packet_shares = {64, 64, 0, 64};
    // Set before opening, to show that open itself clears the box of a port without share.
    form.f.data_ports = {true, true, true, true}; // left checked by an earlier opening
    open_valid();
    EXPECT_EQ(form.data_port_enabled, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_FALSE(form.f.data_ports[2]);
    form.f.data_ports[2] = true; // a box that is disabled cannot set its bit
    ASSERT_TRUE(form.ok(ctx));
    // Bits 0, 1 and 3 make 0x000B. Bit 2 is missing although its box was ticked again after
    // opening, so ok checks the shares once more.
    EXPECT_EQ(be16(&sent()[12]), 0x000B);
}

TEST_F(InstallForm, ARefusedQueueIsReported) {
    // The fields are valid, so the one log line and the one box below can only come from the
    // refused queueing.
    sink.refuse = true;
    open_valid();
    form.ok(ctx);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("Installer Command not sent"), std::string::npos);
    EXPECT_EQ(texts().size(), 1u);
}

} // namespace
