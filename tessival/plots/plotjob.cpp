/*
 * Runs one piece of work at a time on a thread and hands its calls over through the post function.
 */
#include "tessival/plots/plotjob.h"

#include <utility>

namespace tess {

TWorkerJob::TWorkerJob(TPost post) : post_(std::move(post)) {}

TWorkerJob::~TWorkerJob() {
    request_abort();
    join();
}

void TWorkerJob::start(std::function<void()> work, TCall on_end) {
    // Assigning to a thread that is still joinable would terminate the program, so an earlier run
    // is waited for.
    join();
    thread_ = std::thread([this, work = std::move(work), on_end = std::move(on_end)]() mutable {
        work();
        // Posted last: it runs after every call the work sent.
        post_(std::move(on_end));
    });
}

void TWorkerJob::send(TCall call) {
    post_(std::move(call));
}

void TWorkerJob::pause_point() {
    if (on_pause) on_pause();
}

void TWorkerJob::join() {
    if (thread_.joinable()) thread_.join();
}

} // namespace tess
