// The data subscription server of a running station, driven by a client of
// this test's own (its packets framed here): registration at the three
// access levels, the eight report types in their layouts, the error replies,
// the bandwidth limit and the time-out of a silent client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libdss.h"
#include "lib610/libmsgs.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

// The 40-byte server block of token 4.
std::vector<uint8_t> dss_block(const std::array<const char*, 3>& passwords, uint32_t timeout,
                               uint32_t bandwidth, uint16_t memory_kib = 64) {
    std::vector<uint8_t> b(40, 0);
    for (size_t i = 0; i < 3; ++i) {
        b[8 * i] = uint8_t(std::strlen(passwords[i]));
        std::memcpy(b.data() + 8 * i + 1, passwords[i], std::strlen(passwords[i]));
    }
    put_be32(b.data() + 24, timeout);
    put_be32(b.data() + 28, bandwidth);
    b[32] = 4; // every verbose message
    put_be16(b.data() + 34, 0xFFFF);
    put_be16(b.data() + 36, memory_kib);
    return b;
}

// Puts the server block into the datalogger's token image (token 4 follows
// the version, the codes and the net server port).
void set_dss_tokens(Station& st, const std::vector<uint8_t>& block,
                    std::vector<uint8_t> more = {}) {
    std::vector<uint8_t> image = st.sim->token_image(0);
    ASSERT_EQ(image[13], 4);
    std::copy(block.begin(), block.end(), image.begin() + 14);
    image.insert(image.end(), more.begin(), more.end());
    if (image.size() % 2) image.push_back(0);
    st.sim->set_token_image(0, image);
}

struct Reply {
    uint8_t command = 0;
    uint16_t seq = 0, ack = 0;
    std::vector<uint8_t> data;
};

class Client {
  public:
    Client(Station&, uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Client() { ::close(fd_); }

    void send(uint8_t command, const std::vector<uint8_t>& body, bool bad_crc = false) {
        std::vector<uint8_t> p(12 + body.size());
        p[4] = command;
        p[5] = 2;
        put_be16(p.data() + 6, uint16_t(body.size()));
        put_be16(p.data() + 8, ++seq_);
        std::copy(body.begin(), body.end(), p.begin() + 12);
        put_be32(p.data(), compute_crc32(p.data() + 4, long(p.size() - 4)));
        if (bad_crc) p[0] ^= 1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        to.sin_port = htons(port_);
        ::sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Everything that arrived (the station answers on its thread at once).
    std::vector<Reply> take(int wait_ms = 0) {
        std::vector<Reply> out;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, out.empty() ? wait_ms : 0) > 0) {
            uint8_t b[600];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n < 12) break;
            EXPECT_EQ(be32(b), compute_crc32(b + 4, long(n - 4)));
            Reply r;
            r.command = b[4];
            r.seq = be16(b + 8);
            r.ack = be16(b + 10);
            r.data.assign(b + 12, b + 12 + std::min<size_t>(be16(b + 6), size_t(n) - 12));
            out.push_back(r);
        }
        return out;
    }
    // The reply to the last request.
    Reply request(uint8_t command, const std::vector<uint8_t>& body) {
        send(command, body);
        for (const Reply& r : take(2000))
            if (r.command != 253 && r.ack == seq_) return r;
        return {};
    }
    uint16_t last_seq() const { return seq_; }

  private:
    uint16_t port_;
    int fd_ = -1;
    uint16_t seq_ = 0;
};

std::vector<uint8_t> registration(const std::string& password, const std::string& name) {
    std::vector<uint8_t> b(8 + 250, 0);
    b[0] = uint8_t(password.size());
    std::memcpy(b.data() + 1, password.data(), password.size());
    b[8] = uint8_t(name.size());
    std::memcpy(b.data() + 9, name.data(), name.size());
    return b;
}

