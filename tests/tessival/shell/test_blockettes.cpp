// The opaque blockettes as a person reaches them: "Opaque", a day, the hours
// of a stream in the blockette hour grid, "Hex Display", the copy commands,
// "Copy to File..." and Back to Hours, over a station library and over
// DataSets. The records are libmseed's, packed with their blockettes 2000.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tessival/app/blksdlg.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/opaquedump.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/opaque_grid.h"
#include "tests/tessival/shell/opaque_records.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

using Lines = std::vector<std::string>;

// Packs opaque records, opens the day and hour dialogs through the main window's menu, and
// compares the list of the resulting window with the lines expected of those records. The expected
// lines come from running the same packed bytes through add_opaque_record_lines, so they prove
// which records were read and in what order; the layout of a line is pinned by literal text in the
// first test. The dialogs are modal, so their steps are queued on the ModalDriver before the
// action that opens them. TLibrary holds the library that the first three tests share, while the
// last one builds two DataSets of its own.
Lines dump(const std::vector<Record>& records) {
    Lines out;
    for (const Record& r : records)
        add_opaque_record_lines(r.data(), r.size(), out);
    return out;
}

Lines shown_lines(const Tblksdlg& w) {
    Lines out;
    const QAbstractItemModel* m = w.blklist->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out.push_back(m->index(r, 0).data().toString().toStdString());
    return out;
}

// Reads in binary, so the CR LF line ends are compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Grid cells of a row (0-based model row) and hours of the first day.
void select_hours(Tbhourseldlg* d, int row, const std::vector<int>& hours) {
    auto* s = d->sg_hour->selectionModel();
    const QAbstractItemModel* m = d->sg_hour->model();
    // Select only adds to a selection, so without this the cells of an earlier call would stay
    // chosen.
    s->clearSelection();
    for (int h : hours)
        s->select(m->index(row, 2 + h), QItemSelectionModel::Select);
    // Moves the current cell with NoUpdate, which leaves the selection just made as it is. The
    // hours must not be empty, because front() is taken.
    s->setCurrentIndex(m->index(row, 2 + hours.front()), QItemSelectionModel::NoUpdate);
}

// Matches the name column as it is shown, such as "0-LOG" in a library or "XX-YSTA/CAM" with
// DataSets; -1 when no row has that name.
int grid_row_of(Tbhourseldlg* d, const std::string& name) {
    const QAbstractItemModel* m = d->sg_hour->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString().toStdString() == name) return r;
    return -1;
}

// A station library of station XSTA on 21 November 2024: a configuration
// stream 0-LOG (hour 10), a CNP stream 00-CNP (hours 5, 7 and 9, hour 5
// with three blockettes in one record), a camera stream 00-CAM (hour 9) and
// a waveform stream 00-BHZ that the grid leaves out.
struct TLibrary {
    // The order of the members matters: plots is attached to form and so is destroyed before it,
    // and dir goes last, when nothing uses its files any more.
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    std::unique_ptr<TPlots> plots;
    // Not owned: found by object name among the children of plots, and valid only as long as plots
    // is.
    TBlocketteViews* views = nullptr;
    ModalDriver driver;
    std::map<int, std::vector<Record>> cnp; // by hour
    Lines log;
    std::string chosen;

    TLibrary() {
        const std::string data = dir.sub("LIB/DATA/");
        auto file = [&](const std::string& name, const std::vector<Record>& records) {
            tesstest::write_file(data + "D241121/" + name, records);
        };
        // The record numbers tell the hours apart in a failed comparison: 101 to 104 are of hour
        // 5, 107 of hour 7 and 109 of hour 9. Data of 17 and 18 bytes lie on either side of a line
        // break, and blockette 103 declares two header fields while it holds one of 40 characters.
        cnp[5] = {opaque_record("XSTA", "00", "CNP", 5, 0,
                                {{101, {"1", "CNPB"}, bytes(17, 0xA0)},
                                 {102, {"1", "CNPB"}, bytes(18, 0x10)},
                                 {103, {std::string(40, 'F')}, bytes(3, 0), 2}}),
                  opaque_record("XSTA", "00", "CNP", 5, 30, {{104, {"CNPB"}, bytes(5, 1)}})};
        cnp[7] = {opaque_record("XSTA", "00", "CNP", 7, 0, {{107, {"CNPB"}, bytes(5, 7)}})};
        cnp[9] = {opaque_record("XSTA", "00", "CNP", 9, 0, {{109, {"CNPB"}, bytes(5, 9)}})};
        // Hour 5 gives CBL50000.CNP. One character holds the hour, so this works for hours 0 to 9
        // only; the file of hour 10 is named by hand below.
        for (const auto& [hour, records] : cnp)
            file(std::string("CBL") + char('0' + hour) + "0000.CNP", records);
        file("CBLA000_.LOG", {opaque_record("XSTA", "0", "LOG", 10, 0, {{1, {"GL"}, {1, 2}}})});
        file("CBL90000.CAM",
             {opaque_record("XSTA", "00", "CAM", 9, 0, {{1, {"CNPB"}, {0x01, 20, 0}}})});
        tesstest::TPackParams wave;
        wave.station = "XSTA";
        wave.start_us = tesstest::unix_us(2024, 11, 21, 3);
        file("CBL30000.BHZ", tesstest::pack_records(wave, std::vector<int32_t>(300, 5)));

        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        TViewerGlobals& g = form->g;
        // The library is put straight into the viewer state, without the window in which the
        // DataSets test presses bt_open. The state belongs to the form, so this can only follow
        // the form's construction.
        g.halvenor_mode = true;
        g.device_mode = false;
        g.dataset_mode = false;
        g.library_name = "MYLIB";
        g.data_dir = data;
        g.library_dir = dir.sub("LIB/");
        g.on_log_line = [this](const std::string& l) { log.push_back(l); };
        plots = attach_plots(*form);
        views = plots->findChild<TBlocketteViews*>("blockette_views");
        // Answers in place of a file dialog. It reads chosen at the time of the call, so a test
        // sets chosen before each save and leaves the callback alone.
        views->choose_file = [this](Tblksdlg*) { return chosen; };
        form->update_title();
    }

