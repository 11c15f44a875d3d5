// The station record editors' form models without an engine: the sensor
// control presets and the sensor map they derive, the recentering maps, the
// operating limits' bounds and warnings, and the GPS and PLL mode word,
// edits and defaults.
#include <cmath>
#include <cstring>

#include "brannox/devicedlg/automassform.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/gpscfgform.h"
#include "brannox/devicedlg/sensform.h"
#include "brannox/devicedlg/slaveform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

using Words = std::array<uint32_t, 8>;

// Fills the first 32 bytes of the record, one big-endian word per line, so line n sits at byte
// offset 4 * (n - 1).
void put_words(TRecord<rec::kSensorControl>& r, const Words& w) {
    for (size_t i = 0; i < 8; ++i)
        put_be32(&r[4 * i], w[i]);
}
// Reads a body back as eight words. Words that the body is too short for stay 0, so a missing or
// cut body shows up as a failed comparison.
Words words_of(const std::vector<uint8_t>& body) {
    Words w{};
    // The bound asks for four whole bytes: a 10-byte body yields words 0 and 1 and leaves the rest
    // at 0.
    for (size_t i = 0; i < 8 && 4 * i + 4 <= body.size(); ++i)
        w[i] = be32(&body[4 * i]);
    return w;
}

// ---- Sensor control lines.

class SensorForm : public FormTest {
  protected:
    TSensorControlForm form;
};

