// The dialogs driven as a person would (controls set, buttons clicked) on
// the offscreen platform, over the real engine and the simulated datalogger.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "tests/brannox/devicedlg/sample_records.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Fixture for whole-dialog runs. A test starts the simulator with a persona, queues its clicks
// with when_shown, calls the blocking edit method, then lets settle() finish the traffic before it
// looks at the codes sent and the records stored in the simulator.
class DialogTest : public SimEditorTest {
  protected:
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    // The engine has to be started first, because the dialogs are built on it. Each persona line
    // gives a record name, a byte offset and hex data, as in "dp2 4 0000".
    void start_with(v610sim::Model model, std::vector<std::string> persona) {
        start(model, std::move(persona));
        dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    }
    // Runs `step` once the modal dialog's loop runs; a dialog still open
    // after it is closed with Cancel so that a failing test cannot hang.
    void when_shown(QDialog* dlg, std::function<void()> step) {
        // Queued now but run by the dialog's own event loop, so this must precede the call that
        // opens it. Inside a step it can be used again for a dialog opened from that one.
        QTimer::singleShot(0, dlg, [dlg, step] {
            step();
            if (dlg->isVisible()) dlg->reject();
        });
    }
    std::vector<std::string> gprog_persona(bool newer) { return global_persona(newer); }
};

