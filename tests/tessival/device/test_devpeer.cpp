// The device-mode protocol against the scripted peer over loopback: the
// power-on Digest (the peer's own check validated with curl first), the
// retrieve -> 302 -> file download with a stall and its resume, the replies
// without a file, and an error body split into small writes. The peer's
// event trail is what the tests wait on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "tessival/device/crelon.h"
#include "tessival/device/ovtstat.h"
#include "tessival/device/wget.h"
#include "tests/tessival/device/replies.h"

using namespace tess::device;

namespace {

// The peer process and the lines it prints.
class Peer {
  public:
    // Forks python3 on the peer script with its stdout on a pipe, then blocks until a "PORT " line
    // arrives. When the pipe, the fork or the script fails, port() stays 0, which is why each test
    // asserts on it before connecting.
    explicit Peer(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Only stdout goes into the pipe; stderr stays the test's own, so a Python traceback
            // shows up in the test output.
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(DEVPEER)};
            for (auto& a : args)
                argv.push_back(a.data());
            // execvp finds the end of the arguments by this null pointer. The strings stay owned
            // by `args`, which the child holds as its own copy after the fork.
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process, which a plain exit would run and flush a second time.
            _exit(127);
        }
        // The parent must drop its write end: with it open, read() would never report the end of
        // the pipe and the join in the destructor would hang.
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            std::string part;
            ssize_t n;
            // A read can end in the middle of a line, so the tail waits in `part` for its newline.
            // The lock covers just the push and the erase, not the blocking read.
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                part.append(buf, size_t(n));
                size_t nl;
                while ((nl = part.find('\n')) != std::string::npos) {
                    std::lock_guard lock(m_);
                    lines_.push_back(part.substr(0, nl));
                    part.erase(0, nl + 1);
                }
            }
            close(fd);
        });
        const auto port = wait_for("PORT ");
        // "PORT 40123" gives 40123: the prefix is five characters long.
        port_ = port ? uint16_t(std::stoi(port->substr(5))) : 0;
    }
    ~Peer() {
        // The order matters: the reader thread ends only once the peer's end of the pipe closes,
        // so the process is stopped and reaped before the join. A thread still joinable at
        // destruction would terminate the test program.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    uint16_t port() const { return port_; }
    // The first line of the trail that starts with `prefix`, waiting up to 20 s.
    std::optional<std::string> wait_for(const std::string& prefix) {
        // 2000 rounds of 10 ms make the 20 s. Lines are never removed, so one that arrived before
        // the call matches at once, and successive calls say nothing about the order of events.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(m_);
                for (const auto& l : lines_)
                    if (l.rfind(prefix, 0) == 0) return l;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    // The check without waiting, for use inside a tick callback, where wait_for would hold up the
    // exchange.
    bool saw(const std::string& prefix) {
        std::lock_guard lock(m_);
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    // Guards lines_, which the reader thread fills while the test thread searches it.
    std::mutex m_;
    std::vector<std::string> lines_;
};

// One request on one connection, the reply handed on chunk by chunk; each
// 100 ms without data is a tick, and `on_tick` returning true closes.
template <class OnChunk, class OnTick>
bool exchange(uint16_t port, const std::string& request, OnChunk on_chunk, OnTick on_tick) {
    // Returns false only when the connection fails, and then neither callback has run. Otherwise
    // it runs until the peer closes, a read fails or on_tick asks to stop.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    (void)!write(fd, request.data(), request.size());
    uint8_t buf[1500];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Only a timeout counts as a tick. Data, a hang-up or an error falls through to read(),
        // whose result tells them apart.
        if (poll(&p, 1, 100) == 0) {
            if (on_tick()) break;
            continue;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        // The peer closing the connection marks the end of the reply; no Content-Length is looked
        // at here.
        if (n <= 0) break;
        on_chunk(buf, size_t(n));
    }
    close(fd);
    return true;
}

// Collects the whole reply before returning it. A failed connection gives an empty string, since
// the result of exchange() is dropped.
std::string text_exchange(uint16_t port, const std::string& request) {
    std::string reply;
    exchange(
        port, request,
        [&](const uint8_t* p, size_t n) { reply.append(reinterpret_cast<const char*>(p), n); },
        [] { return false; });
    return reply;
}

std::string temp_path(const std::string& name) {
    // The process id keeps test programs running at the same time from sharing a file.
    return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

} // namespace

TEST(DevicePeer, DigestCheckAgreesWithCurl) {
    Peer peer({"--serial", "A1B2", "--code", "1234"});
    ASSERT_NE(peer.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/CRELPWR.HTM";
    struct {
        const char* user;
        const char* want_trail;
        const char* want_code;
    } cases[] = {{"A1B2:1234", "AUTH ok", "200"}, {"A1B2:9999", "AUTH bad", "401"}};
    for (const auto& c : cases) {
        // -d makes the request a POST, --digest lets curl answer the challenge itself, and -w
        // prints the status of the last reply, so a rejected answer reads 401.
        const std::string cmd = std::string("curl -s --digest -u ") + c.user +
                                " -d PWR=1 -o /dev/null -w '%{http_code}' " + url;
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_TRUE(f);
        // Three digits go into eight zeroed bytes, so the text is terminated even after a short
        // read.
        char code[8] = {};
        (void)!fread(code, 1, 3, f);
        pclose(f);
        EXPECT_STREQ(code, c.want_code) << c.user;
        // Waits instead of looking once, as curl may exit before the reader thread has stored the
        // peer's line.
        EXPECT_TRUE(peer.wait_for(c.want_trail)) << c.user;
    }
}

TEST(DevicePeer, PowerOnAnswersTheChallenge) {
    Peer peer({"--serial", "A1B2", "--code", "1234"});
    ASSERT_NE(peer.port(), 0);
    TPowerOn p;
    p.start();
    // The reply is handed over in one piece because TPowerOn judges only the last read; a marker
    // cut in two would be missed.
    p.on_read(text_exchange(peer.port(), power_on_request()));
    ASSERT_EQ(p.tick(), PowerOnEvent::SendAuthorized);
    const auto ch = parse_digest_challenge(p.last_reply());
    ASSERT_TRUE(ch);
    const auto cnonce = make_cnonce();
    ASSERT_TRUE(cnonce);
    // The code is typed with leading zeros and in lower case.
    p.on_read(text_exchange(peer.port(), authorized_request("a1b2", "00001234", *ch, *cnonce)));
    EXPECT_EQ(p.tick(), PowerOnEvent::WaitingStarted);
    EXPECT_TRUE(peer.wait_for("AUTH ok"));
}

TEST(DevicePeer, DownloadStallsAndResumesToAnEqualFile) {
    std::string served;
    for (uint8_t i = 0; i < 5; ++i)
        served += mseed_like_record(4096, 12, i);
    const std::string src = temp_path("served.msd"), dst = temp_path("KD22.msd");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // peer starts.
    std::ofstream(src, std::ios::binary) << served;
    // The second round has the peer split its writes at 700 bytes; both rounds must end in the
    // same file.
    for (int split : {0, 700}) {
        Peer peer({"--file", "KD22.msd=" + src, "--stall-after", "13000", "--split",
                   std::to_string(split)});
        ASSERT_NE(peer.port(), 0);

        std::vector<std::string> lines;
        TLineCollector collect(lines);
        exchange(
            peer.port(), prepared_request(retrieve_request({"BHZ", "50000", "-3600", "", ""})),
            [&](const uint8_t* p, size_t n) { collect.feed(p, n); }, [] { return false; });
        const TRetrieveReply r = evaluate_retrieve_reply(lines);
        ASSERT_EQ(r.path, std::optional<std::string>("KD22.msd"));

        std::ofstream out(dst, std::ios::binary | std::ios::trunc);
        // Starts with a record length of 512, yet record_length() must give 4096 after the data
        // has been read, or the offset below would not come out.
        TRecordReader first({512, true, false}, [&](const uint8_t* rec, size_t n) {
            out.write(reinterpret_cast<const char*>(rec), std::streamsize(n));
        });
        TStallWatch watch;
        bool stalled = false;
        exchange(
            peer.port(), prepared_request(file_request(*r.path)),
            [&](const uint8_t* p, size_t n) {
                // Each chunk is reported to the watch, so only the silence after the last one can
                // count as a stall.
                watch.data();
                first.feed(p, n);
            },
            [&] {
                // Ticks are injected once the peer has gone silent: the 60 s
                // watch runs its whole count without waiting a minute.
                if (!peer.saw("STALL")) return false;
                for (int i = 0; i < TStallWatch::kStallTicks; ++i)
                    if (watch.tick()) stalled = true;
                return stalled;
            });
        ASSERT_TRUE(stalled);
        out.flush();
        EXPECT_EQ(first.header().content_length, int64_t(served.size()));
        ASSERT_TRUE(first.header().accept_ranges);
        ASSERT_FALSE(first.header().etag.empty());
        // 13000 body bytes hold three whole records of 4096, so the offset is 12288. The initial
        // 512 would have given 12800, in the middle of a record.
        const int64_t offset = resume_offset(first.body_bytes(), first.record_length());
        EXPECT_EQ(offset, 12288);
        // The reader writes whole records only, so the file already ends at the offset and the
        // partial fourth record never reached it.
        EXPECT_EQ(int64_t(out.tellp()), offset);

        // Takes over the record length learned in the first transfer and writes to the same open
        // stream, right behind the third record.
        TRecordReader resumed({first.record_length(), false, true},
                              [&](const uint8_t* rec, size_t n) {
                                  out.write(reinterpret_cast<const char*>(rec), std::streamsize(n));
                              });
        bool judged = false;
        exchange(
            peer.port(), prepared_request(resume_request(*r.path, first.header().etag, offset)),
            [&](const uint8_t* p, size_t n) {
                resumed.feed(p, n);
                // The header can be judged only once the body has begun, and one judgement is
                // enough for all the chunks.
                if (resumed.in_body() && !judged) {
                    judged = true;
                    ASSERT_EQ(judge_resumed_reply(resumed.header(), offset), ResumeAnswer::Append);
                }
            },
            [] { return false; });
        // Closing flushes the last records; without it the comparison could read a short file.
        out.close();
        EXPECT_TRUE(peer.wait_for("HEADER Range: bytes=12288-"));
        // The parsed etag carries no quotes; the request puts them back.
        EXPECT_TRUE(peer.wait_for("HEADER If-Range: \"" + first.header().etag + "\""));
        std::ifstream in(dst, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, served) << "split " << split;
    }
    std::remove(src.c_str());
    std::remove(dst.c_str());
}

TEST(DevicePeer, RetrieveRepliesWithoutAFile) {
    struct {
        const char* mode;
        const char* status;
    } cases[] = {{"none", "No Entries in time range specified"}, {"page", "Could not Retrieve"}};
    for (const auto& c : cases) {
        // Five-byte writes can cut a status line or the message itself, so the collector has to
        // join lines across chunks.
        Peer peer({"--retrieve", c.mode, "--split", "5"});
        ASSERT_NE(peer.port(), 0);
        std::vector<std::string> lines;
        TLineCollector collect(lines);
        exchange(
            peer.port(), prepared_request(retrieve_request({})),
            [&](const uint8_t* p, size_t n) { collect.feed(p, n); }, [] { return false; });
        const TRetrieveReply r = evaluate_retrieve_reply(lines);
        EXPECT_FALSE(r.path) << c.mode;
        EXPECT_EQ(retrieve_status(r), c.status);
        // With an empty selection REQ=DOWN is the only parameter in the request.
        EXPECT_TRUE(peer.wait_for("REQUEST GET /retrieve.htm?REQ=DOWN HTTP/1.0"));
    }
}

TEST(DevicePeer, ErrorBodyInSmallWritesEndsTheChain) {
    // Three-byte writes cut through the tags and the text, so the reader has to carry its state
    // from one chunk to the next.
    Peer peer({"--orvanta",
               "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n<error>Data mapping not yet "
               "complete</error>",
               "--split", "3"});
    ASSERT_NE(peer.port(), 0);
    TDeviceDayMap days;
    std::vector<std::string> errors;
    TMapTarget t;
    // The target holds a pointer to `days`, and its callback refers to `errors`; both must outlive
    // the reader.
    t.day_map = &days;
    t.error_line = [&](const std::string& s) { errors.push_back(s); };
    TMapReader reader(t);
    exchange(
        peer.port(), day_map_request(0, 0), [&](const uint8_t* p, size_t n) { reader.feed(p, n); },
        [] { return false; });
    // One whole message is expected, not fragments per chunk, with "ERROR: " put before the
    // element's text.
    EXPECT_EQ(errors, std::vector<std::string>{"ERROR: Data mapping not yet complete"});
    EXPECT_TRUE(reader.error_seen());
    EXPECT_TRUE(days.days.empty());
}
