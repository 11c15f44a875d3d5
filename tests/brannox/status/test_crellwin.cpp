// The storage-device, processor, auxiliary and reply-viewer windows as a
// person uses them, against the simulated datalogger: Crell Control and its
// command 89, Recording and Comm. on the newer model, EnvProc and ACP with
// the heater command 117, Aux A/D and Serial Sensor, CNP Devices and the
// calibration results.
#include <QTabBar>
#include <QTableWidget>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "brannox/status/acpstat.h"
#include "brannox/status/auxstat.h"
#include "brannox/status/cnpdevs.h"
#include "brannox/status/commstat.h"
#include "brannox/status/epstat.h"
#include "brannox/status/ucrelcmd.h"
#include "tests/brannox/status/statuswin_fixture.h"

namespace {

class StorageAndProcessorWindows : public StatusWindows {
  protected:
    size_t commands(int code) const {
        size_t n = 0;
        for (const v610sim::OperatorCommand& c : sim->operator_commands())
            if (c.code == code) ++n;
        return n;
    }
    std::vector<uint8_t> last_body(int code) const {
        std::vector<uint8_t> b;
        for (const v610sim::OperatorCommand& c : sim->operator_commands())
            if (c.code == code) b = c.body;
        return b;
    }
    // Waits until the simulator took one more command `code`.
    void await_command(int code, size_t before) {
        ASSERT_TRUE(run_until([&] { return commands(code) > before; }, 5))
            << sim->request_log_text();
    }
    // Opens "Crell Control..." as the menu does outside expert mode.
    void open_crell_control() {
        ASSERT_TRUE(w->mn_cpwr->isVisible());
        ASSERT_TRUE(w->mn_cpwr->isEnabled());
        w->mn_cpwr->trigger();
        ASSERT_TRUE(
            run_until([&] { return w->d.deferred_dialog == DeferredDialog::crell_command; }, 5))
            << sim->request_log_text();
        EXPECT_TRUE(last_asked() & (1u << 16));
        w->seltimerTimer();
        ASSERT_TRUE(w->ucrelcmddlg->isVisible());
    }
    static std::string cell(const QTableWidget* t, int row, int col) {
        const QTableWidgetItem* i = t->item(row, col);
        return i ? i->text().toStdString() : "";
    }
    // The value of the first row titled `title` of a two-column grid.
    static std::string row_value(const QTableWidget* t, const std::string& title) {
        for (int r = 0; r < t->rowCount(); ++r)
            if (cell(t, r, 0) == title) return cell(t, r, 1);
        return "<no row " + title + ">";
    }
};

// A Crell on serial 1 of a V610.
const std::vector<std::string> kCrellOnSerial1 = {"adv0 152 0010", "status16 8 2000"};

TEST_F(StorageAndProcessorWindows, CrellControlTurnsTheCrellOnAndOff) {
    start_sim(v610sim::Model::V610, kCrellOnSerial1);
    launch();
    open_crell_control();
    Tucrelcmd_dlg& c = *w->ucrelcmddlg;
    EXPECT_EQ(c.windowTitle().toStdString(), "SIMST - Config - Crell Control");
    // The records read for the window opened no editor over it.
    EXPECT_EQ(w->d.deferred_dialog, DeferredDialog::none);
    EXPECT_TRUE(c.rb_1->isChecked());
    EXPECT_TRUE(c.rb_1->isEnabled());
    EXPECT_FALSE(c.rb_2->isEnabled());
    EXPECT_EQ(text(c.lb_status), "Off");
    EXPECT_EQ(text(c.lb_lastpwr), "Never");
    ASSERT_TRUE(c.grp_on->isEnabled());
    EXPECT_FALSE(c.grp_off->isEnabled());

    // Stay-on times outside 120..4095 are refused and nothing is sent.
    for (const char* bad : {"119", "4096"}) {
        boxes->clear();
        c.edt_time->setText(bad);
        c.bt_on->click();
        EXPECT_EQ(boxes->texts(),
                  std::vector<std::string>{"Timeout must be between 120 and 4095, Cancelled"});
    }
    tick();
    EXPECT_EQ(commands(89), 0u);

    c.edt_time->setText("4095");
    c.bt_on->click();
    EXPECT_EQ(text(c.lb_cmdstat), "Turn On Sent");
    EXPECT_FALSE(c.grp_on->isEnabled());
    await_command(89, 0);
    EXPECT_EQ(last_body(89), (std::vector<uint8_t>{0x00, 0x00, 0xCF, 0xFF}));
    await_poll();
    EXPECT_EQ(text(c.lb_status).rfind("Manual On", 0), 0u) << text(c.lb_status);
    EXPECT_EQ(text(c.lb_npwr), "1");
    EXPECT_NE(text(c.lb_lastpwr), "Never");
    // The Crell connects a few seconds after its power-up.
    ASSERT_TRUE(run_until([&] { return text(c.lb_status) == "Manual On, Connected"; }, 12));
    EXPECT_TRUE(c.grp_off->isEnabled());
    c.bt_off->click();
    await_command(89, 1);
    EXPECT_EQ(last_body(89), (std::vector<uint8_t>{0x00, 0x00, 0xB0, 0x00}));
    ASSERT_TRUE(run_until([&] { return text(c.lb_status) == "Off"; }, 12));
    ASSERT_TRUE(run_until([&] { return c.grp_on->isEnabled(); }, 12));
    c.edt_time->setText("120");
    c.bt_on->click();
    await_command(89, 2);
    EXPECT_EQ(last_body(89), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x78}));
    c.OKBtn->click();
    EXPECT_FALSE(c.isVisible());
    EXPECT_EQ(text(c.lb_cmdstat), "");
}

