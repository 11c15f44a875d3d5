// The main window end to end against the simulated datalogger: offscreen
// windows, fake clocks on both sides, message boxes and dialogs answered by
// the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <filesystem>
#include <thread>

#include "brannox/app/broxmain.h"
#include "brannox/app/broxpoll.h"
#include "brannox/app/broxstatsel.h"
#include "brannox/app/cmdtimeout.h"
#include "brannox/app/ping.h"
#include "brannox/app/serverdlg.h"
#include "brannox/devicedlg/qt/comm.h"
#include "brannox/devicedlg/qt/devicedlgs.h"
#include "brannox/maint/eetest.h"
#include "brannox/maint/remdbg.h"
#include "brannox/opercmd/cnpdlg.h"
#include "brannox/opercmd/psdlg.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/modal.h"
#include "tests/brannox/ui/shell_fixture.h"
#include "tools/v610sim/v610sim.h"

namespace {

// The program and the simulator each have a fake clock, and tick moves both by the same amount, so
// minutes of session time pass in a short run. A test usually calls start_sim, then launch, then
// run_until with operating, and only then does what it is about.
class MainForm : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TempProgramDir dir;
    std::unique_ptr<platform::MessageCapture> boxes;
    std::unique_ptr<Tmainform> w;
    std::vector<std::string> opened_docs;

    // The clock is set before a window exists, so the program reads fake time from its start.
    // Message boxes are answered yes unless a test queues another answer, and the two XDG
    // directories keep settings and cached pages inside the temporary directory.
    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>(platform::MsgResult::yes);
        setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", dir.sub("cache").c_str(), 1);
    }
    // The window goes first, while the simulator, the message capture and the fake clock it works
    // with still exist. The clock is unset last, because pclock is a member and is destroyed soon
    // after.
    void TearDown() override {
        w.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
    }

    void start_sim(v610sim::Model model = v610sim::Model::V610) {
        v610sim::SimConfig cfg;
        // With base port 0 the simulator picks its own port. The number is known only after
        // start(), so station.ini is written after that, with the address and port read back from
        // the simulator.
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        dir.write("stations.ini", "[SIMST]\r\ndesc=Simulated\r\ndir=SIMST\r\nsource=v610\r\n");
        // The serial number is the one the simulator's poll reply carries, and v610phy=3 goes with
        // the Ethernet address in v610eth.
        dir.write("SIMST/station.ini",
                  "[comlink]\r\nv610sn=0000061000001234\r\nv610eth=" + sim->address() +
                      "\r\nbaseport=" + std::to_string(sim->base_port()) + "\r\nv610phy=3\r\n");
    }

    // Starts the program with `args` and answers the chooser and the
    // registration dialog as a person would.
    void launch(std::vector<std::string> args, const std::string& code = "1234",
                bool special = false, bool tunnel = false) {
        // The working directory goes in front of the test's own arguments, so the program finds
        // the stations just written.
        args.insert(args.begin(), "-WD=" + dir.path());
        w = std::make_unique<Tmainform>(parse_command_line(args));
        // Documents the program wants to show are noted down instead of being opened.
        w->open_document = [this](const std::string& p) { opened_docs.push_back(p); };
        w->show();
        // Both steps are queued first, since seltimerTimer opens the chooser and then the
        // registration dialog and returns only when they are closed.
        ModalDriver drive;
        drive.then([](QWidget* m) {
            auto* chooser = qobject_cast<Tstatseldlg*>(m);
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->stn_box->currentText().toStdString(), "SIMST");
            chooser->OKBtn->click();
        });
        // The step holds references to launch's parameters. That works because it runs before
        // launch returns, which the check of drive.done() confirms.
        drive.then([&](QWidget* m) {
            auto* reg = qobject_cast<Tserverdlg*>(m);
            ASSERT_NE(reg, nullptr);
            // click() sets off the button's handler as a mouse would, which setChecked does not.
            if (special) reg->rb_spec->click();
            if (tunnel) reg->ck_tcp->click();
            reg->edt_auth->setText(QString::fromStdString(code));
            reg->OKBtn->click();
        });
        // The start-up timer's slot is called directly, so the test does not wait for the timer.
        w->seltimerTimer();
        EXPECT_TRUE(drive.done());
    }

    // One turn of the program: it polls the link, both clocks move on by the same time, and then
    // the 100 ms work and the waiting Qt events are run. The clocks have to move together, or the
    // two sides would disagree on how much time has passed.
    void tick(int ms = 27) {
        w->polltimerTimer();
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        w->ms100Timer();
        QApplication::processEvents();
    }
    // Seconds are fake time, not waiting time: 5 seconds at the default step are 186 ticks. The
    // condition is looked at before each tick and once more at the end, so one met by the last
    // tick still counts. A condition that stays false simply lets the time pass.
    bool run_until(const std::function<bool()>& done, double seconds, int step = 27) {
        for (int64_t t = 0; t < int64_t(seconds * 1000); t += step) {
            if (done()) return true;
            tick(step);
        }
        return done();
    }
    // Being registered is not enough: the engine's ring must be empty too, so that the requests of
    // the start-up are finished before a test adds its own.
    bool operating() const {
        return w->d.session_state == SessionState::operating && w->s.registered &&
               w->engine->ring.empty();
    }
    // The codes of the requests the simulator has logged since it was made, in the order of its
    // log.
    std::vector<int> codes() const {
        std::vector<int> v;
        for (const auto& l : sim->request_log())
            v.push_back(l.code);
        return v;
    }
    // Tells that a request reached the simulator at some time since its start. It says nothing
    // about the reply, or about which step of the test caused it.
    bool sent(int code) const {
        for (int c : codes())
            if (c == code) return true;
        return false;
    }
    bool logged(const std::string& text) const { return w->engine->log.contains(text); }
};

