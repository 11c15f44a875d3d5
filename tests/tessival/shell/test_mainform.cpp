// The main window as a person meets it: the library chooser at start-up, the
// titles of each mode, the menus that lead somewhere, the log file, the
// settings written at close, and deferred actions asked for from inside a
// dialog's or a socket's event.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTableView>
#include <QToolTip>

#include "common/version.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/qt/spinbutton.h"
#include "tessival/app/aboutbox.h"
#include "tessival/app/aslspec.h"
#include "tessival/app/erasedlg.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/plotperc.h"
#include "tessival/app/statsel.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/deferred.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/plots.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// Runs the real main form against a temporary program directory and checks what a session leaves
// in the window, in its globals and in the ini files on disk. A fixture writes the directory,
// builds the form and answers the library chooser; the tests then trigger menu items by name.
// Dialogs are modal, so the step that works one has to be queued on the driver before the call
// that opens it, and that call returns only after the step has closed the dialog. The last tests
// record a trail of events to prove the order in which deferred actions run.
const char kStations[] = "[DEMO]\r\ndir=DEMO\r\nsource=v610\r\n"
                         "[ABC_2]\r\ndesc=Station library\r\ndir=ABC2\r\nsource=V610\r\n"
                         "[MYLIB]\r\ndesc=My data\r\ndir=MYLIB\r\nsource=dialup\r\n";
// Sections the viewer has to leave alone: one test closes the program after a change and looks for
// these values again, another cancels the chooser and compares the file with this text byte for
// byte.
const char kBrannoxKeys[] = "[comlink]\r\nv610sn=0000061000001234\r\nbaseport=5610\r\n"
                            "[main]\r\nmainleft=5\r\nmaintop=6\r\n";

// Members are destroyed in reverse order, so the form goes before the list its callback writes to
// and before the directory it works in. The callback holds a pointer to the fixture, which
// therefore has to stay where it was built.
struct TFormFixture {
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    std::vector<std::string> opened; // documents the program opened
    ModalDriver driver;

    TFormFixture() {
        dir.write("stations.ini", kStations);
        dir.write("MYLIB/station.ini", kBrannoxKeys);
        fs::create_directories(dir.sub("MYLIB/DATASETS"));
        fs::create_directories(dir.sub("ABC2/DATA"));
    }
    // The directory option is appended after the caller's arguments, so a library name given by a
    // test stays the first one. The callback is set before FormShow, so documents opened while the
    // chooser is handled are recorded too.
    void make(std::vector<std::string> args = {}) {
        args.push_back("-WD=" + dir.path());
        form = std::make_unique<Tmainform>(args);
        form->open_document = [this](const std::string& p) { opened.push_back(p); };
    }
    // Starts the program and presses "Open" in the chooser on `library`.
    void open(const std::string& library, std::vector<std::string> args = {}) {
        make(std::move(args));
        driver.then([library](QWidget* w) {
            auto* name = child<QLineEdit>(w, "edt_name");
            name->setText(QString::fromStdString(library));
            // QLineEdit sends textEdited only for a user's typing, not for setText, so the signal
            // is sent by hand to make the chooser react as if the name had been typed.
            Q_EMIT name->textEdited(name->text());
            child<QPushButton>(w, "bt_open")->click();
        });
        form->FormShow();
    }
    std::string title() const { return form->windowTitle().toStdString(); }
};

TEST(MainForm, OpensTheChosenLibraryWithItsTitle) {
    TFormFixture fx;
    fx.open("MYLIB");
    EXPECT_EQ(fx.title(), "Tessival - MYLIB - Select a DataSet or Orvanta");
    EXPECT_EQ(fx.form->app_title(), "Tess MYLIB");
    // Both directories end in a slash, and other code relies on it: the deletion test joins file
    // names straight onto data_dir.
    EXPECT_EQ(fx.form->g.library_dir, fx.dir.sub("MYLIB/"));
    EXPECT_EQ(fx.form->g.data_dir, fx.dir.sub("MYLIB/DATASETS/"));
    EXPECT_TRUE(fx.form->g.device_mode);
    // Without the plots, nothing offers a view; the data-source items do.
    for (const char* n : {"mn_newplot", "mn_events", "mn_messages", "mn_opaque", "mn_plotdefaults"})
        EXPECT_FALSE(fx.form->menu_item(n)->isEnabled()) << n;
    for (const char* n :
         {"mn_selectds", "mn_selectorv", "mn_indexms", "mn_getms", "mn_exportname", "mn_enablelog",
          "mn_helpcontents", "mn_about", "mn_plotperc", "mn_aslspec"})
        EXPECT_TRUE(fx.form->menu_item(n)->isEnabled()) << n;
    // These two items trade places with the kind of library: here the selection shows and the
    // deletion is hidden, and for ABC_2 it is the other way round.
    EXPECT_TRUE(fx.form->menu_item("mn_selectds")->isVisible());
    EXPECT_FALSE(fx.form->menu_item("mn_deleteold")->isVisible());
}

