// The operator commands' forms without an engine: the system control's box
// rules and its one question, the field ranges of the device options and
// the storage-device action, and the calibration start's proposed time,
// waveform words and dividers.
#include "brannox/opercmd/model/calstart.h"
#include "brannox/opercmd/model/opercmds.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

using opercmd::TSystemControl;
using Box = TSystemControl::Box;

// Packs 16-bit words high byte first, so an expected body can be written as words: words({0x2064})
// gives the bytes 20 64.
std::vector<uint8_t> words(std::initializer_list<uint16_t> w) {
    std::vector<uint8_t> b;
    for (uint16_t v : w) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    return b;
}

// The forms run against a sink that only collects, so a test reads what would have been sent from
// sink.queued and what the operator was told from texts(). Both keep growing within one test,
// which is why the table loops that count on an empty queue clear it first.
class OperForms : public FormTest {
  protected:
    // An empty queue gives an empty body, so a command that was never queued shows up as a failed
    // comparison instead of a call to back() on an empty container.
    std::vector<uint8_t> last_body() const {
        return sink.queued.empty() ? std::vector<uint8_t>{} : sink.queued.back().body;
    }
    // The datalogger's clock in the general status (seconds since 2000).
    void set_datalogger_time(uint32_t t) {
        // The clock is four bytes at offset 8, most significant first. The calibration form takes
        // its current time from here, so this must be set before open().
        uint8_t* g = s.general_status.data();
        g[8] = uint8_t(t >> 24);
        g[9] = uint8_t(t >> 16);
        g[10] = uint8_t(t >> 8);
        g[11] = uint8_t(t);
    }
};

TEST_F(OperForms, SystemControlBoxesExcludeEachOther) {
    // The flag values follow from the rows: save 0x0001, reboot 0x0002, resync 0x0004, power on
    // 0x0008, power off 0x0010, coldstart 0x0020. Coldstart brings power on with it, hence 0x0020
    // + 0x0008 = 0x0028.
    struct Case {
        const char* what;
        std::vector<std::pair<Box, bool>> clicks;
        uint16_t flags;
    } cases[] = {
        {"coldstart forces power on", {{Box::power_off, true}, {Box::coldstart, true}}, 0x0028},
        {"power off drops power on and coldstart",
         {{Box::coldstart, true}, {Box::power_off, true}},
         0x0010},
        {"reboot drops resync", {{Box::resync, true}, {Box::reboot, true}}, 0x0002},
        {"resync drops reboot", {{Box::reboot, true}, {Box::resync, true}}, 0x0004},
        {"save with power on", {{Box::save, true}, {Box::power_on, true}}, 0x0009},
    };
    for (const Case& c : cases) {
        TSystemControl f;
        f.open(ctx, false);
        // Clicks are replayed in order because the last one wins: the same pair, coldstart and
        // power off, ends as 0x0028 or 0x0010 depending on which came second.
        for (auto [b, on] : c.clicks) {
            switch (b) {
            case Box::power_on:
                f.power_on = on;
                break;
            case Box::power_off:
                f.power_off = on;
                break;
            case Box::coldstart:
                f.coldstart = on;
                break;
            case Box::reboot:
                f.reboot = on;
                break;
            case Box::resync:
                f.resync = on;
                break;
            case Box::save:
                f.save = on;
                break;
            }
            // The field changes before toggled() is told, as with a check box that has already
            // flipped when its handler runs. toggled() then adjusts the other boxes around the new
            // state.
            f.toggled(b, on);
        }
        EXPECT_EQ(f.flags(), c.flags) << c.what;
    }
}

