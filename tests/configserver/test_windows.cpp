// The ConfigServer window and "Select ConfigServer" under the offscreen
// platform against the simulated server, and the hand-over to each caller:
// Brannox's station manager for real, Mirva2's and Tessival's through their
// headless functions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <chrono>

#include "brannox/app/broxcfg.h"
#include "brannox/app/broxstatmain.h"
#include "brannox/app/v610par.h"
#include "configserver/cfgserv.h"
#include "configserver/cshandover.h"
#include "configserver/qt/csdlg.h"
#include "configserver/qt/csxferdlg.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/modal.h"
#include "tests/configserver/cs_fixture.h"

namespace {

// Runs the real window against a simulated server on this machine and follows a station from the
// list through the tree to the caller's callback. Answers arrive through the event loop, so after
// a click that sends a request a test waits for one more "Done" in the status trail before it
// looks at widgets or requests. The fixture owns the home directory, the server and the window;
// serve() comes before show_transfer(), which reads the server address from that directory. A
// second fixture adds Brannox's station manager to receive the record and checks the files it
// leaves.
std::string str(const QString& s) {
    return s.toStdString();
}

// Runs the event loop until the window's status trail holds `text` `count`
// times (or 20 s pass).
bool wait_status(const Tcsxferdlg& w, const std::string& text, int count = 1) {
    // The steady clock keeps the limit right when the system time is changed during the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int seen = 0;
        for (const std::string& s : w.status_trail())
            seen += s == text;
        // Checked before the time limit, so a text that is already in the trail succeeds at once
        // without running any events.
        if (seen >= count) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        // The window gets its answers only while events are processed. The 50 ms bound brings
        // control back here so that the time limit is looked at.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// The trail keeps the texts of earlier requests. A test takes this count before a click and waits
// for one more; waiting for a plain "Done" would be satisfied by an older one.
int count_of(const Tcsxferdlg& w, const std::string& text) {
    int seen = 0;
    for (const std::string& s : w.status_trail())
        seen += s == text;
    return seen;
}

// Looks at every level of the tree and needs the whole text, so an address is found only with its
// "IP Address=" in front. Null when there is none.
QTreeWidgetItem* tree_item(QTreeWidget* t, const std::string& text) {
    const auto found =
        t->findItems(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// The row depends on the current sorting, so it is looked up just before the click and not kept.
// Cells without an item are skipped; -1 means not found.
int grid_row_of(QTableWidget* g, int col, const std::string& text) {
    for (int r = 0; r < g->rowCount(); ++r)
        if (g->item(r, col) && str(g->item(r, col)->text()) == text) return r;
    return -1;
}

std::vector<std::string> column(QTableWidget* g, int col) {
    std::vector<std::string> out;
    for (int r = 0; r < g->rowCount(); ++r)
        out.push_back(str(g->item(r, col)->text()));
    return out;
}

// Every file under a directory with its contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Directories are entered too, with empty contents, so a directory that was merely created
        // also makes two snapshots differ.
        std::string content;
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(f), {});
        }
        out[fs::relative(e.path(), root).string()] = content;
    }
    return out;
}

// Members are destroyed in reverse order: the window goes first, then the server it may still be
// talking to, then the message capture and the home directory.
struct CsWindow : ::testing::Test {
    TempHome h;
    platform::MessageCapture msgs;
    std::unique_ptr<csrvsim::Server> srv;
    Tcsxferdlg w;

    void serve(std::vector<csrvsim::Station> stations, csrvsim::Options opt = {}) {
        // The server must run before its url is written to the ini file. The window exists already
        // at this point but takes the address only in show_transfer.
        srv = std::make_unique<csrvsim::Server>(std::move(stations), opt);
        ASSERT_TRUE(srv->start());
        platform::TIniFile(h.ini(), 0600).write_string("active", "address", srv->url());
    }
    // Lists the stations and opens the row whose column `col` reads `text`.
    void open_station(int col, const std::string& text) {
        // Two requests follow, the list and the station, hence one and then two more than this
        // count. The window must not be showing a station at the start: the list button would then
        // only go back to the list and send nothing.
        const int done = count_of(w, "Done");
        w.bt_slistClick();
        ASSERT_TRUE(wait_status(w, "Done", done + 1));
        const int row = grid_row_of(w.sg_stn, col, text);
        ASSERT_GE(row, 0) << text;
        w.sg_stnMouseDown(row);
        ASSERT_TRUE(wait_status(w, "Done", done + 2));
        ASSERT_FALSE(w.grp_detail->isHidden());
    }
};

