// A blocking file download on a thread of its own: streamed to a file and resumed from its length.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/http_client.h"

namespace io {

struct DownloadRequest {
    std::string url;  // http(s)://, file:// or a local path
    // The file written to. When it exists, the download resumes at its length ("Range: bytes=N-").
    std::filesystem::path file;
    // Above 0: the file is complete at exactly this length (a longer one is discarded and fetched
    // again). 0 or less: complete when the body ends normally.
    int64_t expectedSize = 0;
    std::vector<HttpHeader> headers;
    std::chrono::milliseconds connectTimeout{15000};
    // Ends the download when no byte arrives for this long; the whole download has no time limit.
    std::chrono::milliseconds stallTimeout{15000};
};

enum class DownloadState {
    Idle,
    Running,
    Complete,      // the file holds the whole body
    Incomplete,    // the body ended early (cut, stalled, connection lost): the file is kept for a resume
    RangeRefused,  // the server answered 416: the file was removed, the next start begins at 0
    Failed,        // another status, a mismatched range, an unwritable file: the file was not written to
    Cancelled,     // cancel(): the file is kept for a resume
};

const char* downloadStateName(DownloadState state);

struct DownloadResult {
    DownloadState state = DownloadState::Idle;
    long status = 0;  // last HTTP status (0 for local files or when none came)
    std::string error;
    int64_t fileLength = 0;
    int64_t resumedFrom = 0;  // the range start asked for (0: the whole file)
};

class FileDownload {
public:
    FileDownload() = default;
    ~FileDownload();  // cancels and joins
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    // Starts the thread. False while a download is running (one at a time).
    bool start(DownloadRequest request);
    // Asks the running download to stop; it ends promptly as Cancelled.
    void cancel();
    // Waits for the thread to end.
    void join();

    // Safe from any thread.
    bool isRunning() const { return state() == DownloadState::Running; }
    DownloadState state() const { return state_.load(); }
    int64_t bytesInFile() const { return bytesInFile_.load(); }
    int64_t expectedBytes() const { return expectedBytes_.load(); }
    // The outcome once the state is no longer Running.
    DownloadResult result() const;

private:
    DownloadResult work(const DownloadRequest& request);
    DownloadResult workHttp(const DownloadRequest& request, int64_t resumeFrom);
    DownloadResult workLocal(const DownloadRequest& request, const std::string& source, int64_t resumeFrom);

    std::thread thread_;
    std::atomic<DownloadState> state_{DownloadState::Idle};
    std::atomic<int64_t> bytesInFile_{0};
    std::atomic<int64_t> expectedBytes_{0};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;  // guards result_ and wake_
    DownloadResult result_;
    void* wake_ = nullptr;  // the running transfer's curl multi handle, to interrupt its wait
};

}  // namespace io
