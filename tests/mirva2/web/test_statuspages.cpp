// The station information and status pages and SAT.PNG over HTTP with curl,
// against block copies of a running station laid out as the library keeps
// them; SAT.PNG read back by an independent PNG reader (python's zlib and
// struct, PIL and pngcheck when installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "mirva2/core/configpage.h"
#include "mirva2/core/statustab.h"
#include "mirva2/web/statuspages.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// Tests the information page, the status page and the satellite picture end to end. Each HTTP test
// starts a TPageStation, alters its state through change(), requests pages with run_curl or
// raw_exchange, and compares the answers with text or pixels spelled out here. The expected text
// comes from page_top and lines and repeats the values that example_station_state supplies, so the
// two must be changed together. Order matters for the picture: it shows the satellites as of the
// last status page, so /status.htm is requested before /sat.png wherever new content is expected.
// read_png turns the fetched bytes into pixels with an outside program.
const char* kBody = "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                    "vlink=\"#551A8B\" alink=\"#FF0000\"><B>";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
// rather than an error, which is enough for its use in failure messages.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The head shared by both pages, up to and including the first rule. It ends in CRLF, so a test
// can append the output of lines directly.
std::string page_top(const std::string& title) {
    return "<HTML><HEAD><TITLE>KD22 XX-TEST " + title + "</TITLE></HEAD>\r\n" + kBody +
           "\r\n<CENTER><H1>XX-TEST " + title + "</H1></CENTER>\r\n<HR>\r\n";
}

// The last string gets a CRLF as well, so two results can be joined with a plain +. For example,
// lines({"a", "b"}) gives a, CRLF, b, CRLF, and an empty list gives an empty string.
std::string lines(std::initializer_list<std::string> all) {
    std::string t;
    for (const std::string& l : all)
        t += l + "\r\n";
    return t;
}

// The lines of `body` from the one starting with `first` up to the one
// starting with `last` (both included); empty when either is missing.
std::string section(const std::string& body, const std::string& first, const std::string& last) {
    // The first match in the whole body counts, wherever it stands in a line. The GPS and Ethernet
    // groups both have a "Checksum Errors" line, and a search for that text alone would stop at
    // the GPS one, which comes earlier.
    const size_t a = body.find(first);
    if (a == std::string::npos) return {};
    // The search begins at `a` itself, not after it, so passing the same text twice returns that
    // single line, as the "Clock Phase" cases do.
    const size_t b = body.find(last, a);
    if (b == std::string::npos) return {};
    // The cut goes to the end of the line that holds `last`; the + 2 takes in its CRLF. The line
    // must therefore be terminated by CRLF.
    return body.substr(a, body.find("\r\n", b) + 2 - a);
}

// The part of the status page down to the rule before the analog group, for the unedited example
// state. Joined with page_top and kStatusRest it must match the whole body byte for byte, so
// spacing and line ends count too.
const std::string kStatusMain = lines({
    "<H3>Main Status</H3>",
    "Total Hours: 100.00<BR>",
    "Power On Hours: 1.50<BR>",
    "Time of Last Boot: 2026-12-01 12:30:15<BR>",
    "Total Number of Boots: 42<BR>",
    "Time of Last Re-Sync: 2026-12-18 06:00:00<BR>",
    "Total Number of Re-Syncs: 7<BR>",
    "Status Inputs: 10100101<BR>",
    "AC OK: On,   Input 1: Off,   Input 2: Off,   Analog Fault: On<BR>",
    "Main Power Request: On,   Analog Power Request: Off,   Recording Request: On<BR>",
    "Clock Quality: 100%<BR>",
    "Clock Phase: 25%<BR>",
    "<HR>",
});

