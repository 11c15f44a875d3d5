// ASL output from a plot window: New Plot over a station library whose 40 Hz
// records libmseed packed, a view of ten seconds, then "ASL Output" (and
// the toolbar's "ASL"). The files must hold the header line the format
// gives and the samples libmseed decodes over the view.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTableView>

#include "platform/msgbox.h"
#include "tessival/plots/plotread.h"
#include "tessival/plots/qt/asldlg.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tests/lib610/data/pyref.h"
#include "tests/tessival_plots/modal_steps.h"
#include "tests/tessival_plots/plot_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

using Lines = std::vector<std::string>;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The golden text of a data file: values of "v " in lines under 80
// characters, each line ended by CR LF.
std::string golden_lines(const std::vector<int32_t>& values) {
    std::string out, line;
    for (int32_t v : values) {
        const std::string t = std::to_string(v) + " ";
        if (line.size() + t.size() >= 80) {
            out += line + "\r\n";
            line.clear();
        }
        line += t;
    }
    return out + line + "\r\n";
}

// A library of station AB, network XX: 00-BHZ and 00-BHN at 40 Hz from
// 2010-03-05 12:00:00.0003 (a time a fixed header holds) for ten minutes; a specification for BHN
// only.
struct TAslFixture : TPlotFixture {
    TempDir dir;
    std::map<std::string, std::vector<int32_t>> decoded; // by channel, as libmseed reads it
    std::unique_ptr<TPlots> plots;
    std::vector<std::pair<std::string, std::string>> asked; // name, folder
    std::string chosen;

    // With `gap`, a 1 Hz 00-LHZ as well: 200 samples, a gap of 4.75 s (five samples filled), 200
    // more.
    explicit TAslFixture(bool gap = false) {
        const std::string data = dir.str() + "DATA/";
        if (gap) {
            tesstest::TPackParams p;
            p.network = "XX";
            p.station = "AB";
            p.channel = "LHZ";
            p.rate = 1;
            std::vector<std::vector<uint8_t>> records;
            for (int part = 0; part < 2; ++part) {
                p.start_us = tesstest::unix_us(2010, 3, 5, 12, 0, 0.0003 + part * 204.75);
                std::vector<int32_t> s;
                for (int i = 0; i < 200; ++i)
                    s.push_back(1000 * part + i);
                for (const auto& r : tesstest::pack_records(p, s)) {
                    records.push_back(r);
                    const auto v = tesstest::unpack_samples(r);
                    decoded["LHZ"].insert(decoded["LHZ"].end(), v.begin(), v.end());
                }
            }
            write_records(data + "D100305/" + library_file('C', 3, 5, 12, 0, "00.LHZ"), records);
        }
        for (const char* ch : {"BHZ", "BHN"}) {
            tesstest::TPackParams p;
            p.network = "XX";
            p.station = "AB";
            p.channel = ch;
            p.rate = 40;
            p.start_us = tesstest::unix_us(2010, 3, 5, 12, 0, 0.0003);
            std::vector<int32_t> s;
            for (int i = 0; i < 40 * 600; ++i)
                s.push_back(
                    int32_t(std::lround(3000 * std::sin(i * (ch[2] == 'Z' ? 0.01 : 0.03)))) +
                    (i % 11) * 7);
            const auto records = tesstest::pack_records(p, s);
            std::vector<int32_t>& out = decoded[ch];
            for (const auto& r : records) {
                const auto v = tesstest::unpack_samples(r);
                out.insert(out.end(), v.begin(), v.end());
            }
            write_records(data + "D100305/" +
                              library_file('C', 3, 5, 12, 0, std::string("00.") + ch),
                          records);
        }
        std::filesystem::create_directories(dir.str() + "LIB");
        std::ofstream(dir.str() + "LIB/station.ini") << "[asl]\r\n00-BHN=2.5E9/120/STS2\r\n";
        std::filesystem::create_directories(dir.str() + "ASL");
        g.halvenor_mode = true;
        g.data_dir = data;
        g.library_dir = dir.str() + "LIB/";
        g.asl_dir = dir.str() + "ASL";
        plots = std::make_unique<TPlots>(shell, nullptr);
        plots->asldlg->choose_file = [this](const std::string& name, const std::string& folder) {
            asked.emplace_back(name, folder);
            return chosen;
        };
    }

    Tplotdlg* new_plot() {
        TModalSteps steps;
        steps.then([](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            ASSERT_NE(d, nullptr);
            d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect);
            d->btn_hours->click();
        });
        steps.then([](QWidget* w) {
            auto* d = qobject_cast<Thourseldlg*>(w);
            ASSERT_NE(d, nullptr);
            const QAbstractItemModel* m = d->sg_hour->model();
            for (int r = 0; r < m->rowCount(); ++r)
                d->sg_hour->selectionModel()->select(m->index(r, 2 + 12),
                                                     QItemSelectionModel::Select);
            d->bt_plot->click();
        });
        plots->new_plot();
        EXPECT_TRUE(steps.done());
        if (plots->plot_count() != 1) return nullptr;
        Tplotdlg* w = plots->plot_window(0);
        w->resize(1060, 630);
        w->draw();
        return w;
    }
};

