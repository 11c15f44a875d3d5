// A station's web server on a free port, curl as the client, against an
// archive the archive writer prepared: the file listing and single files,
// retrievals with their redirect and exact length (libmseed reading what
// comes), the binary availability file, ORVANTA.XML in the viewer's own
// request forms, the forms and their cookie, and clients that misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "common/byteorder.h"
#include "common/timebase.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// Opens the XML answers of orvanta.xml. Requests that end after the header lines do not get even
// this line.
const char* kXml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n";

// The station the WebServer tests share, together with the records written to its archive.
// Expected answers are computed from those records, so the archive must not change after
// construction.
struct Shared {
    TWebStationFixture f;
    TTestArchive written;
    // The order matters: the archive is filled before the server starts, and the maps are built
    // last. Until they are complete, day and stream map requests are answered with an error, as
    // WebServerMap shows.
    Shared() {
        write_test_archive(f.archive, written);
        f.start_web();
        f.build_map();
    }
};

// All tests of this class talk to one server, so what one test leaves there is seen by the next.
// Prepared downloads keep their names: a new test that asks for another selection under a FILE
// name already used would get a name with a suffix, such as a_2.mseed, and should pick a name of
// its own.
class WebServer : public ::testing::Test {
  protected:
    // Runs once before the first test of the class, so the archive is written and mapped a single
    // time.
    static void SetUpTestSuite() { s = new Shared; }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }
    static Shared* s;

    // The extra arguments go before the URL. Redirects are followed only when the caller passes
    // -L; without it the 302 answer itself comes back, which is how the tests read Location and
    // the redirect's page.
    static TCurlResult get(const std::string& path, std::vector<std::string> extra = {}) {
        extra.push_back(s->f.url(path));
        return run_curl(extra);
    }
    // The answer to `request` sent as it stands; header lines and body apart.
    static std::pair<std::string, std::string> raw(const std::string& request) {
        const std::string a = raw_exchange(s->f.port(), request);
        const size_t end = a.find("\r\n\r\n");
        // An answer without a blank line counts as header text with an empty body, so a connection
        // closed without a word gives two empty strings.
        if (end == std::string::npos) return {a, ""};
        return {a.substr(0, end + 4), a.substr(end + 4)};
    }
    // Looks a record up by stream and start second. The reference points into the shared list and
    // stays valid for the whole suite, so callers may keep its address.
    static const TArchivedRecord& record(const std::string& stream, uint32_t start) {
        for (const auto& r : s->written.records)
            if (r.stream == stream && r.start == start) return r;
        // A table row that names a record the archive does not have ends the test here, before a
        // wrong expectation can be built from it.
        throw std::runtime_error("no record " + stream + " " + std::to_string(start));
    }
};
Shared* WebServer::s = nullptr;

// Text that already fills the width is left as it is and never cut.
std::string pad_right(std::string s, size_t n) {
    if (s.size() < n) s.resize(n, ' ');
    return s;
}
// Right-aligns a number in its column: "16384" in a width of 9 gets four blanks in front.
std::string pad_left(std::string s, size_t n) {
    if (s.size() < n) s.insert(0, n - s.size(), ' ');
    return s;
}

// Records as a download sends them: renumbered from 000001.
std::string renumbered(const std::vector<const TArchivedRecord*>& records) {
    // Works on a copy of each record, so the archived bytes stay as written for the other tests.
    std::string out;
    int seq = 0;
    for (const TArchivedRecord* r : records) {
        std::string b(r->bytes.begin(), r->bytes.end());
        char t[16];
        std::snprintf(t, sizeof t, "%06d", ++seq);
        // Only the first six bytes, the sequence number, are replaced. Everything after them must
        // come out of a download exactly as archived.
        b.replace(0, 6, t, 6);
        out += b;
    }
    return out;
}

std::string concat(const std::vector<const TArchivedRecord*>& records) {
    std::string out;
    for (const TArchivedRecord* r : records)
        out.append(r->bytes.begin(), r->bytes.end());
    return out;
}

} // namespace

// ---- FILES.HTM and single data files --------------------------------------------------------

TEST_F(WebServer, FilesListingNamesEveryPresentFileWithItsSizeAndTimes) {
    // The listing is rebuilt from the records written: four records fill a file, and the file
    // number starts again from 1 for each stream.
    std::string lines;
    // The order is part of the expectation, since the page is compared whole: streams sorted by
    // name, where "0" comes before "_", and within a stream the files by number.
    for (const char* stream : {"00.BHN", "__.BHZ", "__.LOG", "__.OCF", "__.VHZ"}) {
        const auto recs = s->written.of(stream);
        for (size_t first = 0, n = 1; first < recs.size(); first += 4, ++n) {
            // A stream's last file may be partly filled. The three records of 00.BHN give last =
            // min(4, 3) - 1 = 2 and a size of 3 * 4096 = 12288 bytes.
            const size_t last = std::min(first + 4, recs.size()) - 1;
            const std::string name = build_archive_file_name("DT", uint32_t(n), stream);
            // The closing tag counts in the name column: twelve characters of name and four of tag
            // are padded to 18, then the size is set right in 9. For 16384 that makes 2 + 4 = 6
            // blanks, as in the sample line below.
            lines += "<A HREF=\"" + name + "\">" + pad_right(name + "</A>", 18) +
                     pad_left(std::to_string((last - first + 1) * 4096), 9) + " bytes, from " +
                     seconds_to_iso(recs[first].start) + " to " + seconds_to_iso(recs[last].end) +
                     "\r\n";
        }
    }
    const TCurlResult r = get("/files.htm");
    EXPECT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.status_line(), "HTTP/1.0 200 OK");
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.body, "<HTML><HEAD><TITLE>KD22 Directory Listing of XX-TEST</TITLE></HEAD>\r\n"
                      "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" link=\"#0000EE\" "
                      "vlink=\"#551A8B\" alink=\"#FF0000\">\r\n"
                      "<H3>Directory Listing of XX-TEST</H3>\r\n<PRE>\r\n" +
                          lines + "</PRE></BODY></HTML>\r\n");
    // The first line as a reader sees it.
    EXPECT_NE(r.body.find("<A HREF=\"DT0001__.BHZ\">DT0001__.BHZ</A>      16384 bytes, from "
                          "2008-08-03 00:00:00 to 2008-08-03 01:00:00\r\n"),
              std::string::npos);
    const TCurlResult head = get("/files.htm", {"-I"});
    EXPECT_EQ(head.exit_code, 0);
    EXPECT_EQ(head.headers, r.headers);
}

