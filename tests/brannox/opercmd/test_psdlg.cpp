// The CNP message window and the SMU parameter editor driven as a person
// would on the offscreen platform, over the real engine and the simulated
// datalogger with its power unit: the captions, the "Please Wait" window's
// steps, "Defaults" and "Send" (what the unit then holds), Cancel, the
// labels' "Off" rule, and the file names offered.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <utility>

#include "brannox/config/xmlsections.h"
#include "brannox/opercmd/cnpdlg.h"
#include "brannox/opercmd/psdlg.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

// Routes reply 173 as the main window does.
class CnpWindowHooks : public TEngineHooks {
  public:
    // Null until start_with() has built the windows, and cleared again in TearDown() before they
    // are destroyed. While it is null, window_showing() answers false for every window.
    TCnpWindows* w = nullptr;
    // The engine asks through this whether a window is up. The three windows of the SMU and CNP
    // exchanges are answered from the real objects and any other window counts as not showing.
    bool window_showing(TWindow win) override {
        if (!w) return false;
        if (win == TWindow::smu_dialog_waiting) return w->smu_waiting();
        if (win == TWindow::cnp_message) return w->cnp_message_showing();
        if (win == TWindow::smu_please_wait) return w->smu_please_wait_showing();
        return false;
    }
    void handle_smu_reply(int length) override { w->handle_smu_reply(length); }
    void show_cnp_reply(int length) override { w->show_cnp_reply(length); }
    void hide_smu_please_wait() override { w->hide_smu_please_wait(); }
};

struct Offer {
    std::string title, dir, name;
    bool save;
};

// Holds the real windows over the simulated unit and records what a person would have seen: the
// files offered and the wait texts. A test calls start_with(), then starts a sequence, then run()
// once for each phase that ends in the event loop.
class CnpWindowsTest : public SimEditorTest {
  protected:
    CnpWindowHooks whooks;
    std::unique_ptr<TCnpWindows> wins;
    QWidget parent;
    std::vector<Offer> offers;
    std::string answer_save;
    // The wait texts shown, in order.
    std::vector<std::string> waits;

    // The hooks and the simulator's settings are put in place before start(). The unit's own tag
    // stays 7 while property_tag varies, so a test can tell which of the two the offered file name
    // follows.
    void start_with(int version, uint32_t property_tag = 7) {
        custom_hooks = &whooks;
        configure_sim = [=](v610sim::SimConfig& c) {
            c.smu = true;
            c.smu_version = uint8_t(version);
            c.smu_tag_id = 7;
            c.property_tag = property_tag;
        };
        start();
        s.station_id = "SIMST";
        s.station_dir = dir.string();
        wins = std::make_unique<TCnpWindows>(*e, &parent);
        whooks.w = wins.get();
        // Stands in for the file dialog, which would otherwise block the test. Each offer is
        // recorded; a save is answered with answer_save, and a load with an empty name, as when
        // nothing is chosen.
        wins->psdlg->choose_file = [this](const std::string& title, const std::string& folder,
                                          const std::string& name, bool save) {
            offers.push_back({title, folder, name, save});
            return save ? answer_save : std::string();
        };
    }
    // The filter goes first, since it is installed on the editor. The hooks' pointer is cleared
    // before the windows are destroyed, so that a late question from the engine is answered false
    // and does not reach a dead object.
    void TearDown() override {
        shown_filter.reset();
        whooks.w = nullptr;
        wins.reset();
        SimEditorTest::TearDown();
    }
    // Runs the engine until idle, noting each wait text shown, then what
    // the replies left for the event loop (the editor, the XML offer).
    void run() {
        std::string last;
        ASSERT_TRUE(run_until(
            [&] {
                // A hidden window counts as an empty text. A text is noted only when it differs
                // from the last poll, so a step that stays up over many polls is listed once,
                // while one that is hidden and shown again is listed twice.
                const std::string t = wins->smu_please_wait_showing()
                                          ? wins->smuwaitdlg->lb_wait->text().toStdString()
                                          : "";
                if (t != last && !t.empty()) waits.push_back(t);
                last = t;
                return idle();
            },
            60));
        QApplication::processEvents();
    }
    // Runs `step` once the modal editor shows; still open after it, it is
    // cancelled so that a failing test cannot hang.
    void when_shown(std::function<void(Tpsdlg*)> step) {
        Tpsdlg* p = wins->psdlg;
        shown_filter = std::make_unique<ShowFilter>([p, step] {
            // The Show event arrives while the dialog is still being opened. The zero timer puts
            // the step off until the event loop next runs, which for a modal dialog is its own
            // loop, so the clicks act on a dialog that is fully up and can be closed.
            QTimer::singleShot(0, p, [p, step] {
                step(p);
                if (p->isVisible()) p->reject();
            });
        });
        p->installEventFilter(shown_filter.get());
    }
    // Calls `on_show` at the window's next Show event.
    class ShowFilter : public QObject {
      public:
        explicit ShowFilter(std::function<void()> f) : f_(std::move(f)) {}
        bool eventFilter(QObject*, QEvent* ev) override {
            // The callback is taken out of f_ before it runs, so a second Show event, even one
            // raised during the call, does nothing. Returning false below lets the dialog handle
            // the event as usual.
            if (ev->type() == QEvent::Show && f_) std::exchange(f_, nullptr)();
            return false;
        }

