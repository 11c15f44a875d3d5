// The scheduling form model with a time-zone offset: what Add accepts, the
// grid's state and times, the deletions, the warnings of Apply by the
// shifted times, a count the record cannot hold, and the firmware check.
#include "brannox/devicedlg/schedform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

using namespace sched;

// Tests the scheduling form on a 444-byte record whose times are the datalogger's seconds, while
// the user sees them this many seconds later. record() builds the bytes, show_schedules loads them
// into the form, and adding or deleting then changes the windows in the record at once. The number
// of windows is kept in the form until Apply, which may warn first and then queues the record
// under code 84. A new record therefore has to be shown before its count is used.
constexpr int32_t kOffset = 3600;
constexpr uint32_t kNow = 800000000; // the datalogger's seconds

class SchedForm : public FormTest {
  protected:
    TSchedulesForm form;

    void SetUp() override {
        FormTest::SetUp();
        // Fixed formats make the grid's texts comparable; "nn" stands for the minutes.
        s.dateformat = "yyyy-mm-dd";
        s.timeformat = "HH:nn:ss";
        // The datalogger's clock is read from byte 8 of the general status. The pickers, the
        // states and the warnings all measure from it.
        put_be32(s.general_status.data() + 8, kNow);
    }
    // A count of -1 stands for the number of windows given. Other values go into the header
    // unchanged, which lets a test claim more windows than the record holds.
    void record(uint16_t functions, const std::vector<TScheduleWindow>& windows, int count = -1) {
        d.schedules.fill(0);
        put_be16(d.schedules.data() + kFunctions, functions);
        put_be16(d.schedules.data() + kCount, uint16_t(count < 0 ? int(windows.size()) : count));
        // Four header bytes and 55 windows of 8 bytes fill the 444 bytes exactly; a 56th window
        // would be written past the end.
        for (size_t i = 0; i < windows.size() && i < 55; ++i) {
            put_be32(d.schedules.data() + kWindows + 8 * i, windows[i].start);
            put_be32(d.schedules.data() + kWindows + 8 * i + 4, windows[i].stop);
        }
    }
    TScheduleRecord stored() const { return decode_schedules(d.schedules.data(), 444); }
    std::vector<std::string> statuses() const {
        std::vector<std::string> v;
        for (const auto& r : form.rows(ctx, kOffset))
            v.push_back(r.status);
        return v;
    }
};

TEST_F(SchedForm, AddTakesLocalTimesMinusTheOffsetAndRefusesAnEmptyWindow) {
    record(0, {});
    form.show_schedules(ctx, kOffset);
    // The pickers open on now (local) and a minute later.
    EXPECT_EQ(form.start_time, double(kNow + kOffset));
    EXPECT_EQ(form.stop_time, double(kNow + kOffset + 60));
    form.start_time = kNow + 1000.0;
    // Equal times make an empty window, which is refused like a reversed one. One second of
    // length, as tried last, is enough.
    form.stop_time = kNow + 1000.0;
    EXPECT_FALSE(form.add(ctx, kOffset));
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Start Time after or the same as Stop Time, Cancelled"});
    form.stop_time = kNow + 999.0;
    EXPECT_FALSE(form.add(ctx, kOffset));
    form.stop_time = kNow + 1001.0;
    EXPECT_TRUE(form.add(ctx, kOffset));
    EXPECT_EQ(form.count, 1);
    // The record changes at once; its count waits for Apply.
    const uint8_t* w = d.schedules.data() + kWindows;
    // The picker's kNow + 1000 is local time, so 1000 - 3600 leaves a start 2600 seconds before
    // the datalogger's now. Add accepts it, so a window in the past is no reason for refusal.
    EXPECT_EQ(be32(w), kNow + 1000 - kOffset);
    EXPECT_EQ(be32(w + 4), kNow + 1001 - kOffset);
    EXPECT_EQ(be16(d.schedules.data() + kCount), 0);
    EXPECT_TRUE(sink.queued.empty());
}

TEST_F(SchedForm, The56thWindowIsRefused) {
    std::vector<TScheduleWindow> full;
    for (uint32_t i = 0; i < 55; ++i)
        full.push_back({kNow + 100 * i, kNow + 100 * i + 50});
    record(0, full);
    form.show_schedules(ctx, kOffset);
    EXPECT_EQ(form.count, 55);
    // The pickers still hold the valid minute set by the opening, so only the number of windows
    // can cause the refusal.
    EXPECT_FALSE(form.add(ctx, kOffset));
    EXPECT_EQ(texts(), std::vector<std::string>{"Maximum Schedules Exceeded, Cancelled"});
    EXPECT_EQ(form.count, 55);
}