// Walks the files in the same steps of four records as the listing test, and compares header lines
// and body whole.
TEST_F(WebServer, ADataFileByNameGivesExactlyItsArchivedRecordsAndHeadTheSameHeaders) {
    for (const char* stream : {"__.BHZ", "00.BHN", "__.OCF"}) {
        const auto recs = s->written.of(stream);
        for (size_t first = 0, n = 1; first < recs.size(); first += 4, ++n) {
            const std::string name = build_archive_file_name("DT", uint32_t(n), stream);
            SCOPED_TRACE(name);
            std::vector<const TArchivedRecord*> want;
            for (size_t k = first; k < std::min(first + 4, recs.size()); ++k)
                want.push_back(&recs[k]);
            const TCurlResult r = get("/" + name);
            EXPECT_EQ(r.exit_code, 0) << r.error;
            // The header lines are matched to the last byte, so this answer carries no line that
            // changes with the time.
            EXPECT_EQ(r.headers, "HTTP/1.0 200 OK\r\nServer: Vorlanix-Mirva2/0.10\r\n"
                                 "Content-type: application/vnd.miniseed\r\nContent-Length: " +
                                     std::to_string(want.size() * 4096) + "\r\n\r\n");
            // Compared as a truth value, so a failure does not print kilobytes of binary records.
            EXPECT_TRUE(r.body == concat(want));
            // curl -I writes the header lines where the body would go: there is nothing else.
            const TCurlResult head = get("/" + name, {"-I"});
            EXPECT_EQ(head.exit_code, 0) << head.error;
            EXPECT_EQ(head.headers, r.headers);
            EXPECT_EQ(head.body, r.headers);
        }
    }
    // An independent reading of one full file: libmseed must accept it and find four records.
    const TDecoded d = decode_records(get("/DT0002__.BHZ").body);
    EXPECT_TRUE(d.ok) << d.log;
    EXPECT_EQ(d.records.size(), 4u);
}

// ---- Retrievals
// ----------------------------------------------------------------------------------

TEST_F(WebServer, DownloadsGiveTheWindowsRecordsInTimeOrderRenumberedWithExactLength) {
    // Record starts in the table are seconds from this day's midnight, or full dates for other
    // days.
    const uint32_t day = at(2008, 8, 3);
    // The BHZ record at 10 s lasts until 20 s, so a window from 00:00:15 still begins with it, and
    // the file name takes its time, 000010. A record that starts exactly at END, here at 7200 s,
    // is included. With a wildcard the matching streams rank by name, so 00.BHN wins a tie at 10
    // s; the name then takes the first BHN record's time, 000005, though a BHZ record at 0 s is
    // sent first, and has an x for the wildcard letter.
    struct Case {
        std::string query;
        std::vector<std::pair<const char*, uint32_t>> records; // stream, start
        std::string location;                                  // "" : not checked
        bool truncated = false;
    } cases[] = {
        // A record that begins before BEG and ends after it is the first one.
        {"SEED=BHZ&BEG=2008/08/03%2000:00:15&END=2008/08/03%2002:00:00",
         {{"__.BHZ", day + 10},
          {"__.BHZ", day + 20},
          {"__.BHZ", day + 3590},
          {"__.BHZ", day + 3600},
          {"__.BHZ", day + 7200}},
         "/C080803000010_TEST.BHZ"},
        // Streams merge by time; on equal times the stream named first wins.
        {"SEED=BHZ+00-BHN&BEG=2008/08/03&END=2008/08/03%2000:00:25",
         {{"__.BHZ", day},
          {"00.BHN", day + 5},
          {"__.BHZ", day + 10},
          {"00.BHN", day + 10},
          {"__.BHZ", day + 20},
          {"00.BHN", day + 20}},
         ""},
        {"SEED=%3F%3F-BH%3F&BEG=2008/08/03&END=2008/08/03%2000:00:25",
         {{"__.BHZ", day},
          {"00.BHN", day + 5},
          {"00.BHN", day + 10},
          {"__.BHZ", day + 10},
          {"00.BHN", day + 20},
          {"__.BHZ", day + 20}},
         "/C080803000005_TEST.BHx"},
        // Across data files, and the exclusions of a wildcard list.
        {"SEED=BHZ&BEG=2008-08-04&END=2008-08-09%2023:59:59",
         {{"__.BHZ", at(2008, 8, 4, 10)},
          {"__.BHZ", at(2008, 8, 5, 10)},
          {"__.BHZ", at(2008, 8, 9, 10)}},
         ""},
        {"SEED=%3F%3F%3F+~BHZ+~LOG+~OCF&BEG=2008/07/01&END=2008/07/31",
         {{"__.VHZ", at(2008, 7, 20)}},
         ""},
        // The record limit: the first records, and the page says so.
        {"SEED=BHZ&MAX=3", {{"__.BHZ", day}, {"__.BHZ", day + 10}, {"__.BHZ", day + 20}}, "", true},
        {"SEED=LOG&FILE=mydata.mseed",
         {{"__.LOG", day + 7}, {"__.LOG", at(2008, 8, 5, 12)}},
         "/mydata.mseed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<const TArchivedRecord*> want;
        // Keeps addresses into the shared archive list, which outlives the case.
        for (auto [stream, start] : c.records)
            want.push_back(&record(stream, start));
        // The request is made twice, first to look at the redirect and then with -L to fetch the
        // data. An identical request keeps its name, so both lead to the same download.
        const TCurlResult redirect = get("/retrieve.htm?REQ=DOWN&" + c.query);
        EXPECT_EQ(redirect.status_line(), "HTTP/1.0 302 Found");
        if (!c.location.empty()) {
            EXPECT_EQ(redirect.header("Location"), c.location);
        }
        // Checked both ways: the note must be there when MAX cut the selection and absent when it
        // did not.
        EXPECT_EQ(redirect.body.find("Maximum Records Exceeded") != std::string::npos, c.truncated);
        const TCurlResult r = get("/retrieve.htm?REQ=DOWN&" + c.query, {"-L"});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.status_line(), "HTTP/1.0 200 OK");
        EXPECT_EQ(r.header("Content-type"), "application/vnd.miniseed");
        std::string length = r.header("Content-Length");
        // The server pads this line with blanks to give the header an even length, as the next
        // test checks, so they are dropped before the number is compared.
        while (!length.empty() && length.back() == ' ')
            length.pop_back();
        EXPECT_EQ(length, std::to_string(want.size() * 4096));
        EXPECT_TRUE(r.body == renumbered(want)) << r.body.size();
        const TDecoded d = decode_records(r.body);
        EXPECT_TRUE(d.ok) << d.log;
        // The counts must agree before the loop, which indexes both lists by the same k.
        ASSERT_EQ(d.records.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            char seq[24];
            std::snprintf(seq, sizeof seq, "%06zu", k + 1);
            EXPECT_EQ(d.records[k].sequence, seq);
            // The bytes are already compared exactly; this checks that a miniSEED reader arrives
            // at the same start time, within a millisecond.
            EXPECT_NEAR(d.records[k].start, want[k]->start, 1e-3);
        }
    }
}