std::vector<uint8_t> add_report(uint16_t id, uint16_t order, uint32_t interval, uint8_t type,
                                uint8_t nodata, const char* station, const char* location,
                                const char* channel, uint8_t format, std::string detector = {},
                                uint32_t averaging = 0) {
    std::vector<uint8_t> b(14);
    put_be16(b.data(), id);
    put_be16(b.data() + 2, order);
    put_be32(b.data() + 4, interval);
    b[8] = type;
    b[9] = nodata;
    std::memcpy(b.data() + 10, station, 4);
    if (type == 1 || type == 4 || type == 5 || type == 7 || type == 8) {
        b.insert(b.end(), location, location + 2);
        b.insert(b.end(), channel, channel + 3);
        b.push_back(format);
    }
    if (type == 4) {
        b.push_back(uint8_t(detector.size()));
        b.insert(b.end(), detector.begin(), detector.end());
    }
    if (type == 7 || type == 8) {
        uint8_t a[4];
        put_be32(a, averaging);
        b.insert(b.end(), a, a + 4);
    }
    return b;
}

uint16_t error_of(const Reply& r) {
    return r.command == 254 && r.data.size() >= 2 ? be16(r.data.data()) : 0;
}

struct Entry {
    uint16_t id;
    bool no_data;
    std::vector<uint8_t> values;
};

// The entries of a data packet, along their offsets.
std::vector<Entry> entries_of(const Reply& r) {
    std::vector<Entry> v;
    size_t at = 0;
    for (int k = 0; k < 200 && at + 4 <= r.data.size(); ++k) {
        const uint16_t id = be16(r.data.data() + at);
        const uint16_t word = be16(r.data.data() + at + 2);
        const size_t next = word & 0x7FFF;
        const size_t end = next ? next : r.data.size();
        EXPECT_GT(end, at + 3);
        v.push_back(
            {id, (word & 0x8000) != 0,
             std::vector<uint8_t>(r.data.begin() + long(at + 4), r.data.begin() + long(end))});
        if (!next) break;
        at = next;
    }
    return v;
}

double be_double(const uint8_t* p) {
    const uint64_t u = uint64_t(be32(p)) << 32 | be32(p + 4);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

uint16_t dss_port(Station& st) {
    const std::string t = dss_status_text(st.ctx);
    const std::string head = "DSS Open on Port: ";
    return t.rfind(head, 0) == 0 ? uint16_t(std::stoi(t.substr(head.size()))) : 0;
}

} // namespace

TEST(DssServer, StationCodeOfSixBitCharacters) {
    EXPECT_EQ(dss_station_text(0x8000000A | 0), "0000A");
    // A negative word whose low 30 bits are 10: four characters 0, then A.
    EXPECT_EQ(dss_station_text(uint32_t(-0x40000000) | 10), "0000A");
}

