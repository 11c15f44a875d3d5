// The operator commands against the simulated datalogger through the real
// engine (fake clocks): what each dialog action puts on the wire as the
// datalogger records it, the acknowledgement's log line, and a calibration
// start proposed, moved on by the status blocks, sent and refused.
#include <functional>
#include <utility>

#include "brannox/opercmd/model/calstart.h"
#include "brannox/opercmd/model/opercmds.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// High byte first, the order in which the simulated datalogger records a body, so the two can be
// compared byte for byte.
std::vector<uint8_t> words(std::initializer_list<uint16_t> w) {
    std::vector<uint8_t> b;
    for (uint16_t v : w) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    return b;
}

// The general status reaches the calibration dialog while it shows.
class CalibrationHooks : public TEngineHooks {
  public:
    // Left empty until a test installs a callback. The hook below checks for that, since calling
    // an empty std::function throws.
    std::function<void(bool)> round;
    bool showing = false;
    // Tells the engine whether the calibration dialog is up. Turning showing off stops the start
    // time from being moved on, which a test needs once it has noted the time to be sent.
    bool window_showing(TWindow w) override { return w == TWindow::calibration_start && showing; }
    void round_calibration_start(bool force) override {
        if (round) round(force);
    }
};

class OperCommands : public SimEditorTest {
  protected:
    // The notifier answers "No" to the reboot question through the captured boxes.
    struct Case {
        const char* what;
        v610sim::Model model;
        std::vector<std::string> persona;
        bool expert;
        // Takes the context as an argument because restart() builds a new one between rows, and a
        // reference captured when the table was made would dangle.
        std::function<bool(TDeviceContext&)> act;
        int code;
        std::vector<uint8_t> body;
        const char* line;
    };

    // Replaces the whole session with one for another model and persona. The context and sink go
    // first, then the engine, and the simulator last, so nothing is left pointing at an object
    // already destroyed. The globals are initialised anew so that no state from the previous
    // datalogger shows through. sim is still null on the first call, hence the check.
    void restart(v610sim::Model model, const std::vector<std::string>& persona) {
        ctx.reset();
        sink.reset();
        e.reset();
        if (sim) sim->stop();
        sim.reset();
        init_globals(s, d);
        start(model, persona);
    }

    // The list is kept in the fixture so that the returned pointer outlives the call. It holds
    // until the next call replaces the list, and is null when the datalogger has recorded no
    // command.
    const v610sim::OperatorCommand* last_command() {
        ops = sim->operator_commands();
        return ops.empty() ? nullptr : &ops.back();
    }
    std::vector<v610sim::OperatorCommand> ops;
};

// A sensor control record of 32-bit line words (function | 0x100 active high).
std::string sensor_persona(std::initializer_list<uint32_t> lines) {
    std::string hex;
    // Eight hex digits and the terminating zero.
    char t[9];
    for (uint32_t w : lines) {
        // Padding to eight digits keeps every line at the same width, as the records follow each
        // other without a separator: {0x000, 0x007} gives "sensor 0 0000000000000007".
        std::snprintf(t, sizeof t, "%08X", w);
        hex += t;
    }
    return "sensor 0 " + hex;
}

