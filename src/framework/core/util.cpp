/*
 * Most of these helpers are thin forwards to the engine, the script logger or the CoreHooks
 * function objects. A hook may be unset, so each use tests it first and falls back to an empty
 * result or to doing nothing. The folder helpers build their text from the running platform, while
 * the device report gathers its facts afresh on each call. Screen capture is the one job that
 * finishes later, in a routine that resumes at the end of the frame.
 */
#include "framework/core/util.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/core/routine_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/clipboard.h"
#include "platform/engine/engine.h"
#include "platform/engine/screen.h"
#include "platform/engine/system_info.h"
#include "platform/engine/texture.h"
#include "platform/lua/logger.h"

namespace TamloFramework::Utility {

using Define::AppConst;

namespace {
std::string lowerAppName() {
    std::string name(AppConst::AppName);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

std::string withSlash(std::string path) {
    // An existing trailing slash is kept single; an empty path becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}
}  // namespace

std::string Util::DataPath() {
    using engine::Application;
    using engine::RuntimePlatform;
    const std::string name = lowerAppName();
    switch (Application::platform()) {
        case RuntimePlatform::WindowsPlayer:
            return Application::streamingAssetsPath() + "/";
        case RuntimePlatform::OSXEditor: {
            std::string data = Application::dataPath();
            size_t slash = data.rfind('/');
            // The last path component is replaced by the app name: "/work/Assets" with the name
            // "demo" gives "/work/demo/". Without any slash the result is the relative "demo/".
            return (slash == std::string::npos ? std::string() : data.substr(0, slash + 1)) + name + "/";
        }
        default:
            // Mobile platforms, and every other one: a fixed drive letter is no folder on this
            // system, so the persistent data folder serves everywhere else too.
            return withSlash(Application::persistentDataPath()) + name + "/";
    }
}

std::string Util::AppContentPath() {
    using engine::Application;
    using engine::RuntimePlatform;
    switch (Application::platform()) {
        case RuntimePlatform::Android:
            // This addresses entries inside an archive, the part before "!" being the archive
            // itself, so ordinary file calls cannot open the result.
            return "jar:file://" + Application::dataPath() + "!/assets/";
        case RuntimePlatform::IPhonePlayer:
            return Application::dataPath() + "/Raw/";
        default:
            return Application::dataPath() + "/StreamingAssets/";
    }
}

std::string Util::CDNUrl() { return AppConst::WebUrl() + "and/"; }

namespace {
std::optional<Define::Version> remoteVersion() {
    // An unset hook and a hook that has no version look the same to callers: both give nullopt.
    return CoreHooks::remoteVersion ? CoreHooks::remoteVersion() : std::nullopt;
}
}  // namespace

std::string Util::GetVersion() {
    auto v = remoteVersion();
    return v ? v->ToString() : std::string();
}

std::string Util::GetPackageVersion() {
    auto v = CoreHooks::packageVersion ? CoreHooks::packageVersion() : std::nullopt;
    return v ? v->ToString() : std::string();
}

bool Util::IsApkNeedUpdate() { return CoreHooks::apkNeedUpdate && CoreHooks::apkNeedUpdate(); }

// Without a remote version this still returns a number, the fixed 1000000001.
int32_t Util::GetResVersionNumber() { return Define::ResourceVersionNumber(remoteVersion()); }

std::string Util::md5(std::string_view source) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string, which no successful one can, since even empty input
    // has a digest.
    if (EVP_Digest(source.data(), source.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first and always two digits, so the byte 0x0A becomes "0a" and the text keeps
        // a fixed length.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

int64_t Util::GetTime() {
    using namespace std::chrono;
    // This is wall-clock time, which can jump when the system clock is set, so differences between
    // two calls are not reliable durations.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::string localIPv4() {
    char host[256] = {};
    // One byte is held back so that the zero-filled buffer stays terminated even if the name is
    // cut short.
    if (gethostname(host, sizeof host - 1) != 0) return "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    // Every failure path answers with the loopback address, so the report always has an "ip"
    // value.
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return "127.0.0.1";
    std::string ip = "127.0.0.1";
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            // The first IPv4 address that converts wins. It is copied into the string before the
            // list it came from is freed.
            ip = text;
            break;
        }
    }
    freeaddrinfo(result);
    return ip;
}

// The double closest to the float's shortest decimal form, so that 0.57f is written "0.57" and
// not "0.5699999928474426".
double shortestDouble(float value) {
    char text[32];
    // Without a format argument to_chars writes the fewest digits that read back as the same
    // float; parsing those digits as a double drops the widening noise.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) return value;
    double out = value;
    std::from_chars(text, end, out);
    return out;
}
}  // namespace

std::string Util::DeviceInfoJson() {
    // Keys in this exact order: the receiving side reads the text as written.
    nlohmann::ordered_json info;
    info["ip"] = localIPv4();
    info["batteryLevel"] = shortestDouble(engine::SystemInfo::batteryLevel());
    // 1 means the carrier's data network; every other reachability value is reported as 0.
    info["networkType"] =
        engine::Application::internetReachability() == engine::NetworkReachability::ViaCarrierDataNetwork ? 1 : 0;
    info["os"] = engine::SystemInfo::operatingSystem();
    info["imei"] = engine::SystemInfo::deviceUniqueIdentifier();
    info["telecomType"] = 0;
    // Width comes first, as in "1920*1080".
    info["resolution"] = std::to_string(engine::Screen::width()) + "*" + std::to_string(engine::Screen::height());
    return info.dump();
}

void Util::GetDeviceInfo(const std::function<void(const std::string&)>& callback) {
    // The report is built before the callback is tested, so an empty callback still costs the
    // host-name lookup.
    std::string json = DeviceInfoJson();
    if (callback) callback(json);
}

void Util::Log(std::string_view str) { lua::Logger::log(str); }
void Util::LogWarning(std::string_view str) { lua::Logger::warning(str); }
void Util::LogError(std::string_view str) { lua::Logger::error(str); }

void Util::ResLog() {
    if (CoreHooks::resourceLog) CoreHooks::resourceLog();
    if (CoreHooks::poolLog) CoreHooks::poolLog();
}

void Util::CleanByScene() {
    // The pool hook runs before the resource hook, and either one may be set without the other.
    if (CoreHooks::poolCleanByScene) CoreHooks::poolCleanByScene();
    if (CoreHooks::resourceCleanByScene) CoreHooks::resourceCleanByScene();
}

void Util::ClearMemory(bool gc) {
    // The scene clean-up happens whatever gc says; the flag only decides whether a Lua collection
    // follows it.
    CleanByScene();
    if (!gc) return;
    // No managed heap here; the Lua heap is the one to collect.
    if (CoreHooks::luaGC) CoreHooks::luaGC();
}

std::optional<std::vector<lua::Value>> Util::CallMethod(const std::string& module, const std::string& func,
                                                       const std::vector<lua::Value>& args) {
    // With no hook set the caller gets nullopt, which differs from a call that returned an empty
    // list. Otherwise module "Game" and func "Start" are looked up as "Game.Start".
    if (!CoreHooks::luaCall) return std::nullopt;
    return CoreHooks::luaCall(module + "." + func, args);
}

namespace {
// The callback is taken by value so that it lives in the coroutine's frame across the wait; a
// reference could dangle by the time the frame ends.
engine::Routine captureAtEndOfFrame(std::function<void(std::unique_ptr<engine::Texture>)> callBack) {
    co_await engine::endOfFrame();
    auto texture = engine::Engine::instance().captureScreen();
    // Ownership of the texture passes to the callback; if there is none, the texture is freed when
    // the routine ends.
    if (callBack) callBack(std::move(texture));
}
}  // namespace

void Util::getScreenTexture(std::function<void(std::unique_ptr<engine::Texture>)> callBack) {
    // This returns before the picture exists, so callers must continue their work inside the
    // callback.
    Manager::RoutineManager::instance()->startRoutine(captureAtEndOfFrame(std::move(callBack)));
}

void Util::systemCopyBuffer(const std::string& msg) { engine::Clipboard::setText(msg); }

void Util::OnGameState(int state) {
    if (CoreHooks::gameState) CoreHooks::gameState(state);
}

void Util::OnGameRestartLua(int param) {
    if (CoreHooks::gameRestartLua) CoreHooks::gameRestartLua(param);
}

}  // namespace TamloFramework::Utility
