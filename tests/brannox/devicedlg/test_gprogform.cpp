// The Global Programming form model and its Scaling sub-form: the golden
// body of an edit, validation, the flag and channel rules of both models,
// the gain sliders of the newer model and the scaling clamps.
#include "brannox/devicedlg/gprogform.h"
#include "tests/brannox/devicedlg/form_fixture.h"
#include "tests/brannox/devicedlg/sample_records.h"

namespace {

// Drives a Global Programming form without an engine: load places a sample record, open fills the
// form's fields from it, a test changes fields or sliders, and apply either refuses with a message
// box or queues the record as command 26. The queued body is then compared with the received
// image, patched at just the offsets the edit should reach. Received and edited copies live in d,
// a second received copy in s, and the queue in sink, so a test that applies repeatedly has to
// empty the queue in between. The Scaling sub-form works on the edited copy that open prepared.
class GprogForm : public FormTest {
  protected:
    // Must stay ahead of form: members are built in declaration order, and form's constructor
    // takes it.
    TGprogSwitches sw;
    TGlobalProgrammingForm form{sw};

    // Fills both received copies. Open reads the one in d, as the tests that patch it alone show,
    // whereas get_channel_rate is handed only s, so a test of rates must set the copy in s.
    void load(bool newer) {
        d.newer_model = newer;
        auto g = sample_global_programming(newer);
        std::copy(g.begin(), g.end(), d.global_programming.received.begin());
        s.global_programming_received = d.global_programming.received;
    }
    // Looks at the first queued entry only, and at(0) throws when nothing was queued. The
    // reference points into the queue, so it dangles once sink.queued is cleared.
    const std::vector<uint8_t>& sent() const { return sink.queued.at(0).body; }
};

TEST_F(GprogForm, UnchangedApplySendsTheReceivedImageOnBothModels) {
    for (bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "V615" : "V610");
        // Without this the second model's pass would find two commands in the queue, and sent()
        // would still return the first model's body.
        sink.queued.clear();
        load(newer);
        s.expert_mode = true;
        ASSERT_TRUE(form.open(ctx));
        ASSERT_TRUE(form.apply(ctx));
        ASSERT_EQ(codes(), std::vector<int>{26});
        EXPECT_EQ(sent(), image_of(d.global_programming.received));
        EXPECT_TRUE(texts().empty());
        EXPECT_FALSE(s.config_unsaved);
    }
}

// A stored word outside its slider's range (or one the slider's units do not
// hold) is shown at the slider's end; an untouched Apply sends the received
// image, in and outside expert mode, on both models.
struct OutOfRangeWord {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    size_t offset;
    uint16_t value;
};

// Some rows lie just beyond an end of the slider, others fall between its steps. The drift slider
// counts tens, so 55 has no position, and the cold start is shown in minutes, so 3601 seconds is
// one second past 60 minutes. The offset -26 is stored in two's complement as 0xFFE6.
const OutOfRangeWord kOutOfRangeGlobalWords[] = {
    {"clock_timeout_1201", gp::kClockTo, 1201},
    {"initial_vco_4096", gp::kInitialVco, 4096},
    {"data_port_timeout_0", gp::kDpTo, 0},
    {"data_port_timeout_1201", gp::kDpTo, 1201},
    {"drift_6001", gp::kDriftTol, 6001},
    {"drift_not_whole_tens", gp::kDriftTol, 55},
    {"jump_filter_101", gp::kJumpFilt, 101},
    {"jump_threshold_1001", gp::kJumpThresh, 1001},
    {"cal_offset_minus_26", gp::kCalOffset, uint16_t(int16_t(-26))},
    {"cal_offset_26", gp::kCalOffset, 26},
    {"gps_cold_start_0", gp::kGpsCold, 0},
    {"gps_cold_start_above", gp::kGpsCold, 65535},
    {"gps_cold_start_not_whole_minutes", gp::kGpsCold, 3601},
};

class GprogFormOutOfRange : public GprogForm,
                            public ::testing::WithParamInterface<OutOfRangeWord> {};

TEST_P(GprogFormOutOfRange, UntouchedApplySendsTheReceivedImage) {
    const OutOfRangeWord& c = GetParam();
    for (bool newer : {false, true})
        for (bool expert : {false, true}) {
            SCOPED_TRACE(std::string(newer ? "V615" : "V610") + (expert ? " expert" : ""));
            sink.queued.clear();
            load(newer);
            // Patched after load, which would overwrite it, and before open, which reads it.
            put_be16(d.global_programming.received.data() + c.offset, c.value);
            s.global_programming_received = d.global_programming.received;
            s.expert_mode = expert;
            ASSERT_TRUE(form.open(ctx));
            ASSERT_TRUE(form.apply(ctx));
            ASSERT_EQ(codes(), std::vector<int>{26});
            // Fails if apply wrote the clamped slider position back: a drift of 55, for instance,
            // would come out as a multiple of 10.
            EXPECT_EQ(sent(), image_of(d.global_programming.received));
            EXPECT_FALSE(s.config_unsaved);
        }
}