TEST_F(SchedForm, TheGridShowsShiftedTimesAndStates) {
    // The state compares stop + offset with now + offset.
    record(1, {{kNow - 7200, kNow - 1}, {kNow - 100, kNow + 1}, {kNow + 10, kNow + 20}});
    form.show_schedules(ctx, kOffset);
    const auto rows = form.rows(ctx, kOffset);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Expired", "Active", "Active"}));
    // 800000000 s after 2000-01-01 is 2025-05-08 06:13:20; shown an hour later.
    EXPECT_EQ(rows[2].start, "2025-05-08 07:13:30");
    EXPECT_EQ(rows[2].stop, "2025-05-08 07:13:40");
    // The duration is in seconds, -1 - (-7200) = 7199, and the offset cancels out.
    EXPECT_EQ(rows[0].duration, "7199");
    EXPECT_EQ(form.caption, "STN Scheduling");
    EXPECT_TRUE(form.main_power);
    EXPECT_FALSE(form.analog_power);
}

TEST_F(SchedForm, DeletionsKeepTheOrderOfTheRest) {
    // The first and third windows are expired; the third stops exactly at now, which already
    // counts. The other three must close the gaps and keep their order.
    const std::vector<TScheduleWindow> w = {{kNow - 50, kNow - 10},
                                            {kNow + 1, kNow + 2},
                                            {kNow - 30, kNow},
                                            {kNow + 5, kNow + 6},
                                            {kNow + 7, kNow + 8}};
    record(0, w);
    form.show_schedules(ctx, kOffset);
    form.delete_expired(ctx, kOffset);
    ASSERT_EQ(form.count, 3);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Active", "Active", "Active"}));
    EXPECT_EQ(be32(d.schedules.data() + kWindows), kNow + 1);
    EXPECT_EQ(be32(d.schedules.data() + kWindows + 8), kNow + 5);
    EXPECT_EQ(be32(d.schedules.data() + kWindows + 16), kNow + 7);
    // A selection from the header or past the last row does nothing.
    form.delete_selected(ctx, 0, 1);
    // Rows count from 1 below the header. With three rows left, 2 to 4 runs past the end, and the
    // whole request is ignored, not cut down to rows 2 and 3.
    form.delete_selected(ctx, 2, 4);
    EXPECT_EQ(form.count, 3);
    form.delete_selected(ctx, 2, 2);
    ASSERT_EQ(form.count, 2);
    EXPECT_EQ(be32(d.schedules.data() + kWindows + 8), kNow + 7);
    form.delete_all();
    EXPECT_EQ(form.count, 0);
    EXPECT_TRUE(form.rows(ctx, kOffset).empty());
}

TEST_F(SchedForm, CancelKeepsTheDeletionsUntilTheNextReading) {
    record(0, {{kNow - 50, kNow - 10}, {kNow + 1, kNow + 2}});
    form.show_schedules(ctx, kOffset);
    form.delete_expired(ctx, kOffset);
    // Cancel only hides the window. The deletion was made in the record itself, so the first slot
    // still holds the window that moved up.
    form.cancel();
    EXPECT_FALSE(form.showing);
    EXPECT_TRUE(sink.queued.empty());
    EXPECT_EQ(be32(d.schedules.data() + kWindows), kNow + 1);
    // The next reading replaces the record and the window shows it again.
    record(0, {{kNow - 50, kNow - 10}, {kNow + 1, kNow + 2}});
    form.show_schedules(ctx, kOffset);
    EXPECT_EQ(form.count, 2);
}

