// The log viewers in device mode as a person uses them: each kind's menu item
// runs the day selection over the device's day map, and the window fills
// with the log lines Mirva2's web server lists for the picked days. Those
// lines are checked against curl's listing of each day, decoded here. More
// Messages windows take lines in the newest one only, and a window closed
// while its transfer runs frees its selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include "tessival/app/logviewdlg.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tests/tessival/device/dayarchive.h"
#include "tests/tessival/shell/logview_lines.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

using Lines = std::vector<std::string>;

// XML's five entities and decimal references, written out again here so
// the client's decoder is not checked against itself.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t semi = s[i] == '&' ? s.find(';', i) : std::string::npos;
        if (semi == std::string::npos) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#')
            out += char(std::stoi(name.substr(1)));
        else
            out += '&' + name + ';';
        i = semi;
    }
    return out;
}

// curl's listing of each day from 2008-08-03 to 05, the <msg> elements decoded.
Lines curl_lines(uint16_t port, const std::string& type) {
    Lines out;
    for (const char* day : {"2008-08-03", "2008-08-04", "2008-08-05"}) {
        const TCurlResult r =
            run_curl({"http://127.0.0.1:" + std::to_string(port) +
                      "/orvanta.xml?req=log&type=" + type + "&beg=" + day + "&end=" + day});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        for (size_t at = r.body.find("<msg>"); at != std::string::npos;
             at = r.body.find("<msg>", at)) {
            const size_t end = r.body.find("</msg>", at);
            out.push_back(unescape(r.body.substr(at + 5, end - at - 5)));
            at = end;
        }
    }
    return out;
}

// Tessival in device mode on a station whose storage device serves the log
// archive; the trail records each end of a log transfer.
struct TDeviceLogs {
    TWebStationFixture web;
    TProgramDir dir;
    TRetrievalStation station;
    std::unique_ptr<Tmainform> form;
    std::unique_ptr<TPlots> plots;
    TLogViewers* logs = nullptr;
    ModalDriver driver;
    QEventLoop loop;
    Lines trail;
    TDeviceLogs() {
        write_log_archive(web.archive);
        web.start_web();
        web.build_map();
        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        TViewerGlobals& g = form->g;
        g.halvenor_mode = g.dataset_mode = false;
        g.device_mode = true;
        g.library_name = "MYLIB";
        station.name = "LOGS_1";
        station.limit = 30;
        station.crell = "http://127.0.0.1:" + std::to_string(web.port());
        g.current_device_station = &station;
        plots = attach_plots(*form);
        logs = plots->findChild<TLogViewers*>("log_viewers");
        auto& c = form->ovtstatdlg->client().callers;
        c.show_log_viewer = [this, shown = c.show_log_viewer](int view_kind) {
            shown(view_kind);
            trail.push_back("shown " + std::to_string(view_kind));
            loop.exit(0);
        };
        form->update_title();
    }
    ~TDeviceLogs() { web.stop_web(); }
    // The kind's menu item with every listed day picked; returns once the
    // transfer has ended.
    void open(const char* item) {
        driver.then([](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->btn_hours->text(), "Show");
            d->sg_day->selectAll();
            d->btn_hours->click();
        });
        form->menu_item(item)->trigger();
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, [this] { loop.exit(1); });
        bound.start(60000);
        ASSERT_EQ(loop.exec(), 0) << "the log transfer did not end";
    }
};

} // namespace

TEST(DeviceLogViewers, EachKindListsTheServersLinesOfThePickedDays) {
    TDeviceLogs fx;
    struct {
        const char* item;
        TLogKind kind;
        const char* type;
        const char* caption;
    } cases[] = {
        {"mn_messages", TLogKind::messages, "MSG", "Message Log"},
        {"mn_timinglog", TLogKind::timing, "TIM", "Timing Log"},
        {"mn_calibrations", TLogKind::calibrations, "CAL", "Calibration Log"},
        {"mn_events", TLogKind::events, "DET", "Event Log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = fx.form->menu_item(c.item);
        ASSERT_TRUE(item->isEnabled());
        fx.open(c.item);
        TLogViewer* w = fx.logs->newest(c.kind);
        ASSERT_NE(w, nullptr);
        const Lines expected = curl_lines(fx.web.port(), c.type);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(lines_of(*w), expected);
        EXPECT_EQ(shown_lines(*w), expected);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle().toStdString(), c.caption);
        EXPECT_TRUE(w->lb_fnum->text().isEmpty());
        EXPECT_FALSE(w->bt_prev->isVisible());
        EXPECT_FALSE(w->tab_strip->isVisible());
        EXPECT_TRUE(w->mn_back->isVisible());
    }
    // The markup the station wrote comes back as it was packed.
    const Lines m = lines_of(*fx.logs->newest(TLogKind::messages));
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], "2008-08-03 00:00:07 abc & def");
    EXPECT_EQ(m[2], "2008-08-03 00:10:00 Clock \"locked\" isn't 'free'");
    EXPECT_EQ(m[3].substr(20, 10), "&<>\"'&<>\"'");
    EXPECT_EQ(m[3].size(), 220u);
    EXPECT_EQ(m[4], "2008-08-05 01:00:00 last 'day' & <done>");
    EXPECT_TRUE(fx.driver.done());
}

TEST(DeviceLogViewers, LinesGoToTheNewestWindowOfTheKind) {
    TDeviceLogs fx;
    const Lines expected = curl_lines(fx.web.port(), "MSG");
    for (int k = 1; k <= 3; ++k)
        fx.open("mn_messages");
    ASSERT_EQ(fx.logs->count(TLogKind::messages), 3);
    // Each window took its own transfer's lines and no other's.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(lines_of(*fx.logs->window(TLogKind::messages, k)), expected) << k;
    // With the first closed, a line goes to the newest of the other two.
    TLogViewer* second = fx.logs->window(TLogKind::messages, 1);
    TLogViewer* third = fx.logs->window(TLogKind::messages, 2);
    fx.logs->window(TLogKind::messages, 0)->close();
    fx.form->ovtstatdlg->client().callers.log_line(int(TViewKind::Messages), "late");
    EXPECT_EQ(lines_of(*second), expected);
    Lines with_late = expected;
    with_late.push_back("late");
    EXPECT_EQ(lines_of(*third), with_late);
    EXPECT_EQ(fx.trail, Lines(3, "shown 2"));
}

TEST(DeviceLogViewers, AWindowClosedDuringItsTransferFreesItsSelection) {
    TDeviceLogs fx;
    std::weak_ptr<const TDataSelection> freed;
    auto& c = fx.form->ovtstatdlg->client().callers;
    const auto wired = c.log_line;
    // The window goes at its first line; the transfer's later days follow.
    c.log_line = [&fx, &freed, add = wired](int view_kind, const std::string& line) {
        TLogViewer* w = fx.logs->newest(TLogKind::messages);
        if (w && freed.expired()) {
            freed = w->selection_ref();
            w->close();
        }
        add(view_kind, line);
    };
    fx.open("mn_messages");
    EXPECT_EQ(fx.trail, Lines{"shown 2"});
    EXPECT_EQ(fx.logs->count(TLogKind::messages), 0);
    EXPECT_TRUE(freed.expired());
    EXPECT_EQ(fx.form->g.selection, nullptr);
    // The next window reads its own days.
    c.log_line = wired;
    fx.open("mn_messages");
    EXPECT_EQ(lines_of(*fx.logs->newest(TLogKind::messages)), curl_lines(fx.web.port(), "MSG"));
}