TEST_F(CsWindow, FirstShowingHidesTheStatusListAndAServerNameIsLookedUp) {
    serve(fixture_stations());
    // A server named rather than numbered: the lookup runs beside the window.
    platform::TIniFile(h.ini(), 0600)
        .write_string("active", "address", "http://localhost:" + std::to_string(srv->port()));
    // isHidden tells whether the widget itself was hidden. isVisible would be false for every
    // child here, because the window has not been shown yet.
    ASSERT_FALSE(w.list_stat->isHidden());
    const int with_list = w.sizeHint().height();
    // The list takes its own height and one layout spacing with it; the window has to shrink by
    // both or a gap would remain.
    const int room = w.list_stat->height() + w.layout()->spacing();
    w.show_transfer(h.dir(), false, true, [](const csxfer::TConfigServerStation&) {});
    EXPECT_TRUE(w.list_stat->isHidden());
    EXPECT_EQ(w.height(), with_list - room);
    EXPECT_EQ(str(w.list_stat->accessibleName()), "list_stat");
    const int done = count_of(w, "Done");
    w.bt_slistClick();
    ASSERT_TRUE(wait_status(w, "Done", done + 1));
    EXPECT_EQ(column(w.sg_stn, 0), (std::vector<std::string>{"T123", "T500", "T900"}));
    // Hidden and shown again: the window keeps its height.
    const int height = w.height();
    w.hide_transfer();
    w.show_transfer(h.dir(), false, true, [](const csxfer::TConfigServerStation&) {});
    // The room of the status list is taken off once. Were it subtracted at each showing, the
    // window would shrink every time it is opened.
    EXPECT_EQ(w.height(), height);
    w.hide_transfer();
}

