// The Communications form model: the three address groups kept together,
// percentages to trigger levels, what each firmware and mode shows, the
// fields refused before anything is queued, the rewrites OK makes, and the
// option string sent only once it has arrived.
#include <functional>

#include "brannox/devicedlg/commform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

// A record every field of which passes, with a value in each word so that a
// field written to the wrong place shows.
std::array<uint8_t, 500> sample_comm() {
    std::array<uint8_t, 500> r{};
    // The pattern wraps at 256: byte 0 holds 3, byte 36 holds 255 and byte 37 holds 6.
    // Neighbouring bytes differ, so a byte lost, cleared or shifted on the way through the form
    // shows in a whole-record comparison.
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t(i * 7 + 3); // the bytes no field owns
    put_be16(&r[comm::kMtu], 1400);
    put_be16(&r[comm::kBasePort], 5610);
    // Network address, netmask and gateway lie one after the other from kEthIp, so one 12-byte
    // copy fills all three.
    const uint8_t addr[] = {10, 1, 2, 3, 255, 255, 255, 0, 10, 1, 2, 1};
    std::copy(std::begin(addr), std::end(addr), &r[comm::kEthIp]);
    // Bit 24, the continuous power rule, is clear here, so the sample opens with the power-cycled
    // fields showing. Bits 25 and 31 are among those OK keeps in every mode and firmware tested
    // below, which the byte-for-byte test relies on.
    put_be32(&r[comm::kActivation], 0x82000F01); // bits 0, 8-11, 25, 31
    for (int k = 0; k < 4; ++k) {
        put_be16(&r[comm::idle_offset(k)], uint16_t(10 + k));
        put_be16(&r[comm::busy_offset(k)], uint16_t(20 + k));
        put_be16(&r[comm::trigger_offset(k)], uint16_t(128 + k)); // 50 % .. 51 %
    }
    put_be16(&r[comm::kMinOff], 30);
    put_be16(&r[comm::kListFlags], 0x8005);
    put_be16(&r[comm::kMaxOff], 600);
    put_be16(&r[comm::kCrellMin], 40);
    for (int k = 0; k < 8; ++k) {
        const uint8_t lo[] = {192, 0, 2, uint8_t(k)}, hi[] = {192, 0, 2, uint8_t(100 + k)};
        std::copy(std::begin(lo), std::end(lo), &r[comm::low_offset(k)]);
        std::copy(std::begin(hi), std::end(hi), &r[comm::high_offset(k)]);
    }
    // The low six bits hold three two-bit choices, one per address group: 0x15 is 01 01 01, the
    // value 1 (fixed) in each.
    put_be32(&r[comm::kOptions], 0x00002495); // address fixed x3 (0x15), ping, unlock, MTU
    put_be16(&r[comm::kMinOn], 90);
    put_be16(&r[comm::kCrellBase], 6610);
    // Deliberately not 60, the value OK writes when expert mode is off, so that rewrite can be
    // told from a value passed through.
    put_be16(&r[comm::kCommHold], 45);
    return r;
}

// Fixture for the form model without widgets or an engine: the tests edit form.f as the controls
// would, read form.v for what shows, and look in the sink for the commands OK queued. The received
// records are the input, so a test changes them, the firmware, the flags or the mode first and
// opens the form afterwards.
class CommForm : public FormTest {
  protected:
    TCommunicationsForm form;

