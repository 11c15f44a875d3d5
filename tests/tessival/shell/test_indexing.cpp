// Indexing miniSEED files into DataSets and choosing and deleting DataSets,
// through the dialogs as a person uses them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "common/byteorder.h"
#include "platform/msgbox.h"
#include "tessival/app/merged.h"
#include "tessival/app/srcsrch.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/IndexFile.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// One 512-byte record of a station, `n` minutes into 2024-03-07.
std::vector<uint8_t> record_of(const char* station, int n) {
    tesstest::TCraft c;
    // The count starts at 2000: 24 * 365 + 72 = 8832 days. Six leap days fall in 2000 to 2023, so
    // 2024 begins at day 8766, and the 66 days left over lead to 7 March.
    c.start = 24.0 * 365 * 86400 + 72 * 86400 + n * 60.0;
    auto r = tesstest::craft_record(c, tesstest::ramp(n, 10));
    // The station code is a five-byte field padded with blanks. Blanking it first keeps a short
    // code such as STB1 from ending in leftovers of the crafted one; a code longer than five
    // characters would run into the next field.
    std::memset(r.data() + 8, ' ', 5);
    std::memcpy(r.data() + 8, station, std::strlen(station));
    return r;
}

// A program folder with one station library, MYLIB, and the main form running on it. Tests put()
// their source files first, then open() the form, queue steps on `driver` for the dialogs to come,
// and trigger the menu item. The queue has to be filled before the trigger, because a modal dialog
// holds up the test until a step closes it.
struct TIndexingFixture {
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    ModalDriver driver;
    std::vector<std::string> log;

    TIndexingFixture() {
        dir.write("stations.ini", "[MYLIB]\r\ndir=MYLIB\r\nsource=dialup\r\n");
        // Made up front, since datasets() iterates over this folder and the iterator throws if it
        // does not exist.
        fs::create_directories(dir.sub("MYLIB/DATASETS"));
        fs::create_directories(dir.sub("MYLIB/FOURK"));
    }
    // Writes a file holding a single record and returns its full path, the form in which
    // build_dataset takes it and the delete dialog lists it.
    std::string put(const std::string& name, const char* station, int n) {
        const std::string p = dir.sub("MYLIB/FOURK/" + name);
        tesstest::write_file(p, {record_of(station, n)});
        return p;
    }
    void open(std::vector<std::string> args = {}) {
        args.push_back("-WD=" + dir.path());
        form = std::make_unique<Tmainform>(args);
        form->open_document = [](const std::string&) {};
        // Queued before FormShow, which brings up a dialog whose bt_open button has to be clicked
        // before the test can go on.
        driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
        form->FormShow();
        // Hooked up after FormShow, so `log` does not hold the lines of the start-up and tests can
        // count lines from here on.
        form->g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        form->g.pump_slice.set_interval_ms(0);
    }
    // The number of source files of each DataSet, by name.
    std::map<std::string, int> datasets() const {
        std::map<std::string, int> out;
        for (const auto& e : fs::directory_iterator(dir.sub("MYLIB/DATASETS"))) {
            const std::string bytes = TProgramDir::read_file(e.path().string());
            // A file shorter than the header has no complete count to read, so it is left out of
            // the map rather than read past its end.
            if (bytes.size() >= kDataSetHeaderSize)
                out[e.path().filename().string()] =
                    int(le32(reinterpret_cast<const uint8_t*>(bytes.data()) + hdr::source_count));
        }
        return out;
    }
    std::string title() const { return form->windowTitle().toStdString(); }
};

bool enabled(QListWidgetItem* it) {
    return it->flags() & Qt::ItemIsEnabled;
}

