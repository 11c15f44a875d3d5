// Printing on pages the screen never has: a plot on a page wider than 65,002
// dots is printed 65,000 columns wide, and the spectrum window reports a
// printer it cannot begin a page on ("Printer Setup FAILED") and prints on the
// next good one.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>

#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tessival/plots/qt/printtitle.h"
#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;
namespace fs = std::filesystem;

namespace {

fs::path temp_file(const std::string& stem, const std::string& ext) {
    return fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ext);
}

// Renders page 1 of a PDF file at `dpi`; a null picture when that failed.
QImage render(const fs::path& pdf, int dpi, const std::string& name) {
    fs::create_directories(ARTEFACT_DIR);
    const std::string png = (fs::path(ARTEFACT_DIR) / name).string();
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -png -singlefile '" +
                            pdf.string() + "' '" + png + "'";
    if (std::system(cmd.c_str()) != 0) return QImage();
    return QImage(QString::fromStdString(png + ".png"));
}

// The rightmost column holding a pixel that is not white.
int last_inked_column(const QImage& img) {
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = 0; y < img.height(); ++y)
            if (qGray(img.pixel(x, y)) < 200) return x;
    return -1;
}

} // namespace

TEST(PlotPrinting, PlotWidthOnThePageIsCappedAt65000Columns) {
    const std::pair<int, int> cases[] = {
        {1000, 998},    {65001, 64999}, {65002, 65000},
        {65003, 65000}, {67200, 65000}, {1 << 30, 65000},
    };
    for (const auto& [page, width] : cases)
        EXPECT_EQ(printed_plot_width(page), width) << "page " << page;
}

// Page width in dots = 7 inches (landscape) x the printer's resolution; the
// printed picture is page width - 2 columns wide, at most 65,000.
TEST(PlotPrinting, PagesWiderThan65002DotsArePrinted65000ColumnsWide) {
    struct Case {
        int dpi;
        int plot_width;
    };
    const Case cases[] = {
        {9600, 65000}, // 67,200 dots: capped
        {1200, 8398},  // 8,400 dots: the page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dpi " + std::to_string(c.dpi));
        const int page_dots = 7 * c.dpi;
        SpectrumFixture fx;
        for (int k = 0; k < 3; ++k)
            fx.add("0" + std::to_string(k), "HHZ", 50, 0,
                   white_noise(20000, 300.0 * (k + 1), unsigned(40 + k)));
        auto sel = std::make_shared<TDataSelection>();
        sel->rows = std::move(fx.sel.rows);
        sel->row_table = fx.sel.row_table;
        sel->traces = std::move(fx.sel.traces);
        TPlots plots(fx.shell, nullptr);
        plots.open_plot_window(sel);
        Tplotdlg* w = plots.plot_window(0);
        ASSERT_NE(w, nullptr);
        w->resize(1060, 630);
        w->draw();
        const fs::path pdf = temp_file("printcap", ".pdf");
        int page_width_seen = 0;
        Tplotdlg::printer_factory = [&] {
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(QString::fromStdString(pdf.string()));
            p->setPageSize(QPageSize(QSizeF(5, 7), QPageSize::Inch, "test", QPageSize::ExactMatch));
            p->setPageMargins(QMarginsF(0, 0, 0, 0));
            p->setResolution(c.dpi);
            return p;
        };
        Tplotdlg::printer_setup = [&](QPrinter& p) { page_width_seen = p.width(); };
        Tplotdlg::options_hook = [](Tptitledlg& d) {
            d.rb_bw->setChecked(true);
            d.bt_print->click();
        };
        const int screen_width = w->selection().plot.plot_width;
        w->mn_prnt->trigger();
        Tplotdlg::printer_factory = nullptr;
        Tplotdlg::printer_setup = nullptr;
        Tplotdlg::options_hook = nullptr;
        ASSERT_EQ(page_width_seen, page_dots); // the landscape page the plot was given
        ASSERT_TRUE(fs::exists(pdf));
        EXPECT_EQ(w->selection().plot.plot_width, screen_width);

        // At 60 dpi a dot column c lies at pixel c * 60 / dpi: the picture's
        // right edge (its frame) is the last inked column, white beyond.
        const QImage page = render(pdf, 60, "plot_print_" + std::to_string(c.dpi));
        ASSERT_FALSE(page.isNull());
        ASSERT_EQ(page.width(), 7 * 60);
        const double edge = double(c.plot_width) * 60 / c.dpi;
        EXPECT_NEAR(last_inked_column(page), edge, 1.5);
        w->close();
        QApplication::processEvents();
        fs::remove(pdf);
    }
}

// A printer whose page cannot be begun (its file cannot be written): the
// set-up dialog was shown, "Printer Setup FAILED" is reported and nothing is
// printed; the next Print on a good printer prints.
TEST(SpectrumWindow, PrinterSetupFailedIsReportedAndTheNextPrintWorks) {
    SpectrumFixture f;
    f.add("00", "HHZ", 20, 0, white_noise(4000, 10, 12));
    f.compute();
    Tspectrumdlg w;
    w.resize(1100, 800);
    w.prepare(f.shell, f.sel, "TEST LIBRARY");
    w.show();
    w.bt_calculate->click();
    const fs::path bad = fs::path("/nonexistent-" + std::to_string(::getpid())) / "spectrum.pdf";
    const fs::path good = temp_file("spectrum-setup", ".pdf");
    fs::path target = bad;
    w.printer_factory = [&] {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString(target.string()));
        return p;
    };
    int setups = 0;
    w.printer_setup = [&](QPrinter&) {
        ++setups;
        return true;
    };
    auto failures = [&] {
        return std::count(f.log.begin(), f.log.end(), std::string("Printer Setup FAILED"));
    };
    w.bt_print->click();
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(f.logged("No Default Printer Specified"));
    EXPECT_FALSE(fs::exists(bad));

    target = good;
    w.bt_print->click();
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(failures(), 1);
    ASSERT_TRUE(fs::exists(good));
    EXPECT_GT(fs::file_size(good), 0u);
    EXPECT_EQ(w.pc_spectrum->currentWidget(), w.ts_plot);
    fs::remove(good);
    w.hide();
    w.finish();
}
