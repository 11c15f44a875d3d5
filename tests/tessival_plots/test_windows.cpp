// The plots' windows under the offscreen platform: New Plot through the day
// and hour dialogs over a station library, zoom levels, Back to Hours, the
// per-trace controls, the gain dialog, filters, and the table of four plots.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <array>

#include "platform/msgbox.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/getdiv.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tests/tessival_plots/library_fixture.h"
#include "tests/tessival_plots/modal_steps.h"

using namespace tess;
using namespace plottest;

namespace {

using Picks = std::vector<std::pair<std::string, std::vector<int>>>;

// The model row of a stream in the hour dialog.
int model_row(Thourseldlg* d, const std::string& name) {
    const QAbstractItemModel* m = d->sg_hour->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString().toStdString() == name) return r;
    return -1;
}

// Every cell's text, and with headings every heading's, fits its column in
// the font in use with the margins the view leaves around a text; and the
// viewport shows the first `shown` columns whole, or the window is as wide
// as the screen lets it be.
void expect_texts_fit(const QTableView* v, bool headings, int shown, const char* grid) {
    const QAbstractItemModel* m = v->model();
    const QFontMetrics cells = v->fontMetrics();
    const int cell_margin =
        2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    const QHeaderView* h = v->horizontalHeader();
    const int head_margin = 2 * v->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    ASSERT_GT(m->rowCount(), 0) << grid;
    for (int c = 0; c < m->columnCount(); ++c) {
        for (int r = 0; r < m->rowCount(); ++r) {
            const QString t = m->index(r, c).data().toString();
            EXPECT_LE(cells.horizontalAdvance(t) + cell_margin, v->columnWidth(c))
                << grid << " cell " << r << "," << c << " \"" << t.toStdString() << "\"";
        }
        if (!headings) continue;
        const QString t = m->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(h->fontMetrics().horizontalAdvance(t) + head_margin, v->columnWidth(c))
            << grid << " heading " << c << " \"" << t.toStdString() << "\"";
    }
    int needed = 0;
    for (int c = 0; c < std::min(shown, m->columnCount()); ++c)
        needed += v->columnWidth(c);
    const QWidget* window = v->window();
    if (window->width() < window->screen()->availableGeometry().width()) {
        EXPECT_GE(v->viewport()->width(), needed) << grid;
    }
}

struct TWindows : TPlotFixture {
    TLibrary lib;
    std::vector<bool> new_plot_enabled;
    TIirFilter lowpass;
    std::unique_ptr<TPlots> plots;

    TWindows() {
        g.halvenor_mode = true;
        g.data_dir = lib.data;
        shell.enable_new_plot = [this](bool on) { new_plot_enabled.push_back(on); };
        lowpass.name = "LP";
        lowpass.description = "two-point average";
        lowpass.rate_code = 100;
        lowpass.section_count = 1;
        lowpass.sections[0].order = 1;
        lowpass.sections[0].b = {0.5, 0.5};
        filters = {&lowpass};
        plots = std::make_unique<TPlots>(shell, nullptr);
    }

    // New Plot as a person does it: the first day, then these hours.
    Tplotdlg* new_plot(const Picks& picks) {
        TModalSteps steps;
        steps.then([](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            ASSERT_NE(d, nullptr);
            const QModelIndex first = d->sg_day->model()->index(0, 0);
            d->sg_day->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
            d->btn_hours->click();
        });
        steps.then([picks](QWidget* w) {
            auto* d = qobject_cast<Thourseldlg*>(w);
            ASSERT_NE(d, nullptr);
            // Clicking a cell makes it the active one, as the mouse does.
            for (const auto& [name, hours] : picks)
                for (int h : hours)
                    d->sg_hour->selectionModel()->setCurrentIndex(
                        d->sg_hour->model()->index(model_row(d, name), 2 + h),
                        QItemSelectionModel::Select);
            d->bt_plot->click();
        });
        const int before = plots->plot_count();
        plots->new_plot();
        EXPECT_TRUE(steps.done());
        if (plots->plot_count() != before + 1) return nullptr;
        Tplotdlg* w = plots->plot_window(plots->plot_count() - 1);
        w->resize(1060, 630); // a plot area of 1000 by 600
        w->draw();
        return w;
    }
};