TEST(MainForm, StartUpHandsTheFiltersAndStationsToThePlots) {
    TFormFixture fx;
    // The two lines differ on purpose in letter case and spacing. The first is written as anmo
    // with blanks after the commas and must still be found as ANMO with its exact coordinates.
    fx.dir.write("station-database.csv", "anmo, 34.946, -106.457, 1850\nkbs,78.9,11.9,46\n");
    fx.dir.write("IIR", "2\nbp1 x 1 Band pass\n2 RATE=100\nb\n0.5 0 -0.5\na\n0 1.2 -0.4\n"
                        "LP1 x 1 Low pass\n1 RATE=1\nb\n0.5 0.5\na\n0 0.2\n");
    // The data files are written before this call because start-up reads them. The plots are
    // attached only afterwards and must still receive what was read.
    fx.open("MYLIB");
    auto plots = attach_plots(*fx.form);
    const TPlotShell& shell = plots->shell();
    std::vector<std::string> names;
    for (const TIirFilter* f : shell.iir_filters())
        names.push_back(f->name);
    EXPECT_EQ(names, (std::vector<std::string>{"BP1", "LP1"}));
    TStationPlace p;
    ASSERT_TRUE(shell.find_station("ANMO", p));
    EXPECT_DOUBLE_EQ(p.latitude, 34.946);
    EXPECT_DOUBLE_EQ(p.longitude, -106.457);
    EXPECT_FALSE(shell.find_station("XYZ", p));
    // The expected lines are searched for one by one, so other messages in the list and their
    // order do not matter.
    std::vector<std::string> lines;
    for (int k = 0; k < fx.form->mainmsgs->count(); ++k)
        lines.push_back(fx.form->mainmsgs->item(k)->text().toStdString());
    for (const char* l : {"2 station coordinates read", "BP1 loaded with 1 section(s).",
                          "LP1 loaded with 1 section(s)."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
}

TEST(MainForm, AslSpecificationsUpdateAndDeleteOnlyTheirKey) {
    TFormFixture fx;
    // The asl section stands between two others, so an edit that spilled over either end would
    // show in comlink or in after.
    fx.dir.write("MYLIB/station.ini", std::string(kBrannoxKeys) +
                                          "[asl]\r\nBHZ=2E9/120/B\r\n00-BHZ=1.5E9/360/A\r\n"
                                          "[after]\r\nkeep=1\r\n");
    fx.open("MYLIB");
    const std::string path = fx.dir.sub("MYLIB/station.ini");
    // The steps build on each other through the file, each in a newly opened dialog, so their
    // order matters. The asl pairs are in file order and the names in the box's sorted order:
    // after the third step the file has BHZ, 00-BHZ, 10-LHZ, while the box has 00-BHZ, 10-LHZ,
    // BHZ.
    struct Step {
        const char* what;
        std::function<void(Taslspecdlg&)> act;
        std::vector<std::pair<std::string, std::string>> asl; // the section after the step
        QStringList names;                                    // the name box after the step
    } steps[] = {
        {"opening selects the first name",
         [](Taslspecdlg& d) { EXPECT_EQ(d.edt_value->text(), "1.5E9/360/A"); },
         {{"BHZ", "2E9/120/B"}, {"00-BHZ", "1.5E9/360/A"}},
         {"00-BHZ", "BHZ"}},
        {"update of an existing name",
         [](Taslspecdlg& d) {
             d.cb_name->setCurrentText("BHZ");
             EXPECT_EQ(d.edt_value->text(), "2E9/120/B");
             d.edt_value->setText("3E9/1/C");
             d.bt_update->click();
         },
         {{"BHZ", "3E9/1/C"}, {"00-BHZ", "1.5E9/360/A"}},
         {"00-BHZ", "BHZ"}},
        {"update of a new name",
         [](Taslspecdlg& d) {
             d.cb_name->setCurrentText("10-LHZ");
             // A name without an entry gets a default value in the box, and pressing update stores
             // that default unchanged under the new name.
             EXPECT_EQ(d.edt_value->text(), "0.1/10/100");
             d.bt_update->click();
         },
         {{"BHZ", "3E9/1/C"}, {"00-BHZ", "1.5E9/360/A"}, {"10-LHZ", "0.1/10/100"}},
         {"00-BHZ", "10-LHZ", "BHZ"}},
        {"delete",
         [](Taslspecdlg& d) {
             d.cb_name->setCurrentText("BHZ");
             d.bt_delete->click();
             // BHZ was the last of three names, and deleting it moves the selection to the first
             // one along with its value, so the box does not keep showing the deleted entry.
             EXPECT_EQ(d.cb_name->currentText(), "00-BHZ");
             EXPECT_EQ(d.edt_value->text(), "1.5E9/360/A");
         },
         {{"00-BHZ", "1.5E9/360/A"}, {"10-LHZ", "0.1/10/100"}},
         {"00-BHZ", "10-LHZ"}},
    };
    for (const Step& step : steps) {
        // The first step leaves the file as it was, so a menu item that opened nothing would still
        // pass the file checks. This flag proves that the dialog came up.
        bool shown = false;
        fx.driver.then([&](QWidget* w) {
            auto* d = qobject_cast<Taslspecdlg*>(w);
            ASSERT_NE(d, nullptr);
            shown = true;
            step.act(*d);
            QStringList names;
            for (int k = 0; k < d->cb_name->count(); ++k)
                names << d->cb_name->itemText(k);
            EXPECT_EQ(names, step.names) << step.what;
            d->bt_close->click();
        });
        fx.form->menu_item("mn_aslspec")->trigger();
        EXPECT_TRUE(shown) << step.what;
        // The file is opened afresh for each step, so the comparison sees what the dialog has
        // really written by the time it closes, not a copy held in memory.
        const platform::TIniFile ini(path);
        std::vector<std::pair<std::string, std::string>> asl;
        for (const std::string& key : ini.read_section_keys("asl"))
            asl.emplace_back(key, ini.read_string("asl", key, ""));
        EXPECT_EQ(asl, step.asl) << step.what;
        EXPECT_EQ(ini.read_string("after", "keep", ""), "1") << step.what;
        EXPECT_EQ(ini.read_string("comlink", "baseport", ""), "5610") << step.what;
    }
}

TEST(MainForm, PlotPercentKeepsToItsRangeAndNamesTheItem) {
    TFormFixture fx;
    fx.open("MYLIB");
    // The value starts at 60, moves by 5 a press and carries over from one dialog to the next.
    // Eight ups would reach 100 but stop at 95; twenty downs would pass zero but stop at 10; two
    // ups and one down then give 10 + 10 - 5 = 15.
    struct Step {
        int ups, downs;
        int percent;
    } steps[] = {{0, 0, 60}, {8, 0, 95}, {0, 20, 10}, {2, 1, 15}};
    for (const Step& step : steps) {
        fx.driver.then([&](QWidget* w) {
            auto* d = qobject_cast<Tplotpercdlg*>(w);
            ASSERT_NE(d, nullptr);
            for (int k = 0; k < step.ups; ++k)
                Q_EMIT d->ud_percent->up();
            for (int k = 0; k < step.downs; ++k)
                Q_EMIT d->ud_percent->down();
            EXPECT_EQ(d->lb_value->text(), QString::number(step.percent));
            d->bt_ok->click();
        });
        fx.form->menu_item("mn_plotperc")->trigger();
        // The chosen value must reach the shared defaults as well as the menu text, since the next
        // dialog starts from it.
        EXPECT_EQ(fx.form->g.plot_defaults[size_t(TPlotDefault::PlotPercent)], step.percent);
        EXPECT_EQ(fx.form->menu_item("mn_plotperc")->text(),
                  "Plot Percent " + QString::number(step.percent));
    }
}

TEST(MainForm, AboutShowsTheBuildsVersion) {
    TFormFixture fx;
    fx.open("MYLIB");
    QString shown;
    fx.driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Taboutbox*>(w);
        ASSERT_NE(d, nullptr);
        // The text is copied while the dialog is still up, because it is compared only after the
        // dialog has closed.
        shown = d->lb_version->text();
        d->bt_close->click();
    });
    fx.form->menu_item("mn_about")->trigger();
    EXPECT_EQ(shown.toStdString(), load_dotted_version_info("2.??"));
    // The comparison above would also hold if both sides fell back to the placeholder, so this one
    // makes sure that a real version was found.
    EXPECT_NE(shown, "2.??") << "the build gives its version";
}

