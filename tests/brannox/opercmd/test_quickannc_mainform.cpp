// The main window's part: the menu items open the two windows, the engine's
// hooks reach them, QuickView reopens with the status windows and stops when
// the program returns to the unregistered state.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

#include "brannox/app/broxmain.h"
#include "brannox/opercmd/annc.h"
#include "brannox/opercmd/quickview.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace {

class QuickAnncMainTest : public ::testing::Test {
  protected:
    TempProgramDir dir;
    platform::MessageCapture boxes;
    std::unique_ptr<Tmainform> w;
    // The settings and cache folders are pointed into the temporary directory before the main
    // window is built, so the test neither reads nor changes those of the person running it.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", dir.sub("cache").c_str(), 1);
        w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    }
};

} // namespace

TEST_F(QuickAnncMainTest, QuickViewRunsThroughTheHooksAndStopsWhenUnregistered) {
    // Channel 1 at gain 1; a reply of one second of it.
    w->s.global_programming_received[9] = 0x01;
    w->quickdlg->open_quickview();
    EXPECT_EQ(be16(w->d.quickview_request.data() + 4), 0x01);
    // A 12 byte head and one 52 byte entry: base time 1000, advance 1, one entry, mask 0x01. The
    // zeros left in the entry are channel index 0 with a flat trace of 0.
    std::vector<uint8_t> r(12 + 52, 0);
    put_be32(r.data(), 1000);
    put_be16(r.data() + 4, 1);
    put_be16(r.data() + 6, 1);
    put_be16(r.data() + 8, 0x01);
    std::copy(r.begin(), r.end(), w->d.quickview.begin());
    w->d.quickview_length = r.size();
    // Called directly, as the engine does once the reply lies in the buffer and its length is set.
    // The next request must then start at 1000 + 1 = 1001.
    w->engine->hooks.take_quickview_data();
    EXPECT_TRUE(w->quickdlg->isVisible());
    EXPECT_TRUE(w->menu_item("mn_quick")->isChecked());
    EXPECT_EQ(w->quickdlg->lb_dur->text(), "1 Seconds of data");
    EXPECT_EQ(be32(w->d.quickview_request.data()), 1001u);

    w->reset_unregistered_ui();
    EXPECT_TRUE(w->quickdlg->session.view.stopped());
    EXPECT_FALSE(w->quickdlg->isVisible());
    EXPECT_FALSE(w->menu_item("mn_quick")->isChecked());
    // A reply that arrives after the stop must not bring the window back.
    w->engine->hooks.take_quickview_data();
    EXPECT_FALSE(w->quickdlg->isVisible());
}

TEST_F(QuickAnncMainTest, QuickViewReopensWhenItsSectionSaidShowing) {
    w->s.global_programming_received[9] = 0x01;
    // The saved places are in the same order as the window names, so the index of "quick" is
    // looked up and no fixed position is assumed.
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i)
        if (std::string(kStatusWindowNames[i]) == "quick")
            w->settings.places.windows[i].showing = true;
    w->reopen_status_windows();
    EXPECT_FALSE(w->quickdlg->session.view.stopped());
    EXPECT_EQ(be16(w->d.quickview_request.data() + 4), 0x01);
}

TEST_F(QuickAnncMainTest, AnnouncementsReadThenShowAndAnswerTheShowingQuery) {
    // Before the first load the window is hidden, and the engine must be told so.
    EXPECT_FALSE(w->engine->hooks.window_showing(TWindow::announcements));
    w->engine->hooks.load_announcements();
    EXPECT_TRUE(w->anncdlg->isVisible());
    EXPECT_TRUE(w->engine->hooks.window_showing(TWindow::announcements));
    EXPECT_NE(w->menu_item("mn_annc"), nullptr);
    EXPECT_NE(w->menu_item("mn_quick"), nullptr);
}
