// Entry points of subsystems the core calls but does not own. Core sits below every subsystem, so
// it cannot name their managers; each manager fills its hooks when it wakes. An empty hook means
// the subsystem is not there, and the core answers as it would without it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/version.h"
#include "platform/engine/routine.h"
#include "platform/lua/value.h"

namespace engine {
class Object;
class SceneObject;
}

namespace lua {
class State;
}

namespace TamloFramework {

// A download of the mini-game bundle; the root manager waits on it and then asks for the template.
class LittleGameRequest : public engine::Awaitable {
public:
    virtual bool succeeded() const = 0;
    virtual std::string error() const = 0;
    // A new copy of the template "SmallGame" from the bundle, or nullptr when the bundle has none.
    virtual engine::SceneObject* InstantiateSmallGame() = 0;
    // Unloads the bundle together with every object loaded from it.
    virtual void UnloadBundle() = 0;
};

struct CoreHooks {
    // Update manager: the versions its last check found (nothing before the check).
    static inline std::function<std::optional<Define::Version>()> remoteVersion;
    static inline std::function<std::optional<Define::Version>()> packageVersion;
    static inline std::function<bool()> apkNeedUpdate;

    // Resource manager: log contents, unload what the scene change frees.
    static inline std::function<void()> resourceLog;
    static inline std::function<void()> resourceCleanByScene;

    // Start screen: gives its loading text the UI font once the font bundle is in.
    static inline std::function<void(engine::Object* font)> startScreenFont;

    // Pools: PoolManager.instance.Clear / CleanByScene / log contents.
    static inline std::function<void()> poolClear;
    static inline std::function<void()> poolCleanByScene;
    static inline std::function<void()> poolLog;

    // Lua host: its open state (nullptr when there is no host or its state closed), a full
    // collection, and a call of a global function by dotted name (nothing when it cannot run).
    static inline std::function<lua::State*()> luaState;
    static inline std::function<void()> luaGC;
    static inline std::function<std::optional<std::vector<lua::Value>>(const std::string&, const std::vector<lua::Value>&)>
        luaCall;

    // Root manager: game state changes and the Lua restart asked for by scripts.
    static inline std::function<void(int)> gameState;
    static inline std::function<void(int)> gameRestartLua;

    // Starts the mini-game bundle download from `url` (review mode).
    static inline std::function<std::unique_ptr<LittleGameRequest>(const std::string& url)> littleGameRequest;

    static void clear() {
        remoteVersion = {};
        packageVersion = {};
        apkNeedUpdate = {};
        resourceLog = {};
        resourceCleanByScene = {};
        poolClear = {};
        poolCleanByScene = {};
        poolLog = {};
        luaState = {};
        luaGC = {};
        luaCall = {};
        gameState = {};
        gameRestartLua = {};
        littleGameRequest = {};
        startScreenFont = {};
    }
};

}  // namespace TamloFramework
