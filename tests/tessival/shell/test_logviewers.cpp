// The log viewers as a person uses them: a station library's numbered log
// files, the main menu's limit of four windows of a kind, copying lines, and
// DataSets read day by day into one tab per DataSet, the searches of the
// Messages window, and the printer "Setup Printer..." sets up. Records are
// libmseed's.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include "platform/inifile.h"
#include "tessival/app/highdlg.h"
#include "tessival/app/logviewdlg.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/printsetup.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/settings.h"
#include "tessival/data/shell.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/daysel.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/shell/logview_lines.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

using Lines = std::vector<std::string>;

// Packs one message-log record starting at 10:minute on a day of March 2024. Only the first record
// made is returned, so the text has to fit in one record of the given length; at() throws if none
// was made.
std::vector<uint8_t> message(const std::string& station, int reclen, int day, int minute,
                             const std::string& text) {
    tesstest::TPackParams p;
    p.reclen = reclen;
    p.station = station;
    p.location = "";
    p.channel = "LOG";
    p.start_us = tesstest::unix_us(2024, 3, day, 10, minute);
    return tesstest::pack_text_records(p, text).at(0);
}

// The time as the viewers show it, for the same day and minute given to message. The blank at its
// end lets the text of the line be appended directly.
std::string stamp(int day, int minute) {
    char s[32];
    std::snprintf(s, sizeof s, "2024-03-%02d 10:%02d:00 ", day, minute);
    return s;
}

// A station library whose log folder holds MSGLOG3 and MSGLOG7.
struct TLibraryLogs {
    TProgramDir dir;
    TViewerGlobals g;
    // Numbers 4 to 6 are missing on purpose, so stepping has a gap to cross. In MSGLOG7 the middle
    // record holds nothing but a line end, and the last has characters special to markup that must
    // be shown as they are.
    TLibraryLogs() {
        g.halvenor_mode = true;
        g.device_mode = false;
        g.library_name = "MYLIB";
        g.logs_dir = dir.sub("LOGS/");
        tesstest::write_file(g.logs_dir + "MSGLOG3", {message("STA1", 256, 3, 1, "three\r\n")});
        tesstest::write_file(g.logs_dir + "MSGLOG7",
                             {message("STA1", 256, 7, 1, "seven one\r\n"),
                              message("STA1", 256, 7, 2, "\r\n"),
                              message("STA1", 256, 7, 3, "seven two & < > \" '\r\n")});
        // A file without records still counts as a log, so its viewer opens with an empty list.
        tesstest::write_file(g.logs_dir + "TIMLOG1", {});
        EXPECT_TRUE(log_available(g, TViewKind::Messages));
    }
};

TEST(LogViewers, LibraryStartsAtTheNewestLogAndStepsThroughTheOthers) {
    TLibraryLogs fx;
    TLogViewers logs(fx.g, nullptr);
    TLogViewer* w = logs.open(TLogKind::messages, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "Tmsgsdlg");
    EXPECT_EQ(w->windowTitle(), "MYLIB Messages");
    EXPECT_EQ(w->log_number(), 7);
    // Two lines from three records: the record at minute 2 has no text and adds no line.
    const Lines seven = {stamp(7, 1) + "seven one", stamp(7, 3) + "seven two & < > \" '"};
    EXPECT_EQ(lines_of(*w, 0), seven);
    EXPECT_EQ(shown_lines(*w), seven);
    EXPECT_EQ(w->lb_fnum->text(), "Message Log Number 7");
    // 7 is the highest number, so there is an older log to go to but no newer one.
    EXPECT_TRUE(w->bt_prev->isEnabled());
    EXPECT_FALSE(w->bt_next->isEnabled());
    // The tabs and Back to Days belong to windows over DataSets, and a library's log window hides
    // both.
    EXPECT_FALSE(w->tab_strip->isVisible());
    EXPECT_FALSE(w->mn_back->isVisible());
    // Goes straight from 7 to 3, the nearest number that has a file, and at 3 the two buttons
    // change roles.
    w->bt_prev->click();
    EXPECT_EQ(w->log_number(), 3);
    EXPECT_EQ(shown_lines(*w), Lines{stamp(3, 1) + "three"});
    EXPECT_FALSE(w->bt_prev->isEnabled());
    EXPECT_TRUE(w->bt_next->isEnabled());
    w->bt_next->click();
    EXPECT_EQ(shown_lines(*w), seven);
    // An empty log file gives an empty list.
    TLogViewer* t = logs.open(TLogKind::timing, nullptr);
    EXPECT_EQ(t->objectName(), "Ttimsdlg");
    EXPECT_EQ(t->tab(0).cache.count, 0u);
}

