/*
 * Downloads one file on a worker thread, continuing from the bytes already on disk. start()
 * launches the worker, work() examines the existing file and chooses HTTP or a local copy, and
 * both routes write through a Sink that counts bytes and enforces the expected size. The worker
 * stores its result under the mutex and then publishes the state; cancel() sets a flag that the
 * transfer loops check. A broken transfer leaves its partial file for the next start, whereas an
 * overlong file or a refused range removes it.
 */
#include "platform/io/download.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <strings.h>
#include <unistd.h>

#include "platform/io/curl_setup.h"

namespace io {

namespace fs = std::filesystem;

const char* downloadStateName(DownloadState state) {
    switch (state) {
        case DownloadState::Idle: return "idle";
        case DownloadState::Running: return "running";
        case DownloadState::Complete: return "complete";
        case DownloadState::Incomplete: return "incomplete";
        case DownloadState::RangeRefused: return "range refused";
        case DownloadState::Failed: return "failed";
        case DownloadState::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a state that lacks a name.
    return "?";
}

namespace {

int64_t fileLength(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // -1 tells a missing or unreadable file from an empty one.
    return ec ? -1 : static_cast<int64_t>(size);
}

// The file being written, opened only once the reply says how (append, or from 0).
struct Sink {
    Sink(const DownloadRequest& r, std::atomic<int64_t>& c, const std::atomic<bool>& stop)
        : request(r), counter(c), cancelled(stop) {}
    const DownloadRequest& request;
    std::atomic<int64_t>& counter;
    const std::atomic<bool>& cancelled;
    // Length of the file when the transfer began; a partial reply must start exactly here.
    int64_t resumeFrom = 0;
    FILE* file = nullptr;
    // Set once the status has been judged, on the first piece of body or, for a reply without one,
    // after the transfer.
    bool decided = false;
    bool writing = false;  // the reply's body goes to the file
    DownloadState refusal = DownloadState::Failed;  // when the reply is not written
    std::string error;
    // Kept apart from writeFailed because an overlong file is deleted, while a write error leaves
    // the file.
    bool tooLong = false;
    bool writeFailed = false;
    // Each status line overwrites this, so after redirects it describes the last reply.
    long status = 0;
    std::string contentRange;
    std::string reason;

    // Covers exceptions and early returns; close() clears the pointer, so a second call does
    // nothing.
    ~Sink() { close(); }

    bool open(bool truncate) {
        // Truncation waits until a reply is accepted, so an error page leaves the partial file
        // untouched.
        file = std::fopen(request.file.c_str(), truncate ? "wb" : "ab");
        if (!file) {
            error = "cannot open " + request.file.string() + ": " + std::strerror(errno);
            writeFailed = true;
            return false;
        }
        // When the file is rewritten from 0, the earlier bytes no longer count.
        counter = truncate ? 0 : resumeFrom;
        return true;
    }

    bool close() {
        if (!file) return true;
        // fflush hands the buffer to the system and fsync pushes it to disk. A full disk may show
        // up only here, so a failure counts as a write error even if each fwrite succeeded.
        bool ok = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
        // fclose stands first in the expression; after "ok &&" it would be skipped when the flush
        // failed, and the handle would leak.
        ok = std::fclose(file) == 0 && ok;
        file = nullptr;
        if (!ok && error.empty()) {
            error = "cannot write " + request.file.string() + ": " + std::strerror(errno);
            writeFailed = true;
        }
        return ok;
    }

    bool write(const char* data, size_t n) {
        int64_t now = counter.load();
        // Checked before writing, so no byte of an excess chunk lands in the file: with 100
        // expected and 90 present, a chunk of 20 is refused whole.
        if (request.expectedSize > 0 && now + static_cast<int64_t>(n) > request.expectedSize) {
            tooLong = true;
            return false;
        }
        if (n && std::fwrite(data, 1, n, file) != n) {
            error = "cannot write " + request.file.string() + ": " + std::strerror(errno);
            writeFailed = true;
            return false;
        }
        counter = now + static_cast<int64_t>(n);
        return true;
    }

    // "bytes START-END/TOTAL" -> START, or -1.
    static int64_t rangeStart(const std::string& value) {
        const char* p = value.c_str();
        while (*p == ' ') ++p;
        if (strncasecmp(p, "bytes", 5) != 0) return -1;
        p += 5;
        while (*p == ' ' || *p == '=') ++p;
        char* end = nullptr;
        // strtoll reports overflow through errno, which must be cleared first to be meaningful.
        errno = 0;
        long long start = std::strtoll(p, &end, 10);
        if (end == p || *end != '-' || errno != 0 || start < 0) return -1;
        return start;
    }

    // Chooses what to do with the reply's body from its status; false: do not write it.
    bool decide() {
        if (decided) return writing;
        decided = true;
        if (status == 206 && resumeFrom > 0) {
            int64_t start = rangeStart(contentRange);
            // Any other start would leave a gap or an overlap in the file. A missing Content-Range
            // reads as -1 and is refused too; the partial file stays.
            if (start != resumeFrom) {
                error = "partial reply starts at " + std::to_string(start) + ", the file has " +
                        std::to_string(resumeFrom) + " bytes";
                return writing = false;
            }
            return writing = open(false);
        }
        // A 200 carries the whole file even if a range was asked for, so the file is rewritten
        // from the beginning instead of appended to.
        if (status == 200 || (status == 206 && resumeFrom == 0)) return writing = open(true);
        if (status == 416) {
            // The server has nothing from this offset on. The separate state makes workHttp()
            // delete the partial file.
            refusal = DownloadState::RangeRefused;
            error = "HTTP 416" + (reason.empty() ? std::string() : " " + reason);
            return writing = false;
        }
        error = "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
        return writing = false;
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were offered makes curl end the transfer with a write error.
    if (sink->cancelled) return 0;
    if (!sink->decide()) return n;  // an error page: read past it without writing
    return sink->write(data, n) ? n : 0;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // A new status line starts another reply, for instance after a redirect, so details of the
    // previous one are dropped.
    if (line.rfind("HTTP/", 0) == 0) {
        sink->contentRange.clear();
        sink->reason.clear();
        size_t sp1 = line.find(' ');
        if (sp1 != std::string_view::npos) {
            // "HTTP/1.1 206 Partial Content" gives status 206 and the reason "Partial Content";
            // HTTP/2 has no reason text, which leaves it empty.
            sink->status = std::strtol(std::string(line.substr(sp1 + 1, 3)).c_str(), nullptr, 10);
            size_t sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string_view::npos) sink->reason = trimmed(line.substr(sp2 + 1));
        }
    } else if (line.size() > 14 && strncasecmp(line.data(), "content-range:", 14) == 0) {
        sink->contentRange = trimmed(line.substr(14));
    }
    return n;
}

}  // namespace

FileDownload::~FileDownload() {
    // The worker uses this object's members, so it must have ended before they are destroyed.
    cancel();
    join();
}

bool FileDownload::start(DownloadRequest request) {
    if (isRunning()) return false;
    // A finished worker is still joinable, and assigning a new thread over it would terminate the
    // process.
    join();
    cancelled_ = false;
    bytesInFile_ = 0;
    expectedBytes_ = request.expectedSize > 0 ? request.expectedSize : 0;
    {
        std::lock_guard lock(mutex_);
        result_ = {};
        result_.state = DownloadState::Running;
    }
    // Set before the thread exists; afterwards it could overwrite the final state of a very short
    // download.
    state_ = DownloadState::Running;
    thread_ = std::thread([this, request = std::move(request)] {
        DownloadResult r;
        // An exception leaving a thread function would terminate the process, so it becomes a
        // Failed result.
        try {
            r = work(request);
        } catch (const std::exception& e) {
            r.state = DownloadState::Failed;
            r.error = std::string("download failed: ") + e.what();
        } catch (...) {
            r.state = DownloadState::Failed;
            r.error = "download failed";
        }
        // Measured after the sink has closed, so buffered bytes are included; a missing file
        // counts as 0.
        r.fileLength = std::max<int64_t>(0, fileLength(request.file));
        {
            std::lock_guard lock(mutex_);
            result_ = r;
        }
        // Published after the result, so a caller that sees a final state finds the matching
        // result.
        state_ = r.state;
    });
    return true;
}

void FileDownload::cancel() {
    // The flag goes up before the wake-up, so the loop finds it set when its poll returns. The
    // mutex keeps the worker from freeing the curl handle during the wake-up.
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (wake_) curl_multi_wakeup(static_cast<CURLM*>(wake_));
}

void FileDownload::join() {
    // A thread that joins itself would deadlock, hence the id check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

DownloadResult FileDownload::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

DownloadResult FileDownload::work(const DownloadRequest& request) {
    if (request.file.has_parent_path()) {
        std::error_code ec;
        // An error is not reported here; it shows up when the sink cannot open the file.
        fs::create_directories(request.file.parent_path(), ec);
    }
    int64_t have = fileLength(request.file);
    if (have < 0) have = 0;
    if (request.expectedSize > 0 && have > request.expectedSize) {
        // Longer than the file can be: not a prefix of it.
        std::error_code ec;
        fs::remove(request.file, ec);
        have = 0;
    }
    bytesInFile_ = have;
    // Length alone decides: a file already at its expected size completes without a request. With
    // no expected size, an existing file goes on to a resume attempt.
    if (request.expectedSize > 0 && have == request.expectedSize) {
        DownloadResult r;
        r.state = DownloadState::Complete;
        return r;
    }
    std::string localPath;
    switch (classifyUrl(request.url, &localPath)) {
        case UrlKind::Http: return workHttp(request, have);
        case UrlKind::LocalFile: return workLocal(request, localPath, have);
        case UrlKind::Unsupported: break;
    }
    DownloadResult r;
    r.state = DownloadState::Failed;
    r.error = "unsupported address: " + request.url;
    return r;
}

DownloadResult FileDownload::workLocal(const DownloadRequest& request, const std::string& source, int64_t resumeFrom) {
    DownloadResult r;
    r.resumedFrom = resumeFrom;
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        r.state = DownloadState::Failed;
        r.error = "cannot open file " + source + ": " + std::strerror(errno);
        return r;
    }
    int64_t size = fileLength(source);
    // A source shorter than the partial file cannot be what it came from. Deleting the partial
    // file lets the next start begin at 0. Equal lengths pass: nothing is left to read.
    if (resumeFrom > size) {
        std::fclose(in);
        std::error_code ec;
        fs::remove(request.file, ec);
        bytesInFile_ = 0;
        r.state = DownloadState::RangeRefused;
        r.error = "file " + source + " is shorter than the partial download";
        return r;
    }
    Sink sink(request, bytesInFile_, cancelled_);
    sink.resumeFrom = resumeFrom;
    // The target is opened only if the seek worked, so a failed seek cannot truncate it.
    if (fseeko(in, resumeFrom, SEEK_SET) != 0 || !sink.open(resumeFrom == 0)) {
        std::fclose(in);
        r.state = DownloadState::Failed;
        r.error = sink.error.empty() ? "cannot read file " + source : sink.error;
        return r;
    }
    char buffer[65536];
    bool readError = false;
    // Cancellation is noticed between blocks of 64 KiB.
    while (!cancelled_) {
        size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && !sink.write(buffer, got)) break;
        // A short read means the end or an error, and ferror tells which.
        if (got < sizeof buffer) {
            readError = std::ferror(in) != 0;
            break;
        }
    }
    std::fclose(in);
    // Closed before the outcome is chosen, because closing can still set writeFailed.
    sink.close();
    // The order gives precedence: an overlong source or a failed write is reported even if a
    // cancel came at the same time.
    if (sink.tooLong) {
        std::error_code ec;
        fs::remove(request.file, ec);
        bytesInFile_ = 0;
        r.state = DownloadState::Failed;
        r.error = "file " + source + " is longer than " + std::to_string(request.expectedSize) + " bytes";
    } else if (sink.writeFailed) {
        r.state = DownloadState::Failed;
        r.error = sink.error;
    } else if (cancelled_) {
        r.state = DownloadState::Cancelled;
        r.error = "cancelled";
    } else if (readError) {
        r.state = DownloadState::Incomplete;
        r.error = "cannot read file " + source;
    } else if (request.expectedSize > 0 && bytesInFile_ != request.expectedSize) {
        r.state = DownloadState::Incomplete;
        r.error = "file " + source + " ended at " + std::to_string(bytesInFile_.load()) + " of " +
                  std::to_string(request.expectedSize) + " bytes";
    } else {
        r.state = DownloadState::Complete;
    }
    return r;
}

DownloadResult FileDownload::workHttp(const DownloadRequest& request, int64_t resumeFrom) {
    DownloadResult r;
    r.resumedFrom = resumeFrom;
    detail::ensureCurlReady();
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        // One of the two may have been created, so each is freed on its own.
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        r.state = DownloadState::Failed;
        r.error = "cannot start request";
        return r;
    }
    Sink sink(request, bytesInFile_, cancelled_);
    sink.resumeFrom = resumeFrom;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const HttpHeader& h : request.headers) {
        // In curl's syntax "Name;" sends a header with an empty value, while "Name:" would
        // suppress the header.
        std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
        headers = curl_slist_append(headers, line.c_str());
    }
    // An open-ended range: "1000-" asks for byte 1000 up to the end.
    const std::string range = std::to_string(resumeFrom) + "-";
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    detail::applyCurlSecurity(easy);
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (resumeFrom > 0) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // 64-bit start as text
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    // A stall is less than one byte per second over the whole limit (curl counts in seconds).
    const long stallSeconds = std::max<long>(1, static_cast<long>((request.stallTimeout.count() + 999) / 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The limit is rounded up: 1500 ms gives (1500 + 999) / 1000 = 2. It is at least 1, since 0
    // would switch curl's check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(mutex_);
        // From here on cancel() can interrupt the poll. An earlier cancel has only set the flag,
        // which the loop tests before its first step.
        wake_ = multi;
    }

    CURLcode result = CURLE_OK;
    bool ended = false;
    while (!ended && !cancelled_) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // Stands for a failure of the multi handle itself; ended stays false, so the reply is
            // not judged after the loop.
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                ended = true;
            }
        }
        if (ended) break;
        // Sleeps until there is network activity, a wake-up from cancel() or one second has
        // passed.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared before the cleanup below, so cancel() cannot wake a freed handle.
        wake_ = nullptr;
    }
    long status = 0;
    // Must be read before the easy handle is freed.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    // curl does not copy the header list, so it is freed only after the transfer has ended.
    curl_slist_free_all(headers);
    // 0 means curl saw no reply, and the value from the header callback is kept.
    if (status) sink.status = status;
    r.status = sink.status;

    // A reply without a body (a 416, an empty file) never reached the body callback.
    if (!cancelled_ && ended && result == CURLE_OK && !sink.decided) sink.decide();
    sink.close();
    // The buffer belongs to this function, so it can be read after the handle is gone; if curl
    // left it empty, the general text for the code is used.
    const std::string transportError = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(result);

    // A stop made by the sink reaches curl as a mere write error, so the sink's own flags are
    // tested before the transport result.
    if (sink.tooLong) {
        std::error_code ec;
        fs::remove(request.file, ec);
        bytesInFile_ = 0;
        r.state = DownloadState::Failed;
        r.error = "reply is longer than " + std::to_string(request.expectedSize) + " bytes";
    } else if (sink.writeFailed) {
        r.state = DownloadState::Failed;
        r.error = sink.error;
    } else if (cancelled_) {
        r.state = DownloadState::Cancelled;
        r.error = "cancelled";
    } else if (sink.decided && !sink.writing) {
        r.state = sink.refusal;
        r.error = sink.error;
        // With the partial file gone, the next start asks from 0 instead of meeting the same
        // refusal.
        if (sink.refusal == DownloadState::RangeRefused) {
            std::error_code ec;
            fs::remove(request.file, ec);
            bytesInFile_ = 0;
        }
    } else if (!sink.decided) {
        // No reply at all: connection refused, time-out, certificate.
        r.state = DownloadState::Failed;
        r.error = transportError;
    } else if (result != CURLE_OK) {
        // The reply was accepted and then broke off; the bytes written so far stay for a resume.
        r.state = DownloadState::Incomplete;
        r.error = transportError;
    } else if (request.expectedSize > 0 && bytesInFile_ != request.expectedSize) {
        // The transport reported no error, yet the count is short, so the file is left for another
        // attempt.
        r.state = DownloadState::Incomplete;
        r.error = "reply ended at " + std::to_string(bytesInFile_.load()) + " of " +
                  std::to_string(request.expectedSize) + " bytes";
    } else {
        // Without an expected size, a clean end of the transfer is the sole test of completeness.
        r.state = DownloadState::Complete;
    }
    return r;
}

}  // namespace io