// The argument 1 or 5 is the first line of the sensor's group of four. Each case compares all
// eight lines, so a preset that spills into the other sensor's group fails as well.
TEST_F(SensorForm, PresetsSetTheirSensorsFourLinesOnly) {
    struct Case {
        const char* what;
        void (*apply)(TSensorControlForm&);
        Words want;
    };
    constexpr uint32_t H = sens::kHigh;
    const Case cases[] = {
        {"STS-2 A",
         [](TSensorControlForm& f) { f.preset_sts2(1); },
         {2 | H, 0, 0, 1 | H, 9, 9, 9, 9}},
        {"Gur-Hi A",
         [](TSensorControlForm& f) { f.preset_gur(1, true); },
         {2 | H, 7 | H, 8 | H, 1 | H, 9, 9, 9, 9}},
        {"Gur-Lo A",
         [](TSensorControlForm& f) { f.preset_gur(1, false); },
         {2, 7, 8, 1, 9, 9, 9, 9}},
        {"None A", [](TSensorControlForm& f) { f.preset_none(1); }, {0, 0, 0, 0, 9, 9, 9, 9}},
        {"STS-5 A",
         [](TSensorControlForm& f) { f.preset_sts5(1); },
         {2 | H, 15 | H, 0, 1 | H, 9, 9, 9, 9}},
        {"STS-2 B",
         [](TSensorControlForm& f) { f.preset_sts2(5); },
         {9, 9, 9, 9, 5 | H, 0, 0, 4 | H}},
        {"Gur-Hi B",
         [](TSensorControlForm& f) { f.preset_gur(5, true); },
         {9, 9, 9, 9, 5 | H, 11 | H, 12 | H, 4 | H}},
        {"Gur-Lo B",
         [](TSensorControlForm& f) { f.preset_gur(5, false); },
         {9, 9, 9, 9, 5, 11, 12, 4}},
        {"STS-5 B",
         [](TSensorControlForm& f) { f.preset_sts5(5); },
         {9, 9, 9, 9, 5 | H, 16 | H, 0, 4 | H}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // None of the presets writes a 9, so a 9 in the result marks a line that was left alone.
        // Refilling the record before open also wipes what the previous case set.
        put_words(d.sensor_control.received, {9, 9, 9, 9, 9, 9, 9, 9});
        form.open(ctx);
        c.apply(form);
        const auto image = form.image();
        EXPECT_EQ(words_of({image.begin(), image.end()}), c.want);
    }
}

// The sensor map: bit n-1 for each line resting at 5 V.
TEST_F(SensorForm, SensorMapFollowsTheRestingLevels) {
    struct Case {
        const char* what;
        Words lines;
        uint16_t map;
    };
    constexpr uint32_t H = sens::kHigh;
    const Case cases[] = {
        {"Gur-Lo on A: four active-low lines", {2, 7, 8, 1, 0, 0, 0, 0}, 0x000F},
        {"STS-2 on A: active high", {2 | H, 0, 0, 1 | H, 0, 0, 0, 0}, 0x0000},
        {"Idle at 5V", {0, 0, 0, 0, 0, 0, H, 0}, 0x0040},
        {"a function without an item, active low", {0, 0, 0, 0, 0, 0, 0, 40}, 0x0080},
    };
    for (const Case& c : cases) {
        TRecord<rec::kSensorControl> r{};
        put_words(r, c.lines);
        EXPECT_EQ(sens::sensor_map(r.data()), c.map) << c.what;
    }
}

// Changing the lines has a second effect: the map derived from them is stored in the global
// programming record, which is then sent too.
TEST_F(SensorForm, ChangedLinesSendTheSensorMapAndWarn) {
    // The old map shares no bit with the new one, so merging instead of replacing would show as
    // 0x00FF.
    put_be16(&d.global_programming.received[gp::kSensorMap], 0x00F0);
    // A neighbouring field with a known value, to prove that the rest of the global programming
    // goes back as it was received.
    d.global_programming.received[gp::kInitialVco] = 0x07;
    form.open(ctx);
    EXPECT_EQ(form.caption, "STN Sensor Control Configuration");
    form.preset_gur(1, false);
    form.ok(ctx);
    // The order matters here: the lines (46) go first, then the global programming (26) with the
    // map that follows from them.
    ASSERT_EQ(codes(), (std::vector<int>{46, 26}));
    EXPECT_EQ(words_of(sink.queued[0].body), (Words{2, 7, 8, 1, 0, 0, 0, 0}));
    EXPECT_EQ(be16(&sink.queued[1].body[gp::kSensorMap]), 0x000F);
    EXPECT_EQ(sink.queued[1].body[gp::kInitialVco], 0x07);
    EXPECT_TRUE(s.config_unsaved);
    EXPECT_EQ(texts(), std::vector<std::string>{sens::kChangedWarning});
}

// Whether the lines changed is judged against what was opened. Lines that are the same go out
// again as 46, but there is no global programming, no unsaved mark and no warning.
TEST_F(SensorForm, UnchangedOkSendsTheLinesOnly) {
    put_words(d.sensor_control.received, {2, 7, 8, 1, 0, 0, 0, 0});
    form.open(ctx);
    form.ok(ctx);
    EXPECT_EQ(codes(), std::vector<int>{46});
    EXPECT_FALSE(s.config_unsaved);
    EXPECT_TRUE(texts().empty());
}

// Bits above bit 8 go; a function without an item is shown as "Function n"
// and goes back unless changed.
TEST_F(SensorForm, ReceivedWordsAreCleanedAndUnknownFunctionsKept) {
    // 0x12345702 keeps its low byte and bit 8 and becomes 0x102. 0x12A is function 42 (0x2A) with
    // bit 8 set, a number the list has no item for.
    put_words(d.sensor_control.received, {0x12345702, 0, 0, 0, 0, 0, 0, 0x0000012A});
    form.open(ctx);
    EXPECT_EQ(form.items(0).size(), 17u);
    // The extra item exists on the line that needs it and is appended after the 17 regular ones,
    // so the regular indexes do not shift; index 16 is still the last regular item.
    ASSERT_EQ(form.items(7).size(), 18u);
    EXPECT_EQ(form.items(7).back(), "Function 42");
    EXPECT_EQ(form.items(7)[16], "Sensor B Deploy/Remove");
    form.ok(ctx);
    ASSERT_FALSE(sink.queued.empty());
    EXPECT_EQ(words_of(sink.queued[0].body), (Words{0x102, 0, 0, 0, 0, 0, 0, 0x12A}));
}

// In template mode OK stores the edits in the working copies without queuing a command or marking
// the configuration unsaved. The warning about changed lines still appears.
TEST_F(SensorForm, TemplateModeQueuesNothingButWarns) {
    d.template_mode = true;
    form.open(ctx);
    EXPECT_FALSE(form.cancel_visible);
    form.preset_sts2(5);
    form.ok(ctx);
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_FALSE(s.config_unsaved);
    EXPECT_EQ(be16(&d.global_programming.edited[gp::kSensorMap]), 0x0000);
    EXPECT_EQ(texts(), std::vector<std::string>{sens::kChangedWarning});
}

// ---- Automatic mass recentering.

class RecenterForm : public FormTest {
  protected:
    TAutoRecenterForm form;
};

TEST_F(RecenterForm, MapsComeFromTheReceivedSensorLines) {
    // Line 1 "Sensor A Centering" at 0V, line 2 "Idle" at 5V.
    put_words(d.sensor_control.received, {2, sens::kHigh, 0, 0, 0, 0, 0, 0});
    form.open(ctx);
    form.ok(ctx);
    ASSERT_EQ(codes(), std::vector<int>{87});
    EXPECT_EQ(be16(&sink.queued[0].body[amass::kSensorMap]), 0x0002);
    // No line carries sensor B's centering function, so the second group gets the resting map
    // without a flip.
    EXPECT_EQ(be16(&sink.queued[0].body[amass::kGroup + amass::kSensorMap]), 0x0003);
    // A later change of the lines alters the maps only on the next OK.
    put_words(d.sensor_control.received, {0, 0, 0, 0, 5 | sens::kHigh, 0, 0, 0});
    // The maps are worked out in ok(), not when a sensor control record arrives, so the working
    // copy still holds the earlier result.
    EXPECT_EQ(be16(&d.auto_recenter.edited[amass::kSensorMap]), 0x0002);
    form.open(ctx);
    form.ok(ctx);
    EXPECT_EQ(be16(&sink.queued[1].body[amass::kSensorMap]), 0x0000);
    EXPECT_EQ(be16(&sink.queued[1].body[amass::kGroup + amass::kSensorMap]), 0x0010);
}

// A slider cannot show a value beyond its range, so reading all sliders back on OK would alter
// fields that nobody touched. Only a moved slider may replace the received word.
TEST_F(RecenterForm, UnmovedFieldsGoBackAsReceivedAlsoOutOfRange) {
    auto& r = d.auto_recenter.received;
    for (size_t i = 0; i < r.size(); i += 2)
        put_be16(&r[i], uint16_t(0x1000 + i));
    form.open(ctx);
    // Group 1 is the second sensor. Of its fields just the number of tries moves, and the same
    // field of group 0 has to keep its received value.
    form.v[1][amass::tries] = 50;
    form.ok(ctx);
    ASSERT_EQ(sink.queued.size(), 1u);
    const auto& b = sink.queued[0].body;
    for (size_t i = 0; i < r.size(); i += 2) {
        // The map word of either group is recomputed on OK, so it is not expected to come back as
        // received.
        if (i % amass::kGroup == amass::kSensorMap) continue;
        const uint16_t want = i == amass::kGroup + amass::kMaxTry ? 50 : uint16_t(0x1000 + i);
        EXPECT_EQ(be16(&b[i]), want) << "offset " << i;
    }
}

// Zero reads "Off" for a tolerance but "0" for the tries. Durations count hundredths, so 1000
// becomes "10.00" and the largest 16-bit value 65535 becomes "655.35".
TEST_F(RecenterForm, Labels) {
    EXPECT_EQ(amass::slider_label(amass::tol_a, 0), "Off");
    EXPECT_EQ(amass::slider_label(amass::tol_c, 127), "127");
    EXPECT_EQ(amass::slider_label(amass::tries, 0), "0");
    EXPECT_EQ(amass::slider_label(amass::duration, 1), "0.01");
    EXPECT_EQ(amass::slider_label(amass::duration, 1000), "10.00");
    EXPECT_EQ(amass::slider_label(amass::duration, 65535), "655.35");
}

// ---- Operating limits.

class LimitsForm : public FormTest {
  protected:
    TOperatingLimitsForm form;
    // The table tests call this again for every case, so it has to restore each field that a case
    // may have altered, not just prepare the first run.
    void SetUp() override {
        FormTest::SetUp();
        s.expert_mode = true;
        // A record inside every range.
        auto& r = d.operating_limits.received;
        // kDefVco is 1 on purpose: it differs from the 2048 put into the global programming below,
        // which is the value that must be sent.
        const std::pair<size_t, int> fields[] = {
            {slave::kMaxMain, 250}, {slave::kMinOff, 60},   {slave::kMinPs, 70},
            {slave::kMaxAnt, 34},   {slave::kMinTemp, -20}, {slave::kMaxTemp, 60},
            {slave::kTempHyst, 5},  {slave::kVoltHyst, 13}, {slave::kDefVco, 1}};
        for (auto [at, v] : fields)
            put_be16(&r[at], uint16_t(int16_t(v)));
        // The last word of the 20-byte record has no control in the form. The marker shows whether
        // it survives the round trip.
        put_be16(&r[18], 0xBEEF);
        put_be16(&d.global_programming.received[gp::kInitialVco], 2048);
    }
    // Expects exactly one queued command, a 44, so callers in a loop must clear the sink first.
    // With nothing queued it returns 20 zero bytes, which keeps the callers' indexing in bounds.
    std::vector<uint8_t> sent() const {
        EXPECT_EQ(codes(), std::vector<int>{44});
        return sink.queued.empty() ? std::vector<uint8_t>(20) : sink.queued[0].body;
    }
};

// Warning and bounding are separate steps. A minimum temperature of -41 warns yet is sent
// unchanged, -70 warns and is raised to -60, and an antenna current of 200 is cut to 128 without a
// warning.
TEST_F(LimitsForm, OpeningWarningsAndTheBoundsSent) {
    struct Case {
        const char* what;
        size_t at;
        int stored;
        std::vector<std::string> warnings;
        int sent;
    };
    const Case cases[] = {
        {"min_ps 50", slave::kMinPs, 50, {slave::kLowVoltage}, 60},
        {"min_temp -41", slave::kMinTemp, -41, {slave::kLowTemperature}, -41},
        {"min_temp -40", slave::kMinTemp, -40, {}, -40},
        {"min_temp -70", slave::kMinTemp, -70, {slave::kLowTemperature}, -60},
        {"max_ant 200", slave::kMaxAnt, 200, {}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the in-range record, so that the field changed by the previous case does not
        // add a warning to this one.
        SetUp();
        sink.queued.clear();
        boxes->clear();
        put_be16(&d.operating_limits.received[c.at], uint16_t(int16_t(c.stored)));
        form.open(ctx);
        EXPECT_EQ(texts(), c.warnings);
        if (c.at == slave::kMinPs) {
            // The label shows the bounded value, not the stored 50: 60 steps of 0.15 V are 9.00 V.
            EXPECT_EQ(form.minv_label(), "9.00V");
        }
        form.ok(ctx);
        const auto b = sent();
        // Temperatures are two's complement in the record, so the word has to be narrowed to a
        // signed type before comparing; -60 is stored as 0xFFC4.
        EXPECT_EQ(int16_t(be16(&b[c.at])), c.sent);
        EXPECT_EQ(be16(&b[slave::kDefVco]), 2048);
        EXPECT_EQ(be16(&b[18]), 0xBEEF);
    }
}

// A type-2 board raises the lower end of the main current to 250 on the older model. A stored 200
// is then lifted to 250 with a warning, while the newer model with the same board keeps 200
// silently.
TEST_F(LimitsForm, HighCurrentBoardWarningOnTheOlderModelOnly) {
    struct Case {
        const char* what;
        bool newer;
        uint16_t board2;
        int stored;
        bool warned;
        int slider;
    };
    const Case cases[] = {
        {"V610HR 200", false, 2, 200, true, 250},
        {"V610HR 250", false, 2, 250, false, 250},
        {"V610HR off", false, 2, 0, false, 125},
        {"plain V610 200", false, 1, 200, false, 200},
        {"V615 with a type-2 board", true, 2, 200, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sink.queued.clear();
        boxes->clear();
        d.newer_model = c.newer;
        put_be16(&d.manufacturer_area.received[slave::kBoardType2], c.board2);
        put_be16(&d.operating_limits.received[slave::kMaxMain], uint16_t(c.stored));
        form.open(ctx);
        EXPECT_EQ(texts(), c.warned ? std::vector<std::string>{slave::kLowCurrent}
                                    : std::vector<std::string>{});
        EXPECT_EQ(form.f.maxm, c.slider);
        // A stored 0 means that the limit is off, not a limit of zero: the slider then stands at
        // 125, the label reads "Off" and 0 is sent back without a warning.
        EXPECT_EQ(form.limit_on, c.stored != 0);
        EXPECT_EQ(form.main_label(), c.stored ? std::to_string(c.slider) + "ma" : "Off");
        form.ok(ctx);
        EXPECT_EQ(be16(&sent()[slave::kMaxMain]), c.stored ? c.slider : 0);
    }
}

// Flag 0x0020 selects the range 250 to 350 with default 320; without it the range is 125 to 250
// with default 250.
TEST_F(LimitsForm, DefaultsByBoardAndTheLimitSwitch) {
    for (bool high : {false, true}) {
        SCOPED_TRACE(high ? "flag 0x0020" : "no flag");
        SetUp();
        sink.queued.clear();
        s.fixed_values[27] = high ? 0x20 : 0;
        form.open(ctx);
        EXPECT_EQ(form.maxm_min, high ? 250 : 125);
        EXPECT_EQ(form.maxm_max, high ? 350 : 250);
        // The received 250 opens with the limit on, so this turns it off. defaults() then moves
        // the hidden slider but does not switch the limit back on, which is why 0 is sent for
        // kMaxMain.
        form.toggle_limit();
        form.defaults();
        EXPECT_EQ(form.f.maxm, high ? 320 : 250);
        EXPECT_FALSE(form.main_slider_visible());
        EXPECT_EQ(form.main_label(), "Off");
        form.ok(ctx);
        const auto b = sent();
        const std::pair<size_t, int> want[] = {{slave::kMaxMain, 0},   {slave::kMinOff, 60},
                                               {slave::kMinPs, 60},    {slave::kMaxAnt, 34},
                                               {slave::kMinTemp, -28}, {slave::kMaxTemp, 55},
                                               {slave::kTempHyst, 5},  {slave::kVoltHyst, 13}};
        for (auto [at, v] : want)
            EXPECT_EQ(int16_t(be16(&b[at])), v) << "offset " << at;
    }
}

// SetUp turns expert mode on, so it has to be cleared before open. OK on the read-only form queues
// no command at all, not even an unchanged record.
TEST_F(LimitsForm, ReadOnlyOutsideExpertModeSendsNothing) {
    s.expert_mode = false;
    form.open(ctx);
    EXPECT_TRUE(form.read_only);
    EXPECT_EQ(form.caption, "STN Operational Limits - Read Only");
    form.ok(ctx);
    EXPECT_TRUE(sink.queued.empty());
}

TEST_F(LimitsForm, Labels) {
    form.open(ctx);
    EXPECT_EQ(form.minoff_label(), "60Sec");
    EXPECT_EQ(form.minv_label(), "10.50V");
    EXPECT_EQ(volt_steps_label(255), "38.25V");
    EXPECT_EQ(form.vhyst_label(), "1.95V");
    EXPECT_EQ(form.mint_label(), "-20C");
    EXPECT_EQ(form.maxa_label(), "34ma");
}

// ---- GPS and PLL.

class GpsForm : public FormTest {
  protected:
    TGpsConfigForm form;
    void SetUp() override {
        FormTest::SetUp();
        s.expert_mode = true;
        auto& r = d.gps_parameters.received;
        put_be16(&r[gpscfg::kPowerMode], 2);
        put_be16(&r[gpscfg::kOffTime], 30);
        put_be16(&r[gpscfg::kMaxOn], 90);
        put_be16(&r[gpscfg::kInterval], 10);
        put_be16(&r[gpscfg::kLockUsec], 5);
        // Singles that no two-to-five-decimal text gives back exactly.
        const uint32_t bits[8] = {0x45160123, 0xBC23D70B, 0x40E3D70B, 0x3E800001,
                                  0x3E800002, 0x3DF5C28F, 0x3DCCCCCD, 0x45BB8001};
        for (size_t i = 0; i < 8; ++i)
            put_be32(&r[gpscfg::kFloats + 4 * i], bits[i]);
        // Bytes 60 to 115 each hold their own offset, so a shifted, swapped or cleared byte in the
        // tail is noticed.
        for (size_t i = 60; i < 116; ++i)
            r[i] = uint8_t(i);
        // The exception to sending back what was received: OK writes 0 here, and starting from all
        // ones makes that visible.
        put_be32(&r[gpscfg::kZero1], 0xFFFFFFFF);
    }
    void set_mode(uint16_t w) { put_be16(&d.gps_parameters.received[gpscfg::kMode], w); }
    // Expects a single queued 82, so it suits one OK per cleared sink. The 116 zero bytes for an
    // empty queue keep later indexing in bounds.
    std::vector<uint8_t> sent() const {
        EXPECT_EQ(codes(), std::vector<int>{82});
        return sink.queued.empty() ? std::vector<uint8_t>(116) : sink.queued.back().body;
    }
};

// The mode word by button and selection, as the datalogger receives it.
TEST_F(GpsForm, ModeWordByButtonAndSelection) {
    // The received power mode is 2 throughout. Internal and external GPS keep it, while external
    // use, SeaScan and network timing force 0, continuous, even if no button was clicked. RS-232
    // adds 0x08 to internal GPS and external use but nothing to external GPS: 0x08 with network
    // DGPS 0x40 is 0x0048.
    struct Case {
        const char* what;
        uint16_t received;
        uint16_t flags;
        void (*act)(TGpsConfigForm&, TDeviceContext&);
        uint16_t sent;
        uint16_t power;
    };
    const Case cases[] = {
        {"External GPS, RS-232", 0, 0,
         [](TGpsConfigForm& f, TDeviceContext& c) {
             f.click_external(c);
             f.f.ie = 1;
         },
         0x0001, 2},
        {"External GPS, RS-422", 0, 0,
         [](TGpsConfigForm& f, TDeviceContext& c) {
             f.click_external(c);
             f.f.ie = 2;
         },
         0x0019, 2},
        {"Internal GPS, RS-232 export, network DGPS", 0, 0,
         [](TGpsConfigForm& f, TDeviceContext&) {
             f.f.ie = 1;
             f.f.dgps = 2;
         },
         0x0048, 2},
        {"External use from External GPS's RS-232: power continuous", 0x0001, 0,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_use(c); }, 0x000C, 0},
        {"SeaScan: power continuous", 0, 0,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_seascan(c); }, 0x0002, 0},
        {"network timing: power continuous", 0, 0,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_network(c); }, 0x0003, 0},
        {"0x0200: received 0x19 goes as 0", 0x0019, 0x0200, [](TGpsConfigForm&, TDeviceContext&) {},
         0x0000, 2},
        {"0x0200: DGPS dropped", 0x0068, 0x0200, [](TGpsConfigForm&, TDeviceContext&) {}, 0x0000,
         2},
        {"0x0200: network timing kept", 0x0003, 0x0200, [](TGpsConfigForm&, TDeviceContext&) {},
         0x0003, 0},
        {"0x0200: Internal GPS to network timing", 0, 0x0200,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_network(c); }, 0x0003, 0},
        {"untouched network timing on an older unit", 0x0003, 0,
         [](TGpsConfigForm&, TDeviceContext&) {}, 0x0003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sink.queued.clear();
        set_mode(c.received);
        // The flags are one big-endian word in bytes 26 and 27: 0x0200 becomes 0x02 and 0x00. On
        // such a unit the cases end in internal GPS (0) or network timing (3), whatever other mode
        // or DGPS bits were received.
        put_be16(&s.fixed_values[26], 0);
        s.fixed_values[26] = uint8_t(c.flags >> 8);
        s.fixed_values[27] = uint8_t(c.flags);
        // A new form for each case keeps the selections made by the previous act out of this one.
        form = TGpsConfigForm{};
        form.open(ctx);
        c.act(form, ctx);
        ASSERT_TRUE(form.ok(ctx));
        const auto b = sent();
        EXPECT_EQ(be16(&b[gpscfg::kMode]), c.sent);
        EXPECT_EQ(be16(&b[gpscfg::kPowerMode]), c.power);
    }
}