INSTANTIATE_TEST_SUITE_P(Words, GprogFormOutOfRange, ::testing::ValuesIn(kOutOfRangeGlobalWords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GprogForm, AnEditGivesTheGoldenBodyAndTheEepromNotice) {
    load(false);
    ASSERT_TRUE(form.open(ctx));
    EXPECT_EQ(form.caption, "STN Global Programming - partial Read Only");
    form.f.ckc[5] = true; // channel 6 on, no preamp
    form.f.filt2 = 3;     // 20Hz
    form.f.coldto = 30;   // minutes
    form.f.drift = 12;    // x 10 us
    form.f.wport = "8080";
    form.f.wsperm = 3;   // shown only; written as 0
    form.f.phase = "99"; // not expert: not stored
    ASSERT_TRUE(form.apply(ctx));
    // Starts from the whole sample and patches only the edited words, so the comparison also
    // catches a stray write elsewhere. The sampling phase at offset 28 is left alone because it
    // was typed outside expert mode.
    auto want = sample_global_programming(false);
    put_be16(&want[6], 0x1115); // permissions "Invalid" written as "Viewing requires Auth."
    // Two bits per channel, channel 1 lowest: 0x0655 reads 1, 1, 1, 1, 2, 1. Channel 6's code 1,
    // on without preamp, is the 0x0400.
    put_be16(&want[8], 0x0655);
    put_be16(&want[10], 0x000E);
    put_be16(&want[14], 8080);
    // The slider's 12 steps of 10 are stored as 120, and the 30 minutes below as 30 x 60 = 1800
    // seconds.
    put_be16(&want[18], 120);
    put_be16(&want[30], 1800);
    EXPECT_EQ(sent(), std::vector<uint8_t>(want.begin(), want.end()));
    EXPECT_EQ(texts(), std::vector<std::string>{"Channel Enable/Preamp/Filter changes require "
                                                "saving to EEPROM and re-booting V610 to take "
                                                "effect"});
    EXPECT_TRUE(s.config_unsaved);
}

TEST_F(GprogForm, FieldsAreCheckedInOrderAndARefusalSendsNothing) {
    struct Case {
        const char* field;
        const char* value;
        const char* error;
    };
    // An empty error marks an accepted value. The rows sit on the edges: 0 to 65535 for the web
    // port, the signed 32-bit range for the tag and at most 999 for the phase. Signs, letters,
    // exponents and decimal points are there to show that the complete text has to parse.
    const Case cases[] = {
        {"wport", "0", ""},
        {"wport", "65535", ""},
        {"wport", "65536", "Bad Web Port Number, Cancelled"},
        {"wport", "-1", "Bad Web Port Number, Cancelled"},
        {"wport", "80a", "Bad Web Port Number, Cancelled"},
        {"wport", "", "Bad Web Port Number, Cancelled"},
        {"utag", "-2147483648", ""},
        {"utag", "2147483647", ""},
        {"utag", "2147483648", "Bad User Tag Number, Cancelled"},
        {"utag", "1e3", "Bad User Tag Number, Cancelled"},
        {"phase", "999", ""},
        {"phase", "1000", "Bad Sampling Phase, Cancelled"},
        {"phase", "5.0", "Bad Sampling Phase, Cancelled"},
    };
    load(false);
    // The phase rows need this, since a phase typed outside expert mode is not stored.
    s.expert_mode = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        boxes->clear();
        sink.queued.clear();
        ASSERT_TRUE(form.open(ctx));
        // Copied to a std::string so that == compares characters and not pointers. A name other
        // than wport or utag falls through to the phase.
        std::string f = c.field;
        (f == "wport" ? form.f.wport : f == "utag" ? form.f.utag : form.f.phase) = c.value;
        EXPECT_EQ(form.apply(ctx), !*c.error);
        if (*c.error) {
            EXPECT_EQ(texts(), std::vector<std::string>{c.error});
            EXPECT_TRUE(sink.queued.empty());
            // Earlier accepted rows changed the edited copy, so this holds only because open
            // copies the received record over it again and a refusal returns before storing
            // anything.
            EXPECT_EQ(d.global_programming.edited, d.global_programming.received);
        } else {
            EXPECT_EQ(codes(), std::vector<int>{26});
        }
    }
}