TEST_F(OperForms, RebootAsksOnceAboutUnsavedChanges) {
    TSystemControl f;
    s.config_unsaved = true;
    // The answer is put in place before apply(), which asks the question while it runs.
    boxes->answer_next(platform::MsgResult::cancel);
    // No box is clicked here, yet the body below carries reboot (0x0002): opening with true
    // preselects it.
    f.open(ctx, true);
    ASSERT_TRUE(f.apply(ctx));
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Unwritten Config. Changes, OK to Save before re-boot?"});
    // Cancel declines the save but not the reboot, so apply() still succeeds and the save bit
    // 0x0001 stays clear.
    EXPECT_EQ(last_body(), words({0x0002}));
    // Not asked again until a configuration command leaves changes unsaved.
    f.open(ctx, true);
    ASSERT_TRUE(f.apply(ctx));
    // The count is still 1 from the first round, because the boxes are not cleared in between.
    EXPECT_EQ(texts().size(), 1u);
    s.config_unsaved = true;
    boxes->answer_next(platform::MsgResult::ok);
    f.open(ctx, true);
    ASSERT_TRUE(f.apply(ctx));
    EXPECT_EQ(texts().size(), 2u);
    // OK adds the save bit to the reboot: 0x0002 + 0x0001 = 0x0003.
    EXPECT_EQ(last_body(), words({0x0003}));
}

TEST_F(OperForms, DeviceOptionFieldsAreRangeChecked) {
    // An empty refusal marks a row that must be accepted. Ports run from 1 to 255. The option may
    // use the full 16 bits up to 65535, and text that is empty, negative or not a number is
    // refused like a value out of range.
    struct Case {
        const char* port;
        const char* option;
        std::string refusal;
        std::vector<uint8_t> body;
    } cases[] = {
        {"0", "1", "Bad Device Port, Cancelled", {}},
        {"256", "1", "Bad Device Port, Cancelled", {}},
        {"x", "1", "Bad Device Port, Cancelled", {}},
        {"1", "1", "", words({1, 1})},
        {"255", "65535", "", words({255, 0xFFFF})},
        // A wider option is refused rather than cut to its low 16 bits.
        {"5", "65536", "Bad Option, Cancelled", {}},
        {"5", "-1", "Bad Option, Cancelled", {}},
        {"5", "", "Bad Option, Cancelled", {}},
    };
    for (const Case& c : cases) {
        // Queue and boxes are shared by the rows. Without clearing them, a refused row would still
        // see the body queued by an accepted one.
        sink.queued.clear();
        boxes->clear();
        opercmd::TDeviceOptions f;
        f.open(ctx);
        f.port = c.port;
        f.option = c.option;
        // apply() returns true exactly for the rows without a refusal text, so its result tells
        // the caller whether a command was queued.
        EXPECT_EQ(f.apply(ctx), c.refusal.empty()) << c.port << " " << c.option;
        if (c.refusal.empty()) {
            EXPECT_EQ(last_body(), c.body) << c.port;
        } else {
            EXPECT_EQ(texts(), std::vector<std::string>{c.refusal}) << c.port << " " << c.option;
            EXPECT_TRUE(sink.queued.empty());
        }
    }
}

TEST_F(OperForms, StorageDeviceActionRanges) {
    using A = opercmd::TCrellPower::Action;
    // The word holds the action in its top four bits and the value in the low twelve, which is why
    // 4095 (0xFFF) is the upper limit. Lockout 100 is 0x64, so vacuum gives 0x2000 + 0x064 =
    // 0x2064, while 4096 would spill into the action bits.
    struct Case {
        A action;
        const char* value;
        std::string refusal;
        uint16_t word;
    } cases[] = {
        {A::vacuum, "99", "Lockout must be between 100 and 4095, Cancelled", 0},
        {A::vacuum, "4096", "Lockout must be between 100 and 4095, Cancelled", 0},
        {A::vacuum, "100", "", 0x2064},
        {A::vacuum, "4095", "", 0x2FFF},
        {A::vacuum, "1e2", "Bad Lockout, Cancelled", 0},
        {A::manual_on, "119", "Timeout must be between 120 and 4095, Cancelled", 0},
        {A::manual_on, "120", "", 0x4078},
        {A::keep, "29", "Connection Timer must be between 30 and 4095, Cancelled", 0},
        {A::keep, "4095", "", 0x1FFF},
        {A::power_off, "", "", 0x3000},
        {A::none, "", "", 0},
    };
    for (const Case& c : cases) {
        opercmd::TCrellPower f;
        f.action = c.action;
        // The same text goes into all three fields, and the name in the refusal shows that the
        // action checked its own one. Power off and none pass with empty fields because they take
        // no value.
        f.timeout = f.lockout = f.connection = c.value;
        EXPECT_EQ(f.validate(), c.refusal) << c.value;
        if (c.refusal.empty()) {
            // The action word is the second of the body, bytes 2 and 3. It is read only for rows
            // that passed validate().
            EXPECT_EQ(f.body()[2] << 8 | f.body()[3], c.word) << c.value;
        }
    }
    opercmd::TCrellPower f;
    // Clearing the errors is bit 0x8000 of the action word and needs no action chosen. The
    // interface goes in the first word, where ethernet is 3.
    f.clear_errors = true;
    f.iface = opercmd::TCrellPower::Iface::ethernet;
    const auto body = f.body();
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.end()), words({3, 0x8000}));
}

