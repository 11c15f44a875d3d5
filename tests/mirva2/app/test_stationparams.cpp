// The station's settings dialogs as a person drives them from the station
// manager: a new station filled from a Brannox station of its code, the
// parameters dialog's OK and checks, "Allocate Disk" with its real files,
// the "Mirva" and "V610" buttons, and the ConfigServer's values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "common/stationini.h"
#include "mirva2/app/allocdisk.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/app/stationparams.h"
#include "platform/msgbox.h"
#include "platform/qt/layoutcheck.h"
#include "platform/qt/spinbutton.h"
#include "tests/mirva2/app/modal.h"
#include "tests/mirva2/core/mirva2_fixture.h"

namespace {

namespace si = stationini;

// Binary mode keeps the bytes as they are, which the byte-for-byte comparison of the template
// needs. A file that can't be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ParamsFixture : ::testing::Test {
    ProgramDir dir;
    platform::MessageCapture boxes{platform::MsgResult::yes};
    Tmainform form{false};
    Teditdlg manager{form, &form};
    ModalDriver driver;

    // Looks at the station's own file rather than at the dialogs, so the tests check what was
    // really written.
    platform::TIniFile station_ini(const std::string& id) const {
        return platform::TIniFile(dir.file(id + "/station.ini"));
    }
    // An existing Mirva2 station made as the manager makes one.
    void existing(const std::string& id) {
        dir.station(id, "Mirva");
        fs::create_directories(dir.file(id + "/DATA"));
        fs::create_directories(dir.file(id + "/IDX"));
        // The manager's buttons act on the id in the box, so after this a test can press one
        // without opening the manager.
        manager.stn_box->setEditText(qs(id));
    }
    static QString qs(const std::string& s) { return QString::fromStdString(s); }
};

TEST_F(ParamsFixture, NewStationFilledFromTheBrannoxStationOfItsCode) {
    // Brannox's station with its own keys and a section of Tessival's.
    dir.station("ABC", "V610",
                {"comlink v610eth 10.0.0.7", "comlink baseport 6000", "comlink v610phy 0",
                 "comlink baud 57600", "comlink usecustom 3", "main cmdretry 1",
                 "tessival plots 3"});
    // Taken before the create starts, to be compared once both dialogs have gone.
    const std::string brannox_before = slurp(dir.file("ABC/station.ini"));
    driver.then([](QWidget* w) { qobject_cast<Tsubdlg*>(w)->OKBtn->click(); });
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(d, nullptr);
        // The title splits the id: ABC_2 becomes code ABC and data port 2.
        EXPECT_EQ(d->windowTitle(), "V610 Configuration for ABC Data2");
        EXPECT_EQ(d->edt_eth->text(), "10.0.0.7");
        EXPECT_EQ(d->edt_port->text(), "6000");
        EXPECT_EQ(d->edt_sn->text(), "0000061000001234");
        // The interface is stored as a number: 0 selects the first serial port, as here, 1 the
        // second and 3 Ethernet, as the V610 button test shows.
        EXPECT_TRUE(d->rb_ser1->isChecked());
        d->OKBtn->click();
    });
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Thalvdlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Mirva Configuration for ABC Data2");
        EXPECT_EQ(d->lb_baud->text(), "57600");
        EXPECT_TRUE(d->ck_cmdretry->isChecked());
        EXPECT_TRUE(d->ck_cont->isChecked()); // a new station
        EXPECT_EQ(d->lb_mb->text(), "2048");
        // OK stays off because the 2048 shown has not been allocated for this station yet. Closing
        // by the title bar is therefore the way out that needs no disk files.
        EXPECT_FALSE(d->OKBtn->isEnabled());
        w->close(); // the title bar: the keys are still written
    });
    manager.stn_box->setEditText("ABC_2");
    manager.stn_updateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Use Information from ABC?"});
    const platform::TIniFile ini = station_ini("ABC_2");
    EXPECT_EQ(si::read_text(ini, si::kEthernetAddress), "10.0.0.7");
    EXPECT_EQ(si::read_text(ini, si::kBasePort), "6000");
    EXPECT_EQ(si::read_text(ini, si::kDataloggerInterface), "0");
    // The port comes from the new id's suffix, not from the template.
    EXPECT_EQ(si::read_text(ini, si::kDataPortNumber), "2");
    EXPECT_EQ(si::read_text(ini, si::kBaud), "57600");
    EXPECT_EQ(si::read_text(ini, si::kCommandRetries), "1");
    EXPECT_EQ(si::read_text(ini, si::kTotalDisk), "2048");
    EXPECT_EQ(si::read_text(ini, si::kDataDirectory), dir.path() + "/ABC_2/DATA");
    // Neither Brannox's own keys nor Tessival's section are copied, and the
    // template's file is left as it was, byte for byte.
    EXPECT_FALSE(ini.value_exists("comlink", "usecustom"));
    // The template had "tessival plots 3", so a plain copy of the whole file would fail here.
    EXPECT_FALSE(ini.section_exists("tessival"));
    EXPECT_EQ(slurp(dir.file("ABC/station.ini")), brannox_before);
}

