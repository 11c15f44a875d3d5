// The status windows as a person uses them: Brannox's main window against the
// simulated datalogger (offscreen, fake clocks on both sides). Each case sets
// the simulator's blocks, lets a poll bring them and reads the windows'
// labels. Waits follow recorded trails: the simulator's "status asked ...
// sent ..." events and the engine's packet count.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <cstdio>

#include "brannox/app/broxmain.h"
#include "brannox/app/broxstatsel.h"
#include "brannox/app/serverdlg.h"
#include "brannox/core/commands.h"
#include "brannox/status/faultcode.h"
#include "brannox/status/festat.h"
#include "brannox/status/genstat.h"
#include "brannox/status/gps.h"
#include "brannox/status/hardsoft.h"
#include "brannox/status/link4stat.h"
#include "brannox/status/model/link4stat.h"
#include "brannox/status/msgrecv.h"
#include "brannox/status/phystat.h"
#include "brannox/status/pll.h"
#include "brannox/status/pwr.h"
#include "brannox/status/selphy.h"
#include "brannox/status/statint.h"
#include "brannox/status/threads.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/brannox/status/statuswin_fixture.h"
#include "tests/brannox/ui/modal.h"
#include "tests/brannox/ui/shell_fixture.h"
#include "tools/v610sim/v610sim.h"

