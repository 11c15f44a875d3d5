// The device view's chain against Mirva2's own web server: a prepared archive
// served on a free port, the transfer client asking for the day map, the
// stream map of the picked day and the records of the picked hours, each
// step run by the deferred-action dispatcher; the plotted traces hold the
// samples libmseed reads from the archived records. Every reply of that run
// re-fed at chunk sizes from 1 to 1500 bytes gives the same results; an
// <error> reply and an abort end the chain with nothing left pending. A
// message with markup characters, escaped by the server, reads back whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <thread>

#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat.h"
#include "tessival/device/ovtstat_client.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"
#include "tests/tessival/device/replies.h"
#include "tests/tessival/mseed_ref.h"

using namespace tess;
using namespace tess::device;

namespace {

// A socket that plays recorded replies: open() queues the next one, the
// test's loop hands it on in chunks of a fixed size.
class TReplaySocket final : public TTransferSocket {
  public:
    std::deque<std::string> replies;
    std::string current;
    bool open_ = false, connected_ = false;
    std::vector<std::string> sent;
    void open(const std::string&, uint16_t) override {
        open_ = true;
        connected_ = false;
        current = replies.empty() ? std::string() : replies.front();
        if (!replies.empty()) replies.pop_front();
    }
    void send(const std::string& text) override { sent.push_back(text); }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
};

// What the chain produced, compared between runs.
struct TChainResult {
    std::vector<uint32_t> days;
    std::vector<std::string> rows; // name and its hours with data
    struct TTraceOut {
        std::string name;
        std::vector<uint32_t> samples;
        double start = 0, end = 0, rate = 0;
        int64_t points = 0;
        size_t marks = 0;
        bool operator==(const TTraceOut&) const = default;
    };
    std::vector<TTraceOut> traces;
    std::vector<std::string> trail; // the steps the dispatcher ran and the log
    bool operator==(const TChainResult&) const = default;
};

// The plots' side of a device view as the test plays it: the day chosen
// from the day map, the stream map's rows, the hours picked, each trace read
// in turn as its transfer completes.
struct TDeviceView {
    TViewerGlobals g;
    TTransferClient* client = nullptr;
    TDataSelection sel;
    TChainResult out;
    uint32_t day = pack_date(2008, 8, 3);
    // Stream name -> hours to pick on that day.
    std::map<std::string, std::vector<int>> picks{{"BHZ", {0, 1}}, {"00-BHN", {0}}};
    size_t next_trace = 0;
    std::function<void(const std::string&)> on_step;

    TDeviceView() {
        g.device_mode = true;
        g.on_log_line = [this](const std::string& l) { out.trail.push_back("log " + l); };
        g.views.start_transfer = [this](int kind, int flag, const std::string& text) {
            client->start_transfer(kind, flag != 0, text);
        };
        g.views.select_day = [this](int, TViewKind kind) { select_day(kind); };
        g.views.select_hours = [this](int flag) { select_hours(flag); };
        g.views.open_plot_window = [this] { open_plot_window(); };
        // A trace's reading starts its own chain of record runs.
        g.start_transfer = [this](int kind, const std::string& caption) {
            client->start_transfer(kind, true, caption);
        };
    }
    void step(const std::string& s) {
        out.trail.push_back(s);
        if (on_step) on_step(s);
    }

