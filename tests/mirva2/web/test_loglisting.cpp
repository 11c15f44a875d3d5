// The log request of ORVANTA.XML: a range of days' message lines, timing
// blockettes, detections and calibrations, each a "<msg>" element, from an
// archive the archive writer wrote; curl and a raw socket as clients. And a
// listing longer than the socket takes at once comes out whole.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/logrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;
using lib610::TRecordKind;

namespace {

const char* kXml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n";

// The archive of these tests, written by the archive writer:
//   __.LOG  2008-08-03 00:00:07, 06:00:00; 2008-08-04 12:00:00
//   __.ACE  timing records 2008-08-03 01:00:00, 2008-08-04 01:00:00
//   00.HHZ  a detection 2008-08-03 01:30:00.75
//   __.BHZ  two detections 2008-08-03 02:00; a step calibration and its
//           abort 03:00; a sine and a telegraph calibration 2008-08-04 04:00
struct Shared {
    TWebStationFixture f;
    Shared() {
        TArchiveFixture& a = f.archive;
        a.make_empty_files(12);
        a.start();
        struct TWrite {
            TTestStream stream;
            double start;
            std::vector<uint8_t> bytes;
        };
        const TTestStream log{"", "LOG", 255, 0, TRecordKind::message};
        const TTestStream ace{"", "ACE", 255, 0, TRecordKind::timing};
        const TTestStream bhz{"", "BHZ", 255, 100};
        const TTestStream hhz{"00", "HHZ", 255, 100};
        const double d3 = at(2008, 8, 3), d4 = at(2008, 8, 4);
        const std::vector<TWrite> writes = {
            {log, d3 + 7, log_record(1, d3 + 7, "abc\r\ndef")},
            {log, d3 + 21600,
             log_record(2, d3 + 21600, "first & <second>\r\n" + std::string(250, 'x') + "\r\n")},
            {log, d4 + 43200, log_record(3, d4 + 43200, "Clock \"locked\"\r\n")},
            {ace, d3 + 3600, timing_record(4, d3 + 3600, "Q330", d3 + 3599.25, 56)},
            {ace, d4 + 3600, timing_record(5, d4 + 3600, "GPS16-HVS CLOCK", d4 + 3600.5, 200)},
            {hhz, d3 + 5400,
             blockette_record(6, "00", d3 + 5400,
                              {{200, detection(200, d3 + 5400.75, 10, 0, 2, "HHDET")}})},
            {bhz, d3 + 7200,
             blockette_record(7, "", d3 + 7200,
                              {{201, detection(201, d3 + 7201.5, -5, 2.5f, 123.4f, "MHDET")},
                               {200, detection(200, d3 + 7203.25, 1234.6f, 0, 7.4f, "STALTA")}})},
            {bhz, d3 + 10800,
             blockette_record(
                 8, "", d3 + 10800,
                 {{300, calibration(300, d3 + 10810.5, 5, 150000, -3.6f, 0, "Resistive", "")},
                  {395, calibration(395, d3 + 10825, 0, 0, 0, 0, "", "")}})},
            {bhz, d4 + 14400,
             blockette_record(
                 9, "", d4 + 14400,
                 {{310, calibration(310, d4 + 14400, 0, 600000, 2.4f, 0.5f, "Capacitive", "")},
                  {320, calibration(320, d4 + 14430, 4, 100000, 1, 0, "Resistive", "Telegraf")}})},
        };
        std::set<std::string> started;
        for (const TWrite& w : writes) {
            if (started.insert(w.stream.location + w.stream.channel).second) a.query(w.stream);
            a.send(w.stream, lib610::TRecordAction::archive_new, w.bytes, w.start);
        }
        a.flush();
        f.start_web();
        f.build_map();
    }
};

class LogListing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s = new Shared; }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }
    static Shared* s;
};
Shared* LogListing::s = nullptr;

std::string msg(const std::string& line) {
    return "<msg>" + line + "</msg>\r\n";
}

} // namespace

