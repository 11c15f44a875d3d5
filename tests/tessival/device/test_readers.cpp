// The readers of the device's replies: the XML maps and logs, the header and
// records, the text lines; each fed whole and split at every chunk size.
#include <gtest/gtest.h>

#include "tessival/device/ovtstat.h"
#include "tests/tessival/device/replies.h"

using namespace tess::device;

namespace {

// Helpers turn one reply and a chunk size into a plain result struct, so a test can compare a
// reply cut into small pieces with expected values or with the same reply read in larger ones.
// read_map points a TMapTarget at a MapResult and feeds a TMapReader; read_records does the same
// with a TRecordReader and its record callback. Results are collected during the feeds, and the
// record reader's header, error and byte count are taken after the last one. Entity decoding and
// line collecting are tested directly, without a helper.
struct MapResult {
    TDeviceDayMap days;
    std::vector<TMapStreamRow> rows;
    std::vector<std::string> logs, errors;
    int record_length = 0;
    // The row counts are compared before the loop, which makes indexing o.rows with this object's
    // index valid. A field added to the rows has to be added here too, or the split test will not
    // notice a difference in it.
    bool operator==(const MapResult& o) const {
        if (days.days != o.days.days || logs != o.logs || errors != o.errors ||
            record_length != o.record_length || rows.size() != o.rows.size())
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name != o.rows[i].name || rows[i].description != o.rows[i].description ||
                rows[i].rate_code != o.rows[i].rate_code ||
                rows[i].has_data != o.rows[i].has_data || rows[i].day_dates != o.rows[i].day_dates)
                return false;
        return true;
    }
};

// The target holds pointers and references into the local result, so the reader must be finished
// before the result is returned. The chunk must be at least 1, because a chunk of 0 would never
// advance the loop. Log replies are read with view kind 2 where their text is checked.
MapResult read_map(const std::string& reply, size_t chunk, int view_kind = 0,
                   std::vector<uint32_t> selected = {}) {
    MapResult r;
    TMapTarget t;
    t.view_kind = view_kind;
    t.day_map = &r.days;
    t.rows = &r.rows;
    t.selected_days = std::move(selected);
    t.set_record_length = [&](int n) { r.record_length = n; };
    t.log_line = [&](const std::string& s) { r.logs.push_back(s); };
    t.error_line = [&](const std::string& s) { r.errors.push_back(s); };
    TMapReader reader(t);
    const auto* p = reinterpret_cast<const uint8_t*>(reply.data());
    // The last piece is cut to what is left: a reply of 3200 bytes in chunks of 1500 goes in as
    // 1500, 1500 and 200.
    for (size_t i = 0; i < reply.size(); i += chunk)
        reader.feed(p + i, std::min(chunk, reply.size() - i));
    return r;
}

// The position in this list is the day index used in day_dates and has_data: 0 is 3 March, 1 is 4
// March and 2 is 7 March. The gap leaves 5 and 6 March unselected, so a reply can name a day
// inside the range that must not be marked.
const std::vector<uint32_t> kSelected = {pack_date(2009, 3, 3), pack_date(2009, 3, 4),
                                         pack_date(2009, 3, 7)};

} // namespace

TEST(DeviceMapReader, DayMapListsDaysAndRecordSize) {
    const MapResult r = read_map(day_map_reply(), 1500);
    EXPECT_EQ(r.record_length, 512);
    const std::vector<uint32_t> want = {pack_date(2009, 3, 1), pack_date(2009, 3, 2),
                                        pack_date(2009, 3, 3), pack_date(2009, 3, 5),
                                        pack_date(2009, 4, 30)};
    EXPECT_EQ(r.days.days, want);
    EXPECT_TRUE(r.errors.empty());
}

