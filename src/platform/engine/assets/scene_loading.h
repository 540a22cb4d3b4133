// Additive scene load and unload from scene bundles, as asynchronous operations routines can await.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/routine.h"

namespace engine {

class SceneObject;

// Reports done in a later frame; `co_await *operation` waits for it.
class AsyncOperation : public Awaitable {
public:
    bool isDone() const override { return done_; }
    // Whether it did what was asked (false for an unknown or not loaded scene).
    bool succeeded() const { return succeeded_; }
    float progress() const { return done_ ? 1.f : 0.f; }
    const std::string& error() const { return error_; }

    void finish(bool ok, std::string error = {}) {
        done_ = true;
        succeeded_ = ok;
        error_ = std::move(error);
    }

private:
    bool done_ = false;
    bool succeeded_ = false;
    std::string error_;
};

class SceneLoader {
public:
    // Makes the engine's scene loads (Engine::loadScene / loadSceneAdditive) build scenes of open
    // bundles. Called by the async operations too.
    static void install();
    // Builds the scene asset named `sceneName` (short name, case-insensitive) found in an open
    // bundle, next to what is loaded already. Done in the next frame.
    static std::shared_ptr<AsyncOperation> loadSceneAsync(const std::string& sceneName);
    // Destroys the objects an additive load of that scene built. Done in the next frame, after they
    // are gone; fails when the scene is not loaded.
    static std::shared_ptr<AsyncOperation> unloadSceneAsync(const std::string& sceneName);
    static bool isLoaded(const std::string& sceneName);
    // Roots still alive of a loaded scene.
    static std::vector<SceneObject*> sceneRoots(const std::string& sceneName);
    // Synchronous build used by the engine hook; false when no open bundle has the scene.
    static bool buildScene(const std::string& sceneName);
    // Forgets loaded scenes and pending operations (tests, engine reset).
    static void reset();
};

}  // namespace engine