    void start() {
        g.deferred_kind = 0;
        step("day map");
        client->start_transfer(1, true, "Reading Day List");
    }
    void select_day(TViewKind) {
        step("select_day");
        out.days = g.device_day_maps[0].days;
        sel = TDataSelection{};
        for (uint32_t d : out.days) {
            TDayEntry e;
            e.date = {uint16_t(packed_year(d)), uint8_t(packed_month(d)), uint8_t(packed_day(d))};
            e.selected = d == day;
            sel.days.push_back(e);
        }
        sel.days_selected = 1;
        g.selection = &sel;
        client->start_transfer(2, true, "Reading Stream/Hour List");
    }
    void select_hours(int flag) {
        step("select_hours " + std::to_string(flag));
        for (TStreamRow* r : sel.row_table) {
            std::string s = r->name + ":";
            for (int h = 0; h < 24; ++h)
                if (r->days[0].hours[size_t(h)].has_data) s += " " + std::to_string(h);
            out.rows.push_back(s);
        }
        for (TStreamRow* r : sel.row_table) {
            const auto p = picks.find(r->name);
            if (p == picks.end()) continue;
            auto t = std::make_unique<TTrace>();
            t->row = r;
            t->first_day = 0;
            t->first_hour = p->second.front();
            t->hour_count = p->second.back() - p->second.front() + 1;
            for (int h : p->second)
                r->days[0].hours[size_t(h)].selected = 1;
            sel.traces.push_back(std::move(t));
        }
        next_trace = 0;
        read_next();
    }
    void read_next() {
        sel.current_trace = sel.traces[next_trace++].get();
        read_waveform_data(g);
    }
    void open_plot_window() {
        step("trace read");
        finish_trace(g);
        const TTrace& t = *sel.current_trace;
        TChainResult::TTraceOut o;
        o.name = t.row->name;
        o.samples.assign(t.samples.begin(), t.samples.begin() + t.sample_count);
        o.start = t.start_time;
        o.end = t.end_time;
        o.rate = t.sample_rate;
        o.points = t.points;
        o.marks = t.marks.size();
        out.traces.push_back(std::move(o));
        if (next_trace < sel.traces.size()) read_next();
    }
};

// Runs the dispatcher and the replay socket until the chain rests.
// `abort_at` is asked before each dispatcher step and after each chunk; on
// true the transfer window's Abort is pressed.
struct TAbortPoint {
    TDeferredCode pending = TDeferredCode::None; // before this action runs
    size_t reply = 0, byte = 0;                  // or inside this reply (byte > 0)
};

void run_replay(TDeviceView& v, TReplaySocket& s, size_t chunk,
                const TAbortPoint* abort = nullptr) {
    size_t fed = 0, reply = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        if (v.g.deferred_pending) {
            if (abort && abort->pending != TDeferredCode::None &&
                v.g.deferred_code == abort->pending) {
                v.client->abort();
                continue;
            }
            run_deferred_action(v.g);
            continue;
        }
        if (!s.open_) return;
        if (!s.connected_) {
            s.connected_ = true;
            fed = 0;
            ++reply;
            v.client->on_connect();
            continue;
        }
        if (s.current.empty()) {
            s.open_ = false;
            v.client->on_closed();
            continue;
        }
        const size_t n = std::min(chunk, s.current.size());
        const std::string part = s.current.substr(0, n);
        s.current.erase(0, n);
        v.client->on_data(reinterpret_cast<const uint8_t*>(part.data()), part.size());
        fed += n;
        if (abort && abort->byte && reply == abort->reply + 1 && fed >= abort->byte &&
            !v.g.abort_flag)
            v.client->abort();
    }
    FAIL() << "the chain did not rest";
}

std::vector<int32_t> values(const std::vector<uint32_t>& words) {
    std::vector<int32_t> v;
    for (uint32_t w : words)
        if (!is_gap_word(w)) v.push_back(sample_value(w));
    return v;
}

struct TLive {
    TWebStationFixture web;
    TTestArchive archive;
    TLive() {
        write_test_archive(web.archive, archive);
        web.start_web();
        web.build_map();
    }
    ~TLive() { web.stop_web(); }
    TRetrievalStation station() const {
        TRetrievalStation s;
        s.name = "STA_1";
        s.limit = 14;
        s.crell = "http://127.0.0.1:" + std::to_string(web.port());
        return s;
    }
};

// The live run: the chain against the server, with its replies recorded.
TChainResult live_run(TLive& live, std::vector<std::string>& replies,
                      std::vector<std::string>* requests = nullptr) {
    TDeviceView v;
    TRetrievalStation st = live.station();
    v.g.current_device_station = &st;
    auto sock = std::make_unique<TPosixTransferSocket>();
    TPosixTransferSocket* raw = sock.get();
    TTransferClient client(v.g, std::move(sock));
    raw->attach(&client);
    client.record_replies(true);
    v.client = &client;
    if (requests)
        client.view.status = [&](const std::string& st) {
            if (st == "Connected") requests->push_back(client.request());
        };
    v.start();
    EXPECT_TRUE(run_transfers(v.g, *raw));
    replies = client.replies();
    return v.out;
}

} // namespace