// Six years of twelve months with 28 days each offer 2016 days, well past the limit. The 53rd
// month is May 2004 and ends at day 1484, so the 16 days still free reach 16 June 2004.
TEST(DeviceMapReader, DayMapStopsAt1500Days) {
    std::string reply = "<daymap>";
    for (int y = 2000; y < 2006; ++y)
        for (int m = 1; m <= 12; ++m)
            reply += "<mth>" + std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) +
                     "<days>1-28</days></mth>";
    reply += "</daymap>";
    const MapResult r = read_map(reply, 1500);
    // The size is asserted because back() on an empty list would be undefined.
    ASSERT_EQ(r.days.days.size(), TDeviceDayMap::kMaxDays);
    EXPECT_EQ(r.days.days.back(), pack_date(2004, 6, 16)); // 53 months of 28 days, then 16
}

TEST(DeviceMapReader, RecordSizeOutOfRangeIsAnError) {
    // One value is too small, one too large, one has a letter after its digits and one is zero.
    // "4097x" must be refused as a whole and not read as 4097. In each case the length keeps its
    // initial 0 and exactly one error line is reported.
    for (const char* size : {"100", "32768", "4097x", "0"}) {
        const MapResult r =
            read_map(std::string("<daymap><recsize>") + size + "</recsize></daymap>", 1500);
        EXPECT_EQ(r.record_length, 0) << size;
        ASSERT_EQ(r.errors.size(), 1u) << size;
    }
}

TEST(DeviceMapReader, StreamMapRowsDescriptionsRatesAndHours) {
    const MapResult r = read_map(stream_map_reply(), 1500, 0, kSelected);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].name, "BHZ");
    EXPECT_EQ(r.rows[0].description, "Vertical 40 Hz");
    EXPECT_EQ(r.rows[0].rate_code, 40);
    // A stream without a description still gets its row at its first day.
    EXPECT_EQ(r.rows[1].name, "01-LHN");
    EXPECT_EQ(r.rows[1].rate_code, 1);
    EXPECT_EQ(r.rows[2].rate_code, -10);

    const auto& bhz = r.rows[0];
    EXPECT_EQ(bhz.day_dates[0], pack_date(2009, 3, 3));
    // The expected cells combine a run of hours, 0 to 2, with the single hours 5 and 23; 23 is the
    // last valid cell of a day.
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(bhz.has_data[0][size_t(h)], h <= 2 || h == 5 || h == 23 ? 1 : 0) << h;
    // Hour 30 lies outside the day's 24 cells.
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(bhz.has_data[2][size_t(h)], h == 7 ? 1 : 0) << h;
    // 2009-03-06 is not a selected day: nothing is marked for it.
    const auto& lhn = r.rows[1];
    EXPECT_EQ(lhn.has_data[1][4], 1);
    EXPECT_EQ(lhn.has_data[1][5], 1);
    // The sum over the whole row catches marks in wrong places: the two cells checked above
    // already account for 2, so a mark put on another day or hour would raise the total.
    int marked = 0;
    for (const auto& day : lhn.has_data)
        for (uint8_t b : day)
            marked += b;
    EXPECT_EQ(marked, 2);
}

// Twenty streams, B10 to B29, are offered to a target with room for eight. The target is built by
// hand because read_map leaves the capacity at its default.
TEST(DeviceMapReader, RowsStopAtTheArrayCapacity) {
    std::string reply = "<streammap>";
    for (int i = 0; i < 20; ++i)
        reply += "<str>__.B" + std::to_string(10 + i) + "<day>2009-03-03<hr>1</hr></day></str>";
    reply += "</streammap>";
    MapResult r;
    TMapTarget t;
    t.rows = &r.rows;
    t.row_capacity = 8;
    t.selected_days = kSelected;
    TMapReader reader(t);
    reader.feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    EXPECT_EQ(r.rows.size(), 8u);
}

