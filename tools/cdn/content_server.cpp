/*
 * Serves the files of one folder over HTTP GET, whole or as a single byte range. A request's path
 * is first resolved to a place inside the folder, then the file is opened, the Range header
 * decides status, start and length, and the body is streamed in pieces by a callback that keeps
 * the file open. Requests run on a pool of worker threads that share the options and the log
 * callback, whose calls are serialised by a mutex. Callers bind first, which yields the port, and
 * then serve, which blocks until the server is stopped.
 */
#include "content_server.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>

namespace tamlo::cdn {

namespace fs = std::filesystem;

// Returns nothing for a path that must be refused, which handle() answers with 403. A file that
// merely does not exist still resolves, and gets its 404 later.
std::optional<fs::path> resolveContentPath(const fs::path& root, const std::string& requestPath) {
    if (requestPath.empty() || requestPath[0] != '/') return std::nullopt;
    if (requestPath.find('\\') != std::string::npos || requestPath.find('\0') != std::string::npos) return std::nullopt;
    fs::path relative = fs::path(requestPath.substr(1)).lexically_normal();
    // Looks at the parts as they were sent, because normalising folds them: "/a/../b" has already
    // become "b" in `relative`.
    for (const fs::path& part : fs::path(requestPath.substr(1))) {
        if (part == "..") return std::nullopt;
    }
    // "//x" leaves "/x" once the first slash is cut, and joining an absolute path to `base` would
    // discard `base`.
    if (relative.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // The weak form accepts a missing tail, where canonical() would report an error for a file
    // that does not exist.
    const fs::path full = fs::weakly_canonical(base / relative, ec);
    if (ec) return std::nullopt;
    // Links may point anywhere: what they resolve to must still be inside the folder.
    auto [endBase, endFull] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    // The comparison goes part by part, so with a root of /srv/data the path /srv/data2/x does not
    // match, as it would with a plain string prefix.
    if (endBase != base.end()) return std::nullopt;
    return full;
}

// Gives start and length, {-1, 0} for a range the file cannot satisfy (416), or nothing when the
// header is to be ignored and the whole file sent. For size 10, "bytes=2-" gives {2, 8},
// "bytes=-3" gives {7, 3} and "bytes=0-99" gives {0, 10}.
std::optional<std::pair<int64_t, int64_t>> parseByteRange(const std::string& header, int64_t size) {
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
    const std::string rangeText = header.substr(6);
    const size_t dash = rangeText.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = rangeText.substr(0, dash), b = rangeText.substr(dash + 1);
    auto number = [](const std::string& s, int64_t& out) {
        // Eighteen digits always fit in int64_t, so stoll cannot throw.
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoll(s);
        return true;
    };
    int64_t start = 0, end = 0;
    if (a.empty()) {
        int64_t n = 0;
        if (!number(b, n)) return std::nullopt;
        if (n == 0) return std::make_pair(int64_t{-1}, int64_t{0});
        start = std::max<int64_t>(0, size - n);
        end = size - 1;
    } else {
        if (!number(a, start)) return std::nullopt;
        if (b.empty()) {
            end = size - 1;
        } else {
            if (!number(b, end)) return std::nullopt;
            // Must come before the clamp: for size 10, "20-30" would be clamped to 20-9 and
            // ignored as malformed instead of being answered with 416.
            if (end < start) return std::nullopt;
            end = std::min(end, size - 1);
        }
    }
    // Also catches every range on an empty file, where size is 0.
    if (start >= size) return std::make_pair(int64_t{-1}, int64_t{0});
    return std::make_pair(start, end - start + 1);
}

namespace {
// The match is case-sensitive: ".PNG" falls through to the generic type.
std::string contentTypeOf(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".txt") return "text/plain";
    if (ext == ".json") return "application/json";
    if (ext == ".html") return "text/html";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}
}  // namespace

struct ContentServer::Impl {
    ContentServerOptions options;
    httplib::Server server;
    std::function<void(const std::string&)> log;
    std::mutex logMutex;

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Ranges are answered here from the file; httplib would slice the body again.
        const_cast<httplib::Request&>(req).ranges.clear();
        auto path = resolveContentPath(options.contentDir, req.path);
        if (!path) {
            res.status = 403;
            res.set_content("forbidden\n", "text/plain");
            return;
        }
        std::error_code ec;
        if (!fs::is_regular_file(*path, ec)) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        const auto fileSize = fs::file_size(*path, ec);
        // shared_ptr runs its deleter even for a null pointer, hence the test before fclose. The
        // streaming callback copies this pointer, so the file stays open after handle() returns.
        std::shared_ptr<FILE> file(std::fopen(path->c_str(), "rb"), [](FILE* f) {
            if (f) std::fclose(f);
        });
        if (ec || !file) {
            res.status = 500;
            res.set_content("cannot read\n", "text/plain");
            return;
        }
        const int64_t size = static_cast<int64_t>(fileSize);
        int64_t start = 0, length = size;
        res.status = 200;
        res.set_header("Accept-Ranges", "bytes");
        const std::string rangeHeader = req.get_header_value("Range");
        if (!rangeHeader.empty()) {
            if (auto r = parseByteRange(rangeHeader, size)) {
                if (r->first < 0) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(size));
                    return;
                }
                start = r->first;
                length = r->second;
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + length - 1) + "/" + std::to_string(size));
            }
        }
        // Only an empty file sent whole gets here, as an accepted range has at least one byte.
        if (length == 0) {
            res.set_content("", contentTypeOf(*path));
            return;
        }
        // Streamed from the file: bundles can be large and many are served at once.
        res.set_content_provider(
            static_cast<size_t>(length), contentTypeOf(*path),
            [file, start](size_t offset, size_t want, httplib::DataSink& sink) {
                // Each call sends at most 64 KiB and httplib calls again for the rest. `offset`
                // counts from the start of the body, so for "bytes=100-" offset 65536 is read at
                // file position 65636.
                char buffer[65536];
                const size_t n = std::min(want, sizeof buffer);
                if (fseeko(file.get(), start + static_cast<int64_t>(offset), SEEK_SET) != 0) return false;
                const size_t got = std::fread(buffer, 1, n, file.get());
                if (got == 0) return false;  // the file shrank under us: drop the connection
                return sink.write(buffer, got);
            });
    }

    void logRequest(const httplib::Request& req, const httplib::Response& res) {
        if (!log) return;
        std::string line = req.method + " " + (req.target.empty() ? req.path : req.target) + " " +
                           std::to_string(res.status);
        const std::string length = res.get_header_value("Content-Length");
        line += " " + (length.empty() ? std::to_string(res.body.size()) : length);
        const std::string range = req.get_header_value("Range");
        if (!range.empty()) line += " " + range;
        // Worker threads finish requests at the same time; the lock lets the callback be written
        // without its own.
        std::lock_guard lock(logMutex);
        log(line);
    }
};