TEST(MainForm, DeleteOldFilesKeepsItsCountsAndReportsTheRun) {
    // The time zone is fixed so that the machine's own setting cannot shift the age limit.
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock counts microseconds, and the LL suffix keeps the product in 64 bits. It is
    // declared before the fixture, so it outlives the form that reads it, and the pointer to it is
    // taken back before the test ends.
    platform::FakeClock clock(1710081000LL * 1000000); // 2024-03-10 14:30 UTC
    platform::set_clock(&clock);
    TFormFixture fx;
    fx.open("ABC_2");
    const std::string data = fx.form->g.data_dir;
    // All three files are written at practically the same moment, so their age can only come from
    // the folder and file names. Each is 2048 bytes, which makes the total easy to check.
    for (const char* f : {"D240307/C38A0000.BHZ", "D240308/C38D0000.BHZ", "D240308/C38F0000.BHZ"}) {
        fs::create_directories(fs::path(data + f).parent_path());
        std::ofstream(data + f) << std::string(2048, 'x');
    }
    fx.form->g.data_days = 1;
    // Down from 1 shows "All", further down changes nothing; Cancel keeps it.
    fx.driver.then([](QWidget* w) {
        auto* d = qobject_cast<Terasedlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->lb_datadays->text(), "1");
        Q_EMIT d->ud_datadays->down();
        EXPECT_EQ(d->lb_datadays->text(), "All");
        Q_EMIT d->ud_datadays->down();
        EXPECT_EQ(d->lb_datadays->text(), "All");
        // From "All" the first press up gives 1 and the second gives 2, so 2 is the count that
        // must survive Cancel and that the next dialog deletes by.
        Q_EMIT d->ud_datadays->up();
        Q_EMIT d->ud_datadays->up();
        d->bt_cancel->click();
    });
    fx.form->menu_item("mn_deleteold")->trigger();
    EXPECT_EQ(fx.form->g.data_days, 2);
    EXPECT_TRUE(fs::exists(data + "D240307")) << "Cancel deletes nothing";
    fx.driver.then([](QWidget* w) { qobject_cast<Terasedlg*>(w)->bt_delete->click(); });
    fx.form->menu_item("mn_deleteold")->trigger();
    platform::set_clock(nullptr);
    // Two days back from 14:30 on 10 March is a point within 8 March. D240307 is older and goes
    // with its folder, while D240308 loses one file and keeps the other.
    EXPECT_FALSE(fs::exists(data + "D240307"));
    EXPECT_FALSE(fs::exists(data + "D240308/C38D0000.BHZ"));
    EXPECT_TRUE(fs::exists(data + "D240308/C38F0000.BHZ"));
    const QListWidget* list = fx.form->mainmsgs;
    // The report adds up to one emptied folder and two files of 2048 bytes, 4096 bytes or 4KB. It
    // must be the last line in the list.
    EXPECT_EQ(list->item(list->count() - 1)->text().toStdString(),
              "1 Directories, 2 Data Files, and 0 Log Files Deleted, 4KB Total");
}

