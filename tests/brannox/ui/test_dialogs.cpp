// The station and parameter dialogs under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "brannox/app/about.h"
#include "brannox/app/broxcfg.h"
#include "brannox/app/broxstatmain.h"
#include "brannox/app/broxstatsel.h"
#include "brannox/app/makestn.h"
#include "brannox/app/v610par.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/modal.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace fs = std::filesystem;
using platform::MsgResult;

namespace {

// Members are built in the order they are declared: mgr is handed ctx, v610 and brox, and chooser
// is handed ctx and mgr, so each has to stand after what it is given. The dialogs work on the one
// ctx, which is where the tests read the chosen station back.
struct Dialogs : ::testing::Test {
    TempProgramDir d;
    TShellContext ctx;
    Tv610dlg v610;
    Tbrannoxdlg brox;
    Teditdlg mgr{ctx, v610, brox};
    Tstatseldlg chooser{ctx, mgr};

    // BBB is listed before AAA, so a test can tell the file's order from the order the chooser
    // uses. One serial number is short and the other is padded to 16 digits.
    void SetUp() override {
        ctx.working_dir = d.path();
        d.write("stations.ini", "[BBB]\r\ndesc=Second\r\ndir=" + d.sub("BBB") +
                                    "/\r\nsource=v610\r\n[AAA]\r\ndesc=First\r\ndir=" +
                                    d.sub("AAA") + "/\r\nsource=V610\r\n");
        d.write("AAA/station.ini", "[comlink]\r\nv610sn=1234\r\n");
        d.write("BBB/station.ini", "[comlink]\r\nv610sn=0000000000005678\r\n");
    }
};

TEST_F(Dialogs, ChooserListsAndPreselects) {
    struct Case {
        std::string preselect;
        std::string shown, desc;
    };
    // A preselect that names a station selects it. The second value is a switch and matches no
    // station, so the chooser falls back to AAA, although BBB comes first in stations.ini.
    for (const Case& c : {Case{"BBB", "BBB", "Second"}, Case{"-WD=/X", "AAA", "First"}}) {
        ctx.options.preselect = c.preselect;
        chooser.fill_station_chooser(-1);
        EXPECT_EQ(ctx.station_count, 2);
        EXPECT_EQ(chooser.stn_box->currentText().toStdString(), c.shown);
        EXPECT_EQ(chooser.stn_desc->text().toStdString(), c.desc);
        EXPECT_EQ(ctx.station_name, c.shown);
        EXPECT_TRUE(chooser.OKBtn->isEnabled());
    }
    // Without a console connection or unit poll in this program the buttons are off.
    EXPECT_FALSE(chooser.Button1->isEnabled());
    EXPECT_FALSE(chooser.bt_poll->isEnabled());
}

TEST_F(Dialogs, ChooserWithoutStationsOpensHelpAndCannotRegister) {
    fs::remove(d.sub("stations.ini"));
    std::string opened;
    // The hook takes the page name that would otherwise be opened.
    ctx.help_page = [&](const std::string& p) { opened = p; };
    chooser.fill_station_chooser(-1);
    EXPECT_FALSE(chooser.OKBtn->isEnabled());
    EXPECT_EQ(opened, "brox2help.htm");
}

TEST_F(Dialogs, ChooserTypedLowerCaseIsUpperCased) {
    chooser.fill_station_chooser(0);
    chooser.stn_box->setEditText("bbb");
    // The station is looked up under the upper-cased id, so typing bbb finds the description
    // stored in the BBB section.
    chooser.stn_boxChange();
    EXPECT_EQ(ctx.station_id, "BBB");
    EXPECT_EQ(chooser.stn_desc->text().toStdString(), "Second");
}

// Creating a station runs from a typed name to the files on disk: the directory, the entry in
// stations.ini and the station's own station.ini, which both parameter dialogs fill.
TEST_F(Dialogs, ManagerCreateMakesStationAndRunsBothParameterDialogs) {
    platform::MessageCapture cap;
    // The steps are queued before the click, because stn_updateClick returns only after both
    // dialogs have been answered. They are used up in order, one for each dialog.
    ModalDriver drive;
    drive.then([](QWidget* w) { // the datalogger parameters
        // The cast gives null when a different dialog is on top, so the order of the two dialogs
        // is checked as well. A failing ASSERT leaves only this lambda, not the test.
        auto* dlg = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle().toStdString(), "V610 Configuration for NEW");
        dlg->edt_eth->setText("127.0.0.2");
        dlg->accept();
    });
    drive.then([](QWidget* w) { // the program parameters
        auto* dlg = qobject_cast<Tbrannoxdlg*>(w);
        ASSERT_NE(dlg, nullptr);
        // One step up here is what the cmdtimeout of 7 in station.ini is checked against.
        dlg->scr_cmdUpClick();
        dlg->accept();
    });
    mgr.stn_box->setEditText("new");
    // An unknown name turns the buttons into Create and Cancel. After the creation the station is
    // known, and they read Update and Close again.
    mgr.stn_boxChange();
    EXPECT_EQ(mgr.stn_update->text().toStdString(), "Create");
    EXPECT_EQ(mgr.stn_close->text().toStdString(), "Cancel");
    mgr.stn_desc->setText("Made here");
    mgr.stn_updateClick();
    EXPECT_TRUE(drive.done());
    EXPECT_TRUE(fs::is_directory(d.sub("NEW")));
    // Opened only after the click, so the values compared are those that were saved.
    platform::TIniFile st(d.sub("stations.ini"));
    EXPECT_EQ(st.read_string("NEW", "desc", ""), "Made here");
    EXPECT_EQ(st.read_string("NEW", "dir", ""), d.sub("NEW") + "/");
    EXPECT_EQ(st.read_string("NEW", "source", ""), "v610");
    platform::TIniFile sini(d.sub("NEW/station.ini"));
    EXPECT_EQ(sini.read_string("comlink", "v610eth", ""), "127.0.0.2");
    EXPECT_EQ(sini.read_integer("comlink", "v610log", -1), 0); // made by Create, before any session
    // The default of -1 differs from the expected number, so a missing key cannot pass for a
    // stored one.
    EXPECT_EQ(sini.read_integer("comlink", "cmdtimeout", -1), 7);
    EXPECT_EQ(mgr.stn_update->text().toStdString(), "Update");
    EXPECT_EQ(mgr.stn_close->text().toStdString(), "Close");
    EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Dialogs, ManagerCreateOffersDataPortEntry) {
    // write replaces the whole file, so the old text is read first and the new section added to
    // it. NEW_1 points to AAA's directory, which is why AAA's serial number 1234 is the one
    // offered to NEW.
    d.write("stations.ini",
            d.read("stations.ini") + "[NEW_1]\r\ndir=" + d.sub("AAA") + "/\r\nsource=v610\r\n");
    platform::MessageCapture cap(MsgResult::yes);
    ModalDriver drive;
    drive.then([](QWidget* w) {
        auto* dlg = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->edt_ser->text().toStdString(), "1234"); // from the source station
        dlg->accept();
    });
    // The program parameters follow the datalogger parameters here too and are taken unchanged.
    drive.accept_next();
    mgr.stn_box->setEditText("NEW");
    mgr.stn_boxChange();
    mgr.stn_updateClick();
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "Use Information from NEW_1");
    // Written to the new station, not to the source.
    EXPECT_EQ(platform::TIniFile(d.sub("NEW/station.ini")).read_string("comlink", "v610sn", ""),
              "1234");
}

