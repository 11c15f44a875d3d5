// Requests and replies against the simulated server on loopback: the bytes
// the server recorded, the stations parsed from every way of sending a reply,
// and the outcome of every failure (the time-out on a fake clock).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "configserver/cfgserv.h"
#include "configserver/cshandover.h"
#include "configserver/csxfer.h"
#include "platform/msgbox.h"
#include "tests/configserver/cs_fixture.h"

using csxfer::TStationNode;

namespace {

TEST(CsRequests, BytesTheServerRecorded) {
    TempHome h;
    platform::MessageCapture msgs;
    // One server records the requests of all cases, and each case sends exactly one, so request i
    // belongs to case i.
    csrvsim::Server srv(fixture_stations(), {});
    ASSERT_TRUE(srv.start());

    // The id is cut at both ends for the request: "NET-ABCDEFG" loses the part up to the dash and
    // keeps five characters, "ABCDE".
    csxfer::TConfigServerStation by_dp;
    by_dp.data_ports[0].station_id = "NET-ABCDEFG";
    // Without any data port id the request goes by the tag, under /config/get/tagid/.
    csxfer::TConfigServerStation by_tag;
    by_tag.tag_id = "T123";
    // Only the second data port has an id here, so that one is used. After the dash exactly five
    // characters remain: A, blank, B, CR and LF, and the line end must not reach the request as it
    // is.
    csxfer::TConfigServerStation hostile;
    hostile.data_ports[1].station_id = "N-A B\r\n";

    struct Case {
        std::string name;
        std::string id; // empty: the list
        int realm_button;
        std::string realm_edit;
        std::string user, password;
        std::string expected;
    };
    const std::string row = cshandover::request_id(by_dp);
    const std::string tag = cshandover::request_id(by_tag);
    // Button 0 sends no realm, 1 and 2 send the fixed words, and 3 sends the edit's text. Blanks,
    // colons and line ends are percent-escaped, so "x\r\nHost: y" stays inside the request line
    // instead of starting a header of its own.
    const std::vector<Case> cases = {
        {"list", "", 0, "", "", "", "GET /overview/list/all HTTP/1.0\r\n\r\n"},
        {"row by DP1 id", row, 0, "", "", "", "GET /config/get/station/ABCDE HTTP/1.0\r\n\r\n"},
        {"row by tag", tag, 0, "", "", "", "GET /config/get/tagid/T123 HTTP/1.0\r\n\r\n"},
        {"local", row, 1, "", "", "", "GET /config/get/station/ABCDE?realm=Local HTTP/1.0\r\n\r\n"},
        {"internet", row, 2, "", "", "",
         "GET /config/get/station/ABCDE?realm=Internet HTTP/1.0\r\n\r\n"},
        {"my realm", row, 3, "my realm", "", "",
         "GET /config/get/station/ABCDE?realm=my%20realm HTTP/1.0\r\n\r\n"},
        {"realm with a line end", row, 3, "x\r\nHost: y", "", "",
         "GET /config/get/station/ABCDE?realm=x%0D%0AHost%3A%20y HTTP/1.0\r\n\r\n"},
        {"id with a line end", cshandover::request_id(hostile), 0, "", "", "",
         "GET /config/get/station/A%20B%0D%0A HTTP/1.0\r\n\r\n"},
        {"credentials", "", 0, "", "Aladdin", "open sesame",
         "GET /overview/list/all HTTP/1.0\r\nAuthorization: Basic "
         "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"user alone", "", 0, "", "ann", "",
         "GET /overview/list/all HTTP/1.0\r\nAuthorization: Basic YW5uOg==\r\n\r\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The credentials go through the stored list, as the window's would.
        cfgserv::TConfigServers servers(h.dir());
        cfgserv::TServerDialogView v;
        servers.fill_server_dialog();
        servers.svr_box_change(srv.url());
        // The list outlives each case, so the first case adds the server and the later ones update
        // that same entry with their own credentials.
        if (servers.read_list().empty())
            ASSERT_TRUE(servers.add(srv.url(), c.user, c.password, v));
        else
            ASSERT_TRUE(servers.update(srv.url(), c.user, c.password, v));
        // Accepting writes the choice, and loading reads it back, so the credentials sent below
        // come from the file.
        servers.accept();
        servers.load_active_server();

        RecordedTransfer x;
        TStationNode target;
        // A list request takes no node; a request for one station passes the node its details go
        // into, which therefore has to live until the run is over.
        ASSERT_TRUE(x.t.start(servers.current().text, servers.current().credentials, c.id,
                              cshandover::realm_text(c.realm_button, c.realm_edit),
                              c.id.empty() ? nullptr : &target));
        x.run();
        // The server records on its own side of the connection, so the test waits for the count
        // before it reads entry i.
        ASSERT_TRUE(srv.wait_requests(i + 1, 5000));
        EXPECT_EQ(srv.requests()[i], c.expected);
    }
    // The password is in no status text and no message.
    EXPECT_TRUE(msgs.texts().empty());
}

struct ParsedReply {
    std::string name;
    csrvsim::Options opt;
};

TEST(CsParser, EveryWayOfSendingGivesTheFixturesStations) {
    const auto stations = fixture_stations();
    ASSERT_EQ(stations.size(), 3u);
    // Worked out from the fixture and not from a reply, so every way of sending is held to the
    // same result.
    std::vector<TStationNode> expected;
    for (const auto& s : stations)
        expected.push_back(expected_node(s));
    // The fixture's edge cases, as the parser must keep them.
    EXPECT_EQ(expected[2].station.description, "Hilltop");
    EXPECT_EQ(expected[2].station.interfaces[2].web_port, 0);

    // Each variant changes only how the reply is cut up or how its header ends; the stations sent
    // are the same.
    csrvsim::Options byte, pause, lf, whole;
    byte.byte_per_write = true;
    pause.pause_mid_tag = true;
    lf.lf_header = true;
    for (const ParsedReply& c :
         {ParsedReply{"whole", whole}, ParsedReply{"a byte a write", byte},
          ParsedReply{"paused mid-tag", pause}, ParsedReply{"four LF end the header", lf}}) {
        SCOPED_TRACE(c.name);
        csrvsim::Server srv(stations, c.opt);
        ASSERT_TRUE(srv.start());
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start(srv.url(), "", "", ""));
        x.run();
        EXPECT_EQ(x.last(), "Done");
        // The list is reported once, however many pieces the reply came in.
        EXPECT_EQ(x.lists, 1);
        ASSERT_EQ(x.t.stations().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(x.t.stations()[i], expected[i]) << "station " << i;

        // The same reply split at every byte parses the same.
        if (c.name == "whole") {
            const std::string reply = srv.reply_for("GET /overview/list/all HTTP/1.0\r\n\r\n");
            // The cut moves on by 7 bytes (0, 7, 14 and so on); the first round feeds an empty
            // piece, which must do no harm.
            for (size_t cut = 0; cut < reply.size(); cut += 7) {
                // A new parser for each cut, so nothing carries over from the round before.
                csxfer::TReplyParser p;
                p.reset(false, nullptr);
                p.feed(reply.data(), cut);
                p.feed(reply.data() + cut, reply.size() - cut);
                ASSERT_EQ(p.stations().size(), expected.size());
                EXPECT_EQ(p.stations()[0], expected[0]) << cut;
            }
        }
    }
}

TEST(CsParser, DetailsFillTheClickedNodeAndLongTextsStop) {
    const auto stations = fixture_stations();
    csrvsim::Options opt;
    // Makes the server send an overlong attribute, which the last checks of this test look for at
    // the end of the list.
    opt.long_texts = true;
    csrvsim::Server srv(stations, opt);
    ASSERT_TRUE(srv.start());
    RecordedTransfer x;
    TStationNode node;
    node.station.tag_id = "T500";
    ASSERT_TRUE(x.t.start(srv.url(), "", "ABCDE", "", &node));
    x.run();
    EXPECT_EQ(x.last(), "Done");
    EXPECT_EQ(x.details, 1);
    EXPECT_TRUE(x.t.stations().empty()); // a details request makes no node
    // Read from the caller's own node: the transfer fills the one passed to start().
    EXPECT_EQ(node.station.interfaces[2].ip_address, "192.168.7.20");
    EXPECT_EQ(node.station.data_ports[1].address.web_port, 5382);
    // The 300-character name and text stop at 250 characters.
    const auto& last = node.station_attributes.back();
    // The two limits differ by one: the name keeps 249 characters and the value 250.
    EXPECT_EQ(last.name.size(), 249u);
    EXPECT_EQ(last.value, std::string(250, 'x'));
}

struct Outcome {
    std::string name;
    std::string status;
    std::string message; // the modal text, empty for none
    size_t stations;     // left in the list
};

TEST(CsOutcomes, StatusAndModalTexts) {
    const auto stations = fixture_stations();
    // Builds the options inside a table row: the row's lambda sets the few fields that matter and
    // the rest keep their defaults.
    auto options = [](auto set) {
        csrvsim::Options o;
        set(o);
        return o;
    };
    struct Case {
        Outcome want;
        csrvsim::Options opt;
        std::string credentials;
    };
    // The two "ops" rows differ only in the credentials sent, and the message follows them: it
    // calls them invalid when some were sent and asks for them when none were.
    const std::vector<Case> cases = {
        {{"reset", "Connection Reset", "", 0}, options([](auto& o) { o.reset = true; }), ""},
        {{"401 with credentials", "Authentication Error",
          "Invalid ConfigServer Username or Password", 0},
         options([](auto& o) { o.user = "ops"; }),
         "b3BzOndyb25n"},
        {{"401 without credentials", "Authentication Error",
          "ConfigServer Requires Username and Password", 0},
         options([](auto& o) { o.user = "ops"; }),
         ""},
        {{"401 by its code alone", "Authentication Error",
          "ConfigServer Requires Username and Password", 0},
         options([](auto& o) {
             // With another reason phrase the outcome must stay the same, so it rests on the
             // status code.
             o.always_401 = true;
             o.reason_401 = "Denied";
         }),
         ""},
        {{"401 carrying stations", "Done", "", 3},
         options([](auto& o) {
             // Stations in the body outweigh the refusal: the list is delivered, the status is
             // "Done" and no message appears.
             o.always_401 = true;
             o.stations_with_401 = true;
         }),
         ""},
        {{"no stations", "No Stations", "", 0}, options([](auto& o) { o.no_stations = true; }), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.name);
        platform::MessageCapture msgs;
        csrvsim::Server srv(stations, c.opt);
        ASSERT_TRUE(srv.start());
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start(srv.url(), c.credentials, "", ""));
        x.run();
        EXPECT_EQ(x.last(), c.want.status);
        // An empty text in the table means that no message came up at all, not that an empty one
        // did.
        EXPECT_EQ(msgs.texts(), c.want.message.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.want.message});
        EXPECT_EQ(x.t.stations().size(), c.want.stations);
        if (c.want.name == "401 carrying stations") {
            // The parser still remembers the 401, although the transfer ended as a success.
            EXPECT_TRUE(x.t.parser().authorization_refused());
            EXPECT_EQ(x.lists, 1);
        }
    }
}

