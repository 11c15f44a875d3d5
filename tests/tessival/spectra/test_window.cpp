// The spectrum window under the offscreen platform: the pool cut from the
// plot's window, Calculate with its data listing, the rate check, the math
// rows, the preview with "+", "-", Done and Cancel, the plot page rendered to
// PNG, and printing to a PDF file rendered back with pdftoppm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <regex>

#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

// A window on top of the fixture that owns its data. As a base, the fixture is built before w and
// destroyed after it, so the destructor can hide and finish the window while the shell and
// selection it was prepared with still exist.
struct WindowRun : SpectrumFixture {
    Tspectrumdlg w;
    WindowRun() { w.resize(1100, 800); }
    ~WindowRun() {
        w.hide();
        w.finish();
    }
    // compute has to run first, because prepare cuts the pool from the computed selection. Tests
    // that alter the selection in between call the steps themselves instead of this method.
    void open() {
        compute();
        w.prepare(shell, sel, "TEST LIBRARY");
        w.show();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const QString& l : w.data_lines())
            out.push_back(l.toStdString());
        return out;
    }
    // Matches a whole line exactly, blanks included; a part of a line is not enough.
    bool has_line(const std::string& s) const {
        const auto l = lines();
        return std::find(l.begin(), l.end(), s) != l.end();
    }
    // Runs `step` once the preview page is selected (Calculate waits there).
    void on_preview(std::function<void()> step) {
        // The slot has to disconnect itself, but its connection is known only once connect has
        // returned. The shared pointer is captured before that and filled in afterwards.
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn =
            QObject::connect(w.pc_spectrum, &QTabWidget::currentChanged, &w, [this, step, conn] {
                // Calculate may select other pages as well; those changes leave the connection in
                // place.
                if (w.pc_spectrum->currentWidget() != w.ts_preview) return;
                // Disconnecting makes the step run once, even if the preview page is selected
                // again.
                QObject::disconnect(*conn);
                // The zero timer puts the step off until control is back in the event loop. Run
                // directly, it would press buttons inside the page change, before Calculate had
                // begun to wait.
                QTimer::singleShot(0, &w, step);
            });
    }
};

// Red pixels' bounding box as fractions of the image.
struct Box {
    // The limits start inverted, so the first pixel found sets all four. An image without red
    // keeps them inverted with a count of 0, which is why callers check the count before the
    // limits.
    double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    int count = 0;
};
Box red_box(const QImage& img) {
    Box b;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The thresholds also take in reds blended with some white, as smoothed edges in a
            // rendered page have.
            if (c.red() > 200 && c.green() < 120 && c.blue() < 120) {
                const double fx = double(x) / img.width(), fy = double(y) / img.height();
                b.x0 = std::min(b.x0, fx);
                b.x1 = std::max(b.x1, fx);
                b.y0 = std::min(b.y0, fy);
                b.y1 = std::max(b.y1, fy);
                ++b.count;
            }
        }
    return b;
}

} // namespace

TEST(SpectrumWindow, PoolTakesTheFirstSevenTracesWithSamplesInTheWindow) {
    WindowRun f;
    const double rate = 20;
    // Nine traces for seven places: 02 has no samples in the window and is passed over, so the
    // pool holds 00, 01 and 03 to 07, and 08 finds no place left.
    for (int k = 0; k < 9; ++k) {
        // The third trace lies wholly after the others' window.
        const double start = k == 2 ? 5000 : 0.4 / rate;
        f.add("0" + std::to_string(k), "HHZ", rate, start, white_noise(2000, 10, unsigned(k)));
    }
    f.compute();
    // The window the plot shows: the first 100 s.
    f.sel.plot.previous_start = 0;
    // At 20 samples a second this is the time of index 1999. It is set after compute and before
    // prepare, so that prepare cuts by these limits.
    f.sel.plot.previous_end = 99.95;
    f.w.prepare(f.shell, f.sel, "TEST LIBRARY");
    const TSpectrumPool& pool = f.w.pool();
    ASSERT_EQ(pool.entries.size(), 7u);
    EXPECT_EQ(pool.entries[0].name, "00-HHZ");
    EXPECT_EQ(pool.entries[2].name, "03-HHZ");
    EXPECT_EQ(pool.entries[6].name, "07-HHZ");
    // 0.4 periods after the trace's start: index 0.
    EXPECT_EQ(pool.entries[0].start, 0);
    EXPECT_EQ(pool.entries[0].count, 2000);
    // The duration is count over rate, 2000 / 20 s, not the 99.95 s between the first and last
    // sample.
    EXPECT_EQ(pool.duration_header, "100.00s");
    EXPECT_EQ(f.w.windowTitle().toStdString(), "Spectrum - TEST LIBRARY");
    EXPECT_TRUE(f.w.edt_fn[6]->isVisibleTo(&f.w));
    EXPECT_EQ(f.w.cbx_resp[0]->count(), 42);
    EXPECT_EQ(f.w.cb_lnmresponse->count(), 26);
    // Row k starts on its own pool entry. Index 0 comes before the entries, so the fourth row
    // stands at 4.
    EXPECT_EQ(f.w.cbx_obs[3]->currentIndex(), 4);
}