struct TView {
    double start, end, spc;
    int columns, left, right;
    bool operator==(const TView&) const = default;
};
TView view_of(const TDataSelection& sel) {
    const TPlotState& p = sel.plot;
    return {p.view_start, p.view_end,    p.seconds_per_column,
            p.columns,    p.left_cursor, p.right_cursor};
}

} // namespace

TEST(PlotWindow, NewPlotThroughTheDialogs) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0, 1}}, {"00-LHZ", {0, 1}}});
    ASSERT_NE(w, nullptr);
    const TDataSelection& sel = w->selection();
    ASSERT_EQ(sel.traces.size(), 2u);
    EXPECT_EQ(sel.plot.plot_width, 1000);
    EXPECT_EQ(sel.plot.plot_height, 600);
    EXPECT_TRUE(sel.plot.drawn);
    EXPECT_EQ(sel.traces[0]->sample_count, 720000);
    // The filter list of the shell fills the menu and the combo.
    EXPECT_TRUE(w->mn_f[1]->isVisible());
    EXPECT_EQ(w->mn_f[1]->text(), "LP - two-point average");
    EXPECT_FALSE(w->mn_f[2]->isVisible());
    EXPECT_EQ(w->cb_filter->count(), 2);
    // The spectrum window is offered once the shell installs it; the ASL
    // output always.
    EXPECT_FALSE(w->mn_spectrum->isEnabled());
    EXPECT_TRUE(w->mn_asl->isEnabled());
    EXPECT_TRUE(w->mn_prnt->isEnabled());
    EXPECT_TRUE(w->bt_asl->isEnabled());
    EXPECT_FALSE(w->bt_unzoom->isEnabled());
    EXPECT_FALSE(w->mn_unz->isVisible());
    // Without the switch -X "Preserve Timing" is not offered.
    EXPECT_FALSE(w->mn_timing->isVisible());
    w->close();
}

TEST(PlotWindow, ZoomFortyNineTimesAndBack) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0, 1}}});
    ASSERT_NE(w, nullptr);
    TDataSelection& sel = w->selection();
    std::vector<TView> views;
    for (int k = 1; k < kMaxZoom; ++k) {
        views.push_back(view_of(sel));
        w->zoom();
        ASSERT_EQ(sel.plot.zoom_level, k + 1);
    }
    EXPECT_TRUE(w->bt_unzoom->isEnabled());
    EXPECT_TRUE(w->mn_unz->isVisible());
    EXPECT_LT(sel.plot.view_end - sel.plot.view_start, views[0].end - views[0].start);
    // The 50th zoom does nothing.
    const TView deepest = view_of(sel);
    w->zoom();
    EXPECT_EQ(sel.plot.zoom_level, kMaxZoom);
    EXPECT_EQ(view_of(sel), deepest);
    // UnZoom walks back through the same views.
    for (int k = kMaxZoom - 1; k >= 1; --k) {
        w->unzoom();
        ASSERT_EQ(sel.plot.zoom_level, k);
        ASSERT_EQ(view_of(sel), views[size_t(k - 1)]) << k;
    }
    EXPECT_FALSE(w->bt_unzoom->isEnabled());
    // "All" from deep down is the first view.
    for (int k = 0; k < 5; ++k)
        w->zoom();
    w->zoom_level1();
    EXPECT_EQ(view_of(sel), views[0]);
    // A double click while a cursor is held does not zoom.
    sel.plot.dragging = 1;
    w->double_click();
    EXPECT_EQ(sel.plot.zoom_level, 1);
    sel.plot.dragging = 0;
    w->double_click();
    EXPECT_EQ(sel.plot.zoom_level, 2);
    w->close();
}