TEST(LogViewers, AFourthWindowDisablesTheItemAndClosingOneEnablesIt) {
    TLibraryLogs fx;
    Tmainform form({"-WD=" + fx.dir.path()});
    // The library is set up by hand in the form's globals, with the log folder borrowed from fx,
    // instead of being opened through the chooser.
    form.g.halvenor_mode = true;
    form.g.device_mode = false;
    form.g.library_name = "MYLIB";
    form.g.logs_dir = fx.g.logs_dir;
    auto plots = attach_plots(form);
    form.update_title();
    QAction* item = form.menu_item("mn_messages");
    ASSERT_TRUE(item->isEnabled());
    // The viewers are looked up by object name among the children of the plots.
    auto* logs = plots->findChild<TLogViewers*>("log_viewers");
    ASSERT_NE(logs, nullptr);
    for (int k = 1; k <= 4; ++k) {
        item->trigger();
        EXPECT_EQ(logs->count(TLogKind::messages), k);
        // The item stays enabled after the first three windows and is disabled as the fourth
        // opens.
        EXPECT_EQ(item->isEnabled(), k < 4) << k;
    }
    // Windows 1 to 3 are remembered before window 0 closes. Afterwards the same windows must be
    // found at 0 to 2, in the same order, so the indexes have no gap.
    std::vector<TLogViewer*> kept = {logs->window(TLogKind::messages, 1),
                                     logs->window(TLogKind::messages, 2),
                                     logs->window(TLogKind::messages, 3)};
    // Each placed 30 right of and below the one before.
    EXPECT_EQ(kept[1]->x() - kept[0]->x(), 30);
    EXPECT_EQ(kept[1]->y() - kept[0]->y(), 30);
    logs->window(TLogKind::messages, 0)->close();
    // Closing takes effect at once: the item and the count are right with no event loop run in
    // between.
    EXPECT_TRUE(item->isEnabled());
    ASSERT_EQ(logs->count(TLogKind::messages), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(logs->window(TLogKind::messages, k), kept[size_t(k)]);
    EXPECT_EQ(logs->newest(TLogKind::messages), kept[2]);
    // The count in the globals follows the windows too.
    EXPECT_EQ(form.g.views.open_window_counts().messages, 3);
}

TEST(LogViewers, CopyTextAndHeaderAgainstTheClipboard) {
    TLibraryLogs fx;
    TLogViewers logs(fx.g, nullptr);
    TLogViewer* w = logs.open(TLogKind::messages, nullptr);
    const Lines l = lines_of(*w, 0);
    ASSERT_EQ(l.size(), 2u);
    // "Message Text" begins at character 20, just as the text of a line follows the 20 characters
    // of its time.
    const std::string header = "Record Time         Message Text\r\n";
    struct TCase {
        const char* name;
        std::vector<int> selected;
        bool select_all, with_header;
        std::string clipboard;
        std::vector<int> selected_after;
    };
    // Select All is a switch apart from the selection in the list: with row 1 selected, both lines
    // are copied and row 1 is still selected afterwards. Without it the selected rows are copied
    // and then deselected. With nothing selected, the header command still copies the header.
    const std::vector<TCase> cases = {
        {"nothing selected", {}, false, false, "", {}},
        {"header alone for no selection", {}, false, true, header, {}},
        {"selected lines, deselected after", {1}, false, false, l[1] + "\r\n", {}},
        {"header and selected lines",
         {0, 1},
         false,
         true,
         header + l[0] + "\r\n" + l[1] + "\r\n",
         {}},
        {"select all copies every line, selection stays",
         {1},
         true,
         false,
         l[0] + "\r\n" + l[1] + "\r\n",
         {1}},
        {"select all with header", {}, true, true, header + l[0] + "\r\n" + l[1] + "\r\n", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the selection of the case before is cleared first.
        w->list->clearSelection();
        for (int r : c.selected)
            w->list->selectionModel()->select(w->list->model()->index(r, 0),
                                              QItemSelectionModel::Select);
        if (c.select_all) w->sel_all->trigger();
        // Triggering the item toggles it. This check therefore also needs the copy of the case
        // before to have switched it off; otherwise the trigger would turn it off here instead of
        // on.
        EXPECT_EQ(w->sel_all->isChecked(), c.select_all);
        (c.with_header ? w->CopywithHeader1 : w->copy_msgs)->trigger();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.clipboard);
        std::vector<int> after;
        for (const QModelIndex& i : w->list->selectionModel()->selectedRows())
            after.push_back(i.row());
        EXPECT_EQ(after, c.selected_after);
        EXPECT_FALSE(w->sel_all->isChecked());
    }
}

// Two DataSets of the stations STA1 and STA2 with message-log records on
// 2024-03-07 and 08, and waveform records only on 03-09.
struct TDataSetLogs {
    // Members are destroyed in reverse order, so the plots go before the form they are attached
    // to, and the directory goes last.
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    std::unique_ptr<TPlots> plots;
    ModalDriver driver;
    TDataSetLogs() {
        dir.write("stations.ini", "[MYLIB]\r\ndir=MYLIB\r\nsource=dialup\r\n");
        // This library comes from the station list and not from Create, so its DataSets folder has
        // to be made here.
        fs::create_directories(dir.sub("MYLIB/DATASETS"));
        const std::string a = dir.sub("MYLIB/SRC/a.msd"), b = dir.sub("MYLIB/SRC/b.msd");
        tesstest::TPackParams wave;
        wave.station = "STA1";
        wave.start_us = tesstest::unix_us(2024, 3, 9, 1);
        // The first record carries two lines of text, which the viewer shows as two lines with the
        // same time.
        std::vector<std::vector<uint8_t>> ra = {message("STA1", 512, 7, 1, "one\r\ntwo\r\n"),
                                                message("STA1", 512, 8, 2, "three\r\n")};
        // The waveform records go into the same file as the messages, so the lists of days must
        // tell the two kinds apart by record and not by file.
        for (auto& r : tesstest::pack_records(wave, std::vector<int32_t>(300, 5)))
            ra.push_back(r);
        tesstest::write_file(a, ra);
        tesstest::write_file(b, {message("STA2", 4096, 7, 4, "other\r\n")});
        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        // An empty function, so that a request to open a document has no effect during the tests.
        form->open_document = [](const std::string&) {};
        // Queued before FormShow, which shows the library chooser and does not return until it is
        // answered.
        driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
        form->FormShow();
        plots = attach_plots(*form);
        TViewerGlobals& g = form->g;
        EXPECT_TRUE(build_dataset(g, "DA", {a}));
        EXPECT_TRUE(build_dataset(g, "DB", {b}));
        // Checking the nodes is not enough; applying the selection is what makes the two DataSets
        // active.
        for (TDataSetNode& n : g.dataset_list)
            n.checked = true;
        apply_dataset_selection(g);
        EXPECT_EQ(g.active_datasets.size(), 2u);
        form->update_title();
    }
};

TEST(LogViewers, DataSetTabsHoldTheirDaysAndAreReadOnce) {
    TDataSetLogs fx;
    QAction* item = fx.form->menu_item("mn_messages");
    ASSERT_TRUE(item->isEnabled());
    Lines days;
    std::string button;
    // Runs while the trigger below waits in the day dialog. What it sees is stored in the
    // variables captured by reference and compared after the dialog has closed.
    fx.driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        button = d->btn_hours->text().toStdString();
        const QAbstractItemModel* m = d->sg_day->model();
        for (int c = 0; c < m->columnCount(); ++c) {
            const std::string t = m->index(0, c).data().toString().toStdString();
            // The row can have more cells than there are days, and the empty ones are not days.
            if (!t.empty()) days.push_back(t);
        }
        auto* s = d->sg_day->selectionModel();
        // Select adds to the selection without clearing it, so both days are chosen in the end.
        s->select(m->index(0, 0), QItemSelectionModel::Select);
        s->select(m->index(0, 1), QItemSelectionModel::Select);
        d->btn_hours->click();
    });
    item->trigger();
    EXPECT_EQ(button, "Show");
    EXPECT_EQ(days, (Lines{"2024-03-07", "2024-03-08"}));
    auto* logs = fx.plots->findChild<TLogViewers*>("log_viewers");
    ASSERT_NE(logs, nullptr);
    TLogViewer* w = logs->newest(TLogKind::messages);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->selection(), nullptr);
    // The window has taken the selection over, so the plots no longer hold one.
    EXPECT_EQ(fx.plots->current_selection, nullptr);
    EXPECT_TRUE(w->tab_strip->isVisible());
    ASSERT_EQ(w->tab_strip->count(), 2);
    // A tab is named by network and station. message sets no network, so XX comes from the packing
    // defaults.
    EXPECT_EQ(w->tab_strip->tabText(0), "XX-STA1");
    EXPECT_EQ(w->tab_strip->tabText(1), "XX-STA2");
    EXPECT_EQ(w->windowTitle(), "DataSet DA Messages");
    EXPECT_EQ(shown_lines(*w),
              (Lines{stamp(7, 1) + "one", stamp(7, 1) + "two", stamp(8, 2) + "three"}));
    // Only the tab in front has been read so far. Showing the second tab reads it and makes the
    // count 2, and going back to the first uses the lines already held, so the count stays at 2.
    EXPECT_EQ(w->tab_loads(), 1);
    w->tab_strip->setCurrentIndex(1);
    EXPECT_EQ(shown_lines(*w), Lines{stamp(7, 4) + "other"});
    // The title names the DataSet of the tab in front, not the one the window opened with.
    EXPECT_EQ(w->windowTitle(), "DataSet DB Messages");
    EXPECT_EQ(w->tab_loads(), 2);
    w->tab_strip->setCurrentIndex(0);
    EXPECT_EQ(w->tab_loads(), 2);
    EXPECT_EQ(shown_lines(*w).size(), 3u);
    // Closing the window frees its selection with it.
    w->close();
    EXPECT_EQ(logs->count(TLogKind::messages), 0);
    // Each queued dialog step has run, so no expected dialog failed to appear.
    EXPECT_TRUE(fx.driver.done());
}

