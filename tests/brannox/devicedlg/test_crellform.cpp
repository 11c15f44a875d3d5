// The storage-device editors' form models without a window or a datalogger:
// the Crell66 network group's checks and router, the "Crell" and "Defaults"
// presets, the kinds each firmware offers, the option string and the serial
// speed a Crell66 forces in the Interfaces dialog.
#include <algorithm>
#include <functional>

#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/crellform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

// Tries all 256 octets against the nine that are valid. 240 is 11110000 and passes; 250 is
// 11111010, with a one after a zero, and fails. Both ends, 0 and 255, count as masks.
TEST(Crell66Mask, OnlyARunOfOnesFromTheTopIsAMask) {
    for (int octet = 0; octet < 256; ++octet) {
        const bool valid = octet == 0 || octet == 128 || octet == 192 || octet == 224 ||
                           octet == 240 || octet == 248 || octet == 252 || octet == 254 ||
                           octet == 255;
        EXPECT_EQ(mask_octet_invalid(octet), !valid) << octet;
    }
}

TEST(Crell66Network, RouterLabelFromAddressMaskAndRouterOctet) {
    struct Case {
        const char *ip, *mask, *route, *router;
    };
    const Case cases[] = {
        {"192.168.33.14", "0", "14", "192.168.33.14"},
        {"10.1.2.3", "240", "1", "10.1.2.1"},
        {"10.1.2.3", "250", "1", "???.???.???.???"},
        {"10.1.2.3", "240", "255", "???.???.???.???"},
        {"10.1.2", "240", "1", "???.???.???.???"},
        {"10.1.2.3", "x", "1", "???.???.???.???"},
    };
    for (const Case& c : cases) {
        TCrell66Network n;
        // Loads a valid state first, so that no case inherits from the one before. The mask and
        // router octet are set before ip_changed, because the label is checked right after that
        // call and must reflect all three.
        n.load(network_word(6610, 0, 0), 0x0A000001); // 10.0.0.1
        n.mask = c.mask;
        n.route = c.route;
        n.ip_changed(c.ip);
        EXPECT_EQ(n.router, c.router) << c.ip << " " << c.mask << " " << c.route;
    }
}

// Fixture for the serial editor tied to an Interfaces form, as the forced speed crosses from one
// to the other. Tests patch the received records, open the form, call what the buttons would call,
// then read the commands in sink, the message boxes and the refreshed tabs.
class StorageSerial : public FormTest {
  protected:
    TAdvancedSerialForm form;
    TPhysicalInterfacesForm phy;
    // Interface indexes passed to phy_tab_changed, in call order; 0 is serial 1.
    std::vector<int> refreshed;

    void SetUp() override {
        FormTest::SetUp();
        // 400 lies above both firmware thresholds, 360 and 364, so Transparent and the option
        // string are available unless a test lowers it.
        firmware(400);
        form.phy = &phy;
        form.phy_tab_changed = [this](int i) { refreshed.push_back(i); };
        // Speed code 5 is 19.2K. It has to differ from code 9, the 230.4K a Crell66 needs, or
        // there would be nothing to force.
        put_be16(d.physical_interfaces.received.data() + phy::speed_offset(0), 5);
        put_be16(d.physical_interfaces.received.data() + phy::flags_offset(0), 1);
        // Opened after the two words are patched, so that the form starts from them.
        phy.open(ctx);
    }
    void firmware(uint16_t v) { put_be16(s.fixed_values.data() + 28, v); }
    // The record as the datalogger sent it, by interface index: 0 and 1 are the serial ports, 3 is
    // the ethernet. Patch it before form.open, which starts from it.
    uint8_t* received(int i) { return d.advanced_interfaces[size_t(i)].received.data(); }
    // The option string arrived for the editor.
    void crell_arrives(const std::string& text) {
        uint8_t* c = d.crell_config.received.data();
        put_be16(c + 2, 3);
        // The text is stored as one length byte followed by its characters, so it must not exceed
        // 255 characters. "circ=sdata auth=u,secret" gives a length byte of 24.
        c[crell::kText] = uint8_t(text.size());
        std::copy(text.begin(), text.end(), c + crell::kText + 1);
        d.crell_config.edited = d.crell_config.received;
        // Marks the string as read before the form is told to show it; a later OK then sends it
        // ahead of the record.
        d.storage_config_read = true;
        form.show_crell_options(ctx);
    }
    // Crell66 on serial 1 through its button, unlocked, preset "Crell".
    void crell66_preset() {
        form.open(ctx, 0);
        form.crell66_clicked(ctx);
        // Ticks the box that unlocks the preset; in the dialog the preset button stays disabled
        // until then.
        form.bdef_clicked(true);
        form.crell_preset();
    }
    // Searches from the back, so the latest command with this code wins, and returns null when
    // there is none. The result points into sink.queued and must not be used after that is
    // cleared.
    const TQueued* last(uint8_t code) const {
        for (auto it = sink.queued.rbegin(); it != sink.queued.rend(); ++it)
            if (it->code == code) return &*it;
        return nullptr;
    }
};

