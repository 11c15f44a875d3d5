// NetServ record servers: one TCP listener per server, one client at a time,
// a plain stream of the station's 512-byte records from a ring the caller
// provides, keep-alive records when idle. Each server runs its own thread;
// the station thread only copies records into the ring and never waits on the
// network.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace lib610 {

class TNetServ;

// What a batch needs of a server after the server may have been stopped: the
// server is reached only under `lock`, and `server` is cleared (under it)
// before the server goes.
struct TNetServHold {
    std::mutex lock;
    TNetServ* server = nullptr;
};

// While one is open on a thread, the records that thread queues are only
// put in the rings; when it closes, each server sends what it was given in
// one go (one send for the lot instead of one per record). The station
// thread opens one around the records that one wake-up's packets finish.
// Scopes nest: only the outermost sends.
class TNetServBatch {
  public:
    TNetServBatch();
    ~TNetServBatch();
    TNetServBatch(const TNetServBatch&) = delete;
    TNetServBatch& operator=(const TNetServBatch&) = delete;

  private:
    friend void queue_netserv_record(TNetServ&, const uint8_t*);
    std::vector<std::shared_ptr<TNetServHold>> held_;
    bool outer_ = false;
};

struct TNetServRange {
    uint32_t low = 0, high = 0; // IPv4 in host order, both ends included
};

struct TNetServParams {
    uint16_t port = 0; // 0xFFFF: the system chooses
    int32_t server_number = 1;
    int32_t range_count = 0; // 0..10; 0 admits every client
    int32_t keepalive = 0;   // seconds; 0: none
    int32_t ring_size = 0;   // 512-byte slots
    uint8_t* ring = nullptr; // ring_size * 512 bytes, owned by the caller
    TNetServRange ranges[10];
    // The station's client messages (numbers 700 to 706).
    std::function<void(int code, const std::string& text)> message;
    // Listening address in host order; 0 is every local interface.
    uint32_t bind_address = 0;
};

class TNetServ {
  public:
    ~TNetServ();
    TNetServ(const TNetServ&) = delete;
    TNetServ& operator=(const TNetServ&) = delete;

    uint16_t port() const { return bound_port_; }
    bool connected() const { return connected_; }
    // Records waiting in the ring.
    int pending() const;

  private:
    friend std::unique_ptr<TNetServ> start_netserv(const TNetServParams&);
    friend void stop_netserv(std::unique_ptr<TNetServ>&);
    friend void queue_netserv_record(TNetServ&, const uint8_t*);
    friend class TNetServBatch;
    TNetServ() = default;
    bool open_listener();
    void thread_main();
    // Sends from the read slot (or the rest of a record already begun); returns
    // false when the client went away. Called under the ring lock.
    bool send_step(bool& advanced);
    // Sends as many whole records from the ring as the socket takes, in one
    // call; a record the socket takes only part of goes on as the one in
    // flight. Called under the ring lock with nothing in flight.
    void send_run();
    // Sends what a batch left in the ring and rouses the thread for what the
    // socket did not take. Takes the ring lock; true when a disconnect found
    // on the way is still to be reported.
    bool send_held();
    // The batches reach this server no more; what they held is sent first.
    void release_hold();
    // Rouses the thread when records wait that it must send or a full socket
    // it must watch. Under the ring lock.
    void wake_for_leftovers(bool blocked_before);
    bool send_keepalive();
    void disconnect_locked();
    // Rouses the server thread from its wait (a record to send, a client to
    // drop, the stop).
    void wake();
    // How long the thread may wait with nothing to do: until the keep-alive
    // is due, or for ever (-1).
    int idle_wait_ms() const;
    void message(int code, const std::string& text);
    std::string suffix() const;

    TNetServParams p_;
    mutable std::mutex ring_lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    bool listening_ = false;
    std::atomic<bool> would_block_{false};
    bool close_pending_ = false; // the client's socket is closed by the server thread only
    std::atomic<bool> connected_{false};
    platform::Fd listener_;
    platform::Fd client_;
    platform::Fd wake_;        // eventfd: the thread sleeps on it instead of polling
    bool peer_closed_ = false; // the client closed its side: its end-of-file is not watched
    uint16_t bound_port_ = 0;
    int write_ = 0, read_ = 0;
    int64_t last_send_ms_ = 0;
    uint8_t keepalive_[512];
    // The record going out, copied from the ring: it leaves the ring only
    // once wholly sent (a client that goes away mid-record loses nothing),
    // and dropping old records can never cut it in the middle of the stream.
    uint8_t inflight_[512];
    bool inflight_from_ring_ = false; // its slot is still the ring's oldest
    int inflight_size_ = 0;
    int inflight_sent_ = 0;
    bool inflight_keepalive_ = false;
    bool pending_disconnect_message_ = false;
    std::shared_ptr<TNetServHold> hold_ = std::make_shared<TNetServHold>();
};

std::unique_ptr<TNetServ> start_netserv(const TNetServParams& params);
void stop_netserv(std::unique_ptr<TNetServ>& server);
void queue_netserv_record(TNetServ& server, const uint8_t* record);

} // namespace lib610
