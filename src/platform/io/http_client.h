// HTTP client for the main thread: requests run side by side and advance when the owner polls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace io {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    // http://, https://, file:// or a path without a scheme (read as a local file).
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent with Post, also when empty
    // Wall time for the whole request, independent of how often poll() runs; zero: no limit.
    std::chrono::milliseconds timeout{0};
    // Replies with a longer body fail instead of growing without bound.
    size_t maxBodyBytes = size_t{512} * 1024 * 1024;
};

struct HttpResponse {
    // Transport finished and, for http(s), the status is below 400.
    bool succeeded = false;
    long status = 0;  // 0 when no HTTP reply came (local files, connection errors)
    std::string error;  // empty on success
    std::vector<uint8_t> body;
    std::vector<HttpHeader> headers;  // of the last reply (after redirects)

    // First header of that name (case-insensitive); empty when absent.
    std::string header(std::string_view name) const;
    std::string text() const { return std::string(body.begin(), body.end()); }
};

namespace detail {
struct HttpTransfer;
}

// One request in flight. Move-only; destroying it aborts the request.
class HttpCall {
public:
    HttpCall() = default;
    explicit HttpCall(std::shared_ptr<detail::HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
    HttpCall(HttpCall&&) noexcept = default;
    HttpCall& operator=(HttpCall&& other) noexcept;
    HttpCall(const HttpCall&) = delete;
    HttpCall& operator=(const HttpCall&) = delete;
    ~HttpCall() { abort(); }

    explicit operator bool() const { return static_cast<bool>(transfer_); }
    // Finished (successfully or not) or aborted; an empty call reads as done.
    bool isDone() const;
    // Valid once isDone().
    const HttpResponse& response() const;
    // Ends the request at once as failed ("aborted"); its completion callback does not run.
    void abort();

private:
    std::shared_ptr<detail::HttpTransfer> transfer_;
};

class HttpClient {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    HttpClient();
    ~HttpClient();  // aborts whatever is still running
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a request; nothing happens on the wire until the next poll(). `onDone` runs inside a
    // later poll(), once. https checks the certificate chain (system store plus Tls::caFile()) and the
    // host name; redirects are followed to http(s) only; a status of 400 or more is a failure.
    HttpCall send(HttpRequest request, Completion onDone = {});

    // Advances every request without blocking and runs the completions of those that ended.
    void poll();
    size_t activeCount() const;

    // The client that the engine frame polls (created on first use).
    static HttpClient& shared();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// How a request address is read: over HTTP(S), as a local file, or not at all.
enum class UrlKind { Http, LocalFile, Unsupported };
// For LocalFile, `localPath` receives the file path (file:// URLs percent-decoded).
UrlKind classifyUrl(const std::string& url, std::string* localPath = nullptr);

}  // namespace io
