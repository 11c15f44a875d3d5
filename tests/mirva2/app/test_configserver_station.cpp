// The station manager with the real ConfigServer window against the
// simulated configuration server: a network station's data port becomes the
// manager's ID and description, a new station created from it takes the
// server's datalogger values, and handing over an existing station opens the
// V610 dialog with them at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <chrono>

#include "common/stationini.h"
#include "configserver/qt/csxferdlg.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/app/stationparams.h"
#include "platform/msgbox.h"
#include "tests/mirva2/app/modal.h"
#include "tests/mirva2/core/mirva2_fixture.h"
#include "tools/csrvsim/csrvsim.h"

namespace {

namespace si = stationini;

// Runs the event loop until the window's status trail holds "Done" `count`
// times (or 20 s pass).
bool wait_done(const Tcsxferdlg& w, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Counted from zero on each pass, because the whole trail is read again. The count is
        // tested before the deadline, so a "Done" that arrives late still succeeds.
        int seen = 0;
        for (const std::string& s : w.status_trail())
            seen += s == "Done";
        if (seen >= count) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// The trail keeps its earlier entries, so a second hand-over must wait for a count above this one
// rather than for a fixed number.
int done_count(const Tcsxferdlg& w) {
    int seen = 0;
    for (const std::string& s : w.status_trail())
        seen += s == "Done";
    return seen;
}

csrvsim::Station network_station() {
    csrvsim::Station s;
    s.tag = "T500";
    s.serial = "00a1b2c3d4e5f601";
    s.description = "Vault near the dam";
    // Slot 0 supplies the dialog's first serial address and slot 2 its Ethernet address and port.
    // The saved interface number counts from 1, so slot 2 is stored as 3; likewise dps[1] is DP2.
    s.ifaces[0] = {"10.0.1.5", "5610", "0"};
    s.ifaces[2] = {"192.168.7.20", "5630", "5380"};
    s.dps[1] = {"NET-ABCDEFG", "192.168.7.22", "5382", {}};
    return s;
}

struct ConfigServerStation : ::testing::Test {
    ProgramDir dir;
    platform::MessageCapture boxes{platform::MsgResult::no};
    Tmainform form{false};
    // Declared after form, which it refers to and has as its parent. Members are destroyed in
    // reverse order, so the manager detaches itself before the form would delete it as a child.
    Teditdlg manager{form, &form};
    csrvsim::Server server{{network_station()}, {}};

    void SetUp() override {
        ASSERT_TRUE(server.start());
        platform::TIniFile(dir.file("cfgservs.ini"), 0600)
            .write_string("active", "address", server.url());
        // The hooks are global, so TearDown clears them after hiding the window, and later tests
        // do not inherit them.
        install_configserver_hooks();
    }
    void TearDown() override {
        hide_configserver_transfer();
        configserver_hooks() = {};
    }
    // "ConfigServer", the station list, T500's row, Ethernet and DP2, OK.
    void hand_over() {
        // Failed assertions in here leave this helper but not the test that called it. Each wait
        // is for one more "Done" than before, first for the station list and then for the
        // station's own data.
        manager.bt_csClick();
        Tcsxferdlg& w = Tcsxferdlg::instance();
        const int done = done_count(w);
        w.bt_slistClick();
        ASSERT_TRUE(wait_done(w, done + 1));
        int row = -1;
        for (int r = 0; r < w.sg_stn->rowCount(); ++r)
            if (w.sg_stn->item(r, 0) && w.sg_stn->item(r, 0)->text() == "T500") row = r;
        ASSERT_GE(row, 0);
        w.sg_stnMouseDown(row);
        ASSERT_TRUE(wait_done(w, done + 2));
        // The selection is cleared between the two items, so the window has to remember the
        // interface when the data port is picked after it.
        for (const char* item : {"Ethernet", "DP2"}) {
            const auto found = w.stntree->findItems(item, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty()) << item;
            w.stntree->clearSelection();
            found.front()->setSelected(true);
        }
        w.bt_ok->click();
    }
};

void expect_server_values(QWidget* w) {
    auto* d = qobject_cast<Tv610dlg*>(w);
    // Ends the function if another kind of dialog came up, before the pointer is used.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "V610 Configuration for ABCDE Data2");
    EXPECT_TRUE(d->rb_eth->isChecked());
    EXPECT_EQ(d->edt_eth->text(), "192.168.7.20");
    EXPECT_EQ(d->edt_port->text(), "5630");
    EXPECT_EQ(d->edt_ser1->text(), "10.0.1.5");
    EXPECT_EQ(d->edt_sn->text(), "00A1B2C3D4E5F601");
}

TEST_F(ConfigServerStation, NetworkStationBecomesTheIdAndItsValuesFillTheStation) {
    hand_over();
    // "NET-ABCDEFG" loses its prefix and is cut to five characters, and the data port number is
    // added: ABCDE_2.
    EXPECT_EQ(manager.stn_box->currentText(), "ABCDE_2");
    EXPECT_EQ(manager.stn_desc->text(), "Vault near the dam");
    EXPECT_EQ(manager.stn_update->text(), "Create");

    // The steps are queued before the click, because the call does not return until the dialogs it
    // opens have been closed.
    ModalDriver driver;
    driver.then([](QWidget* w) { qobject_cast<Tsubdlg*>(w)->OKBtn->click(); });
    driver.then([](QWidget* w) {
        expect_server_values(w);
        // The operator changes the address; the next hand-over brings the
        // server's back.
        qobject_cast<Tv610dlg*>(w)->edt_eth->setText("10.10.10.10");
        w->close();
    });
    driver.then([](QWidget* w) { w->close(); });
    manager.stn_updateClick();
    // An empty queue shows that all three dialogs came up.
    EXPECT_TRUE(driver.done());
    const std::string ini = dir.file("ABCDE_2/station.ini");
    EXPECT_EQ(si::read_text(platform::TIniFile(ini), si::kEthernetAddress), "10.10.10.10");
    EXPECT_EQ(platform::TIniFile(dir.file("stations.ini")).read_string("ABCDE_2", "desc", ""),
              "Vault near the dam");

    // The station exists now, so hand_over itself brings up the dialog, and this step must be
    // waiting before the call.
    driver.then([](QWidget* w) {
        expect_server_values(w);
        qobject_cast<Tv610dlg*>(w)->OKBtn->click();
    });
    hand_over();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(manager.stn_update->text(), "Update");
    // Opened after the second hand-over, so that it reads the values saved by OK and not the
    // operator's address.
    const platform::TIniFile st(ini);
    EXPECT_EQ(si::read_text(st, si::kEthernetAddress), "192.168.7.20");
    EXPECT_EQ(si::read_text(st, si::kBasePort), "5630");
    EXPECT_EQ(si::read_text(st, si::kDataloggerInterface), "3");
    EXPECT_EQ(si::read_text(st, si::kDataPortNumber), "2");
    EXPECT_EQ(si::read_text(st, si::kSerialNumber), "00A1B2C3D4E5F601");
    EXPECT_TRUE(boxes.texts().empty());
}

} // namespace