// The rest of the page for the same state. Strings that follow each other without a comma are
// joined by the compiler into one line: the table header and each satellite row are one line on
// the page although they are split here.
const std::string kStatusRest = lines({
    "<H3>Analog Status</H3>",
    "Channel 1 Boom: 1<BR>",
    "Channel 2 Boom: -2<BR>",
    "Channel 3 Boom: 3<BR>",
    "Channel 4 Boom: -40<BR>",
    "Channel 5 Boom: 0<BR>",
    "Channel 6 Boom: 127<BR>",
    "Analog Positive Supply: 12.50V<BR>",
    "Analog Negative Supply: 11.80V<BR>",
    "Input Voltage: 13.50V<BR>",
    "System Temperature: -5C<BR>",
    "Main Current: 150ma<BR>",
    "Antenna Current: 30ma<BR>",
    "Seismo 1 Temperature: 21C<BR>",
    "<HR>",
    "<H3>GPS Status</H3>",
    "Time: 12:34:56<BR>",
    "Date: 18/12/26<BR>",
    "Fix Type: 3D<BR>",
    "Height: 123.4M<BR>",
    "Latitude: N47 31.50<BR>",
    "Longitude: E008 32.10<BR>",
    "On Time: 35min<BR>",
    "Sat. Used: 7<BR>",
    "In View: 11<BR>",
    "Checksum Errors: 3<BR>",
    "<HR>",
    "<H3>GPS Satellites Used</H3>",
    "<IMG ALIGN=LEFT SRC=\"SAT.PNG\">",
    "<TABLE BORDER=5><TR><TH ALIGN = MIDDLE><U>Number</U></TH><TH ALIGN = MIDDLE>"
    "<U>Elevation</U></TH><TH ALIGN = MIDDLE><U>Azimuth</U></TH><TH ALIGN = MIDDLE>"
    "<U>SNR</U></TH></TR>",
    "<TR><TH ALIGN=MIDDLE>5</TH><TH ALIGN=MIDDLE>90</TH><TH ALIGN=MIDDLE>0</TH>"
    "<TH ALIGN=MIDDLE>45</TH></TR>",
    "<TR><TH ALIGN=MIDDLE>12</TH><TH ALIGN=MIDDLE>45</TH><TH ALIGN=MIDDLE>90</TH>"
    "<TH ALIGN=MIDDLE>30</TH></TR>",
    "</TABLE><HR>",
    "<H3>PLL Status</H3>",
    "State: Lock<BR>",
    "Initial VCO: 1.500000<BR>",
    "Time Error: -0.000125<BR>",
    "RMS VCO: 0.0625000<BR>",
    "Best VCO: 2060.25<BR>",
    "Seconds Since Track or Lock: 12.5<BR>",
    "Vco Control: 2000<BR>",
    "<HR>",
    "<H3>Power Supply Status</H3>",
    "Charging Phase: Absorption<BR>",
    "Battery Temperature: 25C<BR>",
    "Battery Capacity: 80%<BR>",
    "Depth of Discharge: 20%<BR>",
    "Battery Voltage: 12.60<BR>",
    "Input Voltage: 14.00<BR>",
    "Battery Current: -1.500A<BR>",
    "Battery Power: -18.900W<BR>",
    "Absorption Setpoint: 14.40<BR>",
    "Float Setpoint: 13.60<BR><HR>",
    "<H3>Logical Port 1 Status</H3>",
    "Data Packets Sent: 1000<BR>",
    "Flood Packets Sent: 0<BR>",
    "Packets Re-Sent: 5<BR>",
    "Sequence Errors: 2<BR>",
    "Packet Buffer Used: 4096<BR>",
    "Physical Port: Ethernet<BR><HR>",
    "<H3>Ethernet Status</H3>",
    "Checksum Errors: 1<BR>",
    "I/O Errors: 2<BR>",
    "Destination Unreachable: 3<BR>",
    "Echo Replies: 5<BR>",
    "Source Quench: 4<BR>",
    "Redirect: 6<BR>",
    "Runt Frames: 7<BR>",
    "CRC Errors: 8<BR>",
    "Broadcast Frames: 9<BR>",
    "Unicast Frames: 10<BR>",
    "Total Good Frames: 11<BR>",
    "Jabber Errors: 12<BR>",
    "Out of Window: 13<BR>",
    "Transmit OK: 14<BR>",
    "Packets Missed: 15<BR>",
    "Collisions: 16<BR>",
    "Link Status: ON,    Polarity: OK<BR><HR>",
    "</BODY></HTML>",
});