    // "Opaque", the day, then `grid` on the hour grid.
    void open(const std::function<void(Tbhourseldlg*)>& grid) {
        // The tests read what their grid step captured as soon as this returns, so both dialogs
        // must have been handled by then; driver.done() confirms it.
        open_opaque_hour_grid(driver, *form, grid);
    }
};

TEST(OpaqueBlockettes, LibraryHoursGiveTheHexLinesOfTheirRecords) {
    TLibrary fx;
    Lines rows, descriptions, cells;
    std::string label, heading;
    // Starts as the opposite of the expected value, so the check fails if the step never ran.
    bool decode = true;
    fx.open([&](Tbhourseldlg* d) {
        const QAbstractItemModel* m = d->sg_hour->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            rows.push_back(m->index(r, 1).data().toString().toStdString());
            descriptions.push_back(m->index(r, 0).data().toString().toStdString());
        }
        heading = m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        const int row = grid_row_of(d, "00-CNP");
        // Hour 6 has no file and lies between two that have one, so its cell must be empty.
        for (int h : {5, 6, 7})
            cells.push_back(m->index(row, 2 + h).data().toString().toStdString());
        // Leaves out hour 7, which has a record, to show that a gap in the selection is kept when
        // the records are read.
        select_hours(d, row, {5, 9});
        label = d->lb_hours->text().toStdString();
        decode = d->btn_decode->isEnabled();
        d->btn_plot->click();
    });
    EXPECT_TRUE(fx.driver.done());
    EXPECT_EQ(rows, (Lines{"0-LOG", "00-CAM", "00-CNP"}));
    EXPECT_EQ(descriptions, (Lines{"Configuration", "Camera Blockettes", "CNP Blockettes"}));
    EXPECT_EQ(heading, "2024-11-");
    EXPECT_EQ(cells, (Lines{":05", "", ":07"}));
    EXPECT_EQ(label, "1 Unique Streams, 2 Cumulative Hours");
    EXPECT_FALSE(decode);
    ASSERT_EQ(fx.views->count(), 1);
    Tblksdlg* w = fx.views->newest();
    EXPECT_EQ(w->objectName(), "Tblksdlg");
    EXPECT_EQ(w->windowTitle(), "MYLIB Opaque Blockettes");
    EXPECT_EQ(fx.form->g.views.open_window_counts().opaque, 1);
    // One run of five hours, of which hours 5 and 9 are read (not 7).
    ASSERT_EQ(w->runs().size(), 1u);
    EXPECT_EQ(w->runs()[0].hour_count, 5);
    // Both records of hour 5, then the one of hour 9. The comparison is of whole lists, so a line
    // from hour 7 would fail it.
    std::vector<Record> read = fx.cnp[5];
    read.push_back(fx.cnp[9][0]);
    const Lines want = dump(read);
    EXPECT_EQ(shown_lines(*w), want);
    EXPECT_EQ(w->blklist->model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              kOpaqueListHeader);
    // The packed bytes as the lines show them: three blockettes of one
    // record share the prefix and have their own numbers; 17 bytes fit a
    // 107-character line, 18 make a 110-character line and one of 49 blanks.
    ASSERT_GE(want.size(), 5u);
    const std::string prefix = "2024-11-21 05:00:00 00-CNP ";
    // The prefix takes 27 characters and the numbers 22, which makes 49. The 39 is the blockette's
    // length: 4 for the two leading words, 11 of fixed fields, 7 for "1~CNPB~" and 17 of data. One
    // more data byte makes it 40 in the next blockette, and the line three characters longer.
    EXPECT_EQ(want[0].substr(0, 49), prefix + "     101  39 BE 14  2 ");
    EXPECT_EQ(want[0].size(), 107u);
    EXPECT_EQ(want[1].substr(0, 49), prefix + "     102  40 BE 14  2 ");
    EXPECT_EQ(want[1].size(), 110u);
    EXPECT_EQ(want[2], std::string(49, ' '));
    EXPECT_EQ(want[3].substr(0, prefix.size() + 8), prefix + "     103");
    // The long field must be broken by a blank, with exactly eight F after it. The search would
    // also match more than 31 F before the blank, so it does not fix that number.
    EXPECT_NE(want[3].find(std::string(31, 'F') + " " + std::string(8, 'F') + " "),
              std::string::npos);

    // Copy with Header of two lines, then Copy to File of all of them.
    auto* s = w->blklist->selectionModel();
    s->select(w->blklist->model()->index(0, 0), QItemSelectionModel::Select);
    // Leaves out rows 1 and 2, so the copied text shows that only chosen lines are taken, in list
    // order.
    s->select(w->blklist->model()->index(3, 0), QItemSelectionModel::Select);
    w->CopywithHeader1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              std::string(kOpaqueListHeader) + "\r\n" + want[0] + "\r\n" + want[3] + "\r\n");
    // Copying clears the selection, so the save below starts from none and depends on sel_all
    // alone.
    EXPECT_TRUE(s->selectedRows().isEmpty());
    fx.chosen = fx.dir.sub("lines.otf");
    w->sel_all->setChecked(true);
    w->mn_file->trigger();
    std::string all;
    for (const std::string& l : want)
        all += l + "\r\n";
    EXPECT_EQ(slurp(fx.chosen), all);
    EXPECT_FALSE(w->sel_all->isChecked());
    // A file that cannot be created is reported, and names nothing created.
    fx.chosen = fx.dir.sub("no/such/folder/lines.otf");
    // A save unchecks sel_all, as checked above, so it is set again before each one.
    w->sel_all->setChecked(true);
    w->mn_file->trigger();
    // Compares the whole log, which also shows that the copy and the successful save logged
    // nothing.
    EXPECT_EQ(fx.log, Lines{"Could not Create " + fx.chosen});
    // One that cannot be written is reported alike.
    if (fs::exists("/dev/full")) {
        // /dev/full opens normally but fails every write for lack of space, so this reaches the
        // failure after opening. The log is emptied first to hold only the new message.
        fx.log.clear();
        fx.chosen = "/dev/full";
        w->sel_all->setChecked(true);
        w->mn_file->trigger();
        EXPECT_EQ(fx.log, Lines{"Could not Create /dev/full"});
    }
    w->close();
    EXPECT_EQ(fx.views->count(), 0);
}