// After the first complete status the visible items equal what the menu rules
// give for the model, the port and the mode.
TEST_F(MainForm, RegistersAndShowsTheMenusForModelPortAndMode) {
    struct Case {
        bool newer, special, expert;
    };
    const Case cases[] = {{false, false, false}, {false, false, true}, {true, false, false},
                          {true, false, true},   {false, true, false}, {true, true, true}};
    // Each case has a simulator and a window of its own, so no menu state carries over from the
    // case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.newer ? "newer" : "older") +
                     (c.special ? " special" : " config") + (c.expert ? " expert" : ""));
        start_sim(c.newer ? v610sim::Model::V615 : v610sim::Model::V610);
        // The Special Functions port is entered with the other code, so the code has to change
        // together with the port.
        launch(c.expert ? std::vector<std::string>{"-X"} : std::vector<std::string>{},
               c.special ? "5678" : "1234", c.special);
        ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
        // The expected menus come from the same rule functions the program has, fed with the
        // values the datalogger reported. What is tested is therefore that the window gives the
        // rules the right input and puts the result on its items.
        TMenuContext ctx;
        ctx.newer_model = c.newer;
        ctx.special = c.special;
        // The -X switch turns on both modes, so one flag of the case stands for the two.
        ctx.expert_mode = ctx.builder_mode = c.expert;
        // The fixed values are bytes, and each word is put together with its high byte first.
        ctx.fixed_flags = uint16_t(w->s.fixed_values[26] << 8 | w->s.fixed_values[27]);
        ctx.aux_board_word = uint16_t(w->s.fixed_values[20] << 8 | w->s.fixed_values[21]);
        ctx.system_version = uint16_t(w->s.fixed_values[28] << 8 | w->s.fixed_values[29]);
        TMenuState expected = initial_menu_state(ctx);
        apply_startup_menus(expected, ctx);
        EXPECT_EQ(visible_connection_items(w->menu_state()), visible_connection_items(expected));
        // The rule result is one side; this compares it with the real menu items, one by one.
        for (const auto& [name, st] : w->menu_state())
            EXPECT_EQ(w->menu_item(name)->isVisible(), st.visible) << name;
        EXPECT_EQ(w->menu_item("mn_ping")->text().toStdString(),
                  c.newer ? "VNP Ping V615..." : "VNP Ping V610...");
        EXPECT_TRUE(w->windowTitle().startsWith("Brannox V610 Setup & Control - Station SIMST"));
        EXPECT_NE(w->stv_total->text(), "0");
        // The same order as in TearDown: the window lets go of the simulator before it is stopped.
        w.reset();
        sim->stop();
        sim.reset();
    }
}

TEST_F(MainForm, ExitDeregistersAndSavesThePlaces) {
    start_sim();
    // The file adds a fourth filter, MYLP with its 4 points, to the three that load in any case.
    dir.write("fir", "1\r\nMYLP\r\n4\r\n2.0\r\n5\r\n0.1 0.15\r\n");
    launch({});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60));
    // The FIR filters load before the station is chosen; the engine's lines follow.
    ASSERT_GT(w->msgs->count(), 8);
    const char* firs[] = {
        "FIR filter DEC10 loaded with 400 points.", "FIR filter VLP389 loaded with 389 points.",
        "FIR filter ULP379 loaded with 379 points.", "FIR filter MYLP loaded with 4 points."};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(w->msgs->item(i)->text().endsWith(firs[i])) << firs[i];
    EXPECT_EQ(w->tokens.fir_filters.size(), 4u);
    EXPECT_TRUE(w->msgs->item(5)->text().endsWith("Interface Programming Received"));
    w->btn_closeClick();
    // The click only begins the exit. Deregistering takes an exchange with the datalogger, so
    // ticks have to run until the window is hidden and may close.
    ASSERT_TRUE(run_until([&] { return !w->isVisible() && w->close_allowed(); }, 30));
    // Request 18 is the sign of deregistration in this test and the two after it.
    EXPECT_TRUE(sent(18));
    // The token model goes first, then the data port's registration.
    EXPECT_TRUE(logged("Acquisition Structures Removed"));
    EXPECT_TRUE(logged("Manual DP Termination, Waiting for Acknowledgement from V610"));
    // The places are added to the station's file, and the serial number that was there before has
    // to survive the writing.
    platform::TIniFile ini(dir.sub("SIMST/station.ini"));
    EXPECT_TRUE(ini.value_exists("main", "top"));
    EXPECT_TRUE(ini.value_exists("main", "left"));
    EXPECT_TRUE(ini.value_exists("gps", "showing"));
    EXPECT_EQ(ini.read_string("comlink", "v610sn", ""), "0000061000001234");
}

TEST_F(MainForm, CloseBoxWhileRegisteredDeregistersFirst) {
    start_sim();
    launch({});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60));
    // The first close event is refused while the session is registered, so the window is still
    // visible right after the call. It closes by itself once the datalogger has let it go.
    w->close(); // the window's close box
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(run_until([&] { return w->close_allowed() && !w->isVisible(); }, 30));
    EXPECT_TRUE(sent(18));
}

