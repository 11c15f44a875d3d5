// The main window running a station against a simulated datalogger: its
// buttons, tab images, Overview page and closing.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <set>

#include "mirva2/app/conntab.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/overview.h"
#include "mirva2/core/webhooks.h"
#include "mirva2/web/webserver.h"
#include "platform/msgbox.h"

class MainForm : public AcquisitionBase {
  protected:
    MainForm() { install_web_hooks(); }
    std::unique_ptr<Tmainform> form;
    void open() {
        form = std::make_unique<Tmainform>(false);
        ui = form.get();
        form->show();
    }
    std::string changes_while_still(TStationRecord& s);
    ~MainForm() override {
        // The fixture stops what runs through the window, then the window goes.
        stop_all(*ui);
        run_until([] { return no_context(); }, 600);
        ui = &view;
    }
};

TEST_F(MainForm, StartRunsTheStationOnTheOverviewAndStopEndsIt) {
    // The datalogger's configuration names a web server port: the system's choice.
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) { c.web_ports[0] = 0xFFFF; });
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    open();
    platform::MessageCapture boxes;
    form->connection->conbt_start->click();
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(form->tab_disp->currentIndex(), kPageOverview);
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    run_until([&] { return form->overview->stat_msgs->count() > 5; }, 100);
    EXPECT_EQ(form->tab_image(0), 5); // running
    EXPECT_EQ(form->windowTitle(), "Mirva2 - Station XX-DEMO Data Port 1");
    TOverviewPage& o = *form->overview;
    EXPECT_GT(o.stat_msgs->count(), 5);
    EXPECT_TRUE(o.stat_msgs->item(o.stat_msgs->count() - 1)->text().contains("{"));
    run_until([&] { return !o.statlb_time->text().isEmpty(); }, 50);
    EXPECT_TRUE(o.statlb_time->text().startsWith("2026-01-01 00:"));
    EXPECT_EQ(o.ovmtr_clock->value(), 100);                     // the simulator's clock is locked
    run_until([&] { return !o.lb_tag->text().isEmpty(); }, 30); // the next second's poll
    EXPECT_EQ(o.lb_tag->text(), "610123");
    EXPECT_EQ(o.lb_ser->text(), "0000061000001234");
    EXPECT_FALSE(form->bt_remove->isEnabled());
    // The library's statistics reach the page: once a minute has been
    // summed, the grid's minute row counts the packets received.
    auto cell = [&](int row, int column) { return o.ovgrd_acc->item(row, column)->text(); };
    ASSERT_TRUE(run_until([&] { return !cell(1, 7).isEmpty(); }, 900));
    EXPECT_GT(cell(1, 7).toInt(), 0);
    EXPECT_EQ(cell(1, 1), "0"); // no gaps
    EXPECT_EQ(o.statlb_dgaps->text(), "0");
    EXPECT_NE(o.statlb_latency->text(), "???");
    EXPECT_EQ(o.statlb_tc->text(), "Time Connected:");
    // Connected since the running state began, under the minute the grid waited for.
    const QString connected = o.statlb_timecon->text();
    EXPECT_TRUE(connected.endsWith("s") && connected != "0s" && !connected.contains("m"))
        << connected.toStdString();

    // Closing is refused while the station runs.
    QCloseEvent refuse;
    QApplication::sendEvent(form.get(), &refuse);
    EXPECT_FALSE(refuse.isAccepted());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Station DEMO_1 is active"});
    EXPECT_EQ(form->tab_disp->currentIndex(), kPageConnection);
    EXPECT_TRUE(form->connection->conbt_stop->isVisible());
    EXPECT_FALSE(form->connection->congrp_reg->isEnabled());
    // The page names the running web server's port; the datalogger offers no DSS.
    const TStationRecord& s = *globals().table.at(0);
    ASSERT_TRUE(s.web_context);
    EXPECT_EQ(form->connection->conlb_webport->text().toStdString(),
              "Web Server Port: " + std::to_string(s.web_context->web_port));
    EXPECT_EQ(form->connection->conlb_dssport->text(), "");

    form->connection->conbt_stop->click();
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));
    EXPECT_EQ(form->connection->conlb_webport->text(), "");
    EXPECT_TRUE(sim_saw(sim, 18));
    EXPECT_EQ(form->tab_image(0), 0);
    tick();
    EXPECT_TRUE(form->bt_remove->isEnabled());

    // Now it closes and writes the station list back.
    QCloseEvent accept;
    QApplication::sendEvent(form.get(), &accept);
    EXPECT_TRUE(accept.isAccepted());
    EXPECT_EQ(globals().table.count, 0);
    EXPECT_EQ(
        platform::TIniFile(dir.file("stations.ini")).read_string("Mirva2_Stations", "name_0", ""),
        "DEMO_1");
}