TEST(SpectrumWindow, WhiteNoiseListingAndLevel) {
    WindowRun f;
    const double sigma = 100, fs = 100;
    f.add("00", "HHZ", fs, 0, white_noise(60000, sigma, 1));
    // A different seed makes this noise independent of the first trace; equal seeds would give two
    // identical records.
    f.add("00", "HHN", fs, 0, white_noise(60000, sigma, 2));
    f.open();
    f.w.ck_logavg->setChecked(false);
    EXPECT_TRUE(f.w.ck_noprintdata->isChecked()); // unchecking log bins checks it
    // This has to follow the change of the log bins, which checks the box again; in the other
    // order the listing would hold no band rows.
    f.w.ck_noprintdata->setChecked(false);
    f.w.sb_bands->setValue(300);
    f.w.bt_calculate->click();
    EXPECT_EQ(f.w.pc_spectrum->currentWidget(), f.w.ts_data);
    const auto lines = f.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(f.has_line("calculating spectra..."));
    EXPECT_TRUE(f.has_line("WAVEFORM 00-HHZ,DS:none"));
    EXPECT_TRUE(f.has_line("ncoef      bctrmHz bwidmHz  APSD   Instr"));
    EXPECT_TRUE(f.has_line("ncoef      bctrmHz bwidmHz      phase  coherence   APSD   BPSD   "
                           "AnPSD  BnPSD  EqnPSD SRatioA SRatioP"));
    EXPECT_EQ(lines.back(), "spectra done");
    // A row of a single spectrum has five fixed-width columns: coefficient count, centre, width,
    // APSD and instrument. The anchors at both ends keep the longer pair rows from matching.
    const std::regex single(
        R"(^[ \d]{4}\d [ \d]{6}\d\.\d{4} [ \d]{2}\d\.\d{3} [ \d-]{3}\d\.\d [ \d-]{3}\d\.\d$)");
    // After the phase and the ten-digit coherence come seven levels with one decimal, from APSD to
    // SRatioP, as in the heading.
    const std::regex pair(
        R"(^[ \d]{4}\d [ \d]{6}\d\.\d{4} [ \d]{2}\d\.\d{3}  [ \d-]{3}\d\.\d{4} \d\.\d{10}( [ \d-]{3}\d\.\d){7}$)");
    int singles = 0, pairs = 0;
    double sum = 0;
    for (const auto& l : lines) {
        if (std::regex_match(l, single)) {
            ++singles;
            sum += std::stod(l.substr(28, 6));
        } else if (std::regex_match(l, pair)) {
            ++pairs;
        }
    }
    // An assertion, since the mean below divides by this count.
    ASSERT_GT(singles, 100);
    EXPECT_GT(pairs, 100);
    // 10 log10(2 sigma^2 / fs) within 1 dB.
    EXPECT_NEAR(sum / singles, 10 * std::log10(2 * sigma * sigma / fs), 1.0);
    bool rms = false, cor = false;
    for (const auto& l : lines) {
        // Only the start of the line is compared, because the number after it depends on the
        // noise.
        if (l.rfind("        00-HHZ,DS:none  rms: ", 0) == 0) rms = true;
        if (l.rfind("        00-HHZ,DS:none        00-HHN,DS:none  cor: ", 0) == 0) cor = true;
    }
    EXPECT_TRUE(rms);
    EXPECT_TRUE(cor);
    // Two single spectra and the one pair they form, listed after them.
    ASSERT_EQ(f.w.cbox_traceselect->count(), 3);
    EXPECT_EQ(f.w.cbox_traceselect->item(2)->text().toStdString(),
              "00-HHZ,DS:none *         00-HHN,DS:none");
    // "interactive THD" is offered with linear bands only.
    EXPECT_TRUE(f.w.ck_thd->isEnabled());
}