TEST_F(MainForm, UnwrittenChangesAreAskedAboutFirst) {
    start_sim();
    launch({});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60));
    // Setting the flag stands in for an edit that was not written to the datalogger.
    w->s.config_unsaved = true;
    // The question is a dialog of the program and not a message box, so the capture's yes does not
    // answer it.
    ModalDriver drive;
    drive.then([](QWidget* m) {
        EXPECT_EQ(m->windowTitle().toStdString(), "Alert");
        qobject_cast<QDialog*>(m)->reject(); // No: stay
    });
    w->btn_closeClick();
    EXPECT_TRUE(drive.done());
    // Two seconds pass before the check, so that a deregistration which only starts later would be
    // seen as well.
    run_until([] { return false; }, 2);
    EXPECT_FALSE(sent(18));
    EXPECT_EQ(w->d.session_state, SessionState::operating);
}

TEST_F(MainForm, TcpLinkClosedByTheDataloggerThenReRegister) {
    start_sim();
    launch({}, "1234", false, true);
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    sim->tunnel_fault(v610sim::TunnelFault::Close);
    sim->set_thread_count(0); // any request makes the simulator act on the fault
    ASSERT_TRUE(run_until([&] { return logged("TCP Connection Closed"); }, 30));
    // The button changes a little after the message is logged, so it gets a wait of its own.
    ASSERT_TRUE(run_until([&] { return w->bt_abort->text() == "Re-Register"; }, 3));
    EXPECT_TRUE(w->bt_abort->isVisible());
    EXPECT_FALSE(w->s.registered);
    // Without a connection no connection item may be left in the menus.
    EXPECT_TRUE(visible_connection_items(w->menu_state()).empty());
    // No dialog step is queued, so the new registration has to go through without asking for the
    // station or the code again. The simulator is still the same one.
    w->bt_abort->click();
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    EXPECT_FALSE(w->bt_abort->isVisible());
}

TEST_F(MainForm, KeepAliveWarningOrCommandAfterNineMinutes) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "-A" : "warning");
        start_sim();
        launch(automatic ? std::vector<std::string>{"-A"} : std::vector<std::string>{});
        ASSERT_TRUE(run_until([&] { return operating(); }, 60));
        // Nine minutes are 540 seconds. The first wait ends at 530, just before the limit, and the
        // second goes to 542, just past it. Steps of 100 ms make the first wait 5300 ticks, where
        // the default step would need 19630.
        run_until([] { return false; }, 530, 100);
        EXPECT_FALSE(w->cmdtimeoutdlg->isVisible());
        EXPECT_FALSE(sent(25));
        run_until([] { return false; }, 12, 100);
        // Exactly one of two things happens at the limit: without -A the warning appears and
        // nothing is sent; with -A request 25 goes out and no window opens.
        EXPECT_EQ(w->cmdtimeoutdlg->isVisible(), !automatic);
        EXPECT_EQ(sent(25), automatic);
        if (!automatic) {
            EXPECT_EQ(w->cmdtimeoutdlg->windowTitle().toStdString(), "Going once...SIMST");
            // The button sends the same request that -A sends by itself, and the warning goes
            // away.
            w->cmdtimeoutdlg->bt_reset->click();
            run_until([&] { return sent(25); }, 5);
            EXPECT_TRUE(sent(25));
            EXPECT_FALSE(w->cmdtimeoutdlg->isVisible());
        }
        w.reset();
        sim->stop();
        sim.reset();
    }
}

TEST_F(MainForm, NoStationChosenClosesWithoutWriting) {
    dir.write("stations.ini", "[SIMST]\r\ndir=SIMST\r\nsource=v610\r\n");
    dir.write("SIMST/station.ini", "[comlink]\r\nv610sn=1\r\n");
    // The window is made here and not by launch, since launch would choose a station in the
    // chooser.
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    ModalDriver drive;
    drive.then([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
    w->seltimerTimer();
    QApplication::processEvents();
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"No V610 Source Station Selected"});
    // No session was begun, so the window may close at once without deregistering.
    EXPECT_TRUE(w->close_allowed());
    EXPECT_EQ(w->ctx.station_count, 0);
    // The whole file is compared, so even a place or a default written on the way out would show.
    EXPECT_EQ(dir.read("SIMST/station.ini"), "[comlink]\r\nv610sn=1\r\n");
}

TEST_F(MainForm, InvalidSerialNumberIsReported) {
    dir.write("stations.ini", "[SIMST]\r\ndir=SIMST\r\nsource=v610\r\n");
    dir.write("SIMST/station.ini", "[comlink]\r\nv610sn=XYZ\r\n");
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    ModalDriver drive;
    // Only the chooser is answered. XYZ is no serial number, so the program has to stop with its
    // message before the registration dialog.
    drive.then([](QWidget* m) { qobject_cast<Tstatseldlg*>(m)->OKBtn->click(); });
    w->seltimerTimer();
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_NE(boxes->texts()[0].find(" Is Invalid"), std::string::npos);
    EXPECT_TRUE(w->close_allowed());
}

TEST_F(MainForm, HelpPagesGoToTheCacheDirectory) {
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    w->open_document = [this](const std::string& p) { opened_docs.push_back(p); };
    w->Overview1Click();
    // Both pages are written to the cache although only one of them is opened.
    EXPECT_TRUE(std::filesystem::exists(dir.sub("cache/v610/brox2help.htm")));
    EXPECT_TRUE(std::filesystem::exists(dir.sub("cache/v610/brox2cfg.htm")));
    EXPECT_FALSE(std::filesystem::exists(dir.sub("brox2help.htm")));
    EXPECT_EQ(opened_docs, std::vector<std::string>{dir.sub("cache/v610/brox2help.htm")});
    opened_docs.clear();
    w->ConfigurationHelpContents1Click();
    EXPECT_EQ(opened_docs, std::vector<std::string>{dir.sub("cache/v610/brox2cfg.htm")});
    // The chooser's call opens both pages; a page that is already there and
    // unchanged opens only when asked.
    opened_docs.clear();
    w->show_help_pages(false);
    EXPECT_TRUE(opened_docs.empty());
    // One missing page is enough: it counts as new, and then both pages open without being asked
    // for.
    std::filesystem::remove(dir.sub("cache/v610/brox2cfg.htm"));
    w->show_help_pages(false);
    EXPECT_EQ(opened_docs.size(), 2u);
}

