// "Get MiniSeed File" as a person uses it: against Mirva2's own web server
// serving a prepared archive (the retrieve request, its 302, the file equal
// to the served records, indexed into a DataSet), against the scripted peer
// for a stall of 60 s (ticks injected), "Resume" with a ranged request and
// the file byte-equal in the end; and the file-name template editor.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tessival/app/wgetdevst.h"
#include "tests/mirva2/web/webkit.h"
#include "tests/tessival/device/replies.h"
#include "tests/tessival/download/dlgfixture.h"
#include "tests/tessival/download/peerproc.h"

using namespace dltest;

namespace {

// A file that cannot be opened gives an empty string and no error, so a comparison with the
// expected bytes is what fails. The binary mode keeps the bytes exactly as they are on disk.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Records as a download sends them: numbered from 000001.
std::string renumbered(const TTestArchive& a,
                       const std::vector<std::pair<const char*, uint32_t>>& which) {
    std::string out;
    // Numbers follow the order of "which", not the order of the archive, because the whole archive
    // is scanned once for each pair. A pair that matches no record adds nothing and uses no
    // number.
    int seq = 0;
    for (auto [stream, start] : which)
        for (const auto& r : a.records)
            if (r.stream == stream && r.start == start) {
                std::string b(r.bytes.begin(), r.bytes.end());
                char t[16];
                std::snprintf(t, sizeof t, "%06d", ++seq);
                // Six characters are copied, so the terminating zero of "t" stays out and the
                // record keeps its length. The third match, for example, begins with "000003".
                b.replace(0, 6, t, 6);
                out += b;
            }
    return out;
}

// All four fields are set each time, because the tests go on using the same dialog and an old
// limit or time would otherwise slip into the next request.
void fill_request(Twgetdlg* w, const char* seed, const char* limit, const char* start,
                  const char* end) {
    w->edt_seed->setText(seed);
    w->edt_limit->setText(limit);
    w->edt_start->setText(start);
    w->edt_end->setText(end);
}

} // namespace