TEST_F(ParamsFixture, PortChecksKeepTheDialogOpen) {
    existing("ABC_2");
    // Makes the total on show count as allocated, so OK is enabled and the port checks can be
    // reached through it.
    platform::TIniFile(dir.file("ABC_2/station.ini")).write_integer("comlink", "totaldisk", 2048);
    // Holds whether the dialog was still open after each of the three refused attempts; the fourth
    // is the one that succeeds.
    std::vector<bool> open_after;
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Thalvdlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->OKBtn->isEnabled()); // the allocated total is shown
        EXPECT_TRUE(platform::controls_not_shown(d).empty());
        // Digits followed by a letter are refused as a whole rather than read as 80.
        d->edt_web->setText("80a");
        d->OKBtn->click();
        open_after.push_back(d->isVisible());
        d->edt_web->setText("0");
        // A zero port is only warned about, so it is the answer that decides. Cancel must be
        // queued before the click, because the capture would otherwise say yes and let the dialog
        // close.
        boxes.answer_next(platform::MsgResult::cancel);
        d->OKBtn->click();
        open_after.push_back(d->isVisible());
        // Case and surrounding spaces don't matter: this text and the plain OS below are both
        // saved as 65535.
        d->edt_web->setText(" os ");
        // One more than a 16-bit port can hold, so this tests the upper edge of the range.
        d->edt_netport->setText("65536");
        // Closing by the title bar runs the same checks as OK and is refused in the same way.
        d->close();
        open_after.push_back(d->isVisible());
        d->edt_netport->setText("OS");
        // The middle line is blank on purpose; the address after it is read back at position 2
        // below.
        d->mem_white->setPlainText("10.0.0.1\n\n10.0.0.3");
        d->OKBtn->click();
    });
    manager.stn_brox->click();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(open_after, (std::vector<bool>{true, true, true}));
    // One message for each refused attempt, in the order tried; the last OK adds none.
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"Bad Web Server Port, Cancelled",
                                        "A Zero port number can prevent access to data",
                                        "Bad NetServ Base Port Override, Cancelled"}));
    const platform::TIniFile ini = station_ini("ABC_2");
    EXPECT_EQ(si::read_integer(ini, si::kWebPort), 65535);
    EXPECT_EQ(si::read_integer(ini, si::kNetServPortOverride), 65535);
    EXPECT_EQ(si::read_text_at(ini, si::kClientRange, 2), "10.0.0.3");
}