// Back to Days hands the window's selection back to the day selection of its
// kind, which shows its days again and opens a new window over it.
TEST(LogViewers, BackToDaysHandsTheSelectionBack) {
    TDataSetLogs fx;
    // Used for the first opening only. The dialog that Back to Days shows is answered without
    // picking anything.
    auto pick_both = [](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        const QAbstractItemModel* m = d->sg_day->model();
        d->sg_day->selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select);
        d->sg_day->selectionModel()->select(m->index(0, 1), QItemSelectionModel::Select);
        d->btn_hours->click();
    };
    fx.driver.then(pick_both);
    fx.form->menu_item("mn_messages")->trigger();
    auto* logs = fx.plots->findChild<TLogViewers*>("log_viewers");
    TLogViewer* first = logs->newest(TLogKind::messages);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->mn_back->isVisible());
    // Kept as a plain pointer to recognise the selection later: it must be the same object in the
    // new window, not a copy with equal days.
    const TDataSelection* sel = first->selection();
    std::string button;
    size_t days_listed = 0;
    fx.driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        button = d->btn_hours->text().toStdString();
        days_listed = sel->days.size();
        // No day is picked here, so Show works on the days the selection brought back with it.
        d->btn_hours->click();
    });
    first->mn_back->trigger();
    EXPECT_EQ(button, "Show");
    EXPECT_EQ(days_listed, 2u);
    // The old window gives way to the new one, so the number of windows does not grow.
    ASSERT_EQ(logs->count(TLogKind::messages), 1);
    TLogViewer* second = logs->newest(TLogKind::messages);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->selection(), sel);
    EXPECT_TRUE(fx.driver.done());
}

