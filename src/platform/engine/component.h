// Components: behaviour attached to a scene object, with life-cycle hooks and hosted routines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/routine.h"

namespace engine {

class SceneObject;
class Transform;

// Life cycle, driven by the engine:
// - awake(): once, inside addComponent when the scene object is active in the hierarchy, otherwise on
//   its first activation.
// - onEnable()/onDisable(): whenever the component becomes active-and-enabled or stops being so
//   (onEnable also right after awake when it is enabled).
// - start(): once, at the beginning of the first frame after the component was first enabled, before
//   its first update(). Components added during a frame start in the next one.
// - update()/lateUpdate()/fixedUpdate(): every frame / fixed step while active-and-enabled and started.
// - onBeforeDestroy(): once when destroyed (only if it had woken), after onDisable.
// Routines: disabling the component keeps its routines running; deactivating its scene object (or any
// parent) or destroying the component drops them.
class Component : public Object {
public:
    Component();
    ~Component() override;

    SceneObject* sceneObject() const { return sceneObject_; }
    Transform* transform() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isActiveAndEnabled() const { return enableHooked_; }

    // The scene object's name.
    const std::string& name() const override;
    void setName(std::string name) override;

    // Runs the routine's first step at once; returns a done handle when the routine ended within it or
    // when the host cannot run routines (inactive or destroyed).
    RoutineHandle startRoutine(Routine routine);
    void stopRoutine(const RoutineHandle& handle);
    void stopAllRoutines();
    // Routines started on this component that have not ended.
    size_t runningRoutineCount() const { return routines_.size(); }

    // Copy of this component for template instantiation; nullptr when the type cannot be copied.
    virtual std::unique_ptr<Component> clone() const { return nullptr; }
    // Registered type name (see ComponentRegistry); empty when unregistered.
    virtual std::string_view typeName() const { return {}; }

    // Hooks (empty by default).
    virtual void awake() {}
    virtual void start() {}
    virtual void onEnable() {}
    virtual void onDisable() {}
    virtual void update() {}
    virtual void lateUpdate() {}
    virtual void fixedUpdate() {}
    virtual void onBeforeDestroy() {}

    bool hasStarted() const { return started_; }
    bool hasWoken() const { return awoken_; }

private:
    friend class Engine;
    friend struct EngineAccess;
    friend class SceneObject;
    friend struct RoutineScheduler;

    SceneObject* sceneObject_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool destroyQueued_ = false;
    bool beingDestroyed_ = false;
    int updateSlot_ = -1;  // index in the engine's per-frame list, -1 when not in it
    int startSlot_ = -1;   // index in the engine's list of components waiting to start, -1 when not in it
    std::vector<std::shared_ptr<detail::RoutineState>> routines_;
};

// Component types by name, so that templates can name their components.
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;

    template <class T>
    static void registerType(std::string name) {
        registerFactory(std::move(name), [] { return std::unique_ptr<Component>(std::make_unique<T>()); });
    }
    static void registerFactory(std::string name, Factory factory);
    static bool isRegistered(std::string_view name);
    // nullptr when the name is unknown.
    static std::unique_ptr<Component> create(std::string_view name);
    static std::vector<std::string> registeredNames();
};

}  // namespace engine