TEST_F(MainForm, UnitPollFindsTheStationAndRegistersWithIt) {
    start_sim();
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    w->show();
    ModalDriver drive;
    // The poll is started from the chooser, before a station has been registered with.
    drive.then([](QWidget* m) { qobject_cast<Tstatseldlg*>(m)->bt_poll->click(); });
    // This step runs while the poll dialog is open and drives the ticks itself. The scan gets on
    // only because run_until is called from inside the step.
    drive.then([&](QWidget* m) {
        auto* poll = qobject_cast<Tpolldlg*>(m);
        ASSERT_NE(poll, nullptr);
        EXPECT_EQ(poll->lb_check->text().toStdString(), "Cell Structure");
        poll->ck_bcast->setChecked(false); // to the chosen station's address
        poll->okbtn->click();
        // The simulator answers in the round that equals its serial byte 6.
        ASSERT_TRUE(run_until([&] { return poll->lb_check->text() == "Scan Complete"; }, 120, 100));
        ASSERT_EQ(poll->table().units.size(), 1u);
        EXPECT_EQ(poll->grid->item(0, 0)->text().toStdString(), "0000061000001234");
        EXPECT_EQ(poll->grid->item(0, 1)->text().toStdString(), "610123");
        EXPECT_EQ(poll->grid->item(0, 3)->text().toStdString(), "SIMST");
        EXPECT_FALSE(poll->bt_reg->isEnabled());
        // Registering needs a row that belongs to a station, so the button is off until the row is
        // selected.
        poll->grid->selectRow(0);
        EXPECT_TRUE(poll->bt_reg->isEnabled());
        // The button leads straight to the registration dialog, without going back to the chooser,
        // as the next step expects.
        poll->bt_reg->click();
    });
    drive.then([&](QWidget* m) {
        auto* reg = qobject_cast<Tserverdlg*>(m);
        ASSERT_NE(reg, nullptr);
        reg->edt_auth->setText("1234");
        reg->OKBtn->click();
    });
    w->seltimerTimer();
    EXPECT_TRUE(drive.done());
    int rounds = 0;
    for (int c : codes())
        rounds += c == 20;
    // One request 20 goes out for each of the 256 values a serial byte can have. The scan does not
    // stop early when the only unit has answered.
    EXPECT_EQ(rounds, 256);
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
}

TEST_F(MainForm, PingShowsTheRoundTripOrNoResponse) {
    // Both rounds go through the same steps and differ only in whether the simulator's port is
    // down, so the result comes from the link alone.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        start_sim();
        if (silent) sim->set_port_down(0, true);
        w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
        w->show();
        ModalDriver drive;
        drive.then([](QWidget* m) { qobject_cast<Tstatseldlg*>(m)->OKBtn->click(); });
        drive.then([&](QWidget* m) {
            auto* reg = qobject_cast<Tserverdlg*>(m);
            ASSERT_NE(reg, nullptr);
            ASSERT_TRUE(reg->bt_ping->isEnabled());
            // The registration is rejected after this, so the ping works without a registered
            // session.
            reg->bt_ping->click();
            reg->reject();
        });
        std::string result;
        int64_t started = 0;
        drive.then([&](QWidget* m) {
            auto* ping = qobject_cast<Tpingdlg*>(m);
            ASSERT_NE(ping, nullptr);
            EXPECT_EQ(ping->windowTitle().toStdString(), "Ping SIMST");
            // Taken from the program's clock, because the time limit below is counted in fake
            // time.
            started = pclock.monotonic_ms();
            ASSERT_TRUE(run_until([&] { return !ping->lb_result->text().isEmpty(); }, 15, 100));
            result = ping->lb_result->text().toStdString();
            ping->bt_close->click();
        });
        w->seltimerTimer();
        EXPECT_TRUE(drive.done());
        if (silent) {
            EXPECT_EQ(result, "No Response");
            // The program must wait at least 10 seconds before giving up. The 15 seconds allowed
            // above leave room for that.
            EXPECT_GE(pclock.monotonic_ms() - started, 10000);
        } else {
            // Time moves in whole ticks here, so only minutes and seconds are compared and not the
            // fraction.
            EXPECT_EQ(result.substr(0, 5), "0:00.");
            EXPECT_TRUE(sent(56));
        }
        w.reset();
        sim->stop();
        sim.reset();
    }
}

