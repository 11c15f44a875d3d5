// The link, detector and comm-event forms over HTTP with curl: what they show
// of the data port's configuration and of the library's lists, and that a
// POST of them applies nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/web/forms.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// Fetches three form pages from a test station and compares them with text built here, mostly
// whole pages byte for byte. The station is set up through its change function, either by filling
// the data port's configuration block or by setting the lists and result codes that the page
// reads, and the next request shows the new state. The small builders below supply the parts the
// expected pages have in common. Each page test ends by posting the form and fetching the page
// again, so a POST that changed something would show up as a difference.
const char* kBody = "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                    "vlink=\"#551A8B\" alink=\"#FF0000\"><B>";

// Stores the low 16 bits of the value in the machine's own byte order, at any offset up to 482.
// Copying bytes avoids any demand on alignment.
void put16(std::array<uint8_t, 484>& b, size_t off, int value) {
    const uint16_t v = uint16_t(value);
    std::memcpy(b.data() + off, &v, 2);
}

// The body tag in kBody has no line end of its own, so one is added before the heading. The title
// appears twice, in the head and in the heading.
std::string page_top(const std::string& title) {
    return "<HTML><HEAD><TITLE>KD22 XX-TEST " + title + "</TITLE></HEAD>\r\n" + kBody +
           "\r\n<CENTER><H1>XX-TEST " + title + "</H1></CENTER>\r\n";
}

// Every line gets a line end, the last one too: the texts a and b give a, CR LF, b, CR LF.
std::string lines(std::initializer_list<std::string> all) {
    std::string t;
    for (const std::string& l : all)
        t += l + "\r\n";
    return t;
}

// The data port's configuration block: flags, MTU, group size, the three
// time-outs, window, ACK count and time-out, throttle.
void port_config(TWebStationState& st, int window, int throttle, int min_timeout, int max_timeout) {
    auto& b = st.blocks.data_port_config;
    // 0x0211 is 0x0200 + 0x0010 + 0x0001: three bits set, matching the three boxes the expected
    // page shows as checked.
    put16(b, 2, 0x0211); // link flooding, keep oldest, flush fault alert
    put16(b, 6, 576);
    put16(b, 8, 8);
    // Time-outs count tenths of a second: 123 is shown as 12.3, the group time-out of 20 as 2.0
    // and the ACK time-out of 1 as 0.1. The maximum is stored ahead of the minimum, at 10 and 14.
    put16(b, 10, max_timeout);
    put16(b, 12, 20);
    put16(b, 14, min_timeout);
    // A window of 0 is shown as Auto, any other value tested as its number.
    put16(b, 16, window);
    put16(b, 32, 6);
    put16(b, 34, 1);
    // The page does not show this number as stored: 1024 is expected as 1000, while 0 stays 0.
    put16(b, 40, throttle);
}

// One body serves all three forms: it names a check box of the detector and comm-event pages and a
// field of the link page. A raw exchange is used so that the answer comes back with its header
// lines.
std::string post(uint16_t port, const std::string& path) {
    return raw_exchange(port, "POST " + path +
                                  " HTTP/1.0\r\nContent-Length: 30\r\n\r\n"
                                  "CK1=YES&MINT=0.1&POSTDONE=YES\r\n");
}

} // namespace