// At a status interval of 10 s the controls come back at the first status
// refresh after a command and the command's note clears at the third.
// After a command the controls come back at a status refresh and the
// command's note clears at a later one: at 10 s the first and the third, at
// 2 s the fifth and the eleventh.
struct RefreshCase {
    int interval, controls_back, note_cleared;
};
class CrellRefreshes : public StorageAndProcessorWindows,
                       public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(CrellRefreshes, ControlsReturnAndTheNoteClears) {
    const RefreshCase rc = GetParam();
    start_sim(v610sim::Model::V610, kCrellOnSerial1);
    launch();
    w->s.status_interval = rc.interval;
    open_crell_control();
    Tucrelcmd_dlg& c = *w->ucrelcmddlg;
    await_poll();
    c.bt_allow->click();
    await_command(89, 0);
    EXPECT_EQ(last_body(89), (std::vector<uint8_t>{0x00, 0x00, 0xA0, 0xB4}));
    EXPECT_FALSE(c.grp_vac->isEnabled());
    for (int refresh = 1; refresh <= rc.note_cleared; ++refresh) {
        await_poll(rc.interval + 2);
        EXPECT_EQ(c.grp_on->isEnabled(), refresh >= rc.controls_back) << refresh;
        EXPECT_EQ(text(c.lb_cmdstat), refresh >= rc.note_cleared ? "" : "Allow Vacuum Sent")
            << refresh;
    }
    EXPECT_EQ(text(c.lb_status), "Off, Lockout, Accept Any");
    // Turning on after a lockout asks first; No sends nothing.
    boxes->answer_next(platform::MsgResult::no);
    c.bt_on->click();
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_EQ(boxes->texts()[0].rfind("The V610 indicates a \"Lockout\" status", 0), 0u);
    tick();
    EXPECT_EQ(commands(89), 1u);
}

INSTANTIATE_TEST_SUITE_P(Intervals, CrellRefreshes,
                         ::testing::Values(RefreshCase{10, 1, 3}, RefreshCase{2, 5, 11}));

// In expert mode "Crell Control..." opens the storage-device power dialog
// (command 89 typed by hand), not the status-driven window.
TEST_F(StorageAndProcessorWindows, CrellControlInExpertModeOpensThePowerDialog) {
    start_sim(v610sim::Model::V610, kCrellOnSerial1);
    launch({"-X"});
    w->mn_cpwr->trigger();
    ASSERT_TRUE(run_until([&] { return w->d.deferred_dialog == DeferredDialog::crell_power; }, 5));
    std::string title;
    ModalDriver drive;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        qobject_cast<QDialog*>(m)->reject();
    });
    w->seltimerTimer();
    EXPECT_TRUE(drive.done());
    EXPECT_TRUE(title.size() > 14 && title.substr(title.size() - 14) == " Crell Control") << title;
    EXPECT_FALSE(w->engine->log.contains("is not available in this program"));
    EXPECT_FALSE(w->ucrelcmddlg->isVisible());
    // With the records held it goes there at once.
    w->mn_cpwr->trigger();
    EXPECT_EQ(w->d.deferred_dialog, DeferredDialog::crell_power);
}