namespace {

// The status items the menu rules show are offered and open their windows;
// the windows are checked in the menu while they show.
// Whether a hooks type keeps a trail of the calls (the tests' recording double does).
template <typename H> constexpr bool keeps_a_call_record = requires(H& h) {
    // Nothing is evaluated here: the expression asks whether h.calls would compile for H. A type
    // without that member makes the value false instead of stopping the build, which lets the
    // assertion below be made about the program's own hooks.
    h.calls;
};

TEST_F(StatusWindows, MenuItemsToggleTheWindows) {
    start_sim(v610sim::Model::V610);
    launch();
    for (QAction* a : {w->mn_gen, w->mn_pll, w->mn_lkst, w->mn_pstat, w->mn_sint, w->mn_hard}) {
        EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }
    EXPECT_FALSE(w->mn_festat->isVisible()); // the newer model's
    EXPECT_FALSE(w->mn_fc->isVisible());
    w->mn_gen->trigger();
    EXPECT_TRUE(w->genstatdlg->isVisible());
    EXPECT_TRUE(w->mn_gen->isChecked());
    EXPECT_EQ(w->genstatdlg->windowTitle().toStdString(), "SIMST - Config - General Status");
    w->mn_pll->trigger();
    EXPECT_EQ(w->plldlg->windowTitle().toStdString(), "SIMST - Config - PLL Status");
    await_poll(1.1); // the show operation polls at the next second
    // 0x129 is the idle mask 0x109 plus bit 5 for the PLL block. The open General Status window
    // adds no bit, because its block 0 is already part of the idle mask.
    EXPECT_EQ(last_asked(), 0x129u);
    w->plldlg->OKBtn->click();
    EXPECT_FALSE(w->plldlg->isVisible());
    EXPECT_FALSE(w->mn_pll->isChecked());
    w->mn_gen->trigger();
    EXPECT_FALSE(w->genstatdlg->isVisible());
    await_poll();
    EXPECT_EQ(last_asked(), 0x109u);
    w->mn_lkst->trigger();
    EXPECT_EQ(w->lstat4dlg->windowTitle().toStdString(), "SIMST - Config - Data Port Status");
    await_poll(1.1);
    // The Data Port window asks for four ports, bits 8 to 11. Bit 8 is already in the idle mask,
    // so 0x109 | 0xE00 gives 0xF09. The windows closed before have left nothing behind.
    EXPECT_EQ(last_asked(), 0xF09u);
    // The program's own hooks keep no record of the calls.
    static_assert(!keeps_a_call_record<TEngineHooks>);
}

// Each block's decoding: the simulator's record, the window's texts.
struct LabelCase {
    const char* what;
    v610sim::Model model;
    // Lines that overwrite bytes of a simulator record: record name, decimal offset, hex bytes.
    // The line status0 46 0085 puts 00 85 at offset 46 of status block 0, where the general status
    // keeps its input bits.
    std::vector<std::string> persona;
    // Opens the window; returns the labels to read.
    std::function<std::vector<std::pair<const QLabel*, std::string>>(Tmainform&)> open;
};

TEST_F(StatusWindows, EachBlockAsItsWindowShowsIt) {
    using V = std::vector<std::pair<const QLabel*, std::string>>;
    const LabelCase cases[] = {
        {"general status, older model",
         v610sim::Model::V610,
         {"status0 6 0800", "status0 46 0085"},
         [](Tmainform& m) {
             m.mn_gen->trigger();
             const Tgenstatdlg& g = *m.genstatdlg;
             // The input word 0x0085 has three bits set, so ACOK, Input 2 and Trigger read On and
             // Input 1 reads Off. The word at offset 6 is shown in decimal: 0x0800 is 2048.
             return V{{g.lb_nboot, "1"},
                      {g.lb_boot, "2026-01-01 00:00:00"},
                      {g.lb_nresync, "0"},
                      {g.lb_acok, "ACOK Input On"},
                      {g.lb_in1, "Input 1 Off"},
                      {g.lb_in2, "Input 2 On"},
                      {g.lb_trig, "Trigger Input On"},
                      {g.lb_amb, "2048"},
                      {g.lb_statin, ""}};
         }},
        {"PLL locked",
         v610sim::Model::V610,
         {},
         [](Tmainform& m) {
             m.mn_pll->trigger();
             const Tplldlg& p = *m.plldlg;
             return V{{p.lb_state, "Lock"},    {p.lb_ivco, "2051.25"}, {p.lb_terr, "0.000125"},
                      {p.lb_rms, "0.5000000"}, {p.lb_best, "2051.25"}, {p.lb_vco, "2051"}};
         }},
        {"PLL in hold, newer model",
         v610sim::Model::V615,
         {"status5 26 0040"},
         [](Tmainform& m) {
             m.mn_pll->trigger();
             return V{{m.plldlg->lb_state, "Hold"}};
         }},
        {"PLL state unknown",
         v610sim::Model::V610,
         {"status5 26 0041"},
         [](Tmainform& m) {
             m.mn_pll->trigger();
             return V{{m.plldlg->lb_state, "Unknown"}};
         }},
        {"front ends",
         v610sim::Model::V615,
         {"status21 108 0202"},
         [](Tmainform& m) {
             m.mn_festat->trigger();
             // Offset 108 is the calibrator and relay word of side B, 64 + 44, so side A keeps the
             // simulator's own values. In 0x0202 the low bits, 2, have no text and the whole word
             // is shown as 514, while 0x0200 puts the first gain relay on LowV.
             const Tfestatdlg& f = *m.festatdlg;
             return V{{f.side_a.state, "Lock"},        {f.side_a.input_voltage, "12.5"},
                      {f.side_a.best_vco, "2047.75"},  {f.side_a.vco_control, "2047"},
                      {f.side_b.calibrator, "514"},    {f.side_b.gain_relay[0], "LowV"},
                      {f.side_b.sensor_bitmap, "0000"}};
         }},
        {"data port 1",
         v610sim::Model::V610,
         {},
         [](Tmainform& m) {
             m.mn_lkst->trigger();
             const TDataPortLabels& p = m.lstat4dlg->ports[0];
             return V{{p.interface_, "None"}, {p.retransmission, "2.0"}, {p.flags, ""}};
         }},
        {"misc. analog, newer model",
         v610sim::Model::V615,
         {"status3 14 0159", "status3 28 FFFE0007"},
         [](Tmainform& m) {
             m.mn_boom->trigger();
             // The backup voltage is in hundredths, so 0x0159 = 345 gives 3.45. The two currents
             // are signed and count in steps of 5 mA: FFFE is -2 and shows -10ma, 0007 shows 35ma.
             const Tboomdlg& b = *m.boomdlg;
             return V{{b.lbt_spt, "Backup Voltage:"},
                      {b.lb_spt, "3.45"},
                      {b.lb_sacur, "-10ma"},
                      {b.lb_sbcur, "35ma"}};
         }},
        {"ethernet with its dynamic address",
         v610sim::Model::V610,
         {"fixed 26 0002", "status17 12 7F000002"},
         [](Tmainform& m) {
             m.mn_pstat->trigger(); // the selector is answered by the test below
             // Offset 12 of block 17 is the Ethernet slot, 3 * 4. The fixed record must carry the
             // dynamic address flag too, since without it the poll does not ask for block 17 and
             // the address row stays hidden.
             const Tpstatdlg& p = *m.pstatdlg;
             return V{{p.lbt_overrun, "Runt Frames:"},
                      {p.lbt_framing, "CRC Errors:"},
                      {p.lb_link, "ON/OK"},
                      {p.lb_ip, "127.0.0.2"},
                      {p.lbt_bcast, "Broadcast Frames:"}};
         }},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.what);
        start_sim(c.model, c.persona);
        launch();
        // The driver must be ready before the window is opened, because a modal selector holds up
        // the trigger until it is answered. In the cases without a selector the waiting answer
        // goes unused.
        ModalDriver drive; // the interface selector, when it comes, as it stands
        drive.accept_next();
        // The result holds pointers to labels, not their texts. Opening a window makes the next
        // poll ask for its block, so the labels are read after that poll.
        const auto labels = c.open(*w);
        await_poll(1.1);
        for (const auto& [label, expected] : labels)
            EXPECT_EQ(text(label), expected) << label->objectName().toStdString();
        // The window and its engine go before the simulator they talk to. The station file is
        // removed last so that nothing stored for one case, such as a window marked as showing,
        // reaches the next.
        w.reset();
        sim->stop();
        sim.reset();
        std::remove(dir.sub("SIMST/station.ini").c_str());
    }
}

