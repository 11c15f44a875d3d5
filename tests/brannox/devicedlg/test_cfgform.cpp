// The Interfaces editor's form model: field validation, the MAC reader, the
// flag and throttle rules, the V610/S serial 2 and the reported refusal.
#include "brannox/devicedlg/cfgform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

class PhyForm : public FormTest {
  protected:
    TPhysicalInterfacesForm form;

    // A record a user could have set with this dialog.
    void SetUp() override {
        FormTest::SetUp();
        // Image layout as used below: addresses of four bytes from 8, the MAC at 24, the base port
        // at 30, then a speed word and a flags word for each interface from 32, and the throttle
        // words from 48. Words are big-endian.
        uint8_t* r = d.physical_interfaces.received.data();
        for (int i = 0; i < 8; ++i)
            r[i] = uint8_t(0xA0 + i); // identity: never changed
        const uint8_t a1[4] = {10, 172, 53, 6}, a2[4] = {10, 172, 54, 6}, ae[4] = {192, 168, 1, 20};
        std::copy(a1, a1 + 4, r + 8);
        std::copy(a2, a2 + 4, r + 12);
        std::copy(ae, ae + 4, r + 20);
        const uint8_t mac[6] = {0x00, 0x60, 0x61, 0x00, 0x12, 0x34};
        std::copy(mac, mac + 6, r + 24);
        put_be16(r + 30, 5610);
        put_be16(r + 32, 8);
        // 0x01D5 is 0x001 + 0x004 + 0x010 + 0x040 + 0x080 + 0x100, one bit for each option named.
        put_be16(r + 34, 0x01D5); // enable, flow, ping, route, VNP ping, BOOTP try first
        put_be16(r + 36, 4);
        put_be16(r + 38, 0x0209); // enable, break, BOOTP try second
        put_be16(r + 40, 1);
        put_be16(r + 42, 0x0041);
        put_be16(r + 44, 0x1234); // ethernet speed word: sent as received
        put_be16(r + 46, 0x04F3);
        // The throttle word runs against the limit: 1024000 / 1000 = 1024, so a larger word means
        // a slower interface. Word 0 is shown as limit 0.
        put_be16(r + 48, 1000); // 1024 bytes per second
        put_be16(r + 50, 0);
    }
    void open() { form.open(ctx); }
};

// Every field goes to text and back on the way, so this also proves the conversions lose nothing
// for this record: throttle word 1000 shows as 1024 and returns as 1000.
TEST_F(PhyForm, UnchangedOkSendsTheReceivedImageByteForByte) {
    open();
    ASSERT_TRUE(form.close(ctx, true));
    ASSERT_EQ(codes(), std::vector<int>{21});
    EXPECT_EQ(sink.queued[0].body, image_of(d.physical_interfaces.received));
    EXPECT_TRUE(texts().empty());
}

