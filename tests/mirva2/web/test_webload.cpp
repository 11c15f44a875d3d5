// One station's web server under load while the station archives: a hundred
// clients at once (half of them curl, half a plain socket client that asks
// again as soon as it has its answer), each issuing mixed requests (the file listing, a data
// file, HEAD, downloads by template name and by their own FILE name, the
// binary availability file, the day map, the stream map, records and token
// records) until the load time is over. Every answer must be whole and the
// same as the answer the idle server gave, no client may wait past curl's
// bound, and every record the station archived meanwhile must come back.
//
// The load lasts MIRVA2_WEB_LOAD_SECONDS (default 3).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

constexpr int kClients = 100;
constexpr uint32_t kLiveRecordLimit = 1500; // what the extra empty files hold
constexpr uint32_t kExtraEmptyFiles = 400;  // 4 records each
const char* kBound = "60";                  // seconds a client waits for one exchange

int load_seconds() {
    const char* s = std::getenv("MIRVA2_WEB_LOAD_SECONDS");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? v : 3;
}

// The header lines of the last answer without the ones that carry the time.
std::string timeless_headers(const TCurlResult& r) {
    const size_t at = r.headers.rfind("HTTP/");
    std::string out;
    for (size_t i = at == std::string::npos ? 0 : at; i < r.headers.size();) {
        size_t eol = r.headers.find('\n', i);
        if (eol == std::string::npos) eol = r.headers.size();
        const std::string line = r.headers.substr(i, eol + 1 - i);
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Expires: ", 0) != 0) out += line;
        i = eol + 1;
    }
    return out;
}

// The listing without the lines of the stream being archived.
std::string without_live_lines(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size();) {
        size_t eol = body.find('\n', i);
        if (eol == std::string::npos) eol = body.size();
        const std::string line = body.substr(i, eol + 1 - i);
        if (line.find("__.HHZ") == std::string::npos) out += line;
        i = eol + 1;
    }
    return out;
}

struct TRequestKind {
    const char* what;
    std::vector<std::string> args; // curl arguments before the URL
    std::string path;              // "%s" becomes the client's own name
    bool live = false;             // answers from the stream being archived
};

std::string expand(std::string path, const std::string& own) {
    const size_t at = path.find("%s");
    if (at != std::string::npos) path.replace(at, 2, own);
    return path;
}

// One exchange on a new connection, bounded as curl's --max-time bounds it.
// The exit code follows curl's: 0, 7 (no connection), 28 (time-out), 56.
TCurlResult raw_once(uint16_t port, const std::string& request, TCurlResult r) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{std::atoi(kBound), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        r.exit_code = errno == EINPROGRESS || errno == EAGAIN ? 28 : 7;
        ::close(fd);
        return r;
    }
    std::string answer;
    r.exit_code = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        r.exit_code = 56;
    char buf[65536];
    while (r.exit_code == 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            answer.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0)
            r.exit_code = errno == EAGAIN || errno == EWOULDBLOCK ? 28 : 56;
        else
            break;
    }
    ::close(fd);
    const size_t end = answer.find("\r\n\r\n");
    r.headers += answer.substr(0, end == std::string::npos ? answer.size() : end + 4);
    r.body = end == std::string::npos ? std::string() : answer.substr(end + 4);
    return r;
}

// A request as a plain client makes it, following one redirect as curl -L does.
TCurlResult raw_fetch(uint16_t port, const std::string& path, bool head) {
    const std::string method = head ? "HEAD " : "GET ";
    const std::string tail = " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    TCurlResult r = raw_once(port, method + path + tail, {});
    if (r.exit_code == 0 && r.status_line() == "HTTP/1.0 302 Found")
        r = raw_once(port, "GET " + r.header("Location") + tail, r);
    return r;
}

