/*
 * Worker threads take entries from one mutex-guarded queue, run each job with the mutex released,
 * and publish its error text through the state shared with its ticket. wake_ signals new work or
 * shutdown, and idle_ tells cancel() that running_ has reached zero.
 */
#include "platform/io/file_jobs.h"

#include <algorithm>
#include <exception>

namespace io {

const std::string& FileJobs::Ticket::error() const {
    static const std::string none = "no job";
    return state_ ? state_->error : none;
}

FileJobs::FileJobs(unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

FileJobs::~FileJobs() {
    cancel();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void FileJobs::finish(State& state, std::string error) {
    state.error = std::move(error);
    // Pairs with the acquire load in done(), so a poller that sees the flag also sees the text.
    state.done.store(true, std::memory_order_release);
}

FileJobs::Ticket FileJobs::submit(Job job) {
    auto state = std::make_shared<State>();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), state});
    }
    wake_.notify_one();
    return Ticket(state);
}

void FileJobs::cancel() {
    std::unique_lock lock(mutex_);
    for (Entry& e : queue_) finish(*e.state, "cancelled");
    queue_.clear();
    cancelled_.store(true);
    // The wait frees the mutex so workers can lower running_. A job must not call this: its own
    // count would never drop.
    idle_.wait(lock, [&] { return running_ == 0; });
    cancelled_.store(false);
}

void FileJobs::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        std::string error;
        try {
            error = e.job(cancelled_);
        } catch (const std::exception& ex) {
            error = ex.what();
            if (error.empty()) error = "file job failed";
        } catch (...) {
            error = "file job failed";
        }
        finish(*e.state, std::move(error));
        // Frees the job and its captures before running_ drops, so cancel() does not return while
        // they live.
        e = {};
        lock.lock();
        if (--running_ == 0) idle_.notify_all();
    }
}

}  // namespace io
