// The Data page against a simulated datalogger whose fixed values announce
// an auxiliary A/D board and serial sensors and whose storage-device,
// auxiliary and sensor blocks are scripted; the one-second values come
// through the callback the station was created with.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <map>
#include <optional>
#include <thread>

#include "mirva2/app/datatab.h"
#include "mirva2/app/mirmain.h"

namespace {

struct Wire {
    std::vector<uint8_t> b;
    void w16(int v) {
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    }
    void w32(int64_t v) {
        w16(int(uint32_t(v) >> 16));
        w16(int(uint32_t(v) & 0xFFFF));
    }
};

void script_blocks(v610sim::Simulator& sim) {
    // Flags: auxiliary A/D (0x0004) and serial sensors (0x0010); board 32.
    sim.set_record("fixed", 26, {0x00, 0x56});
    sim.set_record("fixed", 20, {0x00, 0x20});
    Wire storage;
    // Serial 1 a dialer, serial 2 a storage device, ethernet nothing.
    storage.w32(0);
    storage.w32(3);
    storage.w16(0x9000 | (8 << 5) | 5);
    storage.w16(12);
    storage.w32(7200);
    storage.w32(2);
    storage.w16(0x6000);
    storage.w16(30);
    storage.w32(0);
    storage.w32(0);
    storage.w16(0x22); // serial 2 connected and accepting any
    storage.w16(0);
    for (int i = 0; i < 6; ++i)
        storage.w16(0);
    sim.set_status_block(16, storage.b);
    Wire aux;
    aux.w16(24);
    aux.w16(0);
    aux.w16(0);
    aux.w16(0);
    for (int v : {-1, 2, -3, 4})
        aux.w32(v);
    sim.set_status_block(18, aux.b);
    Wire sensors;
    sensors.w16(4 + 32);
    sensors.w16(0);
    sensors.w16(32);
    sensors.w16(3); // MET3
    sensors.w16(0); // sensor 1
    sensors.w16(0);
    sensors.w16(2); // hPa
    sensors.w16(0);
    sensors.w16(1); // one decimal
    sensors.w16(15);
    for (int v : {10132, 215, 456, -1234})
        sensors.w32(v);
    sim.set_status_block(19, sensors.b);
}

// The station thread hands the callback one value, as the library does.
void hand_value(TStationRecord& s, uint16_t options, uint8_t source, int32_t value) {
    std::thread([&] {
        lib610::TOneSecondData d;
        d.options = options;
        d.source = source;
        d.count = 1;
        d.values[0] = value;
        s.create.one_second_callback(&d);
    }).join();
}

} // namespace

class DataPage : public AcquisitionBase {
  protected:
    std::unique_ptr<Tmainform> form;
    ~DataPage() override {
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
};

TEST_F(DataPage, ShowsThePortDevicesConversionsSensorsValuesAndWindow) {
    // The data port's sequence numbers wrap from 65535 to 0 while the page shows.
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) { c.data_seq_start = 65400; });
    script_blocks(sim);
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    TDataPage& page = *form->data;
    EXPECT_TRUE(form->tab_disp->isTabEnabled(kPageData));
    form->tab_disp->setCurrentIndex(kPageData);
    ASSERT_TRUE(run_until(
        [&] {
            return !page.port[0]->text().isEmpty() && !page.auxval[0]->text().isEmpty() &&
                   !page.datasg_ss->item(0, 1)->text().isEmpty() &&
                   !page.datasg_crell->item(0, 3)->text().isEmpty();
        },
        300));
    EXPECT_EQ(page.port[6]->text(), "Ethernet");
    EXPECT_FALSE(page.datalb_ram->isVisible());
    EXPECT_EQ(page.datasg_crell->item(0, 3)->text(), "Manual, 5 Timeouts, Hangup Requested");
    EXPECT_EQ(page.datasg_crell->item(0, 1)->text(), "Never");
    EXPECT_EQ(page.datasg_crell->item(0, 4)->text(), "12Mins");
    EXPECT_EQ(page.datasg_crell->item(1, 3)->text(), "Manual On, Connected, Accept Any");
    EXPECT_EQ(page.datasg_crell->item(1, 2)->text(), "2");
    EXPECT_EQ(page.datasg_crell->item(2, 3)->text(), "Not a Crell or Dialer");
    EXPECT_TRUE(page.datagrp_crel->isVisible());
    EXPECT_FALSE(page.datagrp_comm->isVisible());
    EXPECT_TRUE(page.datagrp_aux->isVisible());
    const char* const aux[8] = {"-1", "2", "-3", "4", "0", "0", "0", "0"};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(page.auxval[i]->text(), aux[i]);
    const char* const sensor[5] = {"MET3", "1013.2 hPa", "21.5 C", "45.6 %", "-12.34 C"};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(page.datasg_ss->item(r, 1)->text(), sensor[r]);
        EXPECT_EQ(page.datasg_ss->item(r, 2)->text(), "");
    }

    // One-second values: a main channel's by its source, index 9 in slot 1,
    // an environmental one not on this page.
    TStationRecord& s = *globals().table.at(0);
    hand_value(s, 4 | 1, 0xE0 | 2, 777);
    hand_value(s, 4, 9, -55);
    hand_value(s, 8, 252, 31);
    tick();
    EXPECT_EQ(page.dataval[2]->text(), "777");
    EXPECT_EQ(page.dataval[1]->text(), "-55");
    EXPECT_EQ(page.dataval[0]->text(), "0");
    EXPECT_FALSE(s.data_page_refresh.load());

    // The window as drawn equals the cells the station's state says, once
    // the sequence numbers have wrapped.
    ASSERT_GT(s.sliding_window.last_start, 60000);
    ASSERT_TRUE(run_until([&] { return s.sliding_window.last_start < 1000; }, 900));
    tick();
    const QImage win = page.datapb_win->grab().toImage();
    const QImage marker = page.datapb_in->grab().toImage();
    const TSlidingWindow& w = s.sliding_window;
    ASSERT_FALSE(w.repaint_all);
    ASSERT_GE(w.last_marker, 0);
    EXPECT_GT(w.painted.count(), 0u) << "the data port received nothing";
    for (int cell = 0; cell < 256; ++cell) {
        const QColor c = win.pixelColor(2 * cell, 8);
        EXPECT_EQ(c, w.painted[size_t(cell)] ? QColor(0, 255, 0) : QColor(255, 0, 0)) << cell;
        EXPECT_EQ(marker.pixelColor(2 * cell, 8) == QColor(Qt::black), cell == w.last_marker)
            << cell;
    }
    // Run unchecked: the window stands still.
    page.datack_run->setChecked(false);
    tick();
    EXPECT_EQ(page.cells_painted_last(), 0);

    // Every heading whole.
    for (QTableWidget* g : {page.datasg_crell, page.datasg_ss}) {
        const QFontMetrics fm(g->horizontalHeader()->font());
        for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_GE(g->columnWidth(c),
                      fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 8);
    }
}

