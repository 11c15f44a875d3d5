// The Data Port Parameters form model: the share total and OK, what is sent
// for which tab, the stored values and the refused flush age and rate limit.
#include "brannox/devicedlg/alllinkform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

class PortForm : public FormTest {
  protected:
    TDataPortsForm form;

    // Four records a user could have set with this dialog; the bytes it does
    // not edit hold a pattern that must come back untouched.
    void SetUp() override {
        FormTest::SetUp();
        s.fixed_values[28] = 1;
        s.fixed_values[29] = 77; // 333: "Send Base-96" offered
        for (int p = 0; p < 4; ++p) {
            uint8_t* r = d.data_ports[size_t(p)].received.data();
            put_be16(r + 0, uint16_t(p));
            put_be16(r + 2, 0x0311); // flooding, keep oldest, piggyback, flush fault alert
            put_be16(r + 4, 64);
            put_be16(r + 6, 536);
            put_be16(r + 8, 4);
            put_be16(r + 10, 200);
            put_be16(r + 12, 15);
            put_be16(r + 14, 20);
            put_be16(r + 16, 128);
            for (int i = 18; i < 32; ++i)
                r[i] = uint8_t(0x50 + i);
            put_be16(r + 32, 8);
            put_be16(r + 34, 10);
            put_be16(r + 40, 4);   // 256,000 bytes per second
            put_be16(r + 42, 243); // 95 %
            r[44] = 0xC4, r[45] = 0xC5;
            put_be16(r + 46, 0x0004);
            for (int i = 48; i < 52; ++i)
                r[i] = uint8_t(0xE0 + i);
        }
    }
    void set_shares(std::array<uint16_t, 4> shares) {
        for (int p = 0; p < 4; ++p)
            put_be16(d.data_ports[size_t(p)].received.data() + 4, shares[size_t(p)]);
    }
};

TEST_F(PortForm, UnchangedOkSendsNothingAndEditingTab3SendsOneKeyedCommand) {
    form.open(ctx);
    EXPECT_EQ(form.caption, "STN - Cfg - Data Port 1 Configuration");
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_FALSE(s.config_unsaved);

    form.open(ctx);
    ASSERT_TRUE(form.change_tab(ctx, 2));
    form.f.win = 64;
    ASSERT_TRUE(form.ok(ctx));
    ASSERT_EQ(sink.queued.size(), 1u);
    EXPECT_EQ(sink.queued[0].code, 23);
    EXPECT_EQ(sink.queued[0].key, 2);
    auto want = image_of(d.data_ports[2].received);
    put_be16(want.data() + 16, 64);
    EXPECT_EQ(sink.queued[0].body, want); // the preserved bytes untouched
    EXPECT_TRUE(s.config_unsaved);
}

// A stored word outside its control's range (or one the control's units do
// not hold) is shown at the control's end; left alone it is kept, so an
// untouched dialog sends nothing.
struct OutOfRangeWord {
    const char* name;
    size_t offset;
    uint16_t value;
};

const OutOfRangeWord kOutOfRangePortWords[] = {
    {"group_timeout_0", 12, 0},
    {"group_timeout_301", 12, 301},
    {"resend_min_1", 14, 1},
    {"resend_max_2401", 10, 2401},
    {"ack_timeout_0", 34, 0},
    {"group_count_129", 8, 129},
    {"window_0", 16, 0},
    {"window_129", 16, 129},
    {"ack_count_0", 32, 0},
    {"ack_count_200", 32, 200},
    {"mtu_below_69_words", 6, 100},
    {"mtu_above_144_words", 6, 1000},
    {"mtu_not_whole_words", 6, 537},
    {"full_alert_above_100", 42, 300},
    {"full_alert_between_steps", 42, 101},
    {"rate_limit_between_steps", 40, 3000},
    // Words the dialog shows only in part: flag and exclusion bits without a
    // check box, a flush request and its time (the box and the age are
    // always shown clear).
    {"flag_bits_without_boxes", 2, 0x38E0},
    {"flush_requested", 2, 0x0002},
    {"flush_time", 38, 1234},
    {"exclusion_bits_without_boxes", 46, 0xFFE0},
};

class PortFormOutOfRange : public PortForm, public ::testing::WithParamInterface<OutOfRangeWord> {};

