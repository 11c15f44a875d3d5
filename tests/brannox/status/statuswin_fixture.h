// The status windows' test fixture: Brannox's main window against the
// simulated datalogger (offscreen, fake clocks on both sides). Waits follow
// recorded trails: the simulator's "status asked ... sent ..." events and the
// engine's packet count.
#pragma once

#include <gtest/gtest.h>

#include <QAction>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>

#include "brannox/app/broxmain.h"
#include "brannox/app/broxstatsel.h"
#include "brannox/app/serverdlg.h"
#include "brannox/core/commands.h"
#include "brannox/status/faultcode.h"
#include "brannox/status/festat.h"
#include "brannox/status/genstat.h"
#include "brannox/status/hardsoft.h"
#include "brannox/status/link4stat.h"
#include "brannox/status/model/link4stat.h"
#include "brannox/status/msgrecv.h"
#include "brannox/status/phystat.h"
#include "brannox/status/pll.h"
#include "brannox/status/selphy.h"
#include "brannox/status/statint.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/modal.h"
#include "tests/brannox/ui/shell_fixture.h"
#include "tools/v610sim/v610sim.h"

namespace {

// A test calls start_sim, then launch, then await_poll as often as it needs. The order counts:
// start_sim writes the station files with the port the simulator got, and launch points the
// program at the directory holding them. After launch has stopped the window's timers, simulated
// time passes when the test ticks.
class StatusWindows : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TempProgramDir dir;
    std::unique_ptr<platform::MessageCapture> boxes;
    std::unique_ptr<Tmainform> w;

    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>(platform::MsgResult::yes);
        // Settings and cache are pointed into the temporary directory, replacing what the
        // environment had, so a run does not pick up the user's own.
        setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", dir.sub("cache").c_str(), 1);
    }
    void TearDown() override {
        // The window goes first because it works with the simulator, the message capture and the
        // clock. The clock is unregistered here, before the fixture's member is destroyed and its
        // address goes stale.
        w.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
    }

    void start_sim(v610sim::Model model, std::vector<std::string> persona = {},
                   const std::string& extra_stations = "") {
        v610sim::SimConfig cfg;
        // Port 0 leaves the choice of port open, so the number for station.ini is asked of the
        // simulator, and that has to happen after start.
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        cfg.persona = std::move(persona);
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        dir.write("stations.ini",
                  "[SIMST]\r\ndesc=Simulated\r\ndir=SIMST\r\nsource=v610\r\n" + extra_stations);
        // A station.ini already in place is kept, so a test can bring its own; a missing one shows
        // in the stream failing to open.
        if (!std::ifstream(dir.sub("SIMST/station.ini")))
            dir.write("SIMST/station.ini",
                      "[comlink]\r\nv610sn=0000061000001234\r\nv610eth=" + sim->address() +
                          "\r\nbaseport=" + std::to_string(sim->base_port()) + "\r\nv610phy=3\r\n");
    }

    // Starts the program, answers the chooser and the registration dialog,
    // and runs until the first complete status opened the status menu.
    void launch(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "-WD=" + dir.path());
        w = std::make_unique<Tmainform>(parse_command_line(args));
        w->show();
        ModalDriver drive;
        // The answers are queued before the dialogs open, since a modal dialog holds up
        // seltimerTimer until it is closed. They go by order, and a different window at either
        // place would make the cast return null.
        drive.then([](QWidget* m) { qobject_cast<Tstatseldlg*>(m)->OKBtn->click(); });
        drive.then([](QWidget* m) {
            auto* reg = qobject_cast<Tserverdlg*>(m);
            reg->edt_auth->setText("1234");
            reg->OKBtn->click();
        });
        w->seltimerTimer();
        // A failed ASSERT returns from launch alone; the calling test goes on unless it checks
        // HasFatalFailure.
        ASSERT_TRUE(drive.done());
        // The test drives the timers itself on the fake clocks: the real ones
        // would take replies at moments of their own.
        w->seltimer.stop();
        w->polltimer.stop();
        w->ms100.stop();
        // The 60 is in simulated seconds, at most 2223 ticks of 27 ms, and not time on the wall.
        ASSERT_TRUE(run_until([&] { return w->mn_gen->isVisible(); }, 60))
            << sim->request_log_text();
    }

    void tick(int ms = 27) {
        // Both clocks move by the same amount in one tick. If just one moved, one side could reach
        // a time-out while no time had passed for the other.
        w->polltimerTimer();
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        w->ms100Timer();
        QApplication::processEvents();
    }
    bool run_until(const std::function<bool()>& done, double seconds) {
        // The condition is checked before each tick, so one that already holds costs no time, and
        // once more after the last. The step of 27 has to match tick's default, or the seconds
        // asked for would not be the seconds simulated.
        for (int64_t t = 0; t < int64_t(seconds * 1000); t += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }

    size_t poll_count() const {
        size_t n = 0;
        for (const std::string& ev : sim->events())
            if (ev.rfind("status asked ", 0) == 0) ++n;
        return n;
    }
    // Goes through the events in order and overwrites the value at each match, so the last request
    // wins. sscanf leaves the variables alone where the text does not match, so other events do no
    // harm, and with no request the result is 0.
    uint32_t last_asked() const {
        uint32_t asked = 0, sent = 0;
        for (const std::string& ev : sim->events())
            std::sscanf(ev.c_str(), "status asked %X sent %X", &asked, &sent);
        return asked;
    }
    // Waits for the next status request and for its reply to be taken in.
    void await_poll(double seconds = 12) {
        const size_t n = poll_count();
        ASSERT_TRUE(run_until([&] { return poll_count() > n; }, seconds)) << "no poll";
        // Read once the request has been seen, so packets that came in before it do not pass for
        // its reply.
        const uint32_t packets = w->s.total_packets;
        ASSERT_TRUE(run_until([&] { return w->s.total_packets > packets; }, 2))
            << "no reply\n"
            << sim->request_log_text();
    }
    static std::string text(const QLabel* l) { return l->text().toStdString(); }
};

} // namespace