// One window serves the three callers in turn, so each round also checks that nothing is left over
// from the one before: the list starts hidden and the options are back at their defaults.
TEST_F(CsWindow, ListSortTreeAndHandOverForEachCaller) {
    serve(fixture_stations());
    struct Case {
        std::string caller;
        bool need_dp, primary;
        std::string instruction;
    };
    for (const Case& c : {Case{"Mirva2", true, true, "Select the Primary V610 Interface"},
                          Case{"Brannox", false, true, "Select the Primary V610 Interface"},
                          Case{"Tessival", true, false, "Select a V610 Interface"}}) {
        SCOPED_TRACE(c.caller);
        std::vector<csxfer::TConfigServerStation> got;
        w.show_transfer(h.dir(), c.need_dp, c.primary,
                        [&](const csxfer::TConfigServerStation& st) { got.push_back(st); });
        EXPECT_EQ(str(w.lb_cursrv->text()), srv->url());
        EXPECT_TRUE(w.grp_all->isHidden());
        const int listed = count_of(w, "Done");
        w.bt_slistClick();
        ASSERT_TRUE(wait_status(w, "Done", listed + 1));
        // The request is compared whole: HTTP/1.0, no header lines, and the empty line that ends
        // it.
        EXPECT_EQ(srv->requests().back(), "GET /overview/list/all HTTP/1.0\r\n\r\n");
        ASSERT_FALSE(w.grp_all->isHidden());
        EXPECT_EQ(str(w.sg_stn->horizontalHeaderItem(0)->text()), "TAG ID");
        EXPECT_EQ(str(w.sg_stn->horizontalHeaderItem(5)->text()), "Description");
        EXPECT_TRUE(w.rb_tag->isChecked());
        // In the second and third round this also shows that rb_local, set further down in the
        // round before, was taken back.
        EXPECT_TRUE(w.rb_auto->isChecked());
        EXPECT_EQ(column(w.sg_stn, 0), (std::vector<std::string>{"T123", "T500", "T900"}));
        w.rb_dp3->click();
        EXPECT_EQ(column(w.sg_stn, 3), (std::vector<std::string>{"", "", "XX-ZZZ"}));
        w.rb_tag->click();

        // The realm is part of the station request, so it must be set before the row is clicked.
        w.rb_local->setChecked(true);
        const int done = count_of(w, "Done");
        w.sg_stnMouseDown(grid_row_of(w.sg_stn, 0, "T500"));
        ASSERT_TRUE(wait_status(w, "Done", done + 1));
        // T500 is asked for by the part of its id after the dash, ABCDE; T123 further down is
        // asked for by its tag.
        EXPECT_EQ(srv->requests().back(),
                  "GET /config/get/station/ABCDE?realm=Local HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(w.grp_all->isHidden());
        EXPECT_FALSE(w.grp_detail->isHidden());
        EXPECT_EQ(str(w.lb_inst->text()), c.instruction);
        EXPECT_FALSE(w.bt_ok->isEnabled());
        ASSERT_NE(tree_item(w.stntree, "IP Address=192.168.7.20"), nullptr);

        tree_item(w.stntree, "Ethernet")->setSelected(true);
        if (c.need_dp) {
            EXPECT_EQ(str(w.lb_inst->text()), "Select a DP");
            EXPECT_FALSE(w.bt_ok->isEnabled());
            // The interface is deselected before DP2 is selected, yet its choice holds: the button
            // is enabled and interface 2 arrives in the record.
            w.stntree->clearSelection();
            tree_item(w.stntree, "DP2")->setSelected(true);
        }
        EXPECT_EQ(str(w.lb_inst->text()), "");
        ASSERT_TRUE(w.bt_ok->isEnabled());
        w.bt_ok->click();
        // The callback has run by the time the click returns, so no wait is needed; exactly one
        // record may come from one click.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(w.grp_all->isHidden());
        EXPECT_TRUE(w.grp_detail->isHidden());
        const csxfer::TConfigServerStation& st = got[0];
        EXPECT_EQ(st.chosen_interface, 2);
        EXPECT_EQ(st.chosen_data_port, c.need_dp ? 2 : 0);
        if (c.caller == "Mirva2") {
            EXPECT_EQ(cshandover::mirva2_station_id(st).id, "ABCDE_2");
        }
        if (c.caller == "Tessival") {
            const auto r = cshandover::tessival_device_station(st);
            ASSERT_TRUE(r.entry);
            EXPECT_EQ(r.entry->name, "ABCDE_2");
            EXPECT_EQ(r.entry->url, "http://192.168.7.22:5382");
        }
        // Back to the list without a new request.
        const size_t before = srv->requests().size();
        w.sg_stnMouseDown(grid_row_of(w.sg_stn, 0, "T123"));
        ASSERT_TRUE(wait_status(w, "Done", done + 2));
        EXPECT_EQ(srv->requests().back(),
                  "GET /config/get/tagid/T123?realm=Local HTTP/1.0\r\n\r\n");
        w.bt_slistClick();
        EXPECT_FALSE(w.grp_all->isHidden());
        EXPECT_EQ(srv->requests().size(), before + 1);
        w.bt_closeClick();
        // Closing empties the grid, so the next round cannot pass on rows of this one.
        EXPECT_EQ(w.sg_stn->rowCount(), 0);
    }
    EXPECT_TRUE(msgs.texts().empty());
}

// mgr is built from the three members above it and must stay declared after them. SetUp leaves one
// existing station, OLD, with its section and directory, so that a test can notice damage to what
// was there before.
struct BrannoxHandOver : CsWindow {
    TShellContext ctx;
    Tv610dlg v610;
    Tbrannoxdlg brox;
    Teditdlg mgr{ctx, v610, brox};
    void SetUp() override {
        ctx.working_dir = h.dir();
        std::ofstream(h.root / "prog" / "stations.ini", std::ios::binary)
            << "[OLD]\r\ndesc=Kept\r\ndir=OLD/\r\nsource=v610\r\n";
        fs::create_directories(h.root / "prog" / "OLD");
        std::ofstream(h.root / "prog" / "OLD" / "station.ini") << "[comlink]\r\nv610sn=1\r\n";
    }
};

TEST_F(BrannoxHandOver, CreateFromTheServerThenUpdateOpensTheParametersFilled) {
    serve(fixture_stations());
    // The window knows nothing of the manager: the record is converted to Brannox's own form here
    // and passed on within the click on OK.
    w.show_transfer(h.dir(), false, true, [&](const csxfer::TConfigServerStation& st) {
        mgr.on_configserver_station(brannox_configserver_station(st));
    });
    open_station(0, "T500");
    tree_item(w.stntree, "Ethernet")->setSelected(true);
    w.bt_ok->click();
    // A new station: the manager shows it, ready to be created.
    EXPECT_EQ(str(mgr.stn_box->currentText()), "ABCDE");
    EXPECT_EQ(str(mgr.stn_update->text()), "Create");
    EXPECT_EQ(str(mgr.stn_desc->text()), "Vault near the dam");

    // Used for both ways into the dialog, so a new and an existing station must show the same
    // values. The closing accept() is needed, as the call that opened the dialog returns only once
    // it is closed.
    auto check_v610 = [](QWidget* wdg) {
        auto* dlg = qobject_cast<Tv610dlg*>(wdg);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->rb_eth->isChecked());
        EXPECT_EQ(str(dlg->edt_base->text()), "5630");
        EXPECT_EQ(str(dlg->edt_ser1->text()), "10.0.1.5");
        EXPECT_EQ(str(dlg->edt_ser2->text()), "10.0.2.5");
        EXPECT_EQ(str(dlg->edt_eth->text()), "192.168.7.20");
        EXPECT_EQ(str(dlg->edt_ser->text()), "00A1B2C3D4E5F601");
        dlg->accept();
    };
    {
        // The steps are set up before the click, since stn_updateClick does not return until its
        // dialogs are closed. They run in order: first the V610 parameters, then the program
        // parameters.
        ModalDriver drive;
        drive.then(check_v610);
        drive.accept_next(); // the program parameters
        mgr.stn_updateClick();
        EXPECT_TRUE(drive.done());
    }
    // Opened after the dialogs are closed, so that the values come from what was written.
    platform::TIniFile stations((h.root / "prog" / "stations.ini").string());
    EXPECT_EQ(stations.read_string("ABCDE", "desc", ""), "Vault near the dam");
    platform::TIniFile station((h.root / "prog" / "ABCDE" / "station.ini").string());
    // 3 is Ethernet, the same number datalogger_values gives for interface 2.
    EXPECT_EQ(station.read_string("comlink", "v610phy", ""), "3");
    EXPECT_EQ(station.read_string("comlink", "baseport", ""), "5630");
    EXPECT_EQ(station.read_string("comlink", "v610sn", ""), "00A1B2C3D4E5F601");

    // The station exists now: handing it over again opens the dialog at once.
    open_station(0, "T500");
    tree_item(w.stntree, "Ethernet")->setSelected(true);
    {
        // This time the click on OK itself opens the dialog, so the driver has to be ready before
        // it. Only one dialog is expected.
        ModalDriver drive;
        drive.then(check_v610);
        w.bt_ok->click();
        EXPECT_TRUE(drive.done());
    }
    EXPECT_EQ(str(mgr.stn_update->text()), "Update");
    EXPECT_TRUE(msgs.texts().empty());
}