TEST_F(ParamsFixture, SpinButtonsAndTheInterface) {
    existing("ABC_2");
    {
        platform::TIniFile ini(dir.file("ABC_2/station.ini"));
        // The timeout of 10 is set above the maximum of 5 to force a correction: the dialog raises
        // the maximum to 11, one more than the timeout, and that is what gets saved.
        ini.write_integer("comlink", "cmdtimeout", 10);
        ini.write_integer("comlink", "cmdmaxto", 5);
        ini.write_string("netserver", "synctime", "10");
    }
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Thalvdlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->lb_max->text(), "11");
        d->scr_cmd->up_button->click(); // stays a second below the maximum
        EXPECT_EQ(d->lb_cmd->text(), "10");
        // Ten is the lowest working value, so one step down from it means Off and one step up
        // comes back to 10.
        d->scr_sync->down_button->click();
        EXPECT_EQ(d->lb_sync->text(), "Off");
        d->scr_sync->up_button->click();
        EXPECT_EQ(d->lb_sync->text(), "10");
        d->scr_nbuf->down_button->click();
        // Shown in tenths but stored as a whole number: 0.1 on screen is saved as 1.
        EXPECT_EQ(d->lb_nbuf->text(), "0.1");
        EXPECT_TRUE(d->ck_tcp->isVisibleTo(d));
        EXPECT_FALSE(d->lb_comnum->isVisibleTo(d));
        // The direct connection swaps the controls: the COM port number appears and the TCP box
        // goes.
        d->rb_dir->click();
        EXPECT_EQ(d->lb_comnum->text(), "1");
        EXPECT_FALSE(d->ck_tcp->isVisibleTo(d));
        // Nothing is checked on screen after this step; the saved COM port, 2 after starting from
        // 1, shows that it worked.
        d->scr_com->up_button->click();
        d->scr_mb->down_button->click();
        EXPECT_EQ(d->lb_mb->text(), "1024");
        w->close();
    });
    manager.stn_brox->click();
    EXPECT_TRUE(driver.done());
    const platform::TIniFile ini = station_ini("ABC_2");
    EXPECT_EQ(si::read_text(ini, si::kComPort), "2");
    EXPECT_EQ(si::read_text(ini, si::kCmdMaxTimeout), "11");
    EXPECT_EQ(si::read_text(ini, si::kNetServSync), "10");
    EXPECT_EQ(si::read_text(ini, si::kNetServBuffer), "1");
    EXPECT_EQ(si::read_text(ini, si::kTotalDisk), "1024");
}

// Counts the files that are the right length and also really hold disk space. A sparse file
// reports its full length but owns fewer blocks, so length alone would not prove an allocation.
int allocated_empty_files(const std::string& data, uint32_t size) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(data)) {
        struct stat st {};
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (e.path().filename().string().rfind("EF", 0) != 0 || e.file_size() != size) continue;
        // st_blocks counts units of 512 bytes, so a file of 65536 bytes needs at least 128 of
        // them. A file that can't be examined is not counted.
        if (::stat(e.path().c_str(), &st) == 0 && st.st_blocks * 512 >= size) ++n;
    }
    return n;
}

TEST_F(ParamsFixture, AllocateDiskThenOkAndASecondPressAsks) {
    existing("ABC_2");
    std::vector<std::string> statuses;
    // Connected before the dialog opens, so no status text is missed. The allocation dialog
    // already exists by then, as part of the manager's parameters dialog.
    QObject::connect(manager.halvdlg->allocdlg, &Tallocdlg::status_shown,
                     [&](const QString& s) { statuses.push_back(s.toStdString()); });
    const std::string data = dir.file("ABC_2/DATA");
    // Starts at a count that can't occur, so a step that never ran can't pass for an untouched
    // allocation.
    int files_after_no = -1;
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Thalvdlg*>(w);
        ASSERT_NE(d, nullptr);
        // Goes down to a small total to keep the real allocation short. The loop ends only at
        // exactly 32, so that must remain one of the values the button steps through.
        while (d->lb_mb->text() != "32")
            d->scr_mb->down_button->click();
        // Choosing another total turns OK off until the disk has been allocated to match.
        EXPECT_FALSE(d->OKBtn->isEnabled());
        d->Button1->click();
        EXPECT_TRUE(d->OKBtn->isEnabled());
        d->OKBtn->click();
    });
    manager.stn_brox->click();
    EXPECT_TRUE(driver.done());
    // Stops the test here if no status arrived, because back() on an empty vector is undefined.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Empty Data Files allocated");
    // 32 MB is 33554432 bytes, and divided by 65536 bytes a file that makes 512 files.
    EXPECT_EQ(allocated_empty_files(data, 65536), 512);
    platform::TIniFile ini = station_ini("ABC_2");
    EXPECT_EQ(si::read_text(ini, si::kFileMax), "65536");
    EXPECT_EQ(si::read_text(ini, si::kTotalDisk), "32");

    // Queued for the second press, which finds an allocation in place and asks first. After No the
    // 512 files must still be there.
    boxes.answer_next(platform::MsgResult::no);
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Thalvdlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->OKBtn->isEnabled());
        d->Button1->click();
        // Counted before OK is pressed, so the number shows the effect of the refused allocation
        // alone.
        files_after_no = allocated_empty_files(data, 65536);
        d->OKBtn->click();
    });
    manager.stn_brox->click();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(files_after_no, 512);
    EXPECT_EQ(boxes.texts().back(),
              "Are you sure you want to allocate disk, it will erase all data?");
    EXPECT_EQ(si::read_text(station_ini("ABC_2"), si::kFileMax), "65536");
}