TEST(MainForm, AStationLibraryOpensInHalvenorMode) {
    TFormFixture fx;
    fx.open("ABC_2");
    // The title does not show the library name as it is stored: ABC_2 becomes "ABC - Data 2", with
    // the underscore turned into " - Data ".
    EXPECT_EQ(fx.title(), "Tessival - ABC - Data 2 - Halvenor Mode");
    EXPECT_EQ(fx.form->g.data_dir, fx.dir.sub("ABC2/DATA/"));
    EXPECT_FALSE(fx.form->menu_item("mn_selectds")->isVisible());
    EXPECT_TRUE(fx.form->menu_item("mn_deleteold")->isVisible());
}

TEST(MainForm, TheFirstArgumentPreselectsALibrary) {
    TFormFixture fx;
    // The name is given in lower case and must still match the MYLIB section, whose description
    // the chooser then fills in.
    fx.make({"mylib"});
    fx.driver.then([](QWidget* w) {
        EXPECT_EQ(child<QLineEdit>(w, "edt_name")->text(), "MYLIB");
        EXPECT_EQ(child<QLineEdit>(w, "edt_desc")->text(), "My data");
        child<QPushButton>(w, "bt_open")->click();
    });
    fx.form->FormShow();
    EXPECT_EQ(fx.title(), "Tessival - MYLIB - Select a DataSet or Orvanta");
}