TEST_F(PhyForm, FieldsAreCheckedInOrderAndARefusalSendsNothing) {
    struct Case {
        const char* field;
        const char* value;
        const char* error; // "" accepted
    };
    // Each row spoils or changes a single field; the others keep the record's values, which pass,
    // so the message can come only from the field named.
    const Case cases[] = {
        {"mac", "12:34:56:78:9a:bc", ""},
        {"mac", "12.34.56.78.9a.bc", ""},
        {"mac", "12:34:56:78:9a", "Bad MAC Address, Cancelled"},
        {"mac", "123:45:67:89:ab:cd", "Bad MAC Address, Cancelled"},
        {"mac", "12:34:56:78:9a:zz", "Bad MAC Address, Cancelled"},
        {"base", "1", ""},
        {"base", "65535", ""},
        {"base", "0", "Bad Port Number, Cancelled"},
        {"base", "65536", "Bad Port Number, Cancelled"},
        {"base", "70146", "Bad Port Number, Cancelled"}, // 5610 + 65536 must not wrap
        {"base", "56x", "Bad Port Number, Cancelled"},
        {"base", "", "Bad Port Number, Cancelled"},
        {"ser1_max", "0", ""},
        {"ser1_max", "1.5", "Bad Limit, Cancelled"},
        {"ser1_max", "-16", "Bad Limit, Cancelled"},
        {"ser2_max", "x", "Bad Limit, Cancelled"},
        {"ser1_ip", "0.0.0.0", ""},
        {"ser1_ip", "10.1.2", "Bad Serial 1 Address, Cancelled"},
        {"ser1_ip", "10.1.2.256", "Bad Serial 1 Address, Cancelled"},
        {"ser2_ip", "10.1.2.3.4", "Bad Serial 2 Address, Cancelled"},
        {"ser2_ip", "host.example", "Bad Serial 2 Address, Cancelled"},
        {"eth_ip", " 10.1.2.3", "Bad Ethernet Address, Cancelled"},
        {"eth_ip", "10.1.2.3 ", "Bad Ethernet Address, Cancelled"},
        {"eth_ip", "255.255.255.255", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        // Messages and queued commands pile up across rows and are cleared first; opening again
        // refills the fields from the record, so the previous row's edit is gone.
        boxes->clear();
        sink.queued.clear();
        open();
        std::string f = c.field;
        // A name not in this chain falls through to the Ethernet address, so a new field needs its
        // own branch.
        std::string* target = f == "mac"        ? &form.mac
                              : f == "base"     ? &form.base
                              : f == "ser1_max" ? &form.ifs[0].limit
                              : f == "ser2_max" ? &form.ifs[1].limit
                              : f == "ser1_ip"  ? &form.ifs[0].address
                              : f == "ser2_ip"  ? &form.ifs[1].address
                                                : &form.ifs[3].address;
        *target = c.value;
        // False means the dialog stays open; a refusal has to come with one message and no
        // command, as a partly checked record must not go out.
        const bool closed = form.close(ctx, true);
        if (*c.error) {
            EXPECT_FALSE(closed);
            EXPECT_EQ(texts(), std::vector<std::string>{c.error});
            EXPECT_TRUE(sink.queued.empty());
        } else {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(texts().empty());
            EXPECT_EQ(codes(), std::vector<int>{21});
        }
    }
}

// Returns 0 for success and 1 for failure. The two separators may be mixed, letter case does not
// matter, and text after the sixth group is ignored, as the :77 shows.
TEST_F(PhyForm, MacTextsInEveryAcceptedSpellingGiveOneAddress) {
    const uint8_t want[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (const char* t :
         {"12:34:56:78:9a:bc", "12.34.56.78.9a.bc", "12:34.56:78.9a:bc", "12:34:56:78:9A:BC:77"}) {
        uint8_t m[6] = {};
        EXPECT_EQ(mac_from_text(t, m), 0) << t;
        EXPECT_TRUE(std::equal(m, m + 6, want)) << t;
    }
    uint8_t m[6];
    // Three digits in a group, an empty group and fewer than six groups are each refused. Only the
    // return value is checked here, not what is left in m.
    for (const char* t : {"12:34:56:78:9a", "12:345:56:78:9a:bc", "", "12::34:56:78:9a"})
        EXPECT_EQ(mac_from_text(t, m), 1) << t;
}

TEST_F(PhyForm, ThrottleAndFlagRules) {
    open();
    // The word is 1024000 / limit: 16 gives 64000, while 5 would give 204800, too large for 16
    // bits.
    form.ifs[0].limit = "5"; // raised to 16 first
    // 1024000 / 2000000 is below 1, and the word sent is 0, the same as for no limit.
    form.ifs[1].limit = "2000000";
    form.ifs[1].enab = false; // every other option dropped with it
    form.ifs[1].flow = form.ifs[1].ping = true;
    form.ifs[2].brk = true; // serial 3's break box is hidden and never sent
    // Choice 1 adds bit 0x0100 to the received 0x04F3 and leaves the other bits alone, giving
    // 0x05F3.
    form.ifs[3].bootp = 1;
    ASSERT_TRUE(form.close(ctx, true));
    const uint8_t* b = sink.queued.at(0).body.data();
    EXPECT_EQ(be16(b + 48), 64000);
    EXPECT_EQ(be16(b + 50), 0);
    EXPECT_EQ(be16(b + 38), 0);
    EXPECT_EQ(be16(b + 42), 0x0041);
    EXPECT_EQ(be16(b + 40), 1);
    EXPECT_EQ(be16(b + 46), 0x05F3); // BOOTP try first added
    EXPECT_EQ(be16(b + 44), 0x1234);
    EXPECT_EQ(be16(b + 52), 0);
    EXPECT_EQ(be16(b + 54), 0);
}

TEST_F(PhyForm, ShownValuesAndTheSpeedButtons) {
    put_be16(d.physical_interfaces.received.data() + 36, 12); // out of the table: shown as 5
    // The fixed values have to be in place before open, which works out from them whether serial 3
    // routing is enabled.
    s.fixed_values[28] = 1;
    s.fixed_values[29] = 88; // 1.88 enables serial 3 routing
    open();
    EXPECT_EQ(form.ifs[0].address, "10.172.53.6");
    EXPECT_EQ(form.ifs[0].limit, "1024");
    EXPECT_EQ(form.ifs[1].limit, "0");
    EXPECT_EQ(form.ifs[1].speed, 5);
    EXPECT_EQ(form.mac, "00:60:61:00:12:34");
    EXPECT_EQ(form.caption, "STN Interfaces");
    EXPECT_TRUE(form.ser3_route_enabled);
    EXPECT_FALSE(form.mac_enabled);
    EXPECT_EQ(speed_text(form.ifs[0].speed), "115.2K");
    // Speed code 8 goes to 9 with the first press and stays there with the second, the top of the
    // table.
    form.speed_up(0);
    form.speed_up(0);
    EXPECT_EQ(form.ifs[0].speed, 9);
    // Starting from the substituted 5, four presses reach 1 and the remaining eight change
    // nothing.
    for (int i = 0; i < 12; ++i)
        form.speed_down(1);
    EXPECT_EQ(form.ifs[1].speed, 1);
}

TEST_F(PhyForm, V610SCancelStillSendsTheForcedSerial2AndSaves) {
    // Bit 0x40 of this byte marks the V610/S. Opening the editor is then enough to force serial 2
    // to speed 9 with only its enable bit set.
    d.manufacturer_area.received[71] = 0x40;
    open();
    EXPECT_TRUE(form.forced_save);
    form.ifs[0].address = "1.2.3.4"; // cancelled edits never go out
    ASSERT_TRUE(form.close(ctx, false));
    // The record goes first and the save after it, so that the save covers the forced serial 2.
    ASSERT_EQ(codes(), (std::vector<int>{21, 25}));
    auto want = image_of(d.physical_interfaces.received);
    put_be16(want.data() + 36, 9);
    put_be16(want.data() + 38, 1);
    EXPECT_EQ(sink.queued[0].body, want);
    EXPECT_EQ(sink.queued[1].body, (std::vector<uint8_t>{0, 1}));
}

// The counterpart of the V610/S case: the same close with false, but nothing was forced, so
// neither the record nor a save goes out.
TEST_F(PhyForm, CancelWithoutAForcedSaveSendsNothing) {
    open();
    form.base = "1";
    ASSERT_TRUE(form.close(ctx, false));
    EXPECT_TRUE(sink.queued.empty());
}

TEST_F(PhyForm, ACommandStillPendingIsReportedNotDropped) {
    open();
    // The sink now turns commands down. close still returns true, so the dialog goes away and the
    // message, logged and shown in a box, is the only sign that nothing was sent.
    sink.refuse = true;
    ASSERT_TRUE(form.close(ctx, true));
    const std::string text = "ERROR: Interface Programming not sent: the previous one is still "
                             "waiting for the datalogger";
    EXPECT_EQ(sink.lines, std::vector<std::string>{text});
    EXPECT_EQ(texts(), std::vector<std::string>{text});
}

TEST(IpText, StrictReaderAndTheSharedLenientOne) {
    uint32_t a = 0;
    EXPECT_TRUE(strict_ip_from_text("10.172.53.6", a));
    EXPECT_EQ(a, ip_from_text("10.172.53.6"));
    for (const char* t : {"", "1.2.3", "1.2.3.4.", "01234.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.-4"})
        EXPECT_FALSE(strict_ip_from_text(t, a)) << t;
    EXPECT_EQ(ip_from_text("not an address"), 0xFFFFFFFFu);
}

} // namespace
