// The Clock page against a simulated datalogger whose GPS, PLL and satellite
// blocks are scripted.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstring>

#include "mirva2/app/clocktab.h"
#include "mirva2/app/mirmain.h"

namespace {

struct Wire {
    std::vector<uint8_t> b;
    void w16(uint16_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    void w32(uint32_t v) {
        w16(uint16_t(v >> 16));
        w16(uint16_t(v));
    }
    void wf(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        w32(v);
    }
    void text(const std::string& s, size_t size) {
        b.push_back(uint8_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.resize(b.size() + size - 1 - s.size());
    }
};

} // namespace

class ClockPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    ~ClockPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
};

TEST_F(ClockPage, ShowsTheScriptedGpsPllAndSatellites) {
    v610sim::Simulator& sim = add_sim();
    Wire gps;
    for (uint16_t v : {42, 1, 7, 11})
        gps.w16(v);
    gps.text("12:34:56", 10);
    gps.text("5/11/2024", 12);
    gps.text("3D", 6);
    gps.text("123.4m", 12);
    gps.text("3505.5000N", 14);
    gps.text("11715.2500W", 14);
    gps.w32(0);
    gps.w32(3);
    sim.set_status_block(1, gps.b);
    Wire pll;
    for (float f : {1.5f, 0.000125f, 0.25f, -48.0f})
        pll.wf(f);
    pll.w32(0);
    pll.w32(12345);
    pll.w16(uint16_t(-48));
    pll.w16(192);
    sim.set_status_block(5, pll.b);
    Wire sats;
    sats.w16(3);
    sats.w16(4 + 3 * 8);
    for (uint16_t v : {5, 45, 360, 45, 9, 10, 90, 19, 12, 80, 270, 22})
        sats.w16(v);
    sim.set_status_block(6, sats.b);

    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    TClockPage& page = *form->clock;
    form->tab_disp->setCurrentIndex(kPageClock);
    ASSERT_TRUE(run_until(
        [&] {
            return !page.plllb_state->text().isEmpty() && !page.gpslb_time->text().isEmpty() &&
                   !page.clockgrd_sat->item(0, 0)->text().isEmpty();
        },
        300));
    EXPECT_EQ(page.plllb_state->text(), "Lock");
    EXPECT_EQ(page.plllb_best->text(), "2000.00");
    EXPECT_EQ(page.plllb_since->text(), "12.3sec");
    EXPECT_EQ(page.gpslb_time->text(), "12:34:56");
    EXPECT_EQ(page.gpslb_date->text(), "5/11/2024");
    EXPECT_EQ(page.gpslb_lat->text(), "3505.5000N");
    EXPECT_EQ(page.gpslb_power->text(), "42min");
    EXPECT_EQ(page.gpslb_mark->text(), "None");
    EXPECT_TRUE(page.clockrb_format[0]->isChecked());
    page.clockrb_format[1]->click();
    EXPECT_EQ(page.gpslb_lat->text(), "35.0916667N");
    EXPECT_EQ(page.gpslb_date->text(), "2024-11-05");
    page.clockrb_format[2]->click();
    EXPECT_EQ(page.gpslb_lon->text(), QString::fromUtf8("117\xC2\xB0 15' 15.000\" W"));
    // Satellites under SNR 20 are left out.
    ASSERT_EQ(page.clockgrd_sat->rowCount(), 2);
    EXPECT_EQ(page.clockgrd_sat->item(0, 2)->text(), "360");
    EXPECT_EQ(page.clockgrd_sat->item(1, 0)->text(), "12");
    // Every heading of the grid whole.
    const QFontMetrics fm(page.clockgrd_sat->horizontalHeader()->font());
    for (int c = 0; c < 4; ++c)
        EXPECT_GE(page.clockgrd_sat->columnWidth(c),
                  fm.horizontalAdvance(page.clockgrd_sat->horizontalHeaderItem(c)->text()));
}
