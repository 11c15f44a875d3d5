// The Configuration page against a simulated datalogger: the hardware cells
// from its fixed values, the data port group from its record, and the record
// Apply sends back.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>

#include "mirva2/app/configtab.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/core/configpage.h"
#include "platform/msgbox.h"

namespace {

// Joins two bytes, most significant first: 0x01, 0x02 gives 258. Nothing checks the range, so off
// + 1 must lie inside the vector.
uint16_t be16(const std::vector<uint8_t>& b, size_t off) {
    return uint16_t(b[off] << 8 | b[off + 1]);
}

// Walks the whole request log from its start, so a caller that wants only new requests takes a
// count first and compares against it later.
int count_requests(const v610sim::Simulator& sim, int code) {
    int n = 0;
    for (const auto& e : sim.request_log())
        n += e.code == code;
    return n;
}

} // namespace

class ConfigPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    // The stations must be stopped and their contexts gone while the form still exists, since ui
    // points at it. The form is a member and dies right after this body, before the base class, so
    // ui goes back to the base's own view here.
    ~ConfigPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
};

TEST_F(ConfigPage, ShowsTheStationAndAppliesTheDataPortRecord) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    EXPECT_TRUE(form->tab_disp->isTabEnabled(kPageConfiguration));
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    TConfigPage& page = *form->config;
    form->tab_disp->setCurrentIndex(kPageConfiguration);
    ASSERT_TRUE(run_until([&] { return !page.cfglb_share->text().isEmpty(); }, 300));

    EXPECT_EQ(page.info[0]->text(), "0000061000001234");
    EXPECT_EQ(page.info[7]->text().toStdString(), version_text(be16(sim.record("fixed"), 28)));
    // The controls show the datalogger's record.
    const std::vector<uint8_t> before = sim.record("dp0");
    // The size check keeps the be16 reads below in bounds; the furthest one, at offset 42, touches
    // byte 43.
    ASSERT_EQ(before.size(), 52u);
    EXPECT_EQ(page.scroll[kScrWindow]->value(), be16(before, 16));
    EXPECT_EQ(page.scroll[kScrAckCount]->value(), be16(before, 32));
    EXPECT_TRUE(page.cfgbt_apply->isVisible());
    EXPECT_TRUE(page.cfgbt_apply->isEnabled());

    // Refused boxes send nothing.
    platform::MessageCapture boxes;
    // Taken before the refused clicks, so the final count of sets + 1 also proves that neither of
    // them sent a request.
    const int sets = count_requests(sim, 23);
    page.cfged_bps->setText("fast");
    page.cfgbt_apply->click();
    // The rate is made valid first, so that the second click gets past it and is stopped by the
    // flush time alone. One message per click shows that checking ends at the first bad field.
    page.cfged_bps->setText("8");
    page.cfged_flush->setText("1.5");
    page.cfgbt_apply->click();
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"Bad BPS, Cancelled", "Bad Flush Time, Cancelled"}));
    EXPECT_TRUE(page.cfgbt_apply->isEnabled());

    // Apply: 8 Bps counts as 16, a full alert of 85 % as 218.
    page.cfged_flush->setText("0");
    page.scroll[kScrFullAlert]->setValue(85);
    EXPECT_EQ(page.scroll_value[kScrFullAlert]->text(), "85%");
    page.cfgbt_apply->click();
    EXPECT_FALSE(page.cfgbt_apply->isEnabled());
    // The record is read back only after the request is in the log; read earlier, it could still
    // hold the old values.
    ASSERT_TRUE(run_until([&] { return count_requests(sim, 23) > sets; }, 100));
    const std::vector<uint8_t> after = sim.record("dp0");
    EXPECT_EQ(be16(after, 40), 64000);
    // 85 % of 256 is 217.6, which rounds to 218. Read back, 218 / 256 is 85.2 %, so the label
    // returns to 85%.
    EXPECT_EQ(be16(after, 42), 218);
    // The window was not edited, so Apply has to send it back as received.
    EXPECT_EQ(be16(after, 16), be16(before, 16));
    EXPECT_EQ(count_requests(sim, 23), sets + 1);
    // The datalogger's record read back allows Apply again.
    ASSERT_TRUE(run_until([&] { return page.cfgbt_apply->isEnabled(); }, 100));
    EXPECT_EQ(page.scroll_value[kScrFullAlert]->text(), "85%");
    EXPECT_EQ(page.cfged_bps->text(), "16");

    // Revert brings back the received record over an edit.
    const int window = page.scroll[kScrWindow]->value();
    // Picks a value that differs from the current one, 2 for a window of 1 and otherwise 1, so
    // that Revert has something to undo.
    page.scroll[kScrWindow]->setValue(window == 1 ? 2 : 1);
    page.cfgbt_revert->click();
    EXPECT_EQ(page.scroll[kScrWindow]->value(), window);

    // The module grids show their headings whole.
    for (QTableWidget* g : {page.cfggrd_pmod, page.cfggrd_mod}) {
        const QFontMetrics fm(g->horizontalHeader()->font());
        for (int c = 0; c < 2; ++c)
            EXPECT_GE(g->columnWidth(c), fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()));
        EXPECT_GT(g->rowCount(), 1);
    }
    EXPECT_EQ(page.cfggrd_pmod->item(0, 0)->text(), "Mirva 2");
}