      private:
        std::function<void()> f_;
    };
    // Owned here because Qt does not take ownership of an event filter. Destroying the filter also
    // removes it from the dialog, so a second when_shown() replaces the first.
    std::unique_ptr<ShowFilter> shown_filter;
    // Joins the two default blocks for a version, the first followed by the second, which is the
    // layout that smu_blocks() is compared with.
    std::vector<uint8_t> defaults_held(int version) const {
        const auto [a, b] = smu_defaults(uint8_t(version));
        std::vector<uint8_t> v(a.begin(), a.end());
        v.insert(v.end(), b.begin(), b.end());
        return v;
    }
};

TEST_F(CnpWindowsTest, DefaultsSentOnBothVersions) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // The second pass needs a new simulator, so the fixture is torn down and set up by hand
        // within the one test. The offers and waits are members that neither step empties, and
        // leftovers from version 1 would spoil the counts.
        if (sim) {
            TearDown();
            SetUp();
            offers.clear();
            waits.clear();
        }
        start_with(version);
        // Names a file that is not there, so accepting the XML offer ends in the "does not exist"
        // message checked at the end and nothing is written.
        answer_save = (dir / "missing.xml").string();
        bool shown = false;
        when_shown([&](Tpsdlg* p) {
            shown = true;
            EXPECT_EQ(p->windowTitle().toStdString(), "SIMST SMU Parameters for TAGID 7");
            // isVisibleTo() asks about the control itself, relative to the dialog. The auto
            // equalize control is offered for version 2 and hidden for version 1, where its label
            // reads "Off" even after the defaults are loaded.
            EXPECT_EQ(p->sb_autoeq->isVisibleTo(p), version > 1);
            EXPECT_EQ(p->lb_on[0]->text().toStdString(), "50%");
            EXPECT_EQ(p->lb_off[0]->text().toStdString(), "30%");
            EXPECT_FALSE(wins->smu_please_wait_showing());
            p->DefaultsBtn->click();
            EXPECT_EQ(p->sb_amphours->value(), 73);
            EXPECT_EQ(p->lb_on[7]->text().toStdString(), "90%");
            EXPECT_EQ(p->lb_mininp->text().toStdString(), "12.0");
            EXPECT_EQ(p->lb_autoeq->text().toStdString(), version > 1 ? "30" : "Off");
            p->OKBtn->click();
        });
        // Two runs are needed. The first reads the unit and opens the editor from the event loop,
        // where the step above clicks OK; the second carries the writes that OK queued and then
        // the XML offer.
        wins->start_smu_sequence();
        run();
        ASSERT_TRUE(shown);
        run();
        // Three steps of reading and two of writing, with one more dot for each step, and the dots
        // start again at one when the writing begins.
        EXPECT_EQ(waits, (std::vector<std::string>{"Reading from SMU.", "Reading from SMU..",
                                                   "Reading from SMU...", "Writing to SMU.",
                                                   "Writing to SMU.."}));
        EXPECT_FALSE(wins->smu_please_wait_showing());
        EXPECT_EQ(sim->smu_blocks(), defaults_held(version));
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(offers[0].title, "Update XML Configuration File");
        EXPECT_EQ(offers[0].name, "0007.xml");
        EXPECT_EQ(offers[0].dir, dir.string());
        EXPECT_EQ(boxes->texts().back(),
                  "XML File \"" + answer_save + "\" does not exist, not written");
    }
}