TEST_F(OperForms, DeployAndRemoveReplaceTheDuration) {
    // Line 1 Sensor A Deploy/Remove active high, line 2 Sensor A Lock active low.
    const uint32_t lines[2] = {0x10F, 0x007};
    // Each line has a four-byte record, most significant byte first, starting at 4 * i. 0x10F is
    // stored as 00 00 01 0F.
    for (size_t i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            s.sensor_control_received[4 * i + size_t(k)] = uint8_t(lines[i] >> (24 - 8 * k));
    struct Case {
        const char* what;
        int selected;
        bool deploy;
        bool choice;
        std::vector<uint8_t> body;
    } cases[] = {
        {"deploy", 0, true, true, words({0x0003, 300})},
        {"remove", 0, false, true, words({0x0003, 800})},
        {"lock: the slider", 1, true, false, words({0x0000, 250})},
        // Nothing chosen: the choice shows as for the first item, the
        // slider's duration goes and every line stays at rest.
        {"nothing chosen", -1, false, true, words({0x0002, 250})},
    };
    for (const Case& c : cases) {
        opercmd::TPulseControl f;
        f.open(ctx);
        // Set to a value that neither deploy (300) nor remove (800) uses, so the body shows
        // whether the slider or the fixed duration was taken.
        f.duration = 250;
        f.selected = c.selected;
        f.deploy = c.deploy;
        EXPECT_EQ(f.choice_shown(), c.choice) << c.what;
        EXPECT_EQ(f.body(s), c.body) << c.what;
    }
}

TEST_F(OperForms, UserMessageTextAndSender) {
    s.user_message[0] = 192; // the sender of the last message received stays
    struct Case {
        std::string text;
        bool sent;
        size_t length;
    } cases[] = {{"", false, 0}, {"hello", true, 5}, {std::string(100, 'x'), true, 79}};
    // Empty text is refused before anything is queued. Longer text is cut without refusal: 100
    // characters go out as 79.
    for (const Case& c : cases) {
        sink.queued.clear();
        EXPECT_EQ(opercmd::send_user_message(ctx, c.text), c.sent);
        if (!c.sent) {
            EXPECT_TRUE(sink.queued.empty());
            continue;
        }
        const std::vector<uint8_t> b = last_body();
        // The body has a fixed size whatever the text: five bytes before the text plus room for 79
        // characters make 84. The check must stop the test, as the lines below index into the
        // body.
        ASSERT_EQ(b.size(), 84u);
        // Byte 0 is taken over from the stored user message, while byte 4 is the length after
        // cutting, so the reader knows where the text ends.
        EXPECT_EQ(b[0], 192);
        EXPECT_EQ(b[4], c.length);
        EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 5 + long(c.length)),
                  c.text.substr(0, c.length));
    }
}

// ---------------------------------------------------------------- calibration

constexpr uint32_t kDay = 9000 * 86400u; // some day since 2000