TEST_F(GprogForm, WordsWithoutControlsAndOddCodes) {
    load(false);
    auto& r = d.global_programming.received;
    put_be16(r.data() + 6, 0x1115 | 0x0400 | 0x0060); // envproc, permissions "Invalid"
    put_be16(r.data() + 8, 0x0003);                   // channel 1 code 3
    ASSERT_TRUE(form.open(ctx));
    EXPECT_TRUE(form.f.ckc[0] && form.f.ckp[0]);
    EXPECT_EQ(form.f.wsperm, 3);
    ASSERT_TRUE(form.apply(ctx));
    // Both the 0x0400 bit and the two permission bits are dropped, which leaves 0x1115.
    EXPECT_EQ(be16(sent().data() + 6), 0x1115 & ~0x0060);
    // Code 3 ticks both of channel 1's boxes, and two ticked boxes are written as code 2, so the
    // word changes without an edit.
    EXPECT_EQ(be16(sent().data() + 8), 0x0002);
}

TEST_F(GprogForm, NewerModelHighRateGainsAndSensorIds) {
    load(true);
    auto& r = d.global_programming.received;
    put_be16(r.data() + 12, 0x00C0 | 0x0002); // high rate 11, channel 2 gain bits 0 -> ...
    put_be16(r.data() + 158, 7);              // beyond the combo's items
    ASSERT_TRUE(form.open(ctx));
    EXPECT_EQ(form.f.hf, 1); // "500 SPS"
    EXPECT_EQ(form.f.sb, 0);
    ASSERT_TRUE(form.apply(ctx));
    // The unlisted high-rate pattern 11 is shown as item 1, which is written as 00. Writing the
    // shown item back therefore alters the word, and the notice below appears although no control
    // was touched.
    EXPECT_EQ(be16(sent().data() + 12) & 0x00C0, 0);
    EXPECT_EQ(be16(sent().data() + 158), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"High Frequency or PGA gain changes require "
                                                "saving to EEPROM and re-booting V615 to take "
                                                "effect"});
}

TEST_F(GprogForm, StandardGainSlidersSnapAndMoveTheirGroup) {
    load(true);
    // 0x0555 is code 1 in each of the six two-bit fields. With no gain bits set in the next word,
    // the sliders start at position 0, which belongs to the standard set.
    put_be16(d.global_programming.received.data() + 8, 0x0555); // all six on, code 1
    put_be16(d.global_programming.received.data() + 12, 0x0040);
    ASSERT_TRUE(form.open(ctx));
    EXPECT_TRUE(form.standard);
    EXPECT_EQ(form.chan1_label, "Channels 1-3");
    EXPECT_TRUE(form.gain_visible[0] && form.gain_visible[3]);
    EXPECT_FALSE(form.gain_visible[1] || form.gain_visible[5]);
    struct Step {
        int ch, v;
        std::array<int, 6> want;
    };
    // Each row starts from the positions the previous one left, so their order matters. The
    // direction of travel decides the snap: a target of 2 gives 3 when coming up from 0, but 0
    // when coming down from 3.
    const Step steps[] = {
        {0, 2, {3, 3, 3, 0, 0, 0}}, // up from "Gain 1" to 2 snaps to 3
        {3, 6, {3, 3, 3, 6, 6, 6}},
        {3, 7, {3, 3, 3, 6, 6, 6}}, // no standard code above 6 within 7: back to 6
        {3, 5, {3, 3, 3, 4, 4, 4}}, // downward to 4
        {0, 2, {0, 0, 0, 4, 4, 4}}, // downward from 3 to 0
    };
    for (const Step& st : steps) {
        form.gain_moved(st.ch, st.v);
        EXPECT_EQ(form.f.gain, st.want) << st.ch << "->" << st.v;
        EXPECT_TRUE(form.standard);
    }
    EXPECT_EQ(gain_label(3), "Gain 8");
    EXPECT_EQ(voltage_label(3), "High V");
    EXPECT_EQ(voltage_label(4), "Low V");
    form.set_switches(false, true); // all gains: each channel its own slider
    form.gain_moved(1, 5);
    EXPECT_FALSE(form.standard);
    EXPECT_TRUE(form.warning_visible);
    EXPECT_EQ(form.chan1_label, "Chan 1");
    ASSERT_TRUE(form.apply(ctx));
    const std::vector<uint8_t> body = sent();
    const uint8_t* b = body.data();
    // The positions are now 0, 5, 0, 4, 4, 4. Position 0 is stored as code 1, positions 4 and 5 as
    // code 2, and what tells 5 from 4 is the extra 1 << 2 in the word at offset 12, whose
    // high-rate bits stay 0x0040.
    EXPECT_EQ(be16(b + 8), 0x0000 | 1 | 2 << 2 | 1 << 4 | 2 << 6 | 2 << 8 | 2 << 10);
    EXPECT_EQ(be16(b + 12), 0x0040 | 1 << 2);
}