// SAT.PNG as the independent reader sees it: its pixels (true: white) and
// what it said; `ok` only when every check passed.
struct TPngReading {
    bool ok = false;
    std::string said;
    std::vector<std::vector<bool>> white;
    // There is no range check, and `white` stays empty until a reading succeeds. Callers must
    // assert `ok` before they use this; x counts from the left and y from the top.
    bool at(int x, int y) const { return white[size_t(y)][size_t(x)]; }
};

// Saves the bytes, runs the checker on them and decodes the last line it prints, which must be the
// inflated picture data in hex. On failure it returns early with `ok` false and the checker's
// messages in `said`.
TPngReading read_png(const std::string& bytes) {
    TPngReading r;
    TTempDir dir;
    const std::string file = dir.path + "sat.png", out = dir.path + "out";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the checker opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string command = std::string(PNG_CHECKER) + " " + file + " > " + out + " 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line)) {
        // Long lines are shortened in `said` so that the hex dump does not flood a failure
        // message; `last` keeps the full line for decoding.
        r.said += line.size() > 80 ? line.substr(0, 80) + "...\n" : line + "\n";
        last = line;
    }
    // The picture has 176 rows of 1 filter byte and 176 / 8 = 22 pixel bytes: 176 * 23 = 4048
    // bytes, or 8096 hex digits. Any other length would make the indexing below wrong.
    if (rc != 0 || last.size() != 2 * 4048) return r;
    // PIL compared every pixel with python's own inflating; said only when installed.
    if (r.said.find("PIL ok") == std::string::npos) std::printf("%s", r.said.c_str());
    r.white.assign(176, std::vector<bool>(176, false));
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 176; ++x) {
            // The + 1 steps over the row's filter byte. For x = 93, y = 88 the byte is 88 * 23 + 1
            // + 11 = 2036, so its hex digits start at 4072. The bytes are used as they stand,
            // which is right for rows with filter type 0.
            const size_t byte = size_t(y) * 23 + 1 + size_t(x) / 8;
            const int value = std::stoi(last.substr(2 * byte, 2), nullptr, 16);
            // The leftmost pixel is in the highest bit: x = 93 gives 93 % 8 = 5 and so bit 2. A
            // set bit is white.
            r.white[size_t(y)][size_t(x)] = (value >> (7 - x % 8)) & 1;
        }
    r.ok = true;
    return r;
}

// Another program that reads PNG files accepts it (skipped when absent).
void expect_accepted_by(const char* program, const std::string& args, const std::string& bytes) {
    // The shell's own lookup decides whether the program is there. When it is not, the function
    // returns without a failure, so a passing test does not prove that this check ran.
    if (std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) != 0)
        return;
    TTempDir dir;
    const std::string file = dir.path + "sat.png";
    std::ofstream(file, std::ios::binary) << bytes;
    // Output and error messages go to a file in the temporary directory, which is read back for
    // the failure text if the exit status is not 0.
    const std::string command =
        std::string(program) + " " + args + " " + file + " > " + dir.path + "out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << program << ": " << read_text(dir.path + "out");
}

// Fetches the picture and checks its header lines on the way. It does not refresh the picture, so
// the caller has to request the status page first. The EXPECT checks do not stop the test; a
// failed request shows up again when the bytes are read.
std::string fetch_png(TPageStation& s) {
    const TCurlResult r = run_curl({s.f.url("/sat.png")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.header("Content-type"), "image/png");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.header("Date"), "");
    return r.body;
}

} // namespace