TEST(DeviceChain, PlotsTheHoursOfAMirva2ArchiveAsLibmseedReadsThem) {
    TLive live;
    std::vector<std::string> replies;
    const TChainResult r = live_run(live, replies);

    EXPECT_EQ(r.days, (std::vector<uint32_t>{pack_date(2008, 7, 20), pack_date(2008, 8, 3),
                                             pack_date(2008, 8, 4), pack_date(2008, 8, 5),
                                             pack_date(2008, 8, 9), pack_date(2008, 9, 1)}));
    // The streams with data records on 2008-08-03 and their hours.
    EXPECT_NE(std::find(r.rows.begin(), r.rows.end(), "BHZ: 0 1 2 5"), r.rows.end())
        << testing::PrintToString(r.rows);
    EXPECT_NE(std::find(r.rows.begin(), r.rows.end(), "00-BHN: 0"), r.rows.end())
        << testing::PrintToString(r.rows);
    const std::vector<std::string> steps(r.trail.begin(), r.trail.end());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "trace read"), 2);
    ASSERT_EQ(r.traces.size(), 2u);

    // BHZ, hours 00 and 01: the samples of every archived record that starts
    // in them, in order, as libmseed decodes them.
    std::vector<int32_t> truth;
    double first = 1e30;
    for (const TArchivedRecord& a : live.archive.of("__.BHZ")) {
        if (a.start < at(2008, 8, 3, 0) || a.start >= at(2008, 8, 3, 2)) continue;
        const auto s = tesstest::unpack_samples(a.bytes);
        truth.insert(truth.end(), s.begin(), s.end());
        first = std::min(first, double(a.start));
    }
    ASSERT_EQ(truth.size(), 5000u);
    const auto& bhz = r.traces[0].name == "BHZ" ? r.traces[0] : r.traces[1];
    EXPECT_EQ(values(bhz.samples), truth);
    EXPECT_EQ(bhz.points, 5000);
    EXPECT_DOUBLE_EQ(bhz.rate, 100.0);
    EXPECT_NEAR(bhz.start, first, 1e-6);
    EXPECT_TRUE(tesstest::take_mseed_log().empty());
}

TEST(DeviceChain, RequestsOfTheChainNameTheStationsHoursAndStreams) {
    TLive live;
    std::vector<std::string> replies, requests;
    live_run(live, replies, &requests);
    // One request per reply: day map, stream map, then one record run per trace.
    ASSERT_EQ(replies.size(), 4u);
    const std::string bhn = "GET /orvanta.xml?req=seed&type=data&stream=00.BHN"
                            "&beg=2008-08-03P00&end=2008-08-03E00 HTTP/1.0\r\n\r\n";
    const std::string bhz = "GET /orvanta.xml?req=seed&type=data&stream=__.BHZ"
                            "&beg=2008-08-03P00&end=2008-08-03E01 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "GET /orvanta.xml?req=day&type=data&limit=14 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /orvanta.xml?req=str&type=data&beg=2008-08-03&end=2008-08-03 "
                           "HTTP/1.0\r\n\r\n");
    EXPECT_TRUE((requests[2] == bhz && requests[3] == bhn) ||
                (requests[2] == bhn && requests[3] == bhz))
        << requests[2] << requests[3];
    for (const std::string& rep : replies)
        EXPECT_EQ(rep.rfind("HTTP/1.0 200", 0), 0u) << rep.substr(0, 60);
    EXPECT_NE(replies[0].find("<daymap>"), std::string::npos);
    EXPECT_NE(replies[1].find("<streammap>"), std::string::npos);
}

TEST(DeviceChain, EveryReplyReFedInChunksOfAnySizeGivesTheSameResults) {
    TLive live;
    std::vector<std::string> replies;
    const TChainResult want = live_run(live, replies);
    ASSERT_EQ(want.traces.size(), 2u);
    if (const char* dir = std::getenv("V610_DEVICE_CHAIN_SEEDS")) {
        // The fuzz target's seed: these replies, split at "@@" lines.
        std::string seed(1, char(40));
        for (size_t k = 0; k < replies.size(); ++k)
            seed += (k ? "\n@@\n" : "") + replies[k];
        std::ofstream(std::string(dir) + "/live_chain", std::ios::binary) << seed;
    }
    const size_t chunks[] = {1, 2, 3, 7, 63, 64, 65, 500, 511, 512, 513, 1000, 1499, 1500};
    for (size_t chunk : chunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TDeviceView v;
        TRetrievalStation st = live.station();
        v.g.current_device_station = &st;
        auto sock = std::make_unique<TReplaySocket>();
        TReplaySocket* raw = sock.get();
        raw->replies.assign(replies.begin(), replies.end());
        TTransferClient client(v.g, std::move(sock));
        v.client = &client;
        v.start();
        run_replay(v, *raw, chunk);
        EXPECT_TRUE(v.out == want);
        EXPECT_EQ(v.out.trail, want.trail);
    }
}

