#include "mirva2/web/webserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/timebase.h"

namespace mirva2 {

namespace {

// Output is handed to the socket once this much is waiting; the producers of
// long answers pause while the socket has not taken this much.
constexpr size_t kFlushAt = 128 * 1024;
// A block at least this large is handed to the socket without being copied
// first when no output waits before it.
constexpr size_t kDirectSendAt = 16 * 1024;
// An answered connection drains what the client still sends for this long
// before it is closed, so that a close never resets an answer in flight.
constexpr int64_t kLingerMs = 2000;
// Beyond this many draining connections the oldest is closed: its client has
// had its answer and the longest time to take it.
constexpr size_t kMaxLingering = 1024;
// The system's limit: clients arriving together wait in the queue only for
// the loop's next turn.
constexpr int kListenBacklog = SOMAXCONN;
// A request that stops after a whole line without the blank line that ends
// the header lines (the viewer sends its requests so) is answered when
// nothing more arrives for this long: the header lines a client sends with
// its request arrive with it.
constexpr int64_t kHeaderGraceMs = 50;
// Connections taken from the listening queue in one turn of the loop, so that
// a flood of arrivals still leaves the answers under way their turn.
constexpr int kAcceptsPerTurn = 64;
constexpr int kEventsPerWait = 256;
constexpr int64_t kAcceptPauseMs = 100;
// Data files kept mapped after their answers, and for how long unused.
constexpr size_t kMappedFilesKept = 16;
constexpr int64_t kMappingIdleMs = 5000;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The answer sends no more from its mapping; the mapping stays a while for
// the next answer from the same file.
void release_data_file(TWebContext& c) {
    if (!c.file_map) return;
    if (--c.file_map->users == 0) c.file_map->idle_since = steady_ms();
    c.file_map = nullptr;
}

// Mappings unused for a while go: a mapping keeps its file's disk space even
// after the file is removed.
void drop_idle_mappings(TWebContext& s, int64_t now_ms) {
    s.mapped_files.remove_if([&](const TMappedFile& m) {
        return m.users == 0 && now_ms - m.idle_since >= kMappingIdleMs;
    });
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void wake(TWebContext& c) {
    if (c.wake_write >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t r = ::write(c.wake_write, &b, 1);
    }
}

size_t pending_output(const TWebContext& c) {
    return c.out.size() - c.out_begin;
}

void set_status(TWebContext& c, const std::string& text) {
    std::lock_guard<std::mutex> g(c.status_lock);
    c.status_text = text;
}

bool is_server_connection(const TWebContext& c) {
    return c.server != &c;
}

void arm_timeout(TWebContext& c, int32_t ticks) {
    c.timeout_tick = c.server->ticks.load() + uint64_t(std::max(ticks, 1));
}

// A new connection (or a fresh sink): nothing received, nothing produced.
void begin_connection(TWebContext& c) {
    c.received.clear();
    c.dispatched = false;
    c.peer_finished = false;
    c.header_deadline_ms = 0;
    c.request_line.clear();
    c.query_string.clear();
    c.url_path.clear();
    c.decoded_path.clear();
    c.decode_failed = false;
    c.out.clear();
    c.out_begin = 0;
    c.socket_full = false;
    c.total_sent = 0;
    c.answer_ended = false;
    c.closed = false;
    c.transfer = TTransferKind::none;
    c.waiting_for_pool = false;
    c.request_whole = false;
    arm_timeout(c, kReceiveTimeoutTicks);
}

// The connection's socket is closed; its context waits for the loop to take it back.
void close_socket(TWebContext& c) {
    close_fd(c.conn_fd);
    c.interest = 0;
    if (is_server_connection(c)) --c.server->connections_open;
}

// The connection is dropped at once (peer gone, time-out, failure).
void drop_connection(TWebContext& c) {
    end_transfer(c);
    c.closed = true;
    c.out.clear();
    c.out_begin = 0;
    if (c.conn_fd >= 0) {
        close_socket(c);
        note_web_message(c, 704, "webserv port");
    }
}

// Leaves the linger list; the socket is closed.
void end_lingering(TWebContext& c) {
    TWebContext& s = *c.server;
    if (!c.is_lingering) return;
    s.lingering.erase(c.linger_at);
    c.is_lingering = false;
    close_fd(c.conn_fd);
    s.spare.push_back(&c);
}

enum class TUnread { waiting, none_now, ended };

// What the client sent and the server has not read: bytes waiting, none for
// now, or none ever again (the client closed its end after them).
TUnread unread_input(int fd) {
    char b;
    const ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return TUnread::ended;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TUnread::none_now;
    return TUnread::waiting;
}

// The answer is out: the connection closes. A client whose request was not
// seen to end may still be sending: its connection drains what comes before
// it closes, so that the close cannot reset the answer's end.
void finish_connection(TWebContext& c) {
    end_transfer(c);
    if (c.conn_fd < 0) return;
    bool close_now = c.peer_finished || !is_server_connection(c);
    if (!close_now) {
        // A client that has closed its end with nothing unread cannot have
        // the close reset its answer either.
        const TUnread u = unread_input(c.conn_fd);
        close_now = u == TUnread::ended || (c.request_whole && u == TUnread::none_now);
    }
    if (close_now) {
        close_socket(c);
    } else {
        TWebContext& s = *c.server;
        ::shutdown(c.conn_fd, SHUT_WR);
        --s.connections_open;
        // Draining needs only to see input and the end.
        if (c.interest != EPOLLIN) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = &c;
            ::epoll_ctl(s.poll_fd, EPOLL_CTL_MOD, c.conn_fd, &e);
            c.interest = EPOLLIN;
        }
        c.is_lingering = true;
        c.linger_deadline_ms = steady_ms() + kLingerMs;
        c.linger_at = s.lingering.insert(s.lingering.end(), &c);
        if (s.lingering.size() > kMaxLingering) end_lingering(*s.lingering.front());
    }
    note_web_message(c, 704, "webserv port");
}

void flush_output(TWebContext& c) {
    if (c.sink) {
        const size_t take = std::min(pending_output(c), c.sink_room);
        c.sink->append(reinterpret_cast<const char*>(c.out.data()) + c.out_begin, take);
        c.out_begin += take;
        c.sink_room -= take;
        if (c.out_begin == c.out.size()) {
            c.out.clear();
            c.out_begin = 0;
        }
        return;
    }
    while (pending_output(c) > 0 && c.conn_fd >= 0) {
        const ssize_t r = ::send(c.conn_fd, c.out.data() + c.out_begin, pending_output(c),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            // A socket that took less than all is full: asking again would
            // only be told so.
            const bool full = size_t(r) < pending_output(c);
            c.out_begin += size_t(r);
            arm_timeout(c, kSendTimeoutTicks);
            if (full) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm_timeout(c, kSendTimeoutTicks);
            break;
        }
        drop_connection(c);
        return;
    }
    if (c.out_begin == c.out.size()) {
        c.out.clear();
        c.out_begin = 0;
    } else if (c.out_begin >= kFlushAt) {
        c.out.erase(c.out.begin(), c.out.begin() + long(c.out_begin));
        c.out_begin = 0;
    }
}

// The request line is the received text up to its first CR (or LF), at most
// 250 characters; a query behind "?" runs to the next blank.
void parse_request_line(TWebContext& c) {
    const size_t eol = c.received.find_first_of("\r\n");
    c.request_line = c.received.substr(0, std::min<size_t>(eol, 250));
    c.query_string.clear();
    const size_t q = c.request_line.find('?');
    if (q != std::string::npos) {
        const size_t blank = c.request_line.find(' ', q);
        c.query_string = c.request_line.substr(q + 1, blank == std::string::npos ? std::string::npos
                                                                                 : blank - q - 1);
        c.request_line.resize(q);
    }
}

// Where the header lines end (after the blank line), or npos.
size_t header_end(const std::string& s) {
    for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1)) {
        size_t j = i + 1;
        if (j < s.size() && s[j] == '\r') ++j;
        if (j < s.size() && s[j] == '\n') return j + 1;
    }
    return std::string::npos;
}

