// "Select Orvanta" and "Select DP Link": the device station list, the
// storage device's address found in the datalogger's page through the
// transfer client, the station handed over by the configuration server, and
// the station chosen for device mode.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <deque>

#include "platform/msgbox.h"
#include "tessival/app/linksel.h"
#include "tessival/app/uiutil.h"
#include "tessival/app/websel.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"

using namespace tess;
using namespace tess::device;

namespace {

// Plays one page per open(): connect, the page, close.
class TPageSocket final : public TTransferSocket {
  public:
    std::string page;
    bool refuse = false;
    bool open_ = false;
    std::string host, port;
    // Only notes where the client wants to connect and marks the socket open. No event follows by
    // itself: the test has to call the client's on_connect(), on_data() and on_closed(), or
    // on_error(), in the order a real connection would give them.
    void open(const std::string& h, uint16_t p) override {
        host = h;
        port = std::to_string(p);
        open_ = true;
    }
    void send(const std::string&) override {}
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
};

// The dialogs wired to one set of globals and a fake socket. Member order matters: dlg is built
// from references to g, client and linksel, so it is declared last and destroyed first.
struct TDialogs {
    TViewerGlobals g;
    TPageSocket* sock = nullptr;
    std::unique_ptr<TTransferClient> client;
    Tlinkseldlg linksel;
    std::unique_ptr<Torvantadlg> dlg;
    TDialogs() {
        auto s = std::make_unique<TPageSocket>();
        // The pointer is taken before the move, since the client owns the socket afterwards; sock
        // stays valid as long as client lives.
        sock = s.get();
        client = std::make_unique<TTransferClient>(g, std::move(s));
        dlg = std::make_unique<Torvantadlg>(g, *client, linksel);
    }
    // Adds a station the way a user does, through the edit fields and the Add button. crell is
    // empty by default, so an address found there later can only have come from the step under
    // test.
    void add(const std::string& name, const std::string& ip = "10.0.0.5",
             const std::string& port = "5380", const std::string& crell = "") {
        dlg->stn_box->setEditText(qs(name));
        dlg->edt_qip->setText(qs(ip));
        dlg->edt_port->setText(qs(port));
        dlg->edt_crell->setText(qs(crell));
        dlg->bt_addClick();
    }
    // "Get DP from V610" with the page the datalogger serves (or a refusal).
    void get_page(const std::string& page, bool refuse = false) {
        dlg->bt_getClick();
        // A fatal assertion leaves only this helper, not the calling test, whose own checks still
        // run after it.
        ASSERT_TRUE(sock->open_);
        if (refuse) {
            // A refused connection ends here: the client gets the error without ever having seen
            // on_connect() or any data.
            client->on_error(ECONNREFUSED);
            return;
        }
        client->on_connect();
        client->on_data(reinterpret_cast<const uint8_t*>(page.data()), page.size());
        // The end of the page is the server closing the connection, so the flag drops first and
        // on_closed() meets a socket that already reports itself closed.
        sock->open_ = false;
        client->on_closed();
    }
    std::string status() const { return ss(dlg->lb_status->text()); }
};

// One line of the datalogger's page: a link to the host, then an HTML comment naming the data
// port. The line end lets several results be joined into one page, each link staying on its own
// line.
std::string link(int port, const std::string& host) {
    return "<a href=\"http://" + host + "/RETRIEVE.HTM\">Data " + std::to_string(port) +
           "</a><!--DATA" + std::to_string(port) + " -->\r\n";
}

} // namespace

