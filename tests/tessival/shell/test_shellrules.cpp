// The main window's rules without its widgets: the switches, the titles, the
// File menu, the log check, the message list's copy and delayed scrolling,
// the deferred-action dispatcher and the list cache.
#include <gtest/gtest.h>

#include "common/version.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/deferred.h"
#include "tessival/data/listcache.h"
#include "tessival/data/shell.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// These cases build fresh globals, call one rule and compare its result or the fields it changed,
// mostly from tables of inputs. Rules that touch files get a scratch directory from TShellFixture.
// Actions that would open windows or start transfers go through callbacks held in the globals, and
// TDispatchFixture replaces those with lambdas that append to a trail, so both the order and the
// number of calls can be compared. A deferred action takes two steps: defer_action stores the
// request and starts the timer, and run_deferred_action stands for the tick that carries it out.
TEST(StartupOptions, SwitchesWithoutRegardToCase) {
    // The returned preset is the first argument in upper case, even when it is a switch: {"-d",
    // "-X"} gives "-D". -X turns on both flags and -D just the delete flag, at whatever position
    // they stand. Run together as -XD they match neither.
    struct {
        std::vector<std::string> args;
        bool timing, del;
        const char* preset;
    } cases[] = {
        {{}, false, false, ""},
        {{"-x"}, true, true, "-X"},
        {{"mylib", "-D"}, false, true, "MYLIB"},
        {{"-d", "-X"}, true, true, "-D"},
        {{"-XD"}, false, false, "-XD"},
    };
    for (const auto& c : cases) {
        TShellFixture fx;
        // A count other than 0 beforehand makes the reset visible.
        fx.g.message_count = 7;
        EXPECT_EQ(read_startup_options(fx.g, c.args), c.preset);
        EXPECT_EQ(fx.g.expert_timing, c.timing);
        EXPECT_EQ(fx.g.expert_delete, c.del);
        EXPECT_EQ(fx.g.message_count, 0);
    }
    // -WD= names the program directory, its case kept.
    TShellFixture fx;
    // The test itself does not create this directory; the last check finds it there after the
    // call.
    const std::string wd = fx.dir.sub("Mixed/Case");
    read_startup_options(fx.g, {"-wd=" + wd});
    EXPECT_EQ(fx.g.base_dir, wd);
    EXPECT_TRUE(fs::is_directory(wd));
}