// The body length a request announces (0 when it announces none).
size_t content_length(const std::string& headers) {
    std::string upper = headers;
    for (char& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const size_t at = upper.find("\nCONTENT-LENGTH:");
    if (at == std::string::npos) return 0;
    size_t v = 0;
    for (size_t i = at + 16; i < upper.size() && upper[i] != '\r' && upper[i] != '\n'; ++i) {
        if (upper[i] == ' ' || upper[i] == '\t') continue;
        if (!std::isdigit(static_cast<unsigned char>(upper[i]))) break;
        v = std::min<size_t>(v * 10 + size_t(upper[i] - '0'), kReceiveLimit);
    }
    return v;
}

// A GET or HEAD whose request is complete is answered now, unless it borrows
// from the retrieval pool while another connection's answer does: then it
// waits its turn, and its time-out with it.
void answer_request(TWebContext& c) {
    c.dispatched = true;
    if (is_server_connection(c) && request_borrows_retrieval_pool(c)) {
        TWebContext& s = *c.server;
        if (s.pool_holder && s.pool_holder != &c) {
            c.waiting_for_pool = true;
            c.timeout_tick = 0;
            s.pool_queue.push_back(&c);
            return;
        }
        s.pool_holder = &c;
    }
    arm_timeout(c, kSendTimeoutTicks);
    dispatch_request(c);
}

// Decides whether the request is complete and answers it then. GET and HEAD
// are answered once their header lines are complete (a cookie there names the
// file-name template), or when a complete request line is all that came; a
// POST once its body is in or it says POSTDONE; any other method is closed
// unanswered. A request that fills the receive buffer is taken as it stands;
// `force` takes a complete request line as it stands (the client sends no more).
void try_dispatch(TWebContext& c, bool force) {
    // Empty lines before a request line are skipped.
    const size_t start = c.received.find_first_not_of("\r\n");
    if (start == std::string::npos) {
        c.received.clear();
        return;
    }
    if (start > 0) c.received.erase(0, start);
    const bool full = c.received.size() >= kReceiveLimit;
    if (c.received.find_first_of("\r\n") == std::string::npos && !full) return;
    parse_request_line(c);
    const std::string method = nth_word(c.request_line, 1);
    const size_t end = header_end(c.received);
    if (method == "GET" || method == "HEAD") {
        if (end == std::string::npos && !full && !force) {
            // A line still arriving is awaited (the receive time-out bounds
            // it); after a whole line the request is answered once nothing
            // more comes within the grace.
            c.header_deadline_ms = c.received.back() == '\n' ? steady_ms() + kHeaderGraceMs : 0;
            return;
        }
        c.request_whole = end != std::string::npos && c.received.size() == end;
        answer_request(c);
        return;
    }
    if (method == "POST") {
        const bool done = !query_param(c, "POSTDONE", 10).empty();
        const bool body_in = end != std::string::npos &&
                             c.received.size() - end >= content_length(c.received.substr(0, end));
        if (!done && !body_in && !full && !force) return;
        c.dispatched = true;
        arm_timeout(c, kSendTimeoutTicks);
        send_post_answer(c);
        return;
    }
    c.dispatched = true;
    close_connection(c);
}

bool has_request_line(const TWebContext& c) {
    const size_t start = c.received.find_first_not_of("\r\n");
    return start != std::string::npos &&
           c.received.find_first_of("\r\n", start) != std::string::npos;
}

// A context for a new connection: a spare one, or a new one with the
// server's creation.
TWebContext& connection_context(TWebContext& s) {
    if (!s.spare.empty()) {
        TWebContext* c = s.spare.back();
        s.spare.pop_back();
        return *c;
    }
    auto c = std::make_unique<TWebContext>();
    c->creation = s.creation;
    c->server = &s;
    c->name_template = kDefaultNameTemplate;
    s.connection_store.push_back(std::move(c));
    return *s.connection_store.back();
}

// Takes what waits in the listening queue (a bounded number a turn).
void accept_connections(TWebContext& s) {
    for (int k = 0; k < kAcceptsPerTurn && s.listening; ++k) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) return;
            // A client that went before it was taken is no failure of the server.
            if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == ENETDOWN ||
                e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH ||
                e == EOPNOTSUPP || e == ENETUNREACH)
                continue;
            // Out of descriptors or memory while connections are served: the
            // queue waits a moment, while they close, rather than the server
            // giving up every later client.
            if ((e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) &&
                (!s.open.empty() || !s.lingering.empty())) {
                ::epoll_ctl(s.poll_fd, EPOLL_CTL_DEL, s.listen_fd, nullptr);
                s.accept_resume_ms = steady_ms() + kAcceptPauseMs;
                return;
            }
            close_fd(s.listen_fd);
            s.listening = false;
            note_web_message(s, 705, std::to_string(e) + " on webserv port");
            return;
        }
        int sndbuf = 0;
        socklen_t sl = sizeof sndbuf;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) == 0 && sndbuf < 30000) {
            sndbuf = 30000;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        }
        TWebContext& c = connection_context(s);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        if (::epoll_ctl(s.poll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            s.spare.push_back(&c);
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c.client_address = text;
        c.conn_fd = fd;
        c.interest = EPOLLIN;
        ++s.connections_open;
        begin_connection(c);
        c.open_at = s.open.size();
        c.is_open = true;
        s.open.push_back(&c);
        note_web_message(s, 706,
                         "\"" + c.client_address + ":" + std::to_string(ntohs(peer.sin_port)) +
                             "\" to webserv port");
    }
}

