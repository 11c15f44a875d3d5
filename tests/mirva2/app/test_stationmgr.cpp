// The station manager's windows as a person drives them: Create through
// "Create New Directories" (also after "Change Directory"), Update and
// Delete, what a Brannox station offers, and that every control shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "platform/msgbox.h"
#include "platform/qt/layoutcheck.h"
#include "tests/mirva2/app/modal.h"
#include "tests/mirva2/core/mirva2_fixture.h"

namespace {

struct ManagerFixture : ::testing::Test {
    ProgramDir dir;
    platform::MessageCapture boxes{platform::MsgResult::yes};
    Tmainform form{false};
    Teditdlg manager{form, &form};
    ModalDriver driver;
};

TEST_F(ManagerFixture, CreateThroughTheDirectoriesDialogThenDelete) {
    dir.station("BRX_1", "V610");
    std::vector<std::string> seen;
    driver.then([&](QWidget* w) {
        auto* m = qobject_cast<Teditdlg*>(w);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(platform::controls_not_shown(m).empty());
        m->stn_box->setEditText("abc_2");
        EXPECT_EQ(m->stn_update->text(), "Create");
        EXPECT_FALSE(m->stn_del->isEnabled());
        EXPECT_EQ(m->stn_close->text(), "Cancel");
        m->stn_update->click();
        seen.push_back(m->stn_update->text().toStdString());
        EXPECT_TRUE(m->stn_del->isEnabled());
        EXPECT_EQ(m->stn_close->text(), "Close");
        m->stn_box->setEditText("BRX_1");
        EXPECT_EQ(m->stn_desc->text(), "Non-Mirva Station");
        EXPECT_FALSE(m->stn_update->isEnabled());
        EXPECT_FALSE(m->stn_del->isEnabled());
        EXPECT_TRUE(m->stn_close->isEnabled());
        m->stn_box->setCurrentIndex(m->stn_box->findText("ABC_2"));
        m->stn_delClick();
        m->stn_close->click();
    });
    driver.then([&](QWidget* w) {
        auto* sub = qobject_cast<Tsubdlg*>(w);
        ASSERT_NE(sub, nullptr);
        EXPECT_TRUE(platform::controls_not_shown(sub).empty());
        EXPECT_EQ(sub->lb_stn->text().toStdString(), dir.path() + "/ABC_2/");
        EXPECT_EQ(sub->sd_data->text(), "DATA");
        EXPECT_EQ(sub->sd_log->text(), "IDX");
        sub->OKBtn->click();
    });
    manager.open_station_manager(0);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(seen, std::vector<std::string>{"Update"});
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Do you really want to delete this station?"});
    EXPECT_FALSE(fs::exists(dir.file("ABC_2")));
    EXPECT_FALSE(platform::TIniFile(dir.file("stations.ini")).section_exists("ABC_2"));
    EXPECT_TRUE(platform::TIniFile(dir.file("stations.ini")).section_exists("BRX_1"));
}

TEST_F(ManagerFixture, ChangeDirectoryMovesTheStation) {
    fs::create_directories(dir.file("parent"));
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
    manager.stn_box->setEditText("DEF_1");
    manager.stn_updateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(fs::is_directory(dir.file("parent/DEF_1/DATA")));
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
    EXPECT_EQ(manager.stn_update->text(), "Create");
}

} // namespace