TEST(DownloadDialog, RetrievesFromTheArchiveServerAndIndexesTheFile) {
    TWebStationFixture web;
    TTestArchive written;
    write_test_archive(web.archive, written);
    web.start_web();
    web.build_map();

    TDialogFixture fx;
    ASSERT_TRUE(fx.wget && fx.xfer);
    fx.open_download();
    ASSERT_TRUE(fx.wget->isVisible());
    EXPECT_FALSE(fx.form->menu_item("mn_getms")->isVisible());
    // Without a device address there is nothing to ask, so the button stays disabled until the
    // field is filled.
    EXPECT_FALSE(fx.wget->bt_down->isEnabled());
    fx.wget->edt_crell->setText(
        QString::fromStdString("http://127.0.0.1:" + std::to_string(web.port())));
    ASSERT_TRUE(fx.wget->bt_down->isEnabled());

    // The offsets below are seconds from this midnight: day + 3590 is 00:59:50. The first case
    // starts at 00:00:15 yet expects the record of day + 10, so a record that began before the
    // start time is included, and so is the one of 02:00:00, the end itself. The file name carries
    // the time of the first record sent, 00:00:10, not the time asked for.
    const uint32_t day = at(2008, 8, 3);
    struct {
        const char *seed, *limit, *start, *end;
        const char* status;
        std::vector<std::pair<const char*, uint32_t>> records;
        const char* file;
    } cases[] = {
        {"BHZ",
         "50000",
         "2008/08/03 00:00:15",
         "2008/08/03 02:00:00",
         "Done",
         {{"__.BHZ", day + 10},
          {"__.BHZ", day + 20},
          {"__.BHZ", day + 3590},
          {"__.BHZ", day + 3600},
          {"__.BHZ", day + 7200}},
         "C080803000010_TEST.BHZ"},
        // A limit of 2 records, the start given as an offset from the end.
        {"00-BHN",
         "2",
         "2008/08/03",
         "+25",
         "Done",
         {{"00.BHN", day + 5}, {"00.BHN", day + 10}},
         "C080803000005_TEST.BHN"},
        {"XYZ", "50000", "", "", "No Entries in time range specified", {}, nullptr},
        // The server's page asks for SEED names: no 302, no file.
        {"", "", "", "", "Could not Retrieve", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        fill_request(fx.wget, c.seed, c.limit, c.start, c.end);
        // The mark is taken before the click. The trail keeps growing over the cases, and without
        // the mark a "Done" of the previous case would end the wait at once.
        const size_t from = fx.wget->status_trail().size();
        fx.wget->bt_down->click();
        ASSERT_GE(fx.wait_status(from, c.status), 0);
        // The two cases without a file end here, as there is neither a path nor content to
        // compare.
        if (!c.file) continue;
        const std::string local = fx.form->g.fourk_dir + "/" + c.file;
        EXPECT_EQ(fx.wget->local_file(), local);
        const std::string want = renumbered(written, c.records);
        // The comparison is made inside EXPECT_TRUE so that a failure prints the two sizes and not
        // the binary content of both files.
        EXPECT_TRUE(read_file(local) == want) << read_file(local).size() << " " << want.size();
        const TDecoded d = decode_records(read_file(local));
        EXPECT_TRUE(d.ok) << d.log;
        EXPECT_EQ(d.records.size(), c.records.size());
        // Indexed into a DataSet named after the file.
        EXPECT_TRUE(shelltest::fs::exists(fx.form->g.data_dir + c.file));
    }
}

TEST(DownloadDialog, StallShowsResumeAndTheRangedRequestCompletesTheFile) {
    // Five records of 4096 bytes make 20,480. The peer stops after 13,000, which is three whole
    // records (12,288) and 712 bytes of the fourth, so every case breaks off inside a record.
    std::string served;
    for (uint8_t i = 0; i < 5; ++i)
        served += mseed_like_record(4096, 12, i);
    TDialogFixture fx;
    const std::string src = fx.dir.sub("served.msd");
    std::ofstream(src, std::ios::binary) << served;
    // Resume and ChangedOnServer both wait for the stall and then continue. Abort cancels while
    // the transfer is still running, so no second file request is made and its "answer" is null.
    enum class After { Resume, ChangedOnServer, Abort };
    struct {
        const char* split;
        After after;
        const char* status; // the dialog's last word
        const char* answer; // what the peer sent to the second file request
        bool file_kept;
    } cases[] = {
        {"0", After::Resume, "Done", "SENT 206", true},
        {"700", After::Resume, "Done", "SENT 206", true},
        // The file changed on the device: its tag no longer matches, the
        // whole file comes again and replaces what was kept.
        {"0", After::ChangedOnServer, "Done", "SENT 200", true},
        {"0", After::Abort, "Retrieval Cancelled", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.split) + " " + c.status + " " + std::to_string(int(c.after)));
        // The file's time is set back for each case, because ChangedOnServer moves it forward. Its
        // content is the same throughout, which is why the final comparison with "served" holds
        // for a 206 as well as for a 200.
        const timespec then[2] = {{1600000000, 0}, {1600000000, 0}};
        utimensat(AT_FDCWD, src.c_str(), then, 0);
        TPeerProcess peer(
            {"--file", "KD22.msd=" + src, "--stall-after", "13000", "--split", c.split});
        ASSERT_NE(peer.port(), 0);
        fx.open_download();
        fx.wget->ck_idx->setChecked(false);
        fx.wget->edt_crell->setText(QString::fromStdString(peer.url()));
        fill_request(fx.wget, "BHZ", "50000", "-3600", "");
        // Both trails live as long as the fixture, so each needs its own mark for what belongs to
        // this case.
        const size_t from = fx.wget->status_trail().size(), xfrom = fx.xfer->trail().size();
        fx.wget->bt_down->click();
        ASSERT_GE(fx.wait_status(from, "Reading File from DP"), 0);
        // 13,000 of 20,480 bytes: 63 %; then the peer keeps silent, so the
        // count, which only grows, stays at 13,000 once it got there.
        ASSERT_TRUE(fx.peer_saw(peer, "STALL 13000"));
        // The peer's STALL line only tells that the bytes were sent. The client's own count has to
        // be awaited too, since the checks below depend on what it has read.
        ASSERT_TRUE(run_until([&] { return fx.xfer->client().received() == 13000; }));
        const auto& xt = fx.xfer->trail();
        // The search runs from the end, because earlier and lower percentages stand before the
        // last one. 13,000 * 100 / 20,480 is 63.5, and the fraction is dropped.
        EXPECT_EQ(*std::find_if(xt.rbegin(), xt.rend(),
                                [](const std::string& e) { return e.rfind("percent:", 0) == 0; }),
                  "percent: 63");
        // The minus of the relative start travels percent-encoded as %2D, and the empty end field
        // adds no parameter at all.
        EXPECT_TRUE(fx.peer_saw(peer,
                                "REQUEST GET /retrieve.htm?REQ=DOWN&SEED=BHZ&MAX=50000&BEG=%2D3600 "
                                "HTTP/1.0"));
        // The path is kept here, while the transfer is open, so that it can be checked after an
        // abort or a completed download.
        const std::string local = fx.wget->local_file();
        if (c.after == After::Abort) {
            fx.xfer->bt_abortClick();
        } else {
            // 599 ticks of silence are not yet a stall; the 600th is.
            fx.tick(599);
            EXPECT_TRUE(fx.xfer->client().running());
            // The 60 s of the stall are 600 ticks, so one tick stands for 100 ms. Injecting them
            // makes the limit exact and spares the test the real wait.
            fx.tick();
            EXPECT_FALSE(fx.xfer->client().running());
            ASSERT_GE(fx.wait_status(from, "Stalled"), 0);
            // Only this case's entries are copied, because an earlier case has left its own
            // "resume: 1" in the trail and would satisfy the search.
            const std::vector<std::string> t(fx.xfer->trail().begin() + long(xfrom),
                                             fx.xfer->trail().end());
            EXPECT_NE(std::find(t.begin(), t.end(), "resume: 1"), t.end());
            EXPECT_EQ(t.back(), "stat: Stalled");
            EXPECT_TRUE(fx.xfer->isVisible());
            // Three whole records are in the file.
            EXPECT_TRUE(read_file(local) == served.substr(0, 12288)) << read_file(local).size();
            // The new time has to be set before "Resume" is clicked, since the peer compares the
            // tag when the second request arrives.
            if (c.after == After::ChangedOnServer) {
                const timespec now[2] = {{1700000000, 0}, {1700000000, 0}};
                utimensat(AT_FDCWD, src.c_str(), now, 0);
            }
            fx.xfer->bt_resumeClick();
            // The request continues after the last whole record, 3 * 4096 = 12,288, and not at
            // byte 13,000, so the part of the fourth record is fetched again. If-Range leaves the
            // choice to the server: a matching tag brings the rest as 206, any other the whole
            // file as 200.
            EXPECT_TRUE(fx.peer_saw(peer, "HEADER Range: bytes=12288-"));
            EXPECT_TRUE(fx.peer_saw(peer, "HEADER If-Range: \""));
            EXPECT_TRUE(fx.peer_saw(peer, c.answer));
        }
        ASSERT_GE(fx.wait_status(from, c.status), 0);
        EXPECT_EQ(fx.wget->status_trail().back(), c.status);
        // After an abort nothing stays behind, although three complete records had already
        // arrived.
        EXPECT_EQ(shelltest::fs::exists(local), c.file_kept);
        if (c.file_kept) {
            EXPECT_TRUE(read_file(local) == served) << read_file(local).size();
        }
        EXPECT_FALSE(fx.xfer->isVisible());
        // Each case opens the dialog anew, so the one in use is closed first.
        fx.wget->close();
    }
}

