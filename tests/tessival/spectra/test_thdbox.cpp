// The spectrum window's "interactive THD" box under the offscreen platform: a
// right-button pick over a fundamental stores THD and SNR and adds an "RMS="
// header line at the next repaint; unchecking the box clears both, and the
// next repaint is the picture from before the pick.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <cmath>

#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/record_surface.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

// 5 Hz with its second and third harmonics at 100 sps, and a little noise.
constexpr double kA1 = 1000, kA2 = 50, kA3 = 20, kRate = 100;

std::vector<int32_t> harmonics(int32_t n) {
    std::mt19937_64 rng{21};
    std::normal_distribution<double> noise(0, 1);
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const double x = 2 * M_PI * 5.0 * k / kRate;
        v[size_t(k)] = int32_t(std::lround(kA1 * std::sin(x) + kA2 * std::sin(2 * x + 0.3) +
                                           kA3 * std::sin(3 * x + 1.1) + noise(rng)));
    }
    return v;
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The differing pixels of two pictures of the same size: count and bounding
// box as fractions of the picture.
struct Diff {
    int count = 0;
    double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
};
Diff difference(const QImage& a, const QImage& b) {
    Diff d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++d.count;
                d.x0 = std::min(d.x0, double(x) / a.width());
                d.x1 = std::max(d.x1, double(x) / a.width());
                d.y0 = std::min(d.y0, double(y) / a.height());
                d.y1 = std::max(d.y1, double(y) / a.height());
            }
    return d;
}

} // namespace

TEST(SpectrumWindow, UncheckingInteractiveThdClearsThePickAndItsHeaderLine) {
    SpectrumFixture f;
    f.add("00", "HHZ", kRate, 0, harmonics(100000));
    f.compute();
    Tspectrumdlg w;
    w.resize(1100, 800);
    w.prepare(f.shell, f.sel, "TEST LIBRARY");
    w.show();
    w.ck_logavg->setChecked(false);
    w.sb_bands->setValue(1000);
    w.bt_calculate->click();
    ASSERT_EQ(w.cbox_traceselect->count(), 1);
    ASSERT_TRUE(w.ck_thd->isEnabled());
    w.ck_thd->setChecked(true);
    w.cbox_traceselect->item(0)->setCheckState(Qt::Checked);
    w.cbox_traceselect->item(0)->setSelected(true); // highlighted: the pick measures it
    w.edt_dBmin->setText("-60");
    w.edt_dBmax->setText("100");
    w.edt_fmin->setText("0.1");
    w.edt_fmax->setText("50");
    w.pc_spectrum->setCurrentWidget(w.ts_plot);
    QApplication::processEvents();
    w.paint_spectrum();
    const QImage before = w.pb_plot->image.copy();
    ASSERT_FALSE(before.isNull());

    // The rectangle 4..6 Hz, 0..60 dB in the box's pixels, mapped as the
    // picture just drawn maps them.
    const TSpectrumPlotSettings s = w.plot_settings();
    RecordSurface probe(before.width(), before.height());
    tek_attach(&probe, nullptr);
    auto px = [&](double hz, double db) {
        const TTekPoint v = tek_user_to_screen(spectrum_x(s, hz), spectrum_y(s, db));
        const TTekPoint p = tek_to_pixel(v.x, v.y);
        return QPoint(p.x, p.y);
    };
    const QPoint a = px(4.0, 0), b = px(6.0, 60);
    tek_attach(nullptr, nullptr);
    send_mouse(w.pb_plot, QEvent::MouseButtonPress, a, Qt::RightButton);
    send_mouse(w.pb_plot, QEvent::MouseMove, b, Qt::RightButton);
    send_mouse(w.pb_plot, QEvent::MouseButtonRelease, b, Qt::RightButton);

    const tanspectrum& r = w.results()->singles[0];
    const double expect = 10 * std::log10((kA2 * kA2 + kA3 * kA3) / (kA1 * kA1));
    EXPECT_NEAR(r.thd, expect, 0.5);
    EXPECT_GT(r.snr, 20);

    // Next repaint: the header line, at the headers' column in the top part.
    w.paint_spectrum();
    const Diff with_line = difference(before, w.pb_plot->image);
    EXPECT_GT(with_line.count, 20);
    EXPECT_GE(with_line.x0, 2800.0 / 4096);
    EXPECT_LE(with_line.y1, 0.25);

    // Unchecking the box in the window clears THD and SNR ...
    w.ck_thd->click();
    EXPECT_FALSE(w.ck_thd->isChecked());
    EXPECT_EQ(w.results()->singles[0].thd, 0);
    EXPECT_EQ(w.results()->singles[0].snr, 0);
    // ... and the next repaint is the picture from before the pick.
    w.paint_spectrum();
    EXPECT_EQ(difference(before, w.pb_plot->image).count, 0);
    // Checking it again brings nothing back.
    w.ck_thd->click();
    w.paint_spectrum();
    EXPECT_EQ(difference(before, w.pb_plot->image).count, 0);

    w.hide();
    w.finish();
}
