// A static file server for a content folder: GET and HEAD, single byte ranges, paths kept inside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tamlo::cdn {

struct ContentServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 picks a free port
    std::filesystem::path contentDir;
    int threads = 64;  // one per open connection; the update opens about 30 at a time
    int keepAliveSeconds = 2;  // an idle connection holds a thread this long
};

// The file under `root` that `requestPath` (decoded, starting with "/") names, or nullopt when the
// path would leave the folder ("..", backslashes, NUL, a link pointing outside).
std::optional<std::filesystem::path> resolveContentPath(const std::filesystem::path& root, const std::string& requestPath);

// "bytes=A-B", "bytes=A-", "bytes=-N" against a file of `size` bytes: {start, length}.
// Several ranges or an unreadable header: nullopt (the whole file is served).
// A range that starts at or past the end: {-1, 0} (answered 416).
std::optional<std::pair<int64_t, int64_t>> parseByteRange(const std::string& header, int64_t size);

class ContentServer {
public:
    explicit ContentServer(ContentServerOptions options);
    ~ContentServer();
    // Binds; returns the port, or 0 with `error` set.
    int bind(std::string& error);
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // Accepting connections (serve() has started its loop).
    bool isRunning() const;
    void stop();
    // One line per answered request ("METHOD TARGET STATUS LENGTH [RANGE]").
    void setRequestLog(std::function<void(const std::string&)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamlo::cdn