void receive_request(TWebContext& c) {
    char buf[16384];
    for (int round = 0; round < 8 && c.conn_fd >= 0; ++round) {
        const ssize_t r = ::recv(c.conn_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            if (!c.dispatched) take_request_bytes(c, buf, size_t(r));
            if (size_t(r) < sizeof buf) return;
            continue;
        }
        if (r == 0) {
            c.peer_finished = true;
            if (!c.dispatched && has_request_line(c)) try_dispatch(c, true);
            if (!c.dispatched) {
                note_web_message(c, 711, "on webserv port");
                drop_connection(c);
            }
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) drop_connection(c);
        return;
    }
}

// A draining connection: what the client sends is read and dropped; its end
// (or an error) closes it.
void drain_lingering(TWebContext& c) {
    char scratch[4096];
    for (;;) {
        const ssize_t r = ::recv(c.conn_fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end_lingering(c);
        return;
    }
}

// The connection leaves the open list; its context is free again once
// nothing refers to it.
void retire_connection(TWebContext& c) {
    TWebContext& s = *c.server;
    if (!c.is_open) return;
    c.is_open = false;
    if (s.pool_holder == &c) s.pool_holder = nullptr;
    if (c.waiting_for_pool) {
        s.pool_queue.erase(std::find(s.pool_queue.begin(), s.pool_queue.end(), &c));
        c.waiting_for_pool = false;
    }
    TWebContext* last = s.open.back();
    s.open[c.open_at] = last;
    last->open_at = c.open_at;
    s.open.pop_back();
    if (c.out.capacity() > 4 * kFlushAt) decltype(c.out)().swap(c.out);
    if (!c.is_lingering) s.spare.push_back(&c);
}

// After anything happened on an open connection: an ended answer goes out and
// the connection closes; the events asked for follow what it waits for.
void settle_connection(TWebContext& c) {
    TWebContext& s = *c.server;
    if (c.conn_fd >= 0 && c.answer_ended) {
        if (s.pool_holder == &c) {
            // The buffers go back before the next request in line takes them.
            end_transfer(c);
            s.pool_holder = nullptr;
        }
        flush_output(c);
        if (c.conn_fd >= 0 && pending_output(c) == 0) finish_connection(c);
    }
    if (c.conn_fd < 0 || c.is_lingering) {
        retire_connection(c);
        return;
    }
    uint32_t want = 0;
    if (!c.peer_finished && !c.waiting_for_pool) want |= EPOLLIN;
    if (pending_output(c) > 0 || c.socket_full) want |= EPOLLOUT;
    if (want != c.interest) {
        epoll_event e{};
        e.events = want;
        e.data.ptr = &c;
        ::epoll_ctl(s.poll_fd, EPOLL_CTL_MOD, c.conn_fd, &e);
        c.interest = want;
    }
}

bool producing(const TWebContext& c) {
    return c.conn_fd >= 0 && c.transfer != TTransferKind::none && !c.answer_ended &&
           !output_blocked(c);
}

void handle_connection_event(TWebContext& c, uint32_t events) {
    if (c.is_lingering) {
        drain_lingering(c);
        return;
    }
    // An event the batch reported before the connection closed this turn.
    if (!c.is_open || c.conn_fd < 0) return;
    if (events & EPOLLOUT) {
        c.socket_full = false;
        flush_output(c);
    }
    if (c.conn_fd >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        if (!c.peer_finished)
            receive_request(c);
        else if (events & (EPOLLHUP | EPOLLERR))
            drop_connection(c); // both directions are gone
    }
    settle_connection(c);
}

// The pool is free: the request that waited longest for it is answered.
void serve_pool_queue(TWebContext& s) {
    while (!s.pool_holder && !s.pool_queue.empty()) {
        TWebContext& c = *s.pool_queue.front();
        s.pool_queue.pop_front();
        c.waiting_for_pool = false;
        s.pool_holder = &c;
        arm_timeout(c, kSendTimeoutTicks);
        dispatch_request(c);
        settle_connection(c);
    }
}

// Connections whose time-out has come are dropped, as the UI timer counted it.
void expire_connections(TWebContext& s) {
    const uint64_t now = s.ticks.load();
    if (now == s.ticks_seen) return;
    s.ticks_seen = now;
    for (size_t i = 0; i < s.open.size();) {
        TWebContext& c = *s.open[i];
        if (c.timeout_tick != 0 && now >= c.timeout_tick && c.conn_fd >= 0) {
            if (!c.dispatched) note_web_message(c, 711, "on webserv port");
            drop_connection(c);
            settle_connection(c); // leaves the list: the same place holds the next
            continue;
        }
        ++i;
    }
}

void close_all(TWebContext& s) {
    while (!s.open.empty()) {
        TWebContext& c = *s.open.back();
        if (c.conn_fd >= 0) drop_connection(c);
        retire_connection(c);
    }
    while (!s.lingering.empty())
        end_lingering(*s.lingering.front());
    if (s.conn_fd >= 0) drop_connection(s);
    end_transfer(s);
    close_fd(s.listen_fd);
    s.listening = false;
}

void web_server_thread(TWebContext* sp) {
    TWebContext& s = *sp;
    std::vector<epoll_event> events(kEventsPerWait);
    std::vector<TWebContext*> turn;
    while (!s.stop_requested) {
        deliver_web_messages(s);
        expire_connections(s);
        // Each answer under way makes a slice while its socket takes them;
        // the earliest header deadline bounds the wait.
        int timeout = 1000;
        bool awaiting_headers = false;
        const int64_t now_ms = steady_ms();
        if (s.accept_resume_ms && s.listening) {
            if (now_ms >= s.accept_resume_ms) {
                epoll_event l{};
                l.events = EPOLLIN;
                l.data.ptr = &s;
                ::epoll_ctl(s.poll_fd, EPOLL_CTL_ADD, s.listen_fd, &l);
                s.accept_resume_ms = 0;
            } else {
                timeout = int(s.accept_resume_ms - now_ms);
            }
        }
        for (size_t i = 0; i < s.open.size();) {
            TWebContext* c = s.open[i];
            if (producing(*c)) {
                continue_transfer(*c);
                settle_connection(*c);
                // A connection that closed left its place to the last one.
                if (i >= s.open.size() || s.open[i] != c) continue;
            }
            if (producing(*c)) timeout = 0;
            if (!c->dispatched && c->header_deadline_ms) {
                awaiting_headers = true;
                timeout = int(std::clamp<int64_t>(c->header_deadline_ms - now_ms, 0, timeout));
            }
            ++i;
        }
        if (!s.lingering.empty())
            timeout = int(
                std::clamp<int64_t>(s.lingering.front()->linger_deadline_ms - now_ms, 0, timeout));
        const int n = ::epoll_wait(s.poll_fd, events.data(), int(events.size()), timeout);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            void* p = events[size_t(i)].data.ptr;
            if (p == nullptr) {
                char scratch[64];
                while (::read(s.wake_read, scratch, sizeof scratch) > 0) {
                }
            } else if (p == &s) {
                accept_connections(s);
            } else {
                handle_connection_event(*static_cast<TWebContext*>(p), events[size_t(i)].events);
            }
        }
        serve_pool_queue(s);
        const int64_t after_ms = steady_ms();
        while (!s.lingering.empty() && s.lingering.front()->linger_deadline_ms <= after_ms)
            end_lingering(*s.lingering.front());
        drop_idle_mappings(s, after_ms);
        if (awaiting_headers) {
            turn = s.open;
            for (TWebContext* c : turn) {
                if (c->conn_fd >= 0 && !c->dispatched && c->header_deadline_ms &&
                    after_ms >= c->header_deadline_ms) {
                    try_dispatch(*c, true);
                    settle_connection(*c);
                }
            }
        }
    }
    close_all(s);
    deliver_web_messages(s);
    s.running = false;
}