TEST_F(OperCommands, EachActionPutsItsBodyOnTheWire) {
    using V = v610sim::Model;
    // The forms live outside the table and keep their fields from row to row. Some rows count on
    // what the row before them left, so the order of the table matters.
    opercmd::TSystemControl oper;
    opercmd::TVcoControl vco;
    opercmd::TPulseControl pulse;
    opercmd::TDeviceOptions options;
    opercmd::TCrellPower crell;
    opercmd::TDialOut dial;
    const std::string lines3 = sensor_persona({0x000, 0x007, 0x104});
    const Case cases[] = {
        {"coldstart",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             oper.open(c, false);
             oper.coldstart = true;
             // Setting the field is not enough: toggled() is what adds power on (0x0008) to
             // coldstart (0x0020), making the 0x0028 expected on the wire.
             oper.toggled(opercmd::TSystemControl::Box::coldstart, true);
             return oper.apply(c);
         },
         25,
         words({0x0028}),
         "Operation Set in V610"},
        {"processor reboot, auxiliary channel processor",
         V::V610,
         {"fixed 26 0200"},
         false,
         [&](TDeviceContext& c) {
             oper.open(c, false);
             EXPECT_TRUE(oper.processor_group && oper.acp);
             // Both boxes are set, yet 0x0040 alone is expected, so a box that is not shown must
             // add no flag of its own.
             oper.processor1 = oper.processor2 = true; // the second box is hidden
             return oper.apply(c);
         },
         25,
         words({0x0040}),
         "Operation Set in V610"},
        {"VCO manual 4095",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             vco.open(c);
             vco.automatic = false;
             // 4095 is 0x0FFF, the first word. The second word is 0 for manual and 1 for
             // automatic.
             vco.slider = 4095;
             return vco.apply(c);
         },
         33,
         words({0x0FFF, 0}),
         "VCO Set in V610"},
        // The acknowledged manual value is the status's value at once.
        {"VCO automatic sends the status value",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             vco.open(c);
             vco.automatic = true;
             // The slider's 7 must not reach the wire. The 0x0FFF expected is the value set by the
             // row before, which is still in the status because both rows share a session.
             vco.slider = 7;
             return vco.apply(c);
         },
         33,
         words({0x0FFF, 1}),
         "VCO Set in V610"},
        {"Sensor B Calibrate on line 3",
         V::V610,
         {lines3},
         false,
         [&](TDeviceContext& c) {
             pulse.open(c);
             EXPECT_EQ(pulse.items,
                       (std::vector<std::string>{"Sensor A Lock", "Sensor B Calibrate"}));
             pulse.selected = 1;
             return pulse.apply(c);
         },
         34,
         words({0x0006, 300}),
         "Sensor Control Line(s) pulsed"},
        {"sensor B one week off",
         V::V615,
         {lines3},
         true,
         [&](TDeviceContext& c) {
             pulse.open(c);
             EXPECT_TRUE(pulse.power_shown);
             // Choice 6 is one week. The last two words together are 0x00093A80 = 604800 seconds,
             // or 7 * 86400. No line is selected, so the mask stays at its resting 0x0002, and the
             // body has eight words here instead of two.
             pulse.power_b = 6;
             return pulse.apply(c);
         },
         34,
         words({0x0002, 300, 0, 2, 0, 0, 0x0009, 0x3A80}),
         "Sensor Control Line(s) pulsed"},
        {"lockout 100",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             crell.open(c);
             crell.action = opercmd::TCrellPower::Action::vacuum;
             crell.lockout = "100";
             return crell.apply(c);
         },
         89,
         words({0, 0x2064}),
         "Crell or DialOut Control Set"},
        {"lockout 4095",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             // The form is not opened again: the vacuum action chosen in the row before is still
             // set, and the lockout alone changes, giving 0x2000 + 0xFFF.
             crell.lockout = "4095";
             return crell.apply(c);
         },
         89,
         words({0, 0x2FFF}),
         "Crell or DialOut Control Set"},
        {"device options",
         V::V610,
         {},
         false,
         [&](TDeviceContext& c) {
             options.open(c);
             options.port = "12";
             // 513 is 0x0201, so its two bytes differ and a swapped byte order would show.
             options.option = "513";
             return options.apply(c);
         },
         55,
         words({12, 513}),
         "New Device Options sent to V610"},
        {"dial-out serial 2 hangup",
         V::V610,
         {"adv1 152 0002"},
         false,
         [&](TDeviceContext& c) {
             // The answer is false while the records have yet to be fetched. The control may be
             // opened once dialout_control_pending has cleared.
             EXPECT_FALSE(opercmd::request_dial_out_records(*e));
             // Each dialog asked for is taken as the main window's timer
             // takes it: only the dial-out control opens, after the last record.
             std::vector<DeferredDialog> opened;
             // Polled until the engine is idle and the request is done, for 60 seconds of the fake
             // clock at most.
             EXPECT_TRUE(run_until(
                 [&] {
                     if (d.deferred_dialog != DeferredDialog::none)
                         opened.push_back(std::exchange(d.deferred_dialog, DeferredDialog::none));
                     return idle() && !d.dialout_control_pending;
                 },
                 60));
             EXPECT_EQ(opened, std::vector<DeferredDialog>{DeferredDialog::dial_out_control});
             dial.open(c);
             EXPECT_EQ(dial.enabled, (std::array<bool, 2>{false, true}));
             EXPECT_TRUE(dial.serial2) << "the first enabled interface is chosen";
             // Hangup is 0x4000 in the second word, and the first word names the interface, 6 for
             // the serial 2 chosen by open().
             dial.hangup = true;
             return dial.apply(c);
         },
         89,
         words({6, 0x4000}),
         "Crell or DialOut Control Set"},
    };
    V model = V::V610;
    // No row uses this persona, so the first row is certain to start a session.
    std::vector<std::string> persona = {"-"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Rows with the same model and persona run on in one session. This saves a restart, and
        // the rows that build on the one before them need it.
        if (k.model != model || k.persona != persona) {
            model = k.model;
            persona = k.persona;
            restart(model, persona);
        }
        // Set after a possible restart, which initialises the globals again.
        s.expert_mode = k.expert;
        // The log runs on through a session and two rows may expect the same text, so the line
        // must be counted before the action and once more after it. The count is taken after a
        // restart, because the log belongs to the engine.
        const int lines_before = e->log.count(k.line);
        ASSERT_TRUE(k.act(*ctx));
        // Gives the command and its acknowledgement time to pass before the simulator and the log
        // are read.
        settle();
        const v610sim::OperatorCommand* op = last_command();
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->code, k.code);
        EXPECT_EQ(op->body, k.body);
        EXPECT_EQ(e->log.count(k.line), lines_before + 1);
    }
}

