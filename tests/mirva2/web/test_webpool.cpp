// The retrieval pool shared by a station's retrievals: when other retrievals
// hold it, a retrieval reports message 707 and goes on with what it gets,
// one that gets nothing ends short of what it announced, and once the
// buffers are back every retrieval is whole again.
#include <gtest/gtest.h>

#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

constexpr uint32_t kPool = 20;     // retrieval buffers of the station
constexpr uint32_t kRecords = 100; // in the archive, one stream

const TTestStream kLog{"", "LOG", 255, 0, lib610::TRecordKind::message};

// The whole answer of a sink context to `request`.
std::string answer(TWebContext& ctx, std::string& out, const std::string& request) {
    out.clear();
    begin_web_request(ctx);
    take_request_bytes(ctx, request.data(), request.size());
    for (int turn = 0; turn < 100000 && (!ctx.answer_ended || pending_web_output(ctx) > 0); ++turn)
        pump_web_output(ctx);
    EXPECT_TRUE(ctx.answer_ended);
    return out;
}

std::string body_of(const std::string& a) {
    const size_t head = a.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : a.substr(head + 4);
}

} // namespace

TEST(RetrievalPool, RetrievalsBeyondThePoolGet707AndThePoolServesAgainAfter) {
    TWebStationFixture f(128, kPool);
    f.archive.make_empty_files(1);
    f.archive.start();
    f.archive.query(kLog);
    for (uint32_t i = 0; i < kRecords; ++i) {
        TTestRecord r;
        r.sequence = i + 1;
        r.channel = "LOG";
        r.rate = 0;
        r.start = at(2008, 8, 3) + 60.0 * i;
        r.text = "line " + std::to_string(i) + "\r\n";
        f.archive.send(kLog, lib610::TRecordAction::archive_new, make_archive_record(r), r.start);
        if (i % 16 == 15) f.archive.flush();
    }
    f.archive.flush();
    const std::vector<uint8_t> file = f.archive.data_file("DT0001__.LOG");
    ASSERT_GE(file.size(), size_t(kRecords) * 4096);
    const std::string archived(file.begin(), file.begin() + long(kRecords) * 4096);
    // The download as the archive holds it: every record, renumbered from 000001.
    std::string whole;
    for (uint32_t k = 0; k < kRecords; ++k) {
        char seq[8];
        std::snprintf(seq, sizeof seq, "%06u", k + 1);
        whole += seq;
        whole.append(file.begin() + long(k) * 4096 + 6, file.begin() + long(k + 1) * 4096);
    }

    std::string out, held_out;
    auto ctx = make_web_context(f.creation(), &out);
    auto others = make_web_context(f.creation(), &held_out); // the other retrievals
    ASSERT_TRUE(body_of(answer(*ctx, out,
                               "GET /retrieve.htm?REQ=DOWN&SEED=LOG&FILE=all "
                               "HTTP/1.0\r\n\r\n"))
                    .find("/all") != std::string::npos);
    const std::string download = "GET /all HTTP/1.0\r\n\r\n";
    const std::string seed_records =
        "GET /orvanta.xml?req=seed&type=MSG&stream=__.LOG&beg=2008-08-03S00&end=2008-08-03E23 "
        "HTTP/1.0\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(kRecords * 4096);

    struct Case {
        const char* what;
        uint32_t left;    // buffers the other retrievals leave in the pool
        bool whole;       // the retrieval comes out whole
        bool reports_707; // message 707 "on webserv"
    };
    const Case cases[] = {
        {"the pool to itself", kPool, true, false},
        {"three buffers left", 3, true, true},
        {"no buffer left", 0, false, true},
        {"the buffers back", kPool, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TRecordBuffer*> held;
        while (free_retrieval_buffers(*others) > c.left)
            held.push_back(take_retrieval_buffer(*others));
        ASSERT_EQ(free_retrieval_buffers(*ctx), c.left);
        const size_t before = f.trail.count(707, "on webserv");

        const std::string a = answer(*ctx, out, download);
        const std::string body = body_of(a);
        EXPECT_NE(a.find(length), std::string::npos) << "the length announced is the whole";
        EXPECT_EQ(body.size() % 4096, 0u);
        EXPECT_TRUE(whole.compare(0, body.size(), body) == 0) << body.size();
        if (c.whole) {
            EXPECT_EQ(body.size(), whole.size());
        } else {
            // Nothing to send: the answer ends short of its length, which the client sees.
            EXPECT_LT(body.size(), whole.size());
        }

        // The records of ORVANTA.XML take what they find as well.
        const std::string xml = answer(*ctx, out, seed_records);
        const std::string xml_body = body_of(xml);
        EXPECT_TRUE(archived.compare(0, xml_body.size(), xml_body) == 0) << xml_body.size();
        EXPECT_EQ(xml_body.size(), c.whole ? whole.size() : 0u);

        EXPECT_EQ(f.trail.count(707, "on webserv") > before, c.reports_707) << f.trail.text();
        // Whatever came out, every buffer the retrievals took is back.
        EXPECT_EQ(free_retrieval_buffers(*ctx), c.left);
        for (TRecordBuffer* b : held)
            return_retrieval_buffer(*others, b);
        EXPECT_EQ(free_retrieval_buffers(*ctx), kPool);
    }
}
