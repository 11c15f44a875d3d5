// The main window without a datalogger: its pages and buttons, the Add
// Station, Message Buffer Size and Corvenn Receiver dialogs, the Connection
// page's fields.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include "mirva2/app/addstation.h"
#include "mirva2/app/conntab.h"
#include "mirva2/app/corvenn.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/overview.h"
#include "mirva2/core/corvenn.h"
#include "platform/msgbox.h"
#include "platform/qt/spinbutton.h"
#include "tests/mirva2/app/modal.h"
#include "tests/mirva2/core/mirva2_fixture.h"

TEST(MainWindow, PagesButtonsAndCaptionWithoutStations) {
    // Declared before the form, and so destroyed after it: the directory outlives the window that
    // works with it.
    ProgramDir dir;
    Tmainform form(false);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Mirva2");
    // Fatal on a mismatch, because the loop below indexes nine tabs and nine names.
    ASSERT_EQ(form.tab_disp->count(), 9);
    const char* pages[] = {"Connection", "Overview", "Clock", "Configuration", "Misc. Status",
                           "Interface",  "Data",     "Seed",  "EnvProc"};
    for (int p = 0; p < 9; ++p) {
        EXPECT_EQ(form.tab_disp->tabText(p), pages[p]);
        EXPECT_TRUE(form.tab_disp->isTabEnabled(p)) << pages[p];
    }
    EXPECT_EQ(form.tab_stn->count(), 0);
    EXPECT_TRUE(form.bt_add->isEnabled());
    EXPECT_TRUE(form.bt_stnman->isEnabled());
    EXPECT_TRUE(form.bt_corvenn->isEnabled());
    // The timer's handler is called directly, so the state of the Remove button does not depend on
    // how long the test runs.
    form.timer100msTimer();
    EXPECT_FALSE(form.bt_remove->isEnabled());
    // Without a station the notebook stays on its page.
    form.tab_disp->setCurrentIndex(1);
    EXPECT_EQ(form.tab_disp->currentIndex(), 0);
}

