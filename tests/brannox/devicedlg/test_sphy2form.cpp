// The advanced serial editor's form model without a window or a datalogger:
// the fields it refuses, the kinds each firmware offers, the fill trigger's
// conversions and the commands an OK queues.
#include "brannox/config/packetmem.h"
#include "brannox/core/utils.h"
#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

// Checks the conversions behind the form first, then the form itself. Each form test writes a
// big-endian record into an interface's received bytes, calls open to turn it into fields, changes
// fields or calls a click method, and calls ok, which either gives one refusal text or queues
// commands whose codes and bodies are compared. Firmware version, expert mode and unit type must
// be set before open, because the offered kinds and enabled controls are worked out there. The
// last test needs no form: it asks only which read or opening a button leads to.
TEST(PacketMemory, SharesFromTheFirstByteUpToTheWholeBuffer) {
    struct Case {
        std::array<uint16_t, 4> shares;
        std::array<uint32_t, 4> memory;
    };
    // Shares count 256ths of 8388608 bytes, so 64 gives 2097152. Only 8388608 - 158 = 8388450 can
    // be handed out, which is why four quarters shorten the last port while two quarters lose
    // nothing.
    const Case cases[] = {
        // Four quarters: the last port gets what the 158 bytes in front leave.
        {{64, 64, 64, 64}, {2097152, 2097152, 2097152, 2096994}},
        {{64, 64, 0, 0}, {2097152, 2097152, 0, 0}},
        // A share beyond the whole takes what is left; the ports after it nothing.
        {{300, 10, 1, 0}, {8388450, 0, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compute_packet_memory_shares(c.shares), c.memory) << c.shares[0];
}

TEST(FillPercent, HalvesGoToTheEvenNeighbour) {
    struct Case {
        uint32_t in_256ths;
        int percent;
    };
    // 32 is 12.5 %, 96 is 37.5 %: halves; 230 is 89.8 %.
    for (const Case& c : {Case{230, 90}, Case{32, 12}, Case{96, 38}, Case{130, 51}, Case{0, 0},
                          Case{255, 100}, Case{128, 50}})
        EXPECT_EQ(fill_percent_of(c.in_256ths), c.percent) << c.in_256ths;
    // The way back rounds to the nearest too, so the two functions are not inverses: 130 shows as
    // 51 %, and 51 % gives 131. FillTriggerBothWays checks that the form does not let this drift
    // into an untouched record.
    struct Back {
        uint32_t percent, in_256ths;
    };
    // 51 % is 130.56; 25 % exactly 64; 99 % 253.44.
    for (const Back& c : {Back{90, 230}, Back{51, 131}, Back{25, 64}, Back{99, 253}, Back{0, 0}})
        EXPECT_EQ(fill_256ths_of(c.percent), c.in_256ths) << c.percent;
}

class AdvancedSerial : public FormTest {
  protected:
    TAdvancedSerialForm form;

    void SetUp() override {
        FormTest::SetUp();
        // Version 400 is above each threshold tested here, so a test gets every kind and a
        // percentage trigger unless it lowers the version itself.
        firmware(400);
    }
    void firmware(uint16_t v) { put_be16(s.fixed_values.data() + 28, v); }
    // Points into the record itself, not a copy. A change shows in the form only after the next
    // open.
    uint8_t* received(int i) { return d.advanced_interfaces[size_t(i)].received.data(); }
    // A dial-out record every field of which passes the checks.
    void dial_record(int i) {
        uint8_t* r = received(i);
        put_be16(r + adv::kFlags, adv::kPpp | adv::kDial | 2 << 2 | adv::kAtTrigger | adv::kDtr);
        put_be32(r + adv::kPocIp, 0xC000020A);  // 192.0.2.10
        put_be32(r + adv::kLog2Ip, 0x0A000001); // 10.0.0.1
        put_be16(r + adv::kPocPort, 2254);
        put_be16(r + adv::kRetries, 3);
        // The dial string is stored as a length byte followed by its characters, with no
        // terminator. The length must match the bytes copied.
        r[adv::kPhone] = 4;
        std::memcpy(r + adv::kPhone + 1, "atdt", 4);
    }
    // Searches from the newest command backwards, so tests that call ok twice without clearing the
    // queue see the second result. Gives nullptr when the code was never queued; the pointer is
    // good only until the queue changes.
    const TQueued* last(uint8_t code) const {
        for (auto it = sink.queued.rbegin(); it != sink.queued.rend(); ++it)
            if (it->code == code) return &*it;
        return nullptr;
    }
};

// The dial-in/out kind: a good form and one change gives the
// exact text, nothing queued; the good form itself goes.
TEST_F(AdvancedSerial, OneBadFieldIsRefusedWithItsText) {
    struct Case {
        const char* name;
        std::function<void(TAdvancedSerialFields&)> change;
        const char* text; // "" : accepted
    };
    // Limits come in pairs, such as 30 and 31 retries or 99 and 100 %. 65566 is 65536 + 30: cut to
    // 16 bits before the check it would pass as 30. The percentage "5O" ends in a letter, not a
    // zero.
    const Case cases[] = {
        {"good", [](auto&) {}, ""},
        {"empty_dial", [](auto& f) { f.dial.clear(); }, "Dial String not specified, Cancelled"},
        {"retry_31", [](auto& f) { f.retry = "31"; }, "Retry Count must be 30 or less, Cancelled"},
        {"retry_30", [](auto& f) { f.retry = "30"; }, ""},
        {"retry_negative", [](auto& f) { f.retry = "-1"; }, "Bad Retry Count, Cancelled"},
        {"retry_wraps_to_30", [](auto& f) { f.retry = "65566"; },
         "Retry Count must be 30 or less, Cancelled"},
        {"poc_three_parts", [](auto& f) { f.ip = "10.1.2"; }, "Bad P.O.C. IP Address, Cancelled"},
        {"poc_octet_256", [](auto& f) { f.ip = "10.1.2.256"; }, "Bad P.O.C. IP Address, Cancelled"},
        {"poc_preset_text", [](auto& f) { f.ip = "Listener's IP here"; },
         "Bad P.O.C. IP Address, Cancelled"},
        {"altip_unreadable", [](auto& f) { f.altip = "10.2.2"; },
         "Bad Dial-In IP Suggestion, Cancelled"},
        {"port_beyond_16_bits", [](auto& f) { f.port = "65536"; }, "Bad P.O.C. Port, Cancelled"},
        {"port_negative", [](auto& f) { f.port = "-2254"; }, "Bad P.O.C. Port, Cancelled"},
        {"off_text", [](auto& f) { f.off = "two"; }, "Bad Off Time, Cancelled"},
        {"regto_beyond", [](auto& f) { f.regto = "70000"; }, "Bad Registration Timeout, Cancelled"},
        {"rto_empty", [](auto& f) { f.rto = ""; }, "Bad Routed Packet Timeout, Cancelled"},
        {"interval_beyond", [](auto& f) { f.intv = "65536"; }, "Bad Minimum Interval, Cancelled"},
        {"percent_text", [](auto& f) { f.tp = "5O"; }, "Bad Buffer Percentage, Cancelled"},
        {"percent_100", [](auto& f) { f.tp = "100"; }, "Bad Buffer Percentage, Cancelled"},
        {"percent_99", [](auto& f) { f.tp = "99"; }, ""},
        // The first failure in the dialog's order wins.
        {"poc_before_dial", [](auto& f) { f.ip = "x", f.dial.clear(); },
         "Bad P.O.C. IP Address, Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dial_record(1);
        form.open(ctx, 1);
        // The checks below belong to the dial kind, so a record opened as another kind would make
        // the whole table meaningless.
        ASSERT_EQ(form.f.kind, TAdvKind::dial);
        // Cleared after open, so that only what ok itself queues or shows is counted.
        sink.queued.clear();
        boxes->clear();
        c.change(form.f);
        const bool ok = form.ok(ctx);
        // An accepted form queues exactly one record and says nothing; a refused one gives exactly
        // one text and queues nothing, so no half-checked record can leave.
        if (*c.text == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(codes(), std::vector<int>{80});
            EXPECT_TRUE(texts().empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(texts(), std::vector<std::string>{c.text});
            EXPECT_TRUE(sink.queued.empty());
        }
    }
}

TEST_F(AdvancedSerial, KindsTheFirmwareOffers) {
    struct Case {
        uint16_t version;
        bool dial, sensor, env_proc;
    };
    // Each kind has its last version without it and its first with it: dial from 318, sensor from
    // 350, environmental processor from 376. Telemetry is there throughout.
    const Case cases[] = {{317, false, false, false}, {318, true, false, false},
                          {349, true, false, false},  {350, true, true, false},
                          {375, true, true, false},   {376, true, true, true}};
    for (const Case& c : cases) {
        firmware(c.version);
        form.open(ctx, 0);
        EXPECT_TRUE(form.kinds.telemetry) << c.version;
        EXPECT_EQ(form.kinds.dial, c.dial) << c.version;
        EXPECT_EQ(form.kinds.sensor, c.sensor) << c.version;
        EXPECT_EQ(form.kinds.env_proc, c.env_proc) << c.version;
    }
}

TEST_F(AdvancedSerial, SerialSensorAfterAnEnvironmentalProcessorStartsAsPressureInBar) {
    put_be16(received(0) + adv::kSensor, adv::kEnvProcWord);
    form.open(ctx, 0);
    ASSERT_EQ(form.f.kind, TAdvKind::env_proc);
    // The processor's word holds no sensor settings to carry over, so the click has to put in a
    // full default.
    form.sensor_clicked(ctx);
    EXPECT_EQ(form.f.kind, TAdvKind::sensor);
    // The click already changes the edited record, before any OK. The third hex digit of 0x1350 is
    // the resolution, 5.
    EXPECT_EQ(be16(d.advanced_interfaces[0].edited.data() + adv::kSensor), 0x1350);
    EXPECT_TRUE(form.units_visible);
    EXPECT_EQ(units_text(form.f.units), "  bar");
    EXPECT_EQ(form.f.resolution, 5);
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_NE(last(80), nullptr);
    EXPECT_EQ(be16(last(80)->body.data() + adv::kSensor), 0x1350);
    // The sensor word alone tells the kind; no dial or trigger flag goes with it.
    EXPECT_EQ(be16(last(80)->body.data() + adv::kFlags), 0);
}

TEST_F(AdvancedSerial, AChangedHeaterGoesBeforeTheRecordAndAnUnchangedOneNot) {
    put_be16(received(1) + adv::kSensor, adv::kEnvProcWord);
    // Both ports' heater words share one configuration record, each at its own offset.
    put_be32(d.env_proc_config.received.data() + adv::heater_offset(1), 0);
    form.open(ctx, 1);
    ASSERT_TRUE(form.envproc_visible);
    EXPECT_FALSE(form.f.heat_cont);
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(codes(), std::vector<int>{80});

    // Emptied so that the positions 0 and 1 checked below belong to the second OK.
    sink.queued.clear();
    form.open(ctx, 1);
    form.heater_clicked(ctx, true);
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(codes(), (std::vector<int>{114, 80}));
    EXPECT_EQ(be32(sink.queued[0].body.data() + adv::heater_offset(1)), 1u);
    // The whole configuration is sent for one heater, so the other port's word must go back as it
    // was.
    EXPECT_EQ(be32(sink.queued[0].body.data() + adv::heater_offset(0)), 0u);
    EXPECT_EQ(sink.queued[1].key, 1);
    // Staying an environmental processor is no sensor change.
    EXPECT_TRUE(texts().empty());
}

TEST_F(AdvancedSerial, AResolutionChangeAsksForSaveAndReboot) {
    put_be16(received(0) + adv::kSensor, 0x3312); // weather sensor, resolution 1, period 2
    form.open(ctx, 0);
    ASSERT_EQ(form.f.kind, TAdvKind::sensor);
    EXPECT_FALSE(form.units_visible);
    EXPECT_EQ(form.resolution_max, 6);
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_TRUE(texts().empty());
    // An untouched sensor goes back bit for bit, and without the reboot message.
    EXPECT_EQ(be16(last(80)->body.data() + adv::kSensor), 0x3312);

    form.open(ctx, 0);
    form.f.resolution = 2;
    ASSERT_TRUE(form.ok(ctx));
    // Only the resolution digit moves, from 0x3312 to 0x3322; type and period stay.
    EXPECT_EQ(be16(last(80)->body.data() + adv::kSensor), 0x3322);
    EXPECT_EQ(texts(), std::vector<std::string>{"Serial Sensor and Environmental Processor changes "
                                                "require saving to EEPROM and re-booting V610 to "
                                                "take effect"});
}

// The fill trigger on the form: a trigger of 32 shows 12 %, 90 % goes
// out as 230, an untouched lossy percentage goes back as it came, and
// before 332 the byte count of the data port's packet memory.
TEST_F(AdvancedSerial, FillTriggerBothWays) {
    dial_record(0);
    put_be32(received(0) + adv::kTrigger, 32);
    // The record holds 256ths and this array the percentage. No reply is processed here, so the
    // test has to keep the two in step by hand.
    d.advanced_power_percent[0] = uint8_t(fill_percent_of(32));
    form.open(ctx, 0);
    EXPECT_EQ(form.f.tp, "12");
    form.f.bf = true;
    form.f.tp = "90";
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be32(last(80)->body.data() + adv::kTrigger), 230u);
    EXPECT_EQ(d.advanced_power_percent[0], 90);

    // 130 shows as 51 %, which would go out as 131.
    put_be32(received(0) + adv::kTrigger, 130);
    d.advanced_power_percent[0] = uint8_t(fill_percent_of(130));
    form.open(ctx, 0);
    EXPECT_EQ(form.f.tp, "51");
    ASSERT_TRUE(form.ok(ctx));
    // Converting the shown 51 again would send 131; an unedited field must not alter the record.
    EXPECT_EQ(be32(last(80)->body.data() + adv::kTrigger), 130u);

    firmware(331);
    // Log number 3 picks the fourth port, whose quarter is 2096994 bytes after the 158 in front
    // are taken off. Half of that is the 1048497 expected below.
    d.packet_shares = {64, 64, 64, 64};
    put_be16(received(0) + adv::kLognum, 3);
    put_be32(received(0) + adv::kTrigger, 0);
    form.open(ctx, 0);
    form.f.tp = "50";
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be32(last(80)->body.data() + adv::kTrigger), 1048497u);
    // Stands in for the datalogger having taken the record, so the reopened form must turn 1048497
    // bytes back into 50 %.
    d.advanced_interfaces[0].received = d.advanced_interfaces[0].edited;
    form.open(ctx, 0);
    EXPECT_EQ(form.f.tp, "50");
    // Before 332 the trigger is a byte count: 100 % is a full buffer, not refused.
    form.f.tp = "100";
    EXPECT_EQ(form.validate(ctx), "");
}

TEST_F(AdvancedSerial, PotsPresetOnSerial2) {
    dial_record(1);
    form.open(ctx, 1);
    form.preset(TModemPreset::pots);
    EXPECT_EQ(form.f.altip, "10.0.0.1") << "presets wait for Unlock";
    form.sdef_clicked(true);
    form.preset(TModemPreset::pots);
    EXPECT_EQ(form.f.altip, "10.2.2.100");
    // This placeholder is no valid address, so OK is refused until a real one is typed.
    EXPECT_EQ(form.f.ip, "Listener's IP here");
    EXPECT_EQ(form.f.auth, TDialAuth::pap);
    EXPECT_TRUE(form.f.ppp);
    EXPECT_EQ(form.f.lognum, 0);
    EXPECT_EQ(form.reinit_text, "80"); // 240 minutes / 3 retries
    // "Preserve IP's" keeps both addresses.
    form.f.ip = "192.0.2.1";
    form.f.preserve = true;
    form.preset(TModemPreset::cell_up);
    EXPECT_EQ(form.f.ip, "192.0.2.1");
    EXPECT_EQ(form.f.altip, "10.2.2.100");
    // Preserving covers the addresses only; the preset still replaces the other settings.
    EXPECT_EQ(form.f.auth, TDialAuth::disabled);
    EXPECT_EQ(form.f.retry, "10");
}

TEST_F(AdvancedSerial, ThePocAddressIsEditableOnlyWithAnActivation) {
    dial_record(0);
    // Replaces the flags from dial_record, leaving the dial flag without any trigger.
    put_be16(received(0) + adv::kFlags, adv::kDial);
    form.open(ctx, 0);
    EXPECT_FALSE(form.ip_enabled);
    // Pointers to members let one loop try each box alone, so every one is shown to be enough by
    // itself.
    for (bool TAdvancedSerialFields::*box :
         {&TAdvancedSerialFields::rwd, &TAdvancedSerialFields::bf, &TAdvancedSerialFields::min}) {
        form.f.rwd = form.f.bf = form.f.min = false;
        form.f.*box = true;
        // Setting a field does not update ip_enabled; this call works it out again.
        form.activation_clicked();
        EXPECT_TRUE(form.ip_enabled);
    }
    // The loop's last pass left this box set; clearing it leaves none.
    form.f.min = false;
    form.activation_clicked();
    EXPECT_FALSE(form.ip_enabled);
}

TEST_F(AdvancedSerial, ReinitIntervalSpeaksInItsLabel) {
    dial_record(0);
    form.open(ctx, 0);
    struct Case {
        const char *intv, *retry, *text;
    };
    // 240 / 3 gives 80. A retry count of 0 would divide by zero and shows question marks instead,
    // while unreadable text puts its complaint in the label.
    for (const Case& c : {Case{"240", "3", "80"}, Case{"240", "0", "???"},
                          Case{"2x", "3", "Bad Minimum Interval - try defaults"},
                          Case{"240", "", "Bad Retry Counter - try defaults"}}) {
        form.f.intv = c.intv;
        form.f.retry = c.retry;
        form.show_reinit_interval();
        EXPECT_EQ(form.reinit_text, c.text) << c.intv << "/" << c.retry;
    }
    // None of these bad values may raise a message box; only OK refuses with one.
    EXPECT_TRUE(texts().empty());
}

TEST_F(AdvancedSerial, BelowDialInAuthorizationFirmwarePapIsShownAndSentDisabled) {
    // 318 is the first version that offers dialing, but it does not yet offer the dial-in
    // authorization choices.
    firmware(318);
    dial_record(1);
    form.open(ctx, 1);
    EXPECT_EQ(form.f.auth, TDialAuth::disabled);
    EXPECT_FALSE(form.dis_enabled);
    EXPECT_FALSE(form.nauth_enabled);
    ASSERT_TRUE(form.ok(ctx));
    // The record came in with PAP, so the bits must be cleared on the way out, not merely hidden
    // in the form.
    EXPECT_EQ(be16(last(80)->body.data() + adv::kFlags) & adv::kDialCtrl, 0);
    // Expert mode keeps what the record holds.
    s.expert_mode = true;
    // ok left the received record alone, so PAP is still there to be shown.
    form.open(ctx, 1);
    EXPECT_EQ(form.f.auth, TDialAuth::pap);
}

TEST_F(AdvancedSerial, AStorageDeviceRecordGoesBackAsItsOwnKind) {
    // 0x2000 makes this a storage device and 3 << 4 is its power control: 0x2030 before the
    // trigger flag is added. The shift binds tighter than the or.
    put_be16(received(0) + adv::kFlags, 0x2000 | 3 << 4 | adv::kAtTrigger);
    form.open(ctx, 0);
    EXPECT_EQ(form.f.kind, TAdvKind::storage);
    EXPECT_EQ(form.caption, "STN Crell66 on Serial 1");
    EXPECT_TRUE(form.ok(ctx));
    // The option string is asked for; the record goes back as it came.
    ASSERT_EQ(codes(), (std::vector<int>{105, 80}));
    // The body equals the received image byte for byte, trigger flag included. It is at position 1
    // because 105 was queued first.
    EXPECT_EQ(sink.queued[1].body, image_of(d.advanced_interfaces[0].received));
}

// The V610/S's serial 2 opens as its storage device whatever the record
// held; serial 1 is left as it is.
TEST_F(AdvancedSerial, V610SSerial2IsItsStorageDevice) {
    d.manufacturer_area.received[71] = phy::kManufV610S;
    form.open(ctx, 1);
    // Taken once but read after both opens, which works because open refills the same bytes.
    const uint8_t* w = d.advanced_interfaces[1].edited.data();
    EXPECT_EQ(be16(w + adv::kFlags), 0x2000 | 3 << 4);
    EXPECT_EQ(be16(w + adv::kLognum), 3);
    EXPECT_EQ(be32(w + adv::kPocIp), 0x0A000001u);
    EXPECT_EQ(be32(w + adv::kLog2Ip), 0xFFFFFFFEu);
    EXPECT_EQ(form.f.kind, TAdvKind::storage);
    EXPECT_EQ(form.caption, "STN Crell66 on Serial 2");

    // A record that has its power control already keeps it and its addresses.
    dial_record(1);
    put_be16(received(1) + adv::kFlags, uint16_t(be16(received(1) + adv::kFlags) | 1 << 4));
    form.open(ctx, 1);
    // The low four bits are cleared and 0x2000 is added; the power control of 1 << 4 stays.
    EXPECT_EQ(be16(w + adv::kFlags), (be16(received(1) + adv::kFlags) & ~0x000F) | 0x2000);
    EXPECT_EQ(be32(w + adv::kPocIp), 0xC000020Au);
    // Not the 3 of the first opening: each open starts again from the received record, where this
    // word is still zero.
    EXPECT_EQ(be16(w + adv::kLognum), 0);

    form.open(ctx, 0);
    EXPECT_EQ(form.f.kind, TAdvKind::telemetry);
    EXPECT_EQ(d.advanced_interfaces[0].edited, d.advanced_interfaces[0].received);
}

TEST_F(AdvancedSerial, AdvancedButtonsOpenAtOnceOnlyWhenReadSinceRegistration) {
    struct Case {
        bool read, env_fitted, env_read;
        int key;
        bool open_now, read_env;
    };
    // A record already read opens at once, even with the processor's configuration unread.
    // Otherwise that configuration is asked for only if the processor is fitted, not yet read, and
    // the key is 0 or 1; key 3 never asks.
    const Case cases[] = {
        {true, true, false, 0, true, false},   {false, true, false, 1, false, true},
        {false, true, true, 1, false, false},  {false, false, false, 0, false, false},
        {false, true, false, 3, false, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that only the flag of the key under test can open the editor.
        d.advanced_read = {};
        // Keys and positions differ: key 3 is kept at index 2.
        d.advanced_read[size_t(c.key == 3 ? 2 : c.key)] = c.read;
        put_be16(s.fixed_values.data() + 26, c.env_fitted ? 0x0040 : 0);
        s.env_proc_config_read = c.env_read;
        const TAdvancedRoute r = advanced_button_route(s, d, c.key);
        EXPECT_EQ(r.open_now, c.open_now) << c.key;
        EXPECT_EQ(r.read_env_proc, c.read_env) << c.key;
    }
}

} // namespace