// Preset "Crell" on serial 1 with Crell66: base port 2561, mask octet 0,
// router octet 14, the router label 192.168.33.14; the OK stores the flags
// and network word the device's record must hold.
TEST_F(StorageSerial, CrellPresetOnSerial1) {
    crell66_preset();
    EXPECT_EQ(form.net.port, "2561");
    EXPECT_EQ(form.net.mask, "0");
    EXPECT_EQ(form.net.route, "14");
    EXPECT_EQ(form.net.router, "192.168.33.14");
    EXPECT_EQ(form.net.mode, TCrellAddress::given);
    EXPECT_TRUE(form.net.mask_visible);
    EXPECT_FALSE(form.net.port_in_use); // 2561: the device's own defaults, grey
    EXPECT_EQ(form.f.lognum, 3);
    EXPECT_EQ(form.f.power, crell::kPowerContinuous);
    ASSERT_TRUE(form.ok(ctx));
    const TQueued* q = last(80);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(be16(&q->body[adv::kFlags]), 0x2BB0);
    // The network word packs base port 2561 (0x0A01), mask octet 0 and router octet 14 (0x0E).
    EXPECT_EQ(be32(&q->body[adv::kPocIp]), 0x0A01000Eu);
    EXPECT_EQ(be32(&q->body[adv::kLog2Ip]), 0xC0A8210Eu); // 192.168.33.14
    // 80 * 256 / 100 is 204.8, which is rounded to 205 and not cut to 204.
    EXPECT_EQ(be32(&q->body[adv::kTrigger]), 205u);       // 80 % in 1/256
    EXPECT_EQ(be16(&q->body[adv::kInterval]), 720);
    EXPECT_EQ(be16(&q->body[adv::kRetryInt]), 2);
    EXPECT_EQ(be16(&q->body[adv::kRetries]), 10);
    EXPECT_EQ(be16(&q->body[adv::kRegTo]), 4);
}