TEST(AslOutput, FilesHoldTheHeaderAndTheSamplesOfTheView) {
    TAslFixture fx;
    Tplotdlg* w = fx.new_plot();
    ASSERT_NE(w, nullptr);
    TDataSelection& sel = const_cast<TDataSelection&>(w->selection());
    ASSERT_EQ(sel.traces.size(), 2u);
    const double start = sel.traces[0]->start_time;
    sel.plot.view_start = start + 1.0;
    sel.plot.view_end = start + 1.0 + 9.975;
    platform::MessageCapture boxes(platform::MsgResult::cancel);
    fx.chosen = fx.dir.str() + "ASL/day.one.two";
    fx.log.clear();
    w->mn_asl->trigger();
    ASSERT_EQ(fx.asked.size(), 1u);
    EXPECT_EQ(fx.asked[0], std::make_pair(std::string("03051200"), fx.dir.str() + "ASL"));
    EXPECT_EQ(boxes.texts(), Lines{});
    // Rows sort by channel: BHN first, with its specification; BHZ gets the
    // defaults and is named in the last line.
    const std::string base = fx.dir.str() + "ASL/XX_AB_day.";
    const std::vector<int32_t> bhz(fx.decoded["BHZ"].begin() + 40, fx.decoded["BHZ"].begin() + 440);
    const std::vector<int32_t> bhn(fx.decoded["BHN"].begin() + 40, fx.decoded["BHN"].begin() + 440);
    EXPECT_EQ(slurp(base + "00-BHZ"),
              "AB    00-BHZ 10 64 12 00 01 00.300  40.00 400 1.265E8 50 GSNVBB1\r\n" +
                  golden_lines(bhz));
    EXPECT_EQ(slurp(base + "00-BHN"),
              "AB    00-BHN 10 64 12 00 01 00.300  40.00 400 2.5E9 120 STS2\r\n" +
                  golden_lines(bhn));
    ASSERT_FALSE(fx.log.empty());
    EXPECT_EQ(fx.log.back(), "Default specifications used for channels 00-BHZ");
    for (const std::string& l : fx.log)
        EXPECT_EQ(l.find("Created"), std::string::npos) << l;

    // Omit ASL Header: the header lines go to .HDR. files. The first trace's
    // file exists: the question comes once, and Cancel writes nothing.
    w->tg_omit->click();
    EXPECT_TRUE(w->mn_omit->isChecked());
    const std::string before = slurp(base + "00-BHN");
    w->bt_asl->click();
    EXPECT_EQ(boxes.texts(), Lines{fx.chosen + " Already Exists, Overwrite?"});
    EXPECT_EQ(slurp(base + "00-BHN"), before);
    EXPECT_FALSE(std::filesystem::exists(base + "HDR.00-BHN"));
    boxes.clear();
    boxes.answer_next(platform::MsgResult::yes);
    w->bt_asl->click();
    EXPECT_EQ(boxes.texts(), Lines{fx.chosen + " Already Exists, Overwrite?"});
    EXPECT_EQ(slurp(base + "00-BHZ"), golden_lines(bhz));
    EXPECT_EQ(slurp(base + "HDR.00-BHZ"),
              "AB    00-BHZ 10 64 12 00 01 00.300  40.00 400 1.265E8 50 GSNVBB1\r\n");
    EXPECT_EQ(slurp(base + "HDR.00-BHN"),
              "AB    00-BHN 10 64 12 00 01 00.300  40.00 400 2.5E9 120 STS2\r\n");
    // A view reaching back before the trace starts with zeros.
    sel.plot.view_start = start - 0.5;
    sel.plot.view_end = start + 0.475;
    boxes.clear();
    boxes.answer_next(platform::MsgResult::yes);
    w->bt_asl->click();
    std::vector<int32_t> lead(20, 0);
    lead.insert(lead.end(), fx.decoded["BHZ"].begin(), fx.decoded["BHZ"].begin() + 20);
    EXPECT_EQ(slurp(base + "00-BHZ"), golden_lines(lead));
    // A folder that does not exist: each file is reported, none created.
    fx.log.clear();
    fx.chosen = fx.dir.str() + "nowhere/x";
    w->bt_asl->click();
    const std::string gone = fx.dir.str() + "nowhere/XX_AB_x.";
    const Lines failed = {
        "Could not Create " + gone + "00-BHN", "Could not Create " + gone + "HDR.00-BHN",
        "Could not Create " + gone + "00-BHZ", "Could not Create " + gone + "HDR.00-BHZ"};
    for (const std::string& l : failed)
        EXPECT_NE(std::find(fx.log.begin(), fx.log.end(), l), fx.log.end()) << l;
    w->close();
}