TEST(MainWindow, TabsCaptionAndConnectionPageOfEachStation) {
    ProgramDir dir;
    // The two comlink addresses supply the interface labels and the address field, and the network
    // code ends up in the caption.
    dir.station("ABC_2", "Mirva",
                {"comlink v610eth 10.1.1.1", "comlink v610ser1 10.172.53.6", "main network XX"});
    dir.station("WEB_1", "Mirva", {"comlink webonly 1", "comlink webport 65535"});
    ASSERT_EQ(add_station("ABC_2"), 0);
    ASSERT_EQ(add_station("WEB_1"), 1);
    Tmainform form(false);
    form.show();
    ASSERT_EQ(form.tab_stn->count(), 2);
    EXPECT_EQ(form.tab_stn->tabText(0), "ABC_2");
    // The caption joins the network, the name and the number after the underscore: XX, ABC and 2.
    // WEB_1 has no network line, so its caption further down starts with a bare hyphen.
    EXPECT_EQ(form.windowTitle(), "Mirva2 - Station XX-ABC Data Port 2");
    TConnectionPage& c = *form.connection;
    EXPECT_EQ(c.conrb_log->text(), "Mirva DP on Data 2");
    EXPECT_EQ(c.conrb_eth->text(), "Ethernet   10.1.1.1");
    EXPECT_EQ(c.conrb_ser1->text(), "Serial 1    10.172.53.6");
    EXPECT_TRUE(c.conrb_eth->isChecked());
    EXPECT_EQ(c.conedt_dyn->text(), "10.1.1.1");
    EXPECT_TRUE(c.conbt_start->isVisible());
    EXPECT_FALSE(c.conbt_stop->isVisible());
    EXPECT_TRUE(c.congrp_copt->isVisible());
    EXPECT_FALSE(c.conrb_web->isEnabled()); // no web server module yet
    EXPECT_FALSE(c.conrb_dir->isEnabled()); // no host address on a serial line

    // A serial interface offers the serial PC line only when it is configured.
    c.conrb_ser1->click();
    // The address field follows the chosen interface, here from the ethernet address to that of
    // serial 1.
    EXPECT_EQ(c.conedt_dyn->text(), "10.172.53.6");

    // Leaving the tab with a bad field keeps it, with the field's message.
    platform::MessageCapture boxes;
    // Digits followed by other text are refused as a whole; the leading 7 is not taken as the
    // value.
    c.conedt_cwait->setText("7 min");
    form.tab_stn->setCurrentIndex(1);
    // The tab control has gone back to the first station, so the bad field stays in view and can
    // be corrected.
    EXPECT_EQ(form.tab_stn->currentIndex(), 0);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Bad Connection Wait Time, Cancelled"});
    c.conedt_cwait->setText("7");
    form.tab_stn->setCurrentIndex(1);
    EXPECT_EQ(form.tab_stn->currentIndex(), 1);
    // Leaving the tab is what moves the fields into the station's record: the 7 typed above is now
    // in its settings.
    EXPECT_EQ(globals().table.at(0)->reg.wait_after_limit, 7);
    EXPECT_EQ(globals().table.at(0)->datalogger_interface, 0);
    // The web-only station: its groups hidden, its port "OS".
    EXPECT_TRUE(c.conrb_web->isChecked());
    EXPECT_FALSE(c.congrp_auth->isVisible());
    EXPECT_FALSE(c.congrp_copt->isVisible());
    EXPECT_EQ(c.conlb_web->text(), "OS");
    EXPECT_EQ(form.windowTitle(), "Mirva2 - Station -WEB Data Port 1");

    // Ping with a letter in a box: its message, no context.
    form.tab_stn->setCurrentIndex(0);
    c.conedt_hiber->setText("x");
    boxes.clear();
    c.conbt_ping->click();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Bad Hibernate Time, Cancelled"});
    // The fields are checked before the ping sets anything up, so a refused one leaves the station
    // without a context.
    EXPECT_FALSE(globals().table.at(0)->has_context());

    // Spin steps: the baud rate and the user message's Send.
    EXPECT_EQ(c.conlb_baud->text(), "19200");
    c.step_baud_rate(true);
    EXPECT_EQ(c.conlb_baud->text(), "38400");
    // A spin step goes straight into the station's record; it does not wait for the tab to be
    // left.
    EXPECT_EQ(globals().table.at(0)->reg.serial_speed, 38400u);
    c.conedt_user->setText("hello");
    // Send follows the text as it changes: enabled once something is there, disabled when the box
    // is emptied.
    EXPECT_TRUE(c.conbt_send->isEnabled());
    c.conedt_user->setText("");
    EXPECT_FALSE(c.conbt_send->isEnabled());
}