namespace {

// Records every event that reaches the watched widgets, in order.
class EventTrail : public QObject {
  public:
    struct Entry {
        QObject* target;
        QEvent::Type type;
    };
    std::vector<Entry> entries;
    void watch(QWidget* w) { w->installEventFilter(this); }
    int count(QObject* target, QEvent::Type type) const {
        int n = 0;
        for (const Entry& e : entries)
            n += e.target == target && e.type == type;
        return n;
    }

  protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        entries.push_back({target, e->type()});
        return false;
    }
};

// What every label of a page shows and how.
std::vector<std::pair<std::string, std::string>> label_looks(QWidget& page) {
    std::vector<std::pair<std::string, std::string>> out;
    for (QLabel* l : page.findChildren<QLabel*>())
        out.emplace_back(l->text().toStdString(), l->styleSheet().toStdString());
    return out;
}

} // namespace

TEST_F(MainForm, PaintingTheOverviewOnlyDraws) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    open();
    form->connection->conbt_start->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    TOverviewPage& o = *form->overview;
    ASSERT_TRUE(run_until([&] { return o.ovmtr_clock->value() == 100; }, 100));
    // The phase offset follows the status as it arrives, painted or not.
    EXPECT_EQ(o.ovlb_offset->text(),
              QString::number(v610sim::kHealthyClockPhaseUs) + QChar(0xB5) + "s");

    EventTrail trail;
    for (QWidget* w : std::initializer_list<QWidget*>{o.ovpb_phase, o.ovpb_1, o.ovlb_offset})
        trail.watch(w);
    // Drawing the page and its boxes leaves every label as it was, and the
    // label beside the phase mark gets nothing but its own paint.
    const auto before = label_looks(o);
    o.ovpb_phase->repaint();
    o.ovpb_1->repaint();
    QPixmap image(o.size());
    o.render(&image);
    EXPECT_EQ(label_looks(o), before);
    for (const EventTrail::Entry& e : trail.entries) {
        if (e.target == o.ovlb_offset) {
            EXPECT_EQ(e.type, QEvent::Paint) << "the offset label got event " << int(e.type);
        }
    }

    // One update of the phase box is followed by a few paints, then by
    // none: the page settles instead of asking for the next paint.
    trail.entries.clear();
    o.ovpb_phase->update();
    bool settled = false;
    for (int pass = 0; pass < 50 && !settled; ++pass) {
        const size_t seen = trail.entries.size();
        QCoreApplication::processEvents();
        settled = pass > 0 && trail.entries.size() == seen;
    }
    EXPECT_TRUE(settled);
    EXPECT_GE(trail.count(o.ovpb_phase, QEvent::Paint), 1);
    EXPECT_LE(trail.count(o.ovpb_phase, QEvent::Paint), 3);
    EXPECT_LE(trail.count(o.ovlb_offset, QEvent::Paint), 3);
}