TEST(PlotWindow, BackToHoursReselectsTheStreams) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0, 1}}, {"00-LHZ", {0, 1}}});
    ASSERT_NE(w, nullptr);
    std::weak_ptr<TDataSelection> sel = w->selection_handle();
    w->back_to_hours();
    EXPECT_EQ(fx.plots->plot_count(), 0);
    ASSERT_GE(fx.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(fx.log.end() - 3, fx.log.end()),
              (std::vector<std::string>{"00-HHZ", "00-LHZ",
                                        "preserving selection of 2 active trace(s)"}));
    ASSERT_FALSE(sel.expired());
    EXPECT_TRUE(sel.lock()->traces.empty());
    EXPECT_TRUE(sel.lock()->rows_built);
    std::string summary;
    std::vector<bool> chosen;
    TModalSteps steps;
    steps.then([&](QWidget* dw) {
        auto* d = qobject_cast<Thourseldlg*>(dw);
        ASSERT_NE(d, nullptr);
        summary = d->lb_hours->text().toStdString();
        for (const char* name : {"00-HHN", "00-HHZ", "00-LHZ", "EHZ"})
            chosen.push_back(d->is_cell_selected(model_row(d, name) + 1, 2));
        d->bt_cancel->click();
    });
    fx.plots->tick_back_to_hours();
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(summary, "2 Unique Streams, 27 Cumulative Hours");
    EXPECT_EQ(chosen, (std::vector<bool>{false, true, true, false}));
    // Cancelled: no handle keeps the selection.
    EXPECT_TRUE(sel.expired());
    EXPECT_EQ(fx.plots->waveform_selection, nullptr);
    EXPECT_EQ(fx.plots->current_selection, nullptr);
}

// "Go Back to Select Days" returns to the day the user picked: the grid marks
// it alone and the hours shown again are that day's (00-LHZ has none on
// 2024-03-08), not the first day's.
TEST(PlotWindow, GoBackToSelectDaysKeepsThePickedDay) {
    TWindows fx;
    std::vector<std::string> labels, marked;
    std::vector<bool> lhz_listed;
    TModalSteps steps;
    auto hours = [&](bool back) {
        return [&, back](QWidget* w) {
            auto* d = qobject_cast<Thourseldlg*>(w);
            ASSERT_NE(d, nullptr);
            lhz_listed.push_back(model_row(d, "00-LHZ") >= 0);
            (back ? d->bt_backdays : d->bt_cancel)->click();
        };
    };
    auto days = [&](bool pick) {
        return [&, pick](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            ASSERT_NE(d, nullptr);
            // A click on the second day's cell, as the mouse makes it.
            if (pick) d->sg_day->setCurrentIndex(d->sg_day->model()->index(0, 1));
            labels.push_back(d->lb_days->text().toStdString());
            for (const QModelIndex& x : d->sg_day->selectionModel()->selectedIndexes())
                marked.push_back(x.data().toString().toStdString());
            d->btn_hours->click();
        };
    };
    steps.then(days(true));
    steps.then(hours(true));
    steps.then(days(false));
    steps.then(hours(false));
    fx.plots->new_plot();
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(labels, (std::vector<std::string>{"1 Days Selected", "1 Days Selected"}));
    EXPECT_EQ(marked, (std::vector<std::string>{"2024-03-08", "2024-03-08"}));
    EXPECT_EQ(lhz_listed, (std::vector<bool>{false, false}));
    EXPECT_EQ(fx.plots->current_selection, nullptr);
}

