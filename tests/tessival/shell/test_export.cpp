// The miniSEED export as a person reaches it: New Plot, a day, hours of
// streams and "Export MSEED" (or "Plot && Export MSEED"), from a station
// library and from DataSets whose records libmseed packed. The file must be
// the source records in the order read, byte for byte, and libmseed must
// read it back without a word.
#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "platform/msgbox.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/expdlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

using Lines = std::vector<std::string>;
using Records = std::vector<std::vector<uint8_t>>;

Records waveform(const std::string& station, const std::string& channel, int hour, int seed) {
    tesstest::TPackParams p;
    p.station = station;
    p.channel = channel;
    p.rate = 20;
    p.start_us = tesstest::unix_us(2024, 11, 21, hour);
    std::vector<int32_t> s;
    for (int i = 0; i < 20 * 600; ++i)
        s.push_back((i * seed) % 5000 - 2500 + (i % 7) * 300);
    return tesstest::pack_records(p, s);
}

std::string bytes_of(const std::vector<Records>& parts) {
    std::string out;
    for (const Records& rs : parts)
        for (const auto& r : rs)
            out.append(reinterpret_cast<const char*>(r.data()), r.size());
    return out;
}

int model_row(Thourseldlg* d, const std::string& name) {
    const QAbstractItemModel* m = d->sg_hour->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString().toStdString() == name) return r;
    return -1;
}

// New Plot, the first day, these hours of these streams, then `button`.
void new_plot(Tmainform& form, ModalDriver& driver,
              const std::vector<std::pair<std::string, std::vector<int>>>& picks,
              const char* button) {
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::Select);
        d->btn_hours->click();
    });
    driver.then([picks, button](QWidget* w) {
        auto* d = qobject_cast<Thourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        for (const auto& [name, hours] : picks)
            for (int h : hours)
                d->sg_hour->selectionModel()->setCurrentIndex(
                    d->sg_hour->model()->index(model_row(d, name), 2 + h),
                    QItemSelectionModel::Select);
        auto* b = child<QPushButton>(d, button);
        if (b->isEnabled())
            b->click();
        else
            d->reject();
    });
    QAction* item = form.menu_item("mn_newplot");
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_TRUE(driver.done());
}

// A station library of ABCD on 21 November 2024: BHZ at hours 5 and 6,
// BHN at hour 5.
struct TExportLibrary {
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    std::unique_ptr<TPlots> plots;
    ModalDriver driver;
    Records bhz5 = waveform("ABCD", "BHZ", 5, 3), bhz6 = waveform("ABCD", "BHZ", 6, 5),
            bhn5 = waveform("ABCD", "BHN", 5, 7);
    Lines log;
    std::vector<std::pair<std::string, std::string>> asked; // name, folder
    std::string chosen;

    TExportLibrary() {
        const std::string data = dir.sub("LIB/DATA/");
        tesstest::write_file(data + "D241121/CBL50000.BHZ", bhz5);
        tesstest::write_file(data + "D241121/CBL60000.BHZ", bhz6);
        tesstest::write_file(data + "D241121/CBL50000.BHN", bhn5);
        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        TViewerGlobals& g = form->g;
        g.halvenor_mode = true;
        g.device_mode = false;
        g.dataset_mode = false;
        g.library_name = "MYLIB";
        g.data_dir = data;
        g.library_dir = dir.sub("LIB/");
        g.fourk_dir = dir.sub("LIB/FOURK/");
        g.on_log_line = [this](const std::string& l) { log.push_back(l); };
        plots = attach_plots(*form);
        plots->expdlg->choose_file = [this](const std::string& name, const std::string& folder) {
            asked.emplace_back(name, folder);
            return chosen;
        };
        form->update_title();
    }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    bool logged_containing(const std::string& part) const {
        for (const std::string& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Every record of the file as libmseed reads it, with what it said.
void expect_libmseed_reads(const std::string& bytes, const std::vector<Records>& sources) {
    tesstest::take_mseed_log();
    size_t at = 0;
    for (const Records& rs : sources)
        for (const auto& r : rs) {
            ASSERT_LE(at + r.size(), bytes.size());
            const std::vector<uint8_t> got(bytes.begin() + long(at),
                                           bytes.begin() + long(at + r.size()));
            EXPECT_EQ(tesstest::unpack_samples(got), tesstest::unpack_samples(r));
            at += r.size();
        }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(tesstest::take_mseed_log(), Lines{});
}

TEST(MseedExport, ExportOnlyWritesTheRecordsReadAndOpensNoWindow) {
    TExportLibrary fx;
    platform::MessageCapture boxes;
    fx.chosen = fx.dir.sub("out/export.msd");
    fs::create_directories(fx.dir.sub("out"));
    new_plot(*fx.form, fx.driver, {{"00-BHZ", {5, 6}}, {"00-BHN", {5}}}, "bt_export");
    // The name from the default template: BHN and BHZ merge to BHx.
    ASSERT_EQ(fx.asked.size(), 1u);
    EXPECT_EQ(fx.asked[0].first, "C241121050000_ABCD.BHx");
    EXPECT_EQ(fx.asked[0].second, fx.dir.sub("LIB/FOURK/"));
    // Rows sort by channel: BHN's hour, then BHZ's two hours.
    const std::vector<Records> order = {fx.bhn5, fx.bhz5, fx.bhz6};
    const std::string file = TProgramDir::read_file(fx.chosen);
    EXPECT_TRUE(file == bytes_of(order));
    expect_libmseed_reads(file, order);
    EXPECT_TRUE(fx.logged("Mini Seed File " + fx.chosen + " Created"));
    EXPECT_EQ(fx.plots->plot_count(), 0);
    EXPECT_EQ(fx.plots->current_selection, nullptr);
    EXPECT_FALSE(fx.form->g.export_flag);
    EXPECT_EQ(boxes.texts(), Lines{});
    // Plot and export: the same file, and a plot window of both streams.
    fs::remove(fx.chosen);
    new_plot(*fx.form, fx.driver, {{"00-BHZ", {5, 6}}, {"00-BHN", {5}}}, "bt_plotexport");
    EXPECT_TRUE(TProgramDir::read_file(fx.chosen) == bytes_of(order));
    ASSERT_EQ(fx.plots->plot_count(), 1);
    EXPECT_EQ(fx.plots->plot_window(0)->selection().traces.size(), 2u);
}

TEST(MseedExport, AFileThatCannotTakeItsNameIsReportedNeverCreated) {
    TExportLibrary fx;
    // A folder stands where the file is to go: the records are written
    // beside it, but the file cannot take the name.
    fx.chosen = fx.dir.sub("out/taken");
    fs::create_directories(fx.chosen);
    new_plot(*fx.form, fx.driver, {{"00-BHZ", {5}}}, "bt_export");
    EXPECT_TRUE(fx.logged("Could not Create " + fx.chosen));
    EXPECT_FALSE(fx.logged_containing(" Created"));
    EXPECT_TRUE(fs::is_directory(fx.chosen));
    EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir.sub("out")), fs::directory_iterator()),
              1);
    // A folder that does not exist: nothing is read.
    fx.log.clear();
    fx.chosen = fx.dir.sub("nowhere/export.msd");
    new_plot(*fx.form, fx.driver, {{"00-BHZ", {5}}}, "bt_export");
    EXPECT_EQ(fx.log, Lines{"Could not Create " + fx.chosen});
    EXPECT_EQ(fx.plots->plot_count(), 0);
}