TEST(DownloadDialog, AnswersWithoutAFileAndADeviceThatIsNotThere) {
    TDialogFixture fx;
    struct {
        const char* mode; // the peer's retrieve answer; nullptr: nobody listens
        const char* status;
    } cases[] = {
        {"none", "No Entries in time range specified"},
        {"page", "Could not Retrieve"},
        {nullptr, "No Response from DP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "silent");
        std::unique_ptr<TPeerProcess> peer;
        std::string url;
        if (c.mode) {
            // Writes of 5 bytes break the status line and the headers over several reads, so the
            // answer is recognised only if the pieces are put together first.
            peer = std::make_unique<TPeerProcess>(
                std::vector<std::string>{"--retrieve", c.mode, "--split", "5"});
            url = peer->url();
        } else {
            // A port that was free a moment ago: the connection is refused.
            platform::Fd s = platform::tcp_listen({htonl(INADDR_LOOPBACK), 0});
            // The listening socket closes at the end of this block. After that the port is known
            // but nobody accepts on it.
            url = "http://127.0.0.1:" + std::to_string(platform::local_address(s).port);
        }
        fx.open_download();
        fx.wget->edt_crell->setText(QString::fromStdString(url));
        fill_request(fx.wget, "BHZ", "", "", "");
        const size_t from = fx.wget->status_trail().size();
        // Boxes of earlier cases are dropped before the click, so that the count below belongs to
        // this case alone.
        fx.msgs.clear();
        fx.wget->bt_down->click();
        ASSERT_GE(fx.wait_status(from, c.status), 0);
        // Only a device that does not answer is offered the power-on (answered No here).
        EXPECT_EQ(fx.msgs.texts().size(), c.mode ? 0u : 1u);
        if (!c.mode) {
            EXPECT_EQ(fx.msgs.texts()[0], "DP may be off, do you want to try to turn it on");
        }
        // The directory may not exist yet when nothing was ever stored, and an iterator on a
        // missing path would throw. A missing directory therefore counts as zero files.
        const auto files =
            shelltest::fs::exists(fx.form->g.fourk_dir)
                ? std::distance(shelltest::fs::directory_iterator(fx.form->g.fourk_dir),
                                shelltest::fs::directory_iterator())
                : 0;
        EXPECT_EQ(files, 0);
        fx.wget->close();
    }
}

// "Get DP from 610" reads the datalogger's page through the transfer window
// and runs the link search "Select Orvanta" runs, on this dialog's fields.
TEST(DownloadDialog, GetDpFromTheDataloggersPage) {
    TDialogFixture fx;
    // Each link carries its data port twice, in the visible text and in the HTML comment after it.
    // link(2, ...) gives "Data 2" and "DATA2".
    auto link = [](int port, const std::string& host) {
        return "<a href=\"http://" + host + "/RETRIEVE.HTM\">Data " + std::to_string(port) +
               "</a><!--DATA" + std::to_string(port) + " -->\r\n";
    };
    const std::string page = fx.dir.sub("index.htm");
    std::ofstream(page, std::ios::binary)
        << "<html>\r\n" + link(2, "10.0.0.9:8082") + link(4, "10.0.0.9:8084") + "</html>\r\n";
    TPeerProcess peer({"--index", page, "--split", "7"});
    ASSERT_NE(peer.port(), 0);
    // The digit after the underscore chooses the data port. The page has links for 2 and 4 only,
    // so ABC_3 reads the page but finds nothing, while ABC_1 never gets a page. The address
    // expected is the scheme, host and port of the link, without its "/RETRIEVE.HTM".
    struct {
        const char* station;
        bool listening;
        const char* status;
        const char* url; // the DP WebServer field afterwards
    } cases[] = {
        {"ABC_2", true, "DP Web Address Found", "http://10.0.0.9:8082"},
        {"ABC_4", true, "DP Web Address Found", "http://10.0.0.9:8084"},
        {"ABC_3", true, "Could not locate link for Data 3", ""},
        {"ABC_1", false, "Retrieval Cancelled", ""},
    };
    // A port that was free a moment ago: the connection is refused.
    std::string closed;
    {
        platform::Fd s = platform::tcp_listen({htonl(INADDR_LOOPBACK), 0});
        closed = std::to_string(platform::local_address(s).port);
    }
    for (const auto& c : cases)
        fx.add_station(c.station, "127.0.0.1", c.listening ? std::to_string(peer.port()) : closed,
                       "");
    fx.open_download();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station);
        fx.wget->stn_box->setEditText(c.station);
        ASSERT_TRUE(fx.wget->bt_get->isEnabled());
        const size_t from = fx.wget->status_trail().size();
        fx.wget->bt_get->click();
        ASSERT_GE(fx.wait_status(from, c.status), 0);
        // Index 4 is the digit in names such as "ABC_2". This text has to be the very first status
        // after the click, hence the exact index and not a search.
        EXPECT_EQ(fx.wget->status_trail()[from],
                  std::string("Looking for DP Address for Data Port ") + c.station[4]);
        EXPECT_EQ(fx.wget->edt_crell->text().toStdString(), c.url);
        EXPECT_EQ(fx.wget->bt_down->isEnabled(), *c.url != 0);
        // The URL found is kept in the station's entry.
        EXPECT_EQ(tess::find_device_station(fx.form->g, c.station)->crell, c.url);
        EXPECT_FALSE(fx.xfer->isVisible());
    }
}

