#include "lib610/libnetserv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"

namespace lib610 {

namespace {

int64_t now_ms() {
    return platform::clock().monotonic_ms();
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

bool is_disconnect(int err) {
    return err == ECONNRESET || err == ECONNABORTED || err == EPIPE;
}

// A clock that moves only when a test moves it cannot be waited on: the
// keep-alive wait then looks at it in short slices.
bool clock_is_stepped() {
    return dynamic_cast<const platform::FakeClock*>(&platform::clock()) != nullptr;
}

// The batch open on this thread, if any: the outermost one.
thread_local TNetServBatch* t_batch = nullptr;

} // namespace

TNetServBatch::TNetServBatch() {
    if (t_batch) return;
    t_batch = this;
    outer_ = true;
}

TNetServBatch::~TNetServBatch() {
    if (!outer_) return;
    t_batch = nullptr;
    for (const auto& hold : held_) {
        std::function<void(int, const std::string&)> report;
        std::string text;
        {
            std::lock_guard<std::mutex> lk(hold->lock);
            if (!hold->server) continue; // stopped meanwhile: it sent them then
            if (hold->server->send_held()) {
                report = hold->server->p_.message;
                text = hold->server->suffix();
            }
        }
        // The server may be gone by now: its message goes through a copy.
        if (report) report(704, text);
    }
}

std::string TNetServ::suffix() const {
    return "netserv[" + std::to_string(p_.server_number) + "] port";
}

void TNetServ::message(int code, const std::string& text) {
    if (p_.message) p_.message(code, text);
}

bool TNetServ::open_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        message(701, std::to_string(errno) + " on " + suffix());
        return false;
    }
    platform::Fd s(fd);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    linger lg{};
    socklen_t ll = sizeof lg;
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &ll) == 0 && lg.l_onoff) {
        lg.l_onoff = 0;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(p_.bind_address);
    a.sin_port = htons(p_.port == 0xFFFF ? 0 : p_.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        message(702, std::to_string(errno) + " on " + suffix());
        return false;
    }
    set_nonblocking(fd);
    if (::listen(fd, 1) != 0) {
        message(703, std::to_string(errno) + " on " + suffix());
        return false;
    }
    socklen_t al = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
    bound_port_ = ntohs(a.sin_port);
    listener_ = std::move(s);
    message(700, "on " + suffix() + " " + std::to_string(bound_port_));
    listening_ = true;
    return true;
}

std::unique_ptr<TNetServ> start_netserv(const TNetServParams& params) {
    if (params.ring_size < 2 || !params.ring || params.range_count < 0 || params.range_count > 10)
        return nullptr;
    std::unique_ptr<TNetServ> s(new TNetServ());
    s->p_ = params;
    std::memset(s->keepalive_, ' ', sizeof s->keepalive_);
    std::memset(s->keepalive_, '0', 6);
    s->wake_ = platform::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!s->wake_.valid()) return nullptr;
    if (!s->open_listener()) return nullptr;
    s->running_ = true;
    try {
        s->thread_ = std::thread([srv = s.get()] { srv->thread_main(); });
    } catch (...) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(s->hold_->lock);
    s->hold_->server = s.get();
    return s;
}

TNetServ::~TNetServ() {
    release_hold();
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
}

void stop_netserv(std::unique_ptr<TNetServ>& server) {
    if (!server) return;
    server->release_hold();
    server->stop_ = true;
    server->wake();
    while (server->running_)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (server->thread_.joinable()) server->thread_.join();
    server->client_.reset();
    server->listener_.reset();
    server.reset();
}

int TNetServ::pending() const {
    std::lock_guard<std::mutex> lk(ring_lock_);
    return (write_ - read_ + p_.ring_size) % p_.ring_size;
}

