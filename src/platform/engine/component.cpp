/*
 * Handles enabling, routine hosting and the table of component factories. setEnabled() changes the
 * flag and leaves the hooks to lifecycle::refreshComponent; startRoutine() takes over the
 * routine's handle and runs its first step. The factory table is separate from the engine instance
 * and has its own mutex.
 */
#include "platform/engine/component.h"

#include <map>
#include <mutex>

#include "platform/engine/engine_internal.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"

namespace engine {

Component::Component() = default;

// The engine stops routines when a component is destroyed; this covers a component freed any other
// way, so no routine frame is left to resume into freed memory.
Component::~Component() {
    // Engine::reset clears the instance before deleting the engine, so components freed at that
    // point skip this.
    if (!routines_.empty() && Engine::hasInstance()) routines::stopAllOf(*this);
}

Transform* Component::transform() const { return sceneObject_ ? sceneObject_->transform() : nullptr; }

void Component::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // During destruction only the flag changes, because destroyImmediate calls onDisable itself.
    if (sceneObject_ && !beingDestroyed_ && !isDestroyed()) lifecycle::refreshComponent(*this);
}

const std::string& Component::name() const { return sceneObject_ ? sceneObject_->name() : Object::name(); }

void Component::setName(std::string name) {
    if (sceneObject_) {
        sceneObject_->setName(std::move(name));
    } else {
        Object::setName(std::move(name));
    }
}

RoutineHandle Component::startRoutine(Routine routine) {
    if (!routine.valid()) return {};
    if (isDestroyed() || beingDestroyed_ || !sceneObject_ || !sceneObject_->activeInHierarchy()) {
        Log::warning("Routine not started: its host \"" + name() + "\" is inactive or destroyed");
        return {};
    }
    auto handle = routine.release();
    auto st = std::make_shared<detail::RoutineState>();
    st->top = handle;
    st->current = handle;
    st->host = this;
    handle.promise().state = st.get();
    routines_.push_back(st);
    // Listed and counted before the first step, so the bookkeeping is in place if the routine ends
    // within it.
    ++Engine::instance().state().runningRoutines;
    routines::resume(*st);
    return RoutineHandle(std::move(st));
}

void Component::stopRoutine(const RoutineHandle& handle) {
    auto& st = handle.state();
    // A handle from another component is ignored, as is one whose routine has finished.
    if (!st || st->finished || st->host != this) return;
    routines::stop(*st);
}

void Component::stopAllRoutines() { routines::stopAllOf(*this); }

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, ComponentRegistry::Factory, std::less<>> factories;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void ComponentRegistry::registerFactory(std::string name, Factory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Registering a name again replaces its factory.
    r.factories[std::move(name)] = std::move(factory);
}

bool ComponentRegistry::isRegistered(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.find(name) != r.factories.end();
}

std::unique_ptr<Component> ComponentRegistry::create(std::string_view name) {
    Factory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(name);
        if (it == r.factories.end()) return nullptr;
        // Copied so that it runs after the lock is released; a factory may then use the registry
        // without deadlocking.
        factory = it->second;
    }
    return factory();
}

std::vector<std::string> ComponentRegistry::registeredNames() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> out;
    for (auto& [name, f] : r.factories) out.push_back(name);
    return out;
}

}  // namespace engine