TEST_F(GpsForm, UntouchedFloatsAndTailGoBackBitForBit) {
    form.open(ctx);
    // The received single is about 2400.071, and parsing "2400.07" would give other bits. An edit
    // whose text is unchanged must therefore send the received bits instead of being parsed.
    EXPECT_EQ(form.f.reals[0], "2400.07");
    // A mode button drops what was typed and reloads from the working copy.
    form.f.reals[1] = "1.5";
    form.click_internal(ctx);
    EXPECT_EQ(form.f.reals[1], "-0.01000");
    // Typed after the button, because a click reloads the edits. This is the one real that is
    // parsed and sent anew.
    form.f.reals[2] = "7.5";
    ASSERT_TRUE(form.ok(ctx));
    const auto b = sent();
    const auto& r = d.gps_parameters.received;
    for (size_t i = 0; i < 8; ++i) {
        if (i == 2) continue;
        EXPECT_EQ(be32(&b[gpscfg::kFloats + 4 * i]), be32(&r[gpscfg::kFloats + 4 * i])) << i;
    }
    EXPECT_EQ(be32(&b[gpscfg::kFloats + 8]), 0x40F00000u); // 7.5
    EXPECT_TRUE(std::equal(b.begin() + 60, b.end(), r.begin() + 60));
    EXPECT_EQ(be32(&b[gpscfg::kZero1]), 0u);
    EXPECT_EQ(be16(&b[gpscfg::kMaxOn]), 90);
}