void TNetServ::wake() {
    if (!wake_.valid()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

int TNetServ::idle_wait_ms() const {
    if (!connected_ || p_.keepalive <= 0) return -1;
    const int64_t left = last_send_ms_ + int64_t(p_.keepalive) * 1000 - now_ms();
    if (clock_is_stepped()) return int(std::clamp<int64_t>(left, 0, 25));
    return int(std::clamp<int64_t>(left, 0, 24 * 3600 * 1000));
}

void TNetServ::disconnect_locked() {
    // The server thread may be waiting on the socket: it closes it itself.
    close_pending_ = true;
    connected_ = false;
    would_block_ = false;
    // A record cut by the disconnect is still in the ring (it leaves only
    // once wholly sent): the next client receives it whole.
    inflight_size_ = inflight_sent_ = 0;
    inflight_from_ring_ = false;
    pending_disconnect_message_ = true;
    wake();
}

bool TNetServ::send_step(bool& advanced) {
    advanced = false;
    if (!connected_) return true;
    if (inflight_size_ == 0) {
        if (read_ == write_) return true;
        // The record stays in its slot until its last byte has gone out.
        std::memcpy(inflight_, p_.ring + 512 * read_, 512);
        inflight_size_ = 512;
        inflight_sent_ = 0;
        inflight_keepalive_ = false;
        inflight_from_ring_ = true;
    }
    ssize_t n = ::send(client_.get(), inflight_ + inflight_sent_,
                       size_t(inflight_size_ - inflight_sent_), MSG_NOSIGNAL);
    if (n > 0) {
        inflight_sent_ += int(n);
        last_send_ms_ = now_ms();
        if (inflight_sent_ >= inflight_size_) {
            if (inflight_from_ring_) read_ = (read_ + 1) % p_.ring_size;
            inflight_size_ = inflight_sent_ = 0;
            inflight_from_ring_ = false;
            would_block_ = false;
            advanced = !inflight_keepalive_;
            return true;
        }
        would_block_ = true; // the rest goes first, when the socket takes it
        return true;
    }
    int err = n < 0 ? errno : EAGAIN;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        would_block_ = true;
        return true;
    }
    if (is_disconnect(err)) {
        disconnect_locked();
        return false;
    }
    last_send_ms_ = now_ms(); // tried again later
    return true;
}

void TNetServ::send_run() {
    const int size = p_.ring_size;
    const int total = (write_ - read_ + size) % size;
    if (!connected_ || total == 0) return;
    // The records waiting lie from the read slot to the ring's end, then from
    // its start.
    const int first = std::min(total, size - read_);
    iovec iov[2];
    int parts = 0;
    iov[parts++] = {p_.ring + 512 * size_t(read_), size_t(first) * 512};
    if (total > first) iov[parts++] = {p_.ring, size_t(total - first) * 512};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(parts);
    const ssize_t n = ::sendmsg(client_.get(), &m, MSG_NOSIGNAL);
    if (n > 0) {
        last_send_ms_ = now_ms();
        read_ = int((read_ + n / 512) % size);
        if (const int part = int(n % 512)) {
            // The record cut by the full socket stays in its slot until its
            // last byte is out; its rest goes before anything else.
            std::memcpy(inflight_, p_.ring + 512 * size_t(read_), 512);
            inflight_size_ = 512;
            inflight_sent_ = part;
            inflight_keepalive_ = false;
            inflight_from_ring_ = true;
        }
        would_block_ = n < ssize_t(total) * 512;
        return;
    }
    const int err = n < 0 ? errno : EAGAIN;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        would_block_ = true;
    } else if (is_disconnect(err)) {
        disconnect_locked();
    } else {
        last_send_ms_ = now_ms(); // tried again later
    }
}

void TNetServ::wake_for_leftovers(bool blocked_before) {
    // Records left waiting for a client that can take them are the server
    // thread's to send; a socket that just filled up must be watched for
    // room by it.
    if (connected_ && (would_block_ ? !blocked_before : (read_ != write_ || inflight_size_ != 0)))
        wake();
}

bool TNetServ::send_held() {
    std::lock_guard<std::mutex> lk(ring_lock_);
    const bool blocked_before = would_block_;
    if (!would_block_ && inflight_size_ == 0) send_run();
    wake_for_leftovers(blocked_before);
    const bool report = pending_disconnect_message_;
    pending_disconnect_message_ = false;
    return report;
}

void TNetServ::release_hold() {
    bool report = false;
    {
        std::lock_guard<std::mutex> lk(hold_->lock);
        if (!hold_->server) return;
        // What a batch still holds goes out as it would have without one.
        report = send_held();
        hold_->server = nullptr;
    }
    if (report) message(704, suffix());
}

bool TNetServ::send_keepalive() {
    if (inflight_size_ != 0) return true;
    std::memcpy(inflight_, keepalive_, 512);
    inflight_size_ = 512;
    inflight_sent_ = 0;
    inflight_keepalive_ = true;
    inflight_from_ring_ = false;
    bool adv;
    return send_step(adv);
}

void queue_netserv_record(TNetServ& s, const uint8_t* record) {
    TNetServBatch* batch = t_batch;
    bool report = false;
    {
        std::lock_guard<std::mutex> lk(s.ring_lock_);
        const bool blocked_before = s.would_block_;
        const int r = s.read_, w = s.write_;
        const int next = (w + 1) % s.p_.ring_size;
        if (next == r) {
            // Full: the oldest record goes. When it is the one going out, its
            // copy is finished from the send buffer, so the stream is never cut.
            s.read_ = (r + 1) % s.p_.ring_size;
            s.inflight_from_ring_ = false;
        }
        std::memcpy(s.p_.ring + 512 * w, record, 512);
        s.write_ = next;
        // In a batch the records wait for its end and leave together.
        if (!batch) {
            if (w == r && !s.would_block_ && s.inflight_size_ == 0) {
                bool adv;
                s.send_step(adv);
            }
            s.wake_for_leftovers(blocked_before);
        }
        report = s.pending_disconnect_message_;
        s.pending_disconnect_message_ = false;
    }
    if (batch && std::find(batch->held_.begin(), batch->held_.end(), s.hold_) == batch->held_.end())
        batch->held_.push_back(s.hold_);
    if (report) s.message(704, s.suffix());
}