TEST(DeviceChain, AnErrorReplyEndsTheChainWithItsLine) {
    TWebStationFixture web;
    TTestArchive archive;
    write_test_archive(web.archive, archive);
    web.start_web(); // the map is not built yet: the server says so
    TDeviceView v;
    TRetrievalStation st;
    st.name = "STA_1";
    st.crell = "http://127.0.0.1:" + std::to_string(web.port());
    v.g.current_device_station = &st;
    auto sock = std::make_unique<TPosixTransferSocket>();
    TPosixTransferSocket* raw = sock.get();
    TTransferClient client(v.g, std::move(sock));
    raw->attach(&client);
    v.client = &client;
    v.start();
    EXPECT_TRUE(run_transfers(v.g, *raw));
    web.stop_web();
    EXPECT_EQ(v.out.trail,
              (std::vector<std::string>{"day map", "log ERROR: Data mapping not yet complete"}));
    EXPECT_TRUE(v.g.abort_flag);
    EXPECT_FALSE(v.g.deferred_pending);
    EXPECT_TRUE(v.g.device_day_maps[0].days.empty());
}

TEST(DeviceChain, AbortAnywhereInTheChainLeavesNothingPending) {
    TLive live;
    std::vector<std::string> replies;
    const TChainResult full = live_run(live, replies);
    struct Case {
        const char* what;
        TAbortPoint at;
    } cases[] = {
        {"inside the day map", {TDeferredCode::None, 0, 40}},
        {"before the day selection", {TDeferredCode::SelectDay, 0, 0}},
        {"inside the stream map", {TDeferredCode::None, 1, 100}},
        {"before the hour selection", {TDeferredCode::SelectHours, 0, 0}},
        {"inside the first record run", {TDeferredCode::None, 2, 5000}},
        {"between the two traces", {TDeferredCode::ShowData, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDeviceView v;
        TRetrievalStation st = live.station();
        v.g.current_device_station = &st;
        auto sock = std::make_unique<TReplaySocket>();
        TReplaySocket* raw = sock.get();
        raw->replies.assign(replies.begin(), replies.end());
        TTransferClient client(v.g, std::move(sock));
        v.client = &client;
        bool hidden = false;
        client.view.hide = [&] { hidden = true; };
        v.start();
        run_replay(v, *raw, 700, &c.at);
        EXPECT_TRUE(v.g.abort_flag);
        EXPECT_TRUE(v.g.retrieval_cancelled);
        EXPECT_FALSE(v.g.deferred_pending);
        EXPECT_FALSE(raw->is_open());
        EXPECT_TRUE(hidden);
        EXPECT_LT(v.out.traces.size(), full.traces.size());
    }
}

TEST(DeviceChain, ARefusedConnectionIsReportedAndStopsTheChain) {
    // A port nothing listens on: bind one, note it, close it.
    int port = 0;
    {
        platform::Fd l = platform::tcp_listen(platform::SockAddr{htonl(0x7F000001), 0});
        port = platform::local_address(l).port;
    }
    TDeviceView v;
    TRetrievalStation st;
    st.name = "STA_1";
    st.crell = "http://127.0.0.1:" + std::to_string(port);
    v.g.current_device_station = &st;
    auto sock = std::make_unique<TPosixTransferSocket>();
    TPosixTransferSocket* raw = sock.get();
    TTransferClient client(v.g, std::move(sock));
    raw->attach(&client);
    v.client = &client;
    std::string status;
    client.view.status = [&](const std::string& s) { status = s; };
    v.start();
    EXPECT_TRUE(run_transfers(v.g, *raw));
    EXPECT_EQ(status, "Connection Refused");
    EXPECT_EQ(v.out.trail,
              (std::vector<std::string>{"day map", "log Transfer failed: Connection Refused"}));
    EXPECT_TRUE(v.g.retrieval_cancelled);
    EXPECT_FALSE(v.g.deferred_pending);
}

// The socket reads what is waiting in as few reads as it can and hands it on
// in chunks; a record handler that closes the connection (or closes it and
// opens another) in the middle of such a batch gets none of the batch's later
// chunks. The whole reply is waiting before the first read, so one read
// fetches it all.
// A message holding markup characters: Mirva2's server escapes them in its
// log listing, and the device client's reader gives the text back whole.
TEST(DeviceChain, AMessageWithMarkupCharactersReadsBackAsWritten) {
    const std::string text = "Fuse & relay <K3> \"open\" 'now'";
    TWebStationFixture web;
    web.archive.make_empty_files(12);
    web.archive.start();
    const TTestStream log{"", "LOG", 255, 0, lib610::TRecordKind::message};
    TTestRecord r;
    r.sequence = 101;
    r.channel = "LOG";
    r.rate = 0;
    r.start = at(2008, 8, 3, 0, 0, 7);
    r.text = text + "\r\n";
    web.archive.query(log);
    web.archive.send(log, lib610::TRecordAction::archive_new, make_archive_record(r), r.start);
    web.archive.flush();
    web.start_web();
    web.build_map();
    const std::string reply =
        raw_exchange(web.port(), log_request(2, pack_date(2008, 8, 3), pack_date(2008, 8, 3)));
    web.stop_web();
    // Escaped on the wire, so the test reads what the reader decodes.
    EXPECT_NE(reply.find("&amp;"), std::string::npos) << reply;
    std::vector<std::string> lines;
    TMapTarget t;
    t.view_kind = 2;
    t.log_line = [&](const std::string& l) { lines.push_back(l); };
    TMapReader reader(t);
    reader.feed(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    ASSERT_EQ(lines.size(), 1u) << reply;
    EXPECT_TRUE(lines[0].ends_with(text)) << lines[0];
}

TEST(TransferSocket, AHandlerThatClosesGetsNoMoreOfTheBatch) {
    std::string reply = http_head("200 OK", {"Content-Length: 20480"});
    for (int k = 0; k < 40; ++k)
        reply += mseed_like_record(512, 9, uint8_t(k));
    const size_t head = reply.size() - 40 * 512;
    struct Case {
        const char* what;
        bool reopen;
    } cases[] = {{"close", false}, {"close and open another connection", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Fd listener = platform::tcp_listen(platform::SockAddr{htonl(0x7F000001), 0});
        ASSERT_TRUE(listener.valid());
        const uint16_t port = platform::local_address(listener).port;
        // The peer: one connection, the whole reply, then its end.
        std::jthread peer([&] {
            if (!platform::wait_readable(listener.get(), 20000)) return;
            platform::Fd conn = platform::tcp_accept(listener);
            if (!conn.valid()) return;
            ::fcntl(conn.get(), F_SETFL, ::fcntl(conn.get(), F_GETFL) & ~O_NONBLOCK);
            for (size_t at = 0; at < reply.size();) {
                const ssize_t n =
                    ::send(conn.get(), reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += size_t(n);
            }
        });
        TViewerGlobals g;
        auto sock = std::make_unique<TPosixTransferSocket>();
        TPosixTransferSocket* raw = sock.get();
        TTransferClient client(g, std::move(sock));
        raw->attach(&client);
        client.record_replies(true);
        client.callers.download_url = [&] { return "http://127.0.0.1:" + std::to_string(port); };
        client.callers.download_request = [] { return std::string("GET /a.msd HTTP/1.0\r\n\r\n"); };
        size_t records = 0, bytes_at_close = 0;
        client.callers.write_download_record = [&](const uint8_t*, size_t) {
            if (++records != 3) return;
            bytes_at_close = client.replies().back().size();
            raw->close();
            if (c.reopen) raw->open("127.0.0.1", port);
        };
        client.start_transfer(15, true, "Downloading");
        ASSERT_GE(raw->fd(), 0);
        // Readable once the whole reply waits (or the peer is gone).
        const int whole = int(reply.size());
        ASSERT_EQ(setsockopt(raw->fd(), SOL_SOCKET, SO_RCVLOWAT, &whole, sizeof whole), 0);
        pollfd p{raw->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        const int one = 1;
        setsockopt(raw->fd(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        raw->ready();
        peer.join();

        // The chunk that held the third record was the last one handed on,
        // and only the records it completed were taken.
        ASSERT_EQ(client.replies().size(), 1u);
        EXPECT_EQ(client.replies().back().size(), bytes_at_close);
        EXPECT_GT(reply.size(), bytes_at_close + 1500);
        EXPECT_EQ(records, (bytes_at_close - head) / 512);
        EXPECT_EQ(raw->is_open(), c.reopen);
    }
}