TEST(CsOutcomes, RefusedSilentAbortedAndRefusedAddresses) {
    const auto stations = fixture_stations();
    platform::MessageCapture msgs;
    {
        // A port nobody listens on any more.
        csrvsim::Server gone(stations, {});
        // Started only to obtain a port; the address is noted before the server stops, and the
        // connection is then refused.
        ASSERT_TRUE(gone.start());
        const std::string url = gone.url();
        gone.stop();
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start(url, "", "", ""));
        x.run();
        EXPECT_EQ(x.last(), "Connection Refused");
        // The release is reported once on a failed connection too.
        EXPECT_EQ(x.freed, 1);
    }
    {
        // A server that never answers: the time-out at 30 s of the fake clock.
        csrvsim::Options o;
        o.never_answer = true;
        csrvsim::Server srv(stations, o);
        ASSERT_TRUE(srv.start());
        platform::FakeClock clock;
        RecordedTransfer x(clock);
        ASSERT_TRUE(x.t.start(srv.url(), "", "", ""));
        // The transfer moves only when stepped, so the test drives it until the request has
        // arrived. The fake clock stands still meanwhile, and none of this real time counts
        // towards the time-out.
        for (int i = 0; i < 200 && !srv.wait_requests(1, 0); ++i)
            x.t.step(20);
        ASSERT_TRUE(srv.wait_requests(1, 5000));
        // One millisecond short of the limit the transfer must still be waiting; the next one
        // makes it 30,000 and ends it.
        clock.advance_ms(29999);
        x.t.step(0);
        EXPECT_TRUE(x.t.busy());
        EXPECT_EQ(x.last(), "Connected");
        clock.advance_ms(1);
        // Moving the clock does nothing by itself: the time-out is noticed in a step.
        x.t.step(0);
        EXPECT_FALSE(x.t.busy());
        EXPECT_EQ(x.last(), "Connection Timed Out");
    }
    {
        // Abort in the middle of a list: "Aborted" and the list freed.
        csrvsim::Options o;
        o.pause_mid_tag = true;
        csrvsim::Server srv(stations, o);
        ASSERT_TRUE(srv.start());
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start(srv.url(), "", "", ""));
        // Stops as soon as the first station is parsed, while the rest of the reply is still to
        // come; the check for busy ends the loop if the transfer finishes early.
        for (int i = 0; i < 2000 && x.t.stations().empty() && x.t.busy(); ++i)
            x.t.step(10);
        // Without a station in the list, the check that Abort empties it would prove nothing.
        ASSERT_FALSE(x.t.stations().empty());
        x.t.abort();
        EXPECT_EQ(x.last(), "Aborted");
        EXPECT_TRUE(x.t.stations().empty());
        EXPECT_FALSE(x.t.busy());
    }
    // Server texts that are no server: refused before any connection.
    for (const std::string text :
         {"http://ab", "", "https://10.0.0.1", "http://10.0.0.1:0", "http://10.0.0.1:65536",
          "http://10.0.0.1/path", "http://a b", "ftp://10.0.0.1"}) {
        // The messages are compared as a whole, so those of the previous text have to go first.
        msgs.clear();
        RecordedTransfer x;
        // Ports 0 and 65536 lie just outside the range 1 to 65535; another scheme, a path or a
        // blank in the host is refused as well.
        EXPECT_FALSE(x.t.start(text, "", "", "")) << text;
        EXPECT_EQ(msgs.texts(), std::vector<std::string>{"No ConfigServer specified"}) << text;
        EXPECT_FALSE(x.t.busy());
    }
    csxfer::TServerAddress a;
    // The scheme counts in any letter case, and the host comes out without scheme and port.
    ASSERT_TRUE(csxfer::parse_server_address("HTTP://cs-1.example.net:8080", a));
    EXPECT_EQ(a.host, "cs-1.example.net");
    EXPECT_EQ(a.port, 8080);
    // The same structure is used again, so port 80 also shows that the earlier 8080 was replaced
    // by the default.
    ASSERT_TRUE(csxfer::parse_server_address("http://10.1.2.3", a));
    EXPECT_TRUE(a.numeric);
    EXPECT_EQ(a.port, 80);
}