ContentServer::ContentServer(ContentServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // At least one worker: a negative count would turn into a huge size_t in the cast below.
    const int threads = std::max(1, impl_->options.threads);
    impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    impl_->server.set_keep_alive_max_count(1000);
    impl_->server.set_keep_alive_timeout(std::max(1, impl_->options.keepAliveSeconds));
    // This handler and the logger below hold `this`, so the object must stay in place while the
    // server runs.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    impl_->server.Get(".*", handler);
    impl_->server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        impl_->logRequest(req, res);
    });
}

ContentServer::~ContentServer() { stop(); }

// Returns the port in use, or 0 with `error` set. With port 0 in the options the system picks one,
// and the return value is the only place it is reported.
int ContentServer::bind(std::string& error) {
    int port = 0;
    if (impl_->options.port == 0) {
        port = impl_->server.bind_to_any_port(impl_->options.host);
    } else if (impl_->server.bind_to_port(impl_->options.host, impl_->options.port)) {
        port = impl_->options.port;
    }
    if (port <= 0) {
        error = "cannot listen on " + impl_->options.host + ":" + std::to_string(impl_->options.port);
        return 0;
    }
    return port;
}

bool ContentServer::serve() { return impl_->server.listen_after_bind(); }

bool ContentServer::isRunning() const { return impl_->server.is_running(); }

void ContentServer::stop() { impl_->server.stop(); }

// Call it before serve(): workers read `log` before they take the mutex.
void ContentServer::setRequestLog(std::function<void(const std::string&)> log) { impl_->log = std::move(log); }

}  // namespace tamlo::cdn