TEST_P(PortFormOutOfRange, UntouchedOkSendsNothing) {
    const OutOfRangeWord& c = GetParam();
    for (auto& p : d.data_ports)
        put_be16(p.received.data() + c.offset, c.value);
    // The newer model's records keep a stored MTU other than 576 too, as
    // long as nothing else of them changes.
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "newer model" : "older model");
        d.newer_model = newer;
        sink.queued.clear();
        form.open(ctx);
        for (int t = 1; t < 4; ++t)
            ASSERT_TRUE(form.change_tab(ctx, t));
        ASSERT_TRUE(form.ok(ctx));
        EXPECT_TRUE(sink.queued.empty()) << codes().size() << " commands sent";
        for (const auto& p : d.data_ports)
            EXPECT_EQ(be16(p.edited.data() + c.offset), c.value);

        // Moving another control stores what that one shows; the newer
        // model's record then goes with an MTU of 576.
        form.open(ctx);
        form.f.win = 64;
        ASSERT_TRUE(form.ok(ctx));
        ASSERT_EQ(sink.queued.size(), 1u);
        auto want = image_of(d.data_ports[0].received);
        put_be16(want.data() + 16, 64);
        if (newer) put_be16(want.data() + 6, 576);
        EXPECT_EQ(sink.queued[0].body, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Words, PortFormOutOfRange, ::testing::ValuesIn(kOutOfRangePortWords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortForm, TheShareTotalDecidesOk) {
    struct Case {
        std::array<uint16_t, 4> shares;
        int gauge;
        bool red, ok;
    };
    const Case cases[] = {{{64, 64, 64, 65}, 100, false, true},
                          {{64, 64, 64, 66}, 100, true, false},
                          {{64, 64, 64, 0}, 75, false, true}};
    for (const Case& c : cases) {
        set_shares(c.shares);
        form.open(ctx);
        EXPECT_EQ(form.total_gauge, c.gauge);
        EXPECT_EQ(form.total_red, c.red);
        EXPECT_EQ(form.ok_enabled, c.ok);
    }
}

TEST_F(PortForm, ShareButtonsStepWholePercentsWithinTheTotal) {
    set_shares({64, 64, 64, 0});
    form.open(ctx);
    EXPECT_EQ(form.perc_label, 25);
    form.perc_up(ctx);
    EXPECT_EQ(form.perc_label, 26);
    EXPECT_EQ(be16(d.data_ports[0].edited.data() + 4), 67); // 26 x 2.56 rounded
    ASSERT_TRUE(form.change_tab(ctx, 3));
    EXPECT_EQ(texts().size(), 1u); // the EEPROM notice of the changed share
    for (int i = 0; i < 30; ++i)
        form.perc_up(ctx);
    EXPECT_EQ(form.perc_label, 24); // stops once the total reaches 100 %
    EXPECT_TRUE(form.ok_enabled);
}

TEST_F(PortForm, StoredValues) {
    s.general_status[8] = 0x30;
    s.general_status[11] = 0x10; // datalogger time 0x30000010
    form.open(ctx);
    form.f.max_rate = "10";
    form.f.old_minutes = "60";
    form.f.flush = true;
    ASSERT_TRUE(form.ok(ctx));
    const uint8_t* b = sink.queued.at(0).body.data();
    EXPECT_EQ(be16(b + 40), 64000);
    EXPECT_EQ(be32(b + 36), 0x30000010u - 3600);
    EXPECT_EQ(be16(b + 2), 0x0313);
    EXPECT_EQ(be16(b + 42), 243);

    sink.queued.clear();
    form.open(ctx);
    form.f.max_rate = "0";
    form.f.flood = false;
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(sink.queued.at(0).body.data() + 40), 0);
}

TEST_F(PortForm, NewerModelAlwaysSends576) {
    d.newer_model = true;
    form.open(ctx);
    EXPECT_FALSE(form.mtu_visible);
    EXPECT_FALSE(form.pots_visible);
    form.f.mtu = 100;
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_EQ(be16(sink.queued.at(0).body.data() + 6), 576);
}

TEST_F(PortForm, BadFlushAgeOrRateLimitKeepsTheDialogOpen) {
    struct Case {
        const char* minutes;
        const char* rate;
        const char* error;
    };
    const Case cases[] = {
        {"1.5", "0", "Bad Flush Age, Cancelled"}, {"-1", "0", "Bad Flush Age, Cancelled"},
        {"", "0", "Bad Flush Age, Cancelled"},    {"0", "abc", "Bad Rate Limit, Cancelled"},
        {"0", "-5", "Bad Rate Limit, Cancelled"}, {"0", "99999999", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minutes) + "/" + c.rate);
        boxes->clear();
        sink.queued.clear();
        form.open(ctx);
        form.f.old_minutes = c.minutes;
        form.f.max_rate = c.rate;
        EXPECT_EQ(form.ok(ctx), !*c.error);
        EXPECT_FALSE(form.change_tab(ctx, 1) && *c.error);
        if (*c.error) {
            EXPECT_EQ(texts(), (std::vector<std::string>{c.error, c.error}));
            EXPECT_TRUE(sink.queued.empty());
            EXPECT_EQ(form.tab, 0);
        }
    }
}

TEST_F(PortForm, PresetsAndBase96) {
    form.open(ctx);
    form.set_b96(true);
    EXPECT_EQ(form.mtu_min, 91);
    form.preset(ctx, TDataPortPreset::vsat);
    EXPECT_EQ(form.f.win, 64);
    EXPECT_EQ(form.f.gpto, 180);
    EXPECT_EQ(form.f.max_rate, "8000");
    EXPECT_TRUE(form.f.chrg);
    EXPECT_FALSE(form.f.flood || form.f.b96);
    form.preset(ctx, TDataPortPreset::crell);
    EXPECT_EQ(form.f.win, 4);
    EXPECT_EQ(form.f.full, 95);
    ASSERT_TRUE(form.ok(ctx));
    // The base-96 notice: the box was cleared by the preset, as loaded.
    EXPECT_TRUE(texts().empty());
}

TEST_F(PortForm, TemplateModeOnlyKeepsTheEdit) {
    d.template_mode = true;
    form.open(ctx);
    EXPECT_FALSE(form.cancel_visible);
    form.f.win = 5;
    ASSERT_TRUE(form.ok(ctx));
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_EQ(be16(d.data_ports[0].edited.data() + 16), 5);
}

} // namespace