TEST_F(StatusWindows, GeneralStatusOfTheNewerModel) {
    start_sim(v610sim::Model::V615, {"status0 46 0100"});
    launch();
    w->mn_gen->trigger();
    await_poll(1.1);
    // The older model's controls are hidden; the magnetic switch shows.
    EXPECT_FALSE(w->genstatdlg->lb_amb->isVisible());
    EXPECT_FALSE(w->genstatdlg->lb_statin->isVisible());
    EXPECT_FALSE(w->genstatdlg->lb_afault->isVisible());
    EXPECT_TRUE(w->genstatdlg->lb_acok->isVisible());
    EXPECT_TRUE(w->genstatdlg->lb_mag->isVisible());
    // One front end: its second group hides.
    sim->apply_persona_line("status21 0 0001");
    // The count word is changed before the window opens, so the first front-end block the window
    // gets already says one.
    w->mn_festat->trigger();
    await_poll(1.1);
    EXPECT_TRUE(w->festatdlg->grp_13->isVisible());
    EXPECT_FALSE(w->festatdlg->grp_46->isVisible());
}

TEST_F(StatusWindows, DataPortFlagsAndTheInterfaceSelector) {
    start_sim(v610sim::Model::V610, {"status17 4 0A000001"});
    launch();
    sim->set_data_port_status_flags(0, 0x0006);
    // 0x8000 yields no flag text, just the reduced-memory label. It has to go on index 3: the
    // label follows the last port refreshed, so set on data port 1 it would be cleared again by
    // the ports after it.
    sim->set_data_port_status_flags(3, 0x8000);
    w->mn_lkst->trigger();
    await_poll(1.1);
    const TDataPortLabels& port1 = w->lstat4dlg->ports[0];
    EXPECT_EQ(text(port1.flags), "Stay Connected, Shutdown Requested");
    EXPECT_EQ(text(w->lstat4dlg->ports[3].flags), "");
    // The label follows the port refreshed last (data port 4).
    EXPECT_TRUE(w->lstat4dlg->lb_reduced->isVisible());
    // Data port 1 makes its records with no client: its buffer fills.
    const uint32_t used = be32(w->d.data_port_status[0].data() + 16);
    EXPECT_GT(used, 0u);
    // The fill depends on how much time has run, so no fixed number is expected. Label and gauge
    // are compared with the count at offset 16 of the block the engine stored; 2097152 is the
    // port's packet memory.
    EXPECT_EQ(text(port1.buffer_used), std::to_string(used));
    EXPECT_EQ(port1.gauge->value(), packet_buffer_percent(used, 2097152));
    // Interface: the selector starts on the registration's interface; serial 2
    // is chosen, so the next poll asks for block 13.
    ModalDriver drive;
    // Queued before the trigger below, which does not return until the selector closes. A failed
    // ASSERT in here leaves this lambda and not the test.
    drive.then([](QWidget* m) {
        auto* sel = qobject_cast<Tselphydlg*>(m);
        ASSERT_NE(sel, nullptr);
        EXPECT_EQ(sel->windowTitle().toStdString(), "Interface");
        EXPECT_TRUE(sel->rb_eth->isChecked());
        sel->rb_ser2->click();
        sel->OKBtn->click();
    });
    w->mn_pstat->trigger();
    EXPECT_TRUE(drive.done());
    await_poll(1.1);
    // Masking with 0xF000 keeps bits 12 to 15, so the comparison shows that of these just the
    // chosen interface is asked for.
    EXPECT_EQ(last_asked() & 0xF000u, 1u << 13);
    const Tpstatdlg& p = *w->pstatdlg;
    EXPECT_EQ(p.windowTitle().toStdString(), "SIMST - Config - Serial 2");
    EXPECT_EQ(text(p.lbt_overrun), "Character Overrun:");
    EXPECT_FALSE(p.lb_link->isVisible());
    EXPECT_FALSE(p.lb_ip->isVisible());
    // No dynamic address flag: block 17 is not asked for, so no address row.
    EXPECT_FALSE(p.lb_bcast->isVisible());
}