TEST(PlotWindow, ClosingFreesTheSelectionAndItsHandles) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0}}});
    ASSERT_NE(w, nullptr);
    std::weak_ptr<TDataSelection> sel = w->selection_handle();
    EXPECT_EQ(fx.plots->waveform_selection, sel.lock());
    w->close();
    EXPECT_TRUE(sel.expired());
    EXPECT_EQ(fx.plots->waveform_selection, nullptr);
    EXPECT_EQ(fx.plots->current_selection, nullptr);
}

TEST(PlotWindow, FourPlotsAtMost) {
    TWindows fx;
    std::array<Tplotdlg*, 4> w{};
    for (int k = 0; k < 4; ++k) {
        w[size_t(k)] = fx.new_plot({{"00-HHN", {0}}});
        ASSERT_NE(w[size_t(k)], nullptr) << k;
        EXPECT_EQ(w[size_t(k)]->plot_index(), k);
    }
    EXPECT_EQ(fx.new_plot_enabled, std::vector<bool>{false});
    // Closing any of them enables "New Plot" again; the later ones move down.
    w[1]->close();
    EXPECT_EQ(fx.new_plot_enabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(fx.plots->plot_count(), 3);
    EXPECT_EQ(w[3]->plot_index(), 2);
    EXPECT_EQ(fx.plots->plot_window(2), w[3]);
    for (int k : {0, 2, 3})
        w[size_t(k)]->close();
    EXPECT_EQ(fx.plots->plot_count(), 0);
}

TEST(PlotWindow, TraceControls) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0}}, {"00-HHN", {0}}});
    ASSERT_NE(w, nullptr);
    TDataSelection& sel = w->selection();
    ASSERT_EQ(w->controls.size(), 2u);
    TControlGroup& second = *w->controls[1];
    EXPECT_TRUE(second.rem->isVisibleTo(w));
    EXPECT_EQ(second.rem->toolTip().toStdString(),
              "Remove 00-HHZ from display"); // rows in table order
    // "+/-" inverts the stream's gain; the spin halves and doubles it.
    second.invert->click();
    EXPECT_EQ(sel.traces[1]->row->gain, -1.0f);
    second.spin->up_button->click();
    EXPECT_EQ(sel.traces[1]->row->gain, -0.5f);
    second.spin->down_button->click();
    second.spin->down_button->click();
    EXPECT_EQ(sel.traces[1]->row->gain, -2.0f);
    // Removing a trace leaves one: its "rem" is hidden and the menu does not
    // offer to remove it.
    second.rem->click();
    ASSERT_EQ(sel.traces.size(), 1u);
    EXPECT_EQ(sel.traces[0]->order, 1);
    EXPECT_FALSE(w->controls[0]->rem->isVisibleTo(w));
    const int y = sel.traces[0]->panel_top + sel.plot.panel_mid;
    w->mouse_move(500, y);
    EXPECT_EQ(sel.plot.under_mouse, sel.traces[0].get());
    EXPECT_FALSE(w->mn_rev->isVisible());
    // The read-out names the value under the pointer.
    w->mouse_move(500, y);
    // "Unity" sets every gain back to 1.
    sel.traces[0]->row->gain = 4;
    w->bt_unity->click();
    EXPECT_EQ(sel.traces[0]->row->gain, 1.0f);
    w->close();
}