TEST(SpectrumWindow, DontShowDataListsOnlyNamesAndSummaries) {
    WindowRun f;
    f.add("", "HHZ", 50, 0, white_noise(20000, 10, 3));
    f.open();
    // Nothing was changed beforehand, so this runs with the window's defaults: logarithmic bins,
    // six to a decade, and no data rows.
    f.w.bt_calculate->click();
    for (const auto& l : f.lines())
        EXPECT_EQ(l.find("ncoef"), std::string::npos) << l;
    EXPECT_TRUE(f.has_line("bands/decade=6"));
    EXPECT_EQ(f.lines().back(), "spectra done");
    // Logarithmic bins are in use here, so the THD box stays disabled.
    EXPECT_FALSE(f.w.ck_thd->isEnabled());
}

TEST(SpectrumWindow, UnequalRatesComputeNothing) {
    WindowRun f;
    f.add("00", "HHZ", 100, 0, white_noise(10000, 10, 4));
    // Both traces last 100 s, so the rate is the only thing that differs.
    f.add("00", "BHZ", 40, 0, white_noise(4000, 10, 5));
    f.open();
    f.w.bt_calculate->click();
    EXPECT_TRUE(f.has_line("all traces for spectral analysis must be sampled at the same rate"));
    // The missing line shows that the rates are compared before the work starts, and the empty
    // list below that no partial result is left.
    EXPECT_FALSE(f.has_line("calculating spectra..."));
    EXPECT_EQ(f.w.cbox_traceselect->count(), 0);
}

TEST(SpectrumWindow, RateZeroIsRefusedBeforeAnyDivision) {
    WindowRun f;
    f.add("00", "HHZ", 100, 0, white_noise(10000, 10, 4));
    f.compute();
    // open() cannot be used here: the rate has to be spoiled after compute and before prepare, so
    // that it is the cutting of the pool that meets it.
    f.sel.traces[0]->sample_rate = 0; // a damaged record's rate
    f.w.prepare(f.shell, f.sel, "TEST LIBRARY");
    EXPECT_TRUE(f.w.pool().entries.empty());
    // The trace is left out of the pool and reported by name, rather than dropped silently.
    EXPECT_TRUE(f.logged("sample rate of 00-HHZ is not usable: not taken for spectra"));
}

TEST(SpectrumWindow, MathRowsAndIgnoredSelfModel) {
    WindowRun f;
    f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 6));
    f.add("10", "HHZ", 20, 0, white_noise(4000, 10, 7));
    f.open();
    f.w.ck_wavemath->setChecked(true);
    f.w.edt_comment[0]->setText("obs");
    f.w.edt_comment[1]->setText("mod");
    // In the model box index 0 means no model, so 2 is the second entry, 10-HHZ.
    f.w.cbx_m[0]->setCurrentIndex(2);
    f.w.edt_g[0]->setText("0.5");
    // The row's text is rebuilt from both comments and the factor as they are entered, without
    // Calculate.
    EXPECT_EQ(f.w.edt_mcomment[0]->text().toStdString(), "obs - (0.5)[mod]");
    // Row 2 models itself: ignored.
    f.w.cbx_m[1]->setCurrentIndex(2);
    f.w.bt_calculate->click();
    EXPECT_TRUE(f.has_line("WAVEFORM MATH (00-HHZ)-(10-HHZ),DS:none"));
    // The second trace serves as the model of row 1 only. Its own row is ignored, so it yields no
    // spectrum, and the list holds the difference alone.
    EXPECT_FALSE(f.has_line("WAVEFORM 10-HHZ,DS:none"));
    ASSERT_EQ(f.w.cbox_traceselect->count(), 1);
    EXPECT_EQ(f.w.cbox_traceselect->item(0)->text().toStdString(),
              "(00-HHZ)-(10-HHZ),DS:none obs - (0.5)[mod]");
    // Init puts each row back on its own entry without a model.
    f.w.bt_init->click();
    EXPECT_EQ(f.w.cbx_m[0]->currentIndex(), 0);
    // The second row returns to its own entry, index 2, as index 0 is not an entry.
    EXPECT_EQ(f.w.cbx_obs[1]->currentIndex(), 2);
    f.w.bt_recall->click();
    // Recall undoes the reset: the model and the factor are again the ones entered before Init.
    EXPECT_EQ(f.w.cbx_m[0]->currentIndex(), 2);
    EXPECT_EQ(f.w.edt_g[0]->text().toStdString(), "0.5");
    // Unchecking waveform math unchecks the preview.
    f.w.ck_preview->setChecked(true);
    f.w.ck_wavemath->setChecked(false);
    EXPECT_FALSE(f.w.ck_preview->isChecked());
}