// A good Crell66 form and one change: the exact text, nothing queued.
TEST_F(StorageSerial, OneBadFieldIsRefusedWithItsText) {
    // An empty text stands for an accepted form, so one table holds refusals and the values just
    // inside a limit, such as 1000 retries beside 1001.
    struct Case {
        const char* name;
        std::function<void(TAdvancedSerialForm&)> change;
        const char* text; // "" : accepted
    };
    // The mask has three different refusals: "-1" and "ff" are not readable as an octet, 256 is a
    // number but too large, and 250 fits but has a gap in its ones. Port 65536 is the first value
    // that no longer fits 16 bits.
    const Case cases[] = {
        {"good", [](auto&) {}, ""},
        {"mask_250", [](auto& m) { m.net.mask = "250"; },
         "NetMask must have consecutive leading one bits, Cancelled"},
        {"mask_256", [](auto& m) { m.net.mask = "256"; },
         "Last byte of NetMask must be less than 256, Cancelled"},
        {"mask_negative", [](auto& m) { m.net.mask = "-1"; }, "Bad NetMask, Cancelled"},
        {"mask_text", [](auto& m) { m.net.mask = "ff"; }, "Bad NetMask, Cancelled"},
        {"router_255", [](auto& m) { m.net.route = "255"; },
         "Last byte of router address must be less than 255, Cancelled"},
        {"router_negative", [](auto& m) { m.net.route = "-14"; }, "Bad Router Address, Cancelled"},
        {"router_empty", [](auto& m) { m.net.route = ""; }, "Bad Router Address, Cancelled"},
        {"ip_three_parts", [](auto& m) { m.net.ip = "192.168.33"; },
         "Bad Crell Ethernet IP Address, Cancelled"},
        {"port_text", [](auto& m) { m.net.port = "x"; }, "Bad Base Port, Cancelled"},
        {"port_beyond_16_bits", [](auto& m) { m.net.port = "65536"; }, "Bad Base Port, Cancelled"},
        {"web_text", [](auto& m) { m.f.web = "fast"; }, "Bad Web BPS, Cancelled"},
        {"web_beyond_16_bits", [](auto& m) { m.f.web = "655355"; }, "Bad Web BPS, Cancelled"},
        {"off_negative", [](auto& m) { m.f.c_off = "-2"; }, "Bad Off Time, Cancelled"},
        {"retry_1001", [](auto& m) { m.f.c_retry = "1001"; },
         "Retry Count must be 1000 or less, Cancelled"},
        {"retry_1000", [](auto& m) { m.f.c_retry = "1000"; }, ""},
        {"regto_empty", [](auto& m) { m.f.c_regto = ""; }, "Bad Registration Timeout, Cancelled"},
        {"percent_100", [](auto& m) { m.f.tp = "100"; }, "Bad Buffer Percentage, Cancelled"},
        {"interval_text", [](auto& m) { m.f.intv = "x"; }, "Bad Minimum Interval, Cancelled"},
        // Not explicit: the address group's edits are not the record's.
        {"dhcp_ignores_mask",
         [](auto& m) {
             // The click comes before the bad mask, so by the time of the OK the address is no
             // longer given explicitly and the mask is not checked.
             m.net.dhcp_clicked();
             m.net.mask = "250";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.queued.clear();
        // The old capture must be gone before the new one is built. A plain assignment would
        // construct the second while the first still existed, and then destroy the first.
        boxes.reset();
        boxes = std::make_unique<platform::MessageCapture>();
        crell66_preset();
        // Choosing Crell66 queued a request for the option string. Dropping it leaves just what
        // the OK sends: the record alone, since no string has arrived to go before it.
        sink.queued.clear();
        c.change(form);
        const bool good = *c.text == 0;
        EXPECT_EQ(form.ok(ctx), good);
        if (good) {
            EXPECT_EQ(codes(), std::vector<int>{80});
        } else {
            // A refused form must leave no trace on the wire, not even the option string or a
            // partly filled record.
            EXPECT_TRUE(sink.queued.empty());
            EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        }
    }
}

// The Crell22's own texts, in the dialog's order.
TEST_F(StorageSerial, Crell22BadFields) {
    // The change acts on the plain fields, as a Crell22 does not use the network group. Its two
    // addresses have separate texts: ip is the serial one, altip the ethernet one.
    struct Case {
        std::function<void(TAdvancedSerialFields&)> change;
        const char* text;
    };
    const Case cases[] = {
        {[](auto& f) { f.ip = "10.1.1"; }, "Bad Crell Serial IP Address, Cancelled"},
        {[](auto& f) { f.web = "-1"; }, "Bad Web BPS, Cancelled"},
        {[](auto& f) { f.altip = "192.168.33.300"; }, "Bad Crell Ethernet IP Address, Cancelled"},
        {[](auto& f) { f.c_off = "x"; }, "Bad Off Time, Cancelled"},
        {[](auto& f) { f.c_retry = "1001"; }, "Retry Count must be 1000 or less, Cancelled"},
        {[](auto& f) { f.c_regto = "70000"; }, "Bad Registration Timeout, Cancelled"},
    };
    for (const Case& c : cases) {
        // Index 1 is serial 2. Reopening for each case discards the bad value the previous one
        // left behind.
        form.open(ctx, 1);
        form.crell22_clicked(ctx);
        EXPECT_EQ(form.caption, "STN Crell22 on Serial 2");
        EXPECT_TRUE(form.break_enabled);
        form.bdef_clicked(true);
        form.crell_preset();
        EXPECT_EQ(form.f.ip, "10.2.2.14");
        EXPECT_EQ(form.f.power, crell::kPowerDtr);
        // The preset must validate first; otherwise the text below could come from a field other
        // than the one changed.
        EXPECT_EQ(form.validate(ctx), "");
        c.change(form.f);
        EXPECT_EQ(form.validate(ctx), c.text);
    }
}

// A base port the device will not use is accepted with a line saying why.
TEST_F(StorageSerial, BasePortsTheDeviceIgnoresAreLogged) {
    const std::string below = "Base Port setting < 5610 results in Crell66 using default values";
    const std::string odd =
        "Base Port setting non-multiple of 10 results in Crell66 using default values";
    struct Case {
        const char* port;
        std::vector<std::string> lines;
    };
    // 5615 is high enough but no multiple of 10, 5000 is a multiple but below 5610, and 5005 is
    // both, with the "below" line logged first. 6610 meets both conditions and logs nothing.
    const Case cases[] = {{"5615", {odd}}, {"5000", {below}}, {"5005", {below, odd}}, {"6610", {}}};
    for (const Case& c : cases) {
        crell66_preset();
        form.net.port = c.port;
        sink.lines.clear();
        ASSERT_TRUE(form.ok(ctx)) << c.port;
        std::vector<std::string> notes;
        // The OK may log other lines too, so just those starting with "Base Port" are compared;
        // rfind with position 0 is a prefix test.
        for (const auto& l : sink.lines)
            if (l.rfind("Base Port", 0) == 0) notes.push_back(l);
        EXPECT_EQ(notes, c.lines) << c.port;
    }
}

// The Crell66's OK: the option string (once arrived) before the record,
// the serial speed forced in the Interfaces dialog; the string never logged.
TEST_F(StorageSerial, Crell66OkSendsTheOptionStringFirstAndForcesTheSpeed) {
    crell66_preset();
    ASSERT_EQ(codes(), std::vector<int>{105}); // the option string asked for
    // Reading and writing the option string share code 105; the key tells them apart.
    EXPECT_EQ(sink.queued[0].key, uint16_t(TExtendedCode::request_crell_config));
    EXPECT_FALSE(form.options_visible);
    crell_arrives("circ=sdata auth=u,secret");
    EXPECT_TRUE(form.options_visible);
    EXPECT_TRUE(form.options_enabled());
    // Stands for the text in the edit box, which is what the OK sends.
    form.f.options = "circ=sdata auth=u,secret";
    sink.queued.clear();
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(codes(), (std::vector<int>{105, 80}));
    // A reference into sink.queued, good until the list is cleared further down.
    const std::vector<uint8_t>& b = sink.queued[0].body;
    EXPECT_EQ(sink.queued[0].key, uint16_t(TExtendedCode::set_crell_config));
    ASSERT_EQ(b.size(), rec::kCrellConfig);
    EXPECT_EQ(be16(&b[crell::kLengthAt]), 240);
    EXPECT_EQ(be16(&b[crell::kPhyportAt]), 0);
    EXPECT_EQ(be16(&b[crell::kTypeAt]), 44);
    EXPECT_EQ(be16(&b[crell::kVersionAt]), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[crell::kText + 1]), b[crell::kText]),
              "circ=sdata auth=u,secret");
    EXPECT_EQ(texts(), std::vector<std::string>{"Baud forced to 230400 on Serial1"});
    EXPECT_EQ(refreshed, std::vector<int>{0});
    EXPECT_EQ(phy.ifs[0].speed, 9);
    // This flag is what makes a later Cancel of the Interfaces dialog send the speed, as checked
    // at the end.
    EXPECT_TRUE(phy.forced_save);
    // The string carries a password after "auth=u,", so no log line may contain it; the write is
    // logged by interface number alone.
    for (const auto& l : sink.lines)
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(),
                        "writing crell configuration structure on interface 1"),
              sink.lines.end());

    // The Interfaces dialog's Cancel sends the forced speed too, then the save.
    sink.queued.clear();
    ASSERT_TRUE(phy.close(ctx, false));
    ASSERT_EQ(codes(), (std::vector<int>{21, 25}));
    const std::vector<uint8_t>& p = sink.queued[0].body;
    // Serial 1 occupies bytes 32 to 35 of the interfaces record: speed code 9, then the flags word
    // 1, both high byte first.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 32, p.begin() + 36),
              (std::vector<uint8_t>{0, 9, 0, 1}));
    EXPECT_EQ(sink.queued[1].body, (std::vector<uint8_t>{0, 1}));
}