// A view in the second segment of a trace with a gap of 4.75 s at 1 Hz:
// the header's time goes back by the quarter second that the five filled
// samples add to the gap.
TEST(AslOutput, AViewAfterAGapCorrectsTheHeaderTime) {
    TAslFixture fx(true);
    Tplotdlg* w = fx.new_plot();
    ASSERT_NE(w, nullptr);
    TDataSelection& sel = const_cast<TDataSelection&>(w->selection());
    const TTrace* lhz = nullptr;
    for (const auto& t : sel.traces)
        if (t->row->channel == "LHZ") lhz = t.get();
    ASSERT_NE(lhz, nullptr);
    const double start = lhz->start_time;
    sel.plot.view_start = start + 210;
    sel.plot.view_end = start + 219;
    fx.chosen = fx.dir.str() + "ASL/gap";
    fx.log.clear();
    w->mn_asl->trigger();
    // The amount in milliseconds as the plot's axis numbers are written.
    EXPECT_NE(std::find(fx.log.begin(), fx.log.end(),
                        "applying 250.0ms correction to ASL header for preceding time gaps"),
              fx.log.end());
    // Samples 210 to 219 of the trace: past the 200 read and 5 filled, the
    // second part's samples 5 to 14.
    const std::vector<int32_t> want(fx.decoded["LHZ"].begin() + 205,
                                    fx.decoded["LHZ"].begin() + 215);
    EXPECT_EQ(slurp(fx.dir.str() + "ASL/XX_AB_gap.00-LHZ"),
              "AB    00-LHZ 10 64 12 03 29 750.300   1.00 10 1.265E8 50 GSNVBB1\r\n" +
                  golden_lines(want));
    w->close();
}

// With the plot's filter, a view starting at sample 100 of a filter that
// needs more than 100 samples to settle: reading starts at sample 0, the
// first 100 outputs are dropped, and the values are scipy's over the trace.
TEST(AslOutput, AFilteredViewSettlesFromTheTraceStart) {
    if (!python_available()) GTEST_SKIP() << "no python3 with scipy";
    TAslFixture fx;
    TIirFilter lp;
    lp.name = "LP";
    lp.description = "one pole";
    lp.rate_code = 40;
    lp.section_count = 1;
    lp.sections[0].order = 1;
    lp.sections[0].b = {0.02, 0};
    // The filter file adds its feedback terms: y = 0.02 x + 0.98 y[-1].
    lp.sections[0].a = {0, 0.98};
    ASSERT_GT(filter_settling_samples(lp), 100);
    fx.filters = {&lp};
    fx.plots = std::make_unique<TPlots>(fx.shell, nullptr);
    fx.plots->asldlg->choose_file = [&fx](const std::string&, const std::string&) {
        return fx.chosen;
    };
    Tplotdlg* w = fx.new_plot();
    ASSERT_NE(w, nullptr);
    w->mn_f[1]->trigger();
    TDataSelection& sel = const_cast<TDataSelection&>(w->selection());
    ASSERT_EQ(sel.plot.global_filter, &lp);
    const double start = sel.traces[0]->start_time;
    sel.plot.view_start = start + 2.5;
    sel.plot.view_end = start + 2.5 + 9.975;
    fx.chosen = fx.dir.str() + "ASL/lp";
    w->mn_asl->trigger();
    // scipy's lfilter primed as if the first sample had always been there.
    const std::vector<int32_t>& x = fx.decoded["BHN"];
    const std::vector<double> xin(x.begin(), x.begin() + 500);
    const std::vector<double> y = parse_numbers(run_python(R"(
import sys
import numpy as np
from scipy import signal
x = np.array([float(v) for v in sys.stdin.read().split()])
b, a = [0.02, 0.0], [1.0, -0.98]
zi = signal.lfiltic(b, a, y=[x[0]], x=[x[0]])
y, _ = signal.lfilter(b, a, x, zi=zi)
for v in y:
    print(repr(float(v)))
)",
                                                           join_numbers(xin)));
    ASSERT_EQ(y.size(), 500u);
    std::vector<int32_t> want;
    for (size_t k = 100; k < 500; ++k)
        want.push_back(int32_t(std::nearbyint(y[k])));
    EXPECT_EQ(slurp(fx.dir.str() + "ASL/XX_AB_lp.00-BHN"),
              "AB    00-BHN 10 64 12 00 02 500.300  40.00 400 2.5E9 120 STS2 LP\r\n" +
                  golden_lines(want));
    w->close();
}

} // namespace