TEST(Titles, EachDataSourceHasItsCaption) {
    // The nodes and the station are declared ahead of the table because its rows hold pointers to
    // them.
    TDataSetNode a, b;
    a.file_name = "A.IDX";
    b.file_name = "B.IDX";
    TRetrievalStation dev;
    dev.name = "ABC_2";
    struct {
        const char* mode;
        int port;
        bool halvenor, dataset;
        std::vector<TDataSetNode*> active;
        TRetrievalStation* device;
        const char* caption;
        bool data_source;
    } cases[] = {
        {"station library",
         2,
         true,
         false,
         {},
         nullptr,
         "Tessival - LIB - Data 2 - Halvenor Mode",
         true},
        {"one DataSet", 0, false, true, {&a}, nullptr, "Tessival - LIB - DataSet A.IDX", true},
        {"several",
         0,
         false,
         true,
         {&a, &b},
         nullptr,
         "Tessival - LIB - Multiple DataSet Mode",
         true},
        {"device", 2, false, false, {}, &dev, "Tessival - LIB - Data 2 - Orvanta to ABC_2", true},
        {"none",
         0,
         false,
         false,
         {},
         nullptr,
         "Tessival - LIB - Select a DataSet or Orvanta",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TViewerGlobals g;
        g.library_name = "LIB";
        g.data_port = c.port;
        g.halvenor_mode = c.halvenor;
        g.dataset_mode = c.dataset;
        g.active_datasets = c.active;
        g.current_device_station = c.device;
        const TTitles t = window_titles(g);
        EXPECT_EQ(t.caption, c.caption);
        // Unlike the caption, the application title is the same in every mode.
        EXPECT_EQ(t.app_title, "Tess LIB");
        EXPECT_EQ(t.data_source, c.data_source);
    }
    TViewerGlobals g;
    g.library_name = "ABC";
    // Without a data port the title is the plain program name; with one it becomes the library
    // name and the port.
    EXPECT_EQ(startup_app_title(g), "Tessival");
    g.data_port = 3;
    EXPECT_EQ(startup_app_title(g), "ABC-Data3");
}

TEST(PlotPercent, StepsOfFiveFromTenToNinetyFive) {
    // The rows at 95 going up and 10 going down show the value staying at its limit.
    struct Case {
        int from;
        bool up;
        int to;
    } cases[] = {{60, true, 65},  {60, false, 55}, {90, true, 95}, {95, true, 95},
                 {15, false, 10}, {10, false, 10}, {10, true, 15}};
    for (const Case& c : cases)
        EXPECT_EQ(step_plot_percent(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
}

TEST(AboutVersion, MajorMinorReleaseThenBuild) {
    // The first three numbers are joined by dots and the fourth follows the word Build; a release
    // of 0 is still printed, as in the next line.
    EXPECT_EQ(dotted_version_text(1, 2, 3, 4), "1.2.3 Build 4");
    EXPECT_EQ(dotted_version_text(1, 58, 0, 1207), "1.58.0 Build 1207");
}

TEST(FileMenu, DataSourceItemsOnlyWhileNoViewIsOpen) {
    TViewerGlobals g;
    TOpenWindowCounts none, plot, choosing;
    plot.plots = 1;
    // A selection on show blocks the data items just as an open plot does.
    choosing.selection_showing = true;
    EXPECT_TRUE(file_menu_items(g, none).data_items);
    EXPECT_FALSE(file_menu_items(g, none).delete_old);
    EXPECT_FALSE(file_menu_items(g, plot).data_items);
    EXPECT_FALSE(file_menu_items(g, choosing).data_items);
    // Halvenor mode swaps the two groups: the data items go off and delete_old comes on, though an
    // open plot still switches delete_old off.
    g.halvenor_mode = true;
    EXPECT_FALSE(file_menu_items(g, none).data_items);
    EXPECT_TRUE(file_menu_items(g, none).delete_old);
    EXPECT_FALSE(file_menu_items(g, plot).delete_old);
}

TEST(LogCheck, StationLibraryLogFilesNumberedOneTo99) {
    EXPECT_EQ(first_number_in_text("MSGLOG12"), 12);
    // Reading stops at the first character after the first run of digits, so the 2 is not added to
    // the 1. Text without digits gives 0.
    EXPECT_EQ(first_number_in_text("A1B2"), 1);
    EXPECT_EQ(first_number_in_text("none"), 0);
    // The unavailable rows cover numbers outside the range (0 and 100), a name with an extension,
    // another log's prefix and an empty folder.
    struct {
        std::vector<std::string> files;
        bool available;
    } cases[] = {
        {{"MSGLOG1", "MSGLOG100"}, true},
        {{"MSGLOG100"}, false},
        {{"MSGLOG0", "MSGLOG5.BAK", "DETLOG3"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        TShellFixture fx;
        fx.g.halvenor_mode = true;
        fx.g.logs_dir = fx.dir.sub("LOGS/");
        fs::create_directories(fx.g.logs_dir);
        for (const auto& f : c.files)
            fx.dir.write("LOGS/" + f, "x");
        EXPECT_EQ(log_available(fx.g, TViewKind::Messages), c.available);
        // The first row is the one with two files and a log available, so bit 1 is expected there
        // and nowhere else.
        EXPECT_EQ(fx.g.msglog_numbers.test(1), c.files.size() == 2 && c.available);
        EXPECT_FALSE(fx.g.msglog_numbers.test(100));
    }
    EXPECT_EQ(no_log_message(TViewKind::Events), "No Event Log Available");
    EXPECT_EQ(no_log_message(TViewKind::Calibrations), "No Calibration Log Available");
    // Device mode: always there.
    TViewerGlobals g;
    g.device_mode = true;
    EXPECT_TRUE(log_available(g, TViewKind::Timing));
}

TEST(LogCheck, DataSetsOfferTheLogsTheyHold) {
    TShellFixture fx;
    fx.g.data_dir = fx.dir.sub("DATASETS/");
    fs::create_directories(fx.g.data_dir);
    tesstest::TCraft c;
    c.start = 86400 * 100;
    auto wave = tesstest::craft_record(c, tesstest::ramp(0, 10));
    // Crafted with no samples, then patched below into a text record. In the miniSEED fixed
    // header, byte 13 starts the two location characters and the three of the channel, byte 30
    // holds the sample count and byte 44 the offset of the data. So the location is blank, the
    // channel is LOG, and the 5 characters of "hello" start at byte 56.
    auto log = tesstest::craft_record(c, {});
    std::memcpy(log.data() + 13, "  LOG", 5);
    put_be16(log.data() + 30, 5);
    put_be16(log.data() + 44, 56);
    std::memcpy(log.data() + 56, "hello", 5);
    tesstest::write_file(fx.dir.sub("w.msd"), {wave, log});
    ASSERT_TRUE(build_dataset(fx.g, "W.IDX", {fx.dir.sub("w.msd")}));
    // Building the DataSet must also have made it the active one, because the checks below index
    // active_datasets[0].
    ASSERT_TRUE(fx.g.dataset_mode);
    EXPECT_TRUE(log_available(fx.g, TViewKind::Messages));
    EXPECT_GT(fx.g.active_datasets[0]->message_channel, 0); // the LOG channel follows BHZ
    EXPECT_FALSE(log_available(fx.g, TViewKind::Timing));
    // A channel that the DataSet lacks is marked with -1, not 0, so 0 stays free as a channel
    // number.
    EXPECT_EQ(fx.g.active_datasets[0]->timing_channel, -1);
    EXPECT_FALSE(log_available(fx.g, TViewKind::Events));
}

TEST(MessageList, LogFileLinesAndDelayedScrolling) {
    TShellFixture fx;
    fx.g.library_dir = fx.dir.sub("LIB/");
    fs::create_directories(fx.g.library_dir);
    // Earlier contents are put there first, to show that create_log_file replaces the file instead
    // of appending to it.
    fx.dir.write("LIB/tessival.log", "old contents\r\n");
    // An empty string means success; on failure the returned text is the message to show.
    ASSERT_EQ(create_log_file(fx.g), "");
    add_log_line(fx.g, "first");
    add_log_line(fx.g, "second");
    EXPECT_EQ(fx.dir.read("LIB/tessival.log"), "first\r\nsecond\r\n"); // created afresh
    EXPECT_EQ(fx.g.message_count, 2);
    EXPECT_EQ(fx.log, (std::vector<std::string>{"first", "second"}));
    close_log_file(fx.g);
    // With the log closed the file stays as it was, but the line still starts the scroll countdown
    // tested next.
    add_log_line(fx.g, "third");
    EXPECT_EQ(fx.dir.read("LIB/tessival.log"), "first\r\nsecond\r\n");
    // The list scrolls on the third tick after the last line, not earlier.
    std::vector<bool> ticks;
    // Five ticks are taken so that the last two show the countdown firing once and then staying
    // quiet.
    for (int k = 0; k < 5; ++k)
        ticks.push_back(tick_scroll_countdown(fx.g));
    EXPECT_EQ(ticks, (std::vector<bool>{false, false, true, false, false}));
    // A folder that cannot hold the file: logging stays off.
    fx.g.library_dir = fx.dir.sub("NONE/");
    EXPECT_EQ(create_log_file(fx.g),
              "Could not create logfile : " + fx.dir.sub("NONE/tessival.log"));
    EXPECT_FALSE(fx.g.log_open);
    // With the last argument false just the marked lines are copied; with true every line is,
    // though none is marked. Each copied line ends in CRLF, the last one included.
    EXPECT_EQ(copy_text({"a", "b", "c"}, {false, true, true}, false), "b\r\nc\r\n");
    EXPECT_EQ(copy_text({"a", "b"}, {false, false}, true), "a\r\nb\r\n");
}

// The deferred-action dispatcher: what each code runs, and the timer.
struct TDispatchFixture {
    TViewerGlobals g;
    std::vector<std::string> trail;
    // The lambdas capture this fixture's address, so it must stay where it was built: a copy would
    // still record into the trail of the first.
    TDispatchFixture() {
        g.enable_callback_timer = [this](bool on) {
            trail.push_back(on ? "timer on" : "timer off");
        };
        TViewServices& v = g.views;
        v.select_day = [this](int f, TViewKind k) {
            trail.push_back("select_day " + std::to_string(f) + " " + std::to_string(int(k)));
        };
        v.select_hours = [this](int f) { trail.push_back("select_hours " + std::to_string(f)); };
        v.select_blockette_hours = [this](int f) {
            trail.push_back("select_blockette_hours " + std::to_string(f));
        };
        v.start_transfer = [this](int kind, int flag, const std::string& text) {
            trail.push_back("start_transfer " + std::to_string(kind) + " " + std::to_string(flag) +
                            " [" + text + "]");
        };
        v.open_plot_window = [this] { trail.push_back("open_plot_window"); };
        // The flag is looked up when the callback runs, so a case can set it after the fixture is
        // built.
        v.camera_transfer = [this] { return camera; };
        v.show_camera_viewer = [this] { trail.push_back("show_camera_viewer"); };
        v.finish_opaque_transfer = [this] { trail.push_back("finish_opaque_transfer"); };
        v.handle_retrieve_reply = [this] { trail.push_back("handle_retrieve_reply"); };
    }
    bool camera = false;
};

TEST(DeferredActions, EachCodeRunsItsActionOnceOnTheNextTick) {
    // The code picks the action and kind refines it. Code 1 hands kind on as the view; code 2
    // chooses between two hour selections and does nothing for kind 2; code 10 with kind 1 asks
    // camera_transfer, the one place where the camera column matters. The rows with a null action
    // must leave nothing but the two timer entries.
    struct {
        uint8_t code, kind;
        bool camera;
        const char* action; // nullptr: nothing
    } cases[] = {
        {1, 4, false, "select_day 1 4"},
        {2, 0, false, "select_hours 1"},
        {2, 1, false, "select_blockette_hours 1"},
        {2, 2, false, nullptr},
        {4, 0, false, "start_transfer 2 0 []"},
        {6, 0, false, "start_transfer 5 0 []"},
        {7, 0, false, "start_transfer 3 0 []"},
        {9, 0, false, "start_transfer 8 0 []"},
        {10, 0, false, "open_plot_window"},
        {10, 1, true, "show_camera_viewer"},
        {10, 1, false, "finish_opaque_transfer"},
        {11, 0, false, "select_hours 0"},
        {14, 0, false, "handle_retrieve_reply"},
        {0, 0, false, nullptr},
        {3, 0, false, nullptr},
        {5, 0, false, nullptr},
        {8, 0, false, nullptr},
        {12, 0, false, nullptr},
        {13, 0, false, nullptr},
        {200, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        TDispatchFixture fx;
        fx.camera = c.camera;
        defer_action(fx.g, TDeferredCode(c.code), c.kind);
        EXPECT_EQ(fx.trail, std::vector<std::string>{"timer on"}); // nothing runs yet
        run_deferred_action(fx.g);
        std::vector<std::string> expect{"timer on", "timer off"};
        if (c.action) expect.push_back(c.action);
        EXPECT_EQ(fx.trail, expect); // a code of 0 still switches the timer off
        EXPECT_FALSE(fx.g.deferred_pending);
        // The next tick has nothing to run.
        EXPECT_EQ(run_deferred_action(fx.g), TDeferredCode::None);
        EXPECT_EQ(fx.trail, expect);
    }
}

TEST(DeferredActions, ALaterRequestReplacesTheWaitingOneAndAbortDropsIt) {
    TDispatchFixture fx;
    defer_action(fx.g, TDeferredCode::SelectDay, 0);
    // Each request switches the timer on again, but there is a single slot, so the SelectDay
    // stored first is never run.
    defer_action(fx.g, TDeferredCode::ShowData, 0);
    run_deferred_action(fx.g);
    EXPECT_EQ(fx.trail,
              (std::vector<std::string>{"timer on", "timer on", "timer off", "open_plot_window"}));
    fx.trail.clear();
    defer_action(fx.g, TDeferredCode::ShowData, 0);
    // The abort comes while the request is waiting: the tick stops the timer, drops the request
    // and reports None.
    fx.g.abort_flag = true;
    EXPECT_EQ(run_deferred_action(fx.g), TDeferredCode::None);
    EXPECT_EQ(fx.trail, (std::vector<std::string>{"timer on", "timer off"}));
    // Without the Part that provides it, an action does nothing.
    TViewerGlobals bare;
    defer_action(bare, TDeferredCode::ShowData, 0);
    // No callback is set here, not even the timer's, and the code is still returned as the one
    // that was due.
    EXPECT_EQ(run_deferred_action(bare), TDeferredCode::ShowData);
}

TEST(ListCache, GrowthEdges) {
    TListCache c;
    EXPECT_FALSE(c.allocated());
    init_list_cache(c);
    EXPECT_EQ(c.count, 0u);
    // One byte counts as used before any line is added, which is why the first line's offset is 1.
    EXPECT_EQ(c.used, 1u);
    EXPECT_EQ(c.buffer_capacity, 65536u);
    // This capacity is in bytes: at four bytes an offset, 1024 holds 256 lines.
    EXPECT_EQ(c.offset_capacity, 1024u);
    add_list_line(c, "first");
    EXPECT_EQ(c.offsets[0], 1u);
    EXPECT_EQ(c.line(0), "first");
    // The 257th line grows the offset array to 2,048 bytes.
    for (int k = 1; k < 256; ++k)
        add_list_line(c, "x");
    EXPECT_EQ(c.offset_capacity, 1024u);
    add_list_line(c, "257");
    EXPECT_EQ(c.offset_capacity, 2048u);
    EXPECT_EQ(c.line(256), "257");
    EXPECT_EQ(c.line(0), "first");
    // A line that would end exactly at the capacity makes the buffer grow first.
    while (c.buffer_capacity - c.used > 300)
        add_list_line(c, std::string(200, 'f'));
    // A line costs its length plus one byte, so this filler brings the free space to exactly 100.
    // With 250 free, 149 characters take 150 bytes and leave 100.
    if (c.buffer_capacity - c.used > 101)
        add_list_line(c, std::string(c.buffer_capacity - c.used - 101, 'g'));
    ASSERT_EQ(c.buffer_capacity - c.used, 100u);
    // 99 characters and their length byte would fill the last 100 bytes exactly, yet the buffer
    // grows; it is not allowed to become completely full. The checks after it show that old and
    // new lines both survive the move to the larger buffer.
    const uint32_t fits = 99; // text length + used + 1 == capacity
    const uint32_t before = c.buffer_capacity;
    add_list_line(c, std::string(fits, 'e'));
    EXPECT_EQ(c.buffer_capacity, before + 65536);
    EXPECT_EQ(c.line(c.count - 1), std::string(fits, 'e'));
    EXPECT_EQ(c.line(0), "first");
    // Text and data under one length byte; beyond 255 bytes the data is cut.
    const uint8_t data[] = {1, 2, 3};
    add_list_line_data(c, "ab", data, 3);
    EXPECT_EQ(c.line(c.count - 1), std::string("ab\1\2\3"));
    // 254 characters leave room for one of the three data bytes.
    add_list_line_data(c, std::string(254, 't'), data, 3);
    EXPECT_EQ(c.line(c.count - 1).size(), 255u);
    add_list_line(c, std::string(300, 'l'));
    EXPECT_EQ(c.line(c.count - 1), std::string(255, 'l'));
    // Freeing sets used to 0, not to the 1 that init_list_cache leaves, so the cache has to be
    // initialised again before lines are added.
    free_list_cache(c);
    EXPECT_FALSE(c.allocated());
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.used, 0u);
}

} // namespace