TEST_F(Dialogs, ManagerUpdateAndDelete) {
    platform::MessageCapture cap(MsgResult::yes);
    // The list is filled by hand, since nothing before this point has filled the manager's box.
    // Index 1 is then BBB.
    mgr.stn_box->addItem("AAA");
    mgr.stn_box->addItem("BBB");
    mgr.stn_box->setCurrentIndex(1);
    mgr.stn_boxChange();
    EXPECT_EQ(mgr.stn_update->text().toStdString(), "Update");
    EXPECT_TRUE(mgr.stn_del->isEnabled());
    mgr.stn_desc->setText("Changed");
    mgr.stn_updateClick();
    EXPECT_EQ(platform::TIniFile(d.sub("stations.ini")).read_string("BBB", "desc", ""), "Changed");

    // The keys are BBB's v610sn, written as its station.ini holds it. Deleting the station is
    // expected to take the entry under Config with it.
    d.write("auth.ini", "[Config]\r\n0000000000005678=AA\r\n[Special]\r\n0000000000005678=BB\r\n");
    mgr.stn_delClick();
    EXPECT_FALSE(fs::exists(d.sub("BBB")));
    EXPECT_FALSE(platform::TIniFile(d.sub("stations.ini")).section_exists("BBB"));
    EXPECT_FALSE(platform::TIniFile(d.sub("auth.ini")).value_exists("Config", "0000000000005678"));
    EXPECT_EQ(mgr.stn_box->count(), 1);
    // With BBB gone, the station left in the list becomes the current one.
    EXPECT_EQ(ctx.station_id, "AAA");
    // The capture covers both clicks, so a single text also shows that Update asked nothing.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"Do you really want to delete this station"});
}