TEST(CsOutcomes, RepliesPastTheLimits) {
    platform::MessageCapture msgs;
    auto many_attributes = fixture_stations();
    // These come on top of the attributes the station already has, so its list holds at least 70.
    for (int i = 0; i < 70; ++i)
        many_attributes[0].attrs.push_back({"A" + std::to_string(i), "v"});
    struct Case {
        std::string name;
        std::vector<csrvsim::Station> stations;
    };
    // One station more than the 10,000 accepted below, so the two runs together fix the limit
    // exactly.
    for (const Case& c : {Case{"10,001 stations", csrvsim::make_stations(10001)},
                          Case{"65 attributes in a list", many_attributes}}) {
        SCOPED_TRACE(c.name);
        csrvsim::Server srv(c.stations, {});
        ASSERT_TRUE(srv.start());
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start(srv.url(), "", "", ""));
        x.run();
        EXPECT_EQ(x.last(), "Reply too large");
        // Stations parsed before the limit was passed are dropped, and the list is never reported,
        // so no partial list gets out.
        EXPECT_TRUE(x.t.stations().empty());
        EXPECT_EQ(x.lists, 0);
    }
    // 10,000 stations are fine.
    csrvsim::Server srv(csrvsim::make_stations(10000), {});
    ASSERT_TRUE(srv.start());
    RecordedTransfer x;
    ASSERT_TRUE(x.t.start(srv.url(), "", "", ""));
    x.run();
    EXPECT_EQ(x.last(), "Done");
    EXPECT_EQ(x.t.stations().size(), 10000u);
    // The byte limit, fed straight to the parser.
    csxfer::TReplyParser p;
    p.reset(false, nullptr);
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    p.feed(head.data(), head.size());
    // Blanks after the header make no stations or attributes, so only the number of bytes can stop
    // the parser.
    const std::string chunk(1 << 20, ' ');
    bool ok = true;
    // Seventeen chunks of 1,048,576 bytes make 17,825,792; the loop ends at the first one refused,
    // and one of them must be.
    for (int i = 0; i < 17 && ok; ++i)
        ok = p.feed(chunk.data(), chunk.size());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(p.too_large());
}

} // namespace