TEST_F(StorageAndProcessorWindows, RecordingAndCommOfTheNewerModel) {
    start_sim(v610sim::Model::V615, {"status16 20 4000", "status16 28 000300"});
    launch();
    ASSERT_TRUE(w->mn_crell->isVisible());
    ASSERT_TRUE(w->mn_crell->isEnabled());
    EXPECT_EQ(w->mn_crell->text().toStdString(), "Recording and Comm.");
    w->mn_crell->trigger();
    Tcommstatdlg& c = *w->commstatdlg;
    ASSERT_TRUE(c.isVisible());
    EXPECT_TRUE(w->mn_crell->isChecked());
    EXPECT_EQ(c.windowTitle().toStdString(), "SIMST - Config - Recording and Comm. Status");
    await_poll(1.1);
    EXPECT_EQ(text(c.lb_status), "Manual On");
    EXPECT_TRUE(c.grp_backoff->isVisible());
    EXPECT_EQ(text(c.lb_bo[0]), "None");
    EXPECT_EQ(text(c.lb_bo[1]), "3");
    c.bt_clear->click();
    EXPECT_EQ(text(c.lb_cmdstat), "Clear Sent");
    await_command(89, 0);
    EXPECT_EQ(last_body(89), (std::vector<uint8_t>{0x00, 0x00, 0xE0, 0x00}));
    await_poll();
    EXPECT_EQ(text(c.lb_bo[1]), "None");
    c.OKBtn->click();
    EXPECT_FALSE(w->mn_crell->isChecked());
}

TEST_F(StorageAndProcessorWindows, TheOlderModelsCrellAndDialerItemWaitsForItsWindow) {
    start_sim(v610sim::Model::V610);
    launch();
    EXPECT_TRUE(w->mn_crell->isVisible());
    EXPECT_FALSE(w->mn_crell->isEnabled());
}

// Environmental processor on serial 1 with two analog inputs; an ACP with a
// weather transmitter that has a heater.
const std::vector<std::string> kProcessors = {
    "fixed 26 0240",
    "status20 60 0203",
    "status20 64 0002",
    "status20 76 000F7602",
    "status22 0 0102",
    "status22 21 01",
    "status22 24 1006000000000000",
    "status22 32 064D61737420",
    "status22 70 001C",
};

TEST_F(StorageAndProcessorWindows, EnvProcAndAcpWithTheHeater) {
    start_sim(v610sim::Model::V610, kProcessors);
    launch({"-M"});
    ASSERT_TRUE(w->mn_epstat->isVisible());
    ASSERT_TRUE(w->mn_acpstat->isVisible());
    w->mn_epstat->trigger();
    Tepstatdlg& ep = *w->epstatdlg;
    ASSERT_TRUE(ep.isVisible());
    EXPECT_EQ(ep.windowTitle().toStdString(), "SIMST - Config - Environmental Processor");
    // The processor blocks do not fit one reply beside the others: they come
    // with the immediate re-requests.
    ASSERT_TRUE(run_until([&] { return !cell(ep.epgrid, 22, 1).empty(); }, 12));
    EXPECT_EQ(cell(ep.epgrid, 3, 1), "1013250\u00B5bar");
    EXPECT_EQ(cell(ep.epgrid, 6, 1), "N/A");
    EXPECT_EQ(cell(ep.epgrid, 22, 1), "2.3,0,0");
    EXPECT_EQ(cell(ep.epgrid, 22, 2), ""); // no processor on serial 2

    w->mn_acpstat->trigger();
    Tacpstatdlg& acp = *w->acpstatdlg;
    ASSERT_TRUE(acp.isVisible());
    ASSERT_TRUE(run_until([&] { return acp.grp_wxtht->isVisible(); }, 12));
    EXPECT_EQ(row_value(acp.acpsgrid, "Firmware Version"), "1.2");
    EXPECT_EQ(row_value(acp.acpsgrid, "SDI Address"), "A");
    EXPECT_EQ(row_value(acp.acpsgrid, "SDI Phase"), "Ready");
    EXPECT_EQ(row_value(acp.acpsgrid, "Heater Timer"), "Heater Disabled");
    EXPECT_EQ(row_value(acp.acpsgrid, "Description"), "Mast ");
    ASSERT_TRUE(acp.grp_wxtht->isVisible());

    acp.rb_enablefor->setChecked(true);
    acp.rb_minutes->setChecked(true);
    for (auto [typed, message] : {std::pair<const char*, const char*>{
                                      "0.5", "Invalid Time Value, must be at least 1 minute"},
                                  {"x", "Invalid Time Format"}}) {
        boxes->clear();
        acp.edt_wxtht->setText(typed);
        acp.bt_sendClick();
        EXPECT_EQ(boxes->texts(), std::vector<std::string>{message});
    }
    acp.rb_days->setChecked(true);
    boxes->clear();
    acp.edt_wxtht->setText("17545");
    acp.bt_sendClick();
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Invalid Time Value, must be at least 1 minute"});
    tick();
    EXPECT_EQ(commands(117), 0u);
    acp.rb_minutes->setChecked(true);
    acp.edt_wxtht->setText("1");
    acp.bt_sendClick();
    await_command(117, 0);
    const std::vector<uint8_t> body = last_body(117);
    ASSERT_EQ(body.size(), 12u);
    EXPECT_EQ(body[0], 0x10);
    EXPECT_EQ(body[4], 0);
    EXPECT_EQ(be32(&body[8]), 60u);
    ASSERT_TRUE(run_until([&] { return w->engine->log.contains("ACP Tunneled Message Sent"); }, 2));
    // The timer counts down in the datalogger.
    ASSERT_TRUE(run_until(
        [&] { return row_value(acp.acpsgrid, "Heater Timer") != "Heater Disabled"; }, 12));
    const std::string timer = row_value(acp.acpsgrid, "Heater Timer");
    int left = 0;
    ASSERT_EQ(std::sscanf(timer.c_str(), "%d seconds", &left), 1) << timer;
    EXPECT_GT(left, 40);
    EXPECT_LE(left, 60);
}