class TLiveStream {
  public:
    explicit TLiveStream(TArchiveFixture& a) : a_(a) {}
    // The stream's first record, after the library's resume query.
    void begin() {
        a_.query(stream_);
        send_next();
    }
    void send_next() {
        TTestRecord r;
        r.sequence = uint32_t(sent_.size() + 1);
        r.channel = "HHZ";
        r.rate = 100;
        r.start = at(2008, 8, 3, 10) + 10.0 * double(sent_.size());
        r.stream = 'H';
        r.first_sample = uint64_t(sent_.size()) * 1000;
        r.sample_count = 1000;
        std::vector<uint8_t> rec = make_archive_record(r);
        a_.send(stream_, lib610::TRecordAction::archive_new, rec, r.start);
        std::lock_guard<std::mutex> g(lock_);
        sent_.push_back(std::move(rec));
    }
    size_t count() const {
        std::lock_guard<std::mutex> g(lock_);
        return sent_.size();
    }
    // The error of a download body of this stream's records, or empty: a
    // download holds the records archived when it began, in order, renumbered.
    std::string check_download(const std::string& body, size_t at_least, bool whole) const {
        std::lock_guard<std::mutex> g(lock_);
        if (body.size() % 4096) return "a body of " + std::to_string(body.size()) + " bytes";
        const size_t n = body.size() / 4096;
        if (n < at_least || n > sent_.size() || (whole && n != sent_.size()))
            return std::to_string(n) + " records of " + std::to_string(sent_.size());
        for (size_t k = 0; k < n; ++k) {
            char seq[24];
            std::snprintf(seq, sizeof seq, "%06zu", k + 1);
            if (body.compare(k * 4096, 6, seq) != 0 ||
                body.compare(k * 4096 + 6, 4090, reinterpret_cast<const char*>(sent_[k].data()) + 6,
                             4090) != 0)
                return "record " + std::to_string(k) + " differs";
        }
        return {};
    }

  private:
    TArchiveFixture& a_;
    const TTestStream stream_{"", "HHZ", 255, 100};
    mutable std::mutex lock_;
    std::vector<std::vector<uint8_t>> sent_;
};

} // namespace