TEST_F(CnpWindowsTest, CancelWritesNothingAndEqualThresholdsReadOff) {
    // A property tag above the five digit range: 123456 is offered as 99999.xml, whereas tag 7 in
    // the test above gives 0007.xml, padded to four digits.
    start_with(2, 123456);
    const auto before = sim->smu_blocks();
    when_shown([](Tpsdlg* p) {
        // Setting the off threshold equal to the on threshold leaves no span between them, and
        // both labels then read "Off" in place of a percentage.
        p->sb_off[1]->setValue(p->sb_on[1]->value());
        EXPECT_EQ(p->lb_on[1]->text().toStdString(), "Off");
        EXPECT_EQ(p->lb_off[1]->text().toStdString(), "Off");
        p->LoadBtn->click();
        p->CancelBtn->click();
    });
    // The second run gives any write that Cancel had wrongly queued the time to reach the unit, so
    // the unchanged blocks and the absence of "stored" events below mean something.
    wins->start_smu_sequence();
    run();
    run();
    EXPECT_EQ(sim->smu_blocks(), before);
    EXPECT_EQ(wins->psdlg->seq.state, smu::kIdle);
    ASSERT_EQ(offers.size(), 1u) << "the load's, no update offered";
    EXPECT_EQ(offers[0].title, "Load SMU Parameters From File");
    EXPECT_EQ(offers[0].name, "99999.xml");
    size_t writes = 0;
    for (const auto& ev : sim->events())
        if (ev.find("stored") != std::string::npos) ++writes;
    EXPECT_EQ(writes, 0u);
}

TEST_F(CnpWindowsTest, TheMessageWindowSendsAndShowsTheAnswer) {
    start_with(2);
    wins->open_cnp_message();
    Tcnpdlg* c = wins->cnpdlg;
    EXPECT_EQ(c->windowTitle().toStdString(), "Send CNP Message to SIMST");
    EXPECT_EQ(c->ed_dest->text().toStdString(), "140");
    EXPECT_EQ(c->ed_msg->text().toStdString(), "1");
    // Each case is a destination, a message and the text shown for the reply. The first two are
    // answered with a CNP error, whose number depends on the destination; the last returns data,
    // shown as a decimal number followed by hex bytes.
    struct Case {
        const char *dest, *msg, *response;
    } cases[] = {{"140", "1", "CNP Error 3"},
                 {"99", "1", "CNP Error 1"},
                 {"100", "6", "7,$00,$00,$00,$00,$00,$07,$02,$00"}};
    for (const Case& k : cases) {
        c->ed_dest->setText(k.dest);
        c->ed_msg->setText(k.msg);
        c->SendBtn->click();
        settle();
        EXPECT_EQ(c->ed_resp->text().toStdString(), k.response) << k.dest;
    }
    // 300 is refused at the click, so no settle() is needed before the checks. The answer left
    // from the previous case must be gone too, or it would look like the reply to this message.
    c->ed_dest->setText("300");
    c->SendBtn->click();
    EXPECT_EQ(boxes->texts().back(), "Bad Destination Port, Cancelled");
    EXPECT_TRUE(c->ed_resp->text().isEmpty());
    EXPECT_TRUE(qtsupport::unnamed_controls(c).empty()) << qtsupport::unnamed_controls_text();
    EXPECT_TRUE(qtsupport::unnamed_controls(wins->psdlg).empty())
        << qtsupport::unnamed_controls_text();
    c->CloseBtn->click();
    EXPECT_FALSE(wins->cnp_message_showing());
}

} // namespace