// Leaving the editor of a received Crell66 any way but OK forces the speed
// too; a telemetry record's Cancel does not.
TEST_F(StorageSerial, CancelOfAReceivedCrell66ForcesTheSpeed) {
    // The received record holds no Crell66 yet, so this Cancel must stay silent.
    form.open(ctx, 0);
    form.cancel(ctx);
    EXPECT_TRUE(texts().empty());
    put_be16(received(0) + adv::kFlags, uint16_t(adv::kCrell66 | 1 << 4));
    form.open(ctx, 0);
    EXPECT_EQ(form.f.power, crell::kPowerDtr);
    form.cancel(ctx);
    EXPECT_EQ(texts(), std::vector<std::string>{"Baud forced to 230400 on Serial1"});
    // Cancel also drops the mark that the option string was read.
    EXPECT_FALSE(d.storage_config_read);
    // Already at 230.4K: nothing more to force.
    form.open(ctx, 0);
    form.cancel(ctx);
    // The captured texts add up over the test, so a count still at 1 means the second Cancel
    // forced nothing.
    EXPECT_EQ(texts().size(), 1u);
}

// Transparent shows from 360, the option string is read from 364, on both
// editors.
TEST_F(StorageSerial, KindsByFirmware) {
    struct Case {
        uint16_t version;
        bool transparent, reads_options;
    };
    // Each threshold is tried from both sides: 359 and 360 for Transparent, 363 and 364 for the
    // option string.
    for (const Case& c : {Case{359, false, false}, Case{360, true, false}, Case{363, true, false},
                          Case{364, true, true}}) {
        SCOPED_TRACE(c.version);
        firmware(c.version);
        // Both records already hold a Crell66, so opening the editor is enough to ask for the
        // option string and no button is needed.
        put_be16(received(0) + adv::kFlags, uint16_t(adv::kCrell66 | 3 << 4));
        put_be16(received(3) + adv::kFlags, uint16_t(adv::kCrell66 | 3 << 4));
        sink.queued.clear();
        form.open(ctx, 0);
        EXPECT_EQ(form.transparent_visible, c.transparent);
        EXPECT_EQ(!sink.queued.empty(), c.reads_options);
        TAdvancedEthernetForm eth;
        // Cleared between the two editors so that the serial editor's request is not counted as
        // the ethernet editor's.
        sink.queued.clear();
        eth.open(ctx);
        EXPECT_EQ(eth.transparent_visible, c.transparent);
        EXPECT_EQ(!sink.queued.empty(), c.reads_options);
    }
}

