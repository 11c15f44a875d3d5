// Answers longer than the socket takes at once, and clients that hold the
// server's one connection: each long answer resumes where the socket stopped
// it and comes out whole; a client that sends nothing, half a request, a
// POST without its end, or stops reading loses the connection after the
// time-out the UI timer counts, and the client waiting behind it is served.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "common/byteorder.h"
#include "common/timebase.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

constexpr uint32_t kFiles = 1500;

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A log stream of many data files of one record each, its files made as the
// writer leaves them (the writer would sync each one: too slow for a test).
std::vector<TArchivedRecord> make_many_files(TArchiveFixture& a, uint32_t files) {
    std::vector<TArchivedRecord> recs;
    std::vector<uint8_t> mi(8);
    put_le32(mi.data(), 0);
    put_le32(mi.data() + 4, 1);
    for (uint32_t n = 1; n <= files; ++n) {
        TTestRecord r;
        r.sequence = n;
        r.channel = "LOG";
        r.rate = 0;
        r.start = at(2008, 8, 3) + 60.0 * n;
        r.text = "line " + std::to_string(n) + "\r\n";
        const std::vector<uint8_t> rec = make_archive_record(r);
        write_bytes(a.data_dir() + build_archive_file_name("DT", n, "__.LOG"), rec);
        std::vector<uint8_t> di(8);
        put_le32(di.data(), uint32_t(r.start));
        put_le32(di.data() + 4, uint32_t(r.start));
        write_bytes(a.index_dir() + build_archive_file_name("DI", n, "__.LOG"), di);
        mi.insert(mi.end(), di.begin(), di.begin() + 4);
        mi.insert(mi.end(), 4, 0);
        recs.push_back({"__.LOG", uint32_t(r.start), uint32_t(r.start), rec});
    }
    write_bytes(a.index_dir() + build_archive_file_name("MI", 1, "__.LOG"), mi);
    return recs;
}

struct ManyFiles {
    TWebStationFixture f{1};
    std::vector<TArchivedRecord> recs;
    ManyFiles() {
        recs = make_many_files(f.archive, kFiles);
        f.archive.start();
    }
};

// The answer to `request` on a sink context whose socket takes `room`
// bytes a turn; `turns` counts the turns it needed.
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

} // namespace

TEST(LongAnswers, ResumeWhereTheSocketStoppedThemAndComeOutWhole) {
    ManyFiles m;
    std::string unused;
    auto ctx = make_web_context(m.f.creation(), &unused);
    m.f.archive.st->data_map = web_data_map(*ctx);
    for (int i = 0; i < 10 && !ctx->data_map->built(); ++i)
        step_data_map(*ctx);
    ASSERT_TRUE(ctx->data_map->built());
    int turns = 0;
    // The listing, line for line.
    std::string lines;
    for (uint32_t n = 1; n <= kFiles; ++n) {
        const std::string name = build_archive_file_name("DT", n, "__.LOG");
        std::string shown = name + "</A>";
        shown.resize(18, ' ');
        lines += "<A HREF=\"" + name + "\">" + shown + "     4096 bytes, from " +
                 seconds_to_iso(m.recs[n - 1].start) + " to " + seconds_to_iso(m.recs[n - 1].end) +
                 "\r\n";
    }
    const std::string listing = answer(*ctx, "GET /files.htm HTTP/1.0\r\n\r\n", 20000, turns);
    EXPECT_GT(turns, 5);
    const size_t pre = listing.find("<PRE>\r\n");
    ASSERT_NE(pre, std::string::npos);
    EXPECT_TRUE(listing.substr(pre + 7) == lines + "</PRE></BODY></HTML>\r\n");

    // A download of every record and the records of one stream: each the
    // same whether the socket takes all or a little.
    answer(*ctx, "GET /retrieve.htm?REQ=DOWN&SEED=LOG&FILE=all HTTP/1.0\r\n\r\n", SIZE_MAX, turns);
    for (const char* request :
         {"GET /all HTTP/1.0\r\n\r\n",
          "GET /orvanta.xml?req=seed&type=MSG&stream=__.LOG&beg=2008-08-03S00&end=2008-08-05E00 "
          "HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(request);
        int whole_turns = 0, small_turns = 0;
        const std::string whole = answer(*ctx, request, SIZE_MAX, whole_turns);
        const std::string small = answer(*ctx, request, 3000, small_turns);
        EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, size_t(kFiles) * 4096);
        EXPECT_GT(small_turns, whole_turns);
        const auto body = [](const std::string& a) { return a.substr(a.find("\r\n\r\n")); };
        EXPECT_TRUE(body(whole) == body(small)) << whole.size() << " " << small.size();
    }
    // The download holds every record once, in order, renumbered.
    const std::string all = answer(*ctx, "GET /all HTTP/1.0\r\n\r\n", 5000, turns);
    const std::string data = all.substr(all.find("\r\n\r\n") + 4);
    ASSERT_EQ(data.size(), size_t(kFiles) * 4096);
    for (uint32_t k = 0; k < kFiles; ++k) {
        char seq[16];
        std::snprintf(seq, sizeof seq, "%06u", k + 1);
        ASSERT_EQ(data.substr(size_t(k) * 4096, 6), seq);
        ASSERT_TRUE(data.compare(size_t(k) * 4096 + 6, 4090,
                                 std::string(m.recs[k].bytes.begin() + 6, m.recs[k].bytes.end())) ==
                    0)
            << k;
    }
    m.f.archive.st->data_map = nullptr;
}

