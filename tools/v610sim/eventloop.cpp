/*
 * Runs sockets, timers and handed-over work on one thread, in real or fake time. Each turn of
 * thread_main waits in dispatch_io, empties the queue that run_sync fills, then fires the due
 * timers; the eventfd ends the wait early when another thread queues work or stops the loop. Fake
 * time stands still until advance(), which has each started loop in turn take its waiting input
 * and fire its timers up to the target. The descriptor and timer maps have no lock: they belong to
 * the loop thread, or to the caller while the loop is not running.
 */
#include "tools/v610sim/eventloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace v610sim {

// mu guards the list of loops, whose pointers are not owned: start() adds one and stop() removes
// it. The time is atomic, so a loop can read it while advance() holds mu.
struct FakeClock::State {
    std::mutex mu;
    std::atomic<int64_t> now{0};
    std::vector<EventLoop*> loops;
};

Nanos RealClock::now() const {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

FakeClock::FakeClock(Nanos start) : state_(std::make_shared<State>()) {
    state_->now = start.count();
}
FakeClock::~FakeClock() = default;

Nanos FakeClock::now() const {
    return Nanos(state_->now.load());
}

void FakeClock::advance(Nanos d) {
    Nanos target = now() + d;
    std::vector<EventLoop*> loops;
    {
        std::lock_guard<std::mutex> g(state_->mu);
        loops = state_->loops;
        // Held while the loops run so a loop cannot detach (be destroyed) meanwhile.
        for (EventLoop* l : loops)
            l->fake_advance_to(target);
    }
    // With no loop attached nothing has moved the time yet. The exchange only ever raises it, so a
    // later time set meanwhile stays.
    int64_t cur = state_->now.load();
    while (cur < target.count() && !state_->now.compare_exchange_weak(cur, target.count())) {
    }
}

EventLoop::EventLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
}

EventLoop::~EventLoop() {
    stop();
    ::close(wake_fd_);
}

void EventLoop::start() {
    if (running_) return;
    if (clock_->is_fake()) {
        auto* fc = static_cast<FakeClock*>(clock_.get());
        std::lock_guard<std::mutex> g(fc->state_->mu);
        fc->state_->loops.push_back(this);
    }
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { thread_main(); });
}

void EventLoop::stop() {
    if (!running_) return;
    if (clock_->is_fake()) {
        auto* fc = static_cast<FakeClock*>(clock_.get());
        std::lock_guard<std::mutex> g(fc->state_->mu);
        auto& v = fc->state_->loops;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    stop_ = true;
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    running_ = false;
    // Runs on the caller's thread, which is sound only because the loop thread has been joined.
    run_posted(); // nobody waits forever on a task posted during shutdown
}

void EventLoop::add_fd(int fd, short events, IoHandler h) {
    fds_[fd] = Fd{events, std::move(h)};
}

void EventLoop::set_events(int fd, short events) {
    auto it = fds_.find(fd);
    if (it != fds_.end()) it->second.events = events;
}

void EventLoop::remove_fd(int fd) {
    fds_.erase(fd);
}

uint64_t EventLoop::add_timer(Nanos at, std::function<void()> fn) {
    uint64_t id = next_timer_id_++;
    // The id in the key keeps timers of equal time apart and fires them in the order they were
    // added. timer_at_ holds the time per id, so that cancel() can rebuild the key.
    timers_.emplace(std::make_pair(at.count(), id), std::move(fn));
    timer_at_[id] = at.count();
    return id;
}

void EventLoop::cancel(uint64_t id) {
    auto it = timer_at_.find(id);
    if (it == timer_at_.end()) return;
    timers_.erase({it->second, id});
    timer_at_.erase(it);
}

void EventLoop::run_sync(const std::function<void()>& fn) {
    // Waiting on the loop thread for itself would never end, so such a call runs at once.
    if (!running_ || std::this_thread::get_id() == loop_id_.load()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr err;
    {
        std::lock_guard<std::mutex> g(post_mu_);
        posted_.push_back([&] {
            try {
                fn();
            } catch (...) {
                err = std::current_exception();
            }
            // The notification is sent with m held because m and cv live on the waiter's stack and
            // could be gone once it sees done.
            std::lock_guard<std::mutex> g2(m);
            done = true;
            cv.notify_one();
        });
    }
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return done; });
    if (err) std::rethrow_exception(err);
}

void EventLoop::run_posted() {
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(post_mu_);
            if (posted_.empty()) return;
            f = std::move(posted_.front());
            posted_.pop_front();
        }
        f();
    }
}

void EventLoop::set_fake_now(Nanos t) {
    auto* fc = static_cast<FakeClock*>(clock_.get());
    int64_t cur = fc->state_->now.load();
    while (cur < t.count() && !fc->state_->now.compare_exchange_weak(cur, t.count())) {
    }
}

void EventLoop::run_due(Nanos upto, bool set_fake_time) {
    for (;;) {
        if (timers_.empty()) return;
        auto it = timers_.begin();
        if (it->first.first > upto.count()) return;
        // The clock shows each timer's own time while it runs. A timer that re-arms itself with
        // after(3 s), first due at 3 s, fires at 3, 6 and 9 s in one advance from 0 to 10 s.
        if (set_fake_time) set_fake_now(Nanos(it->first.first));
        // The entry leaves both maps before the call, so the callback may add timers or cancel its
        // own id.
        auto fn = std::move(it->second);
        timer_at_.erase(it->first.second);
        timers_.erase(it);
        fn();
    }
}

bool EventLoop::dispatch_io(int timeout_ms) {
    std::vector<pollfd> pfds;
    pfds.push_back({wake_fd_, POLLIN, 0});
    for (auto& [fd, f] : fds_)
        pfds.push_back({fd, f.events, 0});
    int n = ::poll(pfds.data(), pfds.size(), timeout_ms);
    if (n <= 0) return false;
    bool any = false;
    if (pfds[0].revents & POLLIN) {
        uint64_t v;
        (void)!::read(wake_fd_, &v, sizeof v);
    }
    for (size_t i = 1; i < pfds.size(); ++i) {
        if (!pfds[i].revents) continue;
        auto it = fds_.find(pfds[i].fd);
        if (it == fds_.end()) continue; // closed by an earlier handler of this round
        any = true;
        auto h = it->second.handler; // the handler may remove itself
        h(pfds[i].revents);
    }
    return any;
}

void EventLoop::drain_io() {
    // Loopback datagrams and stream bytes sent before advance() are already
    // queued; take them all before time moves on.
    for (int i = 0; i < 1000 && dispatch_io(0); ++i) {
    }
}

void EventLoop::fake_advance_to(Nanos target) {
    run_sync([&] {
        drain_io();
        run_due(target, true);
        set_fake_now(target);
    });
}

void EventLoop::thread_main() {
    loop_id_ = std::this_thread::get_id();
    const bool fake = clock_->is_fake();
    while (!stop_) {
        // Without a bound the poll sleeps until input or a wake. That also suits a fake clock with
        // only future timers, since advance() wakes the loop itself.
        int timeout = -1;
        if (!timers_.empty()) {
            int64_t next = timers_.begin()->first.first;
            int64_t now = clock_->now().count();
            if (next <= now)
                timeout = 0;
            else if (!fake)
                timeout = int(std::min<int64_t>((next - now + 999999) / 1000000, 1000));
        }
        dispatch_io(timeout);
        run_posted();
        run_due(clock_->now(), false);
    }
}

} // namespace v610sim
