// QuickView and the announcements against the simulated datalogger through
// the real engine: the 95/202 exchange fills the rings with what the
// datalogger generated, and an announcement record written comes back.
#include <cstring>

#include "brannox/opercmd/model/annc.h"
#include "brannox/opercmd/model/quickview.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// The replies the engine hands on, as the main window's hooks do.
class QuickAnncHooks : public TEngineHooks {
  public:
    std::function<void()> on_quickview;
    std::function<void()> on_announcements;
    int quickview_replies = 0;
    void take_quickview_data() override {
        // Counted whether or not a callback is set and before it runs, so the count covers replies
        // that the session goes on to ignore.
        ++quickview_replies;
        if (on_quickview) on_quickview();
    }
    void load_announcements() override {
        if (on_announcements) on_announcements();
    }
};

class QuickAnncTest : public SimEditorTest {
  protected:
    QuickAnncHooks qhooks;
    std::unique_ptr<quickview::TQuickViewSession> quick;
    std::vector<bool> taken; // each reply: taken (true) or ignored

    void SetUp() override {
        SimEditorTest::SetUp();
        custom_hooks = &qhooks;
    }
    // Builds the session without a window and wires it into a loop: a request goes out as command
    // 95, the reply comes back through the hook, and take() asks for the next. The callbacks must
    // be set before open(), which queues the first request.
    void start_quick(uint16_t mask) {
        start();
        quick = std::make_unique<quickview::TQuickViewSession>(s, d);
        quick->queue_request = [this] { e->queue_command(95, 0); };
        quick->mask = mask;
        quick->view.set_duration(30);
        qhooks.on_quickview = [this] { taken.push_back(quick->take()); };
        quick->open(true);
    }
    // Counts from the simulator's log, so it shows what really reached the datalogger and not what
    // the session meant to send.
    size_t quickview_requests() const {
        size_t n = 0;
        for (const auto& l : sim->request_log())
            if (l.code == 95) ++n;
        return n;
    }
    // True when every strip holds at least this many seconds. Before the first reply no strip is
    // laid out, and the last line keeps that from passing as success.
    bool held(int seconds) const {
        for (int j = 0; j < quick->view.laid_count(); ++j)
            if (quick->view.trace(j).count < seconds) return false;
        return quick->view.laid_count() > 0;
    }
};

} // namespace

TEST_F(QuickAnncTest, TheRingsHoldWhatTheDataloggerGeneratedForSixChannels) {
    start_quick(0x3F);
    ASSERT_TRUE(run_until([&] { return held(14); }, 60)) << sim->request_log_text();
    EXPECT_EQ(quick->view.laid_count(), 6);
    for (int j = 0; j < 6; ++j) {
        const quickview::TQuickTrace& t = quick->view.trace(j);
        SCOPED_TRACE(j);
        EXPECT_EQ(t.channel, j);
        for (int k = 0; k < t.count; ++k) {
            // The expected samples are worked out again from the channel and the stored time, so a
            // second filed under the wrong time or channel fails here.
            const v610sim::QuickViewSecond q =
                v610sim::quickview_truth(1, t.channel, t.times[size_t(k)]);
            for (size_t i = 0; i < 40; ++i)
                ASSERT_EQ(t.samples[size_t(k)][i], q.samples[i]) << "slot " << k << " sample " << i;
            // Comparing neighbouring slots relies on the ring not having wrapped: it has room for
            // 30 seconds and the wait ends once each channel holds 14, so slot order is still time
            // order.
            if (k > 0) {
                EXPECT_EQ(t.times[size_t(k)], t.times[size_t(k - 1)] + 1);
            }
        }
    }
    // Every reply was taken, each asked for once after the one before.
    EXPECT_FALSE(taken.empty());
    EXPECT_EQ(std::count(taken.begin(), taken.end(), false), 0);
    // A request may still be out when the wait ends, so there can be more requests than replies
    // but never fewer.
    EXPECT_GE(quickview_requests(), size_t(qhooks.quickview_replies));
}