TEST(StatusPages, InformationPageShowsTheHardware) {
    TPageStation s;
    s.change([](TPageStation& p) { p.state = example_station_state(); });
    // The last argument tells whether the serial number is to pass as valid. The invalid one is
    // expected in red, and a number that is all zero in grey.
    const auto good = example_serial(0x89ABCDEFu, 0x123456u, true);
    const auto bad = example_serial(0x00000010u, 0x000001u, false);
    const auto seismo2 = example_serial(5, 0, true);
    char good_text[20], bad_text[20], seismo2_text[20];
    // The second half of the pair is printed before the first, each as eight hex digits with
    // leading zeros, which gives the 16 digits shown on the page.
    std::snprintf(good_text, sizeof good_text, "%08X%08X", good.second, good.first);
    std::snprintf(bad_text, sizeof bad_text, "%08X%08X", bad.second, bad.first);
    std::snprintf(seismo2_text, sizeof seismo2_text, "%08X%08X", seismo2.second, seismo2.first);
    // All nine GPS identification lines are expected, the two filled ones and seven empty ones,
    // because an empty line still gets its break on the page.
    const std::string expected =
        page_top("Information") +
        lines({"<H3>Hardware and Software</H3>",
               std::string("V610 Serial Number: ") + good_text + "<BR>",
               std::string("AMB Serial Number: <FONT COLOR=#FF0000>") + bad_text + "</FONT><BR>",
               "Seismo 1 Serial Number: <FONT COLOR=#808080>0000000000000000</FONT><BR>",
               std::string("Seismo 2 Serial Number: ") + seismo2_text + "<BR>",
               "VAPCHP 1 Serial Number: 123456<BR>",
               "VAPCHP 2 Serial Number: <FONT COLOR=#808080>0</FONT><BR>",
               "NRV Property Tag Number: 4711<BR>",
               "System Software Version: 1.37<BR>",
               "Slave Processor Version: 2.5<BR>",
               "Calibrator Type: VCAL615<BR>",
               "Calibrator Version: 1.0<BR>",
               "Clock Type: u-blox 8<BR>",
               "PLD Version: 3.4<BR>",
               "<H3>GPS Engine Identification</H3>",
               "u-blox AG www.u-blox.com<BR>",
               "HW 00080000<BR>",
               "<BR>",
               "<BR>",
               "<BR>",
               "<BR>",
               "<BR>",
               "<BR>",
               "<BR>",
               "</BODY></HTML>"});
    const TCurlResult r = run_curl({s.f.url("/info.htm")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.body, expected);

    // No GPS identification: the section is left out.
    s.change([](TPageStation& p) { p.state.blocks.gps_identification.fill(0); });
    // The upper-case name must reach the same page. The last 16 characters are the two closing
    // tags (7 + 7) and CRLF, which shows that the page is still finished when the section is
    // dropped.
    const TCurlResult n = run_curl({s.f.url("/INFO.HTM")});
    EXPECT_EQ(n.body.find("GPS Engine"), std::string::npos);
    EXPECT_EQ(n.body.substr(n.body.size() - 16), "</BODY></HTML>\r\n");
}

TEST(StatusPages, StatusPageShowsEveryGroup) {
    TPageStation s;
    s.change([](TPageStation& p) { p.state = example_station_state(); });
    const TCurlResult r = run_curl({s.f.url("/status.htm")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.body, page_top("Status") + kStatusMain + kStatusRest);

    // HEAD: the header lines only.
    const std::string h = raw_exchange(s.f.port(), "HEAD /status.htm HTTP/1.0\r\n\r\n");
    ASSERT_GE(h.size(), 4u);
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
    EXPECT_EQ(h.find("<"), std::string::npos) << printable(h);
}

// One change of the running station each, and the lines of the section that
// change shows.
TEST(StatusPages, StatusPageEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(TWebStationState&)> edit;
        std::string first, last; // the section's first and last lines
        std::string expected;
    } cases[] = {
        {"phase 999,990 us, tolerance 100",
         [](TWebStationState& st) { put32(st.blocks.general, 12, 999990); }, "Clock Phase",
         "Clock Phase", "Clock Phase: -10%<BR>\r\n"},
        {"phase 999,990 us, tolerance 0",
         [](TWebStationState& st) {
             // The phase lies 10 microseconds before the full second: 999990 - 1000000 = -10,
             // which is -10% of the tolerance of 100 in the case above. With a tolerance of 0
             // there is nothing to divide by, and the page must show 0%.
             put32(st.blocks.general, 12, 999990);
             put16(st.blocks.global_programming, 18, 0);
         },
         "Clock Phase", "Clock Phase", "Clock Phase: 0%<BR>\r\n"},
        {"both seismometer temperatures 666",
         [](TWebStationState& st) { put16(st.blocks.analog, 24, 666); }, "Antenna", "<HR>",
         "Antenna Current: 30ma<BR>\r\n<HR>\r\n"},
        {"status inputs not in use",
         [](TWebStationState& st) { put16(st.blocks.global_programming, 6, 0x0400); },
         "Total Number of Re-Syncs", "AC OK",
         "Total Number of Re-Syncs: 7<BR>\r\nAC OK: On,   Input 1: Off,   Input 2: Off,   "
         "Analog Fault: On<BR>\r\n"},
        {"newer model",
         [](TWebStationState& st) {
             // The newer model gets three more lines after the seismometer temperature. The two
             // sensor currents are expected at 5 mA per count: 12 gives 60ma, and -3 gives -15ma,
             // so the word must be read as signed.
             st.newer_model = true;
             put16(st.blocks.analog, 32, 12);
             put16(st.blocks.analog, 34, -3);
         },
         "Input Voltage: 13", "<HR>",
         lines({"Input Voltage: 13.50V<BR>", "System Temperature: -5C<BR>",
                "Main Current: 150ma<BR>", "Antenna Current: 30ma<BR>",
                "Seismo 1 Temperature: 21C<BR>", "Backup Voltage: 11.80V<BR>",
                "Sensor A Current: 60ma<BR>", "Sensor B Current: -15ma<BR>", "<HR>"})},
        {"serial interface 1",
         [](TWebStationState& st) {
             // Interface numbers count from 0 and the page from 1, so 1 is shown as Serial Port 2.
             // A serial port ends with overruns and framing errors in place of the Ethernet frame
             // counters.
             st.interface_number = 1;
             put32(st.blocks.interface_status, 28, 77);
             put32(st.blocks.interface_status, 32, 88);
         },
         "<H3>Serial Port 2", "Framing",
         lines({"<H3>Serial Port 2 Status</H3>", "Checksum Errors: 1<BR>", "I/O Errors: 2<BR>",
                "Destination Unreachable: 3<BR>", "Echo Replies: 5<BR>", "Source Quench: 4<BR>",
                "Redirect: 6<BR>", "Character Overruns: 77<BR>", "Framing Errors: 88<BR><HR>"})},
        {"no battery", [](TWebStationState& st) { put16(st.blocks.power_supply, 8, 0); },
         "Vco Control", "<H3>Logical",
         "Vco Control: 2000<BR>\r\n<HR>\r\n<H3>Logical Port 1 Status</H3>\r\n"},
        {"no satellite above SNR 24",
         [](TWebStationState& st) {
             // Two different reasons to leave a satellite out: the first has an SNR of 24, just
             // too low, and the second has SNR 30 but the number 0. With no row left, the heading,
             // the picture and the table must all go.
             put_satellite(st, 0, 5, 90, 0, 24);
             put_satellite(st, 1, 0, 45, 90, 30);
         },
         "Checksum Errors: 3", "<H3>PLL",
         "Checksum Errors: 3<BR>\r\n<HR>\r\n<H3>PLL Status</H3>\r\n"},
        {"link off, polarity reversed",
         [](TWebStationState& st) { put16(st.blocks.interface_status, 68, 0x7FEF); }, "Link",
         "Link", "Link Status: OFF,    Polarity: REV<BR><HR>\r\n"},
        {"data port 2 on serial 3",
         [](TWebStationState& st) {
             // Both numbers are shown one higher: data port 2 becomes Logical Port 3, and the
             // physical port value 2 becomes Serial 3.
             st.data_port = 2;
             put16(st.blocks.data_port, 20, 2);
         },
         "<H3>Logical", "Physical",
         lines({"<H3>Logical Port 3 Status</H3>", "Data Packets Sent: 1000<BR>",
                "Flood Packets Sent: 0<BR>", "Packets Re-Sent: 5<BR>", "Sequence Errors: 2<BR>",
                "Packet Buffer Used: 4096<BR>", "Physical Port: Serial 3<BR><HR>"})},
    };
    TPageStation s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The example state is restored before each edit, so the cases do not build on each other
        // and can be reordered or removed freely.
        s.change([&](TPageStation& p) {
            p.state = example_station_state();
            c.edit(p.state);
        });
        const TCurlResult r = run_curl({s.f.url("/status.htm")});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(section(r.body, c.first, c.last), c.expected);
        EXPECT_EQ(r.body.substr(r.body.size() - 16), "</BODY></HTML>\r\n");
    }
}