TEST_F(BrannoxHandOver, HostileIdsChangeNothing) {
    std::vector<csrvsim::Station> hostile;
    // (A CR or LF never reaches an id through the parser, which drops them
    // from the body; the record's own check is in the headless tests.)
    for (const std::string id :
         {"NET-../X", "NET-A/B", "NET-A]B", "NET-A\tB", "NET-AB\xC9", "NET-A=B"}) {
        csrvsim::Station s;
        // Taken before the station is added, so the tags run H0, H1 and so on. Each is unique and
        // harmless and serves to find the row.
        s.tag = "H" + std::to_string(hostile.size());
        // The base port is needed: without one the tree would not offer Ethernet, and the id would
        // never reach the manager.
        s.ifaces[2] = {"10.0.0.1", "5610", "5380"};
        s.dps[0].id = id;
        hostile.push_back(s);
    }
    csrvsim::Station blank;
    // No data port id here, so Brannox falls back to the tag, whose blank must be refused as well.
    blank.tag = "T 12";
    blank.ifaces[2] = {"10.0.0.1", "5610", "5380"};
    hostile.push_back(blank);
    serve(hostile);
    w.show_transfer(h.dir(), false, true, [&](const csxfer::TConfigServerStation& st) {
        mgr.on_configserver_station(brannox_configserver_station(st));
    });
    // Taken once before all the stations. Each one is compared with this state, so a change made
    // by any of them is caught.
    const auto before = snapshot(h.root / "prog");
    for (const auto& s : hostile) {
        SCOPED_TRACE(s.tag);
        // Cleared for each station, so that exactly one message per refusal can be demanded.
        msgs.clear();
        open_station(0, s.tag);
        QTreeWidgetItem* eth = tree_item(w.stntree, "Ethernet");
        ASSERT_NE(eth, nullptr);
        eth->setSelected(true);
        w.bt_ok->click();
        EXPECT_EQ(msgs.texts(), std::vector<std::string>{cshandover::kInvalidStationId});
        EXPECT_EQ(snapshot(h.root / "prog"), before);
    }
}