TEST(DownloadDialog, TheConfigServersStationBecomesTheDownloadsStation) {
    TDialogFixture fx;
    bool shown = false;
    std::function<void()> done;
    tess::TConfigServerStation* record = nullptr;
    // The hook takes the place of the config server's window. It keeps the address of the dialog's
    // record and the callback, so the test can fill in the record and then call done() as if a
    // transfer had just ended.
    fx.form->g.views.show_configserver_transfer = [&](const std::string&, int mode,
                                                      tess::TConfigServerStation& st,
                                                      std::function<void()> cb, bool flag) {
        shown = mode == 1 && !flag;
        record = &st;
        done = std::move(cb);
    };
    fx.open_download();
    ASSERT_TRUE(fx.wget->bt_cs->isEnabled());
    fx.wget->bt_cs->click();
    ASSERT_TRUE(shown);
    // Interface 0 supplies the address and port of the station itself, while the chosen data port
    // below supplies the address of the device.
    record->chosen_interface = 0;
    record->serial_number = "0000061000001234";
    record->interfaces[0].ip_address = "10.0.0.7";
    record->interfaces[0].web_port = 5380;
    // The first case shows how a name is made: "net-abcdefg" loses everything up to the dash, is
    // put in capitals, is cut to five letters and gets the data port, which gives "ABCDE_4". "XY"
    // has no dash and is short enough to stay whole.
    struct {
        int data_port;
        const char* id;
        const char* entry;   // the station made, or none
        const char* refusal; // the message box, or none
    } cases[] = {
        {4, "net-abcdefg", "ABCDE_4", nullptr},
        {2, "XY", "XY_2", nullptr},
        // The id would make a path or a second key of the station list.
        {2, "NET-../X", nullptr, "Invalid Station ID from ConfigServer, Cancelled"},
        {2, "NET-A]B", nullptr, "Invalid Station ID from ConfigServer, Cancelled"},
        {3, "", nullptr, "No DP Station ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        record->chosen_data_port = c.data_port;
        // Data ports count from 1 and the array from 0, so port 4 is element 3.
        record->data_ports[c.data_port - 1].station_id = c.id;
        record->data_ports[c.data_port - 1].address.ip_address = "10.0.0.8";
        record->data_ports[c.data_port - 1].address.web_port = 8080 + c.data_port;
        const size_t before = fx.form->g.device_stations.size();
        const size_t boxes = fx.msgs.texts().size();
        done();
        if (!c.entry) {
            // A refusal leaves the station list as it was and shows exactly one box.
            EXPECT_EQ(fx.form->g.device_stations.size(), before);
            ASSERT_EQ(fx.msgs.texts().size(), boxes + 1);
            EXPECT_EQ(fx.msgs.texts().back(), c.refusal);
            continue;
        }
        EXPECT_EQ(fx.msgs.texts().size(), boxes);
        const tess::TRetrievalStation* s = tess::find_device_station(fx.form->g, c.entry);
        ASSERT_NE(s, nullptr);
        const std::string url = "http://10.0.0.8:" + std::to_string(8080 + c.data_port);
        EXPECT_EQ(s->ip, "10.0.0.7");
        EXPECT_EQ(s->port, "5380");
        EXPECT_EQ(s->crell, url);
        EXPECT_EQ(fx.wget->stn_box->currentText().toStdString(), c.entry);
        EXPECT_EQ(fx.wget->edt_crell->text().toStdString(), url);
        EXPECT_TRUE(fx.wget->bt_get->isEnabled());
        EXPECT_TRUE(fx.wget->bt_down->isEnabled());
        // Of the accepted cases only data port 4 enables this button; with port 2 it stays
        // disabled although the download is possible.
        EXPECT_EQ(fx.wget->bt_bon->isEnabled(), c.data_port == 4);
    }
}

TEST(TemplateEditor, EditsEitherTemplateAndMarksTheSettingsChanged) {
    TDialogFixture fx;
    tess::TViewerGlobals& g = fx.form->g;
    g.download_template = "D*S";
    g.export_template = "E*C";
    // The cases build on each other and must keep their order. The template columns hold the state
    // after all the cases so far, so "X*S*d" from the first one is still expected in the last.
    struct {
        bool download;     // the download dialog's button, else the menu item
        const char* typed; // nullptr: "Set to Default"
        bool apply;
        bool changed; // the settings are marked changed on opening
        const char* caption;
        const char* download_after;
        const char* export_after;
    } cases[] = {
        {true, "X*S*d", true, true, "Get MiniSeed File Naming Template", "X*S*d", "E*C"},
        // The box still holds the download template: the export one differs.
        {false, nullptr, true, true, "Export MiniSeed File Naming Template", "X*S*d",
         "C*D*T_*S.*C"},
        // Opened again on the same template: nothing changed; Cancel keeps it.
        {false, "ZZZ", false, false, "Export MiniSeed File Naming Template", "X*S*d",
         "C*D*T_*S.*C"},
    };
    fx.open_download();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // Cleared for each case, so that the flag shows what this one opening did.
        g.settings_changed = false;
        std::string caption;
        bool download_group = false;
        // The answer is queued before the dialog is opened, because done() is asserted right after
        // the click or trigger, with no wait between.
        fx.driver.then([&](QWidget* w) {
            auto* d = qobject_cast<Tcookiedlg*>(w);
            ASSERT_TRUE(d);
            caption = d->windowTitle().toStdString();
            // isVisibleTo asks whether the group would show inside the dialog, whether or not the
            // dialog itself is on the screen.
            download_group = d->gb_download->isVisibleTo(d);
            if (c.typed)
                d->edt_template->setText(c.typed);
            else
                d->Button1->click();
            (c.apply ? d->bt_apply : d->bt_cancel)->click();
        });
        if (c.download)
            fx.wget->Button1->click();
        else
            fx.form->menu_item("mn_exportname")->trigger();
        ASSERT_TRUE(fx.driver.done());
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(download_group, c.download);
        EXPECT_EQ(g.settings_changed, c.changed);
        EXPECT_EQ(g.download_template, c.download_after);
        EXPECT_EQ(g.export_template, c.export_after);
    }
}