TEST(LinkSearch, PageLinesGiveTheLinksOfTheirDataPorts) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // Indexed by data port, so want[2] is the link for port 2 and slot 0 stays empty in every
        // case. Each entry is the whole page line, not just the address in it.
        std::array<std::string, 5> want;
        bool power = false;
    } cases[] = {
        {"comments name ports 4 and 2 in any order",
         {"<a href=http://h4:84/retrieve.htm>x</a><!--DATA4-->",
          "<a href=http://h2:82/retrieve.htm>x</a><!--DATA2-->"},
         {"", "", "<a href=http://h2:82/retrieve.htm>x</a><!--DATA2-->", "",
          "<a href=http://h4:84/retrieve.htm>x</a><!--DATA4-->"}},
        {"uncommented retrieve links are numbered, a fifth is ignored",
         {"http://a/RETRIEVE.HTM", "http://b/RETRIEVE.HTM", "http://c/retrieve.htm",
          "http://d/RETRIEVE.HTM", "http://e/RETRIEVE.HTM"},
         {"", "http://a/RETRIEVE.HTM", "http://b/RETRIEVE.HTM", "http://c/retrieve.htm",
          "http://d/RETRIEVE.HTM"}},
        {"links with //// or without http:// are dropped; the power page is seen",
         {"http:////x/RETRIEVE.HTM<!--DATA1-->", "HTTP://y/RETRIEVE.HTM<!--DATA3-->",
          "<a href=/CRELPWR.HTM>on</a>"},
         {"", "", "", "", ""},
         true},
        {"a comment too close to the line's end names nothing",
         {"http://z/x<!--DATA2"},
         {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TDpLinks l = scan_dp_links(c.lines);
        EXPECT_EQ(l.link, c.want);
        EXPECT_EQ(l.power_page, c.power);
    }
    std::string url, error;
    EXPECT_TRUE(link_url("<a href=\"http://10.1.2.3:8082/RETRIEVE.HTM\">", url, error));
    EXPECT_EQ(url, "http://10.1.2.3:8082");
    EXPECT_FALSE(link_url("see http://10.1.2.3:8082", url, error));
    EXPECT_EQ(error, "/\" not found");
}

// The digit after "_" in the station name is the data port, and only that port's link will do:
// ABC_2 takes port 2 from a page with 2 and 4, but fails when port 4 is the only link. Each
// failure leaves the station's address empty.
TEST(SelectOrvanta, GetDpFromV610FindsTheStorageDeviceOfTheStationsDataPort) {
    struct Case {
        const char* what;
        const char* station;
        std::string page;
        bool refuse;
        const char* status;
        const char* url; // the station's address afterwards
    } cases[] = {
        {"port 2 of two links", "ABC_2", link(2, "10.0.0.9:8082") + link(4, "10.0.0.9:8084"), false,
         "DP Web Address Found", "http://10.0.0.9:8082"},
        {"port 3 of links for 2 and 4", "ABC_3", link(2, "h:1") + link(4, "h:2"), false,
         "Could not locate link for Data 3", ""},
        {"the only link is another port's", "ABC_2", link(4, "h:2"), false,
         "Could not locate link for Data 2", ""},
        {"no link at all", "ABC_1", "<html>nothing</html>\r\n", false,
         "Could not locate link to DP", ""},
        {"a link without a path", "ABC_1", "go to http://10.0.0.9:8081 <!--DATA1 here -->\r\n",
         false, "/\" not found", ""},
        {"the datalogger refuses", "ABC_1", "", true, "Retrieval Cancelled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh globals and dialogs for each case, so no station or address carries over from the
        // case before.
        TDialogs d;
        d.add(c.station, "10.0.0.5", "5380");
        d.get_page(c.page, c.refuse);
        // The page is asked from the station's own address and port, and this holds for the
        // refused case too.
        EXPECT_EQ(d.sock->host, "10.0.0.5");
        EXPECT_EQ(d.sock->port, "5380");
        EXPECT_EQ(d.status(), c.status);
        EXPECT_EQ(find_device_station(d.g, c.station)->crell, c.url);
    }
}

TEST(SelectOrvanta, SeveralLinksWithoutADataPortAskWhichOne) {
    TDialogs d;
    d.add("ABCDE"); // no "_": no data port
    EXPECT_EQ(d.g.data_port, 0);
    std::vector<bool> enabled;
    int checked = 0;
    // Replaces the modal loop: it records the state of the buttons while the dialog is up, then
    // answers for the user. The checks come after the call returns.
    d.linksel.run_modal = [&](Tlinkseldlg& l) {
        for (int p = 1; p <= 4; ++p) {
            enabled.push_back(l.port_buttons[size_t(p)]->isEnabled());
            if (l.port_buttons[size_t(p)]->isChecked()) checked = p;
        }
        // Picks port 2 although port 4 is preselected, so the address checked below shows that the
        // user's choice counts and not the preselection.
        l.rb_2->setChecked(true);
        return int(QDialog::Accepted);
    };
    d.get_page(link(2, "h2:82") + link(4, "h4:84"));
    // Entry 0 is port 1, so the two true entries are ports 2 and 4, the ones the page has links
    // for.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(checked, 4);
    EXPECT_EQ(find_device_station(d.g, "ABCDE")->crell, "http://h2:82");

    d.linksel.run_modal = [](Tlinkseldlg&) { return int(QDialog::Rejected); };
    // Clears the address left by the first round; otherwise the last check could not tell whether
    // the cancelled choice wrote one.
    find_device_station(d.g, "ABCDE")->crell.clear();
    d.get_page(link(2, "h2:82") + link(4, "h4:84"));
    EXPECT_EQ(find_device_station(d.g, "ABCDE")->crell, "");
}

TEST(SelectOrvanta, SelectMakesTheStationCurrentAndDeleteKeepsNoStalePointer) {
    TDialogs d;
    d.g.orvanta_id = "";
    d.add("ZED_1", "10.0.0.1", "5380", "http://10.0.0.1:8081");
    // Added last and first in sort order, so choosing ZED_1 below cannot succeed by falling back
    // on either.
    d.add("ALF_4", "10.0.0.2", "5380", "http://10.0.0.2:8084");
    std::vector<std::string> titles;
    d.g.update_title = [&] { titles.push_back(d.g.orvanta_id); };
    d.dlg->run_modal = [](Torvantadlg& w) {
        w.stn_box->setEditText("ZED_1");
        return int(QDialog::Accepted);
    };
    d.dlg->show_device_station_dialog();
    ASSERT_NE(d.g.current_device_station, nullptr);
    EXPECT_EQ(d.g.current_device_station->name, "ZED_1");
    EXPECT_EQ(d.g.orvanta_id, "ZED_1");
    EXPECT_TRUE(d.g.device_mode);
    EXPECT_EQ(d.g.data_port, 1);
    EXPECT_FALSE(titles.empty());

    // Deleting the current station, then Cancel: no station is current and
    // the first of the sorted list is the one shown.
    std::string shown;
    d.dlg->run_modal = [&](Torvantadlg& w) {
        w.bt_delClick();
        shown = ss(w.stn_box->currentText());
        return int(QDialog::Rejected);
    };
    d.dlg->show_device_station_dialog();
    EXPECT_EQ(shown, "ALF_4");
    // The deletion holds although the dialog was cancelled: the pointer to the removed entry and
    // the id shown for it are both reset.
    EXPECT_EQ(d.g.current_device_station, nullptr);
    EXPECT_EQ(d.g.orvanta_id, "");
}

// The test plays the configuration server: it catches the record and the callback the dialog hands
// out, fills in the record and calls done() as a finished transfer would.
TEST(SelectOrvanta, TheConfigServersStationBecomesADeviceStation) {
    TDialogs d;
    bool shown = false;
    std::function<void()> done;
    TConfigServerStation* record = nullptr;
    d.g.views.show_configserver_transfer = [&](const std::string&, int mode,
                                               TConfigServerStation& st, std::function<void()> cb,
                                               bool flag) {
        shown = mode == 1 && !flag;
        // Keeps the address of the dialog's record, which is written to after bt_csClick() has
        // returned, so the record must outlive that call.
        record = &st;
        done = std::move(cb);
    };
    d.dlg->bt_csClick();
    // Stops the test here if the transfer was not requested as expected, because record and done
    // are used without further checks below.
    ASSERT_TRUE(shown);
    // The chosen data port counts from 1 while the array counts from 0, so port 2 is
    // data_ports[1]. The chosen interface is used as the index itself: 2 is interfaces[2].
    record->chosen_data_port = 2;
    record->chosen_interface = 2;
    record->serial_number = "0000061000001234";
    record->interfaces[2].ip_address = "10.0.0.7";
    record->interfaces[2].web_port = 5380;
    // Becomes ABCDE_2: the part up to the dash is dropped, the rest is put in capitals and cut to
    // five characters, and the data port is appended.
    record->data_ports[1].station_id = "xx-abcdef";
    record->data_ports[1].address.ip_address = "10.0.0.8";
    record->data_ports[1].address.web_port = 8082;
    done();
    const TRetrievalStation* s = find_device_station(d.g, "ABCDE_2");
    ASSERT_NE(s, nullptr);
    // Address and port come from the chosen interface, while crell is put together from the data
    // port's own address.
    EXPECT_EQ(s->ip, "10.0.0.7");
    EXPECT_EQ(s->port, "5380");
    EXPECT_EQ(s->crell, "http://10.0.0.8:8082");
    EXPECT_EQ(s->serial, "0000061000001234");
    EXPECT_EQ(s->limit, 14);
    EXPECT_EQ(ss(d.dlg->stn_box->currentText()), "ABCDE_2");

    // Handed over again: the same entry is updated, not doubled.
    record->data_ports[1].address.web_port = 8092;
    done();
    EXPECT_EQ(d.g.device_stations.size(), 1u);
    EXPECT_EQ(find_device_station(d.g, "ABCDE_2")->crell, "http://10.0.0.8:8092");

    // Collects the message boxes raised from here on, so the two refusals can be compared by text
    // and order.
    platform::MessageCapture box;
    record->data_ports[1].station_id.clear();
    done();
    // An id that would make a path or a second key of the list is refused.
    record->data_ports[1].station_id = "NET-../X";
    done();
    EXPECT_EQ(box.texts(),
              (std::vector<std::string>{"No DP Station ID",
                                        "Invalid Station ID from ConfigServer, Cancelled"}));
    // Neither refused hand-over added an entry; the station from the first one is still the only
    // one.
    EXPECT_EQ(d.g.device_stations.size(), 1u);
}