// Back to Days returns to the days the window was opened with, whatever the
// day dialog showed in between for another window: the grid marks them, the
// count says so, and Show opens the new window over them and no other day.
TEST(LogViewers, BackToDaysKeepsTheWindowsOwnDays) {
    TDataSetLogs fx;
    struct TPick {
        std::vector<int> columns; // of row 0; the first is the clicked cell
        std::string label;
        Lines lines;
    };
    // The label and lines belong to the columns: column 0 is 2024-03-07 with "one" and "two",
    // column 1 is 2024-03-08 with "three".
    const TPick both{{0, 1},
                     "2 Days Selected",
                     {stamp(7, 1) + "one", stamp(7, 1) + "two", stamp(8, 2) + "three"}};
    const TPick second{{1}, "1 Days Selected", {stamp(8, 2) + "three"}};
    // Returns a step that holds its own copy of the pick, since it runs later, when the dialog is
    // open.
    auto pick = [](const TPick& p) {
        return [p](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            const QAbstractItemModel* m = d->sg_day->model();
            // Setting the current cell stands for the click and starts the selection; the loop
            // then adds the other days to it.
            d->sg_day->setCurrentIndex(m->index(0, p.columns.front()));
            for (int c : p.columns)
                d->sg_day->selectionModel()->select(m->index(0, c), QItemSelectionModel::Select);
            d->btn_hours->click();
        };
    };
    auto* logs = fx.plots->findChild<TLogViewers*>("log_viewers");
    ASSERT_NE(logs, nullptr);
    std::vector<TLogViewer*> windows;
    // Both windows are open before either goes back. The dialog last showed the single day of the
    // second window, so the first one has to bring back its own two days.
    for (const TPick* p : {&both, &second}) {
        fx.driver.then(pick(*p));
        fx.form->menu_item("mn_messages")->trigger();
        windows.push_back(logs->newest(TLogKind::messages));
        ASSERT_NE(windows.back(), nullptr);
        EXPECT_EQ(shown_lines(*windows.back()), p->lines);
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        const TPick& p = i == 0 ? both : second;
        SCOPED_TRACE(p.label);
        std::string label;
        std::vector<int> marked;
        fx.driver.then([&](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            label = d->lb_days->text().toStdString();
            // Cells are numbered across rows of seven, so row 0, column 1 is 1 and can be compared
            // directly with the picked columns, which are all in row 0.
            for (const QModelIndex& x : d->sg_day->selectionModel()->selectedIndexes())
                marked.push_back(x.row() * 7 + x.column());
            // The view promises no order for its selected cells, so they are sorted before the
            // comparison.
            std::sort(marked.begin(), marked.end());
            // Show is clicked without touching the grid, so the new window can only open over the
            // days already marked.
            d->btn_hours->click();
        });
        windows[i]->mn_back->trigger();
        EXPECT_EQ(label, p.label);
        std::vector<int> picked = p.columns;
        std::sort(picked.begin(), picked.end());
        EXPECT_EQ(marked, picked);
        EXPECT_EQ(shown_lines(*logs->newest(TLogKind::messages)), p.lines);
    }
    // Each return closed one window and opened one, so there are still two.
    EXPECT_EQ(logs->count(TLogKind::messages), 2);
    EXPECT_TRUE(fx.driver.done());
}

