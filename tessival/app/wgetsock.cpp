/*
 * Runs one outgoing TCP connection and reports its progress through the on_* callbacks. open()
 * looks the host up in place, starts a connect that need not finish at once and leaves the rest to
 * socket notifiers: writable() settles the connect, readable() drains what arrived. Each close()
 * raises generation_, which is how a queued call or a running read loop learns that its connection
 * is gone. Errors and the peer's end go through close() before the callback runs.
 */
#include "tessival/app/wgetsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cstring>

namespace {

// Four dotted numbers, each 0..255.
bool dotted_address(const std::string& host, uint32_t& addr) {
    int dots = 0;
    for (char c : host)
        dots += c == '.';
    if (dots != 3) return false;
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    // Kept in network byte order, the same form resolve() takes from a looked-up name.
    addr = a.s_addr;
    return true;
}

bool resolve(const std::string& host, uint32_t& addr) {
    if (dotted_address(host, addr)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    // The first address found is used; the others are not tried when it fails.
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

} // namespace

TWgetSocket::TWgetSocket(QObject* parent) : QObject(parent) {}

TWgetSocket::~TWgetSocket() {
    unwatch();
}

std::string TWgetSocket::error_text(int err) {
    switch (err) {
    case ECONNRESET:
        return "Connection Reset";
    case ETIMEDOUT:
        return "Connection Timed Out";
    case ECONNREFUSED:
        return "Connection Refused";
    default:
        return "Socket Error " + std::to_string(err);
    }
}

void TWgetSocket::open(const std::string& host, uint16_t port) {
    close();
    // Read after close() has raised the count, so it names this attempt. A later open() or close()
    // makes it stale and the queued calls below do nothing.
    const uint64_t gen = generation_;
    platform::SockAddr peer;
    peer.port = port;
    bool in_progress = false;
    int err = 0;
    if (!resolve(host, peer.addr)) {
        err = EHOSTUNREACH;
    } else {
        fd_ = platform::tcp_connect(peer, in_progress);
        // An errno of 0 would leave err at 0 and pass for success, so "refused" takes its place.
        if (!fd_.valid()) err = errno ? errno : ECONNREFUSED;
    }
    if (err) {
        // Reported from the event loop, as a connect that fails later would be.
        QTimer::singleShot(0, this, [this, gen, err] {
            if (gen == generation_) fail(err);
        });
        return;
    }
    connecting_ = in_progress;
    watch(in_progress);
    // A connect that finished at once has no write notifier to announce it, so on_connect is
    // queued and runs after open() has returned.
    if (!in_progress)
        QTimer::singleShot(0, this, [this, gen] {
            if (gen == generation_ && on_connect) on_connect();
        });
}

bool TWgetSocket::send(const std::string& text) {
    size_t done = 0;
    while (fd_.valid() && done < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would end the process by default.
        const ssize_t n = ::send(fd_.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A request is a few hundred bytes: the socket's buffer takes it
            // at once unless the peer is gone.
            if (!platform::wait_writable(fd_.get(), 5000)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return done == text.size();
}

void TWgetSocket::close() {
    ++generation_;
    unwatch();
    fd_.reset();
    connecting_ = false;
}

void TWgetSocket::watch(bool connecting) {
    unwatch();
    read_note_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(read_note_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
    // While the connect is pending, reading stays off so that recv() cannot meet its error before
    // writable() has judged it.
    read_note_->setEnabled(!connecting);
    if (connecting) {
        write_note_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Write);
        connect(write_note_.get(), &QSocketNotifier::activated, this, [this] { writable(); });
    }
}

void TWgetSocket::unwatch() {
    // Notifiers of a descriptor must go before it is closed and reused.
    for (auto* n : {&read_note_, &write_note_})
        if (*n) {
            (*n)->setEnabled(false);
            // This can run inside the notifier's own signal (readable, fail, close, unwatch), so
            // the object is deleted later, not under its caller's feet.
            n->release()->deleteLater();
        }
}

void TWgetSocket::writable() {
    if (!connecting_) return;
    const int r = platform::tcp_connect_result(fd_);
    if (r < 0) return;
    connecting_ = false;
    if (write_note_) {
        write_note_->setEnabled(false);
        write_note_.release()->deleteLater();
    }
    if (r != 0) {
        fail(r);
        return;
    }
    read_note_->setEnabled(true);
    if (on_connect) on_connect();
}

void TWgetSocket::readable() {
    // on_read may close or reopen the socket. The changed count then stops the loop before it
    // reads from the new connection on behalf of the old one.
    const uint64_t gen = generation_;
    uint8_t buf[1500];
    // At most 101 blocks per event, then the event loop has its turn.
    for (int i = 0; i < 101 && gen == generation_ && fd_.valid(); ++i) {
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n > 0) {
            if (on_read) on_read(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n == 0) {
            // Closing first lets the handler see is_open() as false and call open() again without
            // its new connection being torn down here.
            close();
            if (on_close) on_close();
        } else {
            fail(errno);
        }
        return;
    }
}

void TWgetSocket::fail(int err) {
    close();
    if (on_error) on_error(err);
}