TEST_F(StatusWindows, FaultCodeShowsAndClears) {
    start_sim(v610sim::Model::V615, {"status0 6 31"});
    launch();
    EXPECT_TRUE(w->lb_fc->isVisible());
    EXPECT_TRUE(w->mn_fc->isVisible());
    w->mn_fc->trigger();
    ASSERT_TRUE(w->faultdlg->isVisible());
    EXPECT_EQ(w->faultdlg->windowTitle().toStdString(), "Fault Code");
    // Byte 6 is 0x31: the high half, 3, selects the main code and the low half, 1, is the subcode.
    // On the older model the word behind lb_amb starts at the same offset.
    EXPECT_EQ(text(w->faultdlg->lb_main), "Front-End Fault");
    EXPECT_EQ(text(w->faultdlg->lb_sub), "1");
    w->faultdlg->OKBtn->click();
    EXPECT_FALSE(w->faultdlg->isVisible());
    // Time has to run before the command reaches the simulator. The assertion also guards back(),
    // which must not be called on an empty list.
    ASSERT_TRUE(run_until([&] { return !sim->operator_commands().empty(); }, 2));
    const auto op = sim->operator_commands().back();
    EXPECT_EQ(op.code, 25);
    EXPECT_EQ(op.body, (std::vector<uint8_t>{0x10, 0x00}));
    await_poll();
    EXPECT_FALSE(w->lb_fc->isVisible());
    EXPECT_FALSE(w->mn_fc->isVisible());
}

TEST_F(StatusWindows, UserMessagesPopUpWhenAsked) {
    start_sim(v610sim::Model::V610);
    launch();
    w->mn_popupuser->trigger(); // checked
    sim->push_user_message(0x0A000009, "calibrate at noon");
    await_poll();
    EXPECT_TRUE(w->engine->log.contains("Msg From 10.0.0.9:calibrate at noon"));
    ASSERT_TRUE(w->msgrecvdlg->isVisible());
    EXPECT_EQ(w->msgrecvdlg->windowTitle().toStdString(), "SIMST - Config - User Message");
    EXPECT_EQ(text(w->msgrecvdlg->lb_msg), "calibrate at noon");
    w->msgrecvdlg->OKBtn->click();
    w->mn_popupuser->trigger(); // unchecked: only logged
    sim->push_user_message(0x0A000009, "second");
    await_poll();
    EXPECT_TRUE(w->engine->log.contains("Msg From 10.0.0.9:second"));
    EXPECT_FALSE(w->msgrecvdlg->isVisible());
    // The text is filled in even though the window stays closed: the menu item decides whether the
    // window pops up, not whether the message is taken.
    EXPECT_EQ(text(w->msgrecvdlg->lb_msg), "second");
}

TEST_F(StatusWindows, HardwareAndSoftware) {
    start_sim(v610sim::Model::V610,
              {"fixed 40 00000610000012D5", "fixed 48 0000061000001234",
               "fixed 56 0000000000000000", "fixed 64 2800000123456730", "fixed 72 00000000",
               "fixed 20 0020", "fixed 22 0103", "fixed 30 0205"},
              "[webroots]\r\ndigi=http://lookup.test/digi?\r\nsensor=http://lookup.test/s?\r\n"
              "ptag=http://lookup.test/tag?\r\n");
    launch();
    std::vector<std::string> urls;
    // Puts a list in place of the opening of a link, so the test sees which clicks would open
    // something and starts no browser. It is set before the dialog runs because the clicks happen
    // inside it.
    w->infodlg->open_url = [&](const std::string& u) { urls.push_back(u); };
    ModalDriver drive;
    drive.then([](QWidget* m) {
        auto* info = qobject_cast<Tinfodlg*>(m);
        ASSERT_NE(info, nullptr);
        info->lb_serialClick(); // passes the check: opens
        info->lb_ambClick();    // fails the check: nothing
        info->lb_seis1Click();  // all zero: nothing
        info->lb_seis2Click();  // passes: opens
        info->lb_vap1Click();   // zero: nothing
        info->lb_ptagClick();
        info->OKBtn->click();
    });
    w->mn_hard->trigger();
    ASSERT_TRUE(drive.done());
    const Tinfodlg& i = *w->infodlg;
    EXPECT_EQ(i.windowTitle().toStdString(), "SIMST Hardware and Software");
    EXPECT_EQ(text(i.lb_serial), "00000610000012D5");
    EXPECT_TRUE(i.lb_serial->clickable());
    EXPECT_EQ(text(i.lb_amb), "0000061000001234");
    // The three looks must stay apart: blue for a number that passes the check, red for one that
    // fails it, grey for one that is all zeros.
    EXPECT_FALSE(i.lb_amb->clickable());
    EXPECT_TRUE(i.lb_amb->styleSheet().contains("red"));
    EXPECT_TRUE(i.lb_seis1->styleSheet().contains("grey"));
    EXPECT_TRUE(i.lb_seis2->styleSheet().contains("blue"));
    EXPECT_EQ(text(i.lb_ptag), "610123");
    EXPECT_EQ(text(i.lb_sysver), "1.144");
    // The version is a high and a low byte joined by a point, so the persona's 0205 shows 2.5.
    EXPECT_EQ(text(i.lb_spver), "2.5");
    EXPECT_EQ(text(i.lb_caltype), "VCAL610");
    EXPECT_EQ(text(i.lb_auxtype), "AUXAD");
    EXPECT_EQ(text(i.lb_auxver), "1.3");
    EXPECT_EQ(text(i.lb_clock), "Motorola M12");
    // The dialog has closed by now, so isVisible() would be false for its labels. isVisibleTo asks
    // whether the label would show if the dialog did.
    EXPECT_TRUE(i.lb_amb->isVisibleTo(&i));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://lookup.test/digi?00000610000012D5",
                                              "http://lookup.test/s?2800000123456730",
                                              "http://lookup.test/tag?610123"}));
}

