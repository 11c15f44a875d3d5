// "Transfer Status" over a real socket driven from the event loop: a day map
// from Mirva2's web server hands on to the day selection with the window
// gone, and Abort during a transfer that gets no answer leaves nothing
// pending.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>

#include "tessival/app/imGauge.h"
#include "tessival/app/ovtstat.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tests/mirva2/web/webkit.h"

using namespace tess;

namespace {

// Runs the event loop until `done` is called (bounded against a hang).
struct TLoop {
    QEventLoop loop;
    void run() {
        QTimer::singleShot(60000, &loop, [this] { loop.exit(1); });
        ASSERT_EQ(loop.exec(), 0) << "the event loop was not ended by the awaited event";
    }
    void done() { loop.exit(0); }
};

} // namespace

TEST(TransferStatus, ADayMapFromTheServerHandsOnToTheDaySelection) {
    TWebStationFixture web;
    TTestArchive archive;
    write_test_archive(web.archive, archive);
    web.start_web();
    web.build_map();
    TViewerGlobals g;
    g.device_mode = true;
    TRetrievalStation st;
    st.name = "STA_1";
    st.crell = "http://127.0.0.1:" + std::to_string(web.port());
    g.current_device_station = &st;
    QTimer callback;
    callback.setInterval(1);
    QObject::connect(&callback, &QTimer::timeout, [&] { run_deferred_action(g); });
    g.enable_callback_timer = [&](bool on) { on ? callback.start() : callback.stop(); };
    Tovtstatdlg dlg(g);
    TLoop loop;
    std::vector<std::string> trail;
    g.views.select_day = [&](int flag, TViewKind kind) {
        trail.push_back("select_day " + std::to_string(flag) + " " + std::to_string(int(kind)) +
                        (dlg.isVisible() ? " window shown" : " window hidden"));
        loop.done();
    };
    g.deferred_kind = 0;
    g.views.start_transfer(1, 1, "Reading Day List");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.gauge1->running());
    EXPECT_EQ(dlg.lb_func->text(), "Reading Day List");
    loop.run();
    web.stop_web();
    EXPECT_EQ(trail, (std::vector<std::string>{"select_day 1 0 window hidden"}));
    EXPECT_FALSE(dlg.gauge1->running());
    EXPECT_EQ(g.device_day_maps[0].days.size(), 6u);
    EXPECT_GT(g.device_day_maps[0].fetched, 0);
}

TEST(TransferStatus, AbortWhileTheServerIsSilentLeavesNothingPending) {
    // A listener that never answers: the connection opens, no reply comes.
    platform::Fd silent = platform::tcp_listen(platform::SockAddr{htonl(0x7F000001), 0});
    const uint16_t port = platform::local_address(silent).port;
    TViewerGlobals g;
    g.device_mode = true;
    TRetrievalStation st;
    st.name = "STA_1";
    st.crell = "http://127.0.0.1:" + std::to_string(port);
    g.current_device_station = &st;
    bool timer_on = false;
    g.enable_callback_timer = [&](bool on) { timer_on = on; };
    Tovtstatdlg dlg(g);
    TLoop loop;
    dlg.client().view.status = [&, old = dlg.client().view.status](const std::string& s) {
        old(s);
        if (s == "Connected") loop.done();
    };
    g.views.start_transfer(1, 1, "Reading Day List");
    loop.run();
    EXPECT_EQ(dlg.lb_stat->text(), "Connected");
    dlg.bt_abort->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.gauge1->running());
    EXPECT_TRUE(g.abort_flag);
    EXPECT_TRUE(g.retrieval_cancelled);
    EXPECT_FALSE(g.deferred_pending);
    EXPECT_FALSE(timer_on);
    EXPECT_FALSE(dlg.client().running());
    EXPECT_EQ(run_deferred_action(g), TDeferredCode::None);
}