TEST(IndexDialog, IndexAllBuildsDataSetsOf64FilesAtMost) {
    TIndexingFixture fx;
    // 130 files make 64 + 64 + 2. The number is padded to three digits so that order by name is
    // also order by number and time, which makes F000, F064 and F128 the first files of their
    // batches and so the source of the DataSet names.
    for (int k = 0; k < 130; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03d.MSD", k);
        fx.put(name, "ST1", k);
    }
    fx.open();
    // Stays at -1 if the dialog step never runs, so the check after the trigger fails instead of
    // passing by accident.
    int listed = -1;
    fx.driver.then([&](QWidget* w) {
        listed = child<QListWidget>(w, "lst_files")->count();
        child<QLineEdit>(w, "edt_autodesc")->setText("auto");
        child<QPushButton>(w, "bt_indexall")->click();
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.form->menu_item("mn_indexms")->trigger();
    EXPECT_EQ(listed, 130);
    EXPECT_EQ(fx.datasets(), (std::map<std::string, int>{
                                 {"F000.MSD_1", 64}, {"F064.MSD_1", 64}, {"F128.MSD_1", 2}}));
    // The line appears once per DataSet built, not once per click on the button.
    EXPECT_EQ(std::count(fx.log.begin(), fx.log.end(), "Indexing complete"), 3);
    // The last one built is the DataSet in use.
    EXPECT_EQ(fx.title(), "Tessival - MYLIB - DataSet F128.MSD_1");
}

// A DataSet made from selected files holds one station, so the first check mark decides which
// other files can still be chosen. The step also follows the suggested name: the file's own name
// for one file, that name with _1 for two, and empty once nothing is checked.
TEST(IndexDialog, CheckingAFileOfOneStationDisablesTheOtherStations) {
    TIndexingFixture fx;
    fx.put("A1.MSD", "STAA", 0);
    fx.put("A2.MSD", "STAA", 10);
    fx.put("B1.MSD", "STAB", 0);
    fx.open();
    fx.driver.then([&](QWidget* w) {
        auto* list = child<QListWidget>(w, "lst_files");
        auto* name = child<QLineEdit>(w, "edt_name");
        ASSERT_EQ(list->count(), 3); // ordered by station: A1, A2, B1
        EXPECT_FALSE(child<QPushButton>(w, "bt_idx")->isEnabled());
        list->item(0)->setCheckState(Qt::Checked);
        EXPECT_TRUE(enabled(list->item(1)));
        EXPECT_FALSE(enabled(list->item(2)));
        EXPECT_EQ(name->text(), "A1.MSD");
        list->item(1)->setCheckState(Qt::Checked);
        EXPECT_EQ(name->text(), "A1.MSD_1");
        EXPECT_TRUE(child<QPushButton>(w, "bt_idx")->isEnabled());
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Unchecked);
        // With the last check mark gone no station is decided any more, so B1 has to become
        // available again.
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(enabled(list->item(k))) << k;
        EXPECT_EQ(name->text(), "");
        // "Index Selected" on the two files of station A.
        list->item(0)->setCheckState(Qt::Checked);
        list->item(1)->setCheckState(Qt::Checked);
        child<QLineEdit>(w, "edt_desc")->setText("two files");
        child<QPushButton>(w, "bt_idx")->click();
        // Read straight after the click: indexing has finished by then, and the description typed
        // in must still be in the field.
        EXPECT_NE(child<QLineEdit>(w, "edt_desc")->text().indexOf("two files"), -1);
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.form->menu_item("mn_indexms")->trigger();
    EXPECT_EQ(fx.datasets(), (std::map<std::string, int>{{"A1.MSD_1", 2}}));
}

TEST(IndexDialog, SearchPathsAreAddedCheckedAndRemoved) {
    TIndexingFixture fx;
    fx.put("A1.MSD", "STAA", 0);
    fs::create_directories(fx.dir.sub("OTHER"));
    fx.open();
    // Starts from an empty list, because the first path added is treated differently from later
    // ones.
    fx.form->g.search_paths.clear();
    // Stands in for the folder chooser and is replaced before each further click on bt_add. The
    // trailing slash is deliberate: the path is expected to be stored without it, as the check on
    // search_paths[0] shows.
    fx.form->srcsrchdlg->choose_folder = [&](const std::string&) { return fx.dir.sub("OTHER/"); };
    int listed = -1;
    fx.driver.then([](QWidget* w) { child<QPushButton>(w, "bt_paths")->click(); });
    fx.driver.then([&](QWidget* w) {              // the search paths
        child<QPushButton>(w, "bt_add")->click(); // the first path added starts inactive
        auto* paths = child<QListWidget>(w, "lst_paths");
        EXPECT_EQ(paths->count(), 1);
        EXPECT_EQ(paths->item(0)->checkState(), Qt::Unchecked);
        paths->item(0)->setCheckState(Qt::Checked);
        fx.form->srcsrchdlg->choose_folder = [&](const std::string&) {
            return fx.dir.sub("MYLIB/FOURK");
        };
        child<QPushButton>(w, "bt_add")->click(); // a later one active
        EXPECT_EQ(paths->count(), 2);
        // The path just added becomes the current row. The removal below relies on this: it takes
        // out ZZ without selecting it first.
        EXPECT_EQ(paths->currentItem()->text().toStdString(), fx.dir.sub("MYLIB/FOURK"));
        // One more, removed again while highlighted.
        fx.form->srcsrchdlg->choose_folder = [&](const std::string&) { return fx.dir.sub("ZZ"); };
        child<QPushButton>(w, "bt_add")->click();
        EXPECT_EQ(paths->count(), 3);
        child<QPushButton>(w, "bt_remove")->click();
        EXPECT_EQ(paths->count(), 2);
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.driver.then([&](QWidget* w) { // back in the indexing dialog, once rescanned
        // "...done" is logged once for the scan on opening and once for the rescan after the paths
        // changed. Reading the list before the second line could count files of the old scan.
        when([&] { return std::count(fx.log.begin(), fx.log.end(), "...done") == 2; },
             [&, w] {
                 listed = child<QListWidget>(w, "lst_files")->count();
                 child<QPushButton>(w, "bt_done")->click();
             });
    });
    fx.form->menu_item("mn_indexms")->trigger();
    // OTHER is empty, so the one file listed is A1.MSD from FOURK.
    EXPECT_EQ(listed, 1);
    ASSERT_EQ(fx.form->g.search_paths.size(), 2u);
    EXPECT_EQ(fx.form->g.search_paths[0].path, fx.dir.sub("OTHER"));
    EXPECT_TRUE(fx.form->g.search_paths[0].active);
    EXPECT_TRUE(fx.form->g.search_paths[1].active);
}

TEST(IndexDialog, RenameNeverReplacesAnotherFile) {
    TIndexingFixture fx;
    const std::string a = fx.put("A1.MSD", "STAA", 0);
    const std::string b = fx.put("A2.MSD", "STAA", 10);
    // The two files hold records ten minutes apart, so their bytes differ and a replaced A2.MSD
    // would show in the comparison.
    const std::string before = TProgramDir::read_file(b);
    fx.open({"-D"});
    // The taken name comes first, while A1.MSD is still there to be renamed; the free name then
    // shows that the same steps do rename a file. Each round opens the indexing dialog anew.
    for (const char* name : {"A2.MSD", "NEW.MSD"}) {
        fx.driver.then([](QWidget* w) {
            auto* list = child<QListWidget>(w, "lst_files");
            // Row 0 is A1.MSD, the earlier of two files of the same station.
            list->setCurrentRow(0);
            EXPECT_TRUE(child<QPushButton>(w, "bt_ren")->isEnabled());
            child<QPushButton>(w, "bt_ren")->click();
        });
        fx.driver.then([name](QWidget* w) { // the rename dialog
            child<QLineEdit>(w, "edt_name")->setText(name);
            child<QPushButton>(w, "bt_apply")->click();
        });
        fx.driver.then([](QWidget* w) { child<QPushButton>(w, "bt_done")->click(); });
        fx.form->menu_item("mn_indexms")->trigger();
        if (std::string(name) == "A2.MSD") {
            EXPECT_TRUE(fs::exists(a));
            EXPECT_EQ(TProgramDir::read_file(b), before);
        }
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(fx.dir.sub("MYLIB/FOURK/NEW.MSD")));
    EXPECT_EQ(TProgramDir::read_file(b), before);
}

// Three DataSets of the stations STA1, STA10 and STB1 (network XX).
struct TSelectFixture : TIndexingFixture {
    // The source files are written before open(), but the DataSets are built after it, because
    // build_dataset works on the globals of the form. Arguments are passed on to the program's
    // command line.
    TSelectFixture(std::vector<std::string> args = {}) {
        const std::string a = put("a.msd", "STA1", 0);
        const std::string b = put("b.msd", "STA10", 0);
        const std::string c = put("c.msd", "STB1", 0);
        open(std::move(args));
        EXPECT_TRUE(build_dataset(form->g, "DA", {a}));
        EXPECT_TRUE(build_dataset(form->g, "DB", {b}));
        EXPECT_TRUE(build_dataset(form->g, "DC", {c}));
    }
};

TEST(SelectDataset, APatternOnNetworkAndStationChecksItsDataSets) {
    TSelectFixture fx;
    std::vector<std::string> checked;
    fx.driver.then([&](QWidget* w) {
        // Clears whatever is checked when the dialog opens, so that the result comes from the
        // pattern alone.
        child<QPushButton>(w, "bt_deselall")->click();
        child<QRadioButton>(w, "rb_matchnet")->click();
        // The ? takes exactly one character and the pattern has to cover the whole name: XX-STA1
        // and XX-STB1 match, while XX-STA10 has a 0 after the 1 and does not.
        child<QLineEdit>(w, "edt_matchnet")->setText("*-ST?1");
        child<QPushButton>(w, "bt_selmatch")->click();
        auto* list = child<QListWidget>(w, "lst_ds");
        for (int k = 0; k < list->count(); ++k)
            if (list->item(k)->checkState() == Qt::Checked)
                checked.push_back(list->item(k)->text().left(2).toStdString());
        EXPECT_EQ(child<QLabel>(w, "lb_count")->text(), "2 selected");
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.form->menu_item("mn_selectds")->trigger();
    EXPECT_EQ(checked, (std::vector<std::string>{"DA", "DC"}));
    // More than one DataSet in use gives the title a general text instead of a DataSet name.
    EXPECT_EQ(fx.title(), "Tessival - MYLIB - Multiple DataSet Mode");
}

TEST(SelectDataset, CountStartingWithNextMovesOnByTheCount) {
    TIndexingFixture fx;
    const std::string src = fx.put("s.msd", "STA1", 0);
    fx.open();
    ASSERT_TRUE(build_dataset(fx.form->g, "D00", {src}));
    for (int k = 1; k < 45; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", k);
        // Copies of one index file, so the 45 DataSets differ in name alone and list in the order
        // D00 to D44.
        fs::copy_file(fx.dir.sub("MYLIB/DATASETS/D00"), fx.dir.sub("MYLIB/DATASETS/") + name);
    }
    std::vector<int> checked;
    fx.driver.then([&](QWidget* w) {
        child<QRadioButton>(w, "rb_countfirst")->click();
        child<QLineEdit>(w, "edt_first")->setText("20");
        // Checks rows 0 to 19. The second click moves the window on by its own count to rows 20 to
        // 39 and clears the first twenty. With 45 DataSets there are enough for the second window
        // to be full.
        child<QPushButton>(w, "bt_selmatch")->click();
        child<QRadioButton>(w, "rb_countnext")->click();
        child<QLineEdit>(w, "edt_next")->setText("20");
        child<QPushButton>(w, "bt_selmatch")->click();
        auto* list = child<QListWidget>(w, "lst_ds");
        for (int k = 0; k < list->count(); ++k)
            if (list->item(k)->checkState() == Qt::Checked) checked.push_back(k);
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.form->menu_item("mn_selectds")->trigger();
    std::vector<int> expect;
    for (int k = 20; k < 40; ++k)
        expect.push_back(k);
    EXPECT_EQ(checked, expect);
    // Closing the dialog puts the checked rows, and no others, into use.
    EXPECT_EQ(fx.form->g.active_datasets.size(), 20u);
}

TEST(SelectDataset, DeletingADataSetKeepsASourceAnotherOneUses) {
    TIndexingFixture fx;
    const std::string s1 = fx.put("s1.msd", "STA1", 0);
    const std::string s2 = fx.put("s2.msd", "STA1", 30);
    fx.open({"-D"});
    ASSERT_TRUE(build_dataset(fx.form->g, "D1", {s1, s2}));
    // s2 is now shared by both DataSets, while s1 belongs to D1 alone.
    ASSERT_TRUE(build_dataset(fx.form->g, "D2", {s2}));
    std::vector<std::string> lines;
    std::vector<bool> offered;
    fx.driver.then([&](QWidget* w) {
        auto* list = child<QListWidget>(w, "lst_ds");
        ASSERT_EQ(list->count(), 2);
        list->item(0)->setCheckState(Qt::Checked);   // D1
        // Cleared explicitly, so that the deletion covers D1 and D2 is left as the other user of
        // s2.
        list->item(1)->setCheckState(Qt::Unchecked); // D2
        // Opens the Delete DataSet dialog, which the next queued step handles; the click on
        // bt_done follows when that dialog has closed.
        child<QPushButton>(w, "bt_delete")->click();
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.driver.then([&](QWidget* w) { // the Delete DataSet dialog
        auto* sources = child<QListWidget>(w, "lst_sources");
        for (int k = 0; k < sources->count(); ++k) {
            lines.push_back(sources->item(k)->text().toStdString());
            offered.push_back(enabled(sources->item(k)));
            // Checks each source that may be deleted. The shared one is disabled, so s1 is the one
            // file marked to go with the index.
            if (enabled(sources->item(k))) sources->item(k)->setCheckState(Qt::Checked);
        }
        child<QPushButton>(w, "bt_delete")->click();
    });
    fx.form->menu_item("mn_selectds")->trigger();
    // A source still in use is listed with the name of the DataSet that uses it, which tells the
    // user why it cannot be checked.
    EXPECT_EQ(lines, (std::vector<std::string>{s1, s2 + " => D2"}));
    EXPECT_EQ(offered, (std::vector<bool>{true, false}));
    EXPECT_FALSE(fs::exists(s1));
    EXPECT_TRUE(fs::exists(s2));
    EXPECT_EQ(fx.datasets(), (std::map<std::string, int>{{"D2", 1}}));
    EXPECT_NE(std::find(fx.log.begin(), fx.log.end(), "DataSet D1 Deleted"), fx.log.end());
}

TEST(SelectDataset, WithoutTheSwitchOnlyTheIndexFileGoesAfterAsking) {
    TIndexingFixture fx;
    const std::string s1 = fx.put("s1.msd", "STA1", 0);
    fx.open();
    ASSERT_TRUE(build_dataset(fx.form->g, "D1", {s1}));
    // Answers yes to the question and keeps its text. It has to exist before the trigger, since
    // the question comes up while the dialog is running.
    platform::MessageCapture boxes(platform::MsgResult::yes);
    fx.driver.then([&](QWidget* w) {
        child<QListWidget>(w, "lst_ds")->item(0)->setCheckState(Qt::Checked);
        child<QPushButton>(w, "bt_delete")->click();
        child<QPushButton>(w, "bt_done")->click();
    });
    fx.form->menu_item("mn_selectds")->trigger();
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Are you sure you want to delete DataSet D1"});
    EXPECT_TRUE(fx.datasets().empty());
    // Without -D on the command line no source files are offered, so the data outlives its index.
    EXPECT_TRUE(fs::exists(s1));
    // The DataSet in use was the one deleted, so the title falls back to asking for a choice.
    EXPECT_EQ(fx.title(), "Tessival - MYLIB - Select a DataSet or Orvanta");
}

} // namespace