TEST_F(OperCommands, RefusedFieldsSendNothing) {
    start();
    opercmd::TCrellPower crell;
    opercmd::TDeviceOptions options;
    crell.open(*ctx);
    // Chosen once for both lockout rows, as a refused apply() leaves the action as it was.
    crell.action = opercmd::TCrellPower::Action::vacuum;
    struct Case {
        std::function<bool()> act;
        const char* message;
    } cases[] = {
        {[&] { return crell.lockout = "99", crell.apply(*ctx); },
         "Lockout must be between 100 and 4095, Cancelled"},
        {[&] { return crell.lockout = "4096", crell.apply(*ctx); },
         "Lockout must be between 100 and 4095, Cancelled"},
        {[&] { return options.port = "0", options.apply(*ctx); }, "Bad Device Port, Cancelled"},
        {[&] { return options.port = "256", options.apply(*ctx); }, "Bad Device Port, Cancelled"},
    };
    for (const Case& c : cases) {
        boxes->clear();
        EXPECT_FALSE(c.act());
        settle();
        // With the boxes cleared per row, this also shows that each refusal is told in a single
        // message.
        EXPECT_EQ(boxes->texts(), std::vector<std::string>{c.message});
    }
    // Checked after the last row, so it covers all four refusals: none of them reached the
    // datalogger.
    EXPECT_TRUE(sim->operator_commands().empty());
}

TEST_F(OperCommands, RebootWithUnsavedChangesAsksAndStillReboots) {
    start();
    s.config_unsaved = true;
    // Cancel answers the question about saving and does not call off the reboot.
    boxes->answer_next(platform::MsgResult::cancel);
    opercmd::TSystemControl oper;
    oper.open(*ctx, true);
    ASSERT_TRUE(oper.apply(*ctx));
    settle();
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Unwritten Config. Changes, OK to Save before re-boot?"});
    auto ops = sim->operator_commands();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().code, 25);
    // Reboot alone: with the save accepted, bit 0x0001 would be set as well.
    EXPECT_EQ(ops.back().body, words({0x0002}));
    EXPECT_TRUE(logged("Operation Set in V610"));
    // The flag is cleared even though nothing was saved, so another reboot does not ask the same
    // question again.
    EXPECT_FALSE(s.config_unsaved);
}

