// The web server's rules one by one, without sockets: request parameters,
// request times, SEED lists, file-name templates, the day maps, the data-map
// file and the binary availability records.
#include <gtest/gtest.h>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// A context over the prepared archive whose answers go to a string.
struct SinkStation {
    TWebStationFixture f;
    TTestArchive written;
    std::string out;
    std::unique_ptr<TWebContext> ctx;
    SinkStation() {
        write_test_archive(f.archive, written);
        ctx = make_web_context(f.creation(), &out);
    }
    void request(const std::string& text) {
        ctx->received = text;
        ctx->dispatched = false;
        ctx->answer_ended = false;
        out.clear();
    }
};

} // namespace

TEST(QueryParam, FindsDecodesAndCutsAsTheFormsSendThem) {
    struct Case {
        std::string received;
        const char* name;
        size_t max;
        const char* value;
    } cases[] = {
        {"GET /retrieve.htm?REQ=Download+Data&SEED=BHZ HTTP/1.0\r\n\r\n", "REQ", 4, "Down"},
        {"GET /retrieve.htm?REQ=Download+Data&SEED=BHZ HTTP/1.0\r\n\r\n", "SEED", 199, "BHZ"},
        {"GET /r?seed=00-BHZ%20BHN&x=1 HTTP/1.0\r\n\r\n", "SEED", 199, "00-BHZ BHN"},
        {"GET /r?BEG=2008/08/19+10:00 HTTP/1.0\r\n\r\n", "BEG", 20, "2008/08/19 10:00"},
        {"GET /r?A=1 HTTP/1.0\r\n\r\n", "SEED", 199, ""},
        // The query comes before the header lines; a cookie is found among them.
        {"GET /naming.htm HTTP/1.0\r\nCookie: Filenaming=*S_*C\r\n\r\n", "FILENAMING", 120,
         "*S_*C"},
        {"GET /r?FILENAMING=A HTTP/1.0\r\nCookie: Filenaming=B\r\n\r\n", "FILENAMING", 120, "A"},
        // A line that begins with the name gives the rest of it, undecoded.
        {"GET /r HTTP/1.0\r\nPOSTDONE%41\r\n\r\n", "POSTDONE", 10, "%41"},
        {"GET /r?FILE=abcdefghij HTTP/1.0\r\n\r\n", "FILE", 4, "abcd"},
        // A "%" without two hexadecimal digits stays as it is.
        {"GET /r?SEED=B%ZZ HTTP/1.0\r\n\r\n", "SEED", 199, "B%ZZ"},
        {"GET /r?SEED=B%0 HTTP/1.0\r\n\r\n", "SEED", 199, "B%0"},
        // Beyond 200 characters a line is cut at the next "&" and the rest examined.
        {"GET /r?PAD=" + std::string(250, 'x') + "&SEED=LHZ HTTP/1.0\r\n\r\n", "SEED", 199, "LHZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.received));
        TWebContext ctx;
        ctx.received = c.received;
        EXPECT_EQ(query_param(ctx, c.name, c.max), c.value);
    }
}

TEST(RequestTime, EverySyntaxOfBeginAndEnd) {
    const uint32_t now = at(2010, 5, 1, 12);
    struct Case {
        const char* text;
        bool after_allowed;
        uint32_t base_in;
        uint32_t value; // when neither absent nor an error
        bool absent, error;
        uint32_t base_out;
    } cases[] = {
        {"2008/08/19 10:00:00", false, 0, at(2008, 8, 19, 10), false, false, 0},
        {"2008-08-19", false, 0, at(2008, 8, 19), false, false, 0},
        {"2008-08-19 10:20:30", false, 0, at(2008, 8, 19, 10, 20, 30), false, false, 0},
        {"0/8/19 10", false, 0, at(2000, 8, 19, 10), false, false, 0},
        {"8,8,19,10,5", false, 0, at(2008, 8, 19, 10, 5), false, false, 0},
        {"2008", false, 0, at(2008, 1, 1), false, false, 0},
        {"  2008//08::19", false, 0, at(2008, 8, 19), false, false, 0},
        {"", false, 0, 0, true, false, 0},
        {"   ", false, 0, 0, true, false, 0},
        {"2008/13/01", false, 0, 0, false, true, 0},
        {"2008/08/32", false, 0, 0, false, true, 0},
        {"2008/08/19 24:00", false, 0, 0, false, true, 0},
        {"2008/08/19 10:60", false, 0, 0, false, true, 0},
        {"2008/x/19", false, 0, 0, false, true, 0},
        // Relative: minus counts back from now (and sets the base), plus on from the base.
        {"-3600", false, 77, now - 3600, false, false, now},
        {"-0", false, 77, now, false, false, now},
        {"+0", false, 77, now, false, false, now},
        {"+600", true, now - 3600, now - 3000, false, false, now - 3600},
        {"+600", false, 0, 0, false, true, 0},
        {"+600 5", true, 0, 0, false, true, 0},
        {"-1x", false, 0, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t base = c.base_in;
        const TTimeParse r = parse_request_time(c.text, c.after_allowed, base, now);
        EXPECT_EQ(r.absent, c.absent);
        EXPECT_EQ(r.error, c.error);
        if (!c.absent && !c.error) {
            EXPECT_EQ(r.value, c.value);
        }
        if (!c.error) {
            EXPECT_EQ(base, c.base_out);
        }
    }
}

TEST(RequestTime, BeginAndEndTogether) {
    SinkStation s;
    const uint32_t now = current_archive_seconds(*s.ctx);
    struct Case {
        const char* query;
        int64_t begin_from_now; // kept begin relative to now, or absolute when not relative
        uint32_t begin, end;
        bool relative;
    } cases[] = {
        // END +600 without BEG leaves END unbounded; BEG +600 is ignored.
        {"BEG=2008-08-03&END=%2B600", 0, at(2008, 8, 3), at(2008, 8, 3, 0, 10), false},
        {"END=%2B600", 0, 0, kNoEndTime, false},
        {"BEG=%2B600", 0, 0, kNoEndTime, false},
        {"BEG=2008/13/01&END=2008/08/04", 0, 0, at(2008, 8, 4), false},
        // A BEG in error still allows a relative END, counted from 0.
        {"BEG=2008/13/01&END=%2B600", 0, 0, 600, false},
        {"BEG=-3600&END=%2B600", -3600, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        s.request(std::string("GET /retrieve.htm?REQ=DOWN&SEED=BHZ&") + c.query +
                  " HTTP/1.0\r\n\r\n");
        setup_retrieval(*s.ctx, TRetrievalKind::download);
        const TRetrievalRequest& q = s.ctx->retrieval.request;
        if (c.relative) {
            EXPECT_NEAR(double(q.begin), double(now) + double(c.begin_from_now), 2.0);
            EXPECT_EQ(q.end, q.begin + 600);
        } else {
            EXPECT_EQ(q.begin, c.begin);
            EXPECT_EQ(q.end, c.end);
        }
    }
}

TEST(StreamNames, SeedNamesAndStreamNamesBothWays) {
    const std::pair<const char*, const char*> to_stream[] = {
        {"BHZ", "__.BHZ"},     {"00-BHZ", "00.BHZ"}, {"1-LHZ", "1_.LHZ"},
        {"?\?-???", "??.???"}, {"-BHZ", "__.BHZ"},   {"LOG", "__.LOG"}};
    for (auto [seed, stream] : to_stream)
        EXPECT_EQ(seed_name_to_stream_name(seed), stream) << seed;
    const std::pair<const char*, const char*> to_seed[] = {
        {"__.BHZ", "BHZ"}, {"00.BHZ", "00-BHZ"}, {"1_.LHZ", "1-LHZ"}, {"X.BHZ", ""}};
    for (auto [stream, seed] : to_seed)
        EXPECT_EQ(stream_name_to_seed_name(stream), seed) << stream;
}

TEST(SeedList, SelectsExcludesLimitsAndRefuses) {
    SinkStation s;
    struct Case {
        const char* query;
        const char* error;
        std::vector<std::string> streams; // in table order
    } cases[] = {
        {"SEED=BHZ", "", {"__.BHZ"}},
        {"SEED=00-BHN", "", {"00.BHN"}},
        {"SEED=BHZ+00-BHN", "", {"__.BHZ", "00.BHN"}},
        {"SEED=?\?-BH%3F", "", {"00.BHN", "__.BHZ"}},
        // Exclusions remove only what earlier names added.
        {"SEED=?\?-???+~LOG", "", {"00.BHN", "__.BHZ", "__.OCF", "__.VHZ"}},
        {"SEED=~LOG+LOG", "", {"__.LOG"}},
        {"SEED=BHZ+BHZ", "", {"__.BHZ"}},
        {"SEED=XYZ", "", {}},
        {"SEED=bhz", "", {"__.BHZ"}},
        {"SEED=BHZ+XYZ+00-BHN", "", {"__.BHZ", "00.BHN"}},
        {"", "ERROR: SEED Name(s) required", {}},
        {"SEED=", "ERROR: SEED Name(s) required", {}},
        // MAX=0 or a negative MAX: nothing is searched.
        {"SEED=BHZ&MAX=0", "", {}},
        {"SEED=BHZ&MAX=-5", "", {}},
        // MAX counts over the list: the second name adds nothing once it is reached.
        {"SEED=BHZ+00-BHN&MAX=3", "", {"__.BHZ"}},
        // A window that ends before the first file, or lies between records.
        {"SEED=BHZ&END=2008/08/02", "", {}},
        {"SEED=BHZ&BEG=2008/08/03+03:00&END=2008/08/03+04:00", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        s.request(std::string("GET /retrieve.htm?REQ=DOWN&") + c.query + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(setup_retrieval(*s.ctx, TRetrievalKind::download), c.error);
        std::vector<std::string> names;
        for (const TRetrievalStream& r : s.ctx->retrieval.streams)
            names.push_back(r.name);
        EXPECT_EQ(names, c.streams);
    }
    // Message and timing requests default their names and refuse wildcards.
    s.request("GET /retrieve.htm?REQ=MESS&SEED=BH%3F HTTP/1.0\r\n\r\n");
    EXPECT_EQ(setup_retrieval(*s.ctx, TRetrievalKind::messages),
              "ERROR: Wildcard in Seed name not allowed for message records");
    s.request("GET /retrieve.htm?REQ=TIMI&SEED=BH%3F HTTP/1.0\r\n\r\n");
    EXPECT_EQ(setup_retrieval(*s.ctx, TRetrievalKind::timing),
              "ERROR: Wildcard in Seed name not allowed for timing records");
    s.request("GET /retrieve.htm?REQ=MESS&BEG=2008/08/03&END=2008/08/03+23:59:59 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(setup_retrieval(*s.ctx, TRetrievalKind::messages), "");
    ASSERT_EQ(s.ctx->retrieval.streams.size(), 1u);
    EXPECT_EQ(s.ctx->retrieval.streams[0].name, "__.LOG");
    release_stream_queues(*s.ctx);
}

TEST(SeedList, MoreThanSixtyFourStreamsAndFiftyNames) {
    TWebStationFixture f(4);
    f.archive.make_empty_files(70);
    f.archive.start();
    // 70 streams of one record each, channels AA, AB, ... (by LCQ number).
    auto channel = [](int k) { return std::string{char('A' + k / 26), char('A' + k % 26)}; };
    for (int k = 0; k < 70; ++k) {
        TTestStream s{"", channel(k), uint8_t(k), 0, lib610::TRecordKind::message};
        TTestRecord r;
        r.channel = s.channel;
        r.rate = 0;
        r.start = at(2008, 8, 3);
        r.text = "x\r\n";
        f.archive.query(s);
        f.archive.send(s, lib610::TRecordAction::archive_new, make_archive_record(r), r.start);
    }
    f.archive.flush();
    std::string out;
    auto ctx = make_web_context(f.creation(), &out);
    ctx->received = "GET /retrieve.htm?REQ=DOWN&SEED=%3F%3F HTTP/1.0\r\n\r\n";
    EXPECT_EQ(setup_retrieval(*ctx, TRetrievalKind::download), "");
    EXPECT_EQ(ctx->retrieval.streams.size(), 64u);
    EXPECT_EQ(ctx->retrieval.streams.back().name, "__." + channel(63));
    // Names past the 50th are not read.
    std::string list;
    for (int k = 0; k < 51; ++k)
        list += (k ? "+" : "") + channel(k);
    ctx->received = "GET /retrieve.htm?REQ=DOWN&SEED=" + list + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(setup_retrieval(*ctx, TRetrievalKind::download), "");
    ASSERT_EQ(ctx->retrieval.streams.size(), 50u);
    EXPECT_EQ(ctx->retrieval.streams.back().name, "__." + channel(49));
}

TEST(FileNameTemplate, EveryCode) {
    SinkStation s;
    s.request("GET /retrieve.htm?REQ=DOWN&SEED=?\?-BH%3F&BEG=2008/08/03+00:00:15 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(setup_retrieval(*s.ctx, TRetrievalKind::download), "");
    const std::pair<const char*, const char*> cases[] = {
        // The first data time is the first entry the search found (00-BHN's).
        {kDefaultNameTemplate, "C080803000005_TEST.BHx"},
        {"*S_*N_*L_*C", "TEST_XX_xx_BHx"},
        {"*s*n*l*c", "TESTXXxxBHx"},
        {"a*Xb*", "ab"},
        {"*D", "080803"},
        {"*T", "000005"},
        {"plain.mseed", "plain.mseed"},
    };
    for (auto [templ, name] : cases) {
        s.ctx->name_template = templ;
        EXPECT_EQ(expand_file_name_template(*s.ctx), name) << templ;
    }
    // *d and *t: the host's local date and time, two digits each.
    s.ctx->name_template = "*d*t";
    const std::string dt = expand_file_name_template(*s.ctx);
    EXPECT_EQ(dt.size(), 12u);
    EXPECT_TRUE(std::all_of(dt.begin(), dt.end(), ::isdigit)) << dt;
    // With an empty stream table every code becomes "~".
    release_stream_queues(*s.ctx);
    s.ctx->name_template = kDefaultNameTemplate;
    EXPECT_EQ(expand_file_name_template(*s.ctx), "C~~_~.~");
}

TEST(HttpDate, DayAndMonthNames) {
    EXPECT_EQ(http_date_text(at(2008, 8, 19, 10, 0, 5)), "Tue, 19 Aug 2008 10:00:05 GMT");
    EXPECT_EQ(http_date_text(0), "Sat, 01 Jan 2000 00:00:00 GMT");
    EXPECT_EQ(http_date_text(at(2035, 12, 31, 23, 59, 59)), "Mon, 31 Dec 2035 23:59:59 GMT");
    EXPECT_EQ(nth_word("  GET  /x HTTP/1.0", 2), "/x");
    EXPECT_EQ(nth_word("GET", 2), "");
}

TEST(DayMap, MarkingSlidingAndTheBaseDay) {
    TDayMap m{};
    mark_map_day(m, 10000);
    EXPECT_EQ(m[0], 625);
    EXPECT_EQ(m[1], 1);
    EXPECT_TRUE(test_map_day(m, 10000));
    // A day more than 515 days on slides the window to about 500 days back.
    mark_map_day(m, 10600);
    EXPECT_EQ(m[0], 631);
    EXPECT_FALSE(test_map_day(m, 10000));
    EXPECT_EQ(m[32], 1 << 8);
    EXPECT_TRUE(test_map_day(m, 10600));
    // An older day moves the base back and drops the days beyond 528 days.
    TDayMap n{};
    mark_map_day(n, 10600);
    mark_map_day(n, 10000); // 600 days older: the newer day falls out
    EXPECT_EQ(n[0], 625);
    EXPECT_TRUE(test_map_day(n, 10000));
    EXPECT_FALSE(test_map_day(n, 10600));
    // Days 0..15 cannot be marked (a base of 0 is an empty map).
    TDayMap z{};
    mark_map_day(z, 5);
    EXPECT_FALSE(test_map_day(z, 5));
    // After recycling: the days before the next file's first day are cleared
    // and the base moves past the empty words.
    TDayMap r{};
    for (uint32_t d : {3000u, 3001u, 3040u, 3100u})
        mark_map_day(r, d);
    set_map_base_day(r, 3040);
    EXPECT_FALSE(test_map_day(r, 3000));
    EXPECT_FALSE(test_map_day(r, 3001));
    EXPECT_TRUE(test_map_day(r, 3040));
    EXPECT_TRUE(test_map_day(r, 3100));
    EXPECT_EQ(r[0], 3040 / 16);
}

TEST(DataMapFile, LayoutAndEveryRefusal) {
    TDataMapStream s;
    s.name = "__.BHZ";
    s.description = "100 Hz";
    s.last_file = 70000; // more than 16 bits
    s.type_bits = kTypeData | kTypeEvents;
    mark_map_day(s.maps[0], 3137);
    mark_map_day(s.maps[1], 3138);
    const std::vector<uint8_t> b = encode_data_map({s});
    ASSERT_EQ(b.size(), 4u + 236u + 4u);
    EXPECT_EQ(le16(b.data()), 10);
    EXPECT_EQ(le16(b.data() + 2), 1);
    EXPECT_EQ(b[4], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5), 6), "__.BHZ");
    EXPECT_EQ(b[12], 6);
    EXPECT_EQ(le16(b.data() + 4 + 26), 0xFFFF);
    EXPECT_EQ(le16(b.data() + 4 + 30), kTypeData | kTypeEvents);
    EXPECT_EQ(le16(b.data() + 4 + 32), 3137 / 16);
    EXPECT_EQ(le16(b.data() + 4 + 100), 3138 / 16);
    EXPECT_EQ(le32(b.data() + 240), compute_crc32(b.data() + 4, 236));
    std::vector<TDataMapStream> back;
    EXPECT_EQ(decode_data_map(b, back), "");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "__.BHZ");
    EXPECT_EQ(back[0].maps, s.maps);

    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> c = b;
        c[at] = v;
        return c;
    };
    auto recrc = [](std::vector<uint8_t> c) {
        put_le32(c.data() + 240, compute_crc32(c.data() + 4, 236));
        return c;
    };
    const std::pair<std::vector<uint8_t>, const char*> refusals[] = {
        {with(0, 9), "Orvanta Data Map File Format Mis-match"},
        {with(2, 0), "Orvanta Data Map File Stream Count Invalid"},
        {with(2, 129), "Orvanta Data Map File Stream Count Invalid"},
        {with(100, uint8_t(b[100] ^ 1)), "Orvanta Data Map File has bad CRC"},
        {std::vector<uint8_t>(b.begin(), b.end() - 1), "Orvanta Data Map File has bad CRC"},
        {{}, "Orvanta Data Map File Format Mis-match"},
        // A name that is no stream name would reach file names: refused.
        {recrc(with(5, '/')), "Orvanta Data Map File Stream Invalid"},
        {recrc(with(4, 40)), "Orvanta Data Map File Stream Invalid"},
    };
    for (const auto& [bytes, text] : refusals)
        EXPECT_EQ(decode_data_map(bytes, back), text);
}

TEST(Availability, HeaderAndSpanRecords) {
    uint8_t h[16];
    build_availability_header("XX-TEST", 0x0000061000001234ULL, h);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 7), "XXTEST ");
    EXPECT_EQ(h[7], 0);
    EXPECT_EQ(le32(h + 8), 0x00000610u);
    EXPECT_EQ(le32(h + 12), 0x00001234u);
    build_availability_header("ABCDEFG", 1, h);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 7), "  ABCDE");
    uint8_t r[16];
    const std::pair<const char*, const char*> names[] = {
        {"__.BHZ", "  BHZ"}, {"00.BHZ", "00BHZ"}, {"1_.LHZ", " 1LHZ"}};
    for (auto [stream, code] : names) {
        build_span_record(stream, 0x010203, 100, 120, r);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 5), code);
        EXPECT_EQ(r[5], 1);
        EXPECT_EQ(r[6], 2);
        EXPECT_EQ(r[7], 3);
        EXPECT_EQ(be32(r + 8), 100u);
        EXPECT_EQ(be32(r + 12), 120u);
    }
}