TEST_F(ParamsFixture, V610ButtonAndTheServersValues) {
    existing("ABC_2");
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "V610 Configuration for ABC Data2");
        EXPECT_TRUE(platform::controls_not_shown(d).empty());
        EXPECT_EQ(d->edt_ser1->text(), "0.0.0.0");
        // With no V610 keys in the file yet, the dialog starts on Ethernet and shows zero
        // addresses.
        EXPECT_TRUE(d->rb_eth->isChecked());
        d->edt_ser1->setText("10.1.1.1");
        d->rb_ser2->click();
        w->close();
    });
    manager.stn_610->click();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(si::read_text(station_ini("ABC_2"), si::kSerial1Address), "10.1.1.1");
    // The second serial port is stored as 1. The dialog was closed by its title bar, so that saves
    // as well.
    EXPECT_EQ(si::read_text(station_ini("ABC_2"), si::kDataloggerInterface), "1");

    // The ConfigServer window hands back the existing station.
    TConfigServerStation pick;
    pick.chosen_data_port = 2;
    pick.chosen_interface = 2;
    // Data ports count from 1, so port 2 is element 1, while the chosen interface indexes its
    // array directly. NET-ABC on port 2 gives ABC_2, which already exists, so its V610 dialog
    // opens instead of a create.
    pick.data_ports[1].station_id = "NET-ABC";
    pick.interfaces[2].ip_address = "10.9.9.9";
    pick.interfaces[2].base_port = 5800;
    pick.serial_number = "00000610000ABCDE";
    // The hook holds pick by reference, so it has to be emptied before this test returns.
    configserver_hooks().show_configserver_transfer = [&](const std::string&, int,
                                                          TConfigServerStation& station,
                                                          std::function<void()> done, bool) {
        station = pick;
        done();
    };
    configserver_hooks().hide_configserver_transfer = [] {};
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tv610dlg*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->edt_eth->text(), "10.9.9.9");
        EXPECT_EQ(d->edt_port->text(), "5800");
        // The server's choice wins over the second serial port saved a moment ago.
        EXPECT_TRUE(d->rb_eth->isChecked());
        d->OKBtn->click();
    });
    // The handler is called directly because this manager was built before the hooks were set.
    manager.bt_csClick();
    configserver_hooks() = {};
    EXPECT_TRUE(driver.done());
    const platform::TIniFile ini = station_ini("ABC_2");
    EXPECT_EQ(si::read_text(ini, si::kEthernetAddress), "10.9.9.9");
    EXPECT_EQ(si::read_text(ini, si::kBasePort), "5800");
    // Interface 2 of the server is Ethernet, which the station file stores as 3.
    EXPECT_EQ(si::read_text(ini, si::kDataloggerInterface), "3");
    EXPECT_EQ(si::read_text(ini, si::kSerialNumber), "00000610000ABCDE");
}

// "Station Manager" opens the one manager the main window made at start-up,
// each time.
TEST_F(ParamsFixture, TheMainWindowOpensItsOneManager) {
    std::vector<QWidget*> opened;
    // Each round queues its own step and checks it was used, so a second press that opened nothing
    // would be noticed.
    for (int i = 0; i < 2; ++i) {
        driver.then([&](QWidget* w) {
            opened.push_back(w);
            qobject_cast<Teditdlg*>(w)->stn_close->click();
        });
        form.bt_stnman->click();
        EXPECT_TRUE(driver.done());
    }
    // Both must be the form's own dialog, not the separate manager the fixture made.
    EXPECT_EQ(opened, (std::vector<QWidget*>{form.editdlg, form.editdlg}));
    EXPECT_TRUE(form.bt_stnman->isEnabled());
}

} // namespace
