// The QuickView and announcements windows offscreen, over the real engine
// and the simulated datalogger: what a person sees after the replies.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <cstring>

#include "brannox/opercmd/annc.h"
#include "brannox/opercmd/quickview.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Hands the engine's replies to the two windows under test. start_dialogs() sets both pointers
// before any request is queued, and the showing query is answered for the announcements window
// alone.
class DialogHooks : public TEngineHooks {
  public:
    Tquickdlg* quick = nullptr;
    Tanncdlg* annc = nullptr;
    void take_quickview_data() override { quick->take_quickview_data(); }
    void load_announcements() override { annc->load_announcements(); }
    bool window_showing(TWindow w) override {
        return w == TWindow::announcements && annc && annc->isVisible();
    }
};

class QuickAnncDialogTest : public SimEditorTest {
  protected:
    DialogHooks dhooks;
    TWindowPlaces places;
    std::vector<bool> menu_checks;
    std::unique_ptr<Tquickdlg> quick;
    std::unique_ptr<Tanncdlg> annc;

    void SetUp() override {
        SimEditorTest::SetUp();
        custom_hooks = &dhooks;
    }
    // The windows were built with references to the engine and the fixture's globals, so they are
    // destroyed before the base class takes those down.
    void TearDown() override {
        quick.reset();
        annc.reset();
        SimEditorTest::TearDown();
    }
    // Channels 1-3 at gain 1, 4-6 at gain 0.
    void start_dialogs() {
        // The gains are packed two bits to a channel from the lowest bit up: 0x0015 is binary 01
        // 01 01, which gives channels 1 to 3 gain 1 and leaves 0 for channels 4 to 6.
        start(v610sim::Model::V610, {"global 8 0015"});
        s.station_id = "SIMST";
        // All six channels are remembered as checked, although only three have a gain. This lets
        // the first test see the mask cut from 0x3F to 0x07, both in the request and in the
        // remembered map.
        places.quick_map = 0x3F;
        quick = std::make_unique<Tquickdlg>(s, d, *e, &places,
                                            [this](bool on) { menu_checks.push_back(on); });
        annc = std::make_unique<Tanncdlg>(s, d, *e);
        dhooks.quick = quick.get();
        dhooks.annc = annc.get();
    }
};

} // namespace

TEST_F(QuickAnncDialogTest, QuickViewShowsWithTheFirstReplyAndCountsSeconds) {
    start_dialogs();
    quick->toggle();
    EXPECT_FALSE(quick->isVisible()); // the first reply shows it
    // Only channels with a gain are offered, checked by the remembered mask.
    EXPECT_TRUE(quick->ch[0]->isEnabled() && quick->ch[0]->isChecked());
    EXPECT_FALSE(quick->ch[3]->isEnabled() || quick->ch[3]->isChecked());
    // The channel mask is the big-endian word at byte 4 of the request, after the four byte time.
    EXPECT_EQ(be16(d.quickview_request.data() + 4), 0x07);
    ASSERT_TRUE(run_until([&] { return quick->session.view.trace(0).count >= 5; }, 30));
    EXPECT_TRUE(quick->isVisible());
    EXPECT_EQ(quick->windowTitle(), "SIMST QuickView");
    EXPECT_EQ(menu_checks, std::vector<bool>{true});
    EXPECT_TRUE(quick->lb_dur->text().endsWith(" Seconds of data"))
        << quick->lb_dur->text().toStdString();
    EXPECT_EQ(quick->lb_dur->accessibleDescription(), quick->lb_dur->text());
    EXPECT_EQ(quick->session.view.laid_count(), 3);
    EXPECT_EQ(places.quick_map, 0x07);
    quick->grab(); // paints the plot from what is held

    // "Close" stops the exchange: the last reply is ignored and nothing follows.
    quick->bt_close->click();
    EXPECT_FALSE(quick->isVisible());
    EXPECT_EQ(menu_checks.back(), false);
    // Lets a request that was already out at the close come to its end, so that the count taken
    // next is final and any later request with code 95 is a new one.
    settle();
    size_t asked = 0;
    for (const auto& l : sim->request_log())
        if (l.code == 95) ++asked;
    ASSERT_FALSE(run_until(
        [&] {
            size_t n = 0;
            for (const auto& l : sim->request_log())
                if (l.code == 95) ++n;
            return n > asked;
        },
        4));
    EXPECT_FALSE(quick->isVisible());
}

TEST_F(QuickAnncDialogTest, WithNoChannelCheckedTheLabelAsksForOne) {
    start_dialogs();
    // The window was built while the map was 0x3F, so the remembered map and the session's own
    // mask are both cleared before it is opened.
    places.quick_map = 0;
    quick->session.mask = 0;
    quick->open_quickview();
    EXPECT_EQ(quick->lb_dur->text(), "Please select a channel");
    EXPECT_EQ(be16(d.quickview_request.data() + 4), 0);
}

TEST_F(QuickAnncDialogTest, AnnouncementsApplyWritesThePackedRecordAndHides) {
    start_dialogs();
    // Asks the datalogger for its announcement record. The window is not opened by the test: it
    // shows when the reply reaches load_announcements().
    ASSERT_TRUE(e->queue_subcommand(1, 104));
    settle();
    ASSERT_TRUE(annc->isVisible());
    EXPECT_EQ(annc->windowTitle(), "SIMST Announcements");
    EXPECT_EQ(annc->tabs->currentIndex(), 0);
    annc->ed_ip->setText("10.7.0.1");
    annc->ed_port->setText("2254");
    // The window has one set of edit fields for all tabs. Changing the tab keeps what was typed
    // for the first one and loads the third, which is still empty, hence the empty address checked
    // next.
    annc->tabs->setCurrentIndex(2);
    EXPECT_EQ(annc->ed_ip->text(), "");
    annc->ed_ip->setText("10.7.0.3");
    // A router address that does not parse makes Apply stop with a message and leave the window
    // open, so what was typed can be corrected. The empty router set afterwards is accepted.
    annc->ed_router->setText("10.7.0.x");
    annc->bt_apply->click();
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Bad Router Address, Cancelled"});
    EXPECT_TRUE(annc->isVisible());
    annc->ed_router->setText("");
    annc->bt_stopall->click();
    EXPECT_TRUE(annc->cb_stop->isChecked());
    annc->bt_apply->click();
    EXPECT_FALSE(annc->isVisible());
    settle();
    EXPECT_TRUE(logged("Announcements sent to V610"));
    const std::vector<uint8_t> held = sim->record("announce");
    // The size is asserted first because the checks below read at fixed offsets. 104 bytes are an
    // 8 byte head and room for six entries of 16 bytes.
    ASSERT_EQ(held.size(), 104u);
    // Tabs 1 and 3 were filled, and the record counts two entries stored one after the other. The
    // first entry's port is at 8 + 14 = 22.
    EXPECT_EQ(be16(held.data() + 4), 2);
    EXPECT_EQ(be16(held.data() + 8 + 14), 2254);
    // "Stop all" was clicked with the third tab in front, yet the flag 0x0100 must be set in both
    // stored entries: in the words at 8 + 12 = 20 and 8 + 16 + 12 = 36.
    for (size_t t = 0; t < 2; ++t)
        EXPECT_EQ(be16(held.data() + 8 + 16 * t + 12) & 0x0100, 0x0100) << t;
}
