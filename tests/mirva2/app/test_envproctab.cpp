// The EnvProc page against a simulated datalogger whose fixed values do or
// do not announce an environmental processor and whose block 20 is
// scripted; the one-second values come through the callback the station was
// created with.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstring>
#include <thread>

#include "mirva2/app/envproctab.h"
#include "mirva2/app/mirmain.h"

namespace {

// One processor record as it travels, most significant byte first.
std::vector<uint8_t> processor_record(uint16_t sdi_devices, uint16_t version) {
    std::vector<uint8_t> b;
    // Takes 32 bits but sends the low 16, high byte first, which lets w32 pass its halves without
    // further casts.
    auto w16 = [&](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    auto w32 = [&](uint32_t v) {
        w16(v >> 16);
        w16(v & 0xFFFF);
    };
    // Sends the float's bit pattern rather than a converted number; memcpy reads it without
    // breaking aliasing rules. 1.5f is 0x3FC00000 and travels as 3F C0 00 00.
    auto wf = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        w32(v);
    };
    wf(1.5f), wf(0.000125f), wf(2.25f);
    // Negative values go out in two's complement: -17 as 0xFFFFFFEF.
    w32(12345), w32(uint32_t(-17));
    w16(96), w16(0);
    w32(0x01234567), w32(0x89ABCDEF); // base serial, high word first
    w32(0x0312A400);
    for (uint32_t v : {3600u, 60u, 2u, 5u, 6u})
        w32(v);
    // The device count is just a field here: four device entries follow whatever it says, and the
    // page has to use the count to decide how many to show.
    w16(0), w16(sdi_devices), w16(version), w16(1), w16(2);
    b.push_back(1), b.push_back(3);
    w32(0x0A010000);
    // The last value is in tenths of a degree: -35 appears on the page as -3.5 C.
    w16(125), w16(45), w32(98700), w32(uint32_t(-35));
    w32(11), w32(uint32_t(-22)), w32(33), w32(0);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> e(28, 0);
        e[0] = uint8_t('0' + k);
        // Six characters fill bytes 4 to 9 completely, so no zero separates the model from the
        // identifier at byte 10. A reader has to stop at the field's width to get MODEL6.
        std::memcpy(&e[4], "MODEL6", 6);
        std::memcpy(&e[10], "IDENT", 5);
        std::memcpy(&e[24], "V12", 3);
        b.insert(b.end(), e.begin(), e.end());
    }
    w32(1), w32(2); // ADC serial
    b.push_back(2), b.push_back(4);
    // The fields above come to 222 bytes; zeros fill the record to 240, so the second record
    // starts at byte 240. If the fields ever grew past 240, this would cut them off.
    b.resize(240, 0);
    return b;
}

// The two records differ only in their device count, 2 and 3, which makes one column of the grid
// longer than the other.
std::vector<uint8_t> envproc_block() {
    std::vector<uint8_t> b = processor_record(2, 0x0102);
    const std::vector<uint8_t> second = processor_record(3, 0x0102);
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

// The station thread hands the callback one environmental value.
void hand_envproc_value(TStationRecord& s, uint8_t index, int32_t value) {
    // The callback runs on a thread other than the window's. The join means it has finished on
    // return, which also makes the captures by reference valid.
    std::thread([&] {
        lib610::TOneSecondData d;
        d.options = 8;
        d.source = 252;
        d.source_parameter = index;
        d.count = 1;
        d.values[0] = value;
        s.create.one_second_callback(&d);
    }).join();
}

// The status masks the simulator logged as asked.
std::vector<uint32_t> asked_masks(const v610sim::Simulator& sim) {
    std::vector<uint32_t> masks;
    for (const std::string& e : sim.events()) {
        const size_t at = e.find("status asked ");
        // The searched text is 13 characters long, so the mask's eight hexadecimal digits begin at
        // at + 13.
        if (at != std::string::npos)
            masks.push_back(uint32_t(std::stoul(e.substr(at + 13, 8), nullptr, 16)));
    }
    return masks;
}

// A cell without an item reads as an empty string, so callers can wait for text or compare blanks
// without a null check.
std::string cell(QTableWidget* g, int row, int column) {
    QTableWidgetItem* item = g->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

} // namespace

class EnvProcPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    // Contexts have to end while the form that ui points at is alive; it is destroyed right after
    // this body.
    ~EnvProcPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
    // Scripts the block before the station is added, registers it and opens the page. A test sets
    // its fixed values before calling this, so that they are in place when the station connects.
    // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value. The
    // form owns the returned page.
    TEnvProcPage& start(v610sim::Simulator& sim) {
        sim.set_status_block(20, envproc_block());
        EXPECT_EQ(add_sim_station("DEMO_1", sim), 0);
        form = std::make_unique<Tmainform>(false);
        ui = form.get();
        form->show();
        form->bt_regall->click();
        EXPECT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
        EXPECT_TRUE(form->tab_disp->isTabEnabled(kPageEnvProc));
        form->tab_disp->setCurrentIndex(kPageEnvProc);
        return *form->envproc;
    }
};