void TNetServ::thread_main() {
    // The thread sleeps until the network, the station thread (a record to
    // send, a client to drop), the stop or the keep-alive needs it.
    bool busy = false; // a record just went out: look again without waiting
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lk(ring_lock_);
            if (close_pending_) {
                client_.reset();
                close_pending_ = false;
                peer_closed_ = false;
            }
        }
        pollfd fds[2];
        nfds_t count = 0;
        int timeout = -1;
        if (listening_) {
            if (connected_) {
                short events = short(peer_closed_ ? 0 : POLLIN);
                if (would_block_) events = short(events | POLLOUT);
                fds[count++] = {client_.get(), events, 0};
                std::lock_guard<std::mutex> lk(ring_lock_);
                if (busy || (!would_block_ && (inflight_size_ != 0 || read_ != write_)))
                    timeout = 0;
                else
                    timeout = idle_wait_ms();
            } else {
                fds[count++] = {listener_.get(), POLLIN, 0};
            }
        }
        fds[count] = {wake_.get(), POLLIN, 0};
        int n = ::poll(fds, count + 1, timeout);
        busy = false;
        if (n < 0) continue;
        if (fds[count].revents & POLLIN) {
            uint64_t v;
            while (::read(wake_.get(), &v, sizeof v) > 0) {
            }
        }
        if (stop_) break;
        const short got = count ? fds[0].revents : 0;
        if (got && !connected_ && (got & POLLIN)) {
            sockaddr_in a{};
            socklen_t al = sizeof a;
            int fd = ::accept(listener_.get(), reinterpret_cast<sockaddr*>(&a), &al);
            if (fd < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS &&
                    errno != EINTR && errno != ECONNABORTED) {
                    int err = errno;
                    listener_.reset();
                    listening_ = false;
                    message(705, std::to_string(err) + " on " + suffix());
                }
            } else {
                platform::Fd c(fd);
                set_nonblocking(fd);
                const uint32_t addr = ntohl(a.sin_addr.s_addr);
                bool allowed = p_.range_count == 0;
                for (int i = 0; i < p_.range_count && !allowed; ++i)
                    allowed = addr >= p_.ranges[i].low && addr <= p_.ranges[i].high;
                if (allowed) {
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
                    message(706, "\"" + std::string(text) + ":" +
                                     std::to_string(ntohs(a.sin_port)) + "\" to " + suffix());
                    int sb = 0;
                    socklen_t sl = sizeof sb;
                    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sb, &sl) == 0 && sb < 30000) {
                        sb = 30000;
                        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sb, sizeof sb);
                    }
                    std::lock_guard<std::mutex> lk(ring_lock_);
                    client_ = std::move(c);
                    connected_ = true;
                    peer_closed_ = false;
                    last_send_ms_ = now_ms();
                    would_block_ = false;
                }
                // Outside the permitted ranges: closed without a word.
            }
        } else if (got && connected_) {
            bool consumed = false;
            if (got & (POLLIN | POLLERR | POLLHUP)) {
                char buf[100];
                for (;;) {
                    ssize_t r = ::recv(client_.get(), buf, sizeof buf, 0);
                    if (r > 0) {
                        consumed = true;
                        continue;
                    }
                    if (r < 0 && is_disconnect(errno)) {
                        std::lock_guard<std::mutex> lk(ring_lock_);
                        disconnect_locked();
                        consumed = true;
                    } else if (r == 0 && !peer_closed_) {
                        // An orderly close: the client stays until a send to it fails.
                        peer_closed_ = true;
                        consumed = true;
                    }
                    break;
                }
            }
            if (connected_ && (got & POLLOUT)) {
                std::lock_guard<std::mutex> lk(ring_lock_);
                would_block_ = false;
                consumed = true;
            }
            // A hung-up socket keeps reporting what cannot be taken from it:
            // the thread then looks again only after a pause.
            if (!consumed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        bool report = false;
        if (connected_) {
            std::lock_guard<std::mutex> lk(ring_lock_);
            bool advanced = false;
            if (would_block_) {
                // Waits for the socket to take more.
            } else if (inflight_size_ != 0) {
                send_step(advanced);
                busy = advanced && read_ != write_;
            } else if (read_ != write_) {
                // Whatever waits goes out in one call, as far as the socket takes it.
                send_run();
                busy = connected_ && !would_block_ && read_ != write_;
            } else if (p_.keepalive > 0 &&
                       now_ms() - last_send_ms_ >= int64_t(p_.keepalive) * 1000) {
                send_keepalive();
            }
            report = pending_disconnect_message_;
            pending_disconnect_message_ = false;
        } else {
            std::lock_guard<std::mutex> lk(ring_lock_);
            report = pending_disconnect_message_;
            pending_disconnect_message_ = false;
        }
        if (report) message(704, suffix());
    }
    running_ = false;
}

} // namespace lib610