TEST_F(StatusWindows, StatusIntervalPlacesAndReopening) {
    start_sim(v610sim::Model::V610);
    launch();
    ModalDriver drive;
    drive.then([](QWidget* m) {
        auto* d = qobject_cast<Tstatintdlg*>(m);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle().toStdString(), "SIMST - Config - Status");
        EXPECT_TRUE(d->rb_10->isChecked());
        EXPECT_FALSE(d->rb_20->isEnabled());
        EXPECT_FALSE(d->rb_100->isEnabled());
        d->rb_2->click();
        d->OKBtn->click();
    });
    w->mn_sint->trigger();
    ASSERT_TRUE(drive.done());
    EXPECT_EQ(w->s.status_interval, 2);
    // The first poll just sets the starting point, as the wait for it may begin anywhere in an
    // interval. The time to the second is then the interval itself, 2000 ms, with 200 ms allowed
    // for the steps of the clock.
    await_poll();
    const int64_t t0 = pclock.monotonic_ms();
    await_poll(3);
    EXPECT_LE(pclock.monotonic_ms() - t0, 2200);
    // The General Status window shows at exit: its place is kept and it opens
    // again after the next registration's first complete status.
    w->mn_gen->trigger();
    w->genstatdlg->move(140, 120);
    const QPoint at = w->genstatdlg->pos();
    w->btn_closeClick();
    // Closing takes time, so the clocks run until the window is allowed to go and is hidden. It is
    // then destroyed before the station file is read, so that nothing is written after the
    // reading.
    ASSERT_TRUE(run_until([&] { return w->close_allowed() && !w->isVisible(); }, 30));
    w.reset();
    platform::TIniFile ini(dir.sub("SIMST/station.ini"));
    EXPECT_EQ(ini.read_integer("main", "statint", 0), 2);
    EXPECT_TRUE(ini.read_bool("genstat", "showing", false));
    EXPECT_EQ(ini.read_integer("genstat", "left", 0), at.x());
    EXPECT_EQ(ini.read_integer("genstat", "top", 0), at.y());
    // The default is true on purpose: a missing key would fail here, so false must really have
    // been written.
    EXPECT_FALSE(ini.read_bool("pll", "showing", true));
    launch();
    EXPECT_TRUE(w->genstatdlg->isVisible());
    EXPECT_TRUE(w->mn_gen->isChecked());
    EXPECT_FALSE(w->plldlg->isVisible());
}