TEST(SpectrumWindow, PreviewZoomDoneAndCancel) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "Cancel" : "Done");
        // Each pass has a window of its own, so nothing from Done can carry over into Cancel.
        WindowRun f;
        f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 8));
        f.open();
        f.w.ck_wavemath->setChecked(true);
        f.w.ck_preview->setChecked(true);
        TPreviewState seen_plus, seen_minus;
        // 4001 / 20 = 200.05 s, one sample period more than the 4000 samples themselves last.
        const double span = 4001 / 20.0; // the plot's window holds both ends
        // Starts as false, so the test also fails if the step below never runs.
        bool refused_close = false;
        // Registered before Calculate is pressed, because that click returns only after the
        // preview has ended. For the same reason the locals captured by reference are still alive
        // when the step runs.
        f.on_preview([&] {
            TPreviewState& st = f.w.preview_state();
            EXPECT_TRUE(st.active);
            EXPECT_DOUBLE_EQ(st.time_span, span); // autoscale
            f.w.bt_pplus->click();
            seen_plus = st;
            f.w.bt_pminus->click();
            seen_minus = st;
            f.w.close();
            // Closing must be refused while Calculate waits; the window has to be visible and the
            // preview active still. The result is stored here and checked once the click has
            // returned.
            refused_close = f.w.isVisible() && st.active;
            (cancel ? f.w.bt_pcancel : f.w.bt_pdone)->click();
        });
        f.w.bt_calculate->click();
        EXPECT_TRUE(refused_close);
        // "+" halves the span about its centre: the offset becomes 50.0125 s and the span 100.025
        // s. "-" doubles it again, which returns to 0 and 200.05 s.
        EXPECT_DOUBLE_EQ(seen_plus.time_offset, span / 4);
        EXPECT_DOUBLE_EQ(seen_plus.time_span, span / 2);
        EXPECT_DOUBLE_EQ(seen_minus.time_offset, 0);
        EXPECT_DOUBLE_EQ(seen_minus.time_span, span);
        EXPECT_FALSE(f.w.preview_state().active);
        EXPECT_EQ(f.lines().back(), cancel ? "spectra calculation aborted" : "spectra done");
        // Cancel ends Calculate before a spectrum is listed; Done lets it go on to the single
        // trace.
        EXPECT_EQ(f.w.cbox_traceselect->count(), cancel ? 0 : 1);
        EXPECT_FALSE(f.w.pc_spectrum->isTabVisible(1));
    }
}

namespace {
// Pixels of a picture that are not white.
int inked(const QImage& img) {
    // Counts each pixel that differs from pure white in any way, so a blank page gives exactly 0.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return n;
}
} // namespace

// The preview repaints on the ticks of the main window's timer, reached
// through the program's hook while the preview is up; the hook that was set
// before comes back afterwards.
TEST(SpectrumWindow, PreviewRepaintsOnTheMainWindowsTicks) {
    WindowRun f;
    f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 8));
    f.open();
    f.w.ck_wavemath->setChecked(true);
    f.w.ck_preview->setChecked(true);
    int earlier_ticks = 0;
    // Set before Calculate, so the preview has a hook to put aside and later to restore.
    f.g.views.tick_spectrum_preview = [&] { ++earlier_ticks; };
    std::vector<int> inked_per_tick;
    int countdown = 0;
    f.on_preview([&] {
        ASSERT_TRUE(f.g.views.tick_spectrum_preview);
        // Copied once, so that the loop's bound does not move with the state while the ticks run.
        countdown = f.w.preview_state().countdown;
        // The picture before the first tick. With one more entry per tick the list ends up with
        // countdown + 1 entries.
        inked_per_tick.push_back(inked(f.w.pb_preview->image));
        for (int k = 0; k < countdown; ++k) {
            f.g.views.tick_spectrum_preview();
            inked_per_tick.push_back(inked(f.w.pb_preview->image));
        }
        f.w.bt_pdone->click();
    });
    f.w.bt_calculate->click();
    // A countdown of 0 would mean that the step never ran or that there was nothing to wait for,
    // and the checks below would prove nothing.
    ASSERT_GT(countdown, 0);
    ASSERT_EQ(inked_per_tick.size(), size_t(countdown) + 1);
    // Nothing is drawn until the countdown runs out, then the traces are.
    for (int k = 0; k < countdown; ++k)
        EXPECT_EQ(inked_per_tick[size_t(k)], 0) << "tick " << k;
    EXPECT_GT(inked_per_tick.back(), 1000);
    // The earlier hook has not been called during the preview. Calling the hook now has to reach
    // it, and the count of 1 shows that it is back.
    EXPECT_EQ(earlier_ticks, 0);
    ASSERT_TRUE(f.g.views.tick_spectrum_preview);
    f.g.views.tick_spectrum_preview();
    EXPECT_EQ(earlier_ticks, 1);
}

