// The point-of-contact listener. Its thread waits on the socket and on a
// stop event together, so it neither polls nor delays the stop.
#include "lib610/libpoc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr long kPocLength = 44; // the header and the body
constexpr uint8_t kPocCommand = 0xC5;

} // namespace

// Shared between the starter and the listener thread. The thread must be joined or detached before
// the receiver is deleted, since destroying a joinable std::thread ends the program; the
// destructor then closes whatever descriptors are still open.
struct TPocReceiver {
    TPocParameters params;
    int socket = -1;
    int stop_event = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> release_on_exit{false};

    ~TPocReceiver() {
        if (socket >= 0) ::close(socket);
        if (stop_event >= 0) ::close(stop_event);
    }
};

namespace {

void close_socket(TPocReceiver& r) {
    if (r.socket >= 0) ::close(r.socket);
    // The -1 keeps the destructor from closing the descriptor twice and tells the loop to wait for
    // the stop event alone.
    r.socket = -1;
}

void receiver_loop(TPocReceiver* r) {
    uint8_t buffer[548];
    while (!r->stop) {
        pollfd fds[2] = {{r->stop_event, POLLIN, 0}, {r->socket, POLLIN, 0}};
        // After a reset the socket is gone: only the stop is waited for.
        const nfds_t n = r->socket >= 0 ? 2 : 1;
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r->stop) break;
        // An error is read like data, because recvfrom is what reports the pending socket error in
        // errno.
        if (n < 2 || !(fds[1].revents & (POLLIN | POLLERR))) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = ::recvfrom(r->socket, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 0) {
            if (errno == ECONNRESET || errno == ECONNREFUSED) {
                close_socket(*r);
                if (r->params.callback) r->params.callback(kPocReset, TPocReport{});
            }
            // Other failures, such as a non-blocking read that finds nothing, just lead back to
            // the poll.
            continue;
        }
        TPocReport report;
        if (!parse_poc_datagram(buffer, long(got), report)) continue;
        report.address = ntohl(from.sin_addr.s_addr);
        if (r->params.callback) r->params.callback(kPocReceived, report);
    }
    // Set when the callback stopped its own receiver: nobody will join this thread, so it detaches
    // itself and then frees the receiver, which must not be touched afterwards.
    if (r->release_on_exit) {
        r->thread.detach();
        delete r;
    }
}

} // namespace

bool parse_poc_datagram(const uint8_t* data, long count, TPocReport& report) {
    // Shorter datagrams are dropped: their body would be missing.
    if (count < kPocLength) return false;
    // The CRC in the first 4 bytes covers everything after it up to the received end, including
    // bytes beyond the 44; a mismatch leaves the report unchanged.
    if (be32(data) != compute_crc32(data + 4, count - 4) || data[4] != kPocCommand) return false;
    report = TPocReport{};
    report.serial_high = be32(data + 12);
    report.serial_low = be32(data + 16);
    report.base_port = be16(data + 32);
    report.data_port = be16(data + 34);
    return true;
}

TPocReceiver* start_poc_receiver(const TPocParameters& params) {
    auto* r = new TPocReceiver;
    r->params = params;
    r->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    r->stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(params.port);
    socklen_t size = sizeof a;
    // getsockname replaces the requested port in the address with the bound one, which matters
    // when port 0 let the system choose.
    if (r->socket < 0 || r->stop_event < 0 ||
        ::bind(r->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(r->socket, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        delete r;
        return nullptr;
    }
    // Stored before the thread starts, so it stays constant while both threads can see it.
    r->port = ntohs(a.sin_port);
    try {
        r->thread = std::thread(receiver_loop, r);
    } catch (const std::system_error&) {
        delete r;
        return nullptr;
    }
    return r;
}

void stop_poc_receiver(TPocReceiver* r) {
    if (!r) return;
    // Joining from the listener's own thread would wait for itself, so this branch sets the flags
    // and returns; the pointer is invalid once the callback has ended.
    if (std::this_thread::get_id() == r->thread.get_id()) {
        // From within the callback: the loop ends after it and releases itself.
        r->release_on_exit = true;
        r->stop = true;
        return;
    }
    // The flag is set before the event is written, so the loop finds it when poll wakes. The poll
    // has no timeout and would otherwise sleep on. After the join no callback can run.
    r->stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(r->stop_event, &one, sizeof one);
    if (r->thread.joinable()) r->thread.join();
    delete r;
}

uint16_t poc_receiver_port(const TPocReceiver* r) {
    return r ? r->port : 0;
}

bool poc_matches(TStationContext* ctx, const TPocReport& report) {
    if (!ctx) return false;
    Lock g(ctx->context_lock);
    return ctx->create.serial_number[0] == report.serial_low &&
           ctx->create.serial_number[1] == report.serial_high &&
           ctx->create.data_port == report.data_port;
}

} // namespace lib610
