// The window over the core: its controls, and a whole download driven by its
// own timer and port notifier against v610boot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include "flash610/qt/flshmain.h"
#include "tests/flash610/flash_fixture.h"

using flash610::TFlashState;

namespace {

// Runs the event loop until `done` holds (a minute at most, a safety net).
bool process_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
    }
    return true;
}

} // namespace

TEST(MainForm, ShowsItsControlsAndStepsThePort) {
    TempDir dir;
    Tmainform f(dir.path);
    EXPECT_EQ(f.windowTitle(), "V610 Flash Programmer Version 1.02");
    EXPECT_EQ(f.gb_port->title(), "Serial Port");
    EXPECT_EQ(f.gb_operation->title(), "Operation");
    EXPECT_EQ(f.gb_messages->title(), "Messages");
    EXPECT_EQ(f.bt_arm->text(), "ARM");
    EXPECT_EQ(f.ck_noerase->text(), "No Erase");
    EXPECT_EQ(f.lb_port->text(), "COM1");
    EXPECT_EQ(f.gauge->value(), 0);
    EXPECT_EQ(f.lb_msg[0]->text(), "Select Com Port and hit \"ARM\"");
    for (size_t i = 1; i < f.lb_msg.size(); ++i)
        EXPECT_TRUE(f.lb_msg[i]->text().isEmpty());
    EXPECT_FALSE(f.timer->isActive()) << "the timer waits for ARM";
    EXPECT_EQ(f.timer->interval(), 100);
    // Controls whose text does not name them carry their member's name.
    EXPECT_EQ(f.lb_port->accessibleName(), "lb_port");
    EXPECT_EQ(f.gauge->accessibleName(), "gauge");
    EXPECT_EQ(f.lb_msg[9]->accessibleName(), "lb_msg10");
    EXPECT_EQ(f.sp_port_up->accessibleName(), "sp_port up");

    struct Step {
        QToolButton* button;
        const char* label;
    };
    for (Step s :
         {Step{f.sp_port_up, "COM2"}, Step{f.sp_port_up, "COM3"}, Step{f.sp_port_up, "COM4"},
          Step{f.sp_port_up, "COM4"}, Step{f.sp_port_down, "COM3"}, Step{f.sp_port_down, "COM2"},
          Step{f.sp_port_down, "COM1"}, Step{f.sp_port_down, "COM1"}}) {
        s.button->click();
        EXPECT_EQ(f.lb_port->text(), s.label);
    }
    f.ck_noerase->click();
    EXPECT_TRUE(f.flasher().no_erase());

    // ARM on a port that cannot be opened: the message, and the timer stays off.
    platform::MessageCapture capture;
    ::setenv("COM1", "/nonexistent/tty", 1);
    f.bt_arm->click();
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Could not Open COM1"}));
    EXPECT_EQ(f.bt_arm->text(), "ARM");
    EXPECT_FALSE(f.timer->isActive());
}

TEST(MainForm, ReadsThePortAsSoonAsItIsReadableAndClosesAfterTheBoot) {
    FlashRun run;
    Bytes a = seeded_bytes(10000, 1), b = seeded_bytes(5000, 2);
    run.dir.write("V610A.MOD", a);
    run.dir.write("V610B.MOD", b);
    ASSERT_TRUE(run.start({}, 2));
    Tmainform f(run.dir.path);
    f.flasher().set_modem_lines(run.modem);
    f.sp_port_up->click();
    f.bt_arm->click();
    EXPECT_EQ(f.bt_arm->text(), "Armed");
    EXPECT_EQ(f.lb_msg[1]->text(), "2 Modules Found");
    EXPECT_EQ(f.lb_msg[2]->text(), "Waiting for \"Alive\" message from V610");
    ASSERT_TRUE(f.timer->isActive());

    // Without a single tick the whole erase and download go by on the
    // notifier alone: every reply is taken as it comes.
    f.timer->stop();
    ASSERT_TRUE(process_until([&] { return f.flasher().state() == TFlashState::booting; }));
    EXPECT_EQ(f.flasher().tick_count(), 0);
    EXPECT_EQ(f.lb_msg[6]->text(), "Booting from Flash");
    EXPECT_EQ(f.gb_progress->title(), "File Download");
    EXPECT_EQ(f.gauge->value(), 100);

    // The timer ends it 21 ticks later: the window closes.
    f.show();
    f.timer->start();
    ASSERT_TRUE(process_until([&] { return !f.isVisible(); }));
    EXPECT_EQ(f.flasher().tick_count(), 21);
    EXPECT_FALSE(f.flasher().port_open());
    EXPECT_EQ(hex_diff(run.stop_and_dump(), expected_flash({a, b}, erased_flash())), "");
}