bool open_listen_socket(TWebContext& c) {
    close_fd(c.listen_fd);
    c.listening = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        note_web_message(c, 701, std::to_string(errno) + " on webserv port");
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(c.creation.port == kAnyPort ? 0 : c.creation.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd);
        note_web_message(c, 702, std::to_string(e) + " on webserv port");
        return false;
    }
    set_nonblocking(fd);
    if (::listen(fd, kListenBacklog) != 0) {
        const int e = errno;
        ::close(fd);
        note_web_message(c, 703, std::to_string(e) + " on webserv port");
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    c.listen_fd = fd;
    c.web_port = ntohs(a.sin_port);
    note_web_message(c, 700, "on webserv port " + std::to_string(c.web_port));
    set_status(c, "Web Server Port: " + std::to_string(c.web_port));
    c.advertise_allowed = true;
    c.advertised = false;
    c.listening = true;
    return true;
}

// The readiness loop's instance, watching the wake pipe and the listening socket.
bool open_poll(TWebContext& c) {
    c.poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (c.poll_fd < 0) return false;
    epoll_event w{};
    w.events = EPOLLIN;
    w.data.ptr = nullptr;
    epoll_event l{};
    l.events = EPOLLIN;
    l.data.ptr = &c;
    return ::epoll_ctl(c.poll_fd, EPOLL_CTL_ADD, c.wake_read, &w) == 0 &&
           ::epoll_ctl(c.poll_fd, EPOLL_CTL_ADD, c.listen_fd, &l) == 0;
}