TEST_F(GprogForm, SamplingPhaseIsScaledAndAnUntouchedOneKept) {
    load(false);
    s.expert_mode = true;
    put_be16(d.global_programming.received.data() + 28, 1); // shown as 1, 1 x 64 / 100 = 0
    ASSERT_TRUE(form.open(ctx));
    EXPECT_EQ(form.f.phase, "1");
    ASSERT_TRUE(form.apply(ctx));
    // Converting the displayed 1 again would store 0, so an unchanged text has to leave the stored
    // word alone.
    EXPECT_EQ(be16(sent().data() + 28), 1);
    sink.queued.clear();
    ASSERT_TRUE(form.open(ctx));
    form.f.phase = "50";
    ASSERT_TRUE(form.apply(ctx));
    // A changed text is converted: 50 x 64 / 100 = 32.
    EXPECT_EQ(be16(sent().data() + 28), 32);
}

TEST_F(GprogForm, CalibrationBlocksTheDialog) {
    load(false);
    s.general_status[35] = 1;
    EXPECT_FALSE(form.open(ctx));
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Global Programming cannot be changed during Calibration"});
}

TEST_F(GprogForm, TemplateModeOnlyUpdatesTheWorkingCopy) {
    load(false);
    d.template_mode = true;
    ASSERT_TRUE(form.open(ctx));
    EXPECT_FALSE(form.cancel_visible);
    form.f.ckc[5] = true;
    ASSERT_TRUE(form.apply(ctx));
    // Apply succeeds here without queueing a command or showing the channel notice. The edit ends
    // up in the edited copy alone.
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_TRUE(texts().empty());
    EXPECT_NE(d.global_programming.edited, d.global_programming.received);
}

TEST_F(GprogForm, ScalingEditsTheWorkingCopyAndClamps) {
    load(false);
    ASSERT_TRUE(form.open(ctx));
    // Filled by form.open above, which therefore has to come before the scaling form is opened.
    auto& w = d.global_programming.edited;
    put_be16(w.data() + 36, 9000); // channel 1, index 0: beyond the slider
    s.global_programming_received[123] = 1;
    TScalingForm sc;
    sc.open(ctx);
    EXPECT_EQ(sc.freq_max, 6);
    EXPECT_EQ(sc.caption, "STN Digitizer Scaling");
    EXPECT_EQ(sc.scale, 8192);
    // Opening clamps 9000 to 8192 and writes that back at once, without waiting for the slider to
    // move. The label divides by 1024, hence "8.000".
    EXPECT_EQ(be16(w.data() + 36), 8192);
    EXPECT_EQ(sc.scale_label, "8.000");
    EXPECT_EQ(sc.freq_label, "1");
    // Channels count from 0, so this is the third. Its scale words start at 36 + 2 x 16 = 68, one
    // for each of eight frequency indexes.
    sc.set_channel(ctx, 2);
    EXPECT_EQ(sc.offset, -2);
    EXPECT_EQ(sc.offset_label, "-200");
    sc.set_scale(ctx, 2048);
    // Copies the current channel's value to the other channels at the current frequency index
    // only. all_frequencies below fills the other direction, the eight indexes of the current
    // channel.
    sc.all_channels(ctx);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(be16(w.data() + 36 + c * 16), 2048);
    sc.all_frequencies(ctx);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(be16(w.data() + 36 + 2 * 16 + i * 2), 2048);
    sc.reset_defaults(ctx);
    // Offset 130, the last channel's last index, shows that the reset reaches the end of the
    // table. 1024 stands for a scale of 1.000.
    EXPECT_EQ(be16(w.data() + 36 + 5 * 16 + 14), 1024);
    EXPECT_EQ(be16(w.data() + 132), 0);
    EXPECT_EQ(be16(w.data() + 154), 1024);
}

TEST(ChannelRate, FrequencyCodes) {
    TSessionGlobals s;
    const uint8_t codes[8] = {1, 10, 20, 40, 50, 100, 0x84, 0x8A};
    // The codes lie backwards: index 0 is at byte 123 and index 7 at byte 116.
    for (int b = 0; b < 8; ++b)
        s.global_programming_received[size_t(123 - b)] = codes[b];
    // The codes from 1 to 100 are the rate itself. Those with the top bit set are looked up
    // instead, so 0x84 means 200 and not 132, and 0x8F, which has no rate, gives 1.
    const int want[8] = {1, 10, 20, 40, 50, 100, 200, 1000};
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(get_channel_rate(s, b), want[b]);
    s.global_programming_received[123] = 0x85;
    EXPECT_EQ(get_channel_rate(s, 0), 250);
    s.global_programming_received[123] = 0x8F;
    EXPECT_EQ(get_channel_rate(s, 0), 1);
}

} // namespace