// Five stations exist and one is offered. ABC_1 is already loaded, LONGNAME_1 is too long, GHI
// lacks the underscore and number the others carry, and BRX_1 has another type, which leaves
// DEF_2.
TEST(MainWindow, AddStationOffersTheStationListsUnloadedMirvaStations) {
    ProgramDir dir;
    dir.station("ABC_1", "Mirva");
    dir.station("DEF_2", "Mirva");
    dir.station("LONGNAME_1", "Mirva"); // more than 8 characters: not offered
    dir.station("GHI", "Mirva");
    dir.station("BRX_1", "V610");
    // The description the dialog is expected to show beside the station comes from this entry.
    platform::TIniFile(dir.file("stations.ini")).write_string("DEF_2", "desc", "Second station");
    ASSERT_EQ(add_station("ABC_1"), 0);
    Tmainform form(false);
    form.show();
    ModalDriver driver;
    std::vector<QString> offered;
    // The step is registered before the button is clicked, because the dialog runs inside that
    // click and the test cannot act on it from outside. It writes to offered by reference.
    driver.then([&](QWidget* w) {
        auto* dlg = qobject_cast<Taddstndlg*>(w);
        // Inside the lambda a failed ASSERT leaves only the lambda; the test function itself
        // carries on.
        ASSERT_NE(dlg, nullptr);
        for (int i = 0; i < dlg->stn_box->count(); ++i)
            offered.push_back(dlg->stn_box->itemText(i));
        EXPECT_EQ(dlg->stn_desc->text(), "Second station");
        EXPECT_EQ(dlg->stn_dir->text(), "DEF_2");
        EXPECT_TRUE(dlg->sabt_add->isEnabled());
        // A station of Brannox typed in cannot be added.
        dlg->stn_box->setEditText("BRX_1");
        // A typed name is looked up as well, so choosing from the list is not the only way to
        // reach a station; its type decides whether Add is enabled.
        EXPECT_EQ(dlg->stn_desc->text(), "Non-Mirva Station");
        EXPECT_FALSE(dlg->sabt_add->isEnabled());
        dlg->stn_box->setEditText("DEF_2");
        dlg->sabt_add->click();
    });
    form.bt_add->click();
    EXPECT_EQ(offered, std::vector<QString>{"DEF_2"});
    // Fatal, since the checks below rely on the second station being there.
    ASSERT_EQ(globals().table.count, 2);
    EXPECT_EQ(form.tab_stn->count(), 2);
    // The new station's tab is selected and the notebook shows the Connection page, whose labels
    // already belong to DEF_2.
    EXPECT_EQ(form.tab_stn->currentIndex(), 1);
    EXPECT_EQ(form.tab_disp->currentIndex(), 0);
    EXPECT_EQ(form.connection->conrb_log->text(), "Mirva DP on Data 2");
}

// The size halves and doubles with the spin buttons. The four clicks give 64, 64, 128 and 256, so
// the second one shows the lower limit. OK then sets the depth and resizes the ring of the loaded
// station at once.
TEST(MainWindow, MessageBufferSizeResizesEveryRing) {
    ProgramDir dir;
    dir.station("ABC_1", "Mirva");
    ASSERT_EQ(add_station("ABC_1"), 0);
    Tmainform form(false);
    form.show();
    ModalDriver driver;
    driver.then([](QWidget* w) {
        // Found by its object name; renaming the control in the dialog makes this lookup return
        // null.
        auto* spin = w->findChild<TSpinButton*>("mbfscr_size");
        spin->down_button->click(); // 64
        spin->down_button->click(); // stays 64 before any Start
        spin->up_button->click();   // 128
        spin->up_button->click();   // 256
        qobject_cast<Tmsgdepthdlg*>(w)->OKBtn->click();
    });
    form.mn_msgbufClick();
    EXPECT_EQ(globals().message_depth, 256u);
    EXPECT_EQ(globals().table.at(0)->message_ring.size(), 256u);
    // Once a station has been started the depth does not shrink.
    globals().started = true;
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tmsgdepthdlg*>(w);
        w->findChild<TSpinButton*>("mbfscr_size")->down_button->click();
        // The down step is refused in the dialog itself, so OK has nothing smaller to apply.
        EXPECT_EQ(d->mbflb_size->text(), "256");
        d->OKBtn->click();
    });
    form.mn_msgbufClick();
    EXPECT_EQ(globals().message_depth, 256u);
}