TEST(WebLoad, HundredClientsWhileTheStationArchives) {
    TWebStationFixture f;
    f.archive.make_empty_files(kExtraEmptyFiles, 13); // beyond the prepared archive's 12
    TTestArchive written;
    write_test_archive(f.archive, written);
    TLiveStream live(f.archive);
    live.begin();
    f.archive.flush();
    f.start_web();
    f.build_map();

    const std::vector<TRequestKind> kinds = {
        {"listing", {}, "/files.htm"},
        {"data file", {}, "/DT0001__.BHZ"},
        {"head", {"-I"}, "/DT0002__.BHZ"},
        {"download by template",
         {"-L"},
         "/retrieve.htm?REQ=DOWN&SEED=BHZ+00-BHN&BEG=2008/08/03&END=2008/08/03%2002:00:00"},
        {"download by own name",
         {"-L"},
         "/retrieve.htm?REQ=DOWN&SEED=BHZ&BEG=2008/08/03%2001:00:00&FILE=%s.mseed"},
        {"availability", {"-L"}, "/retrieve.htm?REQ=DATA&SEED=BHZ+00-BHN+LOG&FILE=DA_%s"},
        {"day map", {}, "/orvanta.xml?req=day&type=DAT"},
        {"stream map", {}, "/orvanta.xml?req=str&type=DAT&beg=2008-08-04&end=2008-08-09"},
        {"records",
         {},
         "/orvanta.xml?req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03P00&end=2008-08-05E23"},
        {"token records", {}, "/orvanta.xml?req=tok&stream=__.OCF&beg=2008-08-03D04&scan=24"},
        {"live download", {"-L"}, "/retrieve.htm?REQ=DOWN&SEED=HHZ&FILE=%s", true},
    };
    // Client kinds: 0 curl, 1 the plain socket client.
    auto fetch = [&](int client_kind, const TRequestKind& k, const std::string& own) {
        if (client_kind == 1)
            return raw_fetch(f.port(), expand(k.path, own),
                             std::find(k.args.begin(), k.args.end(), "-I") != k.args.end());
        std::vector<std::string> args = {"--max-time", kBound};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back(f.url(expand(k.path, own)));
        return run_curl(args);
    };

    // What the idle server answers, to each kind of client.
    std::vector<std::pair<std::string, std::string>> expected[2];
    for (int ck = 0; ck < 2; ++ck) {
        for (const TRequestKind& k : kinds) {
            const TCurlResult r = fetch(ck, k, "idle");
            ASSERT_EQ(r.exit_code, 0) << k.what << ": " << r.error;
            ASSERT_EQ(r.status_line(), "HTTP/1.0 200 OK") << k.what;
            expected[ck].push_back({timeless_headers(r),
                                    k.path == "/files.htm" ? without_live_lines(r.body) : r.body});
        }
        EXPECT_GT(expected[ck][1].second.size(), 0u);
        EXPECT_GT(expected[ck][3].second.size(), 4096u);
        EXPECT_GT(expected[ck][4].second.size(), 4096u);
    }
    EXPECT_EQ(expected[1][2].second, ""); // HEAD: the headers, no body
    for (size_t i = 0; i < kinds.size(); ++i)
        if (i != 2) {
            EXPECT_TRUE(expected[0][i].second == expected[1][i].second) << kinds[i].what;
        }

    // The station archives while the clients come: a record every 10 ms, and
    // the UI timer's tick (flush, connection time-out, data map) every 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(load_seconds());
    std::atomic<bool> load_over{false};
    std::thread acquisition([&] {
        while (!load_over && live.count() < kLiveRecordLimit) {
            live.send_next();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread ui([&] {
        while (!load_over) {
            f.archive.flush();
            run_web_timer(*f.web);
            step_data_map(*f.web);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::map<std::string, int> answered[2];
    auto fail = [&](const std::string& text) {
        std::lock_guard<std::mutex> g(failures_lock);
        failures.push_back(text);
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const int ck = c % 2;
            for (int n = 0; n == 0 || std::chrono::steady_clock::now() < deadline; ++n) {
                const size_t i = size_t(c + n) % kinds.size();
                const TRequestKind& k = kinds[i];
                const std::string own = "c" + std::to_string(c) + "_" + std::to_string(n);
                const size_t archived_before = live.count();
                const TCurlResult r = fetch(ck, k, own);
                const std::string where = std::string(k.what) + " of client " + own + ": ";
                if (r.exit_code != 0) {
                    fail(where + "exit " + std::to_string(r.exit_code) + " " + r.error);
                    continue;
                }
                const std::string headers = timeless_headers(r);
                if (k.live) {
                    const std::string length = r.header("Content-Length");
                    if (std::strtoul(length.c_str(), nullptr, 10) != r.body.size())
                        fail(where + "Content-Length " + length + " for " +
                             std::to_string(r.body.size()) + " bytes");
                    // Records archived before the request are at least those
                    // flushed then; the first is always there.
                    const std::string e = live.check_download(r.body, archived_before > 0, false);
                    if (!e.empty()) fail(where + e);
                } else {
                    const std::string body =
                        k.path == "/files.htm" ? without_live_lines(r.body) : r.body;
                    if (headers != expected[ck][i].first)
                        fail(where + "headers\n" + printable(headers));
                    if (body != expected[ck][i].second)
                        fail(where + "a body of " + std::to_string(body.size()) + " bytes for " +
                             std::to_string(expected[ck][i].second.size()));
                }
                std::lock_guard<std::mutex> g(failures_lock);
                ++answered[ck][k.what];
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    load_over = true;
    acquisition.join();
    ui.join();

    for (size_t i = 0; i < failures.size() && i < 20; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
    int total[2] = {0, 0};
    for (int ck = 0; ck < 2; ++ck)
        for (const auto& [what, n] : answered[ck])
            total[ck] += n;
    EXPECT_GE(total[0] + total[1], kClients) << "every client was answered at least once";
    std::printf("%d answers to curl, %d to plain clients, %zu records archived meanwhile\n",
                total[0], total[1], live.count());

    // Acquisition lost nothing: every record sent is archived and served.
    f.archive.flush();
    EXPECT_TRUE(f.archive.reports.empty()) << f.archive.reports.front();
    const TCurlResult all = run_curl({"-L", f.url("/retrieve.htm?REQ=DOWN&SEED=HHZ&FILE=all")});
    ASSERT_EQ(all.exit_code, 0) << all.error;
    EXPECT_EQ(live.check_download(all.body, live.count(), true), "");
    const TDecoded d = decode_records(all.body);
    EXPECT_TRUE(d.ok) << d.log;
    EXPECT_EQ(d.records.size(), live.count());
    // Stopped, the server has delivered every message it noted.
    f.stop_web();
    EXPECT_EQ(f.trail.count(711), 0u) << f.trail.text();
}
