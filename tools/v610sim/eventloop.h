// The simulator's single event-loop thread: poll() over its sockets, the pty
// and an eventfd, plus timers on the injectable clock. Other threads hand work
// to it with run_sync(), which waits for the result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "tools/v610sim/v610sim.h"

namespace v610sim {

class EventLoop {
  public:
    using IoHandler = std::function<void(short revents)>;

    explicit EventLoop(std::shared_ptr<Clock> clock);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void start();
    void stop();

    // Loop-thread (or not-yet-started) calls.
    void add_fd(int fd, short events, IoHandler h);
    void set_events(int fd, short events);
    void remove_fd(int fd);
    uint64_t add_timer(Nanos at, std::function<void()> fn);
    uint64_t after(Nanos d, std::function<void()> fn) {
        return add_timer(now() + d, std::move(fn));
    }
    void cancel(uint64_t id);
    Nanos now() const { return clock_->now(); }

    // Any thread: runs fn on the loop thread and waits (inline when called on
    // the loop thread or while the loop is not running).
    void run_sync(const std::function<void()>& fn);

    // FakeClock: handle waiting input, then run every timer due by target in
    // time order; waits for completion.
    void fake_advance_to(Nanos target);

  private:
    void thread_main();
    void run_posted();
    void drain_io();
    bool dispatch_io(int timeout_ms);
    void run_due(Nanos upto, bool set_fake_time);
    void set_fake_now(Nanos t);

    std::shared_ptr<Clock> clock_;
    int wake_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::thread::id> loop_id_{};

    std::mutex post_mu_;
    std::deque<std::function<void()>> posted_;

    struct Fd {
        short events;
        IoHandler handler;
    };
    std::map<int, Fd> fds_;
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> timers_;
    std::unordered_map<uint64_t, int64_t> timer_at_;
    uint64_t next_timer_id_ = 1;
};

} // namespace v610sim