std::unique_ptr<TWebContext> new_context(const TWebCreation& creation) {
    auto c = std::make_unique<TWebContext>();
    c->creation = creation;
    TStationArchive& st = c->archive();
    TDataMap::TSettings s;
    s.index_dir = st.settings.index_dir;
    s.data_dir = st.settings.data_dir;
    s.files_lock = &st.files_lock;
    s.continuity = creation.station.continuity;
    TWebContext* raw = c.get();
    s.report = [raw](const std::string& text) {
        if (raw->station().report) raw->station().report(712, text);
    };
    c->data_map = std::make_unique<TDataMap>(std::move(s));
    c->name_template = kDefaultNameTemplate;
    return c;
}

} // namespace

TWebContext::~TWebContext() {
    if (thread.joinable()) {
        stop_requested = true;
        wake(*this);
        thread.join();
    }
    if (server == this) {
        close_all(*this);
        close_fd(poll_fd);
        close_fd(wake_read);
        close_fd(wake_write);
    }
}

std::unique_ptr<TWebContext> start_web_server(const TWebCreation& creation) {
    if (!creation.station.archive) return nullptr;
    auto c = new_context(creation);
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
        note_web_message(*c, 701, std::to_string(errno) + " on webserv port");
        deliver_web_messages(*c);
        return nullptr;
    }
    c->wake_read = p[0];
    c->wake_write = p[1];
    if (!open_listen_socket(*c)) {
        deliver_web_messages(*c);
        return nullptr;
    }
    if (!open_poll(*c)) {
        note_web_message(*c, 701, std::to_string(errno) + " on webserv port");
        close_all(*c);
        deliver_web_messages(*c);
        return nullptr;
    }
    // Delivered here, before the thread exists, so that the caller finds the
    // start's messages reported when this returns: the thread delivers its own
    // list and could otherwise be holding them when the caller looks.
    deliver_web_messages(*c);
    c->data_map->reset();
    c->running = true;
    try {
        c->thread = std::thread(web_server_thread, c.get());
    } catch (const std::system_error&) {
        c->running = false;
        close_all(*c);
        deliver_web_messages(*c);
        return nullptr;
    }
    return c;
}