// A deferred editor opens at the next start-up timer tick; none is left to a
// "not available" line.
TEST_F(StatusWindows, DeferredDialogsOpenTheirEditors) {
    start_sim(v610sim::Model::V610);
    launch();
    const std::pair<DeferredDialog, const char*> cases[] = {
        // Outside expert mode the GPS editor first says what it will not send.
        {DeferredDialog::gps_configuration, "SIMST GPS Configuration partially Read Only"},
        {DeferredDialog::auto_recenter, "SIMST Automatic Mass Recenter"},
    };
    for (const auto& [which, expected] : cases) {
        SCOPED_TRACE(expected);
        std::string title;
        ModalDriver drive;
        drive.then([&](QWidget* m) {
            title = m->windowTitle().toStdString();
            qobject_cast<QDialog*>(m)->reject();
        });
        // Sets by hand what a reply would leave behind, then runs the timer's handler directly.
        // The handler must put the field back to none, or the next tick would open the editor a
        // second time.
        w->d.deferred_dialog = which;
        w->seltimerTimer();
        EXPECT_TRUE(drive.done());
        EXPECT_EQ(title, expected);
        EXPECT_EQ(w->d.deferred_dialog, DeferredDialog::none);
    }
    for (const std::string& line : w->engine->log.lines())
        EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

// The advanced record a button asked for opens its editor on the next
// start-up timer tick, not the "not available" line.
TEST_F(StatusWindows, TheAdvancedSerialRecordOpensItsEditorWhenItArrives) {
    start_sim(v610sim::Model::V610);
    launch();
    w->engine->queue_keyed_command(81, 1, 180);
    // Unlike the test above, the field is set by a reply here: the command is queued, the clocks
    // run until the record has come, and one call of the timer handler then opens the editor.
    ASSERT_TRUE(
        run_until([&] { return w->d.deferred_dialog == DeferredDialog::advanced_serial2; }, 10));
    EXPECT_TRUE(w->d.advanced_read[1]);
    std::string title;
    ModalDriver drive;
    drive.then([&](QWidget* m) {
        title = m->windowTitle().toStdString();
        qobject_cast<QDialog*>(m)->reject();
    });
    w->seltimerTimer();
    EXPECT_TRUE(drive.done());
    EXPECT_EQ(title, "SIMST Telemetry on Serial 2");
    EXPECT_EQ(w->d.deferred_dialog, DeferredDialog::none);
    for (const std::string& line : w->engine->log.lines())
        EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

// A persona line putting a short string (length byte, characters) at `offset`.
std::string short_string_line(const char* record, int offset, const std::string& text) {
    // The size byte and the characters follow the offset in hex: the text last gives 046C617374.
    // The size must fit one byte, so the text may have at most 255 characters.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", unsigned(text.size()));
    std::string line = std::string(record) + " " + std::to_string(offset) + " " + hex;
    // The unsigned type matters: a negative char would be widened to eight hex digits, and
    // snprintf would keep the first three, FFF, instead of the two wanted.
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        line += hex;
    }
    return line;
}

std::string cell(const QTableWidget* t, int row, int column) {
    // item() gives a null pointer for a cell that was not filled. It becomes an empty string, so a
    // wrong table fails a comparison instead of crashing. A missing and an empty cell look the
    // same to the caller.
    const QTableWidgetItem* it = t->item(row, column);
    return it ? it->text().toStdString() : std::string();
}

TEST_F(StatusWindows, GpsFormatSwitchesAtOnceAndIsSavedAtExit) {
    start_sim(v610sim::Model::V610,
              {short_string_line("status1", 8, "<b>1</b>"),
               short_string_line("status1", 18, "31/02/2010"),
               short_string_line("status1", 48, "4916.4500N"),
               short_string_line("status1", 62, "12307.2000W"), "status1 0 002A"});
    {
        // The stored format is decimal.
        std::ifstream in(dir.sub("SIMST/station.ini"));
        // The file is read whole before it is written again, so the station's other settings stay
        // and the gps section is added behind them. This must happen before launch, which takes up
        // the stored format.
        const std::string ini((std::istreambuf_iterator<char>(in)), {});
        dir.write("SIMST/station.ini", ini + "[gps]\r\nformat=1\r\n");
    }
    launch();
    for (QAction* a : {w->mn_gps, w->mn_sat, w->mn_boom, w->mn_arp, w->mn_thread, w->mn_route})
        EXPECT_TRUE(a->isVisible() && a->isEnabled()) << a->objectName().toStdString();
    w->mn_gps->trigger();
    await_poll(1.1);
    EXPECT_EQ(last_asked() & 0x2u, 0x2u);
    const Tgpsdlg& g = *w->gpsdlg;
    EXPECT_EQ(g.windowTitle().toStdString(), "SIMST - Config - GPS Status");
    EXPECT_TRUE(g.rb_dec->isChecked());
    // The receiver's text runs degrees and minutes together: 4916.4500 is 49 degrees 16.45
    // minutes, and 16.45 / 60 = 0.2741667. The longitude has three degree digits, 123 and 7.2
    // minutes, giving 123.12. 31 February is no date and shows as Unknown.
    EXPECT_EQ(text(g.lb_lat), "49.2741667N");
    EXPECT_EQ(text(g.lb_lon), "123.1200000W");
    EXPECT_EQ(text(g.lb_date), "Unknown");
    EXPECT_EQ(text(g.lbt_min), "Off Time:");
    EXPECT_EQ(text(g.lb_min), "42min");
    // The receiver's text is shown as it stands.
    EXPECT_EQ(g.lb_time->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(g.lb_time), "<b>1</b>");
    // Minimized, the caption is the receiver's time.
    w->gpsdlg->showMinimized();
    // The caption follows the window's state change, so pending events have to be delivered before
    // it is read.
    QApplication::processEvents();
    EXPECT_EQ(g.windowTitle().toStdString(), "<b>1</b>");
    w->gpsdlg->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(g.windowTitle().toStdString(), "SIMST - Config - GPS Status");
    // Another format shows at once.
    w->gpsdlg->rb_dms->click();
    // No poll runs in between, so the text is worked out again from the block already held: 16.45
    // minutes are 16 minutes and 0.45 * 60 = 27 seconds.
    EXPECT_EQ(text(g.lb_lat), "49\u00B0 16' 27.000\" N");
    w->btn_closeClick();
    ASSERT_TRUE(run_until([&] { return w->close_allowed() && !w->isVisible(); }, 30));
    w.reset();
    platform::TIniFile ini(dir.sub("SIMST/station.ini"));
    EXPECT_EQ(ini.read_integer("gps", "format", 0), 2);
    EXPECT_TRUE(ini.read_bool("gps", "showing", false));
}

TEST_F(StatusWindows, SatellitesSmuAndMiscAnalog) {
    // Satellite 5 listed but not drawn (SNR 22), 7 at the zenith, 9 on the horizon to the east.
    start_sim(v610sim::Model::V610,
              {"status6 0 0003001C", "status6 4 0005001E005A0016", "status6 12 0007005A00000019",
               "status6 20 00090000005A002D", "status2 12 FA24", "status2 8 3138", "status2 19 07",
               "status3 0 FFC00044", "status3 24 029A"});
    launch({"-X"});
    ASSERT_TRUE(w->mn_pwr->isVisible() && w->mn_pwr->isEnabled());
    w->mn_sat->trigger();
    w->mn_pwr->trigger();
    w->mn_boom->trigger();
    await_poll(1.1);
    // One poll serves the three windows: 0x4C is bit 2 for the SMU, bit 3 for the analog values
    // and bit 6 for the satellites.
    EXPECT_EQ(last_asked() & 0x4Cu, 0x4Cu);
    const QTableWidget* sats = w->gpssatdlg->sg_sats;
    EXPECT_EQ(w->gpssatdlg->windowTitle().toStdString(),
              "SIMST - Config - GPS Satellites being Tracked");
    // The block's head gives the count 3 and the length 0x1C, 28 = 4 + 3 * 8. A satellite takes
    // four words, number, elevation, azimuth and SNR, so 0009 0000 005A 002D is satellite 9 on the
    // horizon at 90 degrees with SNR 45.
    ASSERT_EQ(sats->rowCount(), 3);
    EXPECT_EQ(cell(sats, 0, 0), "5");
    EXPECT_EQ(cell(sats, 0, 3), "22");
    EXPECT_EQ(cell(sats, 2, 2), "90");
    const Tpwrdlg& p = *w->pwrdlg;
    EXPECT_EQ(p.windowTitle().toStdString(), "SIMST - Config - SMU");
    // FA24 is -1500 as a signed word, in thousandths -1.500 A. The power is worked out with the
    // voltage 0x3138, 12600 or 12.6 V: -1.5 * 12.6 = -18.9 W.
    EXPECT_EQ(text(p.lb_bcur), "-1.500A");
    EXPECT_EQ(text(p.lb_bpwr), "-18.900W");
    EXPECT_EQ(text(p.lb_off1), "Digi, LDSB,");
    EXPECT_EQ(text(p.lb_off2), "Aux1");
    const Tboomdlg& b = *w->boomdlg;
    EXPECT_EQ(b.windowTitle().toStdString(), "SIMST - Config - Miscellaneous Analog");
    EXPECT_EQ(b.pb[0]->accessibleDescription().toStdString(), "-64");
    EXPECT_EQ(b.pb[1]->accessibleDescription().toStdString(), "68");
    EXPECT_EQ(text(b.lb_atemp), "Unknown");
    EXPECT_EQ(text(b.lbt_spt), "Calibrator Timeouts:");
    EXPECT_FALSE(b.lb_sacur->isVisible());
    // The paint handlers draw the geometry: dots at the zenith and on the
    // eastern horizon, the disc black elsewhere; boom 1 red with its marker
    // at 15, boom 2 lime with its marker at 48.
    const QImage map = w->gpssatdlg->satmap->grab().toImage();
    // The middle of the map is the zenith, where elevation 90 lands. Elevation 0 at azimuth 90
    // lands 89 pixels to the right of it.
    EXPECT_EQ(map.pixelColor(88, 88), QColor(Qt::white));
    EXPECT_EQ(map.pixelColor(177, 88), QColor(Qt::white));
    EXPECT_EQ(map.pixelColor(40, 88), QColor(Qt::black));
    const QImage boom1 = b.pb[0]->grab().toImage(), boom2 = b.pb[1]->grab().toImage();
    EXPECT_EQ(boom1.pixelColor(8, 12), QColor(Qt::red));
    EXPECT_EQ(boom1.pixelColor(15, 14), QColor(Qt::white));
    EXPECT_EQ(boom2.pixelColor(30, 14), QColor(0, 255, 0));
    EXPECT_EQ(boom2.pixelColor(48, 14), QColor(Qt::black));
}

TEST_F(StatusWindows, ThreadsAndArp) {
    start_sim(v610sim::Model::V610,
              {"threadnames 0 0449646C65", "threadnames 12 04436F6D6D", "status4 4 00000001",
               "status4 12 00000000800001000000000000000000", "status4 28 000000004000090000",
               "status4 44 000000000000090000"});
    launch();
    sim->set_arp_count(0);
    w->mn_thread->trigger();
    w->mn_arp->trigger();
    await_poll(1.1);
    const QTableWidget* t = w->thrdlg->sg_threads;
    EXPECT_EQ(w->thrdlg->windowTitle().toStdString(), "SIMST Thread Status");
    // Names sit in 12-byte slots and the status entries 16 bytes apart from offset 12, so Idle is
    // entry 0 and Comm entry 1. The rows are not in that order: priority 9 moves Comm above Idle.
    ASSERT_EQ(t->rowCount(), 8);
    // Priority 9 first, equal priorities in name order; never run: "N/A".
    EXPECT_EQ(cell(t, 0, 0), "Comm");
    EXPECT_EQ(cell(t, 0, 5), "N/A");
    EXPECT_EQ(cell(t, 1, 0), ""); // the third name, empty, also priority 9
    EXPECT_EQ(cell(t, 2, 0), "Idle");
    EXPECT_EQ(cell(t, 2, 7), "50.0000");
    EXPECT_EQ(text(w->thrdlg->lb_boot), "65.536");
    // No ARP entries: the header row alone.
    EXPECT_EQ(w->arpdlg->grid->rowCount(), 0);
    // The header is not counted as a row, so the copied text still has its line, ended by CR LF,
    // when the table is empty.
    w->arpdlg->mn_copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "IP Address,MAC Address,Timeout\r\n");
}