TEST(MainForm, CancellingTheChooserEndsWithoutWritingAnything) {
    TFormFixture fx;
    // The capture has to be in place before FormShow, since the message comes up while that call
    // is running.
    platform::MessageCapture boxes;
    fx.make();
    fx.driver.then([](QWidget* w) { child<QPushButton>(w, "bt_close")->click(); });
    fx.form->FormShow();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No V610 Source Station Selected"});
    EXPECT_TRUE(fx.form->closing());
    // The explicit close is the moment when settings would normally be written. With no library
    // opened, both files must stay as they were.
    fx.form->close();
    EXPECT_EQ(fx.dir.read("stations.ini"), kStations);
    EXPECT_EQ(fx.dir.read("MYLIB/station.ini"), kBrannoxKeys);
}

TEST(MainForm, ClosingWritesTheViewersKeysAndKeepsTheOthers) {
    TFormFixture fx;
    fx.open("MYLIB");
    fx.form->g.settings_changed = true; // a colour was changed
    fx.form->close();
    platform::TIniFile station(fx.dir.sub("MYLIB/station.ini"));
    EXPECT_EQ(station.read_string("comlink", "v610sn", ""), "0000061000001234");
    EXPECT_EQ(station.read_string("main", "maintop", ""), "6");
    for (const char* key :
         {"top", "left", "hints", "openlog", "decode", "tokenstream", "autodataset", "hourselchunk",
          "datasetselchunk", "plotperc", "showtime", "datadays", "msgdays", "wgetid"})
        EXPECT_TRUE(station.value_exists("retrieve", key)) << key;
    // The library's own FOURK folder takes path_0, so a path added by the user is numbered from
    // path_1.
    EXPECT_EQ(station.read_string("source_paths", "path_0", ""), fx.dir.sub("MYLIB/FOURK"));
    platform::TIniFile stations(fx.dir.sub("stations.ini"));
    EXPECT_EQ(stations.read_string("colors", "back", ""), "16777215");
    EXPECT_EQ(stations.read_string("DEMO", "source", ""), "v610");
    // The colours must be added after the existing text, not mixed into it. The comparison covers
    // the original length, less one because sizeof counts the terminating zero.
    EXPECT_EQ(fx.dir.read("stations.ini").substr(0, sizeof kStations - 1), kStations);
}

TEST(MainForm, ALibraryCreatedAtStartUpKeepsItsSettings) {
    TFormFixture fx;
    // This replaces the list the fixture wrote, so the chooser has nothing to offer and proposes
    // DOWNLOADS by itself.
    fx.dir.write("stations.ini", ""); // nothing listed yet
    fx.make();
    fx.driver.then([](QWidget* w) {
        EXPECT_EQ(child<QLineEdit>(w, "edt_name")->text(), "DOWNLOADS");
        // Create leaves the chooser open, so the same step can go on to open the new library.
        child<QPushButton>(w, "bt_create")->click();
        child<QPushButton>(w, "bt_open")->click();
    });
    fx.form->FormShow();
    EXPECT_EQ(fx.title(), "Tessival - DOWNLOADS - Select a DataSet or Orvanta");
    EXPECT_EQ(fx.opened.size(), 1u); // the help page, as nothing was listed
    fx.form->g.search_paths.push_back({"/data/new", true});
    fx.form->close();
    platform::TIniFile station(fx.dir.sub("DOWNLOADS/station.ini"));
    EXPECT_EQ(station.read_string("source_paths", "path_1", ""), "/data/new");
}