// Registration at the three levels, the reports of every type in their
// layouts, listing, deleting, and a report that is sent once.
TEST(DssServer, ReportsOfEveryType) {
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [](TCreateParameters& p) { p.message_options = kMsgServices; });
    // The satellites' position for the GPS report.
    std::vector<uint8_t> gps(84, 0);
    gps[3] = 1; // on
    auto text = [&](size_t off, const std::string& t) {
        gps[off] = uint8_t(t.size());
        std::memcpy(gps.data() + off + 1, t.data(), t.size());
    };
    text(30, "3-D");
    text(36, "123.5M");
    text(48, "4530.0000N");
    text(62, "00730.0000E");
    st.sim->set_status_block(1, gps);
    // Threshold detector 1 on a second HHZ queue for the detection count.
    const std::vector<uint8_t> detector = {133, 20, 1, 255, 0, 1, 0x05, 0xF5, 0xE1, 0x00, 0x80,
                                           0,   0,  0, 0,   0, 0, 0,    2,    'T',  'H'};
    const uint32_t options = 0x40000000 | 0x1000;
    std::vector<uint8_t> queue = {128,
                                  18,
                                  '2',
                                  '0',
                                  'E',
                                  'H',
                                  'Z',
                                  30,
                                  0xE0,
                                  5,
                                  uint8_t(options >> 24),
                                  uint8_t(options >> 16),
                                  uint8_t(options >> 8),
                                  uint8_t(options),
                                  0,
                                  100};
    queue.insert(queue.end(), {1, 1, 0x01}); // detector 1 runs
    std::vector<uint8_t> more = detector;
    more.insert(more.end(), queue.begin(), queue.end());
    set_dss_tokens(st, dss_block({"TOP", "MID", "LOW"}, 60, 0), more);
    ASSERT_TRUE(st.run_to_running());
    const uint16_t port = dss_port(st);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(st.has_message(700, "on DSS port " + std::to_string(port)));
    // Each password registers (letter case aside); a wrong one does not.
    for (const char* pw : {"top", "MID", "Low"}) {
        Client c(st, port);
        EXPECT_EQ(c.request(243, registration(pw, pw)).command, 252) << pw;
    }
    {
        Client c(st, port);
        EXPECT_EQ(error_of(c.request(243, registration("NONE", "x"))), 4);
    }
    Client c(st, port);
    ASSERT_EQ(c.request(243, registration("LOW", "test client")).command, 252);
    // Registering again from the same place: acknowledged, still one client.
    ASSERT_EQ(c.request(243, registration("LOW", "test client")).command, 252);
    struct Add {
        uint16_t id;
        std::vector<uint8_t> body;
    };
    const Add adds[] = {
        {1, add_report(1, 0, 1, 1, 0, "DEMO", "00", "HHZ", 3)},
        {2, add_report(2, 0, 1, 2, 0, "DEMO", "", "", 0)},
        {3, add_report(3, 0, 1, 3, 0, "DEMO", "", "", 0)},
        {4, add_report(4, 0, 5, 4, 0, "DEMO", "20", "EHZ", 0, "th")},
        {5, add_report(5, 0, 5, 5, 0, "DEMO", "00", "HHZ", 0)},
        {6, add_report(6, 0, 1, 6, 0, "ANY ", "", "", 0)},
        {7, add_report(7, 0, 10, 7, 0, "DEMO", "00", "HHZ", 3, {}, 5)},
        {8, add_report(8, 0, 10, 8, 0, "DEMO", "00", "HHZ", 5, {}, 5)},
        {9, add_report(9, 0, 0, 6, 0, "DEMO", "", "", 0)}, // once
    };
    for (const Add& a : adds)
        EXPECT_EQ(c.request(240, a.body).command, 252) << a.id;
    EXPECT_EQ(dss_status_blocks(st.ctx), 2u); // the GPS report needs status block 1
    set_status_request(st.ctx, dss_status_blocks(st.ctx), 10);
    std::vector<Reply> data;
    for (int i = 0; i < 1400; ++i) {
        st.step();
        for (Reply& r : c.take())
            if (r.command == 253) data.push_back(r);
        if (i % 30 == 0) c.send(242, {}); // keep-alive
    }
    const auto truth = st.sim->truth();
    std::map<uint16_t, std::vector<Entry>> by_id;
    for (const Reply& r : data) {
        EXPECT_LE(r.data.size(), 512u);
        for (Entry& e : entries_of(r))
            by_id[e.id].push_back(e);
    }
    // 1: the time (since 1984) and the first sample of the latest second.
    ASSERT_GT(by_id[1].size(), 20u);
    for (const Entry& e : by_id[1]) {
        if (e.no_data) continue;
        ASSERT_EQ(e.values.size(), 12u);
        const double t = be_double(e.values.data()) - 504921600.0;
        EXPECT_EQ(int32_t(be32(e.values.data() + 8)), truth_of(truth, 1, 100, t, 1).at(0)) << t;
    }
    // 2: latitude, longitude and elevation as texts.
    ASSERT_FALSE(by_id[2].empty());
    const Entry& g = by_id[2].back();
    EXPECT_EQ(std::string(g.values.begin(), g.values.end()), "45.500000 7.500000   123.5  ");
    // 3: no dead channel.
    ASSERT_FALSE(by_id[3].empty());
    EXPECT_EQ(by_id[3].back().values, (std::vector<uint8_t>{0, 0, 0, 0}));
    // 4: the detections counted since the report before (the detector fires
    // every other minute); 5: the records since the report before.
    uint32_t detections = 0, records = 0;
    for (const Entry& e : by_id[4])
        detections += be32(e.values.data());
    for (const Entry& e : by_id[5])
        records += be32(e.values.data());
    EXPECT_GE(detections, 1u);
    EXPECT_GT(records, 5u);
    // 6: seconds since the datalogger's boot, growing by a second a report.
    ASSERT_GT(by_id[6].size(), 10u);
    EXPECT_NEAR(be_double(by_id[6][5].values.data()) - be_double(by_id[6][4].values.data()), 1.0,
                0.2);
    // 7 and 8: a 5-s window every 10 s: time, minimum, maximum, average; and
    // mean square, average.
    ASSERT_GE(by_id[7].size(), 2u);
    for (const Entry& e : by_id[7]) {
        ASSERT_EQ(e.values.size(), 20u);
        const double t = be_double(e.values.data()) - 504921600.0;
        const std::vector<int32_t> w = truth_of(truth, 1, 100, t, 500);
        ASSERT_EQ(w.size(), 500u);
        int64_t sum = 0;
        for (int32_t v : w)
            sum += v;
        EXPECT_EQ(int32_t(be32(e.values.data() + 8)), *std::min_element(w.begin(), w.end()));
        EXPECT_EQ(int32_t(be32(e.values.data() + 12)), *std::max_element(w.begin(), w.end()));
        EXPECT_EQ(int32_t(be32(e.values.data() + 16)), int32_t(std::nearbyint(sum / 500.0)));
    }
    ASSERT_GE(by_id[8].size(), 2u);
    for (const Entry& e : by_id[8]) {
        ASSERT_EQ(e.values.size(), 24u);
        const double t = be_double(e.values.data()) - 504921600.0;
        const std::vector<int32_t> w = truth_of(truth, 1, 100, t, 500);
        double squares = 0, sum = 0;
        for (int32_t v : w)
            squares += double(v) * v, sum += v;
        EXPECT_NEAR(be_double(e.values.data() + 8), squares / 500, squares / 500 * 1e-12);
        EXPECT_NEAR(be_double(e.values.data() + 16), sum / 500, 1e-6);
    }
    // The report of interval 0 came once and is gone.
    EXPECT_EQ(by_id[9].size(), 1u);
    Reply list = c.request(244, {});
    ASSERT_EQ(list.command, 255);
    EXPECT_EQ(be16(list.data.data()), 8);
    // Deleting two reports.
    EXPECT_EQ(c.request(241, {0, 2, 0, 1, 0, 2}).command, 252);
    list = c.request(244, {});
    EXPECT_EQ(be16(list.data.data()), 6);
    EXPECT_EQ(dss_status_blocks(st.ctx), 0u);
    // A damaged request gets no answer: the next answer is the one to the
    // request after it.
    c.send(244, {}, true);
    const uint16_t damaged = c.last_seq();
    c.send(244, {});
    std::vector<Reply> answers;
    while (std::none_of(answers.begin(), answers.end(),
                        [&](const Reply& r) { return r.ack == c.last_seq(); })) {
        const std::vector<Reply> got = c.take(2000);
        ASSERT_FALSE(got.empty());
        answers.insert(answers.end(), got.begin(), got.end());
    }
    for (const Reply& r : answers) {
        if (r.command != 253) {
            EXPECT_NE(r.ack, damaged);
        }
    }
}