// A broadcast poll needs broadcasts that loop back: this case runs in a
// private network namespace (CTest's brannox_broadcast_poll), else it skips.
TEST_F(MainForm, BroadcastPollListsEveryDataloggerThatAnswers) {
    if (!std::getenv("V610_NETNS_BROADCAST")) GTEST_SKIP() << "runs in a private network namespace";
    struct Unit {
        const char* address;
        uint64_t serial;
        bool short_reply;
    };
    // Each unit has a loopback address of its own, and the serial numbers rise in the order the
    // rows are expected. The second one sends the short reply without tags, which the grid shows
    // as None.
    const Unit units[] = {{"127.0.0.2", 0x0000061000001234ull, false},
                          {"127.0.0.3", 0x0000061000003456ull, true},
                          {"127.0.0.4", 0x0000061000005678ull, false}};
    std::vector<std::unique_ptr<v610sim::Simulator>> sims;
    for (const Unit& u : units) {
        v610sim::SimConfig cfg;
        cfg.address = u.address;
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.serial = u.serial;
        cfg.broadcast = true;
        cfg.poll_reply_short = u.short_reply;
        sims.push_back(std::make_unique<v610sim::Simulator>(cfg));
        sims.back()->start();
    }
    // Two of the three have a station; a Mirva2 entry and another source never match.
    dir.write("stations.ini",
              "[ONE]\r\ndir=ONE\r\nsource=v610\r\n[THREE]\r\ndir=THREE\r\nsource=V610\r\n"
              "[ONE_1]\r\ndir=ONE\r\nsource=v610\r\n");
    dir.write("ONE/station.ini", "[comlink]\r\nv610sn=0000061000001234\r\n");
    dir.write("THREE/station.ini", "[comlink]\r\nv610sn=0000061000005678\r\n");
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    w->show();
    ModalDriver drive;
    // Taking the poll button from the chooser leaves the station open; it is settled by the row
    // picked later.
    drive.then([](QWidget* m) { qobject_cast<Tstatseldlg*>(m)->bt_poll->click(); });
    drive.then([&](QWidget* m) {
        auto* poll = qobject_cast<Tpolldlg*>(m);
        ASSERT_NE(poll, nullptr);
        ASSERT_TRUE(poll->ck_bcast->isChecked());
        poll->okbtn->click();
        ASSERT_TRUE(run_until([&] { return poll->lb_check->text() == "Scan Complete"; }, 120, 100));
        ASSERT_EQ(poll->grid->rowCount(), 3);
        // The cells are gathered first and compared as one table, so a failure shows the whole
        // grid.
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 3; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 4; ++c)
                row.push_back(poll->grid->item(r, c)->text().toStdString());
            rows.push_back(row);
        }
        const std::vector<std::vector<std::string>> expected = {
            {"0000061000001234", "610123", "0", "ONE"},
            {"0000061000003456", "None", "None", ""},
            {"0000061000005678", "610123", "0", "THREE"}};
        EXPECT_EQ(rows, expected);
        poll->grid->selectRow(1);
        EXPECT_FALSE(poll->bt_reg->isEnabled()); // no station for this unit
        poll->grid->selectRow(2);
        poll->bt_reg->click();
    });
    drive.then([&](QWidget* m) {
        auto* reg = qobject_cast<Tserverdlg*>(m);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->windowTitle().toStdString(), "THREE Registration");
        // The title has shown which station was picked, so no registration is needed and the
        // dialog is left.
        reg->reject();
    });
    w->seltimerTimer();
    EXPECT_TRUE(drive.done());
    // Picking the row also made its station the current one in the shared context.
    EXPECT_EQ(w->ctx.station_id, "THREE");
    for (auto& s : sims)
        s->stop();
}

TEST_F(MainForm, ExpertModeItemAsksAndChangesTheMenus) {
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path()}));
    struct Case {
        platform::MsgResult answer;
        bool expert;
    };
    for (const Case& c :
         {Case{platform::MsgResult::no, false}, Case{platform::MsgResult::yes, true}}) {
        boxes->clear();
        // This answer is for the next box only and goes before the yes given in SetUp.
        boxes->answer_next(c.answer);
        // Triggering a checkable item flips its check mark first. After a no the program has to
        // take the mark back, which the isChecked comparison covers.
        w->mn_expertmode->trigger();
        ASSERT_EQ(boxes->texts().size(), 1u);
        // rfind with position 0 is a test for the beginning of the text, so the rest of the
        // warning may change.
        EXPECT_EQ(
            boxes->texts()[0].rfind("Expert Mode permits unrestricted control of the V610.", 0),
            0u);
        EXPECT_EQ(w->s.expert_mode, c.expert);
        EXPECT_EQ(w->mn_expertmode->isChecked(), c.expert);
        EXPECT_EQ(w->mn_gpscfg->text().toStdString(), c.expert ? "GPS and PLL..." : "GPS...");
        // The window is not shown in this test. A QAction's visible flag is its own property, so
        // it can still be read.
        EXPECT_EQ(w->mn_scfg->isVisible(), c.expert);
    }
    // Unchecking asks nothing.
    boxes->clear();
    // The yes of the last case left expert mode on, so this third trigger turns it off.
    w->mn_expertmode->trigger();
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_FALSE(w->s.expert_mode);
}

TEST_F(MainForm, MessageListCopiesTheSelectedLines) {
    w = std::make_unique<Tmainform>(parse_command_line({"-WD=" + dir.path(), "-MP=secret"}));
    // The command-line password is accepted with a warning that does not show it.
    ASSERT_EQ(w->msgs->count(), 1);
    EXPECT_TRUE(w->msgs->item(0)->text().contains("other local users"));
    EXPECT_FALSE(w->msgs->item(0)->text().contains("secret"));
    for (int i = 0; i < 205; ++i)
        w->engine->log_message("line " + std::to_string(i));
    EXPECT_EQ(w->msgs->count(), 200); // the oldest lines go
    w->msgs->item(198)->setSelected(true);
    w->msgs->item(199)->setSelected(true);
    w->copy_msgsClick();
    const QString text = QApplication::clipboard()->text();
    // Each copied line ends with a carriage return and line feed, the last one too. The text
    // before the colon is not compared.
    EXPECT_TRUE(text.endsWith(":line 203\r\n" + w->msgs->item(199)->text() + "\r\n"))
        << text.toStdString();
    // Copying clears the selection, so the next test of the whole list starts from none.
    EXPECT_TRUE(w->msgs->selectedItems().isEmpty());
    w->sel_allClick();
    EXPECT_EQ(w->msgs->selectedItems().size(), 200);
}