TEST_F(CsWindow, ChoosingAServerAndRefusals) {
    csrvsim::Options o;
    // The server answers 401 and sends the stations all the same: the window has to report the
    // error and still list the three rows.
    o.always_401 = true;
    o.stations_with_401 = true;
    serve(fixture_stations(), o);
    // Nothing is handed over in this test, so no callback is given.
    w.show_transfer(h.dir(), false, true, nullptr);
    w.bt_slistClick();
    ASSERT_TRUE(wait_status(w, "AUTHENTICATION ERROR"));
    EXPECT_EQ(w.sg_stn->rowCount(), 3);

    // "Choose": a new server with credentials, added and taken with OK.
    {
        ModalDriver drive;
        drive.then([&](QWidget* wdg) {
            auto* d = qobject_cast<Tcsdlg*>(wdg);
            ASSERT_NE(d, nullptr);
            // The active server is in no list entry: nothing is shown for it.
            EXPECT_EQ(str(d->svr_box->currentText()), "");
            // Typing an address that is not in the list is what enables "Add"; once it is added,
            // the update button is enabled too.
            d->svr_box->setEditText(QString::fromStdString("http://127.0.0.1:1"));
            EXPECT_TRUE(d->bt_add->isEnabled());
            d->edt_user->setText("Aladdin");
            d->edt_pass->setText("open sesame");
            d->bt_add->click();
            EXPECT_TRUE(d->bt_up->isEnabled());
            d->bt_okay->click();
        });
        w.bt_chooseClick();
        EXPECT_TRUE(drive.done());
    }
    EXPECT_EQ(str(w.lb_cursrv->text()), "http://127.0.0.1:1");
    // User and password joined by a colon and written in base64, the form HTTP Basic
    // authentication sends.
    EXPECT_EQ(w.servers().current().credentials, "QWgmTVQrizupeAZnTFYvy4DjXS==");
    // The rows belonged to the former server; taking another one empties the grid.
    EXPECT_EQ(w.sg_stn->rowCount(), 0);
    EXPECT_EQ(h.read("cfgservs.ini").find("open sesame"), std::string::npos);
    // Cancel leaves the server as it was.
    {
        ModalDriver drive;
        drive.then([&](QWidget* wdg) {
            auto* d = qobject_cast<Tcsdlg*>(wdg);
            // The address is changed before Cancel, so the test shows that an edit is dropped and
            // not merely that nothing was typed.
            d->svr_box->setEditText(QString::fromStdString(srv->url()));
            d->bt_cancel->click();
        });
        w.bt_chooseClick();
    }
    EXPECT_EQ(str(w.lb_cursrv->text()), "http://127.0.0.1:1");
    // Nothing listens on port 1: refused, and the password is nowhere.
    w.bt_slistClick();
    ASSERT_TRUE(wait_status(w, "Connection Refused"));
    // One word of the password is enough to look for, so a text holding only part of it is caught
    // too. The message boxes are searched in the same way.
    for (const std::string& s : w.status_trail())
        EXPECT_EQ(s.find("sesame"), std::string::npos);
    for (const std::string& s : msgs.texts())
        EXPECT_EQ(s.find("sesame"), std::string::npos);
}

} // namespace