TEST_F(StorageAndProcessorWindows, AcpWithFourSdiDevicesListsNone) {
    std::vector<std::string> p = kProcessors;
    p.push_back("status22 21 04");
    start_sim(v610sim::Model::V610, p);
    launch({"-M"});
    w->mn_acpstat->trigger();
    ASSERT_TRUE(run_until(
        [&] { return row_value(w->acpstatdlg->acpsgrid, "Firmware Version") == "1.2"; }, 12));
    EXPECT_EQ(row_value(w->acpstatdlg->acpsgrid, "SDI Device"), "<no row SDI Device>");
    EXPECT_FALSE(w->acpstatdlg->grp_wxtht->isVisible());
}

TEST_F(StorageAndProcessorWindows, AuxAdAndSerialSensor) {
    start_sim(v610sim::Model::V610,
              {"fixed 26 0014", "fixed 20 0020",
               // Four samples.
               "status18 0 0018000000200000000000010000000200000003FFFFFFFC",
               // Serial 1: MET3, 101325 with 2 decimals in hPa; serial 2: nothing.
               "status19 0 00240001", "status19 4 0020000300000000000200000002000100018BCD"});
    launch();
    ASSERT_TRUE(w->mn_auxstat->isVisible());
    ASSERT_TRUE(w->mn_ssstat->isVisible());
    w->mn_auxstat->trigger();
    Tauxstatdlg& aux = *w->auxstatdlg;
    ASSERT_TRUE(aux.isVisible());
    EXPECT_EQ(aux.windowTitle().toStdString(), "SIMST - Config - Aux A/D Data Samples");
    await_poll();
    const char* want[] = {"1", "2", "3", "-4", "0", "0", "0", "0"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(text(aux.lb_conv[i]), want[i]) << i;

    w->mn_ssstat->trigger();
    Tssstatdlg& ss = *w->ssstatdlg;
    ASSERT_TRUE(ss.isVisible());
    EXPECT_EQ(text(ss.lb_press), ""); // emptied until the next block
    await_poll();
    EXPECT_EQ(text(ss.lb_type), "MET3, MET3A");
    EXPECT_EQ(text(ss.lb_press), "1013.25 hPa");
    ss.tab_phy->setCurrentIndex(1);
    EXPECT_EQ(text(ss.lb_press), "");
    ss.tab_phy->setCurrentIndex(0);
    // An entry for serial 3 stops the decode: the entry before it is taken,
    // the window is not refreshed.
    sim->apply_persona_line("status19 0 00440002");
    sim->apply_persona_line("status19 4 00200003000000000002000000020001"
                            "00030D40");
    sim->apply_persona_line("status19 36 00200003000200000002000000020001"
                            "00030D40");
    await_poll();
    EXPECT_EQ(text(ss.lb_press), "1013.25 hPa");
    ss.tab_phy->setCurrentIndex(1);
    ss.tab_phy->setCurrentIndex(0);
    EXPECT_EQ(text(ss.lb_press), "2000.00 hPa");
}

TEST_F(StorageAndProcessorWindows, CnpDevicesAndCalibrationResults) {
    start_sim(v610sim::Model::V610,
              {"cnpdev 0 0005006501020001000000000000000000000021",
               "cnpdev 20 0006000E0100000000000001ABCDEF0100000003", "manuf 32 000F4240000F4240",
               "digcal 0 FFFFFFFD", "digcal 24 000F6950000F1B30"});
    launch();
    ASSERT_TRUE(w->mn_dev->isVisible());
    w->mn_dev->trigger();
    ASSERT_TRUE(run_until([&] { return w->devdlg->isVisible(); }, 5));
    const QTableWidget* g = w->devdlg->sg_devs;
    EXPECT_EQ(w->devdlg->windowTitle().toStdString(), "SIMST CNP Devices");
    EXPECT_EQ(cell(g, 1, 1), "101 (AUTOPOLL)");
    EXPECT_EQ(cell(g, 1, 3), "");
    EXPECT_EQ(cell(g, 1, 4), "$0001");
    EXPECT_EQ(cell(g, 2, 1), "14");
    EXPECT_EQ(cell(g, 2, 3), "00000001ABCDEF01");
    EXPECT_EQ(cell(g, 0, 7), ""); // the configuration port has no "Program" column

    ASSERT_TRUE(run_until([&] { return w->mn_gain->isVisible(); }, 5));
    w->mn_gain->trigger();
    ASSERT_TRUE(run_until([&] { return w->gaindlg->isVisible(); }, 5));
    EXPECT_EQ(text(w->gaindlg->lb_off[0]), "-3");
    EXPECT_EQ(text(w->gaindlg->lb_gain[0]), "1.000");
    EXPECT_EQ(text(w->gaindlg->lb_gain[1]), "-1.000");
    EXPECT_EQ(text(w->gaindlg->lb_gain[2]), "Disabled");
    // A second reply while the window shows changes nothing shown.
    sim->set_record("digcal", 0, {0x00, 0x00, 0x00, 0x07});
    const uint32_t packets = w->s.total_packets;
    w->mn_gain->trigger();
    ASSERT_TRUE(run_until([&] { return w->s.total_packets > packets + 0; }, 5));
    ASSERT_TRUE(run_until([&] { return be32(w->d.digitizer_calibration.data()) == 7; }, 5));
    EXPECT_EQ(text(w->gaindlg->lb_off[0]), "-3");
    w->gaindlg->hide();
    w->gaindlg->show_digitizer_calibration();
    EXPECT_EQ(text(w->gaindlg->lb_off[0]), "7");
}

// Registered on the Special Functions port the grid's "Program" column offers
// "Click" for the devices whose dialog the program has; a click on the aux A/D
// board's cell asks the board for its configuration, other devices read "N/A".
TEST_F(StorageAndProcessorWindows, ClickOnTheAuxAdBoardReadsItsConfiguration) {
    start_sim(v610sim::Model::V610, {"cnpdev 0 0005006501020001000000000000000000000021",
                                     "cnpdev 20 008C002001000000000000000000000000000000"});
    launch();
    w->d.port_selector = 1;
    w->mn_dev->trigger();
    ASSERT_TRUE(run_until([&] { return w->devdlg->isVisible(); }, 5));
    const QTableWidget* g = w->devdlg->sg_devs;
    EXPECT_EQ(cell(g, 0, 7), "Program");
    EXPECT_EQ(cell(g, 1, 7), "N/A");
    ASSERT_EQ(cell(g, 2, 7), "Click");
    w->devdlg->sg_devsSelectCell(1, 7);
    EXPECT_FALSE(w->devicedlgs->aux_ad_pending());
    w->devdlg->sg_devsSelectCell(2, 7);
    EXPECT_TRUE(w->devicedlgs->aux_ad_pending());
}

} // namespace