TEST(HeldConnection, IsTakenBackAndTheWaitingClientServed) {
    ManyFiles m;
    m.f.start_web();
    // A download far larger than the socket buffers.
    ASSERT_EQ(run_curl({m.f.url("/retrieve.htm?REQ=DOWN&SEED=LOG&FILE=big")}).header("Location"),
              "/big");
    struct Case {
        const char* what;
        std::string bytes;
        bool reads_answer; // the time-out comes while the answer is sent
    } cases[] = {
        {"sends nothing", "", false},
        {"half a request line", "GET /fil", false},
        {"a header line without its end", "GET /files.htm HTTP/1.0\r\nCookie: Filenam", false},
        {"a POST without its end", "POST /files.htm HTTP/1.0\r\nContent-Length: 100\r\n\r\nab",
         false},
        {"stops reading mid-download", "GET /big HTTP/1.0\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server's thread reports a close after the client has its answer:
        // the case starts once every connection so far is closed on the trail,
        // so that the counts below are not short of a close still on its way.
        ASSERT_TRUE(m.f.trail.wait_for(704, "", m.f.trail.count(706))) << m.f.trail.text();
        const size_t connected = m.f.trail.count(706);
        const size_t timeouts = m.f.trail.count(711);
        const size_t closed = m.f.trail.count(704);
        const int fd = raw_connect(m.f.port());
        ASSERT_GE(fd, 0);
        const int small = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (!c.bytes.empty()) ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(m.f.trail.wait_for(706, "", connected + 1)) << m.f.trail.text();
        if (c.reads_answer) {
            // The answer has begun (the request was taken), then the client stops reading.
            char first[64];
            ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
        }
        // A client waiting behind it.
        auto waiting =
            std::async(std::launch::async, [&] { return run_curl({m.f.url("/files.htm")}); });
        if (!c.reads_answer) {
            // Exactly the receive time-out of UI ticks.
            for (int i = 0; i < kReceiveTimeoutTicks; ++i)
                run_web_timer(*m.f.web);
            EXPECT_TRUE(m.f.trail.wait_for(711, "on webserv port", timeouts + 1));
        } else {
            // The send time-out runs from the moment the socket stopped taking
            // the answer; ticks are given until the trail shows the close.
            for (int round = 0; round < 200 && m.f.trail.count(704) == closed; ++round) {
                for (int i = 0; i < kSendTimeoutTicks; ++i)
                    run_web_timer(*m.f.web);
                m.f.trail.wait_for(704, "", closed + 1, std::chrono::seconds(1));
            }
            EXPECT_EQ(m.f.trail.count(711), timeouts);
        }
        EXPECT_TRUE(m.f.trail.wait_for(704, "", closed + 1));
        const TCurlResult r = waiting.get();
        EXPECT_EQ(r.exit_code, 0) << r.error;
        EXPECT_NE(r.body.find("</PRE></BODY></HTML>"), std::string::npos);
        ::close(fd);
    }
    // Methods the server does not answer close at once, without a time-out.
    for (const char* request :
         {"OPTIONS / HTTP/1.0\r\n\r\n", "DELETE /DT0001__.LOG HTTP/1.0\r\n\r\n",
          "PUT /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(raw_exchange(m.f.port(), request), "");
    }
    // A client that closes its end after the request line still gets its answer.
    const int fd = raw_connect(m.f.port());
    const std::string line = "GET /DT0002__.LOG HTTP/1.0\r\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, size_t(n));
    ::close(fd);
    ASSERT_GT(got.size(), 4096u);
    EXPECT_TRUE(got.substr(got.size() - 4096) ==
                std::string(m.recs[1].bytes.begin(), m.recs[1].bytes.end()));
}
