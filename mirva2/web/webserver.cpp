#include "mirva2/web/webserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
// An answered connection drains what the client still sends for this long
// before it is closed, so that a close never resets an answer in flight.
constexpr int64_t kLingerMs = 2000;
constexpr size_t kMaxLingering = 8;
// Clients wait in the listening queue while the one connection is served.
constexpr int kListenBacklog = 128;
// A request that stops after a whole line without the blank line that ends
// the header lines (the viewer sends its requests so) is answered when
// nothing more arrives for this long: the header lines a client sends with
// its request arrive with it.
constexpr int64_t kHeaderGraceMs = 50;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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
    c.total_sent = 0;
    c.answer_ended = false;
    c.closed = false;
    c.transfer = TTransferKind::none;
    c.timeout_expired = false;
    c.timeout_ticks = kReceiveTimeoutTicks;
}

// The connection is dropped at once (peer gone, time-out, failure).
void drop_connection(TWebContext& c) {
    end_transfer(c);
    c.closed = true;
    c.out.clear();
    c.out_begin = 0;
    if (c.conn_fd >= 0) {
        close_fd(c.conn_fd);
        c.connection_open = false;
        note_web_message(c, 704, "webserv port");
    }
}

// The answer is out: the connection closes, draining what the client still
// sends so that the close cannot reset the answer's end.
void finish_connection(TWebContext& c) {
    end_transfer(c);
    if (c.conn_fd < 0) return;
    if (c.peer_finished) {
        close_fd(c.conn_fd);
    } else {
        ::shutdown(c.conn_fd, SHUT_WR);
        if (c.lingering.size() >= kMaxLingering) {
            ::close(c.lingering.front().fd);
            c.lingering.erase(c.lingering.begin());
        }
        c.lingering.push_back({c.conn_fd, steady_ms() + kLingerMs});
        c.conn_fd = -1;
    }
    c.connection_open = false;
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
            c.out_begin += size_t(r);
            c.timeout_ticks = kSendTimeoutTicks;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.timeout_ticks = kSendTimeoutTicks;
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
        c.dispatched = true;
        c.timeout_ticks = kSendTimeoutTicks;
        dispatch_request(c);
        return;
    }
    if (method == "POST") {
        const bool done = !query_param(c, "POSTDONE", 10).empty();
        const bool body_in = end != std::string::npos &&
                             c.received.size() - end >= content_length(c.received.substr(0, end));
        if (!done && !body_in && !full && !force) return;
        c.dispatched = true;
        c.timeout_ticks = kSendTimeoutTicks;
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

void accept_connection(TWebContext& c) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(c.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A client that went before it was taken is no failure of the server.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO ||
            e == ENETDOWN || e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET ||
            e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH)
            return;
        close_fd(c.listen_fd);
        c.listening = false;
        note_web_message(c, 705, std::to_string(e) + " on webserv port");
        return;
    }
    int sndbuf = 0;
    socklen_t sl = sizeof sndbuf;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) == 0 && sndbuf < 30000) {
        sndbuf = 30000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    c.client_address = text;
    c.conn_fd = fd;
    begin_connection(c);
    c.connection_open = true;
    note_web_message(c, 706,
                     "\"" + c.client_address + ":" + std::to_string(ntohs(peer.sin_port)) +
                         "\" to webserv port");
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

void handle_timeout(TWebContext& c) {
    // The web thread may have made progress since the count ran out.
    if (c.conn_fd < 0 || c.timeout_ticks.load() > 0) return;
    if (!c.dispatched) note_web_message(c, 711, "on webserv port");
    drop_connection(c);
}

void drain_lingering(TWebContext& c, const std::vector<pollfd>& fds, size_t first) {
    const int64_t now = steady_ms();
    std::vector<TWebContext::TLinger> keep;
    for (size_t i = 0; i < c.lingering.size(); ++i) {
        TWebContext::TLinger l = c.lingering[i];
        bool done = now >= l.deadline_ms;
        if (!done && first + i < fds.size() && fds[first + i].revents) {
            char scratch[4096];
            for (;;) {
                const ssize_t r = ::recv(l.fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (r > 0) continue;
                if (r < 0 && errno == EINTR) continue;
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) done = true;
                break;
            }
        }
        if (done)
            ::close(l.fd);
        else
            keep.push_back(l);
    }
    c.lingering.swap(keep);
}

void close_all(TWebContext& c) {
    if (c.conn_fd >= 0) drop_connection(c);
    end_transfer(c);
    for (const auto& l : c.lingering)
        ::close(l.fd);
    c.lingering.clear();
    close_fd(c.listen_fd);
    c.listening = false;
}

void web_server_thread(TWebContext* cp) {
    TWebContext& c = *cp;
    std::vector<pollfd> fds;
    while (!c.stop_requested) {
        deliver_web_messages(c);
        if (c.timeout_expired.exchange(false)) handle_timeout(c);
        // Slices of the answer under way while the socket takes them.
        if (c.conn_fd >= 0 && c.transfer != TTransferKind::none && !c.answer_ended &&
            !output_blocked(c))
            continue_transfer(c);
        if (c.conn_fd >= 0 && c.answer_ended) {
            flush_output(c);
            if (c.conn_fd >= 0 && pending_output(c) == 0) finish_connection(c);
        }
        fds.clear();
        fds.push_back({c.wake_read, POLLIN, 0});
        int conn_at = -1, listen_at = -1;
        if (c.conn_fd >= 0) {
            short ev = 0;
            if (!c.peer_finished) ev |= POLLIN;
            if (pending_output(c) > 0) ev |= POLLOUT;
            conn_at = int(fds.size());
            fds.push_back({c.conn_fd, ev, 0});
        } else if (c.listening) {
            listen_at = int(fds.size());
            fds.push_back({c.listen_fd, POLLIN, 0});
        }
        const size_t linger_at = fds.size();
        for (const auto& l : c.lingering)
            fds.push_back({l.fd, POLLIN, 0});
        const bool producing = c.conn_fd >= 0 && c.transfer != TTransferKind::none &&
                               !c.answer_ended && !output_blocked(c);
        int timeout = producing ? 0 : !c.lingering.empty() ? 250 : 1000;
        const bool awaiting_headers = c.conn_fd >= 0 && !c.dispatched && c.header_deadline_ms;
        if (awaiting_headers)
            timeout = int(std::clamp<int64_t>(c.header_deadline_ms - steady_ms(), 0, timeout));
        const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0 && c.lingering.empty() && !awaiting_headers) continue;
        if (fds[0].revents & POLLIN) {
            char scratch[64];
            while (::read(c.wake_read, scratch, sizeof scratch) > 0) {
            }
        }
        if (listen_at >= 0 && (fds[size_t(listen_at)].revents & POLLIN)) accept_connection(c);
        if (conn_at >= 0 && c.conn_fd >= 0) {
            const short re = fds[size_t(conn_at)].revents;
            if (re & POLLOUT) flush_output(c);
            if (c.conn_fd >= 0 && (re & (POLLIN | POLLHUP | POLLERR))) {
                if (!c.peer_finished)
                    receive_request(c);
                else if (re & (POLLHUP | POLLERR))
                    drop_connection(c); // both directions are gone
            }
        }
        if (!c.lingering.empty()) drain_lingering(c, fds, linger_at);
        if (c.conn_fd >= 0 && !c.dispatched && c.header_deadline_ms &&
            steady_ms() >= c.header_deadline_ms)
            try_dispatch(c, true);
    }
    close_all(c);
    deliver_web_messages(c);
    c.running = false;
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
    c.timeout_ticks = 0;
    note_web_message(c, 700, "on webserv port " + std::to_string(c.web_port));
    set_status(c, "Web Server Port: " + std::to_string(c.web_port));
    c.advertise_allowed = true;
    c.advertised = false;
    c.listening = true;
    return true;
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
    close_all(*this);
    close_fd(wake_read);
    close_fd(wake_write);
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

void end_of_request(TWebContext& ctx) {
    if (!ctx.dispatched && !ctx.answer_ended && has_request_line(ctx)) try_dispatch(ctx, true);
    if (ctx.sink) deliver_web_messages(ctx);
}

void run_web_timer(TWebContext& ctx) {
    if (ctx.connection_open) {
        int32_t v = ctx.timeout_ticks.load();
        while (v > 0) {
            if (ctx.timeout_ticks.compare_exchange_weak(v, v - 1)) {
                if (v - 1 == 0) {
                    ctx.timeout_expired = true;
                    wake(ctx);
                }
                break;
            }
        }
    }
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
    ctx.out.insert(ctx.out.end(), p, p + n);
    if (pending_output(ctx) >= kFlushAt) flush_output(ctx);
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
    return pending_output(ctx) >= kFlushAt;
}

void close_connection(TWebContext& ctx) {
    if (ctx.answer_ended) return;
    if (ctx.sink) flush_output(ctx);
    ctx.answer_ended = true;
    ctx.transfer = TTransferKind::none;
    wake(ctx);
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
    std::lock_guard<std::mutex> g(ctx.messages_lock);
    ctx.messages.emplace_back(code, text);
}

void deliver_web_messages(TWebContext& ctx) {
    assert(!ctx.creation.station.archive ||
           !ctx.creation.station.archive->files_lock.held_by_this_thread());
    std::vector<std::pair<uint16_t, std::string>> list;
    {
        std::lock_guard<std::mutex> g(ctx.messages_lock);
        list.swap(ctx.messages);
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
    ctx.transfer = TTransferKind::none;
}

double web_now(const TWebContext& ctx) {
    const platform::Clock& clock =
        ctx.creation.station.clock ? *ctx.creation.station.clock : platform::clock();
    return clock.seconds_since_2000();
}

} // namespace mirva2