// The kind buttons: Crell22 takes the received power control (1 without
// one), Crell66 ORs it in (3 without one) and disables Break.
TEST_F(StorageSerial, KindButtonsKeepTheReceivedPowerControl) {
    // Dial and PPP bits with nothing in bits 4 and 5, the power control, so each kind button has
    // to supply its own value.
    put_be16(received(0) + adv::kFlags, uint16_t(adv::kDial | adv::kPpp | 2 << 2));
    put_be16(received(0) + adv::kSensor, 0);
    form.open(ctx, 0);
    // Points at the working copy that the buttons rewrite in place, so the same pointer shows the
    // result of each click.
    const uint8_t* w = d.advanced_interfaces[0].edited.data();
    form.crell22_clicked(ctx);
    // Equality, not a bit test: the dial and PPP bits must be gone as well.
    EXPECT_EQ(be16(w + adv::kFlags), 1 << 4);
    EXPECT_TRUE(form.bdef_enabled());
    EXPECT_FALSE(form.f.bdef);
    EXPECT_TRUE(form.ip_enabled);
    form.crell66_clicked(ctx);
    // The power value is 3 although the Crell22 click left 1 in the working copy: the button goes
    // by the received record, which has none.
    EXPECT_EQ(be16(w + adv::kFlags), adv::kCrell66 | 3 << 4);
    EXPECT_FALSE(form.break_enabled);
    EXPECT_TRUE(form.network_visible);
    form.telemetry_clicked(ctx);
    EXPECT_FALSE(form.bdef_enabled());
    EXPECT_FALSE(form.crell_preset_enabled());
}

