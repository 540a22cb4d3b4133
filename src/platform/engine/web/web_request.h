// A web request that a routine awaits: text, bytes, an asset bundle or a texture, by GET or POST.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/routine.h"
#include "platform/io/http_client.h"

namespace engine {

class AssetBundle;
class Texture;

// Typical use inside a routine:
//     WebRequest request = WebRequest::get(url);
//     request.setTimeout(16);
//     co_await request.send();
//     if (request.succeeded()) use(request.text());
// The request runs on the shared HTTP client, which the engine frame polls (before the routines
// of the frame resume). Destroying the request aborts it, so a routine that is stopped, or whose
// host goes, leaves nothing running. Main thread only.
class WebRequest : public Awaitable {
public:
    enum class Kind { Buffer, AssetBundle, Texture };

    static WebRequest get(std::string url);
    static WebRequest getAssetBundle(std::string url);
    static WebRequest getTexture(std::string url);
    // A POST of `body` as it is; the caller sets the content type.
    static WebRequest post(std::string url, std::string body);

    WebRequest(WebRequest&&) noexcept = default;
    WebRequest& operator=(WebRequest&&) noexcept = default;
    ~WebRequest() override = default;  // the call's destructor aborts it

    const std::string& url() const { return request_.url; }
    Kind kind() const { return kind_; }
    // Whole seconds of wall time; 0: no limit. Set before send().
    void setTimeout(int seconds);
    int timeout() const { return timeoutSeconds_; }
    void setRequestHeader(std::string name, std::string value);

    // Starts the request (once; later calls do nothing) and returns it for `co_await`.
    // Must not be moved while it runs.
    const WebRequest& send();
    void abort();

    bool isDone() const override;
    // Done without an error: transport complete and a status below 400.
    bool succeeded() const;
    // The client's error text ("" on success), e.g. "HTTP 404 Not Found", "aborted", a time-out.
    std::string error() const;
    long responseCode() const;
    std::string responseHeader(const std::string& name) const;

    const std::vector<uint8_t>& bytes() const;
    std::string text() const;
    // Decoded on first use from the body; nullptr when the request failed or the body is no bundle
    // (or a texture that is no image). The reason is in decodeError().
    std::shared_ptr<AssetBundle> assetBundle();
    std::shared_ptr<Texture> texture();
    const std::string& decodeError() const { return decodeError_; }

    // Aborts a running request and frees the body; afterwards it reads as failed ("no request").
    // A decoded bundle or texture stays with whoever holds it.
    void dispose();

    // Makes sure the engine frame polls the shared HTTP client (send() calls it; idempotent).
    static void hookEngineFrame();

private:
    WebRequest(Kind kind, io::HttpRequest request) : kind_(kind), request_(std::move(request)) {}

    Kind kind_ = Kind::Buffer;
    io::HttpRequest request_;
    int timeoutSeconds_ = 0;
    io::HttpCall call_;
    bool sent_ = false;
    bool disposed_ = false;
    bool decoded_ = false;
    std::shared_ptr<AssetBundle> bundle_;
    std::shared_ptr<Texture> texture_;
    std::string decodeError_;
};

}  // namespace engine