// Over a serial line (the simulator's pseudo-terminal as COM1) the
// "Installer Command" item shows, is enabled and opens its dialog.
TEST_F(MainForm, InstallerCommandOpensFromItsItemOverASerialLine) {
    v610sim::SimConfig cfg;
    cfg.base_port = 0;
    cfg.clock = sclock;
    cfg.pty = true;
    sim = std::make_unique<v610sim::Simulator>(cfg);
    sim->start();
    // The program finds the device behind COM1 through this variable. The pseudo-terminal's name
    // exists only after start(), so it cannot be set earlier.
    setenv("COM1", sim->pty_name().c_str(), 1);
    dir.write("stations.ini", "[SIMST]\r\ndesc=Simulated\r\ndir=SIMST\r\nsource=v610\r\n");
    // Here v610phy=0 goes with the address in v610ser1, and myphy=1 with a baud rate puts the
    // program's own side on the serial line.
    dir.write("SIMST/station.ini",
              "[comlink]\r\nv610sn=0000061000001234\r\nv610ser1=10.172.53.6\r\nbaseport=" +
                  std::to_string(sim->base_port()) + "\r\nv610phy=0\r\nmyphy=1\r\nbaud=115200\r\n");
    launch({});
    // The clocks are fake, but the pseudo-terminal moves its bytes in real time. run_until calls
    // this before each tick, so the bytes get a moment to arrive; over the full 60 seconds of fake
    // time the pauses add up to about half a second.
    auto serial_tick = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // the pty carries the bytes
        return operating();
    };
    ASSERT_TRUE(run_until(serial_tick, 60)) << sim->request_log_text();
    QAction* item = w->menu_item("mn_install");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    ModalDriver drive;
    std::string title;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        qobject_cast<QDialog*>(m)->reject();
    });
    item->trigger();
    // The dialog may open only after trigger() has returned, so ticks run until it was answered
    // and no modal window is left.
    ASSERT_TRUE(run_until([&] { return drive.done() && !QApplication::activeModalWidget(); }, 5));
    EXPECT_EQ(title, "SIMST Installer Command");
    // The variable belongs to the whole process and would otherwise reach the tests that follow.
    unsetenv("COM1");
}

// On a V615 the interfaces item reads "Communications...", is enabled and
// opens the Communications dialog, to which the main window hands the
// option string it asked for.
TEST_F(MainForm, CommunicationsOpensFromItsItemOnAV615) {
    start_sim(v610sim::Model::V615);
    launch({});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    QAction* item = w->menu_item("mn_phy");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "Communications...");
    EXPECT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    ModalDriver drive;
    std::string title;
    bool option_string = false;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        auto* dlg = qobject_cast<Tcommdialog*>(m);
        ASSERT_NE(dlg, nullptr);
        // The field is enabled only when the option string has arrived, so the ticks run inside
        // the step. The result is kept in a flag and checked later, because an ASSERT here would
        // leave the dialog open.
        option_string = run_until([&] { return dlg->edt_bc->isEnabled(); }, 30);
        dlg->reject();
    });
    item->trigger();
    ASSERT_TRUE(run_until([&] { return drive.done() && !QApplication::activeModalWidget(); }, 5));
    EXPECT_EQ(title, "SIMST Communications");
    EXPECT_TRUE(option_string);
    // The log line shows that the reply really came from the datalogger, and that the field was
    // not enabled for another reason.
    EXPECT_TRUE(logged("Crell Configuration received from V610"));
}