// The V610/S: serial 2 offers only its Crell66 on data port 4; serial 1
// offers no storage device; the ethernet none either.
TEST_F(StorageSerial, V610SOffersItsStorageDeviceOnlyOnSerial2) {
    // Byte 71 of the manufacturer area tells a V610/S from a V610. It is set before open, which
    // decides there what to offer.
    d.manufacturer_area.received[71] = phy::kManufV610S;
    form.open(ctx, 1);
    EXPECT_TRUE(form.kinds.crell66);
    EXPECT_FALSE(form.kinds.crell22 || form.kinds.telemetry || form.kinds.dial);
    // The array counts from 0, so the last entry is data port 4, matching the lognum of 3 below.
    EXPECT_EQ(form.dataport_enabled, (std::array<bool, 4>{false, false, false, true}));
    EXPECT_EQ(form.net.mode, TCrellAddress::dhcp);
    EXPECT_EQ(form.net.port, "2560");
    EXPECT_FALSE(form.net.port_in_use);
    EXPECT_EQ(form.f.power, crell::kPowerContinuous);
    EXPECT_EQ(form.f.lognum, 3);
    form.open(ctx, 0);
    EXPECT_FALSE(form.kinds.crell22 || form.kinds.crell66);
    EXPECT_TRUE(form.kinds.telemetry);
    // These flags would open as a Crell22 on a plain V610; here the editor must fall back to
    // telemetry.
    put_be16(received(3) + adv::kFlags, uint16_t(1 << 4));
    TAdvancedEthernetForm eth;
    eth.open(ctx);
    EXPECT_EQ(eth.f.kind, TEthKind::telemetry);
    EXPECT_FALSE(eth.crell22_enabled || eth.crell66_enabled);
}

// Fixture for the ethernet editor, which works on advanced record 3 and needs no Interfaces form
// beside it. Firmware 400 again keeps all kinds available.
class StorageEthernet : public FormTest {
  protected:
    TAdvancedEthernetForm form;
    void SetUp() override {
        FormTest::SetUp();
        put_be16(s.fixed_values.data() + 28, 400);
    }
    uint8_t* received() { return d.advanced_interfaces[3].received.data(); }
};

// A storage record's serial speed of 0 is shown and sent as 5 (19.2K); all
// else goes back as received.
TEST_F(StorageEthernet, UnchangedOkSendsTheRecordWithItsSerialSpeedMended) {
    uint8_t* r = received();
    put_be16(r + adv::kFlags, uint16_t(1 << 4 | crell::kCmds | crell::kNapt | adv::kAtInterval));
    put_be16(r + adv::kInterval, 720);
    put_be32(r + adv::kPocIp, 0x0E21A8C0);  // 192.168.33.14
    put_be32(r + adv::kLog2Ip, 0x0E01010A); // 10.1.1.14
    put_be16(r + adv::kRetries, 10);
    form.open(ctx);
    EXPECT_EQ(form.caption, "STN Crell Configuration on Ethernet");
    EXPECT_EQ(form.f.kind, TEthKind::crell22);
    EXPECT_TRUE(form.f.cycled);
    EXPECT_EQ(form.speed_label, "19.2K");
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(codes(), std::vector<int>{80});
    EXPECT_EQ(sink.queued[0].key, 3);
    // Starting from the received bytes and patching one word makes the comparison cover the whole
    // record, so any other field the form altered would show.
    auto expected = image_of(d.advanced_interfaces[3].received);
    put_be16(&expected[adv::kSerialBaud], 5);
    EXPECT_EQ(sink.queued[0].body, expected);
}