TEST(OpaqueBlockettes, BackToHoursKeepsTheRowsAndANewWindowReadsTheNewHours) {
    TLibrary fx;
    fx.open([](Tbhourseldlg* d) {
        select_hours(d, grid_row_of(d, "00-CNP"), {7});
        d->btn_plot->click();
    });
    ASSERT_EQ(fx.views->count(), 1);
    Tblksdlg* first = fx.views->newest();
    EXPECT_EQ(shown_lines(*first), dump(fx.cnp[7]));
    int rows = 0;
    // Only one step is queued, for the hour grid. A day dialog coming first would fail the cast,
    // so this also shows that Back to Hours goes straight to the grid.
    fx.driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tbhourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        rows = d->sg_hour->model()->rowCount();
        select_hours(d, grid_row_of(d, "0-LOG"), {10});
        d->btn_plot->click();
    });
    first->BacktoHours1->trigger();
    EXPECT_TRUE(fx.driver.done());
    EXPECT_EQ(rows, 3);
    // Still one window: the one that went back is gone and the new one has taken its place.
    ASSERT_EQ(fx.views->count(), 1);
    Tblksdlg* second = fx.views->newest();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(second->runs()[0].row->name, "0-LOG");
    EXPECT_EQ(shown_lines(*second).size(), 1u);
    // The shorter name is padded on the left, "0-LOG" to six characters, so the prefix stays 27
    // long as with "00-CNP".
    EXPECT_EQ(shown_lines(*second)[0].substr(0, 27), "2024-11-21 10:00:00  0-LOG ");
    // Back to Days from the grid and a fresh day selection rebuild the rows.
    fx.driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tbhourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        d->Button1->click();
    });
    fx.driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        // The day dialog is turned down, so no new window replaces the second one and the current
        // selection is dropped, as the checks below show.
        d->reject();
    });
    second->BacktoHours1->trigger();
    EXPECT_TRUE(fx.driver.done());
    EXPECT_EQ(fx.views->count(), 0);
    EXPECT_EQ(fx.plots->current_selection, nullptr);
}

