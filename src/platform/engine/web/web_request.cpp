/*
 * Wraps one call on the shared HTTP client so that a routine can wait for it. The factories fill
 * in the request and its kind, send() hooks the client's polling into the engine frame and starts
 * the call, and the getters read the response once it is done. A bundle or texture is decoded from
 * the body when first asked for and then cached.
 */
#include "platform/engine/web/web_request.h"

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/engine.h"
#include "platform/engine/texture.h"

namespace engine {

namespace {
// One lasting empty vector, so bytes() can return a reference when there is no body.
const std::vector<uint8_t>& noBytes() {
    static const std::vector<uint8_t> none;
    return none;
}

// The last path segment, without query or fragment: the bundle's or texture's name.
std::string nameOfUrl(const std::string& url) {
    // The query is cut first because it may contain a slash itself: "a/b/hero.png?v=x/y" gives
    // "hero.png".
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

void WebRequest::hookEngineFrame() {
    // Holds the serial of the engine hooked last: repeated sends add no second listener, while a
    // new engine gets its own.
    static uint64_t hookedEngine = 0;
    Engine& e = Engine::instance();
    if (hookedEngine == e.serial()) return;
    hookedEngine = e.serial();
    // After the update hooks and before the routines of the frame, so that a routine resumes in the
    // frame its request ended.
    e.addFrameListener(FramePhase::Update, [] { io::HttpClient::shared().poll(); });
}

WebRequest WebRequest::get(std::string url) {
    io::HttpRequest r;
    r.url = std::move(url);
    return WebRequest(Kind::Buffer, std::move(r));
}

WebRequest WebRequest::getAssetBundle(std::string url) {
    WebRequest w = get(std::move(url));
    // The transfer is a plain GET; the kind only decides which decoder accepts the body.
    w.kind_ = Kind::AssetBundle;
    return w;
}

WebRequest WebRequest::getTexture(std::string url) {
    WebRequest w = get(std::move(url));
    w.kind_ = Kind::Texture;
    return w;
}

WebRequest WebRequest::post(std::string url, std::string body) {
    io::HttpRequest r;
    r.method = io::HttpRequest::Method::Post;
    r.url = std::move(url);
    r.body = std::move(body);
    return WebRequest(Kind::Buffer, std::move(r));
}

void WebRequest::setTimeout(int seconds) {
    timeoutSeconds_ = seconds > 0 ? seconds : 0;
    request_.timeout = std::chrono::seconds(timeoutSeconds_);
}

void WebRequest::setRequestHeader(std::string name, std::string value) {
    for (io::HttpHeader& h : request_.headers) {
        // A name set again replaces its earlier value instead of adding a second header.
        if (h.name == name) {
            h.value = std::move(value);
            return;
        }
    }
    request_.headers.push_back({std::move(name), std::move(value)});
}

const WebRequest& WebRequest::send() {
    if (!sent_) {
        sent_ = true;
        hookEngineFrame();
        call_ = io::HttpClient::shared().send(request_);
    }
    return *this;
}

void WebRequest::abort() { call_.abort(); }

// An unsent request is not done: awaiting it without send() would wait forever, which is the
// caller's mistake; an aborted or disposed one is.
bool WebRequest::isDone() const { return sent_ && call_.isDone(); }

bool WebRequest::succeeded() const { return isDone() && call_.response().succeeded; }

std::string WebRequest::error() const {
    // A running request has an empty error too, so success must be asked of succeeded().
    if (!sent_) return "not sent";
    if (!call_.isDone()) return "";
    return call_.response().error;
}

long WebRequest::responseCode() const { return isDone() ? call_.response().status : 0; }

std::string WebRequest::responseHeader(const std::string& name) const {
    return isDone() ? call_.response().header(name) : std::string();
}

const std::vector<uint8_t>& WebRequest::bytes() const {
    // The reference points into the call's response, so it must not be kept across dispose().
    return succeeded() && !disposed_ ? call_.response().body : noBytes();
}

std::string WebRequest::text() const {
    const auto& b = bytes();
    return std::string(b.begin(), b.end());
}

std::shared_ptr<AssetBundle> WebRequest::assetBundle() {
    if (kind_ != Kind::AssetBundle) return nullptr;
    if (!decoded_ && succeeded() && !disposed_) {
        // Set before decoding, so a bad body is tried once; later calls return the same nullptr
        // and decodeError_ keeps the reason.
        decoded_ = true;
        bundle_ = AssetBundle::loadFromMemory(call_.response().body, nameOfUrl(request_.url), &decodeError_);
    }
    return bundle_;
}

std::shared_ptr<Texture> WebRequest::texture() {
    if (kind_ != Kind::Texture) return nullptr;
    if (!decoded_ && succeeded() && !disposed_) {
        // The flag can be shared with assetBundle() because kind_ lets just one of the two decode.
        decoded_ = true;
        texture_ = decodeTexture(nameOfUrl(request_.url), call_.response().body, decodeError_);
    }
    return texture_;
}

void WebRequest::dispose() {
    call_ = io::HttpCall();  // aborts a running call and frees the body
    // sent_ stays set, so send() does not start a disposed request again.
    disposed_ = true;
    bundle_.reset();
    texture_.reset();
}

}  // namespace engine