void stop_web_server(std::unique_ptr<TWebContext>& ctx) {
    if (!ctx) return;
    set_status(*ctx, "");
    ctx->stop_requested = true;
    wake(*ctx);
    if (ctx->thread.joinable()) ctx->thread.join();
    close_all(*ctx);
    deliver_web_messages(*ctx);
    ctx.reset();
}

std::unique_ptr<TWebContext> start_station_web(const TWebCreation& creation,
                                               std::recursive_mutex& station_lock) {
    auto ctx = start_web_server(creation);
    if (ctx) {
        std::lock_guard<std::recursive_mutex> g(station_lock);
        ctx->archive().data_map = web_data_map(*ctx);
    }
    return ctx;
}

void stop_station_web(std::unique_ptr<TWebContext>& ctx, std::recursive_mutex& station_lock) {
    if (!ctx) return;
    {
        // The writer marks no more days in a map that is about to go.
        std::lock_guard<std::recursive_mutex> g(station_lock);
        if (ctx->archive().data_map == web_data_map(*ctx)) ctx->archive().data_map = nullptr;
    }
    save_data_map(*ctx);
    stop_web_server(ctx);
}

std::unique_ptr<TWebContext> make_web_context(const TWebCreation& creation, std::string* sink) {
    if (!creation.station.archive) return nullptr;
    auto c = new_context(creation);
    c->sink = sink;
    c->data_map->reset();
    begin_connection(*c);
    return c;
}

bool take_request_bytes(TWebContext& ctx, const char* bytes, size_t n) {
    if (ctx.dispatched) return true;
    if (ctx.sink && ctx.answer_ended) return true;
    const size_t room = kReceiveLimit - std::min(kReceiveLimit, ctx.received.size());
    ctx.received.append(bytes, std::min(n, room));
    try_dispatch(ctx, false);
    if (ctx.sink) deliver_web_messages(ctx);
    return ctx.dispatched;
}

void begin_web_request(TWebContext& ctx) {
    end_transfer(ctx);
    begin_connection(ctx);
}

void pump_web_output(TWebContext& ctx) {
    flush_output(ctx);
    if (!ctx.answer_ended && ctx.transfer != TTransferKind::none && !output_blocked(ctx))
        continue_transfer(ctx);
    deliver_web_messages(ctx);
}

size_t pending_web_output(const TWebContext& ctx) {
    return pending_output(ctx);
}

void restart_web_timeout(TWebContext& ctx, int32_t ticks) {
    arm_timeout(ctx, ticks);
}

void end_of_request(TWebContext& ctx) {
    if (!ctx.dispatched && !ctx.answer_ended && has_request_line(ctx)) try_dispatch(ctx, true);
    if (ctx.sink) deliver_web_messages(ctx);
}

void run_web_timer(TWebContext& ctx) {
    ++ctx.ticks;
    if (ctx.connections_open.load() > 0) wake(ctx);
    if (++ctx.map_save_ticks >= 6000) {
        ctx.map_save_ticks = 0;
        save_data_map(ctx);
    }
}

void step_data_map(TWebContext& ctx) {
    ctx.data_map->step();
}

void save_data_map(TWebContext& ctx) {
    ctx.data_map->save();
}

void reset_data_map(TWebContext& ctx) {
    ctx.data_map->reset();
}

