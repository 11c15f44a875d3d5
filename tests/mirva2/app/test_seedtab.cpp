// The Seed page against a simulated datalogger: the LCQ grid lists the
// library's queues with the archive's written records, a communication
// event set on reads back on, and Flush Files writes the queued records
// only while the station runs.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>

#include "mirva2/app/mirmain.h"
#include "mirva2/app/seedtab.h"
#include "mirva2/archive/allocdisk.h"
#include "mirva2/core/seedpage.h"

namespace fs = std::filesystem;

class SeedPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    ~SeedPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }

    struct Counts {
        uint32_t queued = 0, written = 0;
    };
    static Counts counts(TStationRecord& s) {
        Counts c;
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        for (const mirva2::TStreamSlot& slot : s.archive.slots)
            if (slot.in_use) {
                c.queued += slot.queued;
                c.written += slot.written;
            }
        return c;
    }
};

TEST_F(SeedPage, ListsQueuesSetsCommEventsAndFlushesOnlyWhileRunning) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("SEED_1", sim, {"comlink totaldisk 32", "comlink filemax 65536"}), 0);
    TStationRecord& s = *globals().table.at(0);
    mirva2::TDiskAllocation alloc;
    alloc.data_dir = s.archive.settings.data_dir;
    alloc.index_dir = s.archive.settings.index_dir;
    fs::create_directories(alloc.data_dir);
    ASSERT_TRUE(mirva2::start_disk_allocation(alloc, 32, {}));

    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    TSeedPage& page = *form->seed;
    EXPECT_TRUE(form->tab_disp->isTabEnabled(kPageSeed));
    form->tab_disp->setCurrentIndex(kPageSeed);
    // Without a context the queues and the button are not offered.
    EXPECT_FALSE(page.seedgrp_mini->isVisibleTo(&page));
    EXPECT_FALSE(page.seedbt_flush->isVisibleTo(&page));
    form->tab_disp->setCurrentIndex(kPageConnection);
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    run_until([] { return false; }, 150); // 15 s of data, queued for the archive

    form->tab_disp->setCurrentIndex(kPageSeed);
    EXPECT_TRUE(page.seedgrp_mini->isVisible());
    EXPECT_TRUE(page.seedgrp_comm->isVisible());
    // The built-in configuration has no detectors: one blank row.
    ASSERT_EQ(page.seedgrd_det->rowCount(), 1);
    EXPECT_EQ(page.seedgrd_det->item(0, 0)->text(), "");

    // The grid lists what the library lists, "4K Writ" the slot's count.
    std::vector<lib610::TLcqListEntry> list;
    ASSERT_EQ(lib610::get_lcq_list(s.context.load(), list), 0);
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(page.seedgrd_lcq->rowCount(), int(list.size()));
    int with_slot = 0;
    for (size_t r = 0; r < list.size(); ++r) {
        EXPECT_EQ(page.seedgrd_lcq->item(int(r), 0)->text().toStdString(),
                  lcq_channel_text(list[r]));
        std::string written;
        {
            std::lock_guard<std::recursive_mutex> lock(s.station_lock);
            const int slot = lcq_stream_slot(list[r], s.archive);
            if (slot >= 0 && s.archive.slots[size_t(slot)].in_use) {
                written = format_count(s.archive.slots[size_t(slot)].written);
                ++with_slot;
            }
        }
        EXPECT_EQ(page.seedgrd_lcq->item(int(r), 6)->text().toStdString(), written) << r;
    }
    EXPECT_GT(with_slot, 0);

    // Event 3 set on reads back on from the library.
    page.seedscr_bit->setValue(3);
    EXPECT_EQ(page.seedlb_bit->text(), "Number 3");
    EXPECT_FALSE(page.seedck_comm->isChecked());
    page.seedck_comm->click();
    uint8_t table[416];
    ASSERT_EQ(lib610::get_comm_events(s.context.load(), table), 0);
    EXPECT_EQ(table[13 * 3 + 12], 1);
    EXPECT_EQ(table[13 * 4 + 12], 0);
    page.show_seed_page(0);
    EXPECT_TRUE(page.seedck_comm->isChecked());

    // Flush Files: nothing unless the station runs; then every queued record
    // goes to the data files.
    const Counts before = counts(s);
    ASSERT_GT(before.queued, 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        s.library_state = uint8_t(lib610::TStationState::configured);
    }
    page.seedbt_flush->click();
    {
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        s.library_state = uint8_t(lib610::TStationState::running);
    }
    EXPECT_EQ(counts(s).queued, before.queued);
    EXPECT_EQ(counts(s).written, before.written);
    page.seedbt_flush->click();
    const Counts after = counts(s);
    EXPECT_EQ(after.queued, 0u);
    EXPECT_GE(after.written, before.written + before.queued);

    // Every heading whole.
    for (QTableWidget* g : {page.seedgrd_det, page.seedgrd_ctrl, page.seedgrd_lcq}) {
        const QFontMetrics fm(g->horizontalHeader()->font());
        for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_GE(g->columnWidth(c),
                      fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 8);
    }
}