TEST(MainForm, TheChooserDeletesALibraryAfterAsking) {
    TFormFixture fx;
    fx.dir.write("MYLIB/DATASETS/A.IDX", "index");
    fx.dir.write("DEMO/station.ini", "[comlink]\r\nv610sn=1\r\n");
    // Each question is answered with yes, so the deletion goes ahead. The texts are kept in order,
    // the question first and the message from the cancelled chooser second.
    platform::MessageCapture boxes(platform::MsgResult::yes);
    fx.make({"MYLIB"});
    std::vector<std::string> listed;
    fx.driver.then([&](QWidget* w) {
        child<QPushButton>(w, "bt_delete")->click();
        auto* list = child<QListWidget>(w, "lst_libs");
        for (int k = 0; k < list->count(); ++k)
            listed.push_back(list->item(k)->text().toStdString());
        EXPECT_FALSE(child<QPushButton>(w, "bt_delete")->isEnabled()); // ABC_2 is selected
        child<QPushButton>(w, "bt_close")->click();
    });
    fx.form->FormShow();
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"Do you really want to delete this library",
                                                       "No V610 Source Station Selected"}));
    // DEMO is in stations.ini and has a folder, yet the chooser does not list it. Deleting MYLIB
    // must leave its section and its file untouched all the same.
    EXPECT_EQ(listed, std::vector<std::string>{"ABC_2"});
    EXPECT_FALSE(fs::exists(fx.dir.sub("MYLIB")));
    EXPECT_EQ(fx.dir.read("DEMO/station.ini"), "[comlink]\r\nv610sn=1\r\n");
    EXPECT_EQ(fx.dir.read("stations.ini"), "[DEMO]\r\ndir=DEMO\r\nsource=v610\r\n"
                                           "[ABC_2]\r\ndesc=Station library\r\ndir=ABC2\r\n"
                                           "source=V610\r\n");
}

TEST(MainForm, EnableLogFileWritesTheMessageListToTheLibrarysLog) {
    TFormFixture fx;
    fx.open("MYLIB");
    // Old contents are put in place first to show that switching the log on starts the file anew
    // instead of appending to it.
    fx.dir.write("MYLIB/tessival.log", "from the last run\r\n");
    fx.form->menu_item("mn_enablelog")->trigger();
    add_log_line(fx.form->g, "a line");
    // The file is read straight after the line is added, with the log still on, so each line has
    // to reach the disk at once and end in CR LF.
    EXPECT_EQ(fx.dir.read("MYLIB/tessival.log"), "a line\r\n");
    EXPECT_EQ(fx.form->mainmsgs->count(), 1);
    fx.form->menu_item("mn_enablelog")->trigger();
    add_log_line(fx.form->g, "not logged");
    EXPECT_EQ(fx.dir.read("MYLIB/tessival.log"), "a line\r\n");
    fx.form->close();
    platform::TIniFile station(fx.dir.sub("MYLIB/station.ini"));
    // The log was switched off again before closing, so 0 is the state that has to be saved.
    EXPECT_EQ(station.read_string("retrieve", "openlog", ""), "0");
}

TEST(MainForm, ASavedPlaceOffTheScreenComesBackOnIt) {
    TFormFixture fx;
    // Only the left edge is off the screen. The window is brought back to 10 pixels inside the
    // first screen's left edge, whatever that edge's coordinate is.
    fx.dir.write("MYLIB/station.ini", "[retrieve]\r\nleft=-5000\r\ntop=20\r\n");
    fx.open("MYLIB");
    const QRect screen = QGuiApplication::screens().front()->geometry();
    EXPECT_EQ(fx.form->pos().x(), screen.left() + 10);
}

