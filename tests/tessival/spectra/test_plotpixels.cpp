// The spectrum window's plot page as pixels (offscreen): the first low-noise
// model is a solid red line three pixels wide where the virtual screen puts it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <cmath>
#include <filesystem>

#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/record_surface.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

TEST(SpectrumWindow, NoiseModelOneIsARedLineThreePixelsWideOnThePlotPage) {
    SpectrumFixture f;
    f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 31));
    f.compute();
    Tspectrumdlg w;
    w.resize(1100, 800);
    w.prepare(f.shell, f.sel, "TEST LIBRARY");
    w.show();
    w.bt_calculate->click();
    w.bt_deselectall->click(); // the models alone (and the grid)
    w.ck_lnm->setChecked(true);
    w.pc_spectrum->setCurrentWidget(w.ts_plot);
    QApplication::processEvents();
    w.paint_spectrum();
    const QImage img = w.pb_plot->image.copy();
    ASSERT_FALSE(img.isNull());
    std::filesystem::create_directories(ARTEFACT_DIR);
    img.save(QString::fromStdString(std::string(ARTEFACT_DIR) + "/spectrum_models.png"));

    // Where the virtual screen puts model 1's table points, in the box's
    // pixels: the flattest segment well inside the picture and away from
    // model 2 is the column to look at, where a line's vertical cut is its
    // width.
    const TSpectrumPlotSettings s = w.plot_settings();
    RecordSurface probe(img.width(), img.height());
    tek_attach(&probe, nullptr);
    auto px = [&](int model, int row) {
        const double hz = noise_model_frequency(row);
        const double db = noise_model_level(model, row) - unit_lowering(s.unit, hz);
        const TTekPoint v = tek_user_to_screen(spectrum_x(s, hz), spectrum_y(s, db));
        return tek_to_pixel(v.x, v.y);
    };
    int best = -1;
    double best_slope = 1e9;
    for (int row = 0; row + 1 < kNoiseModelRows; ++row) {
        const TTekPoint a = px(0, row), b = px(0, row + 1);
        if (a.x < img.width() / 5 || b.x > img.width() * 4 / 5 || b.x - a.x < 3) continue;
        if (a.y < img.height() / 5 || a.y > img.height() * 4 / 5) continue;
        // Model 2 (on the same frequencies) well clear of it.
        if (std::abs(px(1, row).y - a.y) < 12 || std::abs(px(1, row + 1).y - b.y) < 12) continue;
        const double slope = std::abs(double(b.y - a.y) / (b.x - a.x));
        if (slope < best_slope) {
            best_slope = slope;
            best = row;
        }
    }
    ASSERT_GE(best, 0);
    const TTekPoint a = px(0, best), b = px(0, best + 1);
    tek_attach(nullptr, nullptr);
    ASSERT_LT(best_slope, 0.2);
    const int x = (a.x + b.x) / 2;
    const double y = a.y + double(b.y - a.y) * (x - a.x) / (b.x - a.x);
    SCOPED_TRACE("column " + std::to_string(x) + ", line at y " + std::to_string(y));

    // The red run in that column near the line: exactly three pure red pixels
    // on the line's position, no red just above or below.
    const QRgb red = qRgb(255, 0, 0);
    int first = -1, last = -1;
    for (int yy = int(y) - 8; yy <= int(y) + 8; ++yy) {
        if (img.pixel(x, yy) != red) continue;
        if (first < 0) first = yy;
        last = yy;
    }
    ASSERT_GE(first, 0) << "no red near the model's line";
    EXPECT_EQ(last - first + 1, 3);
    for (int yy = first; yy <= last; ++yy)
        EXPECT_EQ(img.pixel(x, yy), red) << "y " << yy;
    EXPECT_LE(std::abs((first + last) / 2.0 - y), 1.5);

    // Unchecking the models leaves no red in that column.
    w.ck_lnm->setChecked(false);
    w.paint_spectrum();
    int reds = 0;
    for (int yy = 0; yy < w.pb_plot->image.height(); ++yy)
        reds += w.pb_plot->image.pixel(x, yy) == red ? 1 : 0;
    EXPECT_EQ(reds, 0);

    w.hide();
    w.finish();
}