TEST(FormPages, LinkPageShowsTheDataPort) {
    TPageStation s;
    s.change([](TPageStation& p) {
        // Ports count from 0 here and from 1 on the page, so port 1 is titled Logical Port 2.
        p.state.data_port = 1;
        port_config(p.state, 0, 1024, 5, 123);
    });
    // The whole page is compared, so the order of the fields, their sizes and the line ends are
    // all fixed by this text.
    const std::string expected =
        page_top("Logical Port 2 Configuration") +
        lines({"<HR>",
               "<FORM ACTION=\"LINK.HTM\" METHOD=\"POST\">",
               "Minimum Resend Timeout <INPUT NAME=MINT SIZE=5 MAXLENGTH=5 VALUE=\"0.5\"><BR>",
               "Maximum Resend Timeout <INPUT NAME=MAXT SIZE=5 MAXLENGTH=5 VALUE=\"12.3\"><BR>",
               "Group Timeout <INPUT NAME=GRPT SIZE=5 MAXLENGTH=5 VALUE=\"2.0\"><BR>",
               "Group Size <INPUT NAME=GRPS SIZE=3 MAXLENGTH=3 VALUE=\"8\"><BR>",
               "Window Size <INPUT NAME=WINS SIZE=4 MAXLENGTH=4 VALUE=\"Auto\"><BR>",
               "MTU <INPUT NAME=MTU SIZE=3 MAXLENGTH=3 VALUE=\"576\"><BR>",
               "ACK Timeout <INPUT NAME=ACKT SIZE=5 MAXLENGTH=5 VALUE=\"0.1\"><BR>",
               "ACK Grouping <INPUT NAME=ACKG SIZE=3 MAXLENGTH=3 VALUE=\"6\"><BR>",
               "Ethernet Maximum Bps <INPUT NAME=EB SIZE=7 MAXLENGTH=7 VALUE=\"1000\"><P>",
               "<INPUT TYPE=CHECKBOX NAME=LF VALUE=VLF CHECKED>Link Flooding<BR>",
               "<INPUT TYPE=CHECKBOX NAME=KO VALUE=VKO CHECKED>Keep Oldest Data<BR>",
               "<INPUT TYPE=CHECKBOX NAME=SO VALUE=VSO>Stop Data Output<BR>",
               "<INPUT TYPE=CHECKBOX NAME=SG VALUE=VSG>Stop Data Generation<BR>",
               "<INPUT TYPE=CHECKBOX NAME=FD VALUE=VFD>Flush Data older than <INPUT NAME=FMIN "
               "SIZE=5 MAXLENGTH=5 VALUE=\"0\"> Minutes<BR>",
               "<INPUT TYPE=CHECKBOX NAME=PBS VALUE=VPBS>Piggyback Status<BR>",
               "<INPUT TYPE=CHECKBOX NAME=FF VALUE=VFF CHECKED>Flush Fault Alert<BR>",
               "<INPUT TYPE=CHECKBOX NAME=HT VALUE=VHT>HotSwap<BR>",
               "<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>",
               "<HR><H3><A HREF=\"flush.htm\">Flush Data to Disk</A></H3>",
               "</BODY></HTML>"});
    const TCurlResult r = run_curl({s.f.url("/link.htm")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.body, expected);

    // Window 64, no throttle, time-outs of 0 and 65,535 tenths.
    s.change([](TPageStation& p) { port_config(p.state, 64, 0, 0, 65535); });
    // Asked in capitals this time, in small letters above: both spellings must reach the page.
    const std::string other = run_curl({s.f.url("/LINK.HTM")}).body;
    // Only the fields that changed are looked for. 65,535 is the largest value 16 bits hold, and
    // its text of six characters comes out whole although the field's MAXLENGTH is 5.
    for (const char* part : {"NAME=WINS SIZE=4 MAXLENGTH=4 VALUE=\"64\"><BR>",
                             "NAME=EB SIZE=7 MAXLENGTH=7 VALUE=\"0\"><P>",
                             "NAME=MINT SIZE=5 MAXLENGTH=5 VALUE=\"0.0\"><BR>",
                             "NAME=MAXT SIZE=5 MAXLENGTH=5 VALUE=\"6553.5\"><BR>"})
        EXPECT_NE(other.find(part), std::string::npos) << part;

    // A POST applies nothing: the landed not-found answer, and the page is as before.
    const std::string answer = post(s.f.port(), "/LINK.HTM");
    // The answer quotes the name without its leading slash.
    EXPECT_NE(answer.find("\"LINK.HTM\" not found or privileged"), std::string::npos) << answer;
    EXPECT_EQ(run_curl({s.f.url("/LINK.HTM")}).body, other);
}

TEST(FormPages, TimeoutAndCheckboxTexts) {
    const std::pair<uint16_t, const char*> timeouts[] = {
        {0, "0.0"}, {5, "0.5"}, {123, "12.3"}, {65535, "6553.5"}};
    for (const auto& [tenths, text] : timeouts)
        EXPECT_EQ(format_timeout_value(tenths), text);
    EXPECT_EQ(checkbox_input_text("LF", true), "<INPUT TYPE=CHECKBOX NAME=LF VALUE=VLF CHECKED>");
    // The text is held to 63 characters. With a name of 40 it would take 26 + 40 + 8 + 40 + 1 =
    // 115, so it ends inside the name, before the value and the closing bracket.
    EXPECT_EQ(checkbox_input_text(std::string(40, 'N'), false).size(), 63u);
}

TEST(FormPages, DetectorsPageListsTheLibrarysDetectors) {
    TPageStation s;
    const std::string table_head =
        "<HR><FORM ACTION=\"DETECTORS.HTM\" METHOD=\"POST\">\r\n<TABLE "
        "BORDER=5><TR><TH><U>Detector "
        "Name</U></TH><TH><U>Active</U></TH><TH><U>Declared</U></TH><TH><U>First</U></TH><TH><U>"
        "Enabled</U></TH></TR>\r\n";
    // The four numbers of a detector become its columns in order: 1, 0, 1, 1 gives Yes, No, Yes
    // and a checked box, while 0, 1, 0, 0 gives No, Yes, No and an empty one. Boxes are numbered
    // from 1 on this page.
    const std::string rows =
        lines({"<TR><TD>DET &lt;1&gt; &amp; &quot;x&quot;</TD><TD>Yes</TD><TD>No</TD><TD>Yes</TD>"
               "<TD><INPUT TYPE=CHECKBOX NAME=\"CK1\" VALUE=\"YES\" CHECKED></TD></TR>",
               "<TR><TD>STALTA</TD><TD>No</TD><TD>Yes</TD><TD>No</TD>"
               "<TD><INPUT TYPE=CHECKBOX NAME=\"CK2\" VALUE=\"YES\"></TD></TR>",
               "</TABLE><P>", "<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>"});
    const std::string controls =
        lines({"<P><TABLE BORDER=5><TR><TH><U>Control Detector</U></TH><TH><U>On/Off</U></TH>"
               "</TR>",
               "<TR><TD>Quake &amp; &lt;b&gt;</TD><TD>On</TD></TR>",
               "<TR><TD>Wind</TD><TD>Off</TD></TR>", "</TABLE>"});
    const std::string top = page_top("Detector Status");
    // The two numbers are the result codes of the detector and control lists: 0 lets a list be
    // shown and 7 stands for a failure. An empty detector list reads the same as a failed one, and
    // in both cases the page ends there, even when the control list could be shown, as in the last
    // case.
    struct Case {
        const char* name;
        int detectors, controls;
        bool empty_list;
        std::string body;
    } cases[] = {
        {"both lists", 0, 0, false, top + table_head + rows + controls + "</BODY></HTML>\r\n"},
        {"no control list", 0, 7, false,
         top + table_head + rows +
             "No Control Detector Information Available\r\n</BODY></HTML>\r\n"},
        {"stopped station", 7, 7, false,
         top + "No Detector Information Available\r\n</BODY></HTML>\r\n"},
        {"no detectors", 0, 0, true,
         top + "No Detector Information Available\r\n</BODY></HTML>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.change([&](TPageStation& p) {
            p.detector_result = c.detectors;
            p.control_result = c.controls;
            // The same station serves all the cases, so the detectors of the case before have to
            // go first.
            p.detectors.clear();
            if (!c.empty_list) {
                p.detectors.push_back({"DET <1> & \"x\"", {1, 0, 1, 1}});
                p.detectors.push_back({"STALTA", {0, 1, 0, 0}});
            }
            p.controls = {{"Quake & <b>", 1}, {"Wind", 0}};
        });
        const TCurlResult r = run_curl({s.f.url("/detectors.htm")});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.body, c.body);
    }
    // More than the 40 a datalogger has: 40 rows.
    s.change([](TPageStation& p) {
        p.detector_result = 0;
        p.detectors.assign(100, {"D", {0, 0, 0, 0}});
    });
    const std::string many = run_curl({s.f.url("/detectors.htm")}).body;
    // The closing quote is part of the search, so the box must be numbered exactly 40. Finding it
    // without a 41 shows that the list of 100 was cut after the fortieth row.
    EXPECT_NE(many.find("NAME=\"CK40\""), std::string::npos);
    EXPECT_EQ(many.find("NAME=\"CK41\""), std::string::npos);

    const std::string answer = post(s.f.port(), "/DETECTORS.HTM");
    EXPECT_NE(answer.find("\"DETECTORS.HTM\" not found or privileged"), std::string::npos);
    EXPECT_EQ(run_curl({s.f.url("/detectors.htm")}).body, many);
}

