// The Clock page against a simulated datalogger whose GPS, PLL and satellite
// blocks are scripted.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstring>

#include "mirva2/app/clocktab.h"
#include "mirva2/app/mirmain.h"

namespace {

// Builds the bytes of a status block as the datalogger sends them, high byte first. Fields are
// appended in call order, so the order of the calls is the block's layout.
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
        // Copies the float's bits unchanged, so that they go out as an integer in the same byte
        // order as the rest.
        std::memcpy(&v, &f, 4);
        w32(v);
    }
    // Appends a length byte, the characters and zeros up to size bytes in all: "3D" with size 6
    // gives 2, '3', 'D', 0, 0, 0. The text may have at most size - 1 characters, or its end is cut
    // off while the length byte still counts it.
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
    // The stations are stopped and the event loop runs while the form still exists. The form is
    // destroyed after this body but before the base class, so ui must point back to the base's own
    // view, or the base would be left with a dangling pointer.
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
    // The second word is the block's length in bytes, counting the two header words: 4 + 3 * 8 =
    // 28.
    sats.w16(4 + 3 * 8);
    // Each group of four is number, elevation, azimuth and SNR. Satellite 9 has SNR 19 and sits in
    // the middle, so leaving it out has to move satellite 12 up to the second row.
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
    // Waits for one value from each of the PLL, GPS and satellite blocks, so that no check below
    // runs while a block is still to come.
    ASSERT_TRUE(run_until(
        [&] {
            return !page.plllb_state->text().isEmpty() && !page.gpslb_time->text().isEmpty() &&
                   !page.clockgrd_sat->item(0, 0)->text().isEmpty();
        },
        300));
    EXPECT_EQ(page.plllb_state->text(), "Lock");
    EXPECT_EQ(page.plllb_best->text(), "2000.00");
    // The 12345 in the PLL block is taken as milliseconds and shown with one decimal.
    EXPECT_EQ(page.plllb_since->text(), "12.3sec");
    EXPECT_EQ(page.gpslb_time->text(), "12:34:56");
    EXPECT_EQ(page.gpslb_date->text(), "5/11/2024");
    EXPECT_EQ(page.gpslb_lat->text(), "3505.5000N");
    EXPECT_EQ(page.gpslb_power->text(), "42min");
    EXPECT_EQ(page.gpslb_mark->text(), "None");
    EXPECT_TRUE(page.clockrb_format[0]->isChecked());
    page.clockrb_format[1]->click();
    // 3505.5000N means 35 degrees and 5.5 minutes, and 5.5 / 60 = 0.0916667. The date was sent day
    // first, so 5/11/2024 becomes 2024-11-05.
    EXPECT_EQ(page.gpslb_lat->text(), "35.0916667N");
    EXPECT_EQ(page.gpslb_date->text(), "2024-11-05");
    page.clockrb_format[2]->click();
    // 11715.2500W is 117 degrees and 15.25 minutes, and the quarter minute becomes 15 seconds.
    EXPECT_EQ(page.gpslb_lon->text(), QString::fromUtf8("117\xC2\xB0 15' 15.000\" W"));
    // Satellites under SNR 20 are left out.
    ASSERT_EQ(page.clockgrd_sat->rowCount(), 2);
    // The grid shows the azimuth as sent; 360 is not turned into 0.
    EXPECT_EQ(page.clockgrd_sat->item(0, 2)->text(), "360");
    EXPECT_EQ(page.clockgrd_sat->item(1, 0)->text(), "12");
    // Every heading of the grid whole.
    const QFontMetrics fm(page.clockgrd_sat->horizontalHeader()->font());
    for (int c = 0; c < 4; ++c)
        EXPECT_GE(page.clockgrd_sat->columnWidth(c),
                  fm.horizontalAdvance(page.clockgrd_sat->horizontalHeaderItem(c)->text()));
}

namespace {

// Counts the paints a widget receives.
class PaintCount : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false lets the paint go on to the widget, so counting does not change what is
        // drawn.
        return false;
    }
};

// The count is passed separately so that a test can announce more satellites than it sends, while
// the length word follows the real entries. Negative values go out as 16-bit two's complement,
// -270 as 65266.
Wire satellite_block(std::initializer_list<std::array<int, 4>> entries, uint16_t count) {
    Wire w;
    w.w16(count);
    w.w16(uint16_t(4 + 8 * entries.size()));
    for (const auto& e : entries)
        for (int v : e)
            w.w16(uint16_t(v));
    return w;
}

const QRgb kWhite = qRgb(255, 255, 255), kBlack = qRgb(0, 0, 0);

} // namespace

