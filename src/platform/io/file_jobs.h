// Worker threads for file work the main thread must not wait on: hashing, writing, syncing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace io {

// Jobs run on a few threads in no particular order. Each returns "" on success or its error text;
// the main thread polls the job's ticket (once a frame) instead of blocking on it.
class FileJobs {
    struct State {
        std::atomic<bool> done{false};
        std::string error;  // written before `done`
    };

public:
    class Ticket {
    public:
        Ticket() = default;
        bool valid() const { return state_ != nullptr; }
        bool done() const { return !state_ || state_->done.load(std::memory_order_acquire); }
        bool ok() const { return done() && state_ && state_->error.empty(); }
        // The job's error text once done(); "" on success.
        const std::string& error() const;

    private:
        friend class FileJobs;
        explicit Ticket(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // A job is told when cancel() wants it gone: one that sees the flag set must leave every final
    // name as it was and return an error.
    using Job = std::function<std::string(const std::atomic<bool>& cancelled)>;

    // `threads` 0: as many as the machine has cores, from 2 up to 4.
    explicit FileJobs(unsigned threads = 0);
    ~FileJobs();  // cancel(), then the threads end
    FileJobs(const FileJobs&) = delete;
    FileJobs& operator=(const FileJobs&) = delete;

    Ticket submit(Job job);
    // Drops the queued jobs (their tickets end with "cancelled"), raises the running jobs' flag and
    // waits for them. Once it returns no job submitted before it touches any file.
    void cancel();
    size_t threadCount() const { return threads_.size(); }

private:
    struct Entry {
        Job job;
        std::shared_ptr<State> state;
    };
    void run();
    static void finish(State& state, std::string error);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Entry> queue_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> threads_;
};

}  // namespace io
