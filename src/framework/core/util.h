// Static helpers: folders and URLs, digests, clock, device facts, logging, memory clean-up, and the
// bridge into named script functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lua/value.h"

namespace engine {
class Texture;
}

namespace TamloFramework::Utility {

class Util {
public:
    // Content folder of the web-page build ("web/" in review mode, "web1/" otherwise).
    static inline std::string WebDir = "web/";

    // The writable data folder, always ending in "/".
    static std::string DataPath();
    // The read-only packaged content folder (a path or URL prefix ending in "/").
    static std::string AppContentPath();
    // Content base URL: the runtime settings' webUrl followed by "and/".
    static std::string CDNUrl();
    static void SetCDNWebDir(const std::string& dir) { WebDir = dir; }

    // Versions held by the hot-update manager; empty text while it holds none.
    static std::string GetVersion();
    static std::string GetPackageVersion();
    static bool IsApkNeedUpdate();
    // The resource version number of the remote version ("?v=" queries).
    static int32_t GetResVersionNumber();

    // 32 lower-case hexadecimal digits of the MD5 of the bytes of `source`.
    static std::string md5(std::string_view source);
    // Milliseconds since 1970-01-01 00:00 UTC.
    static int64_t GetTime();
    // Calls `callback` at once with the device description as JSON. Blocks for the host-name lookup.
    static void GetDeviceInfo(const std::function<void(const std::string&)>& callback);
    static std::string DeviceInfoJson();

    static void Log(std::string_view str);
    static void LogWarning(std::string_view str);
    static void LogError(std::string_view str);

    static void ResLog();
    static void CleanByScene();
    static void ClearMemory(bool gc);

    // Calls the script function module.func; nothing when there is no Lua host or it has no state.
    static std::optional<std::vector<lua::Value>> CallMethod(const std::string& module, const std::string& func,
                                                            const std::vector<lua::Value>& args = {});

    // At the end of this frame captures the screen and hands the new texture to `callBack`.
    static void getScreenTexture(std::function<void(std::unique_ptr<engine::Texture>)> callBack);
    static void systemCopyBuffer(const std::string& msg);

    static void OnGameState(int state);
    static void OnGameRestartLua(int param);
};

}  // namespace TamloFramework::Utility