// Every close but Cancel checks the edits in order, the hidden PLL ones too.
TEST_F(GpsForm, BadEditsInOrderAlsoHidden) {
    // Outside expert mode the PLL edits are hidden, yet ok() still validates them, so a bad text
    // in one of them stops the close.
    s.expert_mode = false;
    form.open(ctx);
    EXPECT_FALSE(form.v.expert);
    EXPECT_EQ(form.caption, "STN GPS Configuration partially Read Only");
    // The interval and the lock error are named string fields reached through a member pointer.
    // The PLL values live in an array, so for them the pointer is null and `real` is the index.
    struct Step {
        std::string TGpsFields::*edit;
        int real;
        const char* bad;
        const char* good;
        const char* text;
    };
    // The texts sit on the edges of what is accepted: 65535 passes and 65536 does not, 1e38 fits a
    // single and 1e39 overflows it. A comma, hexadecimal, "inf" and "nan" are refused, while
    // surrounding blanks, a plus sign and an exponent are allowed.
    const Step steps[] = {
        {&TGpsFields::interval, -1, "65536", "65535", "Interval not Valid, Cancelled"},
        {&TGpsFields::usec, -1, "-1", "0", "Max. Lock Error not Valid, Cancelled"},
        {nullptr, 0, "1,5", "1.5", "PFRAC not Valid, Cancelled"},
        {nullptr, 1, "inf", "-0.5e-3", "VCO Slope not Valid, Cancelled"},
        {nullptr, 2, "nan", " 7 ", "VCO Intercept not Valid, Cancelled"},
        {nullptr, 3, "1e39", "1e38", "MAX IKM RMS not Valid, Cancelled"},
        {nullptr, 4, "", "+0.25", "IKM Weight not Valid, Cancelled"},
        {nullptr, 5, "0x10", "0.12", "KM Weight not Valid, Cancelled"},
        {nullptr, 6, "1.2.3", "0.1", "Best Weight not Valid, Cancelled"},
        {nullptr, 7, "--1", "600", "KM Delta not Valid, Cancelled"},
    };
    // All bad at once: the messages come one by one, in the dialog's order.
    for (const Step& st : steps)
        (st.edit ? form.f.*st.edit : form.f.reals[size_t(st.real)]) = st.bad;
    // A failed ok() reports just the first bad edit. Correcting that one lets the next call reach
    // the following edit, so ten failures walk through the whole order.
    for (const Step& st : steps) {
        EXPECT_FALSE(form.ok(ctx));
        EXPECT_EQ(texts().back(), st.text);
        (st.edit ? form.f.*st.edit : form.f.reals[size_t(st.real)]) = st.good;
    }
    EXPECT_TRUE(sink.queued.empty());
    ASSERT_TRUE(form.ok(ctx));
    const auto b = sent();
    EXPECT_EQ(be16(&b[gpscfg::kInterval]), 65535);
    EXPECT_EQ(be16(&b[gpscfg::kLockUsec]), 0);
    float v;
    // Offset 12 is the fourth single, MAX IKM RMS. Its bits are copied into a float to compare the
    // value itself.
    uint32_t bits = be32(&b[gpscfg::kFloats + 12]);
    std::memcpy(&v, &bits, 4);
    EXPECT_EQ(v, 1e38f);
}

