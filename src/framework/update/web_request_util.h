// Uniform GET/POST helpers over engine web requests: a result callback, an error-text callback,
// one time-out, the request disposed in every case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/routine.h"

namespace engine {
class AssetBundle;
class Texture;
}

namespace TamloFramework::Utility {

class WebRequestUtil {
public:
    using TextCallback = std::function<void(const std::string&)>;
    using BytesCallback = std::function<void(const std::vector<uint8_t>&)>;
    using BundleCallback = std::function<void(std::shared_ptr<engine::AssetBundle>)>;
    using TextureCallback = std::function<void(std::shared_ptr<engine::Texture>)>;

    static constexpr int kTimeoutSeconds = 16;
    static constexpr const char* kJsonContentType = "application/json;charset=utf-8";

    // One request each; `fail` receives "加载失败，地址:" + addr + " *** " + the reason
    // ("Post加载失败，地址:" for POST). Either callback may be empty.
    static engine::Routine _Get(std::string addr, TextCallback success, TextCallback fail);
    static engine::Routine _GetBytes(std::string addr, BytesCallback success, TextCallback fail);
    static engine::Routine _GetAB(std::string addr, BundleCallback success, TextCallback fail);
    static engine::Routine _GetTexture(std::string addr, TextureCallback success, TextCallback fail);
    static engine::Routine _Post(std::string addr, std::string json, TextCallback success, TextCallback fail);

    // Waiting forms: routines that end once the request's callback has run.
    static engine::Routine GetText(std::string addr, TextCallback success, TextCallback fail);
    static engine::Routine GetBytes(std::string addr, BytesCallback success, TextCallback fail);
    static engine::Routine PostText(std::string addr, std::string json, TextCallback success, TextCallback fail);

    // Fire-and-forget forms on the routine manager's default host.
    static engine::RoutineHandle Get(std::string addr, TextCallback success, TextCallback fail);
    static engine::RoutineHandle GetBytesAsync(std::string addr, BytesCallback success, TextCallback fail);
    static engine::RoutineHandle GetAB(std::string addr, BundleCallback success, TextCallback fail);
    static engine::RoutineHandle GetTexture(std::string addr, TextureCallback success, TextCallback fail);
    static engine::RoutineHandle Post(std::string addr, std::string json, TextCallback success, TextCallback fail);
};

}  // namespace TamloFramework::Utility