TEST(MseedExport, ExportingOntoTheFileBeingReadLeavesItWhole) {
    TExportLibrary fx;
    // The user confirmed replacing the very hour file the export reads.
    fx.chosen = fx.dir.sub("LIB/DATA/D241121/CBL50000.BHZ");
    new_plot(*fx.form, fx.driver, {{"00-BHZ", {5}}}, "bt_export");
    // Every record read goes to the file: the whole hour, and the first
    // record of the next one, which the reader takes to end the trace.
    const std::vector<Records> read = {fx.bhz5, {fx.bhz6.front()}};
    EXPECT_EQ(TProgramDir::read_file(fx.chosen).size(), bytes_of(read).size());
    EXPECT_TRUE(TProgramDir::read_file(fx.chosen) == bytes_of(read));
    EXPECT_TRUE(fx.logged("Mini Seed File " + fx.chosen + " Created"));
}

// Two DataSets of stations ABCD and ABCE, each with a BHZ hour.
TEST(MseedExport, SeveralStationsAskFirstAndNoCreatesNothing) {
    TProgramDir dir;
    dir.write("stations.ini", "[MYLIB]\r\ndir=MYLIB\r\nsource=dialup\r\n");
    fs::create_directories(dir.sub("MYLIB/DATASETS"));
    const std::string a = dir.sub("MYLIB/SRC/a.msd"), b = dir.sub("MYLIB/SRC/b.msd");
    const Records ra = waveform("ABCD", "BHZ", 5, 3), rb = waveform("ABCE", "BHZ", 5, 11);
    tesstest::write_file(a, ra);
    tesstest::write_file(b, rb);
    Tmainform form({"-WD=" + dir.path()});
    form.open_document = [](const std::string&) {};
    ModalDriver driver;
    driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
    form.FormShow();
    auto plots = attach_plots(form);
    TViewerGlobals& g = form.g;
    ASSERT_TRUE(build_dataset(g, "DA", {a}));
    ASSERT_TRUE(build_dataset(g, "DB", {b}));
    for (TDataSetNode& n : g.dataset_list)
        n.checked = true;
    apply_dataset_selection(g);
    form.update_title();
    Lines log;
    g.on_log_line = [&log](const std::string& l) { log.push_back(l); };
    std::vector<std::string> asked;
    const std::string chosen = dir.sub("two.msd");
    plots->expdlg->choose_file = [&](const std::string& name, const std::string&) {
        asked.push_back(name);
        return chosen;
    };
    const std::vector<std::pair<std::string, std::vector<int>>> picks = {{"XX-ABCD/00-BHZ", {5}},
                                                                         {"XX-ABCE/00-BHZ", {5}}};
    platform::MessageCapture boxes(platform::MsgResult::no);
    new_plot(form, driver, picks, "bt_export");
    const Lines question = {"You have selected data from multiple stations. The resulting file "
                            "cannot be indexed with Tessival, continue anyway"};
    EXPECT_EQ(boxes.texts(), question);
    EXPECT_EQ(asked, Lines{});
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(plots->current_selection, nullptr);
    boxes.clear();
    boxes.answer_next(platform::MsgResult::yes);
    new_plot(form, driver, picks, "bt_export");
    EXPECT_EQ(boxes.texts(), question);
    EXPECT_EQ(asked, Lines{"C241121050000_ABCx.BHZ"});
    const std::string file = TProgramDir::read_file(chosen);
    EXPECT_TRUE(file == bytes_of({ra, rb}));
    expect_libmseed_reads(file, {ra, rb});
    EXPECT_NE(std::find(log.begin(), log.end(), "Mini Seed File " + chosen + " Created"),
              log.end());
}

} // namespace