TEST_F(WebServer, TheHeaderOfADownloadHasAnEvenLength) {
    // Content-Length, or Expires and Warning with a station filter, each
    // padded so that the header's length is even.
    for (const char* q : {"SEED=BHZ", "SEED=BHZ&MAX=1", "SEED=BHZ+00-BHN", "SEED=BHZ&STN=ARCH",
                          "SEED=BHZ&STN=ARCH&MAX=2"}) {
        SCOPED_TRACE(q);
        const TCurlResult r = get(std::string("/retrieve.htm?REQ=DOWN&") + q, {"-L"});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        // With -L curl's header text also holds the redirect's lines, so the length is counted
        // from the last 200 answer up to and including its blank line.
        const size_t last = r.headers.rfind("HTTP/1.0 200");
        EXPECT_EQ((r.headers.size() - last) % 2, 0u) << printable(r.headers.substr(last));
    }
}

TEST_F(WebServer, StationFilterLeavesOutOtherStationsAndSendsNoLength) {
    // The station name matches whatever its case: arch selects the records of ARCH, here all of
    // the stream. Without an announced length the body ends when the connection closes.
    const TCurlResult mine = get("/retrieve.htm?REQ=DOWN&SEED=BHZ&STN=arch", {"-L"});
    EXPECT_EQ(mine.exit_code, 0) << mine.error;
    EXPECT_EQ(mine.header("Content-Length"), "");
    EXPECT_NE(mine.header("Expires"), "");
    EXPECT_EQ(mine.body.size(), s->written.of("__.BHZ").size() * 4096);
    // A filter that no record passes still gives a proper download with an empty body, not the
    // error page.
    const TCurlResult other = get("/retrieve.htm?REQ=DOWN&SEED=BHZ&STN=OTHER", {"-L"});
    EXPECT_EQ(other.exit_code, 0) << other.error;
    EXPECT_EQ(other.body, "");
    // The record limit holds together with a station filter, and the download reports the cut in a
    // Warning header line.
    const TCurlResult limited = get("/retrieve.htm?REQ=DOWN&SEED=BHZ&STN=ARCH&MAX=2", {"-L"});
    EXPECT_NE(limited.header("Warning"), "");
    EXPECT_EQ(limited.body.size(), 2u * 4096);
}

// A failed retrieval is answered at once with status 200 and this page, even with -L. The window
// from 03:00 to 04:00 lies in the gap between the records at 02:00 and 05:00, and MAX=0 counts as
// finding nothing.
TEST_F(WebServer, RetrievalErrorsAreAnsweredWithTheirPage) {
    const std::pair<const char*, const char*> cases[] = {
        {"REQ=DOWN", "ERROR: SEED Name(s) required"},
        {"REQ=DOWN&SEED=XYZ", "ERROR: No Entries in time range specified"},
        {"REQ=DOWN&SEED=BHZ&END=2008/08/02", "ERROR: No Entries in time range specified"},
        {"REQ=DOWN&SEED=BHZ&BEG=2008/08/03%2003:00&END=2008/08/03%2004:00",
         "ERROR: No Entries in time range specified"},
        {"REQ=DOWN&SEED=BHZ&MAX=0", "ERROR: No Entries in time range specified"},
        {"REQ=DATA&SEED=XYZ", "ERROR: No Entries in time range specified"},
        {"REQ=DATA", "ERROR: SEED Name(s) required"},
    };
    for (auto [query, text] : cases) {
        SCOPED_TRACE(query);
        const TCurlResult r = get(std::string("/retrieve.htm?") + query, {"-L"});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.status_line(), "HTTP/1.0 200 OK");
        EXPECT_EQ(r.body, "<HTML><HEAD><TITLE>KD22 XX-TEST Data Retrieval</TITLE></HEAD>\r\n"
                          "<BODY>\r\n<H3>" +
                              std::string(text) + "</H3></BODY></HTML>\r\n");
    }
}

// Every note a retrieval or listing writes (an error, an empty range, the
// record limit) is a heading closed by its own end tag before the next one
// opens, so a browser shows the rest of the page as the text it is.
TEST_F(WebServer, EveryListingNoteClosesItsHeading) {
    // The log listings' notes are compared whole in test_loglisting.
    const std::pair<std::string, std::string> cases[] = {
        {"REQ=DOWN&SEED=BHZ&MAX=3&FILE=note.mseed",
         "<H4>Listing truncated - Maximum Records Exceeded</H4>"},
        {"REQ=DATA&SEED=BHZ&MAX=1&FILE=note.bin",
         "<H4>Request truncated - maximum records exceeded</H4>"},
        {"REQ=DOWN", "<H3>ERROR: SEED Name(s) required</H3>"},
        {"REQ=LIST&SEED=XYZ", "<H3>ERROR: No Entries in time range specified</H3>"},
    };
    for (const auto& [query, note] : cases) {
        SCOPED_TRACE(query);
        // No -L here: for the two truncated cases the note stands in the page that comes with the
        // redirect.
        const TCurlResult r = get("/retrieve.htm?" + query);
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_NE(r.body.find(note), std::string::npos) << r.body;
        for (const std::string level : {"H3", "H4"}) {
            const std::string open = "<" + level + ">", close = "</" + level + ">";
            size_t at = 0;
            // For each opening tag, its closing tag must come before the next opening tag of the
            // same level. After the last heading the search gives npos, the largest size_t, so the
            // comparison holds there as well.
            while ((at = r.body.find(open, at)) != std::string::npos) {
                const size_t end = r.body.find(close, at);
                const size_t next = r.body.find(open, at + 1);
                EXPECT_NE(end, std::string::npos) << r.body.substr(at, 80);
                EXPECT_TRUE(end < next) << r.body.substr(at, 80);
                // Moves past the tag just checked; without this step the search would find the
                // same one for ever.
                at += open.size();
            }
        }
    }
}

