// One awaitable fetch of a bundle by location: a local path or file URL is read here; other
// schemes go through the transport that the web request layer installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/routine.h"

namespace engine {
class AssetBundle;
}

namespace TamloFramework::Loader {

class BundleFetch : public engine::Awaitable {
public:
    // Starts the fetch; never done in the frame it starts, as a web request.
    static std::shared_ptr<BundleFetch> start(const std::string& url, float timeoutSeconds);

    // Fetches for http and https: filled by the web request layer. Empty: such a URL fails.
    using Transport = std::function<std::shared_ptr<BundleFetch>(const std::string& url, float timeoutSeconds)>;
    static inline Transport networkTransport;

    bool isDone() const override;
    bool succeeded() const { return finished_ && bundle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The opened bundle (once); nullptr when the fetch failed.
    std::shared_ptr<engine::AssetBundle> takeBundle() { return std::move(bundle_); }

    // For transports: the result of the fetch.
    void finish(std::shared_ptr<engine::AssetBundle> bundle, std::string error);

private:
    bool finished_ = false;
    uint64_t readyFrame_ = 0;
    std::shared_ptr<engine::AssetBundle> bundle_;
    std::string error_;
};

// The local file a location names: a plain path, or a file URL; the query ("?v=...") dropped.
// Empty for any other scheme.
std::string localPathOf(const std::string& url);

}  // namespace TamloFramework::Loader