namespace {

// A lookup the test holds until it says what the name resolves to; it
// outlives the transfer, as the lookup's own thread may.
struct HeldLookup {
    // Held by the lookup's thread and the test's thread whenever one of the methods below touches
    // the fields.
    std::mutex m;
    std::condition_variable cv;
    bool released = false, ok = false, returned = false;
    uint32_t address = 0;
    std::vector<std::string> asked;
    // Runs on the lookup's thread: it notes the name, wakes wait_asked() and then blocks until
    // release() supplies the answer.
    bool resolve(const std::string& host, uint32_t& out) {
        std::unique_lock<std::mutex> g(m);
        asked.push_back(host);
        cv.notify_all();
        // The condition is tested before sleeping, so a release that came first is not missed, and
        // a spurious wake-up goes back to waiting.
        cv.wait(g, [&] { return released; });
        out = address;
        // Set while the lock is still held, just before returning: a waiter learns that the lookup
        // is ending, not that the transfer has taken the result.
        returned = true;
        cv.notify_all();
        return ok;
    }
    // The address is in network byte order and defaults to loopback, so a resolved name leads to
    // the simulated server. Answer and flag change under one lock, so the lookup never sees one
    // without the other.
    void release(bool resolves, uint32_t addr = htonl(INADDR_LOOPBACK)) {
        std::lock_guard<std::mutex> g(m);
        released = true;
        ok = resolves;
        address = addr;
        cv.notify_all();
    }
    // Returns once the lookup has begun, which happens on another thread at some time after
    // start().
    void wait_asked() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return !asked.empty(); });
    }
    // Lets a test step the transfer after a late answer instead of before it.
    void wait_returned() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return returned; });
    }
};

} // namespace

