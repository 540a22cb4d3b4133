// Entry points of subsystems the core calls but does not own; each subsystem fills its own on start.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/routine.h"

namespace engine {
class SceneObject;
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
    // Pools: PoolManager.instance.Clear / CleanByScene / log contents.
    static inline std::function<void()> poolClear;
    static inline std::function<void()> poolCleanByScene;
    static inline std::function<void()> poolLog;
    // Starts the mini-game bundle download from `url` (review mode).
    static inline std::function<std::unique_ptr<LittleGameRequest>(const std::string& url)> littleGameRequest;

    static void clear() {
        poolClear = {};
        poolCleanByScene = {};
        poolLog = {};
        littleGameRequest = {};
    }
};

}  // namespace TamloFramework
