// Clients served side by side: connections that send nothing and clients that
// stop reading a long answer stay open while other clients come, ask and are
// answered whole. No UI tick is given, so no connection can time out: every
// answer below comes while the idle and stalled connections are still held.
// A retrieval that finds the station's retrieval pool in another answer's
// hands waits its turn and then comes out whole.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "common/byteorder.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

constexpr uint32_t kRecords = 2048; // 8 MiB in one data file: more than both sockets can hold
constexpr int kIdle = 12;

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A log stream of one data file of `records` records and one of a single
// record, their index files made as the writer leaves them.
std::string make_log_files(TArchiveFixture& a, uint32_t records) {
    std::vector<uint8_t> dt, di, mi(8);
    put_le32(mi.data(), 0);
    put_le32(mi.data() + 4, 2);
    std::vector<uint8_t> second_dt, second_di;
    for (uint32_t n = 1; n <= records + 1; ++n) {
        TTestRecord r;
        r.sequence = n;
        r.channel = "LOG";
        r.rate = 0;
        r.start = at(2008, 8, 3) + 60.0 * n;
        r.text = "line " + std::to_string(n) + "\r\n";
        const std::vector<uint8_t> rec = make_archive_record(r);
        uint8_t e[8];
        put_le32(e, uint32_t(r.start));
        put_le32(e + 4, uint32_t(r.start));
        std::vector<uint8_t>& d = n <= records ? dt : second_dt;
        std::vector<uint8_t>& i = n <= records ? di : second_di;
        d.insert(d.end(), rec.begin(), rec.end());
        i.insert(i.end(), e, e + 8);
        if (n == 1 || n == records + 1) {
            mi.insert(mi.end(), e, e + 4);
            mi.insert(mi.end(), 4, 0);
        }
    }
    write_bytes(a.data_dir() + "DT0001__.LOG", dt);
    write_bytes(a.index_dir() + "DI0001__.LOG", di);
    write_bytes(a.data_dir() + "DT0002__.LOG", second_dt);
    write_bytes(a.index_dir() + "DI0002__.LOG", second_di);
    write_bytes(a.index_dir() + "MI0001__.LOG", mi);
    return std::string(dt.begin(), dt.end());
}

// A client whose socket takes little: it sends its request and reads only
// when told to.
struct TStalledClient {
    int fd;
    explicit TStalledClient(uint16_t port) : fd(raw_connect(port, 2048)) {}
    ~TStalledClient() {
        if (fd >= 0) ::close(fd);
    }
    bool ask(const std::string& request) {
        return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    // Everything until the server closes.
    std::string read_all() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, size_t(n));
        return got;
    }
};

// The socket is still connected and the server has not closed it: nothing to
// read yet, no end, no error.
bool still_open(int fd) {
    char b;
    const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string body_of(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

} // namespace

TEST(ConcurrentClients, IdleAndStalledConnectionsDelayNoOtherClient) {
    TWebStationFixture f{kRecords};
    const std::string file = make_log_files(f.archive, kRecords);
    f.archive.start();
    f.start_web();
    f.build_map();
    ASSERT_EQ(run_curl({f.url("/retrieve.htm?REQ=DOWN&SEED=LOG&FILE=big")}).header("Location"),
              "/big");
    ASSERT_TRUE(f.trail.wait_for(704, "", f.trail.count(706))) << f.trail.text();

    // Connections that send nothing.
    const size_t connected = f.trail.count(706);
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(raw_connect(f.port()));
        ASSERT_GE(idle.back(), 0);
    }
    // Two clients that stop reading once their answer has begun: a data file,
    // and a download that holds the retrieval pool.
    TStalledClient data_reader(f.port()), download_reader(f.port());
    ASSERT_TRUE(data_reader.ask("GET /DT0001__.LOG HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(download_reader.ask("GET /big HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(f.trail.wait_for(706, "", connected + kIdle + 2)) << f.trail.text();
    std::string data_begun(64, 0), download_begun(64, 0);
    ASSERT_EQ(::recv(data_reader.fd, data_begun.data(), 64, MSG_WAITALL), 64);
    ASSERT_EQ(::recv(download_reader.fd, download_begun.data(), 64, MSG_WAITALL), 64);
    const size_t closed = f.trail.count(704);

    const std::vector<uint8_t> second = f.archive.data_file("DT0002__.LOG");
    ASSERT_EQ(second.size(), 4096u);
    // Meanwhile other clients ask and get whole answers, curl and plain.
    struct Case {
        const char* what;
        std::string path;
        std::string ends_with; // the answer's last bytes
    } cases[] = {
        {"the file listing", "/files.htm", "</PRE></BODY></HTML>\r\n"},
        {"a data file", "/DT0002__.LOG", std::string(second.end() - 64, second.end())},
        {"the day map", "/orvanta.xml?req=day&type=MSG", "</daymap>\r\n"},
        {"the naming form", "/naming.htm", "</BODY></HTML>\r\n"},
    };
    size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TCurlResult r = run_curl({f.url(c.path)});
        ASSERT_EQ(r.exit_code, 0) << r.error;
        EXPECT_TRUE(
            r.body.size() >= c.ends_with.size() &&
            r.body.compare(r.body.size() - c.ends_with.size(), std::string::npos, c.ends_with) == 0)
            << printable(r.body.substr(r.body.size() > 200 ? r.body.size() - 200 : 0));
        const std::string raw = raw_exchange(f.port(), "GET " + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(body_of(raw) == r.body) << raw.size();
        answered += 2;
    }
    // Every one of those connections was closed by the server after its answer,
    // and no other: the idle and stalled ones are all still open.
    ASSERT_TRUE(f.trail.wait_for(704, "", closed + answered)) << f.trail.text();
    EXPECT_EQ(f.trail.count(704), closed + answered) << f.trail.text();
    EXPECT_EQ(f.trail.count(711), 0u) << f.trail.text();
    for (int fd : idle)
        EXPECT_TRUE(still_open(fd));

    // A second download waits for the pool and, once the first is read, comes whole.
    const size_t before_waiting = f.trail.count(706);
    auto waiting = std::async(std::launch::async, [&] { return run_curl({f.url("/big")}); });
    ASSERT_TRUE(f.trail.wait_for(706, "", before_waiting + 1));
    const std::string download = body_of(download_begun + download_reader.read_all());
    const TCurlResult r = waiting.get();
    ASSERT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(std::strtoul(r.header("Content-Length").c_str(), nullptr, 10), (kRecords + 1) * 4096);
    EXPECT_EQ(r.body.size(), size_t(kRecords + 1) * 4096);
    EXPECT_TRUE(download == r.body) << download.size();
    // The stalled data file resumes where it stopped and ends whole.
    EXPECT_TRUE(body_of(data_begun + data_reader.read_all()) == file);
    for (int fd : idle)
        ::close(fd);
}