TEST_F(EnvProcPage, ShowsTheProcessorsAndTheirOneSecondValues) {
    v610sim::Simulator& sim = add_sim();
    // This flag word announces the processor; the other test writes zero in the same place and
    // gets no data.
    sim.set_record("fixed", 26, {0x00, 0x40});
    TEnvProcPage& page = start(sim);
    ASSERT_TRUE(run_until([&] { return !cell(page.epgrid, 0, 1).empty(); }, 300));
    // Two and three SDI devices: 27 rows under the heading.
    ASSERT_EQ(page.epgrid->rowCount(), 27);
    struct Row {
        int row;
        const char* name;
        const char* first;
        const char* second;
    } const rows[] = {
        {0, "Internal Temp.", "-3.5 C", "-3.5 C"},
        {10, "PLL State", "Unknown", "Unknown"},
        {18, "Analog Gain/Chops", "4/On,2/Off", "4/On,2/Off"},
        {19, "Processor ID", "3.2:5.1", "3.2:5.1"},
        {22, "Base Serial", "0123456789ABCDEF", "0123456789ABCDEF"},
        {25, "SDI Device", "1,MODEL6,V12,IDENT", "1,MODEL6,V12,IDENT"},
        {26, "SDI Device", "", "2,MODEL6,V12,IDENT"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(cell(page.epgrid, r.row, 0), r.name);
        EXPECT_EQ(cell(page.epgrid, r.row, 1), r.first);
        EXPECT_EQ(cell(page.epgrid, r.row, 2), r.second);
    }
    bool asked20 = false;
    for (uint32_t m : asked_masks(sim))
        asked20 = asked20 || (m & (1u << 20));
    // Bit 20 of a mask asks for block 20, so at least one request must have carried it.
    EXPECT_TRUE(asked20);

    // Index 145 alone: one row, "Internal Temp." under "Serial 2".
    TStationRecord& s = *globals().table.at(0);
    // 145 is 17 + 128, and both indexes name the same channel: 145 fills the column of the second
    // processor, and 17, sent below, that of the first.
    hand_envproc_value(s, 145, 215);
    tick();
    ASSERT_EQ(page.ep1hz_grid->rowCount(), 1);
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 0), "Internal Temp.");
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 1), "");
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 2), "21.5 C");
    // The callback marks the page for a refresh and the tick clears the mark once it has drawn the
    // value.
    EXPECT_FALSE(s.envproc_page_refresh.load());
    // The first processor's channels come first; a shared channel shares its row.
    hand_envproc_value(s, 16, 9870);
    hand_envproc_value(s, 17, -35);
    tick();
    // Three values make two rows: index 16 has a row of its own, placed first, while 17 joins the
    // row that 145 opened.
    ASSERT_EQ(page.ep1hz_grid->rowCount(), 2);
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 0), "Int. Pressure");
    // The literal is split because a hexadecimal escape takes in as many digits as follow, and the
    // b and a of "bar" would count as digits.
    EXPECT_EQ(page.ep1hz_grid->item(0, 1)->text(), QString::fromUtf8("9870 \xC2\xB5"
                                                                     "bar"));
    EXPECT_EQ(cell(page.ep1hz_grid, 1, 1), "-3.5 C");
    EXPECT_EQ(cell(page.ep1hz_grid, 1, 2), "21.5 C");

    // A session that ends forgets the values.
    form->session_cleared(0);
    // The cleared grid keeps one blank row instead of shrinking to none.
    EXPECT_EQ(page.ep1hz_grid->rowCount(), 1);
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 0), "");
    for (const auto& a : s.envproc_arrived)
        EXPECT_EQ(a.load(), 0);

    // Every heading whole.
    for (QTableWidget* g : {page.epgrid, page.ep1hz_grid}) {
        const QFontMetrics fm(g->horizontalHeader()->font());
        for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_GE(g->columnWidth(c),
                      fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 8);
    }
}

TEST_F(EnvProcPage, WithoutAProcessorBothGridsStayEmptyAndBlock20IsNotAsked) {
    v610sim::Simulator& sim = add_sim();
    sim.set_record("fixed", 26, {0x00, 0x00});
    TEnvProcPage& page = start(sim);
    TStationRecord& s = *globals().table.at(0);
    // A value arriving between the page's refreshes is not shown either.
    hand_envproc_value(s, 145, 215);
    tick();
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 0), "");
    // Past the page's once-a-second refreshes.
    run_until([] { return false; }, 30);
    // Confirms the page was still the one on display, so the blank cells below are not due to its
    // refresh having stopped.
    EXPECT_EQ(s.visible_page, kPageEnvProc);
    // Starts at column 1, because column 0 may hold the row names even without a processor.
    for (int r = 0; r < page.epgrid->rowCount(); ++r)
        for (int c = 1; c < 3; ++c)
            EXPECT_EQ(cell(page.epgrid, r, c), "") << r << "," << c;
    EXPECT_EQ(page.ep1hz_grid->rowCount(), 1);
    EXPECT_EQ(cell(page.ep1hz_grid, 0, 2), "");
    // The group's gray caption tells the user that there is no processor, as opposed to data that
    // is still to come.
    EXPECT_EQ(page.epgrp->palette().color(QPalette::WindowText), QColor(Qt::gray));
    for (uint32_t m : asked_masks(sim))
        EXPECT_EQ(m & (1u << 20), 0u) << std::hex << m;
}