// The station record items once enabled: "Sensor Control..." and
// "Operational Limits..." open their editors; "Automatic Recenter..." and
// "GPS and PLL..." only read their record, and the start-up timer's next
// tick after the reply opens the editor.
TEST_F(MainForm, StationRecordItemsOpenTheirEditors) {
    start_sim();
    launch({"-X"});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    struct Case {
        const char* item;
        const char* caption;
        const char* title;
        int read; // the code the item only queues, or 0
    };
    // The last number separates the two kinds of item: 0 opens the editor without a request, any
    // other number is the one request that must be sent first.
    const Case cases[] = {
        {"mn_sens", "Sensor Control...", "SIMST Sensor Control Configuration", 0},
        {"mn_lim", "Operational Limits...", "SIMST Operational Limits", 0},
        {"mn_amass", "Automatic Recenter...", "SIMST Automatic Mass Recenter", 88},
        {"mn_gpscfg", "GPS and PLL...", "SIMST GPS & PLL Configuration", 83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = w->menu_item(c.item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text().toStdString(), c.caption);
        EXPECT_TRUE(item->isVisible());
        ASSERT_TRUE(item->isEnabled());
        ModalDriver drive;
        std::string title;
        drive.then([&](QWidget* m) {
            title = m->windowTitle().toStdString();
            qobject_cast<QDialog*>(m)->reject();
        });
        // The simulator's log goes on from the start-up, so only what comes after this position
        // belongs to the item.
        const size_t before = sim->request_log().size();
        item->trigger();
        if (c.read) {
            // Nothing opens before the reply; the timer's tick then does.
            ASSERT_TRUE(run_until([&] { return w->engine->ring.empty(); }, 30));
            EXPECT_TRUE(w->d.deferred_dialog != DeferredDialog::none || !drive.done());
            // A dialog still waiting is opened by calling the start-up timer's slot here, in place
            // of waiting for the timer.
            if (w->d.deferred_dialog != DeferredDialog::none) w->seltimerTimer();
        }
        ASSERT_TRUE(
            run_until([&] { return drive.done() && !QApplication::activeModalWidget(); }, 5));
        EXPECT_EQ(title, c.title);
        // This list hides the fixture's method of the same name. Request 31 is left out, so that
        // one falling between does not fail the case.
        std::vector<int> sent;
        const auto log = sim->request_log();
        for (size_t i = before; i < log.size(); ++i)
            if (log[i].code != 31) sent.push_back(log[i].code);
        EXPECT_EQ(sent, c.read ? std::vector<int>{c.read} : std::vector<int>{});
    }
    // None of the items may have ended in the message for things this program does not do.
    EXPECT_FALSE(logged("is not available in this program"));
}

// The aux A/D board's read from the running window (as the CNP Devices
// window's "Click" asks for it): the reply opens the editor once the
// dispatcher has returned, and "Send" writes the board.
TEST_F(MainForm, AuxAdEditorOpensFromTheBoardsReply) {
    start_sim();
    launch({});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    Tauxaddlg* a = w->devicedlgs->auxaddlg;
    std::vector<std::string> offered;
    // The hook notes the file name that is offered and returns no choice, so no file dialog opens.
    a->choose_file = [&](const std::string&, const std::string&, const std::string& name, bool) {
        offered.push_back(name);
        return std::string();
    };
    ModalDriver drive;
    std::string title;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        // Compares the objects themselves: the window that opened must be the one the main window
        // already owns, since its controls are used next.
        ASSERT_EQ(m, a);
        a->scr_gain[2]->setValue(5);
        a->OKBtn->click();
    });
    w->devicedlgs->request_aux_ad_config();
    // The flag is set from the request until the editor opens. It tells the program that the
    // coming reply is meant for the editor, and it has to be cleared afterwards.
    EXPECT_TRUE(w->engine->hooks.window_showing(TWindow::aux_ad_editor_waiting));
    // Waiting for operating() as well gives the write from Send time to leave the ring before the
    // simulator's record is read.
    ASSERT_TRUE(run_until(
        [&] { return drive.done() && !QApplication::activeModalWidget() && operating(); }, 30));
    EXPECT_EQ(title, "8 Single Ended Channels");
    EXPECT_FALSE(w->engine->hooks.window_showing(TWindow::aux_ad_editor_waiting));
    EXPECT_EQ(sim->record("auxad"),
              (std::vector<uint8_t>{0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05, 0x38, 0x00,
                                    0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00}));
    EXPECT_EQ(offered, std::vector<std::string>{"99999.xml"}) << "property tag 610123";
}

// On the Special Functions port "Controller Network..." is enabled and
// opens the message window, whose answer comes through the main window's
// routing; the power unit's sequence runs its editor from the running
// window and "Send" writes what "Defaults" filled.
TEST_F(MainForm, ControllerNetworkWindowAndSmuSequenceFromTheRunningWindow) {
    start_sim();
    launch({}, "5678", true);
    // Registered on the Special Functions port, as the item needs.
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    QAction* item = w->menu_item("mn_cnp");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    Tcnpdlg* c = w->cnpwins->cnpdlg;
    ASSERT_TRUE(c->isVisible());
    EXPECT_EQ(c->windowTitle().toStdString(), "Send CNP Message to SIMST");
    c->SendBtn->click();
    // The message window is not modal, so the test goes on and waits for the answer to come back
    // through the main window.
    ASSERT_TRUE(run_until([&] { return !c->ed_resp->text().isEmpty(); }, 30));
    EXPECT_EQ(c->ed_resp->text().toStdString(), "CNP Error 3");

    // The power unit joins the bus behind the board.
    std::vector<uint8_t> entry(20, 0);
    entry[1] = 100;
    entry[3] = 13;
    // The record has to be in the simulator before the sequence starts.
    sim->set_record("cnpdev", 20, entry);
    Tpsdlg* p = w->cnpwins->psdlg;
    p->choose_file = [](const std::string&, const std::string&, const std::string&, bool) {
        return std::string();
    };
    ModalDriver drive;
    std::string title;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        ASSERT_EQ(m, p);
        p->DefaultsBtn->click();
        p->OKBtn->click();
    });
    w->cnpwins->start_smu_sequence();
    // Both windows are marked as waiting as soon as the sequence starts, before a reply has come.
    EXPECT_TRUE(w->engine->hooks.window_showing(TWindow::smu_dialog_waiting));
    EXPECT_TRUE(w->engine->hooks.window_showing(TWindow::smu_please_wait));
    // The editor closing is not the end: the parameters are still being written after Send. Only
    // the idle state shows that the sequence has run through.
    ASSERT_TRUE(run_until(
        [&] {
            return drive.done() && !QApplication::activeModalWidget() && p->seq.state == smu::kIdle;
        },
        30))
        << "state " << p->seq.state << " driven " << drive.done() << "\n"
        << [&] {
               // The text after the assertion is built only if the wait has failed, so the events
               // are gathered just for that report.
               std::string t;
               for (const auto& ev : sim->events())
                   t += ev + "\n";
               return t;
           }();
    EXPECT_EQ(title, "SIMST SMU Parameters for TAGID 2640");
    EXPECT_FALSE(w->engine->hooks.window_showing(TWindow::smu_dialog_waiting));
    // The defaults come as two blocks, and the simulator keeps them one behind the other, so they
    // are joined before comparing.
    const auto [a, b] = smu_defaults(2);
    std::vector<uint8_t> held(a.begin(), a.end());
    held.insert(held.end(), b.begin(), b.end());
    EXPECT_EQ(sim->smu_blocks(), held);
}

} // namespace