TEST_F(Dialogs, ManagerButtonsWithoutDirectory) {
    platform::MessageCapture cap;
    mgr.set_manager_station("");
    EXPECT_FALSE(mgr.stn_del->isEnabled());
    EXPECT_FALSE(mgr.stn_brox->isEnabled());
    // With no directory the click has to end in the error box. No step is queued here that would
    // answer a dialog.
    ctx.station_dir.clear();
    mgr.stn_broxClick();
    ASSERT_EQ(cap.messages().size(), 1u);
    EXPECT_EQ(cap.messages()[0].text, "No directory entered");
    EXPECT_EQ(cap.messages()[0].caption, "ERROR");
}

TEST_F(Dialogs, ConfigServerStationOpensParametersForKnownStation) {
    platform::MessageCapture cap;
    THandedOverStation st;
    // The second of the four names finds station AAA, so the part after the dash is matched
    // without regard to case.
    st.port_station_names = {"", "xx-aaa", "", ""};
    st.description = "From server";
    st.link = TConfigServerLink{1, "5700", "1.1.1.1", "2.2.2.2", "3.3.3.3", "ABCD"};
    ModalDriver drive;
    drive.then([](QWidget* w) {
        auto* dlg = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->rb_ser2->isChecked());
        EXPECT_EQ(dlg->edt_base->text().toStdString(), "5700");
        dlg->accept();
    });
    mgr.on_configserver_station(st);
    EXPECT_TRUE(drive.done());
    EXPECT_EQ(mgr.stn_desc->text().toStdString(), "From server");
    // AAA held 1234 before. The serial number handed over has replaced it once the dialog was
    // accepted.
    EXPECT_EQ(platform::TIniFile(d.sub("AAA/station.ini")).read_string("comlink", "v610sn", ""),
              "ABCD");

    // With no name in the four slots and an empty link there is nothing to look for, so the
    // message is the whole result.
    mgr.on_configserver_station(THandedOverStation{{"", "", "", ""}, "", "", {}});
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"No DP Station ID or V610 Tag Number Found"});
}

TEST_F(Dialogs, V610DialogButtons) {
    TV610Params p;
    // The value 2 belongs to none of the three buttons, so none is checked, and values() then
    // gives 3.
    p.phy = 2;
    v610.load(ctx, p);
    EXPECT_FALSE(v610.rb_ser1->isChecked() || v610.rb_ser2->isChecked() ||
                 v610.rb_eth->isChecked());
    EXPECT_EQ(v610.values().phy, 3);
    // The list stops at 20 entries: of the 21 texts h:0 to h:20, one is not taken.
    for (int i = 0; i < 21; ++i) {
        v610.cust_box->setEditText(QString("h:%1").arg(i));
        v610.bt_addClick();
    }
    EXPECT_EQ(v610.values().customs.size(), 20u);
    // The box still shows the last text typed, so the entry to delete has to be named again.
    // Afterwards the box shows h:1, now the first entry.
    v610.cust_box->setEditText("h:0");
    v610.bt_delClick();
    EXPECT_EQ(v610.values().customs.size(), 19u);
    EXPECT_EQ(v610.cust_box->currentText().toStdString(), "h:1");
}