TEST_F(QuickAnncTest, ASkippedSecondIsADiscontinuity) {
    start_quick(0x01);
    // Chosen two seconds ahead of the datalogger's clock, so that the second before it is still
    // recorded and the gap falls between held seconds.
    const uint32_t skipped = uint32_t(sim->datalogger_time()) + 2;
    sim->skip_quickview_second(skipped);
    ASSERT_TRUE(run_until(
        [&] {
            // Waiting for a second later than skipped + 1 makes sure that both neighbours of the
            // gap have had their turn to arrive.
            const quickview::TQuickTrace& t = quick->view.trace(0);
            for (int k = 0; k < t.count; ++k)
                if (t.times[size_t(k)] > skipped + 1) return true;
            return false;
        },
        30));
    const quickview::TQuickTrace& t = quick->view.trace(0);
    std::vector<uint32_t> times(t.times.begin(), t.times.begin() + t.count);
    EXPECT_EQ(std::count(times.begin(), times.end(), skipped), 0);
    EXPECT_EQ(std::count(times.begin(), times.end(), skipped - 1), 1);
    EXPECT_EQ(std::count(times.begin(), times.end(), skipped + 1), 1);
    // The missing second shows up in the drawing as one vertical red line, and no other gap may
    // have crept in.
    const auto ops = quick->view.paint(false, false);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                            [](const quickview::TPaintOp& o) {
                                return o.kind == quickview::TPaintOp::red_line;
                            }),
              1);
}

TEST_F(QuickAnncTest, AfterStopTheReplyIsIgnoredAndNoRequestFollows) {
    start_quick(0x07);
    ASSERT_TRUE(run_until([&] { return qhooks.quickview_replies >= 2; }, 30));
    // Stop while a request is out: its reply still comes.
    ASSERT_TRUE(run_until(
        [&] {
            // Stopping at just any moment might find no request out. The engine must be waiting
            // for the answer to a 95, so that one more reply is certain to follow the stop.
            return !e->ring.empty() && s.engine_state == EngineState::waiting &&
                   e->ring.current().command == 95;
        },
        30));
    quick->stop();
    const int replies = qhooks.quickview_replies;
    const size_t asked = quickview_requests();
    // Called on the spot to copy the counts at the moment of the stop; the ignored reply must
    // leave them as they are.
    const auto counts = [&] {
        std::vector<int> v;
        for (int j = 0; j < 3; ++j)
            v.push_back(quick->view.trace(j).count);
        return v;
    }();
    settle();
    // Exactly one reply reaches the hook after the stop. take() refuses it, and since it is take()
    // that asks for the next second, the exchange ends there.
    ASSERT_EQ(qhooks.quickview_replies, replies + 1);
    EXPECT_FALSE(taken.back());
    // A few seconds more: no request of the kind goes out again.
    ASSERT_FALSE(run_until([&] { return quickview_requests() > asked; }, 5));
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(quick->view.trace(j).count, counts[size_t(j)]);
}

TEST_F(QuickAnncTest, AnnouncementsWrittenAreReadBackPacked) {
    annc::TAnncForm form;
    int loads = 0;
    // Each announcement reply loads the form anew, and the counter tells the first reading from
    // the reading back.
    qhooks.on_announcements = [&] {
        form.load(*ctx);
        ++loads;
    };
    start();
    ASSERT_TRUE(e->queue_subcommand(1, 104));
    settle();
    ASSERT_EQ(loads, 1);
    form.fields.receiver = "10.9.0.1";
    // Leaves the second tab empty on purpose. The written record has no gaps, so the entry typed
    // on tab index 2 is expected at index 1 when it is read back.
    form.change_tab(*ctx, 2);
    form.fields.receiver = "10.9.0.3";
    form.fields.router = "10.9.0.254";
    form.fields.timeout = "120";
    ASSERT_TRUE(form.apply(*ctx));
    settle();
    EXPECT_TRUE(logged("Announcements sent to V610"));
    const std::vector<uint8_t> held = sim->record("announce");
    ASSERT_EQ(held.size(), 104u);
    EXPECT_EQ(be16(held.data() + 4), 2);
    // After the write, the program's own copy of the record must match what the datalogger holds,
    // byte for byte.
    EXPECT_EQ(vec(d.announcements.received), held);

    ASSERT_TRUE(e->queue_subcommand(1, 104));
    settle();
    ASSERT_EQ(loads, 2);
    // The form was left on tab index 2; loading brings it back to the first tab, whose receiver is
    // shown here.
    EXPECT_EQ(form.fields.receiver, "10.9.0.1");
    form.change_tab(*ctx, 1);
    EXPECT_EQ(form.fields.receiver, "10.9.0.3");
    EXPECT_EQ(form.fields.router, "10.9.0.254");
    EXPECT_EQ(form.fields.timeout, "120");
    form.change_tab(*ctx, 2);
    EXPECT_EQ(form.fields.receiver, "");
}