// A configuration with a detector, a control detector and named events
// (pages.bin): the grids list the library's entries, "Enab." switches the
// detector in the library and back, other columns do nothing.
TEST_F(SeedPage, SwitchesTheLibrarysDetectorsAndShowsNamedEvents) {
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) {
        c.token_files[0] = V610_SOURCE_DIR "/tests/fixtures/tokens/pages.bin";
        c.persona_file = V610_SOURCE_DIR "/tests/fixtures/personas/onehertz.txt";
    });
    ASSERT_EQ(add_sim_station("SEED_1", sim), 0);
    TStationRecord& s = *globals().table.at(0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    form->tab_disp->setCurrentIndex(kPageSeed);
    TSeedPage& page = *form->seed;
    lib610::TStationContext* ctx = s.context.load();

    std::vector<lib610::TDetectorListEntry> detectors;
    ASSERT_EQ(lib610::get_detector_list(ctx, detectors), 0);
    ASSERT_EQ(detectors.size(), 1u);
    ASSERT_EQ(page.seedgrd_det->rowCount(), 1);
    const auto rows = detector_rows(detectors);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(page.seedgrd_det->item(0, c)->text().toStdString(), rows[0][size_t(c)]);
    std::vector<lib610::TControlDetectorListEntry> controls;
    ASSERT_EQ(lib610::get_control_detector_list(ctx, controls), 0);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(page.seedgrd_ctrl->item(0, 0)->text().toStdString(), controls[0].name);

    auto enabled = [&] {
        std::vector<lib610::TDetectorListEntry> now;
        lib610::get_detector_list(ctx, now);
        return now.empty() ? -1 : int(now[0].state[3]);
    };
    const int first = enabled();
    auto click = [&](int column) {
        // The grid reports a click on the cell.
        Q_EMIT page.seedgrd_det->cellClicked(0, column);
    };
    // The running detector takes a switch over with the next data packet, and
    // the list reports it from then on.
    click(3);
    run_until([] { return false; }, 30);
    EXPECT_EQ(enabled(), first);
    EXPECT_EQ(page.seedgrd_det->item(0, 4)->text().toStdString(), yes_no(uint8_t(first)));
    // Ticks only bound the wait: under load a packet may take many of them.
    // The page toggles what it shows, so the next click waits until the
    // switch is back in the grid.
    auto shows = [&](int state) {
        return enabled() == state &&
               page.seedgrd_det->item(0, 4)->text().toStdString() == yes_no(uint8_t(state));
    };
    click(4);
    EXPECT_TRUE(run_until([&] { return shows(1 - first); }, 600));
    click(4);
    EXPECT_TRUE(run_until([&] { return shows(first); }, 600));

    // Event names from the configuration, in capitals.
    page.seedscr_bit->setValue(2);
    EXPECT_EQ(page.seededt_comm->text(), "SOLAR");
    page.seedscr_bit->setValue(3);
    EXPECT_EQ(page.seededt_comm->text(), "MASTS");
}