// Settling is in minutes. The proposal is the clock plus settling, rounded up to a whole minute:
// 12:00:30 + 60 s = 12:01:30, so 12:02:00.
TEST_F(OperForms, CalibrationStartFollowsTheDataloggerClock) {
    calstart::TCalibrationForm f;
    f.settling = 1;
    set_datalogger_time(kDay + 12 * 3600 + 30);
    ASSERT_EQ(f.open(s, d, 0), "");
    EXPECT_EQ(f.shown_start(), int64_t(kDay) + 12 * 3600 + 120) << "12:02:00";
    // A start chosen later stays while the clock is behind it...
    f.picker_seconds = 12 * 3600 + 600;
    // 500 + 60 = 560 is still before the chosen 600, so nothing moves and the result is false.
    EXPECT_FALSE(f.round_start(kDay + 12 * 3600 + 500, false));
    EXPECT_EQ(f.picker_seconds, 12 * 3600 + 600);
    // ...and moves on once the clock plus settling passes it.
    EXPECT_TRUE(f.round_start(kDay + 12 * 3600 + 545, false));
    // 545 + 60 = 605 has passed 600, and the next whole minute is 660.
    EXPECT_EQ(f.picker_seconds, 12 * 3600 + 660);
    // Across midnight the date follows.
    EXPECT_TRUE(f.round_start(kDay + 86400 - 30, true));
    // The clock is 30 s before midnight, so adding settling gives 00:00:30 and rounding gives
    // 00:01:00 of the next day. picker_seconds counts within one day, so the date has to be
    // carried along with it.
    EXPECT_EQ(f.shown_start(), int64_t(kDay) + 86400 + 60);
}

TEST_F(OperForms, CalibrationWaveformsAndDividers) {
    using W = calstart::Waveform;
    // For a sine, a frequency of 1 or more is a period in seconds: 200 gives 0.005 Hz. Below 1 it
    // stands for 2 - frequency in Hz, sent with bit 0x8000: -18 gives 20 Hz and 0x8014. The noise
    // waveforms show 125 / divider, so 5 gives 25.000. Duration is in minutes except for Step,
    // where it is already in seconds.
    struct Case {
        const char* what;
        bool newer;
        W wave;
        int frequency;
        int duration;
        uint16_t word, divider, seconds;
        const char* text;
    } cases[] = {
        {"sine 20 Hz", true, W::sine, -18, 1, 0, 0x8014, 60, "20.00"},
        {"sine 2 Hz", true, W::sine, 0, 1, 0, 0x8002, 60, "2.00"},
        {"sine 1 Hz", true, W::sine, 1, 1, 0, 0x0001, 60, "1.0000"},
        {"sine 200 s", true, W::sine, 200, 240, 0, 0x00C8, 14400, "0.00500"},
        {"negative step", true, W::step, 2, 14400, 0x0043, 1, 14400, "Negative"},
        {"positive step", true, W::step, 1, 30, 0x0003, 1, 30, "Positive"},
        {"red noise", false, W::red_noise, 5, 2, 1, 5, 120, "25.000"},
        {"random telegraph", false, W::random_telegraph, 100, 3, 4, 100, 180, "1.250"},
    };
    for (const Case& c : cases) {
        calstart::TCalibrationForm f;
        f.newer_model = c.newer;
        // The waveform is chosen before the frequency and duration are filled in, because choose()
        // may change the duration to suit the new waveform.
        f.choose(c.wave);
        f.frequency = c.frequency;
        f.duration = c.duration;
        EXPECT_EQ(f.frequency_text(), c.text) << c.what;
        const auto b = f.body(s, 0);
        // The body is read by word at fixed offsets: waveform at 4, duration in seconds at 8,
        // divider at 20. For a negative step, bit 0x0040 is added to the step's 0x0003.
        EXPECT_EQ(b[4] << 8 | b[5], c.word) << c.what;
        EXPECT_EQ(b[20] << 8 | b[21], c.divider) << c.what;
        EXPECT_EQ(b[8] << 8 | b[9], c.seconds) << c.what;
    }
    // The older model's sine stops at 1 Hz; Random Telegraph widens in expert mode.
    calstart::TCalibrationForm f;
    EXPECT_EQ(f.frequency_range().lo, 1);
    f.choose(W::random_telegraph);
    EXPECT_EQ(f.frequency_range().hi, 100);
    s.expert_mode = true;
    ASSERT_EQ(f.open(s, d, 0), "");
    // open() keeps the chosen waveform, and with expert mode on the divider's upper limit goes
    // from 100 to 255.
    EXPECT_EQ(f.frequency_range().hi, 255);
    // Leaving Step brings the duration back under 240 minutes.
    f.choose(W::step);
    f.duration = 14400;
    f.choose(W::sine);
    // 14400 was a number of seconds under Step and would be read as minutes under Sine, so it is
    // cut to 240 minutes, which is the same 14400 seconds.
    EXPECT_EQ(f.duration, 240);
    // The literal is split after \xB1 because the digit 5 would otherwise be read as part of the
    // hex escape.
    EXPECT_EQ(f.amplitude_text(), "-6dB (\xB1"
                                  "5.000V)");
    f.amplitude = 6;
    // Each amplitude step halves the voltage and takes off 6 dB. From 5 V at step 0, step 6 gives
    // 5 / 64 = 0.078 V and -6 * 7 = -42 dB.
    EXPECT_EQ(f.amplitude_text(), "-42dB (\xB1"
                                  "0.078V)");
}