TEST(MainForm, PlotItemsOnceThePlotsAreThere) {
    TFormFixture fx;
    fx.open("MYLIB");
    std::vector<std::string> trail;
    // Setting this callback is what tells the form that plots exist. The menu is brought up to
    // date only by the update_title call that follows, and again after the mode is changed.
    fx.form->g.views.select_day = [&](int flag, TViewKind kind) {
        trail.push_back("select_day " + std::to_string(flag) + " " + std::to_string(int(kind)));
    };
    fx.form->update_title();
    // Still no data source: the views wait for one; the options are there.
    EXPECT_FALSE(fx.form->menu_item("mn_newplot")->isEnabled());
    EXPECT_TRUE(fx.form->menu_item("mn_plotdefaults")->isEnabled());
    fx.form->g.halvenor_mode = true;
    fx.form->update_title();
    EXPECT_TRUE(fx.form->menu_item("mn_newplot")->isEnabled());
    fx.form->menu_item("mn_newplot")->trigger();
    EXPECT_EQ(trail, std::vector<std::string>{"select_day 1 0"});
    // "Lock to Lowest Rate" stores 1, "Lock to Highest Rate" 0.
    auto& rate = fx.form->g.plot_defaults[size_t(TPlotDefault::LockLowestRate)];
    fx.form->menu_item("mn_locklow")->trigger();
    EXPECT_EQ(rate, 1);
    fx.form->menu_item("mn_lockhigh")->trigger();
    EXPECT_EQ(rate, 0);
    fx.form->menu_item("mn_snap")->trigger();
    EXPECT_EQ(fx.form->g.plot_defaults[size_t(TPlotDefault::SnapToTicks)], 1);
    fx.form->menu_item("mn_darkcolors")->trigger();
    EXPECT_EQ(fx.form->g.plot_colors, kDarkPlotColors);
    EXPECT_TRUE(fx.form->g.settings_changed);
}

TEST(MainForm, HintsFollowShowHints) {
    TFormFixture fx;
    fx.open("MYLIB");
    // The button is a child of the form but lives on the stack. Being declared after the fixture,
    // it is destroyed first and leaves its parent, so the form does not try to delete it.
    QPushButton hinted("x", fx.form.get());
    hinted.show();
    // A hidden tip fades out later, so each step asks with a new text.
    auto ask = [&](const char* hint) {
        hinted.setToolTip(hint);
        // The event is sent directly, which avoids waiting for the mouse to rest on the button.
        QHelpEvent e(QEvent::ToolTip, QPoint(1, 1), hinted.mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(&hinted, &e);
        return QToolTip::text().toStdString();
    };
    EXPECT_EQ(ask("first"), "first");
    fx.form->menu_item("mn_hints")->trigger(); // off
    EXPECT_NE(ask("second"), "second");
    fx.form->menu_item("mn_hints")->trigger(); // on again
    EXPECT_EQ(ask("third"), "third");
    // Tips belong to the whole application, so the last one is hidden before the next test starts.
    QToolTip::hideText();
}

// The File menu's data-source items are hidden while a selection dialog is
// up and come back when it is cancelled, with no plot window opened.
TEST(MainForm, CancellingTheDayOrHourDialogShowsTheDataItemsAgain) {
    TFormFixture fx;
    fx.open("MYLIB");
    const auto plots = attach_plots(*fx.form);
    TViewerGlobals& g = fx.form->g;
    // A day map fetched just now: the day dialog opens without a transfer.
    g.device_day_maps[0].days = {2025u | 3u << 16 | 5u << 24};
    g.device_day_maps[0].fetched = platform::clock().seconds_since_2000();
    // Gives one digit for each item in the order listed, so "1111" means that all four are visible
    // and "0000" that none is.
    auto shown = [&] {
        std::string s;
        for (const char* n : {"mn_selectds", "mn_selectorv", "mn_indexms", "mn_getms"})
            s += fx.form->menu_item(n)->isVisible() ? '1' : '0';
        return s;
    };
    std::vector<std::string> while_up;
    fx.driver.then([&](QWidget* w) {
        while_up.push_back(shown());
        child<QPushButton>(w, "BitBtn2")->click();
    });
    g.views.select_day(1, TViewKind::Waveforms);
    // The call above returns only once the dialog is closed, so a step still waiting here would
    // mean that no dialog came up.
    EXPECT_TRUE(fx.driver.done());
    EXPECT_EQ(shown(), "1111") << "after Cancel in the day dialog";

    // The day picked; the stream list's arrival (restore) opens the hours.
    fx.driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        // The grid needs a selected day before the hours button is pressed; row 0 is the only day
        // in the map above.
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect);
        d->btn_hours->click();
    });
    g.views.select_day(1, TViewKind::Waveforms);
    EXPECT_TRUE(fx.driver.done());
    fx.driver.then([&](QWidget* w) {
        while_up.push_back(shown());
        child<QPushButton>(w, "bt_cancel")->click();
    });
    g.views.select_hours(1);
    EXPECT_TRUE(fx.driver.done());
    EXPECT_EQ(shown(), "1111") << "after Cancel in the hour dialog";
    // One entry comes from the cancelled day dialog and one from the hour dialog. The step that
    // picks a day records none.
    EXPECT_EQ(while_up, (std::vector<std::string>{"0000", "0000"}));
    EXPECT_EQ(plots->plot_count(), 0);
}

