/*
 * Runs each web request as a coroutine that reports its outcome through one of two callbacks. The
 * underscore forms do the work: they build the request, give it the time-out, suspend until it has
 * finished, pass the result or an error text through callSafely, and dispose of the request last.
 * The waiting forms co_await such a coroutine inside the caller's own routine, while the remaining
 * public forms hand it to the routine manager and return its handle.
 */
#include "framework/update/web_request_util.h"

#include <exception>

#include "framework/core/routine_manager.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/log/log.h"
#include "platform/engine/texture.h"
#include "platform/engine/web/web_request.h"

namespace TamloFramework::Utility {

namespace {

const std::string kFailPrefix = "加载失败，地址:";
const std::string kPostFailPrefix = "Post加载失败，地址:";

// A callback that throws must not skip the dispose nor escape into the routine machinery.
template <class F, class... A>
void callSafely(const F& callback, A&&... args) {
    // An empty std::function would throw when called and end up as a logged error below; returning
    // here makes an omitted callback silent.
    if (!callback) return;
    try {
        callback(std::forward<A>(args)...);
    } catch (const std::exception& e) {
        engine::Log::error(std::string("[WebRequestUtil] callback raised: ") + e.what());
    } catch (...) {
        engine::Log::error("[WebRequestUtil] callback raised");
    }
}

// Takes the request by value and returns it by move, so that it has its time-out before send().
engine::WebRequest prepared(engine::WebRequest request) {
    request.setTimeout(WebRequestUtil::kTimeoutSeconds);
    return request;
}

engine::RoutineHandle startOnDefault(engine::Routine routine) {
    return Manager::RoutineManager::instance()->startRoutine(std::move(routine));
}

}  // namespace

// The parameters are values because they must live in the coroutine frame across the co_await;
// references could dangle by the time the request finishes.
engine::Routine WebRequestUtil::_Get(std::string addr, TextCallback success, TextCallback fail) {
    // addr is passed without a move, as the failure text still needs it after the wait.
    engine::WebRequest request = prepared(engine::WebRequest::get(addr));
    co_await request.send();
    if (request.succeeded()) callSafely(success, request.text());
    else callSafely(fail, kFailPrefix + addr + " *** " + request.error());
    request.dispose();
}

engine::Routine WebRequestUtil::_GetBytes(std::string addr, BytesCallback success, TextCallback fail) {
    engine::WebRequest request = prepared(engine::WebRequest::get(addr));
    co_await request.send();
    // The callback gets a reference, so it has to copy the bytes it wants to keep after returning.
    if (request.succeeded()) callSafely(success, request.bytes());
    else callSafely(fail, kFailPrefix + addr + " *** " + request.error());
    request.dispose();
}

engine::Routine WebRequestUtil::_GetAB(std::string addr, BundleCallback success, TextCallback fail) {
    engine::WebRequest request = prepared(engine::WebRequest::getAssetBundle(addr));
    co_await request.send();
    if (request.succeeded()) {
        std::shared_ptr<engine::AssetBundle> bundle = request.assetBundle();
        // A request can succeed and still yield no bundle; that case goes to fail, so success
        // never receives a null pointer.
        if (bundle) callSafely(success, std::move(bundle));
        else callSafely(fail, kFailPrefix + addr + " *** ab == null");
    } else {
        callSafely(fail, kFailPrefix + addr + " *** " + request.error());
    }
    request.dispose();
}

engine::Routine WebRequestUtil::_GetTexture(std::string addr, TextureCallback success, TextCallback fail) {
    engine::WebRequest request = prepared(engine::WebRequest::getTexture(addr));
    co_await request.send();
    if (request.succeeded()) {
        std::shared_ptr<engine::Texture> texture = request.texture();
        if (texture) callSafely(success, std::move(texture));
        else callSafely(fail, kFailPrefix + addr + " *** texture == null");
    } else {
        callSafely(fail, kFailPrefix + addr + " *** " + request.error());
    }
    request.dispose();
}

engine::Routine WebRequestUtil::_Post(std::string addr, std::string json, TextCallback success, TextCallback fail) {
    engine::WebRequest request = prepared(engine::WebRequest::post(addr, std::move(json)));
    // Set before send(), since headers go out with the request.
    request.setRequestHeader("Content-Type", kJsonContentType);
    co_await request.send();
    if (request.succeeded()) callSafely(success, request.text());
    else callSafely(fail, kPostFailPrefix + addr + " *** " + request.error());
    request.dispose();
}

engine::Routine WebRequestUtil::GetText(std::string addr, TextCallback success, TextCallback fail) {
    {
        // Holding the inner routine in a named local keeps it alive until the wait is over. A
        // failed request also ends the wait normally, so the caller learns the outcome from its
        // callbacks.
        engine::Routine step_ = _Get(std::move(addr), std::move(success), std::move(fail));
        co_await step_;
    }
}

engine::Routine WebRequestUtil::GetBytes(std::string addr, BytesCallback success, TextCallback fail) {
    {
        engine::Routine step_ = _GetBytes(std::move(addr), std::move(success), std::move(fail));
        co_await step_;
    }
}

engine::Routine WebRequestUtil::PostText(std::string addr, std::string json, TextCallback success, TextCallback fail) {
    {
        engine::Routine step_ = _Post(std::move(addr), std::move(json), std::move(success), std::move(fail));
        co_await step_;
    }
}

// The arguments are moved into the coroutine, so the caller's own strings and callbacks need not
// outlive this call.
engine::RoutineHandle WebRequestUtil::Get(std::string addr, TextCallback success, TextCallback fail) {
    return startOnDefault(_Get(std::move(addr), std::move(success), std::move(fail)));
}

engine::RoutineHandle WebRequestUtil::GetBytesAsync(std::string addr, BytesCallback success, TextCallback fail) {
    return startOnDefault(_GetBytes(std::move(addr), std::move(success), std::move(fail)));
}

engine::RoutineHandle WebRequestUtil::GetAB(std::string addr, BundleCallback success, TextCallback fail) {
    return startOnDefault(_GetAB(std::move(addr), std::move(success), std::move(fail)));
}

engine::RoutineHandle WebRequestUtil::GetTexture(std::string addr, TextureCallback success, TextCallback fail) {
    return startOnDefault(_GetTexture(std::move(addr), std::move(success), std::move(fail)));
}

engine::RoutineHandle WebRequestUtil::Post(std::string addr, std::string json, TextCallback success, TextCallback fail) {
    return startOnDefault(_Post(std::move(addr), std::move(json), std::move(success), std::move(fail)));
}

}  // namespace TamloFramework::Utility