// With 1-sps queues of channels 1 to 6 the library hands their values each
// second: the six values shown are the six channels' samples of one second
// the simulator generated, among the newest.
TEST_F(DataPage, OneHertzValuesAreTheSamplesOfOneNewestSecond) {
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) {
        c.persona_file = V610_SOURCE_DIR "/tests/fixtures/personas/onehertz.txt";
    });
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    form->tab_disp->setCurrentIndex(kPageData);
    TDataPage& page = *form->data;
    // Every channel has shown a value (a sample of 0 would keep it "0").
    ASSERT_TRUE(run_until(
        [&] {
            for (QLabel* l : page.dataval)
                if (l->text() == "0") return false;
            return true;
        },
        300));
    run_until([] { return false; }, 30);

    std::map<double, std::array<std::optional<int32_t>, 6>> seconds;
    for (const v610sim::TruthSecond& t : sim.truth())
        if (t.data_port == 0 && t.rate == 1 && t.channel >= 1 && t.channel <= 6 &&
            !t.samples.empty())
            seconds[t.time][size_t(t.channel - 1)] = t.samples[0];
    ASSERT_GE(seconds.size(), 3u);
    std::array<int32_t, 6> shown{};
    for (size_t i = 0; i < 6; ++i)
        shown[i] = page.dataval[i]->text().toInt();
    // The second all six values come from, counted back from the newest.
    int back = 0;
    bool found = false;
    for (auto it = seconds.rbegin(); it != seconds.rend() && !found; ++it, ++back) {
        found = true;
        for (size_t i = 0; i < 6; ++i)
            found = found && it->second[i] == shown[i];
    }
    ASSERT_TRUE(found) << "no generated second has these six values";
    EXPECT_LE(back, 5) << "the values lag the data";
}

namespace {

TSliderState window_state(uint16_t start, uint16_t newest, std::initializer_list<uint16_t> got) {
    TSliderState w;
    w.start = start;
    w.newest = newest;
    for (uint16_t seq : got)
        w.received[(seq & 255) >> 5] |= 1u << (seq & 31);
    return w;
}

} // namespace

// Scripted window states across the sequence wrap, as the paint boxes show
// them: lime for received packets, red for free places, one black marker
// at the newest sequence; only changed cells are painted.
TEST_F(DataPage, WindowDrawnAcrossTheWrap) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    TDataPage& page = *form->data;
    page.reset_sliding_window(0);
    const QColor lime(0, 255, 0), red(255, 0, 0), black(0, 0, 0);
    struct Step {
        const char* what;
        std::optional<TSliderState> status;
        int painted;
        std::vector<int> lime_cells; // every other cell red
        int marker;
    };
    const Step steps[] = {
        {"first", window_state(65530, 65533, {65531, 65533}), 256, {251, 253}, 253},
        {"two packets across the wrap",
         window_state(65530, 1, {65531, 65533, 0, 1}),
         2,
         {251, 253, 0, 1},
         1},
        {"acknowledged across the wrap", window_state(0, 1, {1}), 3, {1}, 1},
        {"refused: the picture stays", std::nullopt, 0, {1}, 1},
        {"after a refusal all red first", window_state(1, 3, {2, 3}), 256, {2, 3}, 3},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        page.draw_window_step(0, st.status);
        EXPECT_EQ(page.cells_painted_last(), st.painted);
        const QImage win = page.datapb_win->grab().toImage();
        const QImage in = page.datapb_in->grab().toImage();
        for (int cell = 0; cell < 256; ++cell) {
            const bool is_lime =
                std::find(st.lime_cells.begin(), st.lime_cells.end(), cell) != st.lime_cells.end();
            EXPECT_EQ(win.pixelColor(2 * cell + 1, 8), is_lime ? lime : red) << cell;
            EXPECT_EQ(in.pixelColor(2 * cell + 1, 8) == black, cell == st.marker) << cell;
        }
    }
}