TEST_F(DialogTest, GlobalProgrammingRefusesABadFieldThenSendsTheEdit) {
    start_with(v610sim::Model::V610, gprog_persona(false));
    // Brings up the special group that is checked below and must be set before the dialog opens.
    s.expert_mode = true;
    Tgprogdlg* g = dlgs->gprogdlg;
    bool stayed_open = false;
    when_shown(g, [&] {
        EXPECT_EQ(g->windowTitle().toStdString(), "SIMST Global Programming");
        EXPECT_TRUE(g->grp_special->isVisibleTo(g));
        EXPECT_FALSE(g->grp_gains->isVisibleTo(g));
        // One above the largest 16-bit port. The dialog has to stay open so that the same run can
        // correct it.
        g->edt_wport->setText("65536");
        g->OKBtn->click();
        stayed_open = g->isVisible();
        g->edt_wport->setText("8080");
        g->ckc[5]->click();
        g->scr_jfilt->setValue(7);
        g->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_global_programming();
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts().at(0), "Bad Web Port Number, Cancelled");
    settle();
    // A single 26 shows that the refused OK sent nothing.
    EXPECT_EQ(codes_since(before), std::vector<int>{26});
    const auto stored = sim->record("global");
    EXPECT_EQ(be16(&stored[14]), 8080);
    EXPECT_EQ(be16(&stored[20]), 7);
    // Each channel has two bits. The low byte 0x55 is code 1 for channels 1 to 4, bits 8 and 9
    // hold 2 for channel 5, and the click on ckc[5] puts 1 into bits 10 and 11 for channel 6.
    EXPECT_EQ(be16(&stored[8]), 0x0655);
    EXPECT_EQ(boxes->texts().at(1), "Channel Enable/Preamp/Filter changes require saving to "
                                    "EEPROM and re-booting V610 to take effect");
    EXPECT_TRUE(logged("Global Programming sent to V610"));
}

TEST_F(DialogTest, GlobalProgrammingCancelSendsNothing) {
    start_with(v610sim::Model::V610, gprog_persona(false));
    Tgprogdlg* g = dlgs->gprogdlg;
    when_shown(g, [&] {
        EXPECT_TRUE(g->windowTitle().endsWith(" - partial Read Only"));
        EXPECT_FALSE(g->panel->isEnabled());
        // setText works on a disabled field too, so there is an edit for Cancel to discard.
        g->edt_utag->setText("5");
        g->CancelBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_global_programming();
    settle();
    EXPECT_TRUE(codes_since(before).empty());
}

TEST_F(DialogTest, V615ShowsTheGainSlidersAndSnapsThem) {
    start_with(v610sim::Model::V615, gprog_persona(true));
    ASSERT_TRUE(d.newer_model);
    Tgprogdlg* g = dlgs->gprogdlg;
    when_shown(g, [&] {
        EXPECT_TRUE(g->grp_gains->isVisibleTo(g));
        EXPECT_FALSE(g->grp_special->isVisibleTo(g));
        EXPECT_TRUE(g->scr_g[0]->isVisibleTo(g));
        EXPECT_FALSE(g->scr_g[1]->isVisibleTo(g)); // standard gains: one slider per group
        EXPECT_EQ(g->lb_chan[0]->text().toStdString(), "Channels 1-3");
        // 2 is not a standard gain code, so the slider moves itself to 3 and both labels follow
        // the snapped value.
        g->scr_g[0]->setValue(2); // snaps to 3, "Gain 8", "High V"
        EXPECT_EQ(g->scr_g[0]->value(), 3);
        EXPECT_EQ(g->lb_gain[0]->text().toStdString(), "Gain 8");
        EXPECT_EQ(g->lb_volt[0]->text().toStdString(), "High V");
        g->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_global_programming();
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{26});
    const auto stored = sim->record("global");
    // Channels 1-3 at gain code 3: channel code 1 and gain bits 3 each.
    EXPECT_EQ(be16(&stored[12]) & 0x003F, 0x003F);
    EXPECT_EQ(boxes->texts().back(), "High Frequency or PGA gain changes require saving to "
                                     "EEPROM and re-booting V615 to take effect");
}

// Three dialogs take part: the engineering tests unlock a slider per channel and any gain code,
// the scaling dialog edits the shared working copy, and the OK of the main dialog sends both
// changes together.
TEST_F(DialogTest, EngineeringTestsAndScalingChangeWhatApplySends) {
    start_with(v610sim::Model::V615, gprog_persona(true));
    s.expert_mode = true;
    s.factory_mode = true;
    Tgprogdlg* g = dlgs->gprogdlg;
    when_shown(g, [&] {
        ASSERT_TRUE(g->bt_special->isVisibleTo(g));
        // Queued before the click on bt_special, which does not return until the inner dialog has
        // closed.
        when_shown(g->engtestdlg, [&] {
            g->engtestdlg->ck_gtest->setChecked(true);
            g->engtestdlg->ck_allgains->setChecked(true);
            g->engtestdlg->OKBtn->click();
        });
        g->bt_special->click();
        // Every enabled channel has its own slider now.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(g->scr_g[size_t(i)]->isVisibleTo(g)) << i;
        EXPECT_EQ(g->lb_chan[0]->text().toStdString(), "Chan 1");
        g->scr_g[4]->setValue(5); // not a standard code: taken as it is
        when_shown(g->scaledlg, [&] {
            Tscaledlg* sc = g->scaledlg;
            EXPECT_EQ(sc->scr_freq->maximum(), 7);
            sc->scr_chan->setValue(1);
            // The scale counts in 1/1024, so 2048 shows as 2.000.
            sc->scr_scale->setValue(2048);
            EXPECT_EQ(sc->lb_scale->text().toStdString(), "2.000");
            sc->bt_freq->click();   // all eight rates of channel 2
            sc->CancelBtn->click(); // the edits stay in the working copy
        });
        g->bt_gain->click();
        g->OKBtn->click();
    });
    dlgs->edit_global_programming();
    settle();
    const auto stored = sim->record("global");
    // The scale table starts at byte 36 with eight two-byte rates per channel, so channel 2 begins
    // at 36 + 16 = 52 and ends with the word at 66.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(be16(&stored[size_t(36 + 16 + 2 * i)]), 2048) << i;
    EXPECT_EQ(be16(&stored[6]) & 0x0800, 0x0800);                       // gain range test mode
    // Gain code 5 is split over two words: 5 = 4 * (2 - 1) + 1 gives channel code 2 here and gain
    // bits 1 in the word at 12. Code 3 splits the same way into 1 and 3.
    EXPECT_EQ(be16(&stored[8]) >> 8 & 3, 2);                            // channel 5: code 5 -> 2
    EXPECT_EQ(be16(&stored[12]) >> 10 & 3, 1);                          // ... gain bits 1
    EXPECT_EQ(dlgs->gprogdlg->form.switches().all_gains_enabled, true); // kept for the run
}

// The shares are in 1/256 of the buffer. 258 in total is too much, so OK stays disabled until one
// click brings port 4 from 66 down to 64 and the sum to 256.
TEST_F(DialogTest, DataPortsOkFollowsTheShareTotal) {
    auto persona = port_persona();
    persona.push_back("dp3 4 0042"); // 64 + 64 + 64 + 66
    start_with(v610sim::Model::V610, persona);
    Talllogdlg* a = dlgs->alllogdlg;
    when_shown(a, [&] {
        EXPECT_FALSE(a->bt_ok->isEnabled());
        // The bar stops at 100 even though the shares exceed the buffer, so it cannot show the
        // excess; the disabled button does.
        EXPECT_EQ(a->pb_total->value(), 100);
        a->tab_log->setCurrentIndex(3);
        EXPECT_EQ(a->windowTitle().toStdString(), "SIMST - Cfg - Data Port 4 Configuration");
        a->scr_perc_down->click();
        EXPECT_TRUE(a->bt_ok->isEnabled());
        a->bt_ok->click();
    });
    const size_t before = request_count();
    dlgs->edit_data_ports();
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{23});
    EXPECT_EQ(be16(&sim->record("dp3")[4]), 64); // 25 % of the buffer
    EXPECT_EQ(boxes->texts().size(), 1u);        // the EEPROM notice of the share
}

TEST_F(DialogTest, DataPortsBadRateKeepsTheTab) {
    start_with(v610sim::Model::V610, {});
    Talllogdlg* a = dlgs->alllogdlg;
    when_shown(a, [&] {
        a->edt_max->setText("fast");
        // Leaving a tab checks its fields first. The bad rate gives the first message and keeps
        // tab 0; the OK below runs into the same field and gives the second.
        a->tab_log->setCurrentIndex(2);
        EXPECT_EQ(a->tab_log->currentIndex(), 0);
        a->bt_ok->click();
        EXPECT_TRUE(a->isVisible());
        a->bt_cancel->click();
    });
    const size_t before = request_count();
    dlgs->edit_data_ports();
    settle();
    EXPECT_TRUE(codes_since(before).empty());
    EXPECT_EQ(boxes->texts(),
              (std::vector<std::string>{"Bad Rate Limit, Cancelled", "Bad Rate Limit, Cancelled"}));
}

TEST_F(DialogTest, InterfacesOnAV610SCancelStillSendsSerial2AndTheSave) {
    // 40 in byte 71 of the manufacturer area makes the simulated device a V610/S.
    start_with(v610sim::Model::V610, {"manuf 71 40"});
    Tphydlg* p = dlgs->phydlg;
    when_shown(p, [&] {
        EXPECT_EQ(p->windowTitle().toStdString(), "SIMST Interfaces");
        EXPECT_EQ(p->ifc[1].speed->text().toStdString(), "230.4K");
        EXPECT_TRUE(p->bt_a1->isEnabled());
        p->CancelBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_physical_interfaces();
    settle();
    // Cancel still sends the interfaces record and the save, because serial 2 was set to 230.4K
    // when the dialog opened.
    EXPECT_EQ(codes_since(before), (std::vector<int>{21, 25}));
    const auto phys = sim->record("phys");
    // Serial 2 follows serial 1's four bytes at 32: speed code 9 at 36, flags at 38.
    EXPECT_EQ(be16(&phys[36]), 9);
    EXPECT_EQ(be16(&phys[38]), 1);
}

TEST_F(DialogTest, InterfacesRefuseAnUnreadableAddress) {
    start_with(v610sim::Model::V610, {});
    Tphydlg* p = dlgs->phydlg;
    when_shown(p, [&] {
        // Three octets do not make an address. The OK is refused before anything is sent, and the
        // corrected value goes out with the second OK.
        p->ifc[3].ip->setText("10.0.0");
        p->OKBtn->click();
        EXPECT_TRUE(p->isVisible());
        p->ifc[3].ip->setText("10.0.0.9");
        p->edt_base->setText("5611");
        p->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_physical_interfaces();
    settle();
    EXPECT_EQ(boxes->texts().at(0), "Bad Ethernet Address, Cancelled");
    // The record alone, without the save: no speed was forced here.
    EXPECT_EQ(codes_since(before), std::vector<int>{21});
    const auto phys = sim->record("phys");
    EXPECT_EQ(phys[20], 10);
    EXPECT_EQ(phys[23], 9);
    EXPECT_EQ(be16(&phys[30]), 5611);
}

// Check 6 as a person would: data port 3 without share has its box greyed,
// a port beyond 16 bits is refused with the dialog still open, the corrected
// form goes out, and the next opening starts from the port and empty
// addresses again.
TEST_F(DialogTest, InstallerRefusesABadPortThenSendsAndReopensReset) {
    start_with(v610sim::Model::V610, {"dp2 4 0000"});
    Tinstalldlg* dlg = dlgs->installdlg;
    bool stayed_open = false;
    when_shown(dlg, [&] {
        EXPECT_EQ(dlg->windowTitle().toStdString(), "SIMST Installer Command");
        EXPECT_TRUE(dlg->ck_l1->isEnabled());
        EXPECT_FALSE(dlg->ck_l3->isEnabled());
        EXPECT_EQ(dlg->edt_port->text().toStdString(), "2254");
        EXPECT_EQ(dlg->edt_time->text().toStdString(), "60");
        dlg->edt_dp->setText("192.0.2.10");
        // An incomplete router address is not refused; it goes out as four zero bytes.
        dlg->edt_router->setText("1.2.3");
        dlg->ck_l1->click();
        dlg->ck_p1->click();
        dlg->ck_u1->click();
        // The port is the one field refused here, and the other entries must survive the refusal,
        // as they are not typed again before the second OK.
        dlg->edt_port->setText("65536");
        dlg->OKBtn->click();
        stayed_open = dlg->isVisible();
        dlg->edt_port->setText("2254");
        dlg->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->send_installer_command();
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Bad DP Port number, Cancelled"});
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{94});
    ASSERT_FALSE(sim->operator_commands().empty());
    EXPECT_EQ(sim->operator_commands().back().body,
              (std::vector<uint8_t>{0xC0, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C,
                                    0x00, 0x00, 0x01, 0x11, 0x08, 0xCE}));
    EXPECT_TRUE(logged("Installer Command sent to V610"));

    when_shown(dlg, [&] {
        EXPECT_EQ(dlg->edt_port->text().toStdString(), "2254");
        EXPECT_TRUE(dlg->edt_dp->text().isEmpty());
        EXPECT_TRUE(dlg->edt_router->text().isEmpty());
        // Typed and then cancelled, so that the empty list of codes below proves Cancel drops a
        // filled form.
        dlg->edt_dp->setText("192.0.2.11");
        dlg->CancelBtn->click();
    });
    const size_t again = request_count();
    dlgs->send_installer_command();
    settle();
    EXPECT_TRUE(codes_since(again).empty());
}

} // namespace