// A prepared download is tied to its selection and not to the client's last request. Three are
// made before any is fetched, so a server that kept only the latest would return the wrong
// records.
TEST_F(WebServer, EachPreparedDownloadBelongsToTheRequestThatMadeIt) {
    // Two clients ask in turn before either downloads.
    const TCurlResult a = get("/retrieve.htm?REQ=DOWN&SEED=BHZ&MAX=2&FILE=a.mseed");
    const TCurlResult b = get("/retrieve.htm?REQ=DOWN&SEED=00-BHN&FILE=b.mseed");
    // Takes the name a.mseed again with other data while the first one is still waiting to be
    // fetched.
    const TCurlResult c = get("/retrieve.htm?REQ=DOWN&SEED=LOG&FILE=a.mseed");
    EXPECT_EQ(a.header("Location"), "/a.mseed");
    EXPECT_EQ(b.header("Location"), "/b.mseed");
    // The same name asked for another selection gets a name of its own.
    EXPECT_EQ(c.header("Location"), "/a_2.mseed");
    const uint32_t day = at(2008, 8, 3);
    // Prepared names are found in any case of letters, unlike data files, where dt0001__.bhz is
    // not found.
    const TCurlResult ga = get("/A.MSEED");
    const TCurlResult gb = get("/b.mseed");
    const TCurlResult gc = get("/a_2.mseed");
    EXPECT_TRUE(ga.body == renumbered({&record("__.BHZ", day), &record("__.BHZ", day + 10)}));
    EXPECT_TRUE(gb.body == renumbered({&record("00.BHN", day + 5), &record("00.BHN", day + 10),
                                       &record("00.BHN", day + 20)}));
    EXPECT_TRUE(gc.body ==
                renumbered({&record("__.LOG", day + 7), &record("__.LOG", at(2008, 8, 5, 12))}));
    // A download asked for again sends the whole selection again.
    const TCurlResult again = get("/a.mseed");
    EXPECT_EQ(again.exit_code, 0);
    // Joins the first answer's lines before Date with this answer's lines from Date on, so that
    // only the part before the time-dependent lines is really compared.
    EXPECT_EQ(again.headers, ga.headers.substr(0, ga.headers.find("Date:")) +
                                 again.headers.substr(again.headers.find("Date:")));
    EXPECT_TRUE(again.body == ga.body);
    // The same request again keeps its name.
    EXPECT_EQ(get("/retrieve.htm?REQ=DOWN&SEED=00-BHN&FILE=b.mseed").header("Location"),
              "/b.mseed");
}

TEST_F(WebServer, BinaryAvailabilityFileHeaderAndSpans) {
    // Builds the expected 16 bytes of one span from its record count, the start of its first
    // record and the end of its last. The list must not be empty.
    auto span = [](const char* stream, std::vector<const TArchivedRecord*> recs) {
        uint8_t r[16];
        build_span_record(stream, uint32_t(recs.size()), recs.front()->start, recs.back()->end, r);
        return std::string(reinterpret_cast<char*>(r), 16);
    };
    // The file begins with 16 bytes of its own, as long as one span: eight bytes of text ending in
    // a zero byte, then two 32-bit little-endian values at offsets 8 and 12.
    uint8_t h[16] = {'X', 'X', 'T', 'E', 'S', 'T', ' ', 0};
    put_le32(h + 8, 0x00000610);
    put_le32(h + 12, 0x00001234);
    const std::string header(reinterpret_cast<char*>(h), 16);
    const uint32_t day = at(2008, 8, 3);
    auto bhz = [&](uint32_t t) { return &record("__.BHZ", t); };
    // In the first case the record at 20 s ends at 30 s and the next starts at 3590 s, so a new
    // span begins there; that one ends at 3600 s, where the next record starts, and the two join.
    // In the second, the record ending exactly at END, 00:00:30, is kept. Spans come stream by
    // stream in the order asked for and do not merge by time as downloads do. The two log records
    // lie days apart and so do not join.
    struct Case {
        std::string query;
        std::string spans;
        std::string location;
    } cases[] = {
        // Rate value 100: a gap of more than 1 s ends a span; an entry that
        // ends after END is left out.
        {"SEED=BHZ&BEG=2008/08/03&END=2008/08/05%2023:59:59",
         span("__.BHZ", {bhz(day), bhz(day + 10), bhz(day + 20)}) +
             span("__.BHZ", {bhz(day + 3590), bhz(day + 3600)}) +
             span("__.BHZ", {bhz(day + 7200)}) + span("__.BHZ", {bhz(day + 18000)}) +
             span("__.BHZ", {bhz(at(2008, 8, 4, 10))}) + span("__.BHZ", {bhz(at(2008, 8, 5, 10))}),
         "/DA_C080803000000_TEST.BHZ"},
        {"SEED=BHZ+00-BHN&BEG=2008/08/03&END=2008/08/03%2000:00:30",
         span("__.BHZ", {bhz(day), bhz(day + 10), bhz(day + 20)}) +
             span("00.BHN", {&record("00.BHN", day + 5), &record("00.BHN", day + 10),
                             &record("00.BHN", day + 20)}),
         ""},
        // Rate value 0 (log records): gaps up to zerohzthresh (600 s) join.
        {"SEED=LOG&FILE=log.bin",
         span("__.LOG", {&record("__.LOG", day + 7)}) +
             span("__.LOG", {&record("__.LOG", at(2008, 8, 5, 12))}),
         "/log.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const TCurlResult redirect = get("/retrieve.htm?REQ=DATA&" + c.query);
        EXPECT_EQ(redirect.status_line(), "HTTP/1.0 302 Found");
        if (!c.location.empty()) {
            EXPECT_EQ(redirect.header("Location"), c.location);
        }
        // The second request follows the redirect and reads the file itself, whose header carries
        // Expires.
        const TCurlResult r = get("/retrieve.htm?REQ=DATA&" + c.query, {"-L"});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.header("Content-type"), "application/octet-stream");
        EXPECT_NE(r.header("Expires"), "");
        // Both sides go through printable() so that a difference in the binary data can be read in
        // the test's output.
        EXPECT_EQ(printable(r.body), printable(header + c.spans));
    }
}

// ---- ORVANTA.XML -----------------------------------------------------------------------------

