// The station manager's windows as a person drives them: Create through
// "Create New Directories" (also after "Change Directory"), Update and
// Delete, what a Brannox station offers, and that every control shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configserver/qt/csxferdlg.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/app/stationparams.h"
#include "mirva2/core/stationmgr.h"
#include "platform/msgbox.h"
#include "platform/qt/layoutcheck.h"
#include "tests/mirva2/app/modal.h"
#include "tests/mirva2/core/mirva2_fixture.h"

namespace {

// Members are built from top to bottom and destroyed in reverse, so the program directory exists
// before the form and the manager are made and outlives them both. The message capture answers yes
// unless a test queues another answer.
struct ManagerFixture : ::testing::Test {
    ProgramDir dir;
    platform::MessageCapture boxes{platform::MsgResult::yes};
    Tmainform form{false};
    Teditdlg manager{form, &form};
    ModalDriver driver;
};

TEST_F(ManagerFixture, CreateThroughTheDirectoriesDialogThenDelete) {
    dir.station("BRX_1", "V610");
    dir.station("ABC", "V610"); // offered as the template of ABC_2
    std::vector<std::string> seen;
    // Steps are queued before anything opens, and one step is used up by each dialog in turn. A
    // failed ASSERT leaves only the lambda it stands in, so the test body still goes on to its own
    // checks.
    driver.then([&](QWidget* w) {
        auto* m = qobject_cast<Teditdlg*>(w);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(platform::controls_not_shown(m).empty());
        // Typed in lower case on purpose: the directory and the section checked below are ABC_2,
        // so the id is upper-cased on the way.
        m->stn_box->setEditText("abc_2");
        EXPECT_EQ(m->stn_update->text(), "Create");
        EXPECT_FALSE(m->stn_del->isEnabled());
        EXPECT_EQ(m->stn_close->text(), "Cancel");
        // This click returns only after the next three steps have dealt with the directories
        // dialog and both settings dialogs, so the lines after it see the finished station.
        m->stn_update->click();
        seen.push_back(m->stn_update->text().toStdString());
        EXPECT_TRUE(m->stn_del->isEnabled());
        EXPECT_EQ(m->stn_close->text(), "Close");
        // BRX_1 was written as a V610 station, which the manager may show but not change: Update
        // and Delete are off and only Close is left.
        m->stn_box->setEditText("BRX_1");
        EXPECT_EQ(m->stn_desc->text(), "Non-Mirva Station");
        EXPECT_FALSE(m->stn_update->isEnabled());
        EXPECT_FALSE(m->stn_del->isEnabled());
        EXPECT_TRUE(m->stn_close->isEnabled());
        // findText gives -1 for a missing entry, so this also relies on the create having added
        // ABC_2 to the list.
        m->stn_box->setCurrentIndex(m->stn_box->findText("ABC_2"));
        m->stn_delClick();
        m->stn_close->click();
    });
    driver.then([&](QWidget* w) {
        auto* sub = qobject_cast<Tsubdlg*>(w);
        ASSERT_NE(sub, nullptr);
        EXPECT_TRUE(platform::controls_not_shown(sub).empty());
        // The station directory ends in a slash, and the data and index names shown beside it are
        // relative to it.
        EXPECT_EQ(sub->lb_stn->text().toStdString(), dir.path() + "/ABC_2/");
        EXPECT_EQ(sub->sd_data->text(), "DATA");
        EXPECT_EQ(sub->sd_log->text(), "IDX");
        sub->OKBtn->click();
    });
    // The new station's two settings dialogs follow, datalogger first.
    driver.then([](QWidget* w) {
        ASSERT_NE(qobject_cast<Tv610dlg*>(w), nullptr);
        EXPECT_TRUE(platform::controls_not_shown(w).empty());
        qobject_cast<Tv610dlg*>(w)->OKBtn->click();
    });
    driver.then([](QWidget* w) {
        ASSERT_NE(qobject_cast<Thalvdlg*>(w), nullptr);
        EXPECT_TRUE(platform::controls_not_shown(w).empty());
        w->close();
    });
    manager.open_station_manager(0);
    EXPECT_TRUE(driver.done());
    // Taken straight after the create: the button turned from Create to Update without the id
    // being typed again.
    EXPECT_EQ(seen, std::vector<std::string>{"Update"});
    // The order matters: the template question belongs to the create, the other to the delete. ABC
    // is offered because it is the part of ABC_2 before the underscore, and BRX_1 is not.
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"Use Information from ABC?",
                                        "Do you really want to delete this station?"}));
    EXPECT_FALSE(fs::exists(dir.file("ABC_2")));
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("ABC_2"));
    EXPECT_TRUE(platform::TIniFile(dir.file("stations.ini")).section_exists("BRX_1"));
}

