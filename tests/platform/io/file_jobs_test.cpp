// File work on worker threads: results reach the polling thread, and cancel() leaves no job
// running or waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/io/file_jobs.h"

namespace {

using namespace std::chrono_literals;

// Submits jobs to a small worker pool and polls their tickets from the test thread. A job reports
// failure by returning text or by throwing, and the ticket carries that text; an empty string
// means success. The tests cover how many jobs run at once and what cancel() does to running,
// queued and later jobs. This wait gives up after 10 s, so a lost job fails the test and does not
// hang it.
bool waitDone(const io::FileJobs::Ticket& t) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!t.done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return t.done();
}

TEST(FileJobs, ResultsAndErrorsReachTheTicketsAndJobsRunSideBySide) {
    io::FileJobs jobs(3);
    EXPECT_EQ(jobs.threadCount(), 3u);
    std::atomic<int> inside{0}, most{0};
    std::vector<io::FileJobs::Ticket> tickets;
    for (int i = 0; i < 12; ++i) {
        tickets.push_back(jobs.submit([&, i](const std::atomic<bool>&) -> std::string {
            const int now = ++inside;
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once the stored value is at least now.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
            std::this_thread::sleep_for(5ms);
            --inside;
            // Thrown after the decrement, so the count of running jobs stays right. Job 4 throws,
            // jobs 3 and 8 return an error, and the rest succeed.
            if (i == 4) throw std::runtime_error("disk full");
            return i % 5 == 3 ? "bad " + std::to_string(i) : "";
        }));
    }
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(waitDone(tickets[i])) << i;
        const std::string want = i == 4 ? "disk full" : i % 5 == 3 ? "bad " + std::to_string(i) : "";
        EXPECT_EQ(tickets[i].error(), want) << i;
        EXPECT_EQ(tickets[i].ok(), want.empty()) << i;
    }
    EXPECT_GT(most.load(), 1) << "the jobs ran one at a time";
    EXPECT_LE(most.load(), 3);
    EXPECT_TRUE(io::FileJobs::Ticket().done()) << "an empty ticket waits for nothing";
}

TEST(FileJobs, CancelDropsQueuedJobsAndWaitsForTheRunningOnes) {
    // With a single thread the second job has to wait behind the first.
    io::FileJobs jobs(1);
    std::atomic<bool> started{false}, sawCancel{false}, ranLate{false};
    io::FileJobs::Ticket running = jobs.submit([&](const std::atomic<bool>& cancelled) -> std::string {
        started = true;
        while (!cancelled) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // cancel() must wait for this
        sawCancel = true;
        return "stopped";
    });
    io::FileJobs::Ticket queued = jobs.submit([&](const std::atomic<bool>&) -> std::string {
        ranLate = true;
        return "";
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // Called only once the first job has started; before that it could be dropped from the queue
    // like the second.
    jobs.cancel();
    EXPECT_TRUE(sawCancel) << "cancel() returned while a job still ran";
    EXPECT_TRUE(running.done());
    // A running job keeps its own result, while a dropped one gets the text "cancelled".
    EXPECT_EQ(running.error(), "stopped");
    EXPECT_TRUE(queued.done());
    EXPECT_EQ(queued.error(), "cancelled");
    EXPECT_FALSE(ranLate);

    // Jobs submitted after a cancel run normally.
    io::FileJobs::Ticket after = jobs.submit([](const std::atomic<bool>& cancelled) -> std::string {
        // The flag must read false again for new jobs, or this one would report an error.
        return cancelled ? "cancelled too" : "";
    });
    ASSERT_TRUE(waitDone(after));
    EXPECT_TRUE(after.ok()) << after.error();
}

}  // namespace