// The defaults reset the power timing in every case but touch the PLL texts only in expert mode,
// where the numbers depend on the model. Otherwise the received texts remain, such as 2400.07. The
// interval is not part of the defaults and stays 10.
TEST_F(GpsForm, DefaultsPerModelAndMode) {
    struct Case {
        const char* what;
        bool newer, expert;
        const char* pfrac;
        const char* best;
    };
    const Case cases[] = {{"newer expert", true, true, "2400.00", "0.050"},
                          {"older expert", false, true, "150.0", "0.1"},
                          {"not expert", false, false, "2400.07", "0.100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.newer_model = c.newer;
        s.expert_mode = c.expert;
        form.open(ctx);
        form.defaults(ctx);
        EXPECT_EQ(form.f.off, 180);
        EXPECT_EQ(form.f.sync, 0);
        EXPECT_EQ(form.f.max, 120);
        EXPECT_EQ(form.f.reals[0], c.pfrac);
        EXPECT_EQ(form.f.reals[6], c.best);
        EXPECT_EQ(form.f.pll, c.expert);
        EXPECT_EQ(form.f.interval, "10");
    }
}

TEST_F(GpsForm, VisibilityByModeAndUnit) {
    form.open(ctx);
    EXPECT_TRUE(form.v.timing_mode);
    EXPECT_TRUE(form.v.import_export);
    EXPECT_TRUE(form.v.dgps);
    EXPECT_FALSE(form.v.timing_source);
    // SeaScan runs on continuous power, so the cycling controls go away, and "none" can no longer
    // be chosen for import/export.
    form.click_seascan(ctx);
    EXPECT_FALSE(form.v.power_cycling);
    EXPECT_FALSE(form.v.ie_none_enabled);
    form.click_network(ctx);
    EXPECT_TRUE(form.v.timing_source);
    EXPECT_FALSE(form.v.timing_mode);
    // The model changes while the form is open; the next button click works out the visibility
    // again and picks it up.
    d.newer_model = true;
    form.click_internal2(ctx);
    EXPECT_FALSE(form.v.timing_mode);
    EXPECT_FALSE(form.v.import_export);
    EXPECT_FALSE(form.v.temp_comp);
    EXPECT_TRUE(form.v.power_cycling);
}

// The same form opened again: a selection the last record left in a group
// the new one hides does not decide the mode word.
TEST_F(GpsForm, NothingCarriesOverBetweenOpenings) {
    // High byte of the flag word, so this is flag 0x0200, under which a received external mode
    // goes back as 0.
    s.fixed_values[26] = 0x02;
    set_mode(gpscfg::network);
    form.open(ctx);
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(&sent()[gpscfg::kMode]), gpscfg::network);
    // sent() accepts one queued command, so the first OK has to be removed before the second.
    sink.queued.clear();
    set_mode(gpscfg::external);
    form.open(ctx);
    EXPECT_FALSE(form.v.timing_source);
    ASSERT_TRUE(form.ok(ctx));
    // Had the network selection of the first opening still counted, 3 would be sent here.
    EXPECT_EQ(be16(&sent()[gpscfg::kMode]), 0);
}