TEST(OpaqueBlockettes, FourWindowsDisableTheItem) {
    TLibrary fx;
    QAction* item = fx.form->menu_item("mn_opaque");
    for (int k = 1; k <= 4; ++k) {
        fx.open([](Tbhourseldlg* d) {
            select_hours(d, grid_row_of(d, "00-CNP"), {9});
            d->btn_plot->click();
        });
        EXPECT_EQ(fx.views->count(), k);
        // Enabled after windows one to three, disabled after the fourth. The loop cannot go
        // further, because open() itself requires an enabled item.
        EXPECT_EQ(item->isEnabled(), k < 4) << k;
    }
    Tblksdlg* a = fx.views->window(0);
    Tblksdlg* b = fx.views->window(1);
    a->close();
    EXPECT_TRUE(item->isEnabled());
    // The remaining windows move down when one closes, so index 0 now gives what was window 1.
    // Both pointers are taken before the close for this reason.
    EXPECT_EQ(fx.views->window(0), b);
}

// Two DataSets, of XSTA and YSTA, each with a CNP stream on 21 November.
TEST(OpaqueBlockettes, DataSetsNameTheirStreamsAndReadTheirRecords) {
    TProgramDir dir;
    dir.write("stations.ini", "[MYLIB]\r\ndir=MYLIB\r\nsource=dialup\r\n");
    fs::create_directories(dir.sub("MYLIB/DATASETS"));
    const std::string a = dir.sub("MYLIB/SRC/a.msd"), b = dir.sub("MYLIB/SRC/b.msd");
    const std::vector<Record> ra = {
        opaque_record("XSTA", "00", "CNP", 5, 0, {{11, {"CNPB"}, bytes(4, 1)}}),
        opaque_record("XSTA", "00", "CNP", 6, 0, {{12, {"CNPB"}, bytes(4, 2)}})};
    // An empty location and a longer record: the row name then has no location part, "XX-YSTA/CAM"
    // beside "XX-XSTA/00-CNP".
    const std::vector<Record> rb = {
        opaque_record("YSTA", "", "CAM", 5, 0, {{21, {"CNPB"}, {1, 20, 3}}}, 4096)};
    tesstest::write_file(a, ra);
    tesstest::write_file(b, rb);
    Tmainform form({"-WD=" + dir.path()});
    form.open_document = [](const std::string&) {};
    ModalDriver driver;
    // Queued before FormShow, which puts up the modal window that holds this button.
    driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
    form.FormShow();
    auto plots = attach_plots(form);
    TViewerGlobals& g = form.g;
    ASSERT_TRUE(build_dataset(g, "DA", {a}));
    ASSERT_TRUE(build_dataset(g, "DB", {b}));
    for (TDataSetNode& n : g.dataset_list)
        n.checked = true;
    // Checking the nodes is only a mark; this call turns the marks into the active DataSets, which
    // are counted next.
    apply_dataset_selection(g);
    ASSERT_EQ(g.active_datasets.size(), 2u);
    form.update_title();
    auto* views = plots->findChild<TBlocketteViews*>("blockette_views");
    Lines rows, descriptions;
    int name_width = 0;
    bool decode = false;
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::Select);
        d->btn_hours->click();
    });
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tbhourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        const QAbstractItemModel* m = d->sg_hour->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            rows.push_back(m->index(r, 1).data().toString().toStdString());
            descriptions.push_back(m->index(r, 0).data().toString().toStdString());
        }
        name_width = d->sg_hour->columnWidth(1);
        select_hours(d, grid_row_of(d, "XX-YSTA/CAM"), {5});
        decode = d->btn_decode->isEnabled();
        // select_hours drops the camera cell first, so the window opens on the two XSTA hours
        // alone. The Decode state had to be read before this.
        select_hours(d, grid_row_of(d, "XX-XSTA/00-CNP"), {5, 6});
        d->btn_plot->click();
    });
    form.menu_item("mn_opaque")->trigger();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(rows, (Lines{"XX-XSTA/00-CNP", "XX-YSTA/CAM"}));
    EXPECT_EQ(descriptions, (Lines{"CNP Blockettes", "Camera Blockettes"}));
    EXPECT_GE(name_width, 110);
    // A camera row alone allows Decode.
    EXPECT_TRUE(decode);
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(views->count(), 1);
    // Both records of XSTA in hour order, and nothing of YSTA, although its DataSet is active and
    // has a record at the same hour.
    EXPECT_EQ(shown_lines(*views->newest()), dump(ra));
}

} // namespace
