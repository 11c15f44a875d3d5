// The Misc. Status page against a simulated datalogger whose analog, power
// supply and CNP device records are scripted.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "mirva2/app/mirmain.h"
#include "mirva2/app/misctab.h"

namespace {

struct Wire {
    std::vector<uint8_t> b;
    // Takes an int so that negative readings can be passed. The cast to uint16_t keeps their two's
    // complement bits: -5 is appended as FF FB.
    void w16(int v) {
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    }
    void w32(uint32_t v) {
        w16(int(v >> 16));
        w16(int(v & 0xFFFF));
    }
};

} // namespace

class MiscPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    // Stations are stopped while the window they report to still exists. ui then returns to the
    // fixture's view, because form is destroyed right after this body.
    ~MiscPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
};

TEST_F(MiscPage, ShowsTheScriptedHousekeepingDevicesAndPowerUnit) {
    v610sim::Simulator& sim = add_sim();
    Wire analog;
    for (int i = 0; i < 6; ++i)
        analog.w16(0);
    // After the six zero words, a value's place here matches its label for the ones checked
    // directly: 512 is analog[0], shown as 5.12V, and 666 is analog[6], shown as Unknown.
    for (int v : {512, 0, 100, -5, 200, 30, 666, 21})
        analog.w16(v);
    analog.w32(77);
    sim.set_status_block(3, analog.b);
    Wire power;
    // Signed words in thousandths where the unit is checked: -1500 in place 6 becomes smu[6],
    // -1.500A.
    for (int v : {2, -3, 80, 20, 12000, 14500, -1500, 14400, 13600})
        power.w16(v);
    power.b.push_back(0);
    // Three bits are set and three names appear, split over two labels: smu[10] ends with a comma
    // and smu[11] carries on with Aux1.
    power.b.push_back(0x07);
    sim.set_status_block(2, power.b);
    Wire devices;
    for (int type : {13, 120}) {
        devices.w16(type == 13 ? 1 : 2);
        devices.w16(type);
        devices.w16(0x0312);
        devices.w16(0x1A);
        // The two halves join, high half first, into the 16 hex digits of column 3. The second
        // device has zero in both, which the grid shows as a blank cell.
        devices.w32(type == 13 ? 0x01234567 : 0);
        devices.w32(type == 13 ? 0x89ABCDEF : 0);
        devices.w16(0xBEEF);
        devices.w16(42);
    }
    sim.set_record("cnpdev", 0, devices.b);

    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    TMiscPage& page = *form->misc;
    form->tab_disp->setCurrentIndex(kPageMiscStatus);
    ASSERT_TRUE(run_until(
        [&] {
            // item(0, 0) is dereferenced unchecked, so the grid must already hold that cell, if
            // only a blank one, before the devices arrive.
            return !page.analog[0]->text().isEmpty() && !page.general[3]->text().isEmpty() &&
                   !page.mstgrd_cnp->item(0, 0)->text().isEmpty() && !page.smu[0]->text().isEmpty();
        },
        300));
    EXPECT_EQ(page.analog[0]->text(), "5.12V");
    EXPECT_EQ(page.analog[4]->text(), "3.00W");
    EXPECT_EQ(page.analog[6]->text(), "Unknown");
    EXPECT_EQ(page.analog[8]->text(), "77");
    EXPECT_EQ(page.mstlbt_spt->text(), "Calibrator Timeouts:");
    EXPECT_FALSE(page.mstlb_s1c->isVisible());
    // The boot count is not scripted here, so the expected text is taken from the simulator
    // itself.
    EXPECT_EQ(page.general[3]->text().toStdString(), std::to_string(sim.boot_count()));
    ASSERT_EQ(page.mstgrd_cnp->rowCount(), 2);
    EXPECT_EQ(page.mstgrd_cnp->item(0, 1)->text(), "13 (TR2640)");
    EXPECT_EQ(page.mstgrd_cnp->item(0, 3)->text(), "0123456789ABCDEF");
    EXPECT_EQ(page.mstgrd_cnp->item(1, 1)->text(), "120 (AUTOPOLL)");
    EXPECT_EQ(page.mstgrd_cnp->item(1, 3)->text(), "");
    EXPECT_TRUE(page.mstgrp_smu->isVisible());
    EXPECT_EQ(page.smu[0]->text(), "Absorption");
    EXPECT_EQ(page.smu[6]->text(), "-1.500A");
    EXPECT_EQ(page.smu[10]->text(), "Digi, LDSB,");
    EXPECT_EQ(page.smu[11]->text(), "Aux1");
    const QFontMetrics fm(page.mstgrd_cnp->horizontalHeader()->font());
    for (int c = 0; c < 7; ++c)
        EXPECT_GE(page.mstgrd_cnp->columnWidth(c),
                  fm.horizontalAdvance(page.mstgrd_cnp->horizontalHeaderItem(c)->text()));
}