TEST_F(OperForms, CalibrationRefusals) {
    // Older model with a special input selected: no dialog.
    calstart::TCalibrationForm f;
    s.global_programming_received[13] = 0x20;
    EXPECT_EQ(f.open(s, d, 0), "Calibration not allowed when special inputs are selected");
    d.newer_model = true;
    // The special input bit is still set, so it is the model alone that lets the form open now.
    EXPECT_EQ(f.open(s, d, 0), "");
    // A time-zone offset off the minute makes every start fail.
    set_datalogger_time(kDay);
    ASSERT_EQ(f.open(s, d, 30), "");
    // open() accepts the offset and the refusal comes from apply(). A start on a whole local
    // minute, shifted by 30 s, is not on a whole minute of the datalogger.
    EXPECT_FALSE(f.apply(ctx, 30));
    EXPECT_EQ(texts(), std::vector<std::string>{
                           "Calibrations must start at the beginning of a minute, Cancelled"});
    EXPECT_TRUE(sink.queued.empty());
    ASSERT_EQ(f.open(s, d, 3600), "");
    // An hour is a multiple of 60 s, so the shifted start stays on a whole minute and is accepted.
    EXPECT_TRUE(f.apply(ctx, 3600));
}

TEST_F(OperForms, CalibrationControlLines) {
    // Line 1 Sensor A Calibrate active high, line 2 Sensor B Capacitive
    // active low, line 3 idle marked 5V, line 4 Sensor A Lock active low.
    const uint32_t lines[8] = {0x101, 0x006, 0x100, 0x007};
    for (size_t i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            s.sensor_control_received[4 * i + size_t(k)] = uint8_t(lines[i] >> (24 - 8 * k));
    struct Case {
        const char* what;
        std::array<bool, 6> cal;
        calstart::Waveform wave;
        uint16_t mask;
    } cases[] = {
        {"nothing calibrated: resting levels", {}, calstart::Waveform::sine, 0x000E},
        {"sensor A", {true}, calstart::Waveform::sine, 0x000F},
        {"sensor B", {false, false, false, true}, calstart::Waveform::sine, 0x000C},
        {"both", {true, false, false, false, false, true}, calstart::Waveform::sine, 0x000D},
        {"timing test stays at rest",
         {true, false, false, true},
         calstart::Waveform::timing_test,
         0x000E},
    };
    for (const Case& c : cases) {
        calstart::TCalibrationForm f;
        f.newer_model = true;
        f.choose(c.wave);
        f.calibrate = c.cal;
        const auto b = f.body(s, 0);
        EXPECT_EQ(b[16] << 8 | b[17], c.mask) << c.what;
        if (c.wave == calstart::Waveform::timing_test) {
            // The timing test also drops the chosen channels from the body, so no channel is named
            // as calibrated while the lines rest.
            EXPECT_EQ(b[12] << 8 | b[13], 0);
        }
    }
}

} // namespace