TEST_F(OperCommands, CalibrationStartedOnAWholeMinute) {
    CalibrationHooks cal_hooks;
    // Set before start(), so that the session runs with these hooks from the beginning.
    custom_hooks = &cal_hooks;
    // Line 4 (CALEN-A) is the calibration enable of sensor A, active high.
    start(v610sim::Model::V615, {sensor_persona({0, 0, 0, 0x101})});
    s.expert_mode = true;
    calstart::TCalibrationForm f;
    // The fields are filled in before open(), which keeps them: the body expected below carries
    // these same values. Duration, settling and trailer are in minutes here and go out in seconds.
    f.amplitude = 2;
    f.duration = 5;
    f.settling = 1;
    f.trailer = 2;
    f.frequency = 10;
    f.calibrate = {true};
    f.monitor = {true, true};
    ASSERT_EQ(f.open(s, d, 0), "");
    // Stands in for the dialog: on each general status the form compares its start with the clock
    // just received. The callback is in place before showing is turned on.
    cal_hooks.round = [&](bool force) {
        f.round_start(calstart::local_datalogger_time(s, 0), force);
    };
    cal_hooks.showing = true;
    // The proposal is the next whole minute after the clock plus settling;
    // the status blocks move it on while the dialog waits.
    const int64_t first = f.shown_start();
    EXPECT_EQ(first % 60, 0);
    // One minute of settling has to fit between the clock and the start, so the proposal lies at
    // least 60 s ahead.
    EXPECT_GE(first, int64_t(sim->datalogger_time()) + 60);
    // 90 seconds are enough for the clock to pass one minute boundary, whatever second the
    // proposal was made in.
    ASSERT_TRUE(run_until([&] { return f.shown_start() > first; }, 90));
    EXPECT_EQ(f.shown_start(), first + 60);
    // Turned off before the time is read, so that no later status block moves the start away from
    // the value compared with the body.
    cal_hooks.showing = false;
    const int64_t start_at = f.shown_start();
    ASSERT_TRUE(f.apply(*ctx, 0));
    settle();
    EXPECT_TRUE(logged("Calibration Start sent to V610"));
    // The 36 bytes in order: the start in four bytes, nine words from waveform to divider, two
    // zero bytes, and a twelve-character text padded with spaces. All numbers go high byte first.
    // 5 minutes are 300 s, or 0x012C, and the frequency of 10 is sent as the divider 0x000A.
    const std::vector<uint8_t> golden = {uint8_t(start_at >> 24),
                                         uint8_t(start_at >> 16),
                                         uint8_t(start_at >> 8),
                                         uint8_t(start_at),
                                         0,
                                         0, // sine
                                         0,
                                         2, // amplitude step
                                         0x01,
                                         0x2C, // 5 minutes
                                         0x00,
                                         0x3C, // settling 60 s
                                         0x00,
                                         0x01, // calibrate channel 1
                                         0x00,
                                         0x78, // trailer 120 s
                                         0x00,
                                         0x08, // line 4 at its active level
                                         0x00,
                                         0x03, // monitor channels 1 and 2
                                         0x00,
                                         0x0A, // divider
                                         0,
                                         0,
                                         'R',
                                         'E',
                                         'S',
                                         'I',
                                         'S',
                                         'T',
                                         'I',
                                         'V',
                                         'E',
                                         ' ',
                                         ' ',
                                         ' '};
    auto ops = sim->operator_commands();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().code, 35);
    EXPECT_EQ(ops.back().body, golden);
    const auto events = sim->events();
    // The simulator's own event shows that it read the same start time out of the body, not merely
    // that the bytes arrived.
    EXPECT_NE(std::find(events.begin(), events.end(), "calibration at " + std::to_string(start_at)),
              events.end());
    // A second start while this one is pending is refused by the datalogger.
    f.round_start(calstart::local_datalogger_time(s, 0), true);
    // The form accepts this start and apply() returns true. The refusal comes from the datalogger
    // and shows as a log line, not as a message box.
    ASSERT_TRUE(f.apply(*ctx, 0));
    settle();
    EXPECT_TRUE(logged("ERROR: Calibration in Progress"));
    // The general status reports the calibration from its start; the stop ends it.
    ASSERT_TRUE(run_until([&] { return be16(s.general_status.data() + 34) == 1; },
                          double(start_at - int64_t(sim->datalogger_time())) + 30));
    // The stop has no form here and is queued on the engine directly. By now the wait above has
    // seen the calibration begin, so there is something to stop.
    ASSERT_TRUE(e->queue_command(code_byte(TCommandCode::stop_calibration), 0));
    settle();
    EXPECT_TRUE(logged("Calibration Stop sent to V610"));
    // The word at offset 34 of the general status is 1 while the calibration runs and returns to 0
    // after the stop. It changes with a later status block, not with the acknowledgement, hence
    // the wait.
    ASSERT_TRUE(run_until([&] { return be16(s.general_status.data() + 34) == 0; }, 30));
}

} // namespace