TDataMapHooks* web_data_map(TWebContext& ctx) {
    return ctx.data_map.get();
}

std::string get_web_status_text(const TWebContext* ctx) {
    if (!ctx) return {};
    std::lock_guard<std::mutex> g(ctx->status_lock);
    return ctx->status_text;
}

void advertise_web_server(TWebContext& ctx, const TAdvertisement& a) {
    uint32_t address = a.session_host_address;
    const std::string ip_word = nth_word(a.webservip, 1);
    if (!ip_word.empty()) {
        if (a.fixed_flags & 0x0800) {
            address = 0;
        } else {
            uint32_t resolved = 0;
            if (!a.resolve || !a.resolve(ip_word, resolved)) {
                note_web_message(ctx, 709, "\"" + ip_word + "\"");
                deliver_web_messages(ctx);
                return;
            }
            address = resolved;
        }
    }
    uint16_t port = ctx.web_port;
    const std::string port_word = nth_word(a.webservport, 1);
    if (!port_word.empty()) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(port_word.c_str(), &end, 10);
        if (end && *end == 0 && v <= 0xFFFF) port = uint16_t(v);
    }
    if (ctx.advertise_allowed && !ctx.advertised) {
        ctx.advertised = true;
        std::string text;
        if (address != 0) {
            text = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) +
                   "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
        } else {
            text = ip_word;
        }
        text += ":" + std::to_string(port);
        note_web_message(ctx, 710, text);
        if (a.advertise) a.advertise(text);
    }
    deliver_web_messages(ctx);
}

// ---- Send layer -------------------------------------------------------------

void send_data(TWebContext& ctx, const void* bytes, size_t n) {
    if (ctx.closed || ctx.answer_ended || n == 0) return;
    if (ctx.conn_fd < 0 && !ctx.sink) return;
    ctx.total_sent += n;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // A large block with nothing waiting before it goes to the socket as it
    // is; only what the socket does not take is kept.
    if (!ctx.sink && pending_output(ctx) == 0 && n >= kDirectSendAt) {
        ssize_t r;
        do {
            r = ::send(ctx.conn_fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            drop_connection(ctx);
            return;
        }
        arm_timeout(ctx, kSendTimeoutTicks);
        if (r > 0) {
            p += r;
            n -= size_t(r);
        }
        if (n == 0) return;
    }
    ctx.out.insert(ctx.out.end(), p, p + n);
    if (pending_output(ctx) >= kFlushAt) flush_output(ctx);
}

bool send_file_block(TWebContext& ctx, int fd, off_t at, size_t n) {
    if (ctx.closed || ctx.answer_ended || n == 0) return true;
    if (ctx.conn_fd < 0 && !ctx.sink) return true;
    if (pending_output(ctx) == 0) {
        ctx.out.clear();
        ctx.out_begin = 0;
    }
    const size_t before = ctx.out.size();
    ctx.out.resize(before + n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, ctx.out.data() + before + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    if (got < n) {
        ctx.out.resize(before);
        return false;
    }
    ctx.total_sent += n;
    flush_output(ctx);
    return true;
}

size_t send_in_place(TWebContext& ctx, const uint8_t* bytes, size_t n) {
    if (ctx.closed || ctx.answer_ended || n == 0) return n;
    if (ctx.conn_fd < 0 && !ctx.sink) return n;
    if (pending_output(ctx) > 0) flush_output(ctx);
    if (pending_output(ctx) > 0 || ctx.socket_full || ctx.closed) return 0;
    if (ctx.sink) {
        // As a socket: what its room takes.
        const size_t take = std::min(n, ctx.sink_room);
        ctx.sink->append(reinterpret_cast<const char*>(bytes), take);
        ctx.sink_room -= take;
        ctx.total_sent += take;
        return take;
    }
    ssize_t r;
    do {
        r = ::send(ctx.conn_fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // A mapped file cut meanwhile fails here too: the answer ends short.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            drop_connection(ctx);
        else
            ctx.socket_full = true;
        return 0;
    }
    arm_timeout(ctx, kSendTimeoutTicks);
    ctx.total_sent += size_t(r);
    if (size_t(r) < n) ctx.socket_full = true;
    return size_t(r);
}

TMappedFile::~TMappedFile() {
    if (base) ::munmap(const_cast<uint8_t*>(base), size);
}

void map_data_file(TWebContext& ctx, size_t bytes) {
    release_data_file(ctx);
    struct stat st;
    if (!ctx.file_fd.valid() || bytes == 0 || ::fstat(ctx.file_fd.get(), &st) != 0) return;
    std::list<TMappedFile>& files = ctx.server->mapped_files;
    auto it = std::find_if(files.begin(), files.end(), [&](const TMappedFile& m) {
        return m.device == st.st_dev && m.inode == st.st_ino && m.size >= bytes;
    });
    if (it == files.end()) {
        void* m = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, ctx.file_fd.get(), 0);
        if (m == MAP_FAILED) return;
        files.emplace_front();
        TMappedFile& f = files.front();
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.base = static_cast<const uint8_t*>(m);
        f.size = bytes;
        // The least recently used one beyond the bound goes, unless it is sending.
        size_t kept = 0;
        for (auto i = files.begin(); i != files.end();) {
            if (++kept > kMappedFilesKept && i->users == 0)
                i = files.erase(i);
            else
                ++i;
        }
    } else {
        files.splice(files.begin(), files, it);
    }
    ctx.file_map = &files.front();
    ++ctx.file_map->users;
}

void send_line(TWebContext& ctx, const std::string& text) {
    std::string line = text;
    line += "\r\n";
    send_data(ctx, line.data(), line.size());
}

void send_line_if_clear(TWebContext& ctx, const std::string& text) {
    if (!output_blocked(ctx)) send_line(ctx, text);
}

bool output_blocked(const TWebContext& ctx) {
    return pending_output(ctx) >= kFlushAt || ctx.socket_full;
}

void close_connection(TWebContext& ctx) {
    if (ctx.answer_ended) return;
    if (ctx.sink) flush_output(ctx);
    ctx.answer_ended = true;
    ctx.transfer = TTransferKind::none;
}

std::string http_date_text(int64_t seconds) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateRec d = seconds_to_date(seconds);
    int64_t days = seconds / 86400;
    if (seconds < 0 && seconds % 86400) --days;
    // 2000-01-01 was a Saturday.
    const int dow = int(((days % 7) + 7 + 6) % 7);
    const int month = std::clamp(d.month, 1, 12);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[std::min(dow, 6)],
                  d.day, kMonths[month - 1], d.year, d.hour, d.minute, d.second);
    return text;
}

