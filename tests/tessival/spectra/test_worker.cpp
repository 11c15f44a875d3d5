// Calculate runs on a worker thread: while the worker is held in the middle
// of the calculation the window thread still handles events; closing the
// window then ends the work with its end event, nothing of it listed or
// drawn, and the window goes; let go, the calculation ends as it always did.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

// The events of a run, in the order they happened, with a wait for one.
class TTrail {
  public:
    void add(const std::string& e) {
        {
            std::lock_guard<std::mutex> l(m_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    // Searches the whole history, so an event added before the call is found at once. There is no
    // time limit: a wait for an event that never comes blocks for good.
    void wait_for(const std::string& e) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    // Hands out a copy made under the lock, so a caller can compare it while other threads still
    // add.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// The worker stops at its first pause until the window thread lets it go.
class TGate {
  public:
    explicit TGate(TTrail& trail) : trail_(trail) {}
    void pause() {
        std::unique_lock<std::mutex> l(m_);
        // Counted under the lock, so exactly one call, the first, is held. Later pauses return at
        // once and the calculation runs through.
        if (++pauses_ != 1) return;
        trail_.add("worker held");
        // The wait gives up m_, which lets open() take it; testing open_ also covers spurious
        // wake-ups.
        cv_.wait(l, [&] { return open_; });
        trail_.add("worker goes on");
    }
    void open() {
        {
            std::lock_guard<std::mutex> l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    TTrail& trail_;
    std::mutex m_;
    std::condition_variable cv_;
    int pauses_ = 0;
    bool open_ = false;
};

// The window belongs to the derived part, so it is destroyed before the selection and shell it was
// prepared with.
struct TWorkerCalc : SpectrumFixture {
    Tspectrumdlg w;
    TWorkerCalc() { w.resize(1100, 800); }
    ~TWorkerCalc() {
        // The hook is static and outlives the case, while the gate it refers to does not, so it is
        // cleared before the window is hidden and finished.
        Tspectrumdlg::calc_pause_hook = nullptr;
        w.hide();
        w.finish();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const QString& l : w.data_lines())
            out.push_back(l.toStdString());
        return out;
    }
};

} // namespace

TEST(SpectrumWorker, HeldCalculationLeavesTheWindowResponsiveAndEndsAsAsked) {
    struct TCase {
        const char* what;
        bool close;
    };
    for (const TCase& c : {TCase{"window closed while held", true}, TCase{"let go", false}}) {
        SCOPED_TRACE(c.what);
        TWorkerCalc fx;
        fx.add("00", "HHZ", 100, 0, white_noise(60000, 100, 1));
        fx.add("00", "HHN", 100, 0, white_noise(60000, 100, 2));
        fx.compute();
        fx.w.prepare(fx.shell, fx.sel, "TEST LIBRARY");
        fx.w.show();
        fx.w.ck_logavg->setChecked(false);
        fx.w.ck_noprintdata->setChecked(false);
        fx.w.sb_bands->setValue(300);
        TTrail trail;
        TGate gate(trail);
        // Must be set before the click that starts the work, or the first pause would be missed.
        Tspectrumdlg::calc_pause_hook = [&] { gate.pause(); };
        QObject::connect(&fx.w, &QDialog::rejected, [&] { trail.add("window closed"); });
        // The click below returns after the calculation has ended, so a second thread has to wait
        // for the hold and post to the window thread. If that thread handled no events, the gate
        // would never open and the test would hang rather than fail.
        std::thread watcher([&] {
            trail.wait_for("worker held");
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    trail.add(fx.w.calculating() ? "event handled while calculating"
                                                 : "event handled, not calculating");
                    // A timer started from inside the first event shows that the event loop keeps
                    // turning, not just once.
                    QTimer::singleShot(1, qApp, [&] {
                        trail.add("timer fired");
                        if (c.close) {
                            trail.add("close asked");
                            fx.w.close();
                            trail.add(fx.w.isVisible() ? "window stays while calculating"
                                                       : "window gone at once");
                        }
                        // Opened last and in both cases, so that what is noted about the close
                        // comes before "worker goes on".
                        gate.open();
                    });
                },
                Qt::QueuedConnection);
        });
        fx.w.bt_calculate->click();
        // A thread that is still joinable when its object is destroyed ends the program, so join
        // before any assertion can return.
        watcher.join();
        trail.add(fx.w.calculating() ? "returned while calculating" : "calculation ended");
        const auto lines = fx.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "calculating spectra...");
        if (c.close) {
            // The window goes once the work has ended: wait for that event.
            if (fx.w.isVisible()) {
                // The trail's handler was connected to this signal earlier and so runs first:
                // "window closed" is recorded before the loop quits.
                QEventLoop until_closed;
                QObject::connect(&fx.w, &QDialog::rejected, &until_closed, &QEventLoop::quit);
                until_closed.exec();
            }
            EXPECT_EQ(trail.events(),
                      (std::vector<std::string>{"worker held", "event handled while calculating",
                                                "timer fired", "close asked",
                                                "window stays while calculating", "worker goes on",
                                                "calculation ended", "window closed"}));
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "spectra done"), 0);
            EXPECT_EQ(fx.w.cbox_traceselect->count(), 0);
            EXPECT_FALSE(fx.w.isVisible());
        } else {
            EXPECT_EQ(trail.events(), (std::vector<std::string>{
                                          "worker held", "event handled while calculating",
                                          "timer fired", "worker goes on", "calculation ended"}));
            EXPECT_EQ(lines.back(), "spectra done");
            EXPECT_EQ(fx.w.cbox_traceselect->count(), 3);
            EXPECT_TRUE(fx.w.isVisible());
        }
    }
}