TEST_F(ManagerFixture, ChangeDirectoryMovesTheStation) {
    fs::create_directories(dir.file("parent"));
    // Replaces the folder chooser, so no system dialog opens that the driver would have to handle.
    // The answer is the parent only; the station's own name is added to it, giving parent/DEF_1/.
    manager.subdlg->choose_folder = [&](const std::string& caption) {
        EXPECT_EQ(caption, "Select Parent directory for DEF_1");
        return dir.file("parent/");
    };
    driver.then([&](QWidget* w) {
        auto* sub = qobject_cast<Tsubdlg*>(w);
        ASSERT_NE(sub, nullptr);
        sub->Button1->click();
        EXPECT_EQ(sub->lb_stn->text().toStdString(), dir.path() + "/parent/DEF_1/");
        sub->OKBtn->click();
    });
    driver.then([](QWidget* w) { w->close(); }); // the datalogger's parameters
    driver.then([](QWidget* w) { w->close(); }); // Mirva2's parameters
    // The manager itself is never opened here, so the first queued step meets the directories
    // dialog.
    manager.stn_box->setEditText("DEF_1");
    manager.stn_updateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(fs::is_directory(dir.file("parent/DEF_1/DATA")));
    // The chosen place has to agree in three spots: on disk, in stations.ini and in the manager's
    // label.
    EXPECT_EQ(platform::TIniFile(dir.file("stations.ini")).read_string("DEF_1", "dir", ""),
              dir.path() + "/parent/DEF_1/");
    EXPECT_EQ(manager.stn_dir->text().toStdString(), dir.path() + "/parent/DEF_1/");
}

TEST_F(ManagerFixture, CancelledDirectoriesLeaveNoStation) {
    driver.then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    manager.stn_box->setEditText("GHI_1");
    manager.stn_updateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_FALSE(fs::exists(dir.file("GHI_1")));
    // Still Create, because a rejected directories dialog ends the create before anything is made.
    EXPECT_EQ(manager.stn_update->text(), "Create");
}

// A stand-in for the ConfigServer window: hands back `pick` at once.
struct FakeConfigServer {
    TConfigServerStation pick;
    std::vector<int> modes;
    int hides = 0;
    // The hooks are shared by the whole process and capture this object, so it must stay in place
    // while they are set. The destructor empties them, or the next test would call into a dead
    // object.
    FakeConfigServer() {
        configserver_hooks().show_configserver_transfer = [this](const std::string&, int mode,
                                                                 TConfigServerStation& station,
                                                                 std::function<void()> done, bool) {
            modes.push_back(mode);
            // The caller's station is filled before done runs, so the callback finds the values
            // already there.
            station = pick;
            done();
        };
        configserver_hooks().hide_configserver_transfer = [this] { ++hides; };
    }
    ~FakeConfigServer() { configserver_hooks() = {}; }
};

TEST(ManagerConfigServer, NotOfferedWithoutTheWindow) {
    ProgramDir dir;
    Tmainform form(false);
    Teditdlg manager(form, &form);
    EXPECT_TRUE(manager.bt_cs->isHidden());
}

TEST_F(ManagerFixture, ConfigServerStationBecomesTheId) {
    FakeConfigServer cs;
    // A second manager is made after the fake has set its hooks, since the fixture's own was built
    // before them and the test above shows the button hidden without them.
    Teditdlg with_cs(form, &form);
    EXPECT_FALSE(with_cs.bt_cs->isHidden());
    with_cs.show();
    EXPECT_TRUE(platform::controls_not_shown(&with_cs).empty());
    struct Case {
        const char* dp_id;
        const char* tag;
        int port;
        const char* desc;
        const char* id;
        const char* message;
    };
    // The id is built from the chosen port's station id: net-abcdefg on port 2 loses net-, is
    // upper-cased, cut to five letters and given the port, which makes ABCDE_2. With no station id
    // the tag serves instead, so TAG9 on port 1 gives TAG9_1. With neither there is only the
    // message.
    const Case cases[] = {
        {"net-abcdefg", "", 2, "Server desc", "ABCDE_2", ""},
        {"", "TAG9", 1, "", "TAG9_1", ""},
        {"", "", 3, "x", "", "No DP Station ID or V610 TAGID Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        boxes.clear();
        with_cs.stn_box->setEditText("");
        with_cs.stn_desc->clear();
        // Cleared first, so the ids of one case can't leak into the next.
        cs.pick = {};
        cs.pick.chosen_data_port = c.port;
        // Ports count from 1 but the array from 0, so port 2 is element 1.
        cs.pick.data_ports[c.port - 1].station_id = c.dp_id;
        cs.pick.tag_id = c.tag;
        cs.pick.description = c.desc;
        with_cs.bt_cs->click();
        EXPECT_EQ(with_cs.stn_box->currentText().toStdString(), c.id);
        // A description is taken over only together with an id: the third case has "x" but no id,
        // so the field stays empty.
        EXPECT_EQ(with_cs.stn_desc->text().toStdString(), c.desc[0] && c.id[0] ? c.desc : "");
        EXPECT_EQ(boxes.texts(),
                  c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        if (c.id[0]) {
            EXPECT_EQ(with_cs.stn_update->text(), "Create");
        }
    }
    EXPECT_EQ(cs.modes, (std::vector<int>{1, 1, 1}));
    with_cs.stn_close->click();
    EXPECT_EQ(cs.hides, 1);
}

// The real window opens beside the manager and goes when the manager closes.
TEST_F(ManagerFixture, ConfigServerWindowOpensBesideTheManager) {
    install_configserver_hooks();
    Teditdlg with_cs(form, &form);
    bool shown = false;
    driver.then([&](QWidget* w) {
        ASSERT_EQ(w, &with_cs);
        with_cs.bt_cs->click();
        // Read while the manager is still open, because closing it on the next line hides the
        // window again.
        shown = Tcsxferdlg::instance().isVisible();
        with_cs.stn_close->click();
    });
    with_cs.open_station_manager(0);
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(shown);
    EXPECT_FALSE(Tcsxferdlg::instance().isVisible());
    // Reset by hand, as no FakeConfigServer is here to do it; later tests expect empty hooks.
    configserver_hooks() = {};
}

} // namespace
