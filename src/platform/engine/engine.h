// The engine: owns every scene object, runs the frame and the routine scheduler, and loads scenes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/render_backend.h"
#include "platform/engine/scene_object.h"

namespace engine {

class Texture;
struct EngineState;

// Extra per-frame callbacks for layers that are not components (UI tweens, script loopers).
enum class FramePhase { FixedUpdate, Update, LateUpdate, EndOfFrame };

class Engine {
public:
    // Created on first use.
    static Engine& instance();
    static bool hasInstance();
    // Tears everything down (destroy hooks run, routines are dropped) and forgets the instance; the
    // next instance() starts afresh with a new clock.
    static void reset();

    // One frame, in this order: start hooks of new components; fixed steps for the accumulated scaled
    // time; update hooks; routines waiting for the next frame, for seconds or for awaitables; late
    // update hooks; drawing; routines waiting for the end of the frame; deferred destroys; frame count + 1.
    // dtSeconds is the unscaled frame time (negative values count as 0).
    void step(double dtSeconds);
    bool isInStep() const;

    SceneObject* createSceneObject(std::string name, Transform* parent = nullptr);
    // Copies a scene object tree (components through clone(); components that cannot be copied are
    // left out with a warning). The copy keeps the original's names; hooks of the copy run as for new
    // objects, once the whole copy is built. `beforeWake` sees the whole copy before any of its hooks.
    SceneObject* instantiate(const SceneObject& original, Transform* parent = nullptr,
                             bool worldPositionStays = false,
                             const std::function<void(SceneObject& copy)>& beforeWake = {});

    // Destroys a scene object (with its children) or a component at the end of this frame, or after
    // `delaySeconds` of scaled time. Other objects are marked destroyed at that point.
    void destroy(Object* object, float delaySeconds = 0);
    // Destroys at once: hooks run now and handles read empty from now on. The memory is released at
    // the end of the frame, so a caller inside a hook of the destroyed object stays safe.
    void destroyImmediate(Object* object);

    // An active scene object by name (anywhere in the hierarchy) or by a path "a/b/c" from a root
    // ("/a/b" also accepted). First in hierarchy order; nullptr when none.
    SceneObject* find(std::string_view nameOrPath) const;
    std::vector<SceneObject*> rootObjects() const;
    // Active objects with this tag.
    SceneObject* findWithTag(std::string_view tag) const;
    std::vector<SceneObject*> findObjectsWithTag(std::string_view tag) const;
    template <class T>
    T* findObjectOfType(bool includeInactive = false) const {
        for (SceneObject* root : rootObjects()) {
            if (T* t = root->getComponentInChildren<T>(includeInactive)) return t;
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> findObjectsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        for (SceneObject* root : rootObjects()) {
            for (T* t : root->getComponentsInChildren<T>(includeInactive)) out.push_back(t);
        }
        return out;
    }
    size_t sceneObjectCount() const;

    // Marks the object's root to survive scene loads.
    void dontDestroyOnLoad(SceneObject* object);

    // Scenes. A scene is built by a registered builder or, failing that, by the additive scene loader
    // (filled by the bundle module). loadScene destroys every root that does not survive scene loads
    // and then builds the named scene; loadSceneAdditive only builds it. Both return false when no one
    // knows the scene (loadScene still clears the old scene then).
    using SceneBuilder = std::function<void()>;
    using AdditiveSceneLoader = std::function<bool(const std::string& sceneName)>;
    void registerScene(std::string name, SceneBuilder builder);
    void setAdditiveSceneLoader(AdditiveSceneLoader loader);
    bool loadScene(const std::string& name);
    bool loadSceneAdditive(const std::string& name);
    const std::string& activeSceneName() const;
    // Called after each scene load with the scene name.
    uint64_t addSceneLoadedListener(std::function<void(const std::string&)> listener);
    void removeSceneLoadedListener(uint64_t id);

    uint64_t addFrameListener(FramePhase phase, std::function<void()> listener);
    void removeFrameListener(uint64_t id);

    void setRenderBackend(std::unique_ptr<RenderBackend> backend);
    RenderBackend& renderBackend();
    // A new texture with the current frame (the null backend gives a black frame of the screen size).
    std::unique_ptr<Texture> captureScreen();

    // Number of routines not yet ended, over all hosts.
    size_t runningRoutineCount() const;

    // Distinguishes engine instances across reset() (for layers that register frame listeners lazily).
    uint64_t serial() const { return serial_; }

    EngineState& state() { return *state_; }
    const EngineState& state() const { return *state_; }

    ~Engine();

private:
    Engine();
    void shutdown();
    std::unique_ptr<EngineState> state_;
    uint64_t serial_ = 0;
};

}  // namespace engine
