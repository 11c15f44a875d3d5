// Reading for a plot runs on a worker thread: while the worker is held in the
// middle of a read the window thread still handles events, Abort ends the
// reading with its end event and no plot, and a reading let go opens the plot
// with every sample. What the worker logs reaches the message list on the
// window thread, in order.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/plots.h"
#include "tests/tessival_plots/library_fixture.h"
#include "tests/tessival_plots/modal_steps.h"

using namespace tess;
using namespace plottest;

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
    void wait_for(const std::string& e) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// The worker stops at its n-th pause until the window thread lets it go.
class TGate {
  public:
    TGate(TTrail& trail, int hold_at) : trail_(trail), hold_at_(hold_at) {}
    // On the worker.
    void pause() {
        std::unique_lock<std::mutex> l(m_);
        if (++pauses_ != hold_at_) return;
        trail_.add("worker held");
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
    int hold_at_;
    std::mutex m_;
    std::condition_variable cv_;
    int pauses_ = 0;
    bool open_ = false;
};

int model_row(Thourseldlg* d, const std::string& name) {
    const QAbstractItemModel* m = d->sg_hour->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString().toStdString() == name) return r;
    return -1;
}

struct TWorkerRead : TPlotFixture {
    TLibrary lib;
    std::unique_ptr<TPlots> plots;
    std::vector<bool> log_on_window_thread;

    TWorkerRead() {
        g.halvenor_mode = true;
        g.data_dir = lib.data;
        g.on_log_line = [this](const std::string& s) {
            log_on_window_thread.push_back(QThread::currentThread() == qApp->thread());
            log.push_back(s);
        };
        plots = std::make_unique<TPlots>(shell, nullptr);
        // A pause at every record: the gate can stop the worker at a known one.
        TPlots::reading_pause_ms = 0;
    }
    ~TWorkerRead() {
        TPlots::reading_pause_hook = nullptr;
        TPlots::reading_pause_ms = 50;
    }

    // New Plot over the first day's hours 0 and 1 of the streams.
    void new_plot(const std::vector<std::string>& streams) {
        TModalSteps steps;
        steps.then([](QWidget* w) {
            auto* d = qobject_cast<Tdayseldlg*>(w);
            ASSERT_NE(d, nullptr);
            d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect);
            d->btn_hours->click();
        });
        steps.then([streams](QWidget* w) {
            auto* d = qobject_cast<Thourseldlg*>(w);
            ASSERT_NE(d, nullptr);
            for (const std::string& name : streams)
                for (int h : {0, 1})
                    d->sg_hour->selectionModel()->setCurrentIndex(
                        d->sg_hour->model()->index(model_row(d, name), 2 + h),
                        QItemSelectionModel::Select);
            d->bt_plot->click();
        });
        plots->new_plot();
        EXPECT_TRUE(steps.done());
    }
};

} // namespace

TEST(WorkerReading, HeldReadLeavesTheWindowResponsiveAndEndsAsPressed) {
    struct TCase {
        const char* what;
        bool abort;
    };
    for (const TCase& c : {TCase{"Abort pressed while held", true}, TCase{"let go", false}}) {
        SCOPED_TRACE(c.what);
        TWorkerRead fx;
        TTrail trail;
        // The 40th record of the first trace: in the middle of its reading.
        TGate gate(trail, 40);
        TPlots* plots = fx.plots.get();
        TPlots::reading_pause_hook = [&] { gate.pause(); };
        // Once the worker is held, the window thread's part: an event posted
        // to it and a timer started on it are both handled, then Abort (or
        // not) and the gate opens.
        std::thread watcher([&] {
            trail.wait_for("worker held");
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    trail.add(plots->reading() ? "event handled while reading"
                                               : "event handled, not reading");
                    QTimer::singleShot(1, qApp, [&] {
                        trail.add("timer fired");
                        if (c.abort) {
                            trail.add("Abort");
                            plots->abort_work();
                        }
                        gate.open();
                    });
                },
                Qt::QueuedConnection);
        });
        fx.new_plot({"00-HHZ", "00-LHZ"});
        watcher.join();
        trail.add(plots->reading() ? "returned while reading" : "reading ended");

        const std::vector<std::string> expected =
            c.abort ? std::vector<std::string>{"worker held",    "event handled while reading",
                                               "timer fired",    "Abort",
                                               "worker goes on", "reading ended"}
                    : std::vector<std::string>{"worker held", "event handled while reading",
                                               "timer fired", "worker goes on", "reading ended"};
        EXPECT_EQ(trail.events(), expected);
        ASSERT_FALSE(fx.log.empty());
        EXPECT_EQ(fx.log.front(), "Decompressing 00-HHZ");
        EXPECT_EQ(std::count(fx.log_on_window_thread.begin(), fx.log_on_window_thread.end(), false),
                  0);
        if (c.abort) {
            // The end is the cancel line; nothing drawn, nothing kept.
            EXPECT_EQ(fx.log.back(), "Decompression Cancelled");
            EXPECT_EQ(plots->plot_count(), 0);
            EXPECT_TRUE(fx.g.abort_flag);
            EXPECT_FALSE(fx.logged("Decompressing 00-LHZ"));
            ASSERT_NE(plots->waveform_selection, nullptr);
            EXPECT_TRUE(plots->waveform_selection->traces.empty());
        } else {
            // Every line the reading writes, in the order written.
            EXPECT_EQ(fx.log,
                      (std::vector<std::string>{
                          "Decompressing 00-HHZ", "Possible Gap detected of 12.340 seconds",
                          "...there was no external time reference pulse within the file",
                          "Decompressing 00-LHZ",
                          "...there was no external time reference pulse within the file"}));
            ASSERT_EQ(plots->plot_count(), 1);
            Tplotdlg* w = plots->plot_window(0);
            ASSERT_EQ(w->selection().traces.size(), 2u);
            EXPECT_EQ(w->selection().traces[0]->sample_count, 720000);
            EXPECT_EQ(w->selection().traces[1]->sample_count, 7200);
            w->close();
        }
        // Nothing keeps the window thread from reading again.
        EXPECT_FALSE(plots->busy());
    }
}