// The deferred-action dispatcher in the running program: a step asked for
// inside an event runs after that event's handler has returned.
struct TDeferFixture : TFormFixture {
    std::vector<std::string> trail;
    // Both callbacks leave the same mark, so ran() works for either deferred code. They are set
    // after the library is open, which keeps start-up out of the trail.
    TDeferFixture() {
        open("MYLIB");
        form->g.views.open_plot_window = [this] { trail.push_back("action"); };
        form->g.views.select_day = [this](int, TViewKind) { trail.push_back("action"); };
    }
    // Asks for exactly one mark, so an action that ran twice does not count as done.
    bool ran() const { return std::count(trail.begin(), trail.end(), "action") == 1; }
};

TEST(DeferredInTheProgram, AnActionAskedForInADialogsEventRunsOnTheNextTick) {
    TDeferFixture fx;
    QDialog dialog(fx.form.get());
    auto* button = new QPushButton("Go", &dialog);
    QObject::connect(button, &QPushButton::clicked, [&] {
        fx.trail.push_back("handler start");
        // Only asks for the action. Had it run inside this call, "action" would stand between the
        // two handler marks in the trail.
        defer_action(fx.form->g, TDeferredCode::ShowData, 0);
        fx.trail.push_back("handler end");
        dialog.accept();
    });
    fx.driver.then([&](QWidget*) { button->click(); });
    dialog.exec();
    ASSERT_TRUE(run_until([&] { return fx.ran(); }));
    EXPECT_EQ(fx.trail, (std::vector<std::string>{"handler start", "handler end", "action"}));
    EXPECT_FALSE(fx.form->tmr_callback.isActive());
}

TEST(DeferredInTheProgram, AnActionAskedForInASocketEventRunsOnTheNextTick) {
    TDeferFixture fx;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    QSocketNotifier notifier(sv[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c;
        // The byte has to be taken out of the socket: the notifier fires for as long as data is
        // waiting, and each further firing would ask for another action.
        if (::read(sv[0], &c, 1) != 1) return;
        fx.trail.push_back("read");
        defer_action(fx.form->g, TDeferredCode::SelectDay, 4);
        fx.trail.push_back("handler end");
    });
    // The byte waits in the socket's buffer until run_until lets the event loop run, and only then
    // is the handler called.
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    ASSERT_TRUE(run_until([&] { return fx.ran(); }));
    EXPECT_EQ(fx.trail, (std::vector<std::string>{"read", "handler end", "action"}));
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(DeferredInTheProgram, ACodeOfZeroStillSwitchesTheTimerOff) {
    TDeferFixture fx;
    bool stopped = false;
    // Qt calls slots in the order they were connected, so this one runs after the form's own and
    // sees whether the timer was already off within the same tick.
    QObject::connect(&fx.form->tmr_callback, &QTimer::timeout,
                     [&] { stopped = !fx.form->tmr_callback.isActive(); });
    defer_action(fx.form->g, TDeferredCode::None, 0);
    EXPECT_TRUE(fx.form->tmr_callback.isActive());
    ASSERT_TRUE(run_until([&] { return !fx.form->g.deferred_pending; }));
    EXPECT_FALSE(fx.form->tmr_callback.isActive());
    EXPECT_TRUE(stopped);
    // The tick must clear the pending request and stop the timer without calling either view.
    EXPECT_TRUE(fx.trail.empty());
}

} // namespace
