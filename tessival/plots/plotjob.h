// Work that runs on a thread of its own while the window thread goes on
// handling events. Whatever the work has to show (log lines, progress, the
// memory status) goes back to the caller's thread through `post`, in the
// order it was sent, and the end call comes after all of them. Abort only
// sets a flag the work looks at where it pauses; the caller waits for the end
// call, never for a time.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tess {

// Thrown at a pause point of work that cannot stop by itself once Abort was
// asked for; the worker catches it.
struct TWorkAborted {};

class TWorkerJob {
  public:
    using TCall = std::function<void()>;
    // Runs a call later on the caller's thread; calls run in the order posted.
    using TPost = std::function<void(TCall)>;

    explicit TWorkerJob(TPost post);
    // Waits for the worker when it still runs (its end call is then dropped
    // by the poster's owner).
    ~TWorkerJob();
    TWorkerJob(const TWorkerJob&) = delete;
    TWorkerJob& operator=(const TWorkerJob&) = delete;

    // Runs work on the worker; on_end runs on the caller's thread once the
    // work has returned and every call it sent has run.
    void start(std::function<void()> work, TCall on_end);
    // From the worker: a call for the caller's thread.
    void send(TCall call);
    // From the worker, where the work may pause: runs the pause hook.
    void pause_point();
    // From any thread: asks the work to stop at its next pause point.
    void request_abort() { abort_ = true; }
    bool abort_requested() const { return abort_.load(); }
    // Waits for the worker's thread to have ended.
    void join();

    // Runs on the worker at each pause point (tests hold the work there).
    std::function<void()> on_pause;

  private:
    TPost post_;
    std::thread thread_;
    std::atomic<bool> abort_{false};
};

} // namespace tess
