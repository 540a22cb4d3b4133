/*
 * Turns a bundle location into an awaitable result: start hands web URLs to the installed
 * transport, while local files are opened on the spot and their outcome is held back for a frame.
 */
#include "framework/resources/bundle_fetch.h"

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/time.h"

namespace TamloFramework::Loader {

std::string localPathOf(const std::string& url) {
    std::string path = url;
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        if (path.compare(0, scheme, "file") != 0) return {};
        path = path.substr(scheme + 3);
    }
    const size_t query = path.find('?');
    if (query != std::string::npos) path.resize(query);
    return path;
}

std::shared_ptr<BundleFetch> BundleFetch::start(const std::string& url, float timeoutSeconds) {
    const bool network = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (network && networkTransport) return networkTransport(url, timeoutSeconds);
    auto fetch = std::make_shared<BundleFetch>();
    // The read below completes within this call; this frame mark is what keeps isDone false until
    // the next frame.
    fetch->readyFrame_ = engine::Time::frameCount() + 1;
    const std::string path = localPathOf(url);
    if (path.empty()) {
        fetch->finish(nullptr, "no transport for " + url);
        return fetch;
    }
    std::string error;
    std::shared_ptr<engine::AssetBundle> bundle = engine::AssetBundle::loadFromFile(path, &error);
    fetch->finish(std::move(bundle), std::move(error));
    return fetch;
}

bool BundleFetch::isDone() const { return finished_ && engine::Time::frameCount() >= readyFrame_; }

void BundleFetch::finish(std::shared_ptr<engine::AssetBundle> bundle, std::string error) {
    finished_ = true;
    bundle_ = std::move(bundle);
    // A null bundle leaves a non-empty error, and a bundle clears any message passed with it.
    error_ = bundle_ ? std::string() : (error.empty() ? std::string("ab == null") : std::move(error));
}

}  // namespace TamloFramework::Loader