TEST(FormPages, CommEventsPageHasEightRowsOfFour) {
    TPageStation s;
    // Asked before any change: a new test station offers no event list.
    const TCurlResult none = run_curl({s.f.url("/commevents.htm")});
    EXPECT_EQ(none.body, page_top("Comm Events") +
                             "No Comm Event Information Available\r\n</BODY></HTML>\r\n");
    s.change([](TPageStation& p) {
        p.events_result = 0;
        for (size_t k = 0; k < 32; ++k) {
            // Entries lie 13 bytes apart: the length, 11 bytes for the name and the enabled flag
            // in the last byte. Entry 5 starts at byte 65 and has its flag at byte 77.
            uint8_t* e = p.events + 13 * k;
            const std::string name = k == 5 ? "A<B&\"C\"" : "EV" + std::to_string(k);
            e[0] = uint8_t(name.size());
            std::memcpy(e + 1, name.data(), name.size());
            // Every third event is enabled, from 0 to 30. With four events to a row the checked
            // boxes fall in different columns, so a mix-up of rows and columns would be seen.
            e[12] = k % 3 == 0;
        }
        // Set after the loop, which would otherwise write the true length of 3 over it. The page
        // then takes the three letters of the name and the eight zero bytes behind them, and shows
        // each zero as a question mark.
        p.events[13 * 7] = 200; // a length past the entry: cut to 11
    });
    const TCurlResult r = run_curl({s.f.url("/commevents.htm")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    // Name and enabled columns stand side by side four times, once for each event of a row.
    std::string heading = "<TABLE BORDER=5><TR>";
    for (int k = 0; k < 4; ++k)
        heading += "<TH><U>Comm Event</U></TH><TH><U>Enabled</U></TH>";
    std::string expected = page_top("Comm Events") +
                           "<HR><FORM ACTION=\"COMMEVENTS.HTM\" METHOD=\"POST\">\r\n" + heading +
                           "</TR>\r\n";
    for (size_t k = 0; k < 32; ++k) {
        std::string name = k == 5 ? "A&lt;B&amp;&quot;C&quot;" : "EV" + std::to_string(k);
        if (k == 7) name = "EV7" + std::string(8, '?'); // the bytes after the name are 0
        // A row opens at k = 0, 4, 8 and closes at k = 3, 7, 11 and so on, but a line end follows
        // every event. Boxes count from 0 here, unlike those of the detector page.
        expected += std::string(k % 4 == 0 ? "<TR>" : "") + "<TD>" + name +
                    "</TD><TD><INPUT TYPE=CHECKBOX NAME=\"CK" + std::to_string(k) +
                    "\" VALUE=\"YES\"" + (k % 3 == 0 ? " CHECKED" : "") + "></TD>" +
                    (k % 4 == 3 ? "</TR>" : "") + "\r\n";
    }
    expected += "</TABLE><P>\r\n<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>\r\n"
                "</BODY></HTML>\r\n";
    EXPECT_EQ(r.body, expected);
    size_t rows = 0;
    // The heading row starts with a TH cell and does not match, so only event rows are counted: 32
    // events in fours make 8.
    for (size_t at = r.body.find("<TR><TD>"); at != std::string::npos;
         at = r.body.find("<TR><TD>", at + 1))
        ++rows;
    EXPECT_EQ(rows, 8u);

    const std::string answer = post(s.f.port(), "/COMMEVENTS.HTM");
    EXPECT_NE(answer.find("\"COMMEVENTS.HTM\" not found or privileged"), std::string::npos);
    // The page must still equal the text built before the POST, checked boxes included.
    EXPECT_EQ(run_curl({s.f.url("/commevents.htm")}).body, expected);
}