TEST_F(Dialogs, BrannoxDialogInterfaceButtons) {
    TBrannoxParams p;
    brox.load(ctx, p);
    EXPECT_FALSE(brox.rb_xml->isEnabled()); // optimized XML needs -M
    EXPECT_TRUE(brox.rb_vxml->isChecked());
    EXPECT_TRUE(brox.rb_win->isChecked());
    brox.rb_dir->setChecked(true);
    // setChecked does not emit clicked, so the click handler is called by hand.
    brox.rb_dirClick();
    EXPECT_EQ(brox.lb_com->text().toStdString(), "1"); // direct serial with no COM port shows COM 1
    brox.scr_baudUpClick();
    EXPECT_EQ(brox.lb_baud->text().toStdString(), "38400");
    ctx.options.optimized_xml_allowed = true;
    // The option is looked at when the dialog loads, so the change in ctx shows only after a
    // second load.
    brox.load(ctx, p);
    EXPECT_TRUE(brox.rb_xml->isEnabled());
}

TEST_F(Dialogs, BrannoxDialogShowsAStoredModemAsDirectSerial) {
    TBrannoxParams p;
    p.myphy = 2;
    p.serialmode = 1;
    brox.load(ctx, p);
    EXPECT_TRUE(brox.rb_dir->isChecked());
    // The dialog itself is not shown, so isVisible would be false for every control. isVisibleTo
    // tells whether the button would appear if the dialog did.
    EXPECT_FALSE(brox.rb_modem->isVisibleTo(&brox));
    EXPECT_FALSE(brox.rb_modem->isEnabled());
}

TEST_F(Dialogs, DatalessStationStaysOpenForBadIds) {
    platform::MessageCapture cap;
    Tmakestndlg mk;
    // AB becomes the dialog's first id and is one character short of the least length of 3.
    ctx.station_name = "AB";
    ModalDriver drive;
    drive.then([](QWidget* w) {
        auto* dlg = qobject_cast<Tmakestndlg*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->NoBtnClick(); // a two-character id does not close it
        EXPECT_TRUE(dlg->isVisible());
        // NEWST has five characters, the longest id allowed.
        dlg->stn_id->setText("NEWST");
        dlg->stn_idChange();
        dlg->edt_eth->setText("10.1.1.1");
        dlg->YesBtnClick();
    });
    TStationSettings s;
    // The call returns after the queued step has closed the dialog. True stands for a station that
    // was made.
    EXPECT_TRUE(mk.open_make_station(ctx, s, TDatalessFields{}));
    EXPECT_EQ(cap.texts(),
              std::vector<std::string>{"Station ID Must be between 3 and 5 characters, Cancelled"});
    EXPECT_EQ(ctx.station_id, "NEWST");
    EXPECT_EQ(ctx.station_dir, d.sub("NEWST") + "/");
    // The address was typed without a port, and 5610 is added when it is stored.
    EXPECT_EQ(platform::TIniFile(d.sub("NEWST/station.ini")).read_string("customs", "addr_0", ""),
              "10.1.1.1:5610");
}

TEST(About, ShowsProductAndVersion) {
    TAboutBox box;
    EXPECT_EQ(box.ProductName->text().toStdString(), "Brannox V610 Setup & Control");
    // The box is not shown in this test, so its show handler is called directly before the version
    // is read.
    box.FormShow();
    EXPECT_FALSE(box.version_text().isEmpty());
}

} // namespace