const std::string& format_http_date(TWebContext& ctx) {
    ctx.date_text = http_date_text(int64_t(std::floor(web_now(ctx))));
    return ctx.date_text;
}

void send_html_header(TWebContext& ctx, bool date, bool no_cache) {
    send_line(ctx, "HTTP/1.0 200 OK");
    send_line(ctx, kServerLine);
    send_line(ctx, "Content-type: text/html");
    if (date) send_line(ctx, "Date: " + format_http_date(ctx));
    if (no_cache) send_line(ctx, "Cache-Control: no-cache\r\nPragma: no-cache");
    send_line(ctx, "");
}

std::string nth_word(const std::string& text, int n) {
    const std::string t = text.substr(0, 250);
    size_t i = 0;
    for (int w = 1;; ++w) {
        while (i < t.size() && t[i] == ' ')
            ++i;
        if (i >= t.size()) return {};
        const size_t end = t.find(' ', i);
        if (w == n) return t.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (end == std::string::npos) return {};
        i = end;
    }
}

void note_web_message(TWebContext& ctx, uint16_t code, const std::string& text) {
    TWebContext& s = *ctx.server;
    std::lock_guard<std::mutex> g(s.messages_lock);
    s.messages.emplace_back(code, text);
}

void deliver_web_messages(TWebContext& ctx) {
    assert(!ctx.creation.station.archive ||
           !ctx.creation.station.archive->files_lock.held_by_this_thread());
    TWebContext& s = *ctx.server;
    std::vector<std::pair<uint16_t, std::string>> list;
    {
        std::lock_guard<std::mutex> g(s.messages_lock);
        list.swap(s.messages);
    }
    for (const auto& [code, text] : list)
        if (ctx.station().report) ctx.station().report(code, text);
}

// ---- Retrieval pool -----------------------------------------------------------

TRecordBuffer* take_retrieval_buffer(TWebContext& ctx) {
    TRecordBuffer* b = take_pool_buffer(ctx.archive().retrieval_pool);
    if (!b) note_web_message(ctx, 707, "on webserv");
    return b;
}

void return_retrieval_buffer(TWebContext& ctx, TRecordBuffer* b) {
    if (b) return_pool_buffer(ctx.archive().retrieval_pool, b);
}

uint32_t free_retrieval_buffers(const TWebContext& ctx) {
    return ctx.creation.station.archive->retrieval_pool.free_count;
}

void end_transfer(TWebContext& ctx) {
    if (ctx.creation.station.archive) {
        release_stream_queues(ctx);
        release_xml_queue(ctx);
    }
    release_data_file(ctx);
    ctx.file_fd.reset();
    ctx.file_index_fd.reset();
    ctx.transfer = TTransferKind::none;
}

double web_now(const TWebContext& ctx) {
    const platform::Clock& clock =
        ctx.creation.station.clock ? *ctx.creation.station.clock : platform::clock();
    return clock.seconds_since_2000();
}

} // namespace mirva2