TEST(MainWindow, CorvennReceiverDialogSetsThePortTheReceiverListensOn) {
    ProgramDir dir;
    Tmainform form(false);
    form.show();
    // The receiver's stand-in records what the program asks of it.
    const TPocReceiverHooks library = poc_receiver_hooks();
    // The hooks below capture this local vector by reference, so they must be replaced again
    // before the test returns.
    std::vector<std::string> receiver;
    // Its address serves as a non-null handle for the started receiver; static storage keeps that
    // address valid after the test.
    static int handle;
    poc_receiver_hooks().start_poc_receiver = [&](uint16_t port, auto) -> void* {
        receiver.push_back("start " + std::to_string(port));
        return &handle;
    };
    poc_receiver_hooks().stop_poc_receiver = [&](void*) { receiver.push_back("stop"); };

    // One run of the dialog: the state before it, what it shows on opening, what is entered, and
    // the messages, port and receiver calls expected afterwards.
    struct Case {
        uint16_t port_before;
        const char* shown; // the port box as the dialog opens
        bool checked;      // the Enable box as it opens
        const char* typed;
        bool enable;
        bool apply; // Apply, else Cancel
        std::vector<std::string> messages;
        uint16_t port_after;
        std::vector<std::string> receiver;
    };
    const std::string bad = "Invalid Port Number, Cancelled";
    // Port 0 means disabled, and the box then offers 2254. With Enable off the text is not
    // checked, so "abc" passes and stops the receiver. With it on, empty, 70000 (above 65535),
    // negative and mixed texts are refused. A change of port stops the old receiver before
    // starting the new one. Rows two to four form a chain, each starting with the port the one
    // before left, so their order matters.
    const Case cases[] = {
        {0, "2254", false, "2254", false, true, {}, 0, {}},
        {0, "2254", false, "2254", true, true, {}, 2254, {"start 2254"}},
        {2254, "2254", true, "3000", true, true, {}, 3000, {"stop", "start 3000"}},
        {3000, "3000", true, "abc", false, true, {}, 0, {"stop"}},
        {0, "2254", false, "", true, true, {bad}, 0, {}},
        {0, "2254", false, "70000", true, true, {bad}, 0, {}},
        {0, "2254", false, "-1", true, true, {bad}, 0, {}},
        {0, "2254", false, "12a", true, true, {bad}, 0, {}},
        {2254, "2254", true, "4000", true, false, {}, 2254, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.enable ? " enabled" : " disabled"));
        // Writing the port directly calls no hook; the list is cleared as well, so it holds just
        // what this case's dialog causes.
        globals().poc_port = c.port_before;
        receiver.clear();
        platform::MessageCapture boxes;
        ModalDriver driver;
        bool stayed_open = false;
        driver.then([&](QWidget* w) {
            auto* d = qobject_cast<Tpocdlg*>(w);
            EXPECT_EQ(d->windowTitle(), "Corvenn Receiver");
            EXPECT_EQ(d->spedt_port->text().toStdString(), c.shown);
            EXPECT_EQ(d->spck_enab->isChecked(), c.checked);
            d->spedt_port->setText(c.typed);
            d->spck_enab->setChecked(c.enable);
            // Cancel leaves before OK is touched: the edited port 4000 is dropped, 2254 stays and
            // the receiver sees no call.
            if (!c.apply) {
                d->reject();
                return;
            }
            d->OKBtn->click();
            // A refused port leaves the dialog open; Cancel then closes it.
            stayed_open = d->isVisible();
            // Without this the refused dialog would stay open and the click that opened it would
            // not return.
            if (stayed_open) d->reject();
        });
        form.bt_corvenn->click();
        EXPECT_TRUE(driver.done());
        EXPECT_EQ(boxes.texts(), c.messages);
        // The dialog stays open exactly when a message was shown.
        EXPECT_EQ(stayed_open, !c.messages.empty());
        EXPECT_EQ(globals().poc_port, c.port_after);
        EXPECT_EQ(receiver, c.receiver);
    }
    // Puts the real hooks back for later tests. The checks above are EXPECTs, which do not return;
    // an ASSERT added among them could skip this line and leave hooks that refer to dead locals.
    poc_receiver_hooks() = library;
}

// The Overview's statistics headings ("Com Atmpt" the widest) are shown whole.
TEST(MainWindow, OverviewStatisticsHeadingsFitTheirColumns) {
    ProgramDir dir;
    Tmainform form(false);
    form.show();
    QTableWidget* g = form.overview->ovgrd_acc;
    // The headings are ordinary cells in row 0, not a header, so the grid's own font is measured;
    // the extra 8 pixels leave a margin beside the text.
    const QFontMetrics fm(g->font());
    for (int c = 0; c < g->columnCount(); ++c) {
        const QString heading = g->item(0, c)->text();
        EXPECT_GE(g->columnWidth(c), fm.horizontalAdvance(heading) + 8) << heading.toStdString();
    }
}