TEST(DeviceXmlText, EntitiesAndCharacterReferences) {
    // Numbers up to 255 become a single byte, so 233 gives E9, while larger ones up to 1114111,
    // the last Unicode code point, give a question mark. Zero and anything beyond that point stay
    // as written. Decoding is done once: the text made from "&amp;lt;" is not scanned again, so it
    // ends as "&lt;" and not as "<". Names are case sensitive and need their semicolon, but the x
    // of a hexadecimal reference may be in either case.
    const struct {
        const char* written;
        std::string read;
    } cases[] = {
        {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
        {"&#39;&#38;&#60;&#62;&#34;", "'&<>\""},
        {"&#x41;&#X42;&#x6a;&#x6A;", "ABjj"},
        {"&#233;&#xE9;&#255;", "\xE9\xE9\xFF"},
        {"&#256;&#x20AC;&#1114111;", "???"},
        {"&amp;lt;", "&lt;"},
        {"&&amp;", "&&"},
        // Not well formed: kept as written.
        {"& b", "& b"},
        {"a &amp b", "a &amp b"},
        {"&AMP;&Lt;&nbsp;&;", "&AMP;&Lt;&nbsp;&;"},
        {"&#;&#x;&#12a;&#xG1;&# 65;", "&#;&#x;&#12a;&#xG1;&# 65;"},
        {"&#0;&#x0;&#1114112;&#99999999999999999999;",
         "&#0;&#x0;&#1114112;&#99999999999999999999;"},
        {"end &", "end &"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_xml_text(c.written), c.read) << c.written;
}

TEST(DeviceMapReader, DescriptionsAndMessagesAreDecoded) {
    const std::string reply = "<streammap><str>__.BHZ<desc>N&amp;S &lt;1&gt; &#39;x&#39; "
                              "&quot;y&quot;</desc><day>2009-03-03<hr>1</hr></day></str>"
                              "</streammap>";
    const MapResult map = read_map(reply, 1500, 0, kSelected);
    ASSERT_EQ(map.rows.size(), 1u);
    EXPECT_EQ(map.rows[0].description, "N&S <1> 'x' \"y\"");
    // The final "&amp" has no semicolon and must come through unchanged, even though the closing
    // tag follows it directly.
    const MapResult log = read_map(
        "<msglog><msg>a &amp; b, &lt;c&gt; &#39;d&#39; &quot;e&quot; &amp</msg></msglog>", 1500, 2);
    EXPECT_EQ(log.logs, std::vector<std::string>{"a & b, <c> 'd' \"e\" &amp"});
}

TEST(DeviceMapReader, ErrorAndLogReplies) {
    // An error text is reported with "ERROR: " in front and adds nothing to the log. The last case
    // has a message after the closing log tag, which is still collected, so the end of the log
    // element does not end the reading.
    struct {
        const char* reply;
        std::vector<std::string> logs, errors;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n<error>Data mapping not yet "
         "complete</error>",
         {},
         {"ERROR: Data mapping not yet complete"}},
        {"<msglog><msg>12:00 boot, reset</msg>\r\n<msg>12:01 GPS lock</msg></msglog>",
         {"12:00 boot, reset", "12:01 GPS lock"},
         {}},
        {"<callog><msg>cal start</msg></callog><msg>after the log</msg>",
         {"cal start", "after the log"},
         {}},
    };
    for (const auto& c : cases) {
        const MapResult r = read_map(c.reply, 1500, 2);
        EXPECT_EQ(r.logs, c.logs) << c.reply;
        EXPECT_EQ(r.errors, c.errors) << c.reply;
    }
    // A line of 255 characters that are all markup arrives six times as
    // long; it decodes whole.
    std::string line, escaped;
    // Each round adds 5 characters, written as 24, so 51 rounds give a line of 255 characters from
    // 1224. With its tags the reply has 1252 bytes and fits in one chunk of 1500, so only the
    // length of the text is tested here, not a split.
    for (int k = 0; k < 51; ++k) {
        line += "&<>\"'";
        escaped += "&amp;&lt;&gt;&quot;&#39;";
    }
    const MapResult r = read_map("<msglog><msg>" + escaped + "</msg></msglog>", 1500, 2);
    EXPECT_EQ(r.logs, std::vector<std::string>{line});
}

TEST(DeviceMapReader, EverySplitGivesTheSameResult) {
    const std::string replies[] = {day_map_reply(), stream_map_reply(),
                                   "<msglog><msg>a, b</msg><msg>c</msg></msglog>",
                                   "<error>Data mapping not yet complete</error>"};
    for (const std::string& reply : replies) {
        // The reading at 1500 bytes is only the reference for the other sizes. Whether its
        // contents are right is checked by the tests above.
        const MapResult whole = read_map(reply, 1500, 0, kSelected);
        // Sizes 1 to 64 are tried one by one, as they cut tags, entities and numbers at many
        // different places; after that steps of 61 keep the run short, ending at 1467.
        for (size_t chunk = 1; chunk <= 1500; chunk += (chunk < 64 ? 1 : 61))
            ASSERT_TRUE(read_map(reply, chunk, 0, kSelected) == whole)
                << "chunk " << chunk << " of " << reply;
    }
}

namespace {

// The body count covers bytes that never became a record as well, so it can exceed the total size
// of the records.
struct Records {
    std::vector<std::string> recs;
    THeaderInfo hdr;
    std::string error;
    int64_t body = 0;
};

// Feeding goes on after the reader has reported an error, so the tests also cover bytes that
// arrive after a refusal: they must not turn into records.
Records read_records(const std::string& reply, size_t chunk, TRecordReader::TOptions opt) {
    Records out;
    // The bytes are copied into a string, so the record stays valid whatever the reader does with
    // its buffer afterwards.
    TRecordReader r(opt, [&](const uint8_t* p, size_t n) {
        out.recs.emplace_back(reinterpret_cast<const char*>(p), n);
    });
    const auto* p = reinterpret_cast<const uint8_t*>(reply.data());
    for (size_t i = 0; i < reply.size(); i += chunk)
        r.feed(p + i, std::min(chunk, reply.size() - i));
    out.hdr = r.header();
    out.error = r.error();
    out.body = r.body_bytes();
    return out;
}

} // namespace

// Two records of 4096 bytes and 808 bytes of filler make the 9000 announced in Content-Length. The
// filler counts as body but is too short for a third record. The ETag is expected without its
// quotes.
TEST(DeviceRecordReader, HeaderFieldsAndWholeRecords) {
    const std::string a = mseed_like_record(4096, 12, 1), b = mseed_like_record(4096, 12, 2);
    const std::string reply =
        http_head("200 OK", {"Content-Length: 9000", "Accept-Ranges: bytes", "ETag: \"5f3a-77\"",
                             "Content-type: application/vnd.miniseed"}) +
        a + b + std::string(808, 'x');
    for (size_t chunk = 1; chunk <= 1500; chunk += (chunk < 80 ? 1 : 97)) {
        const Records r = read_records(reply, chunk, {4096, false, false});
        ASSERT_EQ(r.recs.size(), 2u) << chunk; // the incomplete third is not handed on
        EXPECT_EQ(r.recs[0], a);
        EXPECT_EQ(r.recs[1], b);
        EXPECT_EQ(r.hdr.content_length, 9000);
        EXPECT_TRUE(r.hdr.accept_ranges);
        EXPECT_EQ(r.hdr.etag, "5f3a-77");
        EXPECT_EQ(r.body, 9000);
        EXPECT_TRUE(r.error.empty());
    }
}

TEST(DeviceRecordReader, LengthTakenFromTheFirstDownloadedRecord) {
    // The body is 12288 bytes, so exponent 12 gives 3 records of 4096, 9 gives 24 of 512 and 8
    // gives 48 of 256. Exponent 14 means 16384 bytes, more than the body holds: no record comes
    // out, but that is no error. Exponents 7, 15 and 0 are refused.
    struct {
        int exp;
        size_t records;
        bool ok;
    } cases[] = {{12, 3, true}, {9, 24, true},  {8, 48, true}, {14, 0, true},
                 {7, 0, false}, {15, 0, false}, {0, 0, false}};
    for (const auto& c : cases) {
        std::string body;
        // For a refused exponent the record size only matters for filling the body, so 512 is
        // used; shifting by the exponent is kept to the accepted range.
        const size_t len = c.exp >= 8 && c.exp <= 14 ? size_t(1) << c.exp : 512;
        for (size_t i = 0; body.size() < 12288; ++i)
            body += mseed_like_record(len, c.exp, uint8_t(i));
        // This cuts only the exponent 14 body, where a single record of 16384 bytes overshoots;
        // the other sizes divide 12288 evenly.
        body.resize(12288);
        for (size_t chunk : {size_t(1), size_t(63), size_t(700), size_t(1500)}) {
            // The second option makes the reader take the length from the first record in place of
            // the 512 given here.
            const Records r =
                read_records(http_head("200 OK", {}) + body, chunk, {512, true, false});
            EXPECT_EQ(r.recs.size(), c.records) << c.exp << " " << chunk;
            EXPECT_EQ(r.error.empty(), c.ok) << c.exp;
            if (!r.recs.empty()) {
                EXPECT_EQ(r.recs[0], body.substr(0, len));
            }
        }
    }
}

TEST(DeviceRecordReader, ErrorStatusAndPagesAreNeverRecords) {
    const std::string rec = mseed_like_record(512, 9, 3);
    // The 404 and 500 replies carry a well-formed record, so the status alone must reject them.
    // The HTML page comes with status 200 and is padded beyond 512 bytes, so it has to be refused
    // for its content and not for being short.
    struct {
        std::string reply;
        bool ok;
    } cases[] = {
        {http_head("404 Not Found", {}) + rec, false},
        {http_head("500 Server Error", {}) + rec, false},
        {http_head("200 OK", {}) + "<HTML><BODY>No such file</BODY></HTML>" + std::string(600, ' '),
         false},
        {http_head("206 Partial Content", {"Content-Range: bytes 512-1023/1024"}) + rec, true},
        {http_head("200 OK", {}) + rec, true},
    };
    for (const auto& c : cases) {
        const Records r = read_records(c.reply, 1500, {512, false, false});
        EXPECT_EQ(r.error.empty(), c.ok) << c.reply.substr(0, 30);
        EXPECT_EQ(r.recs.size(), c.ok ? 1u : 0u) << c.reply.substr(0, 30);
    }
}

TEST(DeviceRecordReader, HeaderOddities) {
    // Two bare LF never end the header; a Content-Length that is no number is 0;
    // a resumed download keeps the first reply's length; the range start is read.
    Records r = read_records("HTTP/1.0 200 OK\n\n" + mseed_like_record(512, 9, 1), 1500,
                             {512, false, false});
    EXPECT_TRUE(r.recs.empty());
    r = read_records(http_head("200 OK", {"Content-Length: 12ab"}), 1500, {512, false, false});
    EXPECT_EQ(r.hdr.content_length, 0);
    // The third option marks a resumed download: the 900 in this reply is ignored, and the length
    // stays 0 because this reader never saw a first reply. Chunks of 7 bytes also split the header
    // lines.
    r = read_records(
        http_head("206 Partial", {"Content-Length: 900", "Content-Range: bytes 12288-20479/20480"}),
        7, {512, false, true});
    EXPECT_EQ(r.hdr.content_length, 0);
    EXPECT_EQ(r.hdr.status, 206);
    EXPECT_EQ(r.hdr.range_start, 12288);
    r = read_records(http_head("200 OK", {"ETag: \"unclosed"}), 1500, {512, false, false});
    EXPECT_EQ(r.hdr.etag, "");
}

// The 300 letters are cut to 250, and "last" has no CR after it, so it is not delivered and four
// lines remain. The LF after a CR belongs to no line.
TEST(DeviceLineCollector, LinesEndAtCrAndCarryOver) {
    const std::string reply =
        "HTTP/1.0 302 Found\r\nLocation: /KD22_1.msd\r\n\r\n" + std::string(300, 'a') + "\rlast";
    std::vector<std::string> whole;
    TLineCollector(whole).feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1], "Location: /KD22_1.msd");
    EXPECT_EQ(whole[2], "");
    EXPECT_EQ(whole[3].size(), 250u);
    // Some of these sizes put the CR and its LF into different chunks, which must not produce an
    // extra line or leave the LF at the start of the next.
    for (size_t chunk = 1; chunk < reply.size(); ++chunk) {
        std::vector<std::string> lines;
        TLineCollector c(lines);
        for (size_t i = 0; i < reply.size(); i += chunk)
            c.feed(reinterpret_cast<const uint8_t*>(reply.data()) + i,
                   std::min(chunk, reply.size() - i));
        ASSERT_EQ(lines, whole) << chunk;
    }
}