TEST(CsLookup, NamesResolveOrFailWithTheSystemResolver) {
    platform::MessageCapture msgs;
    csrvsim::Server srv(fixture_stations(), {});
    ASSERT_TRUE(srv.start());
    {
        RecordedTransfer x;
        // A name instead of a dotted address, so the system's resolver takes part before the
        // connection.
        ASSERT_TRUE(x.t.start("http://localhost:" + std::to_string(srv.port()), "", "", ""));
        x.run();
        EXPECT_EQ(x.last(), "Done");
        EXPECT_EQ(x.lists, 1);
        EXPECT_EQ(x.t.stations().size(), fixture_stations().size());
    }
    {
        // A name under the reserved top-level domain that never resolves.
        RecordedTransfer x;
        ASSERT_TRUE(x.t.start("http://no-such-server.invalid:8080", "", "", ""));
        x.run();
        // The whole trail is compared: a failed lookup must end the transfer without ever
        // reporting "Connected".
        EXPECT_EQ(x.trail,
                  (std::vector<std::string>{"Waiting for Connection", "Socket Error 11001"}));
        EXPECT_EQ(x.freed, 1);
        EXPECT_FALSE(x.t.busy());
    }
    EXPECT_TRUE(msgs.texts().empty());
}

// While the name is looked up the transfer's owner goes on: start returns,
// steps wait on the lookup's descriptor, and Abort or the time-out end it.
TEST(CsLookup, AHangingLookupLeavesTheCallerFreeToAbortOrTimeOut) {
    platform::MessageCapture msgs;
    csrvsim::Server srv(fixture_stations(), {});
    ASSERT_TRUE(srv.start());
    struct Case {
        std::string name;
        // What happens while the lookup is still blocked; each case must release it, or its thread
        // would wait for ever.
        std::function<void(RecordedTransfer&, HeldLookup&, platform::FakeClock&)> act;
        std::vector<std::string> trail; // after the first status
    };
    const std::vector<Case> cases = {
        {"resolves",
         [](RecordedTransfer& x, HeldLookup& l, platform::FakeClock&) {
             // The released address is loopback and the port is the simulated server's, so the
             // transfer goes on to a full list.
             l.release(true);
             x.run();
         },
         {"Connected", "Done"}},
        {"does not resolve",
         [](RecordedTransfer& x, HeldLookup& l, platform::FakeClock&) {
             l.release(false);
             x.run();
         },
         {"Socket Error 11001"}},
        {"aborted",
         [](RecordedTransfer& x, HeldLookup& l, platform::FakeClock&) {
             // Abort comes first and the answer after it. The extra step gives the late result a
             // chance to act, and the trail must still end with "Aborted".
             x.t.abort();
             l.release(true);
             l.wait_returned();
             x.t.step(0);
         },
         {"Aborted"}},
        {"timed out",
         [](RecordedTransfer& x, HeldLookup& l, platform::FakeClock& clock) {
             // The lookup counts towards the same 30 seconds: at 29,999 ms it is still running,
             // and one more millisecond ends the transfer.
             clock.advance_ms(29999);
             x.t.step(0);
             EXPECT_TRUE(x.t.resolving());
             clock.advance_ms(1);
             x.t.step(0);
             // The name resolves only after the time-out, and this answer must not start a
             // connection.
             l.release(true);
             l.wait_returned();
             x.t.step(0);
         },
         {"Connection Timed Out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the resolver function below, so the object stays alive for as long as a copy
        // of that function does.
        auto held = std::make_shared<HeldLookup>();
        platform::FakeClock clock;
        RecordedTransfer x(clock);
        // Takes the place of the system's resolver, and has to be set before start() begins the
        // lookup.
        x.t.resolve = [held](const std::string& host, uint32_t& a) {
            return held->resolve(host, a);
        };
        ASSERT_TRUE(x.t.start("http://cs.example.net:" + std::to_string(srv.port()), "", "", ""));
        // Until the lookup has asked, the list of names is still empty and the next check would
        // fail by chance.
        held->wait_asked();
        EXPECT_EQ(held->asked, std::vector<std::string>{"cs.example.net"});
        EXPECT_TRUE(x.t.busy());
        EXPECT_TRUE(x.t.resolving());
        // There is nothing to send before the address is known, so the owner must not wait for a
        // writable descriptor.
        EXPECT_FALSE(x.t.wants_write());
        // A step during the lookup has to return at once and leave the transfer running.
        x.t.step(0);
        EXPECT_TRUE(x.t.busy());
        c.act(x, *held, clock);
        // This first status is common to all cases, so the table lists only what follows it.
        std::vector<std::string> want = {"Waiting for Connection"};
        want.insert(want.end(), c.trail.begin(), c.trail.end());
        // Progress lines of a long reply may stand between; the list has none.
        EXPECT_EQ(x.trail, want);
        EXPECT_FALSE(x.t.busy());
    }
    EXPECT_TRUE(msgs.texts().empty());
}
