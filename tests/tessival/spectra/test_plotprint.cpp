// A plot window's "Print" onto a PDF file: the options dialog, the page in
// black and white, the view kept, Cancel and a missing printer; and its
// "Spectrum" entry opening the spectrum window over the plot's traces.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <set>

#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tessival/plots/qt/printtitle.h"
#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

struct PlotRun {
    SpectrumFixture fx;
    std::shared_ptr<TDataSelection> sel = std::make_shared<TDataSelection>();
    std::unique_ptr<TPlots> plots;
    std::filesystem::path pdf = std::filesystem::temp_directory_path() /
                                ("plotprint-" + std::to_string(::getpid()) + ".pdf");
    Tplotdlg* w = nullptr;

    PlotRun() {
        for (int k = 0; k < 3; ++k) {
            const auto v = white_noise(20000, 300.0 * (k + 1), unsigned(30 + k));
            fx.add("0" + std::to_string(k), "HHZ", 50, 0, v);
        }
        // The window works on its own selection: move the traces over.
        sel->rows = std::move(fx.sel.rows);
        sel->row_table = fx.sel.row_table;
        sel->traces = std::move(fx.sel.traces);
        plots = std::make_unique<TPlots>(fx.shell, nullptr);
        plots->open_plot_window(sel);
        w = plots->plot_window(0);
        w->resize(1060, 630);
        w->draw();
        Tplotdlg::printer_factory = [this] {
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(QString::fromStdString(pdf.string()));
            p->setPageMargins(QMarginsF(0, 0, 0, 0));
            return p;
        };
        Tplotdlg::printer_setup = [](QPrinter&) {};
    }
    ~PlotRun() {
        Tplotdlg::printer_factory = nullptr;
        Tplotdlg::printer_setup = nullptr;
        Tplotdlg::options_hook = nullptr;
        if (w) w->close();
        QApplication::processEvents();
        std::filesystem::remove(pdf);
    }
};

} // namespace

TEST(PlotPrinting, BlackAndWhitePageKeepsTheView) {
    PlotRun r;
    ASSERT_NE(r.w, nullptr);
    const TPlotState before = r.w->selection().plot;
    ASSERT_TRUE(r.w->mn_prnt->isEnabled());
    bool bw_default = true;
    Tplotdlg::options_hook = [&](Tptitledlg& d) {
        bw_default = d.rb_bw->isChecked();
        EXPECT_TRUE(d.edt_ptitle->text().isEmpty());
        d.edt_ptitle->setText("MY TITLE");
        d.rb_bw->setChecked(true);
        d.bt_print->click();
    };
    r.w->mn_prnt->trigger();
    EXPECT_FALSE(bw_default); // the plot's own option: screen colours
    ASSERT_TRUE(std::filesystem::exists(r.pdf));
    const TPlotState& after = r.w->selection().plot;
    EXPECT_EQ(after.view_start, before.view_start);
    EXPECT_EQ(after.view_end, before.view_end);
    EXPECT_EQ(after.plot_width, before.plot_width);
    EXPECT_EQ(after.line_height, before.line_height);
    EXPECT_FALSE(after.printing);

    const std::string png = (std::filesystem::path(ARTEFACT_DIR) / "plot_print").string();
    std::filesystem::create_directories(ARTEFACT_DIR);
    ASSERT_EQ(
        std::system(
            ("pdftoppm -r 60 -png -singlefile '" + r.pdf.string() + "' '" + png + "'").c_str()),
        0);
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height());
    // Black on white but for the two cursors (the plot's cursor colour on
    // paper), and every third of the page holds a trace.
    std::set<int> coloured_columns;
    std::array<int, 3> dark{};
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            const int spread =
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 40) coloured_columns.insert(x);
            if (c.red() < 100 && x > page.width() / 4 && x < page.width() * 3 / 4)
                ++dark[size_t(std::min(2, 3 * y / page.height()))];
        }
    EXPECT_LE(coloured_columns.size(), 6u);
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(dark[size_t(k)], 50) << "third " << k;
}

TEST(PlotPrinting, CancelPrintsNothingAndNoPrinterIsReported) {
    PlotRun r;
    Tplotdlg::options_hook = [](Tptitledlg& d) { d.bt_cancel->click(); };
    r.w->mn_prnt->trigger();
    EXPECT_FALSE(std::filesystem::exists(r.pdf));
    PlotRun none;
    Tplotdlg::printer_factory = [] { return std::unique_ptr<QPrinter>(); };
    none.w->mn_prnt->trigger();
    EXPECT_TRUE(none.fx.logged("No Default Printer Specified"));
}

// Without a test printer the plot prints on the program's printer and shows
// the print dialog first: its Cancel cancels the printout, its OK prints.
TEST(PlotPrinting, TheProgramsPrinterAndItsDialog) {
    PlotRun r;
    Tplotdlg::printer_factory = nullptr;
    Tplotdlg::printer_setup = nullptr;
    int made = 0;
    Tplotdlg::default_printer = [&] {
        ++made;
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString(r.pdf.string()));
        return p;
    };
    Tplotdlg::options_hook = [](Tptitledlg& d) { d.bt_print->click(); };
    struct TCase {
        bool accept;
        bool printed;
    };
    for (const TCase& c : {TCase{false, false}, TCase{true, true}}) {
        SCOPED_TRACE(c.accept);
        // The options dialog comes first (answered by its hook); the print
        // dialog is answered once it is the modal window.
        bool print_dialog = false;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            print_dialog = true;
            answer.stop();
            if (c.accept)
                d->accept();
            else
                d->reject();
        });
        answer.start();
        r.w->mn_prnt->trigger();
        EXPECT_TRUE(print_dialog);
        EXPECT_EQ(std::filesystem::exists(r.pdf), c.printed);
    }
    // Made afresh for each printout: a later set-up reaches the next one.
    EXPECT_EQ(made, 2);
    Tplotdlg::default_printer = nullptr;
}

// A plot window is placed as the log viewers are: from the shared cascade
// offsets, 30 pixels on for each window.
TEST(PlotPrinting, PlotWindowsAreCascaded) {
    PlotRun r;
    ASSERT_NE(r.w, nullptr);
    EXPECT_EQ(r.fx.g.cascade_x, 30);
    EXPECT_EQ(r.fx.g.cascade_y, 30);
    const QRect avail = r.w->screen()->availableGeometry();
    r.w->show();
    EXPECT_EQ(r.w->x() - avail.left(), 30);
}

TEST(PlotPrinting, SpectrumEntryOpensTheWindowOverThePlot) {
    PlotRun r;
    std::vector<std::string> names;
    TPlotShell shell = r.fx.shell;
    bool opened = false;
    // The entry is offered once a spectrum window is installed.
    EXPECT_FALSE(r.w->mn_spectrum->isEnabled());
    shell.open_spectrum = [&](TDataSelection& sel) {
        opened = true;
        Tspectrumdlg d;
        d.prepare(shell, sel, "LIB");
        for (const auto& e : d.pool().entries)
            names.push_back(e.name);
        d.finish();
    };
    TPlots plots(shell, nullptr);
    plots.open_plot_window(r.sel);
    Tplotdlg* w = plots.plot_window(0);
    w->resize(1060, 630);
    w->draw();
    ASSERT_TRUE(w->mn_spectrum->isEnabled());
    w->mn_spectrum->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(names, (std::vector<std::string>{"00-HHZ", "01-HHZ", "02-HHZ"}));
    w->close();
    QApplication::processEvents();
}