TEST(DownloadDialog, ProgressLineAndTimeLeft) {
    // KB means 1000 bytes here. In the first case 12,345 bytes in 2 s are 6172.5 a second, shown
    // as 6, and the remaining 87,655 bytes take 14.2 s, shown as 14. The time left uses the
    // unrounded rate; with 6000 a second it would still be 14, but the fourth case gives 3,599,000
    // / 1000 = 3599 s. With nothing received there is no rate to divide by, so no ETA appears.
    struct {
        int64_t received, expected;
        double seconds;
        const char* stat;
        const char* func;
    } cases[] = {
        {12345, 100000, 2.0, "12.3 KB Received, 6 KBps", "Reading, ETA 00:00:14"},
        {500, 0, 0.5, "0.5 KB Received, 1 KBps", "Reading"},            // no length: no ETA
        {100000, 100000, 4.0, "100.0 KB Received, 25 KBps", "Reading"}, // nothing left
        {1000, 3600000, 1.0, "1.0 KB Received, 1 KBps", "Reading, ETA 00:59:59"},
        {0, 1000, 1.0, "0.0 KB Received, 0 KBps", "Reading"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tess::device::received_text(c.received, c.seconds), c.stat);
        EXPECT_EQ(tess::device::eta_text("Reading", c.received, c.expected, c.seconds), c.func);
    }
}