TEST_F(LogListing, EachKindListsItsLinesOfTheDaysAsked) {
    const std::string x200(200, 'x');
    const std::string log3 = msg("2008-08-03 00:00:07 abc") +
                             msg("2008-08-03 06:00:00 first &amp; &lt;second&gt;") +
                             msg("2008-08-03 06:00:00 " + x200);
    const std::string log4 = msg("2008-08-04 12:00:00 Clock &quot;locked&quot;");
    const std::string tim3 = msg("Q330       VALID          2008-08-03 00:59:59.250056  87% 12.50% "
                                 "       3 Locked &lt;4 sats&gt;");
    const std::string tim4 = msg("GPS16-HVS CLOCK VALID          2008-08-04 01:00:00.500200  87% "
                                 "12.50%        3 Locked &lt;4 sats&gt;");
    const std::string det3 = msg("00-HHZ:HHDET                     2008-08-03 01:30:00.750  "
                                 "        10              2 ") +
                             msg("   BHZ:MHDET         d A 2 12345 2008-08-03 02:00:01.500  "
                                 "??????????   2.50     123 ") +
                             msg("   BHZ:STALTA                    2008-08-03 02:00:03.250  "
                                 "      1235              7 ");
    const std::string cal3 = msg("   BHZ Step Cal    2008-08-03 03:00:10.500     15  -4   Plus R A "
                                 "CAL 3dB@10Hz") +
                             msg("   BHZ Abort Cal   2008-08-03 03:00:25.000  ");
    const std::string cal4 = msg("   BHZ Sine Cal    2008-08-04 04:00:00.000     60   2 2.0000 C M "
                                 "CAL 3dB@10Hz") +
                             msg("   BHZ Telegraph   2008-08-04 04:00:30.000     10   1        R A "
                                 "CAL 3dB@10Hz");
    struct Case {
        std::string query;
        std::string body; // after the XML line; "-" for no body at all
    } cases[] = {
        // A text without a final CR lists its lines up to the last CR; a
        // line keeps its first 200 characters; text is escaped.
        {"req=log&type=MSG&beg=2008-08-03&end=2008-08-03", "<msglog>\r\n" + log3 + "</msglog>\r\n"},
        {"req=log&type=MSG&beg=2008-08-03&end=2008-08-04",
         "<msglog>\r\n" + log3 + log4 + "</msglog>\r\n"},
        {"req=LOG&TYPE=msg&BEG=2008-08-04&END=2008-08-04", "<msglog>\r\n" + log4 + "</msglog>\r\n"},
        {"req=log&type=MSG&beg=2009-01-01&end=2009-01-31", "<msglog>\r\n</msglog>\r\n"},
        // A clock model shorter than 10 characters is padded to 10.
        {"req=log&type=TIM&beg=2008-08-03&end=2008-08-04",
         "<timlog>\r\n" + tim3 + tim4 + "</timlog>\r\n"},
        {"req=log&type=TIM&beg=2008-08-04&end=2008-08-04", "<timlog>\r\n" + tim4 + "</timlog>\r\n"},
        // Every stream's detections in time order; a negative amplitude
        // shows question marks; a record with two is listed once.
        {"req=log&type=DET&beg=2008-08-03&end=2008-08-04", "<detlog>\r\n" + det3 + "</detlog>\r\n"},
        {"req=log&type=DET&beg=2008-08-04&end=2008-08-04", "<detlog>\r\n</detlog>\r\n"},
        // Step with its abort; sine; a random calibration of noise type
        // "Telegraf" is a telegraph.
        {"req=log&type=CAL&beg=2008-08-03&end=2008-08-04",
         "<callog>\r\n" + cal3 + cal4 + "</callog>\r\n"},
        {"req=log&type=CAL&beg=2008-08-04&end=2008-08-04", "<callog>\r\n" + cal4 + "</callog>\r\n"},
        // No listing for data or configuration records, none without a
        // type, and none for a date that is not one.
        {"req=log&type=DAT&beg=2008-08-03&end=2008-08-04", "-"},
        {"req=log&type=OPA&beg=2008-08-03&end=2008-08-04", "-"},
        {"req=log&beg=2008-08-03&end=2008-08-04", "-"},
        {"req=log&type=MSG&beg=2008-8-3&end=2008-08-04", "-"},
        {"req=log&type=MSG&beg=2008-08-03", "-"},
        {"req=log&type=MSG&beg=2008-08-03&end=2008-08%0D%0A4", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string a =
            raw_exchange(s->f.port(), "GET /orvanta.xml?" + c.query + " HTTP/1.0\r\n\r\n");
        const size_t end = a.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << printable(a);
        EXPECT_EQ(a.substr(0, a.find("Date:")),
                  "HTTP/1.0 200 OK\r\nServer: Vorlanix-Mirva2/0.10\r\nContent-type: text/xml\r\n");
        const std::string body = a.substr(end + 4);
        EXPECT_EQ(body, c.body == "-" ? std::string() : kXml + c.body);
        const TCurlResult r = run_curl({s->f.url("/orvanta.xml?" + c.query)});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.body, body);
    }
    // HEAD: the header lines alone.
    const std::string head = raw_exchange(
        s->f.port(),
        "HEAD /orvanta.xml?req=log&type=MSG&beg=2008-08-03&end=2008-08-04 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.substr(0, head.find("Date:")),
              "HTTP/1.0 200 OK\r\nServer: Vorlanix-Mirva2/0.10\r\nContent-type: text/xml\r\n");
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

// RETRIEVE.HTM's listings of the same records: one escaped line each in a
// preformatted block, times with milliseconds, the timing line with its VCO
// and count labels, and a note on what was not listed.
TEST_F(LogListing, RetrievePageListsTheSameRecordsAsHtmlLines) {
    const std::string x200(200, 'x');
    const std::string body =
        "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" link=\"#0000EE\" vlink=\"#551A8B\" "
        "alink=\"#FF0000\">\r\n";
    const std::string pre = body + "<PRE>\r\n";
    const std::string end = "</PRE>\r\n";
    const std::string mess3 = "2008-08-03 00:00:07.000 abc\r\n"
                              "2008-08-03 06:00:00.000 first &amp; &lt;second&gt;\r\n"
                              "2008-08-03 06:00:00.000 " +
                              x200 + "\r\n";
    const std::string mess4 = "2008-08-04 12:00:00.000 Clock &quot;locked&quot;\r\n";
    const std::string timi =
        "Q330       VALID          2008-08-03 00:59:59.250056  87%  VCO=12.50% "
        "Cnt=3 Locked &lt;4 sats&gt;\r\n"
        "GPS16-HVS CLOCK VALID          2008-08-04 01:00:00.500200  87%  "
        "VCO=12.50% Cnt=3 Locked &lt;4 sats&gt;\r\n";
    const std::string dete = "00-HHZ:HHDET                     2008-08-03 01:30:00.750  "
                             "        10              2 \r\n"
                             "   BHZ:MHDET         d A 2 12345 2008-08-03 02:00:01.500  "
                             "??????????   2.50     123 \r\n"
                             "   BHZ:STALTA                    2008-08-03 02:00:03.250  "
                             "      1235              7 \r\n";
    const std::string cali = "   BHZ Step Cal    2008-08-03 03:00:10.500     15  -4   Plus R A "
                             "CAL 3dB@10Hz\r\n"
                             "   BHZ Abort Cal   2008-08-03 03:00:25.000  \r\n"
                             "   BHZ Sine Cal    2008-08-04 04:00:00.000     60   2 2.0000 C M "
                             "CAL 3dB@10Hz\r\n"
                             "   BHZ Telegraph   2008-08-04 04:00:30.000     10   1        R A "
                             "CAL 3dB@10Hz\r\n";
    const std::string range = "&BEG=2008-08-03&END=2008-08-04%2023:59:59";
    const std::string all = "&SEED=%3F%3F-%3F%3F%3F";
    struct Case {
        std::string query;
        std::string body; // after the title line
    } cases[] = {
        {"REQ=MESS" + range, pre + mess3 + mess4 + end},
        {"REQ=Messages" + range, pre + mess3 + mess4 + end},
        {"REQ=TIMI" + range, pre + timi + end},
        {"REQ=DETE" + range + all, pre + dete + end},
        {"REQ=CALI" + range + all, pre + cali + end},
        // No stream has records in the range; the stream asked for has
        // records in it, none of them timing records.
        {"REQ=MESS&BEG=2009-01-01&END=2009-01-31",
         body + "<H3>ERROR: No Entries in time range specified</H3>\r\n"},
        {"REQ=TIMI&SEED=LOG" + range,
         pre + "<H3>No Entries in time range specified</H3>\r\n" + end},
        // The record limit reached after lines were listed.
        {"REQ=MESS&MAX=1" + range, pre + mess3.substr(0, mess3.find('\n') + 1) +
                                       "<H4>Listing truncated - maximum records exceeded</H4>\r\n" +
                                       end},
        // Detections have no default stream.
        {"REQ=DETE" + range, body + "<H3>ERROR: SEED Name(s) required</H3>\r\n"},
        {"REQ=XYZZ" + range, "<H2>ERROR: UNKNOWN REQUEST</H2>\r\n</BODY></HTML>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string a =
            raw_exchange(s->f.port(), "GET /retrieve.htm?" + c.query + " HTTP/1.0\r\n\r\n");
        ASSERT_EQ(a.substr(0, 17), "HTTP/1.0 200 OK\r\n") << printable(a);
        const size_t title = a.find("Data Retrieval</TITLE></HEAD>\r\n");
        ASSERT_NE(title, std::string::npos) << printable(a);
        EXPECT_EQ(a.substr(title + 31), c.body);
        const TCurlResult r = run_curl({s->f.url("/retrieve.htm?" + c.query)});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(r.body, a.substr(a.find("\r\n\r\n") + 4));
    }
    // HEAD: the header lines alone.
    const std::string head =
        raw_exchange(s->f.port(), "HEAD /retrieve.htm?REQ=MESS" + range + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
    EXPECT_EQ(head.find("<"), std::string::npos);
}

// ---- Long listings ------------------------------------------------------------------------

namespace {

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Files of one record each, made as the writer leaves them (the writer would
// sync each one: too slow for a test): a log stream whose records hold three
// long lines, and a data stream whose records hold 60 detections.
constexpr uint32_t kFiles = 300;
constexpr int kDetections = 60;

void write_stream(TArchiveFixture& a, const std::string& stream,
                  const std::function<std::vector<uint8_t>(uint32_t n, double start)>& make,
                  bool events) {
    std::vector<uint8_t> mi(8);
    put_le32(mi.data() + 4, 1);
    for (uint32_t n = 1; n <= kFiles; ++n) {
        const double start = at(2008, 8, 3) + 60.0 * n;
        write_bytes(a.data_dir() + build_archive_file_name("DT", n, stream), make(n, start));
        std::vector<uint8_t> di(8);
        put_le32(di.data(), uint32_t(start));
        put_le32(di.data() + 4, uint32_t(start) + 5);
        write_bytes(a.index_dir() + build_archive_file_name("DI", n, stream), di);
        if (events) {
            std::vector<uint8_t> ei(8 * kDetections);
            for (int k = 0; k < kDetections; ++k)
                put_le32(ei.data() + 8 * k, uint32_t(start) + 1);
            write_bytes(a.index_dir() + build_archive_file_name("EI", n, stream), ei);
        }
        mi.insert(mi.end(), di.begin(), di.begin() + 4);
        mi.insert(mi.end(), 4, 0);
    }
    write_bytes(a.index_dir() + build_archive_file_name("MI", 1, stream), mi);
}

std::string answer(TWebContext& ctx, const std::string& request, size_t room, int& turns) {
    std::string out;
    ctx.sink = &out;
    begin_web_request(ctx);
    ctx.sink_room = room;
    take_request_bytes(ctx, request.data(), request.size());
    turns = 0;
    while (!ctx.answer_ended || pending_web_output(ctx) > 0) {
        ctx.sink_room = room;
        pump_web_output(ctx);
        if (++turns > 100000) break;
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        ++n;
    return n;
}

} // namespace

TEST(LongLogListings, ResumeAfterTheLineTheSocketStoppedAt) {
    TWebStationFixture f{1};
    const std::string line(190, 'L');
    write_stream(
        f.archive, "__.LOG",
        [&](uint32_t n, double start) {
            return log_record(n, start,
                              line + "1\r\n" + line + "2\r\n" + line + std::to_string(n) + "\r\n");
        },
        false);
    write_stream(
        f.archive, "__.BHZ",
        [&](uint32_t n, double start) {
            std::vector<std::pair<uint16_t, TStore>> frames;
            for (int k = 0; k < kDetections; ++k)
                frames.emplace_back(200, detection(200, start + k * 0.01, float(n), 0, float(k),
                                                   "D" + std::to_string(k)));
            return blockette_record(n, "", start, frames);
        },
        true);
    f.archive.start();
    std::string unused;
    auto ctx = make_web_context(f.creation(), &unused);
    struct Case {
        std::string path;
        size_t lines;
        std::string ending;
    } cases[] = {
        {"orvanta.xml?req=log&type=MSG&beg=2008-08-03&end=2008-08-03", size_t(kFiles) * 3,
         "</msglog>\r\n"},
        {"orvanta.xml?req=log&type=DET&beg=2008-08-03&end=2008-08-03", size_t(kFiles) * kDetections,
         "</detlog>\r\n"},
        {"retrieve.htm?REQ=MESS&BEG=2008-08-03&END=2008-08-03%2023:59:59", size_t(kFiles) * 3,
         "</PRE>\r\n"},
        {"retrieve.htm?REQ=DETE&BEG=2008-08-03&END=2008-08-03%2023:59:59&SEED=BHZ",
         size_t(kFiles) * kDetections, "</PRE>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string request = "GET /" + c.path + " HTTP/1.0\r\n\r\n";
        int whole_turns = 0, small_turns = 0;
        const std::string whole = answer(*ctx, request, SIZE_MAX, whole_turns);
        const std::string small = answer(*ctx, request, 3000, small_turns);
        EXPECT_GT(small_turns, whole_turns);
        // Each line holds one time of that day.
        EXPECT_EQ(count(whole, "2008-08-03 "), c.lines);
        const auto body = [](const std::string& a) { return a.substr(a.find("\r\n\r\n")); };
        EXPECT_TRUE(body(whole) == body(small)) << whole.size() << " " << small.size();
        EXPECT_EQ(whole.substr(whole.size() - c.ending.size()), c.ending);
        // Every buffer went back to the pool.
        EXPECT_EQ(free_retrieval_buffers(*ctx), f.archive.settings.retrieval_pool_size);
    }
}

// ---- Availability listing -----------------------------------------------------------------

namespace {

// A stream of one data file whose index holds `entries` (start and end
// seconds), with `rate` as the stream's rate value; the records themselves
// are not what the listing reads.
void write_indexed_stream(TArchiveFixture& a, const std::string& stream, uint32_t rate,
                          const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    std::vector<uint8_t> dt;
    for (size_t k = 0; k < entries.size(); ++k) {
        TTestRecord r;
        r.sequence = uint32_t(k + 1);
        r.channel = stream.substr(3);
        r.rate = 0;
        r.start = entries[k].first;
        r.text = "x\r\n";
        const std::vector<uint8_t> rec = make_archive_record(r);
        dt.insert(dt.end(), rec.begin(), rec.end());
    }
    write_bytes(a.data_dir() + build_archive_file_name("DT", 1, stream), dt);
    std::vector<uint8_t> di(8 * entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        put_le32(di.data() + 8 * k, entries[k].first);
        put_le32(di.data() + 8 * k + 4, entries[k].second);
    }
    write_bytes(a.index_dir() + build_archive_file_name("DI", 1, stream), di);
    std::vector<uint8_t> mi(16, 0);
    put_le32(mi.data(), rate);
    put_le32(mi.data() + 4, 1);
    put_le32(mi.data() + 8, entries.front().first);
    write_bytes(a.index_dir() + build_archive_file_name("MI", 1, stream), mi);
}

} // namespace

// REQ=LIST: one line a span, spans built as the binary availability file
// builds them; a client that takes a byte at a time gets the same lines.
TEST(AvailabilityListing, JoinsEntriesIntoSpansWhateverTheSocketTakes) {
    TWebStationFixture f{1};
    const uint32_t t = uint32_t(at(2008, 8, 3));
    // Rate 1: a gap of 1 s at most joins; the station's zero-Hz threshold
    // (600 s) for a stream without a rate.
    write_indexed_stream(f.archive, "__.BHZ", 1,
                         {{t + 100, t + 110}, {t + 110, t + 120}, {t + 122, t + 130}});
    write_indexed_stream(f.archive, "__.LOG", 0,
                         {{t + 100, t + 110}, {t + 700, t + 710}, {t + 1400, t + 1410}});
    f.archive.start();
    std::string unused;
    auto ctx = make_web_context(f.creation(), &unused);
    const std::string pre =
        "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" link=\"#0000EE\" vlink=\"#551A8B\" "
        "alink=\"#FF0000\">\r\n"
        "<H4>Data Availability for XX-TEST, V610 Serial 0000061000001234</H4>\r\n<PRE>\r\n";
    const std::string close = "</PRE>\r\n";
    const std::string range = "&BEG=2008-08-03&END=2008-08-03%2023:59:59";
    struct Case {
        std::string query;
        std::string body; // after the title line
    } cases[] = {
        {"REQ=LIST&SEED=BHZ" + range,
         pre +
             "   BHZ  2008-08-03 00:01:40 - 2008-08-03 00:02:00  2\r\n"
             "   BHZ  2008-08-03 00:02:02 - 2008-08-03 00:02:10  1\r\n" +
             close},
        {"REQ=LIST&SEED=LOG+BHZ" + range,
         pre +
             "   LOG  2008-08-03 00:01:40 - 2008-08-03 00:11:50  2\r\n"
             "   BHZ  2008-08-03 00:01:40 - 2008-08-03 00:02:00  2\r\n"
             "   BHZ  2008-08-03 00:02:02 - 2008-08-03 00:02:10  1\r\n"
             "   LOG  2008-08-03 00:23:20 - 2008-08-03 00:23:30  1\r\n" +
             close},
        // An entry that ends after END is not listed.
        {"REQ=LIST&SEED=BHZ&BEG=2008-08-03&END=2008-08-03%2000:02:05",
         pre + "   BHZ  2008-08-03 00:01:40 - 2008-08-03 00:02:00  2\r\n" + close},
        {"REQ=LIST&SEED=BHZ&BEG=2009-01-01",
         std::string(pre, 0, pre.find("<H4>")) +
             "<H3>ERROR: No Entries in time range specified</H3>\r\n</BODY></HTML>\r\n"},
        {"REQ=LIST&BEG=2008-08-03",
         std::string(pre, 0, pre.find("<H4>")) +
             "<H3>ERROR: SEED Name(s) required</H3>\r\n</BODY></HTML>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string request = "GET /retrieve.htm?" + c.query + " HTTP/1.0\r\n\r\n";
        int whole_turns = 0, small_turns = 0;
        const std::string whole = answer(*ctx, request, SIZE_MAX, whole_turns);
        const std::string small = answer(*ctx, request, 1, small_turns);
        const std::string title = "Data Retrieval</TITLE></HEAD>\r\n";
        ASSERT_NE(whole.find(title), std::string::npos) << whole;
        EXPECT_EQ(whole.substr(whole.find(title) + title.size()), c.body);
        EXPECT_EQ(small, whole);
        EXPECT_EQ(free_retrieval_buffers(*ctx), f.archive.settings.retrieval_pool_size);
    }
}