TEST_F(StatusWindows, RoutingTableOpensByItsMenuAndStaysClosedAfterClose) {
    start_sim(v610sim::Model::V610, {"routing 0 0A0000050003000000000007"});
    launch();
    auto asked37 = [&] {
        size_t n = 0;
        for (const v610sim::LogEntry& e : sim->request_log())
            if (e.code == 37) ++n;
        return n;
    };
    w->mn_route->trigger();
    ASSERT_TRUE(run_until([&] { return w->routedlg->isVisible(); }, 3));
    const Troutedlg& r = *w->routedlg;
    EXPECT_EQ(r.windowTitle().toStdString(), "SIMST Routing Table");
    // The expected text is built from the base port the simulator really uses; data port 1 has the
    // ports at +2 and +3. The second row is the persona's record: an address, interface 3, port
    // index 0 and 7 for last heard.
    const int b = sim->base_port();
    const std::string golden = "IP Address,Interface,Port,Last Heard\r\n"
                               "127.0.0.1,Ethernet,Configuration (" +
                               std::to_string(b) +
                               "),0\r\n"
                               "10.0.0.5,Ethernet,Data Port 1 (" +
                               std::to_string(b + 2) + "/" + std::to_string(b + 3) + "),7\r\n";
    w->routedlg->mn_copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), golden);
    // Refresh, then Close before its reply: the reply, and the polls, leave it closed.
    w->routedlg->bt_refresh->click();
    EXPECT_FALSE(r.bt_refresh->isEnabled());
    // Counted after the click, because the request goes out when the clocks run and not at once.
    // Waiting for it and for one more poll gives the reply time to come, so the window is checked
    // after the moment that could have reopened it.
    const size_t before = asked37();
    w->routedlg->bt_close->click();
    ASSERT_TRUE(run_until([&] { return asked37() > before; }, 3));
    await_poll();
    EXPECT_FALSE(r.isVisible());
    w->mn_route->trigger();
    ASSERT_TRUE(run_until([&] { return w->routedlg->isVisible(); }, 3));
    // The refresh was answered while the window was closed, and the button must still be enabled
    // at the next opening.
    EXPECT_TRUE(r.bt_refresh->isEnabled());
}

TEST_F(StatusWindows, GpsIdentificationShowsItsNineTexts) {
    start_sim(v610sim::Model::V610, {short_string_line("gpsid", 0, "Receiver <i>X</i>"),
                                     short_string_line("gpsid", 256, "last")});
    launch();
    ASSERT_TRUE(w->mn_gpsid->isVisible() && w->mn_gpsid->isEnabled());
    w->mn_gpsid->trigger();
    // No poll is awaited, so the texts must already be held when the menu item is used. The nine
    // strings lie 32 bytes apart, which puts the last, index 8, at offset 256.
    const Tgpsiddlg& g = *w->gpsiddlg;
    ASSERT_TRUE(g.isVisible());
    EXPECT_EQ(g.windowTitle().toStdString(), "SIMST GPS Identification");
    EXPECT_EQ(g.lb[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(g.lb[0]), "Receiver <i>X</i>");
    EXPECT_EQ(text(g.lb[8]), "last");
}

} // namespace