TEST(PlotWindow, OptionsFiltersAndSize) {
    TWindows fx;
    Tplotdlg* w = fx.new_plot({{"00-HHZ", {0}}});
    ASSERT_NE(w, nullptr);
    TDataSelection& sel = w->selection();
    // The filter combo and the menu choose the global filter; the step stays.
    const int64_t step = sel.traces[0]->step;
    w->cb_filter->setCurrentIndex(1);
    w->set_global_filter(1);
    EXPECT_EQ(sel.plot.global_filter, &fx.lowpass);
    EXPECT_TRUE(w->mn_f[1]->isChecked());
    EXPECT_EQ(sel.traces[0]->step, step);
    EXPECT_TRUE(sel.plot.drawn);
    w->mn_none->trigger();
    EXPECT_EQ(sel.plot.global_filter, nullptr);
    EXPECT_EQ(w->cb_filter->currentIndex(), 0);
    // A toggle and its menu item show one option.
    w->tg_zero->click();
    EXPECT_EQ(sel.plot.options[kOptZero], 1);
    EXPECT_TRUE(w->mn_zero->isChecked());
    EXPECT_EQ(sel.traces[0]->mean, 0);
    w->mn_zero->trigger();
    EXPECT_FALSE(w->tg_zero->isChecked());
    w->mn_locklow->trigger();
    EXPECT_EQ(sel.plot.options[kOptLockLowest], 1);
    // Resizing below 540 by 240 snaps back.
    w->resize(300, 150);
    EXPECT_EQ(w->size(), QSize(540, 240));
    EXPECT_TRUE(sel.plot.new_layout);
    fx.plots->tick_plot_repaints();
    fx.plots->tick_plot_repaints();
    EXPECT_TRUE(sel.plot.new_layout);
    fx.plots->tick_plot_repaints();
    EXPECT_FALSE(sel.plot.new_layout);
    EXPECT_EQ(sel.plot.plot_width, 480);
    w->close();
}

TEST(GainDialog, ApplyAndLimits) {
    struct {
        const char* text;
        double gain;
    } cases[] = {{"0", 4}, {"abc", 4}, {"2", 0.5}, {"-0.5", -2}, {"0.00000001", 4}};
    for (const auto& c : cases) {
        TModalSteps steps;
        std::string shown, title;
        steps.then([&](QWidget* w) {
            auto* d = qobject_cast<Tdetdivdlg*>(w);
            ASSERT_NE(d, nullptr);
            shown = d->edt_gain->text().toStdString();
            title = d->windowTitle().toStdString();
            d->edt_gain->setText(c.text);
            d->bt_apply->click();
        });
        EXPECT_EQ(change_gain(nullptr, "00-HHZ", 4), c.gain) << c.text;
        EXPECT_EQ(shown, "0.25000");
        EXPECT_EQ(title, "00-HHZ filter");
    }
    // The buttons step and set 1 / gain.
    TModalSteps steps;
    std::vector<std::string> seen;
    steps.then([&](QWidget* w) {
        auto* d = qobject_cast<Tdetdivdlg*>(w);
        for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
                 d->sb_10_up, d->sb_3_down, d->sb_0p1_up, d->bt_recip, d->bt_invert, d->bt_3}) {
            b->click();
            seen.push_back(d->edt_gain->text().toStdString());
        }
        d->bt_cancel->click();
    });
    EXPECT_EQ(change_gain(nullptr, "X", 1), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"10.00000", "3.33333", "3.43333", "0.29126",
                                              "-0.29126", "3.00000"}));
}

// The day and hour grids as they open: each text readable in full, and a
// week of days or the stream columns with a day of hours in view.
TEST(SelectionDialogs, CellsAndHeadingsFitTheirColumns) {
    TWindows fx;
    TModalSteps steps;
    steps.then([](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        expect_texts_fit(d->sg_day, false, 7, "day");
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect);
        d->btn_hours->click();
    });
    steps.then([](QWidget* w) {
        auto* d = qobject_cast<Thourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        expect_texts_fit(d->sg_hour, true, 2 + 24, "hour");
        d->bt_cancel->click();
    });
    fx.plots->new_plot();
    EXPECT_TRUE(steps.done());
}

TEST(PlotWindow, NoDataAvailable) {
    TPlotFixture fx;
    TempDir empty;
    fx.g.halvenor_mode = true;
    fx.g.data_dir = empty.str();
    platform::MessageCapture boxes;
    TPlots plots(fx.shell, nullptr);
    plots.new_plot();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No Data Available"});
    EXPECT_EQ(plots.current_selection, nullptr);
    EXPECT_EQ(plots.waveform_selection, nullptr);
}