// Calls colour_value_text directly, without a server. State 1 gives grey and 2 red; 0 and the
// unassigned value 3 both leave the text plain.
TEST(StatusPages, ColourOfACell) {
    struct Case {
        uint8_t state;
        const char* text;
    } cases[] = {{0, "12"},
                 {1, "<FONT COLOR=#808080>12</FONT>"},
                 {2, "<FONT COLOR=#FF0000>12</FONT>"},
                 {3, "12"}};
    for (const Case& c : cases)
        EXPECT_EQ(colour_value_text({"12", c.state}), c.text) << int(c.state);
}

TEST(SatellitePng, MapOfTheLastStatusPage) {
    TPageStation s;
    // Before any status page: the zero-filled picture, all black.
    const std::string blank = fetch_png(s);
    // The size fits picture data stored without compression: 4048 bytes of rows, 11 of zlib and
    // stored-block framing, and 57 of PNG signature and chunks make 4116. It is therefore the same
    // for the blank picture and for the map below.
    ASSERT_EQ(blank.size(), 4116u);
    TPngReading before = read_png(blank);
    ASSERT_TRUE(before.ok) << before.said;
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 176; ++x)
            ASSERT_FALSE(before.at(x, y)) << x << "," << y;
    expect_accepted_by("pngcheck", "-q", blank);
    expect_accepted_by("identify", "", blank);

    // The horizon only (one satellite, too faint to draw but used): the
    // picture the discs are told apart from.
    s.change([](TPageStation& p) {
        p.state = example_station_state();
        // The count of satellites is set to 1, so the other entries of the example state play no
        // part in this picture.
        put16(p.state.blocks.satellites, 0, 1);
        put_satellite(p.state, 0, 7, 0, 180, 25 + 4 * 21); // radius 21: not drawn
    });
    // The answer is not looked at; the request is needed because serving the status page is what
    // renews the picture. Without it the next fetch would still return the blank one.
    run_curl({s.f.url("/status.htm")});
    const TPngReading horizon = read_png(fetch_png(s));
    ASSERT_TRUE(horizon.ok) << horizon.said;
    // The topmost, rightmost, leftmost and lowest points of the horizon circle, which has a radius
    // of 87 around (88, 88). The centre must stay black, so the circle is an outline.
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{88, 1}, {175, 88}, {1, 88}, {88, 175}})
        EXPECT_TRUE(horizon.at(x, y)) << "horizon " << x << "," << y;
    EXPECT_FALSE(horizon.at(88, 88));

    // The state carries over from the previous change; setting the count to 5 and all five entries
    // replaces the earlier satellite. Positions follow from distance = 90 - elevation and azimuth
    // clockwise from the top: elevation 45 at azimuth 90 lies 45 to the right, at (133, 88).
    s.change([](TPageStation& p) {
        put16(p.state.blocks.satellites, 0, 5);
        put_satellite(p.state, 0, 1, 90, 0, 45);   // centre, radius 5
        put_satellite(p.state, 1, 2, 45, 90, 30);  // (133, 88), radius 2
        put_satellite(p.state, 2, 3, 45, 360, 30); // straight up: (88, 43)
        // The centre is 90 below the middle, at row 178, while the last row is 175. The disc must
        // be cut off at the edge, leaving rows 168 to 175.
        put_satellite(p.state, 3, 4, 0, 180, 65);  // bottom, radius 10, centre (88, 178)
        put_satellite(p.state, 4, 6, 45, 270, 24); // SNR 24: neither drawn nor listed
    });
    const TCurlResult page = run_curl({s.f.url("/status.htm")});
    // No other satellite has a cell reading 6, and the next check's 4 occurs just as a satellite
    // number, so these searches cannot match an elevation, azimuth or SNR by accident.
    EXPECT_EQ(page.body.find("<TH ALIGN=MIDDLE>6</TH>"), std::string::npos);
    EXPECT_NE(page.body.find("<TH ALIGN=MIDDLE>4</TH>"), std::string::npos);
    const std::string bytes = fetch_png(s);
    ASSERT_EQ(bytes.size(), 4116u);
    const TPngReading map = read_png(bytes);
    ASSERT_TRUE(map.ok) << map.said;
    expect_accepted_by("pngcheck", "-q", bytes);
    expect_accepted_by("identify", "", bytes);
    // Pairs of pixels on either side of an edge fix the radii: 93 white and 94 black make radius 5
    // around 88, and 135 white and 136 black make radius 2 around 133.
    struct Pixel {
        int x, y;
        bool white;
    } pixels[] = {
        {88, 88, true},   {93, 88, true},  {83, 88, true},
        {88, 83, true},   {88, 93, true},  {94, 88, false},
        {88, 94, false},  {133, 88, true}, {135, 88, true},
        {136, 88, false}, {131, 88, true}, {130, 88, false},
        {88, 43, true},   {88, 41, true},  {88, 40, false},
        {88, 170, true},  {78, 175, true}, {98, 175, true},
        {77, 175, false}, {43, 88, false}, // azimuth 270 with SNR 24 is not drawn
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(map.at(p.x, p.y), p.white) << p.x << "," << p.y;
    // Nothing but the horizon and the four discs.
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 176; ++x) {
            // Comparing with the earlier picture takes the horizon out, so each pixel that differs
            // has to belong to a disc. The areas below are enclosing squares, not circles; the
            // exact edges are covered by the pixel table.
            if (map.at(x, y) == horizon.at(x, y)) continue;
            const bool in_disc = (std::abs(x - 88) <= 5 && std::abs(y - 88) <= 5) ||
                                 (std::abs(x - 133) <= 2 && std::abs(y - 88) <= 2) ||
                                 (std::abs(x - 88) <= 2 && std::abs(y - 43) <= 2) ||
                                 (std::abs(x - 88) <= 10 && y >= 168);
            EXPECT_TRUE(in_disc) << x << "," << y;
        }

    // A HEAD gets the header lines only.
    const std::string h = raw_exchange(s.f.port(), "HEAD /SAT.PNG HTTP/1.0\r\n\r\n");
    ASSERT_GE(h.size(), 4u);
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
    // The search is case-sensitive: the picture's signature contains "PNG" in capitals, while the
    // content type in the header has it in lower case and does not match.
    EXPECT_EQ(h.find("PNG"), std::string::npos);
}