TEST_F(ClockPage, SkyMapPaintsTheSatellitesWithinItsBox) {
    v610sim::Simulator& sim = add_sim();
    // Number, elevation, azimuth, SNR: straight up from the centre, east,
    // and one listed in the grid but too weak for the map.
    sim.set_status_block(
        6, satellite_block({{5, 45, 360, 45}, {7, 45, 90, 45}, {12, 80, 270, 22}}, 3).b);
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    form = std::make_unique<Tmainform>(false);
    ui = form.get();
    form->show();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 900));
    TClockPage& page = *form->clock;
    PaintCount count;
    page.clockpb_sky->installEventFilter(&count);
    form->tab_disp->setCurrentIndex(kPageClock);
    ASSERT_TRUE(run_until([&] { return page.clockgrd_sat->item(0, 0)->text() == "5"; }, 300));
    ASSERT_EQ(page.clockpb_sky->size(), QSize(180, 180));

    QImage map(180, 180, QImage::Format_RGB32);
    page.clockpb_sky->render(&map);
    // The zenith is at (88, 88) and each degree away from it is one pixel. Elevation 45 at azimuth
    // 360 therefore lies 45 pixels up, at (88, 43), and at azimuth 90 at (133, 88). Satellite 12,
    // at elevation 80 and azimuth 270, would be at (78, 88) if it were drawn.
    struct Pixel {
        const char* what;
        int x, y;
        QRgb colour;
    } pixels[] = {
        {"dot north, radius 5", 88, 43, kWhite}, {"its upper inside", 88, 40, kWhite},
        {"its lower inside", 88, 46, kWhite},    {"beyond its radius", 88, 36, kBlack},
        {"dot east", 133, 88, kWhite},           {"zenith, no dot", 88, 88, kBlack},
        {"SNR 22 not drawn", 78, 88, kBlack},    {"inside the horizon", 20, 88, kBlack},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(map.pixel(p.x, p.y), p.colour) << p.what;
    EXPECT_NE(map.pixel(1, 1), kBlack) << "corner outside the horizon";

    // The refreshes that bring the same satellites paint nothing again.
    QCoreApplication::processEvents();
    const int painted = count.paints;
    EXPECT_GT(painted, 0);
    for (int i = 0; i < 30; ++i)
        tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(count.paints, painted);

    // Hostile entries: azimuths out of range, a dot across the box's edge, one
    // below the horizon off the box, one absurdly far and large, and a count
    // beyond the block's twelve entries.
    sim.set_status_block(6, satellite_block({{21, 45, -270, 45},
                                             {22, 0, 90, 65},
                                             {23, -90, 90, 105},
                                             {24, -32768, 32767, 65535},
                                             {25, 45, 720, 45}},
                                            0xFFFF)
                                .b);
    ASSERT_TRUE(run_until([&] { return page.clockgrd_sat->item(0, 0)->text() == "21"; }, 300));
    QCoreApplication::processEvents();
    // New satellites must cause a repaint, which shows that the steady count above does not come
    // from a map that never updates.
    EXPECT_GT(count.paints, painted);

    // The map painted on a larger picture, the box in its middle: nothing
    // outside the box.
    const QRgb kMarker = qRgb(0, 0, 255);
    QImage wide(400, 400, QImage::Format_RGB32);
    wide.fill(kMarker);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter p(&wide);
        p.translate(110, 110);
        paint_sky_map(p, page.clockpb_sky->look());
    }
    int outside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            if ((x < 110 || x >= 290 || y < 110 || y >= 290) && wide.pixel(x, y) != kMarker)
                ++outside;
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(wide.pixel(110 + 133, 110 + 88), kWhite) << "azimuth -270 as 90";
    EXPECT_EQ(wide.pixel(110 + 88, 110 + 43), kWhite) << "azimuth 720 as 0";
    // Elevation 0 at azimuth 90 is 90 pixels right of the centre, at x = 178, so the dot runs over
    // the edge and column 179 is the last one that may show it.
    EXPECT_EQ(wide.pixel(110 + 179, 110 + 88), kWhite) << "the dot across the edge, inside";

    // The whole page rendered: the part of the dot across the edge is not there.
    QImage whole(page.size(), QImage::Format_RGB32);
    page.render(&whole);
    const QPoint box = page.clockpb_sky->mapTo(&page, QPoint(0, 0));
    EXPECT_EQ(whole.pixel(box + QPoint(179, 88)), kWhite);
    // Three pixels past the box, where the same dot would reach if it were not clipped.
    EXPECT_NE(whole.pixel(box + QPoint(182, 88)), kWhite);
}

TEST(ClockSkyMap, StaleStatusGreysTheHorizonDisc) {
    QImage map(180, 180, QImage::Format_RGB32);
    QPainter p(&map);
    TSkyMapLook look;
    look.stale = true;
    paint_sky_map(p, look);
    EXPECT_EQ(map.pixel(88, 88), qRgb(128, 128, 128));
    look.stale = false;
    // Painted over the grey map on purpose: the disc has to be filled anew, or the grey would
    // remain.
    paint_sky_map(p, look);
    EXPECT_EQ(map.pixel(88, 88), kBlack);
}