namespace {

// What the Overview shows of a station comes from these; while they stay as
// they are, the page has nothing new to show.
struct ShownState {
    lib610::TOperatingStatistics statistics;
    std::array<std::array<uint8_t, 484>, kConfigTypes> config;
    std::array<std::array<uint8_t, kStatusCopySize>, kStatusTypes> status;
    uint32_t data_time, message;
    int32_t data_microseconds;
    uint8_t state;
    bool operator==(const ShownState&) const = default;
};

ShownState shown_state(TStationRecord& s) {
    std::lock_guard<std::recursive_mutex> lock(s.station_lock);
    return {s.statistics_raw,   s.config_copy,          s.status_copy,
            s.newest_data_time, s.newest_message_filed, s.newest_data_microseconds,
            s.library_state};
}

bool changes_a_widget(QEvent::Type t) {
    switch (t) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::LayoutRequest:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

// A widget by its class and name, with its parents' names up to the first
// the window names itself (Qt's own parts, a scroll area's viewport say,
// tell nothing alone).
std::string widget_path(const QObject* o) {
    std::string path =
        std::string(o->metaObject()->className()) + " " + o->objectName().toStdString();
    for (const QObject* p = o->parent(); p && o->objectName().startsWith("qt_"); p = p->parent()) {
        path = p->objectName().toStdString() + "/" + path;
        if (!p->objectName().isEmpty() && !p->objectName().startsWith("qt_")) break;
    }
    return path;
}

// Each widget the trail shows changed or repainted, once, with the event.
std::string changed_widgets(const EventTrail& trail, QObject* only) {
    std::set<std::string> seen;
    for (const EventTrail::Entry& e : trail.entries)
        if ((!only || e.target == only) && changes_a_widget(e.type))
            seen.insert(widget_path(e.target) + ": " + std::to_string(int(e.type)));
    std::string out;
    for (const std::string& line : seen)
        out += line + "\n";
    return out;
}

} // namespace

// The clocks stand still, so the station's state does too, and the window's
// ticks deliver it again: the second's refresh, a status and the latest data
// time, each as it was. What the shown page changed on those ticks.
std::string MainForm::changes_while_still(TStationRecord& s) {
    auto still_tick = [&] {
        {
            std::lock_guard<std::recursive_mutex> lock(s.station_lock);
            s.page_refresh = s.status_news = s.data_time_news = true;
        }
        timer100ms_tick(*ui);
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 10; ++i)
        still_tick(); // what was under way when the clocks stopped
    EventTrail trail;
    trail.watch(form.get());
    for (QWidget* w : form->findChildren<QWidget*>())
        trail.watch(w);
    const ShownState before = shown_state(s);
    for (int i = 0; i < 30; ++i)
        still_tick();
    if (!(shown_state(s) == before)) return "the station's state moved while the clocks stood";
    return changed_widgets(trail, nullptr);
}

TEST_F(MainForm, TheRunningOverviewRepaintsOnlyWhatChanged) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    open();
    form->connection->conbt_start->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    TOverviewPage& o = *form->overview;
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            tick();
            QCoreApplication::processEvents();
        }
    };
    // Past the first status, the tag (the second's poll) and the data time.
    ASSERT_TRUE(run_until([&] { return o.ovmtr_clock->value() == 100; }, 100));
    ticks(30);
    ASSERT_FALSE(o.lb_tag->text().isEmpty());
    ASSERT_FALSE(o.statlb_time->text().isEmpty());

    EventTrail trail;
    trail.watch(form.get());
    for (QWidget* w : form->findChildren<QWidget*>())
        trail.watch(w);

    // While the station runs, the time connected and the latest data move
    // each second; the buttons and tabs do not, and are left as drawn.
    ticks(50);
    ASSERT_NE(trail.count(o.statlb_timecon, QEvent::Paint), 0);
    std::vector<QWidget*> still;
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
        if (b->isVisible()) still.push_back(b);
    for (QTabBar* t : form->findChildren<QTabBar*>())
        if (t->isVisible()) still.push_back(t);
    ASSERT_GE(still.size(), 6u);
    for (QWidget* w : still)
        EXPECT_EQ(changed_widgets(trail, w), "");

    EXPECT_EQ(changes_while_still(*globals().table.at(0)), "");
}

TEST_F(MainForm, EveryStationPageRepaintsOnlyWhatChanged) {
    v610sim::Simulator& sim = add_sim();
    ASSERT_EQ(add_sim_station("DEMO_1", sim), 0);
    open();
    form->connection->conbt_start->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    ASSERT_TRUE(run_until([&] { return form->overview->ovmtr_clock->value() == 100; }, 100));
    for (int i = 0; i < 30; ++i) {
        tick();
        QCoreApplication::processEvents();
    }
    TStationRecord& s = *globals().table.at(0);
    const struct {
        int page;
        const char* name;
    } pages[] = {{kPageConnection, "Connection"},
                 {kPageClock, "Clock"},
                 {kPageConfiguration, "Configuration"},
                 {kPageMiscStatus, "Misc. Status"},
                 {kPageInterface, "Interface"},
                 {kPageData, "Data"},
                 {kPageSeed, "Seed"},
                 {kPageEnvProc, "EnvProc"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        form->show_page(p.page);
        // The page's first fill and whatever it asked of the station.
        for (int i = 0; i < 30; ++i) {
            tick();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(changes_while_still(s), "");
    }
}

TEST_F(MainForm, StartAllButtonStartsEveryStation) {
    ASSERT_EQ(add_sim_station("ABC_1", add_sim()), 0);
    ASSERT_EQ(add_sim_station("DEF_1", add_sim()), 1);
    open();
    form->bt_regall->click();
    ASSERT_TRUE(run_until([&] { return handled(0) == 10 && handled(1) == 10; }, 900));
    EXPECT_EQ(form->tab_image(0), 5);
    EXPECT_EQ(form->tab_image(1), 5);
    form->show_page(kPageConnection);
    EXPECT_TRUE(form->connection->conbt_stop->isVisible());
    form->connection->conedt_hiber->setText("12");
    form->bt_deregall->click();
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));
    // The page follows the ended station and keeps what was typed.
    EXPECT_TRUE(form->connection->conbt_start->isVisible());
    EXPECT_FALSE(form->connection->conbt_stop->isVisible());
    EXPECT_TRUE(form->connection->congrp_reg->isEnabled());
    EXPECT_EQ(form->connection->conedt_hiber->text(), "12");
}