    void SetUp() override {
        FormTest::SetUp();
        d.newer_model = true;
        firmware(comm::kExtendedVersion);
        const auto r = sample_comm();
        std::copy(r.begin(), r.end(), d.communications.received.begin());
        put_be16(&d.crell_config.received[4], 240);
        const std::string opts = "circ=data cs=med";
        // The option string is stored with its length in byte 12 and its text from byte 13,
        // without a terminator; here the length is 16.
        d.crell_config.received[12] = uint8_t(opts.size());
        std::copy(opts.begin(), opts.end(), &d.crell_config.received[13]);
        d.crell_config.edited = d.crell_config.received;
    }
    // Firmware version and hardware flags are big-endian words in the fixed values, at bytes 28
    // and 26. Set them before opening the form, since the tests read the visibility that opening
    // works out.
    void firmware(uint16_t v) { put_be16(&s.fixed_values[28], v); }
    void hardware(uint16_t flags) { put_be16(&s.fixed_values[26], flags); }
    // Opened with the option string at hand.
    void open_read() {
        // With the flag already set, opening queues no request for the string. The refusal test
        // depends on this when it expects an empty queue after a failed OK.
        d.storage_config_read = true;
        form.open(ctx);
    }
    // OK and the record 57 carried (empty when it was not queued).
    std::vector<uint8_t> ok_record() {
        // Drops commands left by opening or by an earlier OK, so that codes() afterwards lists
        // just what this OK queued.
        sink.queued.clear();
        // A failed OK reports the last message box text, which names the field that was refused.
        EXPECT_TRUE(form.ok(ctx)) << (texts().empty() ? "" : texts().back());
        for (const auto& q : sink.queued)
            if (q.code == 57) return q.body;
        return {};
    }
    static std::vector<uint8_t> vec(const std::array<uint8_t, 500>& a) {
        return std::vector<uint8_t>(a.begin(), a.end());
    }
};

// choose() takes no group because the three groups share one choice, while type_address() is told
// which edit was typed in. On the wire, 2 in each two-bit field gives 10 10 10, or 0x2A, and 1 in
// each gives 01 01 01, or 0x15.
TEST_F(CommForm, AChoiceInOneGroupIsTheChoiceOfAllThree) {
    open_read();
    EXPECT_EQ(form.f.choice, (std::array<int, 3>{1, 1, 1}));
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        form.choose(comm::kDefault);
        form.choose(comm::kDhcp); // DHCP pressed in one group
        EXPECT_EQ(form.f.choice, (std::array<int, 3>{2, 2, 2}));
        EXPECT_EQ(be32(&ok_record()[comm::kOptions]) & 0x3F, 0x2Au);
        // Typing in any address edit makes all three fixed.
        form.type_address(g, form.f.address[size_t(g)]);
        EXPECT_EQ(form.f.choice, (std::array<int, 3>{1, 1, 1}));
        EXPECT_EQ(be32(&ok_record()[comm::kOptions]) & 0x3F, 0x15u);
    }
}