TEST(LogViewers, DataSetDaysOfEachKind) {
    TDataSetLogs fx;
    // Waveforms list the day of the waveform records; messages only theirs;
    // no DataSet has events or calibrations.
    struct TCase {
        TViewKind kind;
        Lines days;
    };
    for (const TCase& c : std::vector<TCase>{{TViewKind::Waveforms, {"2024-03-09"}},
                                             {TViewKind::Messages, {"2024-03-07", "2024-03-08"}},
                                             {TViewKind::Timing, {}},
                                             {TViewKind::Events, {}},
                                             {TViewKind::Calibrations, {}}}) {
        SCOPED_TRACE(int(c.kind));
        TDataSelection sel;
        // Called directly, with no dialog, and with a new selection for each kind so that no days
        // are carried over.
        build_day_list(fx.form->g, c.kind, sel);
        Lines got;
        for (const TDayEntry& d : sel.days)
            got.push_back(d.label);
        EXPECT_EQ(got, c.days);
    }
}

// Highlight & Find and Find over libmseed message records.
struct TFindLogs {
    TProgramDir dir;
    TViewerGlobals g;
    TFindLogs() {
        g.halvenor_mode = true;
        g.device_mode = false;
        g.logs_dir = dir.sub("LOGS/");
        std::vector<std::vector<uint8_t>> r;
        int minute = 0;
        // The lines get minutes 0 to 4, so the minute of a line is also its row in the list; the
        // rows expected in the searches below rely on this order.
        for (const char* t : {"first line", "XABC ABC", "ABC XABC", "gps Locked", "abc low"})
            r.push_back(message("STA1", 256, 7, minute++, std::string(t) + "\r\n"));
        tesstest::write_file(g.logs_dir + "MSGLOG1", r);
        EXPECT_TRUE(log_available(g, TViewKind::Messages));
    }
};

