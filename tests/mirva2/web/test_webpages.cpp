// The station's index, program and flush pages over HTTP with curl: what
// they show of the station's state as its hooks give it, and who may flush.
#include <gtest/gtest.h>

#include "mirva2/core/mirglob.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// The three tests below compare whole pages or long stretches of them, so this tag must match the
// server's byte for byte, with the opening B tag and the line end that follow it. The file listing
// uses another background and does not share it.
const char* kBody = "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                    "vlink=\"#551A8B\" alink=\"#FF0000\"><B>\r\n";

using PageStation = TPageStation;

} // namespace

// One station serves all the cases; each sets the library state first and then asks for the page
// under three names.
TEST(StationPages, IndexLinksThePagesOfTheStationsState) {
    PageStation s;
    const std::string always = "<H3><A HREF=\"mirva.htm\">Mirva Information</A></H3>\r\n"
                               "<H3><A HREF=\"files.htm\">File Access</A></H3>\r\n"
                               "<H3><A HREF=\"retrieve.htm\">Data Retrieval</A></H3>\r\n"
                               "</BODY></HTML>\r\n";
    // These links come before the permanent ones, and only in state 10. States 9 and 13 lie on
    // either side of it and both get the short page, so the condition is equality and not a
    // threshold.
    const std::string running = "<H3><A HREF=\"status.htm\">Station Status</A></H3>\r\n"
                                "<H3><A HREF=\"info.htm\">Station Information</A></H3>\r\n"
                                "<H3><A HREF=\"link.htm\">Logical Link Configuration</A></H3>\r\n"
                                "<H3><A HREF=\"flush.htm\">Flush Data to Disk</A></H3>\r\n"
                                "<H3><A HREF=\"detectors.htm\">Detector Status</A></H3>\r\n"
                                "<H3><A HREF=\"commevents.htm\">Comm Events</A></H3>\r\n";
    const std::string head =
        std::string("<HTML><HEAD><TITLE>KD22 XX-TEST Index</TITLE></HEAD>\r\n") + kBody +
        "<CENTER><H1>XX-TEST Index</H1></CENTER>\r\n<HR>\r\n";
    struct Case {
        uint8_t state;
        std::string body;
    } cases[] = {
        {0, head + always}, {9, head + always}, {13, head + always}, {10, head + running + always}};
    for (const Case& c : cases) {
        s.change([&](TPageStation& p) { p.state.library_state = c.state; });
        // The bare root, the lower-case name and an upper-case name ending in HTML must all give
        // the same page.
        for (const char* path : {"/", "/index.htm", "/INDEX.HTML"}) {
            SCOPED_TRACE(std::string(path) + " state " + std::to_string(c.state));
            const TCurlResult r = run_curl({s.f.url(path)});
            EXPECT_EQ(r.exit_code, 0) << r.error;
            EXPECT_EQ(r.status_line(), "HTTP/1.0 200 OK");
            EXPECT_EQ(r.header("Content-type"), "text/html");
            // The index alone may be kept by a cache.
            EXPECT_EQ(r.header("Cache-Control"), "");
            EXPECT_EQ(r.body, c.body);
        }
    }
    // HEAD is sent over a plain socket so that the bytes after the header lines can be seen: the
    // answer must end with the blank line itself.
    const std::string h = raw_exchange(s.f.port(), "HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
    EXPECT_EQ(h.find("<"), std::string::npos) << printable(h);
}

TEST(StationPages, ProgramPageShowsTheArchiveFigures) {
    PageStation s;
    const std::string top =
        std::string("<HTML><HEAD><TITLE>KD22 Mirva Information</TITLE></HEAD>\r\n") + kBody +
        "<CENTER><H1>Mirva Information</H1></CENTER>\r\n<HR><UL>\r\n" +
        "<LI>Mirva2 Version: " + html_escape(get_version_text()) + "\r\n";
    // Used files are the total less the free ones: 200 with 50 free gives 150 of 200, or 75.0, and
    // 3 with 2 free gives 33.3. A one-digit disk size is preceded by a second space.
    struct Case {
        uint32_t files, free;
        double disk;
        std::string figures;
    } cases[] = {
        // No data files: "0", not a division by zero.
        {0, 0, 0, "<LI>Disk Size:  0</LI>\r\n<LI>Percent of 0 data files in use: 0</LI>\r\n"},
        {200, 50, 1048576000.0,
         "<LI>Disk Size: 1048576000</LI>\r\n<LI>Percent of 200 data files in use: 75.0</LI>\r\n"},
        {3, 2, 7, "<LI>Disk Size:  7</LI>\r\n<LI>Percent of 3 data files in use: 33.3</LI>\r\n"},
        {3, 0, 7, "<LI>Disk Size:  7</LI>\r\n<LI>Percent of 3 data files in use: 100.0</LI>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures);
        // All three figures are set in one call before the request, so the page is compared
        // against one consistent set.
        s.change([&](TPageStation& p) {
            p.state.data_files = c.files;
            p.state.free_files = c.free;
            p.state.disk_size = c.disk;
        });
        const TCurlResult r = run_curl({s.f.url("/mirva.htm")});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.body, top + c.figures + "</UL></BODY></HTML>\r\n");
    }
}

// Only 127.0.0.1 and the [netclients] ranges may flush; a HEAD flushes as a
// GET does. Each flush is one call of the station's hook.
TEST(StationPages, FlushOnlyForTheStationsClients) {
    const std::string page =
        std::string("<HTML><HEAD><TITLE>KD22 XX-TEST Flush</TITLE></HEAD>\r\n") + kBody +
        "<CENTER><H1>XX-TEST Flush</H1></CENTER>\r\n<HR>\r\n"
        "<H3>Data has been flushed to disk</H3>\r\n</BODY></HTML>\r\n";
    // A refused client gets the same text as for a page that does not exist, and the flush count
    // must stay at zero.
    const std::string refused =
        "<H2>404 Not Found</H2><BR>\"flush.htm\" not found or privileged<BR><HR>\r\n";
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        const char* from;
        bool flushes;
    } cases[] = {
        {{}, "127.0.0.1", true},
        {{}, "127.0.0.7", false},
        {{{0x7F000005u, 0x7F000009u}}, "127.0.0.7", true},
        {{{0x7F000005u, 0x7F000009u}}, "127.0.0.9", true},
        {{{0x7F000005u, 0x7F000009u}}, "127.0.0.10", false},
        {{{0x7F000005u, 0x7F000009u}}, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " ranges " + std::to_string(c.ranges.size()));
        // Each case needs a station of its own, because the ranges are given at construction and
        // the flush count has to start at zero.
        PageStation s(c.ranges);
        const TCurlResult r = run_curl({"--interface", c.from, s.f.url("/flush.htm")});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.body, c.flushes ? page : refused);
        EXPECT_EQ(s.flushes, c.flushes ? 1 : 0);
        const TCurlResult h = run_curl({"--interface", c.from, "-I", s.f.url("/flush.htm")});
        // curl -I prints the header lines; nothing of a page follows them.
        EXPECT_EQ(h.body.find("<"), std::string::npos) << h.body;
        // The count goes on from the GET above, so an allowed client stands at 2 after its HEAD.
        EXPECT_EQ(s.flushes, c.flushes ? 2 : 0);
    }
}