namespace {

// In expert mode on a V610 "Authorization Codes..." reads the advanced
// records first and the editor opens on the next start-up tick;
// "Manufacturer Data..." opens its editor; "Scheduling..." reads the
// schedules and shows their window.
TEST_F(MainForm, TheStationItemsOpenTheirWindowsOnceEnabled) {
    start_sim();
    launch({"-X"});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    // All three items are looked at before one is used, so that a window opened below cannot
    // change the result.
    for (const char* name : {"mn_auth", "mn_man", "mn_windows"}) {
        SCOPED_TRACE(name);
        QAction* item = w->menu_item(name);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
        ASSERT_TRUE(item->isEnabled());
    }
    for (const char* name : {"mn_auth", "mn_man"}) {
        SCOPED_TRACE(name);
        ModalDriver drive;
        std::string title;
        drive.then([&](QWidget* m) {
            title = m->windowTitle().toStdString();
            qobject_cast<QDialog*>(m)->reject();
        });
        w->menu_item(name)->trigger();
        // The start-up timer (200 ms) opens what the replies asked for.
        ASSERT_TRUE(run_until(
            [&] {
                // The timer runs in real time while the clocks are fake, so its slot is called in
                // each round and the dialog opens as soon as the reply is in.
                w->seltimerTimer();
                return drive.done() && !QApplication::activeModalWidget();
            },
            30));
        EXPECT_EQ(title, std::string(name) == "mn_auth" ? "SIMST Authorization Codes"
                                                        : "SIMST Manufacturer's Area");
    }
    // The advanced records were read from the datalogger for the editor, not taken from the
    // start-up.
    EXPECT_TRUE(sent(81));
    w->menu_item("mn_windows")->trigger();
    // No step is queued for this window, because it does not block. It appears some ticks later,
    // when the schedules have been read.
    ASSERT_TRUE(run_until([&] { return w->devicedlgs->schedules_showing(); }, 30));
    EXPECT_EQ(w->devicedlgs->recwindlg->windowTitle().toStdString(), "SIMST Scheduling");
    w->devicedlgs->recwindlg->CancelBtn->click();
}

// The engineering tools from their items: on a V615 with -RDT the remote
// debug terminal sends a typed line on Enter and shows the console's echo;
// on a V610 with -X -EET the EEPROM test writes its pattern over a token
// memory and verifies it.
TEST_F(MainForm, RemoteDebugTerminalOpensFromItsItemAndShowsTheEcho) {
    start_sim(v610sim::Model::V615);
    launch({"-RDT"});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    QAction* item = w->menu_item("mn_rdbg");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    Tremdbgdlg* t = w->remdbgdlg;
    ASSERT_TRUE(t->isVisible());
    EXPECT_TRUE(t->rb_cp->isChecked());
    t->edt_send->setText("hello");
    // Press and release are sent straight to the field, and sendEvent returns after they were
    // handled. The field can therefore be checked for being empty without a tick.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(t->edt_send, &press);
    QApplication::sendEvent(t->edt_send, &release);
    EXPECT_TRUE(t->edt_send->text().isEmpty());
    // The echo comes back from the datalogger's console, so it needs ticks, unlike the emptied
    // field.
    ASSERT_TRUE(run_until([&] { return t->lb_term->count() > 0; }, 5)) << sim->request_log_text();
    EXPECT_EQ(t->lb_term->item(0)->text().toStdString(), "hello");
    EXPECT_TRUE(t->isVisible()) << "Enter and Escape do not close the terminal";
    t->CancelBtn->click();
    EXPECT_FALSE(t->isVisible());
}

TEST_F(MainForm, EepromTestOpensFromItsItemAndVerifiesWhatItWrote) {
    start_sim();
    // Both switches are given, as the item needs expert mode as well as its own switch.
    launch({"-X", "-EET"});
    ASSERT_TRUE(run_until([&] { return operating(); }, 60)) << sim->request_log_text();
    QAction* item = w->menu_item("mn_eet");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    Teetestdlg* t = w->eetestdlg;
    ASSERT_TRUE(t->isVisible());
    // Block 3 is the token memory that the result line calls T3.
    t->ck_blk[3]->setChecked(true);
    t->bt_write->click();
    // The button goes off within the click, so the wait below cannot end before the writing has
    // begun. Its coming back on marks the end, and the verify button works the same way.
    EXPECT_FALSE(t->bt_write->isEnabled());
    ASSERT_TRUE(run_until([&] { return t->bt_write->isEnabled(); }, 60)) << sim->request_log_text();
    EXPECT_EQ(t->pb_done->value(), 100);
    t->ck_vb->setChecked(true);
    t->bt_ver->click();
    ASSERT_TRUE(run_until([&] { return t->bt_ver->isEnabled(); }, 60)) << sim->request_log_text();
    // The figures fit steps of 448 from address 0: the 18th line starts at 17 times 448, which is
    // 7616 or 1DC0 in hexadecimal.
    ASSERT_EQ(t->lb_results->count(), 18);
    EXPECT_EQ(t->lb_results->item(17)->text().toStdString(), "Blk=T3  Adr=1DC0 OK");
}

} // namespace