// A record may hold different choices per group, but the form has one for all three and takes it
// from the gateway's field, bits 4-5. For example 0x24 is 10 01 00: the gateway has 2, so 0x2A
// goes out. In 0x06 the gateway has 0, so all three become 0.
TEST_F(CommForm, MixedChoicesOpenAndGoAsTheGateways) {
    struct Case {
        uint32_t options;
        uint32_t sent;
    };
    const Case cases[] = {{0x24, 0x2A}, {0x06, 0x00}, {0x19, 0x15}, {0x10, 0x15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // This replaces the whole options word, clearing the sample's other bits, so the check
        // below can compare all 32 bits and would catch a stray one.
        put_be32(&d.communications.received[comm::kOptions], c.options);
        open_read();
        EXPECT_EQ(be32(&ok_record()[comm::kOptions]), c.sent);
    }
}

// Levels are 256ths, and a percentage is a rounded view of one: 130 is 50.8 % and 131 is 51.2 %,
// both shown as 51. Converting an untouched 51 back would turn 130 into 131, and the 100 shown for
// 255 would be refused if typed. OK must therefore keep the received level unless the text was
// changed.
TEST_F(CommForm, PercentagesBecomeTriggerLevelsAndUntouchedOnesStay) {
    put_be16(&d.communications.received[comm::trigger_offset(0)], 130);
    put_be16(&d.communications.received[comm::trigger_offset(1)], 131);
    put_be16(&d.communications.received[comm::trigger_offset(2)], 255); // shows 100
    put_be16(&d.communications.received[comm::trigger_offset(3)], 128);
    open_read();
    EXPECT_EQ(form.f.percent, (std::array<std::string, 4>{"51", "51", "100", "50"}));
    auto r = ok_record();
    // Untouched: the levels received, whatever their percentage reads.
    EXPECT_EQ(be16(&r[comm::trigger_offset(0)]), 130);
    EXPECT_EQ(be16(&r[comm::trigger_offset(1)]), 131);
    EXPECT_EQ(be16(&r[comm::trigger_offset(2)]), 255);
    EXPECT_EQ(be16(&r[comm::trigger_offset(3)]), 128);
    struct Case {
        const char* typed;
        uint16_t level;
    };
    // The level is the percentage times 256 / 100, rounded to nearest: 51 gives 130.56, so 131; 99
    // gives 253.44, so 253; 1 gives 2.56, so 3.
    const Case cases[] = {{"50", 128}, {"51", 131}, {"0", 0}, {"99", 253}, {"25", 64}, {"1", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        form.f.percent[3] = c.typed;
        r = ok_record();
        EXPECT_EQ(be16(&r[comm::trigger_offset(3)]), c.level);
    }
}

TEST_F(CommForm, WhatShowsByFirmwareModeAndPowerRule) {
    struct Case {
        const char* what;
        uint16_t firmware;
        bool expert;
        bool continuous;
        uint16_t hardware;
        // The expected columns. ext stands for the controls that need firmware 39321, and the
        // inhibit box also needs the power-cycled rule. port1 is data port 1, shown in expert
        // mode, whereas the timeouts of port 4 show in each row.
        bool ext, base, comm_hold, port1, trigger4, timeouts;
    };
    // The first two rows sit on either side of the firmware limit. Hardware 0x0100 has flag 0x0001
    // clear and so hides the base port, while 0x0101 has it set. The last row shows that the
    // continuous rule hides the comm hold even in expert mode.
    const Case cases[] = {
        {"below 39321", 39320, false, false, 0x0100, false, false, false, false, true, true},
        {"from 39321", 39321, false, false, 0x0101, true, true, false, false, true, true},
        {"expert", 39321, true, false, 0x0000, true, false, true, true, true, true},
        {"continuous", 39321, true, true, 0x0001, true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        firmware(c.firmware);
        hardware(c.hardware);
        s.expert_mode = c.expert;
        // Bit 24 of the activation word selects the continuous power rule; the rest of the word is
        // zeroed.
        put_be32(&d.communications.received[comm::kActivation], c.continuous ? 1u << 24 : 0);
        open_read();
        const TCommVisibility& v = form.v;
        EXPECT_EQ(v.mtu, c.ext);
        EXPECT_EQ(v.block, c.ext);
        EXPECT_EQ(v.ip_list, c.ext);
        EXPECT_EQ(v.inhibit, c.ext && !c.continuous);
        EXPECT_EQ(v.base, c.base);
        EXPECT_EQ(v.comm_hold, c.comm_hold);
        EXPECT_EQ(v.timeouts_port[0], c.port1);
        EXPECT_TRUE(v.timeouts_port[3]);
        EXPECT_EQ(v.trigger_port[0], c.port1 && !c.continuous);
        EXPECT_EQ(v.trigger_port[3], c.trigger4);
        EXPECT_EQ(v.timeouts_group, c.timeouts);
        EXPECT_EQ(v.hours, !c.continuous);
        // Switching the power rule shows the other set, keeping what was typed.
        form.f.min_off = "77";
        form.set_continuous(ctx, !c.continuous);
        EXPECT_EQ(form.v.hours, c.continuous);
        EXPECT_EQ(form.v.timeouts_group, c.continuous);
        EXPECT_EQ(form.f.min_off, "77");
    }
}

// Valid form + one change: the exact text, nothing queued, the working
// record untouched; the accepted rows queue their commands.
TEST_F(CommForm, BadFieldsAreRefusedAndNothingIsQueued) {
    struct Case {
        const char* what;
        std::function<void(TCommFields&)> change;
        const char* error; // "" accepted
    };
    // Two kinds of message are told apart for the ports and the MTU: "Bad ..." for text that is
    // not a number, and the range text for a number outside the limits, even one above 65535 such
    // as 70000. The minutes have no range text, so 65536 is simply "Bad". In timeouts, a port has
    // two entries, idle then busy, so port 4 busy is index 2 * 3 + 1 = 7.
    const Case cases[] = {
        {"storage base 6615", [](auto& f) { f.bbase = "6615"; },
         "Crell Base Port must be between 5610 and 65530 and be divisible by 10, Cancelled"},
        {"storage base 6610", [](auto& f) { f.bbase = "6610"; }, ""},
        {"storage base 5600", [](auto& f) { f.bbase = "5600"; },
         "Crell Base Port must be between 5610 and 65530 and be divisible by 10, Cancelled"},
        {"storage base 65540", [](auto& f) { f.bbase = "65540"; },
         "Crell Base Port must be between 5610 and 65530 and be divisible by 10, Cancelled"},
        {"storage base x", [](auto& f) { f.bbase = "66 10"; }, "Bad Crell Base Port, Cancelled"},
        {"address 10.1.2", [](auto& f) { f.address[0] = "10.1.2"; },
         "Bad Network Address, Cancelled"},
        {"address 10.1.2.256", [](auto& f) { f.address[0] = "10.1.2.256"; },
         "Bad Network Address, Cancelled"},
        {"address empty", [](auto& f) { f.address[0] = ""; }, "Bad Network Address, Cancelled"},
        {"netmask unreadable", [](auto& f) { f.address[1] = "255.255.0"; },
         "Bad NetMask, Cancelled"},
        {"netmask holes", [](auto& f) { f.address[1] = "255.0.255.0"; }, "Bad NetMask, Cancelled"},
        {"netmask 255.255.255.240", [](auto& f) { f.address[1] = "255.255.255.240"; }, ""},
        {"netmask 0.0.0.0", [](auto& f) { f.address[1] = "0.0.0.0"; }, ""},
        {"gateway", [](auto& f) { f.address[2] = "gateway"; }, "Bad Gateway Address, Cancelled"},
        {"port 2 idle", [](auto& f) { f.timeouts[2] = "x"; },
         "Bad Data Port 2 Empty Minutes, Cancelled"},
        {"port 4 busy 65536", [](auto& f) { f.timeouts[7] = "65536"; },
         "Bad Data Port 4 Not Yet Empty Minutes, Cancelled"},
        {"port 1 idle -1", [](auto& f) { f.timeouts[0] = "-1"; },
         "Bad Data Port 1 Empty Minutes, Cancelled"},
        {"base x", [](auto& f) { f.base = "x"; }, "Bad V615 Base Port, Cancelled"},
        {"base 4999", [](auto& f) { f.base = "4999"; },
         "Base Port must be between 5000 and 65534, Cancelled"},
        {"base 65535", [](auto& f) { f.base = "65535"; },
         "Base Port must be between 5000 and 65534, Cancelled"},
        {"base 70000", [](auto& f) { f.base = "70000"; },
         "Base Port must be between 5000 and 65534, Cancelled"},
        {"mtu x", [](auto& f) { f.mtu = "x"; }, "Bad MTU, Cancelled"},
        {"mtu 575", [](auto& f) { f.mtu = "575"; }, "MTU must be between 576 and 1500, Cancelled"},
        {"mtu 1500", [](auto& f) { f.mtu = "1500"; }, ""},
        {"min off", [](auto& f) { f.min_off = "3.5"; }, "Bad Minimum Off Minutes, Cancelled"},
        {"max off", [](auto& f) { f.max_off = "65536"; }, "Bad Maximum Off Minutes, Cancelled"},
        {"min on", [](auto& f) { f.min_on = ""; }, "Bad Minimum On Seconds, Cancelled"},
        {"comm hold", [](auto& f) { f.comm_hold = "-60"; }, "Bad Comm Power Hold, Cancelled"},
        {"port 3 percent 100", [](auto& f) { f.percent[2] = "100"; },
         "Bad Data Port 3 Percent, Cancelled"},
        {"port 1 percent -1", [](auto& f) { f.percent[0] = "-1"; },
         "Bad Data Port 1 Percent, Cancelled"},
        {"port 4 percent x", [](auto& f) { f.percent[3] = "x"; },
         "Bad Data Port 4 Percent, Cancelled"},
        {"inhibit", [](auto& f) { f.crell_min = "ten"; }, "Bad Crell Inhibit Percent, Cancelled"},
        {"range 1 low all ones", [](auto& f) { f.low[0] = "255.255.255.255"; },
         "Bad Range 1 Low Address, Cancelled"},
        {"range 8 high", [](auto& f) { f.high[7] = "1.2.3"; },
         "Bad Range 8 High Address, Cancelled"},
        {"range 3 high 0.0.0.0", [](auto& f) { f.high[2] = "0.0.0.0"; }, ""},
    };
    hardware(0x0101); // the base port shows
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.queued.clear();
        boxes->clear();
        // Reopening reloads the fields from the received record, so a row's change does not carry
        // over into the next.
        open_read();
        // Filled after opening and before OK, so that a refused OK which had already begun writing
        // the working record would show.
        d.communications.edited.fill(0xAA);
        c.change(form.f);
        const bool ok = form.ok(ctx);
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(texts(), std::vector<std::string>{c.error});
            EXPECT_TRUE(sink.queued.empty());
            EXPECT_EQ(d.communications.edited[0], 0xAA);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(texts().empty());
            // The option string (105) is queued ahead of the record (57), and the order is part of
            // the check.
            EXPECT_EQ(codes(), (std::vector<int>{105, 57}));
        }
    }
}

// What no one can see or correct goes back as received: the MTU and ICMP
// box below 39321, the base port without its hardware flag.
TEST_F(CommForm, HiddenFieldsGoBackAsReceived) {
    // Zero is outside the limits of both fields (576 to 1500 and 5000 to 65534), so OK succeeds
    // below only if hidden fields are left unchecked.
    put_be16(&d.communications.received[comm::kMtu], 0);
    put_be16(&d.communications.received[comm::kBasePort], 0);
    firmware(400);
    hardware(0x0100);
    s.expert_mode = true;
    open_read();
    EXPECT_FALSE(form.v.mtu);
    EXPECT_FALSE(form.v.base);
    const auto r = ok_record();
    EXPECT_EQ(be16(&r[comm::kMtu]), 0);
    EXPECT_EQ(be16(&r[comm::kBasePort]), 0);
    // Shown, the same values are refused.
    firmware(comm::kExtendedVersion);
    hardware(0x0101);
    open_read();
    EXPECT_FALSE(form.ok(ctx));
    // Both fields are bad now, and the message shows that the base port is checked before the MTU.
    EXPECT_EQ(texts().back(), "Base Port must be between 5000 and 65534, Cancelled");
}

// With bits 24-31 all received as set, the rows show which ones OK clears: bit 27 in all four, bit
// 26 below the extended firmware, and bits 28-30 outside expert mode. So 0xFF becomes 0xF7 for an
// expert and 0x87 otherwise, and the older firmware takes 0x04 off either.
TEST_F(CommForm, OkRewritesWhatTheModeAndFirmwareDoNotAllow) {
    struct Case {
        const char* what;
        bool expert;
        uint16_t firmware;
        uint32_t activation;
        uint16_t comm_hold;
    };
    // The record holds bits 24-31 and comm_hold 45.
    const Case cases[] = {
        {"not expert", false, comm::kExtendedVersion, 0x87000000, 60},
        {"expert", true, comm::kExtendedVersion, 0xF7000000, 45},
        {"expert below 39321", true, 400, 0xF3000000, 45},
        {"not expert below 39321", false, 400, 0x83000000, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.expert_mode = c.expert;
        firmware(c.firmware);
        put_be32(&d.communications.received[comm::kActivation], 0xFF000000);
        open_read();
        const auto r = ok_record();
        EXPECT_EQ(be32(&r[comm::kActivation]), c.activation);
        EXPECT_EQ(be16(&r[comm::kCommHold]), c.comm_hold);
    }
}

TEST_F(CommForm, UnchangedOkInExpertModeSendsTheRecordByteForByte) {
    // Outside expert mode OK would write 60 over the comm hold of 45, and the record could not
    // come back unchanged.
    s.expert_mode = true;
    hardware(0x0101);
    // The cast gives both list elements the same type; a plain 400 would be an int and the list's
    // type could not be deduced.
    for (uint16_t fw : {uint16_t(400), comm::kExtendedVersion}) {
        SCOPED_TRACE(fw);
        firmware(fw);
        open_read();
        EXPECT_EQ(ok_record(), vec(d.communications.received));
        EXPECT_EQ(codes(), (std::vector<int>{105, 57}));
        // Key 5 of command 105 stores the option string, and key 4 asks for it.
        EXPECT_EQ(sink.queued[0].key, 5);
        // The option string as received, stamped as this dialog sends it.
        auto crell = d.crell_config.received;
        // These two words are the only difference allowed between the string's record as received
        // and as sent.
        put_be16(&crell[6], 3);
        put_be16(&crell[8], 44);
        EXPECT_EQ(sink.queued[0].body, std::vector<uint8_t>(crell.begin(), crell.end()));
    }
}

TEST_F(CommForm, TheOptionStringGoesOnlyOnceItArrivedSinceOpening) {
    d.storage_config_read = false;
    // With the flag clear, opening itself queues the read. The answer is played by calling
    // show_crell_options() further down, which fills and enables the edit.
    form.open(ctx);
    // Asked for; the edit empty and disabled meanwhile.
    ASSERT_EQ(codes(), std::vector<int>{105});
    EXPECT_EQ(sink.queued[0].key, 4);
    EXPECT_FALSE(form.bc_enabled);
    EXPECT_EQ(form.f.bc, "");
    EXPECT_FALSE(ok_record().empty());
    EXPECT_EQ(codes(), std::vector<int>{57}); // the device's string is left alone
    // It arrives while the dialog shows: OK sends it, edited, before 57.
    form.open(ctx);
    form.show_crell_options(ctx);
    EXPECT_TRUE(form.bc_enabled);
    EXPECT_EQ(form.f.bc, "circ=data cs=med");
    // Longer than the record has room for: OK cuts the 300 characters to 231, and the length byte
    // must give the cut length rather than the typed one.
    form.f.bc = std::string(300, 'x');
    // Removes the read request that the second opening queued, leaving the store as the first
    // entry.
    sink.queued.clear();
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(codes(), (std::vector<int>{105, 57}));
    EXPECT_EQ(sink.queued[0].key, 5);
    const auto& b = sink.queued[0].body;
    EXPECT_EQ(be16(&b[4]), 240);
    EXPECT_EQ(be16(&b[6]), 3);
    EXPECT_EQ(be16(&b[8]), 44);
    EXPECT_EQ(be16(&b[10]), 0);
    EXPECT_EQ(b[12], 231);
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 13 + 231), std::string(231, 'x'));
    // One line in all: the earlier OK, which had no string to send, logged nothing, and the line
    // does not contain the string's text.
    EXPECT_EQ(sink.lines, std::vector<std::string>{"Writing crell configuration structure"});
    // Left any other way, the next opening reads the string afresh.
    form.cancel(ctx);
    EXPECT_FALSE(d.storage_config_read);
}

// The console template walk has no Cancel here, and its OK still sends.
TEST_F(CommForm, TemplateModeHidesCancelAndStillSends) {
    // Set before opening, because the caption and the hidden Cancel are checked as soon as the
    // form is open.
    d.template_mode = true;
    open_read();
    EXPECT_FALSE(form.cancel_visible);
    EXPECT_EQ(form.caption, "STN Communications");
    EXPECT_FALSE(ok_record().empty());
    EXPECT_EQ(codes(), (std::vector<int>{105, 57}));
}

} // namespace