TEST_F(SchedForm, MainPowerWarnsByTheShiftedTimeOfTheFirstWindow) {
    struct Case {
        const char* what;
        std::vector<TScheduleWindow> windows;
        std::vector<std::string> texts;
    };
    // The first row lists its earliest window last, so the smallest start counts and not the first
    // slot; at 90 seconds no waiting time is mentioned. The expected figures fit a wait counted
    // one minute short: 600 s leaves 540 s, or 9.0 minutes, and 7200 s leaves 7140 s, or 1.98
    // hours, printed as 2.0.
    const Case cases[] = {
        {"first window in 90 s",
         {{kNow + 3600, kNow + 7200}, {kNow + 90, kNow + 200}},
         {"Save to EEPROM to turn off power"}},
        {"first window in 2 h",
         {{kNow + 7200, kNow + 9000}},
         {"The power to V610 will be shut off for about 2.0 hours before the first schedule.",
          "Save to EEPROM to turn off power"}},
        {"first window in 10 min",
         {{kNow + 600, kNow + 900}},
         {"The power to V610 will be shut off for about 9.0 minutes before the first schedule.",
          "Save to EEPROM to turn off power"}},
        {"no windows",
         {},
         {"There are no schedules, power would be shut off on the V610  until manually activated.",
          "Save to EEPROM to turn off power"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        sink.queued.clear();
        record(kMainPower, c.windows);
        // Each row starts with a hidden window, whatever the row before left.
        form.showing = false;
        form.show_schedules(ctx, kOffset);
        EXPECT_TRUE(form.apply(ctx, kOffset));
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(codes(), std::vector<int>{84});
    }
}

TEST_F(SchedForm, CancelInAWarningSendsNothingAndKeepsTheWindow) {
    struct Case {
        uint16_t functions;
        std::string text;
    };
    // One warning is expected per row. When analog power and acquisition are both scheduled, the
    // analog text alone appears.
    const Case cases[] = {
        {kMainPower,
         "There are no schedules, power would be shut off on the V610  until manually activated."},
        {kAnalogPower | kAcquisition, "There are no schedules, analog power would be shut off on "
                                      "the V610  until manually activated."},
        {kAcquisition,
         "There are no schedules, acquisition would be shut off on the V610  until manually "
         "activated."},
    };
    for (const auto& c : cases) {
        boxes->clear();
        record(c.functions, {});
        form.show_schedules(ctx, kOffset);
        // The answer is queued before Apply because the warning takes it while the call is still
        // running.
        boxes->answer_next(platform::MsgResult::cancel);
        EXPECT_FALSE(form.apply(ctx, kOffset));
        EXPECT_TRUE(form.showing);
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(boxes->messages()[0].kind, platform::MsgKind::warning);
        EXPECT_TRUE(sink.queued.empty());
    }
}

TEST_F(SchedForm, ACountBeyondTheRecordIsShownAndSentAs55AndLogged) {
    std::vector<TScheduleWindow> full;
    for (uint32_t i = 0; i < 55; ++i)
        full.push_back({kNow + 100 * i, kNow + 100 * i + 50});
    // The header claims 60 windows while the bytes hold 55.
    record(kAcquisition, full, 60);
    form.show_schedules(ctx, kOffset);
    EXPECT_EQ(form.count, 55);
    EXPECT_EQ(form.rows(ctx, kOffset).size(), 55u);
    // The record has been shown and its rows listed, yet one line is logged. It names the count as
    // found, not the limited one.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("60"), std::string::npos);
    EXPECT_TRUE(form.apply(ctx, kOffset));
    ASSERT_EQ(codes(), std::vector<int>{84});
    EXPECT_EQ(be16(sink.queued[0].body.data() + kCount), 55);
    EXPECT_EQ(be16(sink.queued[0].body.data() + kFunctions), kAcquisition);
    EXPECT_EQ(sink.queued[0].body.size(), 444u);
}

TEST_F(SchedForm, TheFirmwareCheckAsksOnlyWhenAFunctionIsScheduled) {
    struct Case {
        const char* what;
        uint16_t functions;
        platform::MsgResult answer;
        bool post_flash;
        std::vector<std::string> texts;
        std::vector<int> codes;
        int reboots;
    };
    const std::string q = "There are schedules configured, erase them?";
    // 0xFFF8 sets every bit except the lowest three, so bits outside the functions do not raise
    // the question. Without a question the reboot depends on post_flash alone; answering yes sends
    // the erased record and does not reboot.
    const Case cases[] = {
        {"no function bit", 0xFFF8, platform::MsgResult::yes, true, {}, {}, 1},
        {"no function bit, no flash", 0, platform::MsgResult::yes, false, {}, {}, 0},
        {"yes erases", kAnalogPower, platform::MsgResult::yes, true, {q}, {84}, 0},
        {"no goes to the reboot", kMainPower, platform::MsgResult::no, true, {q}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old capture is destroyed first. Assigning directly would build the new one while the
        // old still existed, as make_unique runs before the assignment.
        boxes.reset();
        boxes = std::make_unique<platform::MessageCapture>();
        sink.queued.clear();
        // Every row has a window, so the rows without a question show that windows alone do not
        // cause it.
        record(c.functions, {{1, 2}});
        d.schedule_check_pending = true;
        // Queued only where a question is expected, so no unused answer is left waiting.
        if (!c.texts.empty()) boxes->answer_next(c.answer);
        int reboots = 0;
        offer_schedule_erase(ctx, c.post_flash, [&] { ++reboots; });
        EXPECT_FALSE(d.schedule_check_pending);
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(reboots, c.reboots);
        if (!c.codes.empty()) {
            // Erasing sends a whole record of zeros: no functions, no count and no windows.
            EXPECT_EQ(sink.queued[0].body, std::vector<uint8_t>(444, 0));
        }
    }
}

TEST_F(SchedForm, ShortOrOverlongRecordsDecodeWithinTheirBytes) {
    // Fourteen bytes: functions 7, count 3, one full window from 1 to 2, and two bytes too few for
    // another. The count is reported as stored, so callers must go by the size of the window list.
    std::vector<uint8_t> b = {0, 7, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
    auto r = decode_schedules(b.data(), b.size());
    EXPECT_EQ(r.functions, 7);
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(r.windows.size(), 1u);
    EXPECT_EQ(r.windows[0].stop, 2u);
    // Three bytes do not even fill the four-byte header, so the result has no windows.
    EXPECT_TRUE(decode_schedules(b.data(), 3).windows.empty());
}

} // namespace
