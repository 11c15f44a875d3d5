// The Interface page against a simulated datalogger whose Ethernet, ARP and
// routing records are scripted, on the older and the newer model.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "mirva2/app/interfacetab.h"
#include "mirva2/app/mirmain.h"

namespace {

// Builds a record as raw bytes, high byte first whatever the host's byte order: w32(0x0A000001)
// appends 0A 00 00 01.
struct Wire {
    std::vector<uint8_t> b;
    void w16(uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    void w32(uint32_t v) {
        w16(v >> 16);
        w16(v & 0xFFFF);
    }
};

// Runs before the station is added, so the records are in place when the page first asks for them.
// The tests' expected texts are worked out from these values and must change with them.
void script_blocks(v610sim::Simulator& sim) {
    Wire arp;
    arp.w16(3);
    // The length covers the four header bytes as well as three entries of 12 bytes (address 4, MAC
    // 6, time-out 2), 40 in all.
    arp.w16(4 + 3 * 12);
    const uint32_t timeouts[3] = {10, 30, 10};
    for (uint32_t i = 0; i < 3; ++i) {
        arp.w32(0x0A000001 + i);
        arp.w16(0x000A), arp.w16(0x2C3D), arp.w16(0x4E00 + i);
        arp.w16(timeouts[i]);
    }
    sim.set_status_block(7, arp.b);
    Wire eth;
    for (uint32_t i = 0; i < 2; ++i)
        eth.w32(100 + i);
    // These two zero words have no label of their own: values[1] shows the 101 before them and
    // values[2] the 200 after them.
    eth.w16(0), eth.w16(0);
    for (uint32_t i = 0; i < 14; ++i)
        eth.w32(200 + i);
    // The fourteen counters fill values[2] to values[15], so the word 0x8010 is the one that
    // values[16] shows as ON/OK.
    eth.w16(0x8010), eth.w16(0), eth.w32(0);
    sim.set_status_block(15, eth.b);
    Wire routes;
    // Not in ascending order, so rows reading 7, 50, 60 prove that the page sorts them.
    const uint32_t heard[3] = {50, 7, 60};
    for (uint32_t i = 0; i < 3; ++i) {
        routes.w32(0xC0A80001 + i);
        routes.w16(i == 1 ? 1 : 3);
        routes.w16(i == 1 ? 1 : 4);
        routes.w32(heard[i]);
    }
    sim.set_record("routing", 0, routes.b);
}

// A missing item gives an empty string, so a wait can poll a grid that is not filled yet and a
// comparison fails instead of dereferencing null.
std::string cell(QTableWidget* g, int row, int column) {
    QTableWidgetItem* item = g->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

} // namespace

class InterfacePage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    // Members are destroyed after this body, so the window still exists while its stations stop.
    // ui has to leave the window before form is destroyed, or the base class would be left with a
    // dangling pointer.
    ~InterfacePage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
    TInterfacePage& start(v610sim::Simulator& sim) {
        script_blocks(sim);
        // EXPECT is used because a failing ASSERT returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_EQ(add_sim_station("DEMO_1", sim), 0);
        form = std::make_unique<Tmainform>(false);
        ui = form.get();
        form->show();
        form->bt_regall->click();
        EXPECT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
        EXPECT_TRUE(form->tab_disp->isTabEnabled(kPageInterface));
        form->tab_disp->setCurrentIndex(kPageInterface);
        return *form->iface;
    }
};

TEST_F(InterfacePage, ShowsEthernetArpAndRoutes) {
    v610sim::Simulator& sim = add_sim();
    TInterfacePage& page = start(sim);
    ASSERT_TRUE(run_until(
        [&] {
            return !cell(page.intgrd_arp, 0, 0).empty() && !page.values[0]->text().isEmpty() &&
                   !cell(page.intgrd_route, 0, 0).empty();
        },
        300));
    EXPECT_EQ(page.intgrp_status->title(), "Ethernet Status");
    // The simulator keeps some counters live; these it leaves as scripted.
    EXPECT_EQ(page.values[1]->text(), "101");
    EXPECT_EQ(page.values[2]->text(), "200");
    EXPECT_EQ(page.values[16]->text(), "ON/OK");
    // Time-outs 10, 30, 10 shown as 30, 10, 10.
    ASSERT_EQ(page.intgrd_arp->rowCount(), 3);
    // The longest time-out comes first, and the two entries of 10 keep their scripted order, .1
    // before .3.
    const char* const arp[3][3] = {{"10.0.0.2", "00:0A:2C:3D:4E:01", "30"},
                                   {"10.0.0.1", "00:0A:2C:3D:4E:00", "10"},
                                   {"10.0.0.3", "00:0A:2C:3D:4E:02", "10"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(page.intgrd_arp, r, c), arp[r][c]) << r << "," << c;
    const TStationRecord& s = *globals().table.at(0);
    // The datalogger lists the station's own live registration (heard last)
    // ahead of its routing record's entries.
    ASSERT_EQ(page.intgrd_route->rowCount(), 4);
    // A value below 7 is what puts the live registration ahead of the scripted 7, 50 and 60.
    EXPECT_LT(std::stoi(cell(page.intgrd_route, 0, 3)), 7);
    // The scripted interface and port numbers count from zero, so 1 reads as Serial 2 and Data
    // Port 2.
    EXPECT_EQ(cell(page.intgrd_route, 1, 1), "Serial 2");
    const unsigned b = s.reg.base_port;
    EXPECT_EQ(cell(page.intgrd_route, 1, 2),
              "Data Port 2 (" + std::to_string(b + 4) + "/" + std::to_string(b + 5) + ")");
    EXPECT_EQ(cell(page.intgrd_route, 2, 2), "Configuration (" + std::to_string(b) + ")");
    EXPECT_EQ(cell(page.intgrd_route, 3, 3), "60");

    page.MenuItem1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "IP Address,MAC Address,Timeout\r\n"
                                                               "10.0.0.2,00:0A:2C:3D:4E:01,30\r\n"
                                                               "10.0.0.1,00:0A:2C:3D:4E:00,10\r\n"
                                                               "10.0.0.3,00:0A:2C:3D:4E:02,10\r\n");

    for (QTableWidget* g : {page.intgrd_arp, page.intgrd_route}) {
        const QFontMetrics fm(g->horizontalHeader()->font());
        for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_GE(g->columnWidth(c),
                      fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 8);
    }
}

TEST_F(InterfacePage, NewerModelShowsOnlyTheArpTable) {
    v610sim::Simulator& sim =
        add_sim([](v610sim::SimConfig& c) { c.model = v610sim::Model::V615; });
    TInterfacePage& page = start(sim);
    // Only the ARP grid is awaited, since the other two groups stay hidden although their records
    // are scripted too. The visible ARP group shows that they are not hidden merely because the
    // page is.
    ASSERT_TRUE(run_until([&] { return !cell(page.intgrd_arp, 0, 0).empty(); }, 300));
    EXPECT_TRUE(page.intgrp_arp->isVisible());
    EXPECT_FALSE(page.intgrp_status->isVisible());
    EXPECT_FALSE(page.intgrp_route->isVisible());
}
