/*
 * Builds scene objects around a transform they own and attaches components to them. Both
 * addComponent forms end in attachComponent, which stores the component before refreshing its life
 * cycle. Activity is found by walking up the parents, and a change is passed on to the subtree.
 */
#include "platform/engine/scene_object.h"

#include "platform/engine/engine_internal.h"
#include "platform/engine/layers.h"
#include "platform/engine/log/log.h"

namespace engine {

SceneObject::SceneObject(std::string name) : Object(std::move(name)), transform_(std::make_unique<Transform>()) {
    transform_->sceneObject_ = this;
    // Set by hand because the transform does not go through attachComponent.
    transform_->awoken_ = true;
}

SceneObject::~SceneObject() = default;

Component* SceneObject::addComponent(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    return attachComponent(std::move(component)) ? raw : nullptr;
}

bool SceneObject::attachComponent(std::unique_ptr<Component> component) {
    if (!component) return false;
    if (isDestroyed() || beingDestroyed_) {
        Log::warning("addComponent refused: \"" + name() + "\" is destroyed");
        return false;
    }
    Component* c = component.get();
    c->sceneObject_ = this;
    components_.push_back(std::move(component));
    lifecycle::refreshComponent(*c);
    // Read only after the refresh, which can run component code that destroys the component.
    return !c->isDestroyed() && !c->beingDestroyed_;
}

void SceneObject::setActive(bool active) {
    if (activeSelf_ == active) return;
    bool before = activeInHierarchy();
    activeSelf_ = active;
    // Under an inactive parent the flag changes, but the hierarchy state is false before and
    // after, so nothing is refreshed.
    if (before != activeInHierarchy() && !beingDestroyed_ && !isDestroyed()) lifecycle::refreshSubtree(*this);
}

bool SceneObject::activeInHierarchy() const {
    for (const SceneObject* o = this; o; o = o->parentObject()) {
        if (!o->activeSelf_) return false;
    }
    return true;
}

void SceneObject::setLayer(int layer) {
    if (layer < 0 || layer >= kLayerCount) {
        Log::warning("setLayer ignored: layer " + std::to_string(layer) + " is outside 0..31");
        return;
    }
    layer_ = layer;
}

SceneObject* SceneObject::parentObject() const {
    Transform* p = transform_->parent();
    return p ? p->sceneObject() : nullptr;
}

}  // namespace engine