TEST_F(WebServer, DayAndStreamMapsAsTheViewerAsksForThem) {
    // The limit counts days from the newest: 1 leaves only 1 September, 2 adds 9 August.
    // Neighbouring days and hours are joined into ranges: BHZ records at 00:00, 00:59:50, 01:00,
    // 02:00 and 05:00 on 3 August give the hours 0-2,5. A valid request that finds nothing still
    // gets its empty outer element, whereas a malformed one gets header lines alone.
    struct Case {
        std::string query;
        std::string body; // after the XML line; "-" for no body at all
    } cases[] = {
        {"req=day&type=DAT&limit=500",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-07<days>20</days></mth>\r\n"
         "<mth>2008-08<days>3-5,9</days></mth>\r\n<mth>2008-09<days>1</days></mth>\r\n</"
         "daymap>\r\n"},
        {"req=day&type=DAT&limit=1",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-09<days>1</days></mth>\r\n</daymap>\r\n"},
        {"req=day&type=DAT&limit=2",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-08<days>9</days></mth>\r\n"
         "<mth>2008-09<days>1</days></mth>\r\n</daymap>\r\n"},
        {"req=day&type=MSG",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-08<days>3,5</days></mth>\r\n</daymap>\r\n"},
        {"req=day&type=DET",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-08<days>4</days></mth>\r\n</daymap>\r\n"},
        {"req=day&type=OPA",
         "<daymap><recsize>4096</recsize>\r\n<mth>2008-08<days>3-4</days></mth>\r\n</daymap>\r\n"},
        {"req=day&type=CAL", "<daymap><recsize>4096</recsize>\r\n</daymap>\r\n"},
        {"req=str&type=DAT&beg=2008-08-03&end=2008-08-03",
         "<streammap>\r\n<str>00.BHN<desc>40 Hz</desc>\r\n<day>2008-08-03<hr>0</hr></day>\r\n"
         "</str>\r\n<str>__.BHZ<desc>100 Hz</desc>\r\n<day>2008-08-03<hr>0-2,5</hr></day>\r\n"
         "</str>\r\n</streammap>\r\n"},
        {"req=str&type=DAT&beg=2008-08-03&end=2008-08-05",
         "<streammap>\r\n<str>00.BHN<desc>40 Hz</desc>\r\n<day>2008-08-03<hr>0</hr></day>\r\n"
         "</str>\r\n<str>__.BHZ<desc>100 Hz</desc>\r\n<day>2008-08-03<hr>0-2,5</hr></day>\r\n"
         "<day>2008-08-04<hr>10</hr></day>\r\n<day>2008-08-05<hr>10</hr></day>\r\n</str>\r\n"
         "</streammap>\r\n"},
        {"req=str&type=OPA&beg=2008-08-03&end=2008-08-04",
         "<streammap>\r\n<str>__.OCF<desc>CNP Blockettes</desc>\r\n"
         "<day>2008-08-03<hr>1,3</hr></day>\r\n<day>2008-08-04<hr>0</hr></day>\r\n</str>\r\n"
         "</streammap>\r\n"},
        {"req=str&type=DAT&beg=2008-07-20&end=2008-07-20",
         "<streammap>\r\n<str>__.VHZ<desc>.100 Hz</desc>\r\n<day>2008-07-20<hr>0</hr></day>\r\n"
         "</str>\r\n</streammap>\r\n"},
        {"req=str&type=MSG&beg=2008-08-05&end=2008-08-05",
         "<streammap>\r\n<str>__.LOG\r\n<day>2008-08-05<hr>12</hr></day>\r\n</str>\r\n"
         "</streammap>\r\n"},
        {"req=str&type=DET&beg=2008-08-04&end=2008-08-04",
         "<streammap>\r\n<str>__.BHZ<desc>100 Hz</desc>\r\n<day>2008-08-04<hr>10</hr></day>\r\n"
         "</str>\r\n</streammap>\r\n"},
        {"req=str&type=DAT&beg=2009-01-01&end=2009-01-01", "<streammap>\r\n</streammap>\r\n"},
        // Requests that end after the header lines.
        {"req=str&type=DAT&beg=2008-8-3&end=2008-08-03", "-"},
        {"req=day&type=DAT&limit=x1", "-"},
        {"req=day", "-"},
        {"req=xyz&type=DAT", "-"},
        {"req=log&type=MSG&beg=2008-08-03&end=2008-08-03",
         "<msglog>\r\n<msg>2008-08-03 00:00:07 Station up</msg>\r\n</msglog>\r\n"},
        {"req=log&type=DET&beg=2008-08-04&end=2008-08-04",
         "<detlog>\r\n<msg>   BHZ:TESTDET                   2008-08-04 10:00:"
         "03.000           0              0 </msg>\r\n</detlog>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The request line goes out with a single line end and no blank line after it, and the
        // server must answer this short form just as it answers curl's full request below.
        const auto [headers, body] = raw("GET /orvanta.xml?" + c.query + " HTTP/1.0\r\n");
        // The comparison stops at Date, because that line changes with the time.
        EXPECT_EQ(headers.substr(0, headers.find("Date:")),
                  "HTTP/1.0 200 OK\r\nServer: Vorlanix-Mirva2/0.10\r\nContent-type: text/xml\r\n");
        // The dash asks for a wholly empty body, without the XML line; an empty map would still
        // have that line and its outer tags.
        EXPECT_EQ(body, c.body == "-" ? std::string() : kXml + c.body);
        // curl's answer is the same.
        const TCurlResult r = get("/orvanta.xml?" + c.query);
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.body, body);
    }
}

TEST_F(WebServer, RecordAndTokenRequestsAsTheViewerSendsThem) {
    const uint32_t day = at(2008, 8, 3);
    auto bhz = [&](uint32_t t) { return &record("__.BHZ", t); };
    auto ocf = [&](uint32_t t) { return &record("__.OCF", t); };
    // For seed requests P also takes in the record before the hour and S does not: P01 adds the
    // one from 3590 s, which ends at 3600 s. A wrong type, an unknown stream, a path in place of a
    // stream or an hour without its letter gives header lines and no records. Token answers hold
    // the records of one hour only: D04 goes back to hour 3 and finds the one at 11400 s, while
    // U04 with scan 24 goes on to 00:10 the next day.
    struct Case {
        std::string query;
        std::vector<const TArchivedRecord*> records;
    } cases[] = {
        // "P": the record before the hour, as it ends at the hour's start.
        {"req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03P01&end=2008-08-03E01",
         {bhz(day + 3590), bhz(day + 3600)}},
        {"req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03S01&end=2008-08-03E01", {bhz(day + 3600)}},
        // The record before ends an hour earlier: not sent.
        {"req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03P02&end=2008-08-03E02", {bhz(day + 7200)}},
        {"req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03P00&end=2008-08-03E02",
         {bhz(day), bhz(day + 10), bhz(day + 20), bhz(day + 3590), bhz(day + 3600),
          bhz(day + 7200)}},
        {"req=seed&type=DAT&stream=00.BHN&beg=2008-08-03S00&end=2008-08-03E00",
         {&record("00.BHN", day + 5), &record("00.BHN", day + 10), &record("00.BHN", day + 20)}},
        {"req=seed&type=MSG&stream=__.BHZ&beg=2008-08-03S00&end=2008-08-03E02", {}},
        {"req=seed&type=DAT&stream=__.XYZ&beg=2008-08-03S00&end=2008-08-03E02", {}},
        {"req=seed&type=DAT&stream=../x&beg=2008-08-03S00&end=2008-08-03E02", {}},
        {"req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03&end=2008-08-03E02", {}},
        // Tokens: up ("U") from the hour, or down ("D") to the latest hour with records.
        {"req=tok&stream=__.OCF&beg=2008-08-03U01&scan=2", {ocf(day + 5400), ocf(day + 6000)}},
        {"req=tok&stream=__.OCF&beg=2008-08-03D04&scan=5", {ocf(day + 11400)}},
        {"req=tok&stream=__.OCF&beg=2008-08-03D01&scan=720", {ocf(day + 5400), ocf(day + 6000)}},
        {"req=tok&stream=__.OCF&beg=2008-08-04D01&scan=720", {ocf(at(2008, 8, 4, 0, 10))}},
        {"req=tok&stream=__.OCF&beg=2008-08-03U04&scan=24", {ocf(at(2008, 8, 4, 0, 10))}},
        {"req=tok&stream=__.OCF&beg=2008-08-03D12&scan=1", {}},
        {"req=tok&stream=__.OCF&beg=2008-08-03U04&scan=1", {}},
        {"req=tok&stream=__.BHZ&beg=2008-08-03U00&scan=72", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto [headers, body] = raw("GET /orvanta.xml?" + c.query + " HTTP/1.0\r\n");
        EXPECT_EQ(headers.substr(0, headers.find("Date:")),
                  "HTTP/1.0 200 OK\r\nServer: Vorlanix-Mirva2/0.10\r\n"
                  "Content-type: application/vnd.miniseed\r\n");
        // Compared with the archived bytes as they are; unlike a download, these answers are not
        // renumbered.
        EXPECT_TRUE(body == concat(c.records)) << body.size() / 4096 << " records";
        // Only non-empty seed answers go through the miniSEED reader; token answers are compared
        // by their bytes alone.
        if (!c.records.empty() && c.query.find("tok") == std::string::npos) {
            const TDecoded d = decode_records(body);
            EXPECT_TRUE(d.ok) << d.log;
        }
    }
}

// Uses a station of its own, because it needs a server whose maps are not yet built and later
// throws the maps away, which would disturb the tests on the shared one.
TEST(WebServerMap, DayAndStreamMapsWaitForTheMapsToBeBuilt) {
    TWebStationFixture f;
    TTestArchive written;
    write_test_archive(f.archive, written);
    f.start_web();
    // Both map requests must say that the maps are incomplete; an empty map here would look like
    // an archive without data.
    for (const char* q : {"req=day&type=DAT", "req=str&type=DAT&beg=2008-08-03&end=2008-08-03"}) {
        const TCurlResult r = run_curl({f.url(std::string("/orvanta.xml?") + q)});
        EXPECT_EQ(r.body, std::string(kXml) + "<error>Data mapping not yet complete</error>\r\n");
    }
    f.build_map();
    const TCurlResult r = run_curl({f.url("/orvanta.xml?req=day&type=MSG")});
    EXPECT_EQ(r.body, std::string(kXml) + "<daymap><recsize>4096</recsize>\r\n"
                                          "<mth>2008-08<days>3,5</days></mth>\r\n</daymap>\r\n");
    // REBUILD.HTM starts the maps afresh from the index files.
    const TCurlResult rebuild = run_curl({f.url("/rebuild.htm")});
    EXPECT_NE(rebuild.body.find("<H3>Orvanta Data Maps being re-built</H3>"), std::string::npos);
    // After the rebuild request the old maps no longer answer: the error comes back until they
    // have been built again.
    EXPECT_EQ(run_curl({f.url("/orvanta.xml?req=day&type=MSG")}).body,
              std::string(kXml) + "<error>Data mapping not yet complete</error>\r\n");
    f.build_map();
    // The rebuilt maps must give the same answer as before, down to the byte.
    EXPECT_EQ(run_curl({f.url("/orvanta.xml?req=day&type=MSG")}).body, r.body);
}

// ---- Forms
// ----------------------------------------------------------------------------------------

TEST_F(WebServer, FormsAndTheFileNameTemplateCookie) {
    const TCurlResult form = get("/retrieve.htm");
    EXPECT_EQ(form.exit_code, 0);
    EXPECT_NE(form.body.find("<CENTER><H1>XX-TEST Data Retrieval</H1></CENTER>"),
              std::string::npos);
    EXPECT_NE(form.body.find("VALUE=\"Download Data\""), std::string::npos);
    EXPECT_NE(form.body.find("VALUE=\"Data Availability\""), std::string::npos);
    EXPECT_NE(form.body.find("NAME=\"SEED\" SIZE=\"25\" MAXLENGTH=\"199\""), std::string::npos);
    // This default template is what named the downloads above: C080803000010_TEST.BHZ has the date
    // for *D, the time for *T, the station for *S and the channel for *C.
    EXPECT_NE(form.body.find("template is \"C*D*T_*S.*C\""), std::string::npos);
    // Seven buttons; the first four letters of each are the REQ codes.
    for (const char* button : {"Download Data", "Data Availability", "Messages", "Timing",
                               "Detections", "Calibrations", "List Data Avail."})
        EXPECT_NE(form.body.find(std::string("<INPUT TYPE=\"SUBMIT\" NAME=\"REQ\" VALUE=\"") +
                                 button + "\">"),
                  std::string::npos)
            << button;
    EXPECT_NE(form.body.find("default to \"LOG\" for messages and \"ACE\" for timing"),
              std::string::npos);
    EXPECT_NE(form.body.find("<HR>\r\n<A HREF=\"index.htm\">Mirva Index Page</A><BR>\r\n"
                             "</BODY></HTML>\r\n"),
              std::string::npos);
    // The listing buttons answer listings; anything else is an unknown request.
    const std::string title = "<HTML><HEAD><TITLE>KD22 XX-TEST Data Retrieval</TITLE></HEAD>\r\n";
    const std::string body = "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" link=\"#0000EE\" "
                             "vlink=\"#551A8B\" alink=\"#FF0000\">\r\n";
    for (const char* req :
         {"Messages", "Timing", "Detections", "Calibrations", "List+Data+Avail."}) {
        // The plus signs stand for blanks in a query. Only the start of each page is compared,
        // enough to tell a listing from the unknown-request page, whose error follows the title
        // with no BODY tag between.
        const TCurlResult r = get(std::string("/retrieve.htm?REQ=") + req + "&SEED=LOG");
        EXPECT_EQ(r.body.substr(0, title.size() + body.size()), title + body) << req;
    }
    EXPECT_EQ(get("/retrieve.htm?REQ=Nonsense&SEED=LOG").body,
              title + "<H2>ERROR: UNKNOWN REQUEST</H2>\r\n</BODY></HTML>\r\n");
    // The form's own buttons start the downloads.
    EXPECT_EQ(get("/retrieve.htm?SEED=BHZ&REQ=Download+Data&FILE=").status_line(),
              "HTTP/1.0 302 Found");
    // Availability files get the prefix DA_ in front of the name.
    EXPECT_EQ(get("/retrieve.htm?SEED=BHZ&REQ=Data+Availability").header("Location").substr(0, 4),
              "/DA_");

    // The template's characters need no encoding in the cookie, so the value is stored here
    // exactly as typed.
    const TCurlResult set = get("/template.htm?TEMPLATE=*S_*C&SET=Set+Template");
    EXPECT_EQ(set.header("Set-Cookie"),
              "Filenaming=*S_*C; path=/; expires=Mon, 31 Dec 2035 23:59:59 GMT;");
    EXPECT_NE(set.body.find("The template was stored as a cookie on your system"),
              std::string::npos);
    // The cookie is passed by hand, as each curl run starts without any. The form must show the
    // template it carries, and a retrieval with the same cookie turns *S_*C into TEST_BHZ.
    const TCurlResult naming = get("/naming.htm", {"-H", "Cookie: Filenaming=*S_*C"});
    EXPECT_NE(naming.body.find("NAME=\"TEMPLATE\" SIZE=\"60\" MAXLENGTH=\"120\" VALUE=\"*S_*C\""),
              std::string::npos);
    EXPECT_NE(naming.body.find("<LI>*S - Station Name</LI>"), std::string::npos);
    // A browser sends the cookie with its retrieval.
    EXPECT_EQ(get("/retrieve.htm?REQ=DOWN&SEED=BHZ", {"-H", "Cookie: Filenaming=*S_*C"})
                  .header("Location"),
              "/TEST_BHZ");
}

// ---- Clients that misbehave
// ------------------------------------------------------------------------

TEST_F(WebServer, HostilePathsGetTheNotFoundPageAndTheServerGoesOn) {
    const std::string sneaky = "<H2>404 Not Found</H2><BR>Sneaky Pathlists not Allowed<BR><HR>";
    const std::string absolute = "<H2>404 Not Found</H2><BR>Absolute Pathlists not Allowed<BR><HR>";
    // The page quotes the name without its leading slash, so the rows give the name as it should
    // appear, already escaped for HTML.
    auto missing = [](const std::string& path) {
        return "<H2>404 Not Found</H2><BR>\"" + path + "\" not found or privileged<BR><HR>";
    };
    // Names are judged after percent decoding, so %2e%2e counts as two dots. A plain slash inside
    // a name is shown as a backslash, while an encoded %2F stays a slash and is just a character
    // of a name that does not exist. A zero byte shows as a question mark, and %ZZ, being no valid
    // code, stays as it is. Data file names must match exactly in case and number of digits.
    const std::pair<std::string, std::string> cases[] = {
        {"/../x", sneaky},
        {"/%2e%2e/x", sneaky},
        {"/a/../DT0001__.BHZ", sneaky},
        {"/DT0001__.BHZ..", sneaky},
        {"//x", absolute},
        {"/%5Cx", absolute},
        {"/%2Fetc%2Fpasswd", missing("/etc/passwd")},
        {"/DT0001__.BHZ%00", missing("DT0001__.BHZ?")},
        {"/dt0001__.bhz", missing("dt0001__.bhz")},
        {"/DT0000__.BHZ", missing("DT0000__.BHZ")},
        {"/DT0004__.BHZ", missing("DT0004__.BHZ")},
        {"/DT00001__.BHZ", missing("DT00001__.BHZ")},
        {"/DT99999999999__.BHZ", missing("DT99999999999__.BHZ")},
        {"/DT0001__.BH", missing("DT0001__.BH")},
        {"/sub/DT0001__.BHZ", missing("sub\\DT0001__.BHZ")},
        {"/%ZZ", missing("%ZZ")},
        {"/%3Cscript%3E%22%26", missing("&lt;script&gt;&quot;&amp;")},
        {"/EF000001", missing("EF000001")},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path);
        // Without --path-as-is curl would resolve the dots itself and the server would never see
        // them.
        const TCurlResult r = run_curl({"--path-as-is", s->f.url(path)});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        // The status line says 200 although the page text says 404.
        EXPECT_EQ(r.status_line(), "HTTP/1.0 200 OK");
        EXPECT_EQ(r.header("Content-type"), "text/html");
        EXPECT_EQ(r.body, text + "\r\n");
    }
    // Raw requests no client library would send.
    const std::pair<std::string, std::string> raws[] = {
        {std::string("GET /DT0001__.BHZ\0x HTTP/1.0\r\n\r\n", 33), missing("DT0001__.BHZ?x")},
        {"GET /files.htm\n\n", "<HTML>"},
        {"\r\n\r\nGET /dt0001__.bhz HTTP/1.0\r\n\r\n", missing("dt0001__.bhz")},
        {"GET " + std::string(40000, 'A'), "not found or privileged"},
        {"GET /DT0001__.BHZ HTTP/1.0\r\nX: " + std::string(40000, 'B'), "HEADERS"},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), ""},
        {"POST /files.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", missing("files.htm")},
        {"POST /files.htm HTTP/1.0\r\n\r\nPOSTDONE=YES", missing("files.htm")},
    };
    for (const auto& [request, text] : raws) {
        SCOPED_TRACE(printable(request.substr(0, 60)));
        const auto [headers, body] = raw(request);
        // An empty expectation means that the server closes without sending anything. The word
        // HEADERS marks the case where only the status line is checked, and any other text has to
        // occur somewhere in the body.
        if (text.empty()) {
            EXPECT_EQ(printable(headers + body), "");
        } else if (text == "HEADERS") {
            EXPECT_EQ(headers.substr(0, 17), "HTTP/1.0 200 OK\r\n");
        } else {
            EXPECT_NE(body.find(text), std::string::npos) << printable(body.substr(0, 200));
        }
    }
    // The thread is alive and serves as before.
    EXPECT_EQ(get("/files.htm").exit_code, 0);
    // The listing must arrive up to its closing tags, which shows that it is sent whole after all
    // the requests above.
    EXPECT_NE(get("/files.htm").body.find("</PRE></BODY></HTML>"), std::string::npos);
}

TEST_F(WebServer, NothingFromTheRequestReachesAHeaderOrThePageUnescaped) {
    const TCurlResult cookie =
        get("/template.htm?TEMPLATE=a%0D%0ASet-Cookie:%20evil=1%0D%0A%3Cb%3E&SET=Set+Template");
    // Counts the line ends of the whole header, the blank line included. Had the line break in the
    // template reached the header as it stands, there would be more than eight.
    EXPECT_EQ(std::count(cookie.headers.begin(), cookie.headers.end(), '\n'), 8);
    // The value is percent-encoded again for the cookie, colon, blank and equals sign included, so
    // it stays on one line and can be decoded when it returns.
    EXPECT_EQ(cookie.header("Set-Cookie"),
              "Filenaming=a%0D%0ASet-Cookie%3A%20evil%3D1%0D%0A%3Cb%3E; path=/; "
              "expires=Mon, 31 Dec 2035 23:59:59 GMT;");
    // The cookie's value is the template again when it comes back.
    const TCurlResult naming = get(
        "/naming.htm", {"-H", "Cookie: Filenaming=a%0D%0ASet-Cookie%3A%20evil%3D1%0D%0A%3Cb%3E"});
    // In the page each control character becomes a question mark, and the tag is shown as text.
    EXPECT_NE(naming.body.find("VALUE=\"a??Set-Cookie: evil=1??&lt;b&gt;\""), std::string::npos);
    const TCurlResult quoted =
        get("/naming.htm", {"-H", "Cookie: Filenaming=%22%3E%3Cscript%3E'&"});
    // Quotation mark, angle brackets and apostrophe all come out as entities, so the value cannot
    // end the attribute it stands in.
    EXPECT_NE(quoted.body.find("VALUE=\"&quot;&gt;&lt;script&gt;&#39;\""), std::string::npos);
    const TCurlResult file = get("/retrieve.htm?REQ=DOWN&SEED=BHZ&FILE=a%0D%0AX-Evil:%201%22%3C");
    // Each character that may not stand in a file name becomes one underscore: carriage return and
    // line feed give two, colon and blank two more, quotation mark and bracket the last two. The
    // hyphen stays.
    EXPECT_EQ(file.header("Location"), "/a__X-Evil__1__");
    EXPECT_EQ(file.header("X-Evil"), "");
    EXPECT_NE(file.body.find("<a href=\"/a__X-Evil__1__\">"), std::string::npos);
    const TCurlResult templ =
        get("/retrieve.htm?REQ=DOWN&SEED=BHZ", {"-H", "Cookie: Filenaming=x%0D%0Ay/*C"});
    // A template from the cookie gets the same treatment, and its slash also becomes an
    // underscore, so the name stays a single path element.
    EXPECT_EQ(templ.header("Location"), "/x__y_BHZ");
}

// ---- Start, status text and advertisement -------------------------------------------------

TEST(WebServerStart, StatusTextAndAPortThatCannotBeBound) {
    TWebStationFixture f;
    f.archive.start();
    f.start_web();
    // Exactly one start message, naming the port really bound and not the one asked for.
    EXPECT_EQ(f.trail.count(700, "on webserv port " + std::to_string(f.port())), 1u);
    EXPECT_EQ(get_web_status_text(f.web.get()), "Web Server Port: " + std::to_string(f.port()));
    // A second server on the same port: no server, message 702.
    TWebCreation c = f.creation();
    c.port = f.port();
    // The first server still holds the port, so the second start returns no server and leaves the
    // system's error number in message 702.
    EXPECT_EQ(start_web_server(c), nullptr);
    EXPECT_EQ(f.trail.count(702, std::to_string(EADDRINUSE) + " on webserv port"), 1u)
        << f.trail.text();
    f.stop_web();
    // Once stopped, the status text is empty and no longer names the old port.
    EXPECT_EQ(get_web_status_text(f.web.get()), "");
}

TEST(WebServerStart, AdvertisementOncePerListeningSocket) {
    const uint32_t kSession = 0x0A000005; // 10.0.0.5
    // Stands in for name resolution, so the test needs no network. It knows a single name and
    // leaves the address untouched for all others.
    auto resolve = [](const std::string& text, uint32_t& address) {
        if (text == "gw.test") {
            address = 0xC0A80102; // 192.168.1.2
            return true;
        }
        return false;
    };
    // Only the first word of the address and port settings counts: "gw.test second" resolves
    // gw.test, and "8080 x" means 8080. With flag 0x0800 the name is handed on unresolved. Without
    // any address the text starts with the colon, yet it is still advertised.
    struct Case {
        const char* what;
        uint32_t session;
        std::string ip, port_word;
        uint16_t flags;
        std::string text; // PORT stands for the bound port; empty: nothing advertised
        std::string refused;
    } cases[] = {
        {"the session's address", kSession, "", "", 0, "10.0.0.5:PORT", ""},
        {"no address at all", 0, "", "", 0, ":PORT", ""},
        {"an override by name", kSession, "gw.test second", "", 0, "192.168.1.2:PORT", ""},
        {"an override by dotted address", 0, "172.16.0.9", "", 0, "172.16.0.9:PORT", ""},
        {"the override's name handed on as it stands", kSession, "gw.test", "", 0x0800,
         "gw.test:PORT", ""},
        {"an override that does not resolve", kSession, "nowhere.test", "", 0, "",
         "\"nowhere.test\""},
        {"another port", kSession, "", "8080 x", 0, "10.0.0.5:8080", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new station for each case, since a listening socket is advertised only once and a
        // second case on the same one would hand over nothing.
        TWebStationFixture f;
        f.archive.start();
        f.start_web();
        std::vector<std::string> handed;
        TAdvertisement a;
        a.session_host_address = c.session;
        a.webservip = c.ip;
        a.webservport = c.port_word;
        a.fixed_flags = c.flags;
        // A dotted address also goes through the resolver, so it is answered here before the name
        // lookup.
        a.resolve = [&](const std::string& text, uint32_t& address) {
            if (text == "172.16.0.9") {
                address = 0xAC100009;
                return true;
            }
            return resolve(text, address);
        };
        a.advertise = [&](const std::string& text) { handed.push_back(text); };
        advertise_web_server(*f.web, a);
        advertise_web_server(*f.web, a); // the same socket: once only
        // The server's thread may be delivering the messages noted here; once
        // it has ended, every message is on the trail and the counts are final.
        const uint16_t port = f.port();
        f.stop_web();
        std::string expected = c.text;
        // Puts the bound port in place of the word PORT. The row with its own port, 8080, does not
        // contain the word and stays as it is.
        if (const size_t at = expected.find("PORT"); at != std::string::npos)
            expected.replace(at, 4, std::to_string(port));
        if (expected.empty()) {
            EXPECT_TRUE(handed.empty());
            // A failed attempt does not count as advertised: the second call tries again, so
            // message 709 appears twice where a success gives 710 once.
            EXPECT_EQ(f.trail.count(709, c.refused), 2u) << f.trail.text();
        } else {
            EXPECT_EQ(handed, std::vector<std::string>{expected});
            EXPECT_EQ(f.trail.count(710, expected), 1u) << f.trail.text();
        }
    }
}