// The error replies as one table.
TEST(DssServer, ErrorReplies) {
    v610sim::SimConfig cfg;
    Station st(cfg);
    // The middle level has no password: a client cannot get it with an empty one.
    set_dss_tokens(st, dss_block({"TOP", "", "LOW"}, 60, 0, 1));
    ASSERT_TRUE(st.run_to_running());
    const uint16_t port = dss_port(st);
    ASSERT_NE(port, 0);
    struct Case {
        const char* what;
        uint8_t command;
        std::vector<uint8_t> body;
        uint16_t error;
    };
    Client stranger(st, port);
    EXPECT_EQ(error_of(stranger.request(244, {})), 5); // not registered
    EXPECT_EQ(error_of(stranger.request(243, registration("", "empty"))), 4);
    Client c(st, port);
    ASSERT_EQ(c.request(243, registration("TOP", "errors")).command, 252);
    const Case cases[] = {
        {"another station", 240, add_report(1, 0, 1, 1, 0, "XXXX", "00", "HHZ", 3), 2},
        {"no such channel", 240, add_report(1, 0, 1, 1, 0, "DEMO", "00", "BHZ", 3), 2},
        {"no such detector", 240, add_report(1, 0, 1, 4, 0, "DEMO", "00", "HHZ", 0, "NONE"), 2},
        {"averaging longer than the interval", 240,
         add_report(1, 0, 5, 7, 0, "DEMO", "00", "HHZ", 3, {}, 10), 3},
        {"a format the type cannot have", 240, add_report(1, 0, 1, 1, 0, "DEMO", "00", "HHZ", 2),
         10},
        {"accepted", 240, add_report(1, 0, 1, 1, 0, "DEMO", "00", "HHZ", 3), 0},
        {"an id in use", 240, add_report(1, 0, 1, 3, 0, "DEMO", "", "", 0), 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Reply r = c.request(k.command, k.body);
        if (k.error)
            EXPECT_EQ(error_of(r), k.error);
        else
            EXPECT_EQ(r.command, 252);
    }
    // The server's memory (1 KiB) runs out.
    uint16_t error = 0;
    for (uint16_t id = 100; id < 140 && !error; ++id)
        error = error_of(c.request(240, add_report(id, 0, 1, 3, 0, "DEMO", "", "", 0)));
    EXPECT_EQ(error, 9);
}

// Over the bandwidth limit, a report is dropped each 10 s with 251; a client
// that sends nothing is removed after its time-out with error 1.
TEST(DssServer, BandwidthLimitAndTimeOut) {
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [](TCreateParameters& p) { p.message_options = kMsgServices; });
    set_dss_tokens(st, dss_block({"TOP", "MID", "LOW"}, 8, 40));
    ASSERT_TRUE(st.run_to_running());
    const uint16_t port = dss_port(st);
    ASSERT_NE(port, 0);
    Client busy(st, port), silent(st, port);
    ASSERT_EQ(busy.request(243, registration("LOW", "busy")).command, 252);
    ASSERT_EQ(silent.request(243, registration("TOP", "silent")).command, 252);
    // The list is kept by falling order key, a new report in front of those
    // of its own key: 2, 5, 3, 1, 4, 6.
    const uint16_t keys[] = {3, 9, 3, 1, 7, 0};
    for (uint16_t id = 1; id <= 6; ++id)
        ASSERT_EQ(
            busy.request(240, add_report(id, keys[id - 1], 1, 6, 0, "DEMO", "", "", 0)).command,
            252);
    std::vector<Reply> got_busy, got_silent;
    for (int i = 0; i < 250; ++i) {
        st.step();
        for (Reply& r : busy.take())
            got_busy.push_back(r);
        for (Reply& r : silent.take())
            got_silent.push_back(r);
        if (i % 30 == 0) busy.send(242, {});
    }
    std::vector<uint16_t> dropped;
    for (const Reply& r : got_busy)
        if (r.command == 251) {
            ASSERT_EQ(r.data.size(), 4u);
            EXPECT_EQ(be16(r.data.data() + 2), 2); // the bandwidth limit
            dropped.push_back(be16(r.data.data()));
        }
    // One report a window, the last in the list first.
    ASSERT_GE(dropped.size(), 2u);
    EXPECT_EQ(dropped[0], 6);
    EXPECT_EQ(dropped[1], 4);
    // The silent client: error 1, then it is gone.
    ASSERT_FALSE(got_silent.empty());
    EXPECT_EQ(error_of(got_silent.back()), 1);
    EXPECT_EQ(error_of(silent.request(244, {})), 5);
    EXPECT_TRUE(st.has_message(714, "Timeout on Client \"silent\""));
}