// Copies no datalogger should send: every answer complete, no text of the
// datalogger unescaped, at most 12 satellites, and the server serves on.
TEST(StatusPages, HostileBlockCopies) {
    TPageStation s;
    s.change([](TPageStation& p) {
        p.state = example_station_state();
        TWebBlocks& b = p.state.blocks;
        // The count claims far more satellites than the copy can hold, so it must not be used
        // unchecked as a loop limit.
        put16(b.satellites, 0, 500);
        for (size_t i = 0; i < 59; ++i) // as far as the copy goes
            put_satellite(p.state, i, int(i) + 1, -90, 500, 500);
        put_satellite(p.state, 1, 2, 45, 500, 30); // azimuth 500 is 140
        // Holds each of the five characters that HTML needs escaped; the full escaped form is
        // compared below.
        put_text(b.gps, 8, "<b>&\"'<");
        put_text(b.gps, 48, "N<script>");
        put_text(b.gps_identification, 0, "<A HREF=x>&\"");
        put16(b.pll, 26, 0xFFFF);
        // These values are close to the limits of a float. Written out in full they take 39
        // digits, far more than ordinary readings need.
        putf(b.pll, 0, 3.4e38f);
        putf(b.pll, 4, -3.4e38f);
        // The largest 32-bit phase together with a tolerance of 1 gives the most extreme
        // percentage that the clock line has to cope with.
        put32(b.general, 12, 0xFFFFFFFFu);
        put16(b.global_programming, 18, 1);
        put16(b.power_supply, 0, 0xFFFF);
        put16(b.data_port, 20, 0xFFFF);
        p.state.interface_number = 0xFFFF;
    });
    const TCurlResult r = run_curl({s.f.url("/status.htm")});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.body.substr(r.body.size() - 16), "</BODY></HTML>\r\n");
    for (const char* raw : {"<b>", "<script>", "<A HREF=x>"})
        EXPECT_EQ(r.body.find(raw), std::string::npos) << raw;
    EXPECT_NE(r.body.find("Time: &lt;b&gt;&amp;&quot;&#39;&lt;<BR>"), std::string::npos)
        << section(r.body, "Time:", "Time:");
    size_t rows = 0;
    // Rows are counted by their opening tags. The table header has spaces around its equals sign
    // and so is not counted.
    for (size_t at = r.body.find("<TR><TH ALIGN=MIDDLE>"); at != std::string::npos;
         at = r.body.find("<TR><TH ALIGN=MIDDLE>", at + 1))
        ++rows;
    EXPECT_EQ(rows, 12u);
    // Numbers outside the known range must end in fixed words: an unknown interface heading, no
    // physical port, and not charging.
    EXPECT_NE(r.body.find("<H3>Unknown</H3>"), std::string::npos);
    EXPECT_NE(r.body.find("Physical Port: None<BR><HR>"), std::string::npos);
    EXPECT_NE(r.body.find("Charging Phase: Not Charging<BR>"), std::string::npos);
    const TPngReading map = read_png(fetch_png(s));
    ASSERT_TRUE(map.ok) << map.said;
    // Azimuth 500 drawn as 140, elevation 45 (r 45): 50 degrees into the
    // second quadrant, right of and below the centre at (88 + 29, 88 + 34).
    EXPECT_TRUE(map.at(117, 122));
    // SNR 30 gives radius 2, so with the centre at 117 column 119 is still white and 120 is black.
    EXPECT_TRUE(map.at(119, 122));
    EXPECT_FALSE(map.at(120, 122));
    const TCurlResult info = run_curl({s.f.url("/info.htm")});
    EXPECT_EQ(info.body.find("<A HREF=x>"), std::string::npos);
    EXPECT_NE(info.body.find("&lt;A HREF=x&gt;&amp;&quot;<BR>"), std::string::npos);
    // A plain request at the end shows that the server still answers after the extreme values.
    EXPECT_EQ(run_curl({s.f.url("/index.htm")}).exit_code, 0);
}