// The ethernet Crell66: its network word in the second address slot, the
// address in the first; "Defaults" and the speed buttons; Telemetry Only
// clears the flags.
TEST_F(StorageEthernet, Crell66DefaultsAndTelemetryOnly) {
    form.open(ctx);
    EXPECT_EQ(form.f.kind, TEthKind::telemetry);
    EXPECT_FALSE(form.defaults_enabled());
    form.kind_clicked(ctx, TEthKind::crell66);
    EXPECT_TRUE(form.network_visible);
    EXPECT_EQ(codes(), std::vector<int>{105}); // the option string asked for
    form.defaults();
    EXPECT_EQ(form.net.router, "192.168.33.0");
    EXPECT_EQ(form.speed_label, "115.2K");
    form.speed_up();
    form.speed_up();
    EXPECT_EQ(form.f.baud, 9);
    // Set after defaults(), which would overwrite them.
    form.net.route = "1";
    form.net.mask = "240";
    sink.queued.clear();
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(codes(), std::vector<int>{80});
    const auto& b = sink.queued[0].body;
    EXPECT_EQ(be16(&b[adv::kFlags]), adv::kCrell66 | 1 << 4 | crell::kCmds | crell::kNapt |
                                         adv::kAtTrigger | adv::kAtInterval);
    // The port part is 0 here, whereas serial 1 puts its base port there; mask and router octet
    // are as typed.
    EXPECT_EQ(be32(&b[adv::kLog2Ip]), network_word(0, 240, 1));
    EXPECT_EQ(be32(&b[adv::kPocIp]), 0xC0A8210Eu);
    EXPECT_EQ(be16(&b[adv::kSerialBaud]), 9);
    EXPECT_EQ(be16(&b[adv::kLognum]), 3);
    EXPECT_EQ(be32(&b[adv::kTrigger]), 230u);

    // Opened anew, so that the flags sent at the end come from the Telemetry Only click and not
    // from the edits above.
    form.open(ctx);
    form.kind_clicked(ctx, TEthKind::telemetry);
    sink.queued.clear();
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(&sink.queued[0].body[adv::kFlags]), 0);
}

TEST_F(StorageEthernet, BadFieldsInTheDialogsOrder) {
    struct Case {
        TEthKind kind;
        std::function<void(TAdvancedEthernetForm&)> change;
        const char* text;
    };
    // A telemetry record accepts a bad Web BPS because the storage fields are not checked for that
    // kind. The retry limit of 1000 likewise depends on the kind: the same 5000 passes for one and
    // is refused for the other.
    const Case cases[] = {
        {TEthKind::crell22, [](auto& m) { m.f.ip = "192.168.33"; },
         "Bad Crell Ethernet IP Address, Cancelled"},
        {TEthKind::crell22, [](auto& m) { m.f.sip = "x"; },
         "Bad Crell Serial IP Address, Cancelled"},
        {TEthKind::crell22, [](auto& m) { m.f.tp = "100"; }, "Bad Buffer Percentage, Cancelled"},
        {TEthKind::crell22, [](auto& m) { m.f.intv = ""; }, "Bad Minimum Interval, Cancelled"},
        {TEthKind::crell22, [](auto& m) { m.f.web = "x"; }, "Bad Web BPS, Cancelled"},
        // No upper limit on the Crell22's retries here.
        {TEthKind::crell22, [](auto& m) { m.f.retry = "5000"; }, ""},
        {TEthKind::crell66, [](auto& m) { m.f.retry = "5000"; },
         "Retry Count must be 1000 or less, Cancelled"},
        {TEthKind::crell66, [](auto& m) { m.net.mask = "250"; },
         "NetMask must have consecutive leading one bits, Cancelled"},
        {TEthKind::crell66, [](auto& m) { m.net.route = "255"; },
         "Last byte of router address must be less than 255, Cancelled"},
        {TEthKind::telemetry, [](auto& m) { m.f.web = "x"; }, ""},
    };
    for (const Case& c : cases) {
        form.open(ctx);
        form.kind_clicked(ctx, c.kind);
        form.defaults();
        // As the defaults must pass on their own, the text after the change belongs to the changed
        // field.
        EXPECT_EQ(form.validate(ctx), "");
        c.change(form);
        EXPECT_EQ(form.validate(ctx), c.text);
    }
}

} // namespace