// A power mode without a button goes back as received unless one is chosen.
TEST_F(GpsForm, PowerModeAboveThree) {
    put_be16(&d.gps_parameters.received[gpscfg::kPowerMode], 7);
    form.open(ctx);
    // With -1 no button is selected, and that tells ok() to keep the received 7.
    EXPECT_EQ(form.f.power, -1);
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(&sent()[gpscfg::kPowerMode]), 7);
    form.open(ctx);
    form.f.power = 3;
    ASSERT_TRUE(form.ok(ctx));
    // Two commands are queued by now, so the last one is read directly instead of through sent().
    EXPECT_EQ(be16(&sink.queued.back().body[gpscfg::kPowerMode]), 3);
}

// The counterpart for the GPS sliders: an off time of 5000 and a resync of 30 must not be pulled
// into the sliders' ranges by opening and closing.
TEST_F(GpsForm, UnmovedSlidersGoBackAsReceivedAlsoOutOfRange) {
    put_be16(&d.gps_parameters.received[gpscfg::kOffTime], 5000);
    put_be16(&d.gps_parameters.received[gpscfg::kResync], 30);
    form.open(ctx);
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(&sent()[gpscfg::kOffTime]), 5000);
    EXPECT_EQ(be16(&sent()[gpscfg::kResync]), 30);
}

// Below an hour the text is in whole minutes, above it in hours with two decimals: 90 / 60 is
// "1.50hr".
TEST_F(GpsForm, Labels) {
    EXPECT_EQ(gpscfg::format_cycle_minutes(59), "59min");
    EXPECT_EQ(gpscfg::format_cycle_minutes(90), "1.50hr");
    EXPECT_EQ(gpscfg::format_cycle_minutes(1440), "24.00hr");
    EXPECT_EQ(gpscfg::format_hour(7), "7:00");
    EXPECT_EQ(gpscfg::format_real(-0.0175f, 5), "-0.01750");
}

} // namespace