TEST(SpectrumWindow, PlotPageRendersAndPrintsToPdf) {
    WindowRun f;
    for (int k = 0; k < 3; ++k)
        f.add("0" + std::to_string(k), "HHZ", 20, 0,
              white_noise(72000, 10.0 * (k + 1), unsigned(9 + k)));
    f.open();
    f.w.cbx_respall->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the signal
    // is sent by hand to have the choice applied to the rows.
    Q_EMIT f.w.cbx_respall->activated(2); // STS2 on all three
    f.w.bt_calculate->click();
    // Three singles and the three pairs among them.
    ASSERT_EQ(f.w.cbox_traceselect->count(), 6);
    f.w.bt_selectall->click();
    f.w.pc_spectrum->setCurrentWidget(f.w.ts_plot);
    // Lets the newly selected page take its layout, so the plot box has its real size when it is
    // painted.
    QApplication::processEvents();
    f.w.paint_spectrum();
    // A copy of the image, which keeps the screen's picture for comparison whatever is painted
    // later.
    const QImage screen = f.w.pb_plot->image;
    ASSERT_FALSE(screen.isNull());
    const std::filesystem::path art = ARTEFACT_DIR;
    std::filesystem::create_directories(art);
    ASSERT_TRUE(screen.save(QString::fromStdString((art / "spectrum_plot.png").string())));
    const Box on_screen = red_box(screen);
    ASSERT_GT(on_screen.count, 100);

    // Print to a PDF file, without margins so the page is the picture.
    const std::filesystem::path pdf = std::filesystem::temp_directory_path() /
                                      ("spectrum-" + std::to_string(::getpid()) + ".pdf");
    // Replaces the choice of a real printer, so the test needs none installed and the output goes
    // to a known file.
    f.w.printer_factory = [&] {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString(pdf.string()));
        p->setPageMargins(QMarginsF(0, 0, 0, 0));
        return p;
    };
    int setups = 0;
    // Takes the place of the setup dialog, which would wait for a user. Returning true accepts the
    // setup, and the counter shows that it is asked exactly once.
    f.w.printer_setup = [&](QPrinter&) {
        ++setups;
        return true;
    };
    f.w.bt_print->click();
    EXPECT_EQ(setups, 1);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // Without an extension, as pdftoppm appends .png itself; -singlefile keeps a page number out
    // of the name, so the file can be found again below.
    const std::string png = (art / "spectrum_print").string();
    ASSERT_EQ(
        std::system(
            ("pdftoppm -r 100 -png -singlefile '" + pdf.string() + "' '" + png + "'").c_str()),
        0);
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height()); // landscape
    const Box printed = red_box(page);
    ASSERT_GT(printed.count, 100);
    // The noise model lies where the screen has it, relative to the picture.
    EXPECT_NEAR(printed.x0, on_screen.x0, 0.02);
    EXPECT_NEAR(printed.x1, on_screen.x1, 0.02);
    EXPECT_NEAR(printed.y0, on_screen.y0, 0.02);
    EXPECT_NEAR(printed.y1, on_screen.y1, 0.02);
    // Only the temporary PDF is removed; the two PNG files stay in the artefact directory for a
    // look at the pictures.
    std::filesystem::remove(pdf);
    // The plot page shows again after printing.
    EXPECT_EQ(f.w.pc_spectrum->currentWidget(), f.w.ts_plot);
}

TEST(SpectrumWindow, NoPrinterIsReported) {
    WindowRun f;
    f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 12));
    f.open();
    // An empty pointer from the factory stands for a system without a printer. The click then has
    // to end in the logged message instead of using the pointer.
    f.w.printer_factory = [] { return std::unique_ptr<QPrinter>(); };
    f.w.bt_print->click();
    EXPECT_TRUE(f.logged("No Default Printer Specified"));
}
