// Scene objects: named, activatable nodes of the scene hierarchy that carry a transform and components.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/transform.h"

namespace engine {

// Owned by the engine: create with Engine::createSceneObject, remove with Engine::destroy.
class SceneObject final : public Object {
public:
    explicit SceneObject(std::string name);
    ~SceneObject() override;

    Transform* transform() const { return transform_.get(); }

    // Adds a component and runs its awake (and onEnable) at once when this object is active in the
    // hierarchy. Returns nullptr when the component destroyed itself inside awake (or when this object
    // is already destroyed).
    template <class T, class... A>
    T* addComponent(A&&... args) {
        static_assert(std::is_base_of_v<Component, T> && !std::is_same_v<T, Transform>);
        auto component = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = component.get();
        return attachComponent(std::move(component)) ? raw : nullptr;
    }
    // Adds an already built component (templates, registry); same life cycle as addComponent.
    Component* addComponent(std::unique_ptr<Component> component);

    // The first component of type T (the transform counts as a component). Components whose deferred
    // destroy is pending are still found until the end of the frame.
    template <class T>
    T* getComponent() const {
        if constexpr (std::is_base_of_v<T, Transform>) {
            if (auto* t = dynamic_cast<T*>(transform_.get())) return t;
        }
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> getComponents() const {
        std::vector<T*> out;
        collect<T>(out);
        return out;
    }
    // This object and its descendants, depth-first pre-order; inactive objects (and what lies below
    // them) are skipped unless includeInactive.
    template <class T>
    T* getComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy()) return nullptr;
        return firstBelow<T>(includeInactive);
    }
    template <class T>
    std::vector<T*> getComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        collectInChildren<T>(out, includeInactive);
        return out;
    }
    // This object and its parents, nearest first.
    template <class T>
    T* getComponentInParent() const {
        for (const SceneObject* o = this; o; o = o->parentObject()) {
            if (T* t = o->getComponent<T>()) return t;
        }
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    void setActive(bool active);
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const;

    int layer() const { return layer_; }
    void setLayer(int layer);
    const std::string& tag() const { return tag_; }
    void setTag(std::string tag) { tag_ = std::move(tag); }
    bool compareTag(std::string_view tag) const { return tag_ == tag; }

    SceneObject* parentObject() const;
    // Marked to survive scene loads (set through Engine::dontDestroyOnLoad on its root).
    bool survivesSceneLoad() const { return survivesSceneLoad_; }

private:
    friend class Engine;
    friend struct EngineAccess;
    friend class Transform;
    friend class RootList;
    bool attachComponent(std::unique_ptr<Component> component);

    template <class T>
    T* firstBelow(bool includeInactive) const {
        if (T* t = getComponent<T>()) return t;
        for (Transform* child : transform_->children()) {
            const SceneObject* o = child->sceneObject();
            if (!includeInactive && !o->activeSelf_) continue;
            if (T* t = o->firstBelow<T>(includeInactive)) return t;
        }
        return nullptr;
    }
    template <class T>
    void collect(std::vector<T*>& out) const {
        if constexpr (std::is_base_of_v<T, Transform>) {
            if (auto* t = dynamic_cast<T*>(transform_.get())) out.push_back(t);
        }
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        }
    }
    template <class T>
    void collectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy()) return;
        collectBelow<T>(out, includeInactive);
    }
    // Parents already checked: only each object's own flag matters from here down.
    template <class T>
    void collectBelow(std::vector<T*>& out, bool includeInactive) const {
        collect<T>(out);
        for (Transform* child : transform_->children()) {
            const SceneObject* o = child->sceneObject();
            if (includeInactive || o->activeSelf_) o->collectBelow<T>(out, includeInactive);
        }
    }

    std::unique_ptr<Transform> transform_;
    std::vector<std::unique_ptr<Component>> components_;
    bool activeSelf_ = true;
    bool survivesSceneLoad_ = false;
    bool destroyQueued_ = false;
    bool beingDestroyed_ = false;
    int layer_ = 0;
    std::string tag_ = "Untagged";
    size_t engineIndex_ = 0;  // slot in the engine's object table
    size_t rootSlot_ = 0;     // slot in the engine's root list while a root
};

}  // namespace engine