// The rows come in the order the selection model gives them, which does not matter here because a
// find selects at most one row.
std::vector<int> selected_rows(const TLogViewer& w) {
    std::vector<int> rows;
    for (const QModelIndex& i : w.list->selectionModel()->selectedRows())
        rows.push_back(i.row());
    return rows;
}

TEST(LogViewers, HighlightAndFindPhrases) {
    TFindLogs fx;
    TLogViewers logs(fx.g, nullptr);
    TLogViewer* w = logs.open(TLogKind::messages, nullptr);
    ASSERT_EQ(w->tab(0).cache.count, 5u);
    w->mn_hf->trigger();
    // The dialog belongs to the viewers and not to one window; the window whose menu item opened
    // it becomes its target.
    Thighdlg* h = logs.highdlg();
    ASSERT_TRUE(h->isVisible());
    EXPECT_EQ(h->target(), w);
    h->edt_phrase->setText("locked");
    h->bt_add->click();
    h->edt_phrase->setText("abc");
    h->bt_add->click();
    ASSERT_EQ(h->clb_search->count(), 2);
    EXPECT_EQ(h->clb_search->item(1)->checkState(), Qt::Checked);
    // Case ignored: "abc" finds the lines with ABC, "locked" the gps line.
    h->bt_first->click();
    EXPECT_EQ(selected_rows(*w), std::vector<int>{1});
    h->bt_next->click();
    EXPECT_EQ(selected_rows(*w), std::vector<int>{2});
    h->bt_next->click();
    EXPECT_EQ(selected_rows(*w), std::vector<int>{3});
    // The first of these two clicks reaches row 4, "abc low"; the second finds nothing more and
    // clears the selection.
    h->bt_next->click();
    h->bt_next->click();
    EXPECT_EQ(selected_rows(*w), std::vector<int>{}); // past the last: nothing
    // Unchecking a phrase leaves it out of the search.
    h->clb_search->item(1)->setCheckState(Qt::Unchecked);
    // Changing the check mark updates the phrase in the globals at once, without another button.
    EXPECT_FALSE(fx.g.search_phrases[1].checked);
    h->bt_first->click();
    // With "abc" left out, only "locked" counts, and the first hit is row 3, "gps Locked".
    EXPECT_EQ(selected_rows(*w), std::vector<int>{3});
    // The colours through the model: white on red while the switch is on.
    const QModelIndex gps = w->list->model()->index(3, 0), first = w->list->model()->index(0, 0);
    // The row matches a checked phrase, but while the switch is off the model gives it no colour.
    // The same index is asked again after the click and then answers with the colours.
    EXPECT_FALSE(gps.data(Qt::BackgroundRole).isValid());
    h->ck_high->click();
    EXPECT_TRUE(fx.g.highlight_on);
    EXPECT_EQ(gps.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(gps.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(first.data(Qt::BackgroundRole).isValid());
    // Delete removes the selected phrase only; with none selected nothing.
    h->bt_del->click();
    EXPECT_EQ(fx.g.search_phrases.size(), 2u);
    h->clb_search->item(0)->setSelected(true);
    h->bt_del->click();
    ASSERT_EQ(fx.g.search_phrases.size(), 1u);
    EXPECT_EQ(fx.g.search_phrases[0].phrase, "abc");
    // Phrases and switch survive a restart.
    fx.g.library_dir = fx.dir.sub("");
    {
        // The inner block ends the writing object before the file is opened again for reading.
        platform::TIniFile ini(fx.dir.sub("station.ini"));
        ASSERT_TRUE(write_library_settings(fx.g, ini));
    }
    // Fresh globals, so what is found in them below can only have come from the file.
    TViewerGlobals again;
    platform::TIniFile ini(fx.dir.sub("station.ini"));
    read_library_settings(again, ini);
    ASSERT_EQ(again.search_phrases.size(), 1u);
    EXPECT_EQ(again.search_phrases[0].phrase, "abc");
    // The check mark is saved with the phrase: "abc" was unchecked above and comes back unchecked.
    EXPECT_FALSE(again.search_phrases[0].checked);
    EXPECT_TRUE(again.highlight_on);
}

TEST(LogViewers, FindHonoursMatchCaseAndWholeWord) {
    TFindLogs fx;
    TLogViewers logs(fx.g, nullptr);
    TLogViewer* w = logs.open(TLogKind::messages, nullptr);
    w->findtext->trigger();
    Tfinddlg* f = w->finddlg;
    ASSERT_TRUE(f->isVisible());
    // Before the first search the position is -1, so Find Next begins with row 0.
    EXPECT_EQ(w->tab(0).find_position, -1);
    f->edt_find->setText("ABC");
    f->ck_word->setChecked(true);
    // "XABC ABC" is left at its first occurrence; "ABC XABC" matches.
    f->bt_findnext->click();
    // In row 2, "ABC XABC", the word starts the line, which counts as a word's beginning.
    EXPECT_EQ(selected_rows(*w), std::vector<int>{2});
    f->bt_findnext->click();
    EXPECT_EQ(selected_rows(*w), std::vector<int>{4}); // "abc low": case ignored
    f->bt_findnext->click();
    EXPECT_FALSE(f->isVisible()); // nothing more: the dialog closes
    w->findtext->trigger();
    f->ck_word->setChecked(false);
    f->ck_case->setChecked(true);
    f->edt_find->setText("abc");
    f->bt_findnext->click();
    // Row 4 was the last hit before the dialog closed, so finding it again shows that the search
    // did not simply go on from there. Rows 1 and 2 are passed over because their ABC is in
    // capitals.
    EXPECT_EQ(selected_rows(*w), std::vector<int>{4});
}

} // namespace

namespace {

// "Setup Printer..." sets up the one printer that plots and spectra print on;
// without a system printer it is Qt's PDF output.
TEST(ProgramPrinter, SetupPrinterIsThePrinterOfPlotsAndSpectra) {
    TProgramDir dir;
    std::string pdf;
    {
        // The form lives only in this block, so that the checks after it see the state once the
        // main window is gone.
        Tmainform form({"-WD=" + dir.path()});
        QAction* item = form.menu_item("mn_printer");
        ASSERT_TRUE(item->isEnabled());
        // A reference to the form's own printer, so the changes below are made to the program's
        // printer and not to a copy.
        QPrinter& p = form.printer->printer();
        // The PDF defaults can be checked only on a machine without a printer; elsewhere this part
        // is skipped.
        if (QPrinterInfo::availablePrinters().isEmpty()) {
            EXPECT_EQ(p.outputFormat(), QPrinter::PdfFormat);
            EXPECT_EQ(p.outputFileName().toStdString(), dir.path() + "/tessival.pdf");
        }
        // What the set-up dialog leaves reaches the next printout of each.
        p.setOutputFormat(QPrinter::PdfFormat);
        pdf = dir.sub("chosen.pdf");
        p.setOutputFileName(QString::fromStdString(pdf));
        p.setPageOrientation(QPageLayout::Portrait);
        for (const auto& hook : {Tplotdlg::default_printer, Tspectrumdlg::default_printer}) {
            ASSERT_TRUE(bool(hook));
            // Each call makes a new printer for the caller to own, set up like the program's
            // printer at that moment, so the file name chosen above must show up in it.
            const std::unique_ptr<QPrinter> made = hook();
            EXPECT_EQ(made->outputFormat(), QPrinter::PdfFormat);
            EXPECT_EQ(made->outputFileName().toStdString(), pdf);
        }
        bool shown = false;
        QTimer answer;
        answer.setInterval(5);
        // The trigger below does not return while the print dialog is open, so a timer polls every
        // 5 ms from within the dialog's event loop. Once the active modal window is the print
        // dialog, the timer stops and cancels it.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                answer.stop();
                d->reject();
            }
        });
        answer.start();
        item->trigger();
        EXPECT_TRUE(shown);
        // Cancelling the dialog leaves the earlier choice of file in place.
        EXPECT_EQ(p.outputFileName().toStdString(), pdf);
    }
    // The hooks go with the main window.
    EXPECT_FALSE(bool(Tplotdlg::default_printer));
    EXPECT_FALSE(bool(Tspectrumdlg::default_printer));
}

} // namespace
