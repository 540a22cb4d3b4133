// Transform: a scene object's place in the hierarchy and its local/world position, rotation and scale.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

// Every scene object has exactly one; it cannot be removed. World values are computed from the parent
// chain on demand.
class Transform final : public Component {
public:
    Transform();
    ~Transform() override;

    Transform* parent() const { return parent_; }
    Transform* root();
    // worldPositionStays: keep the world position, rotation and scale (local values change);
    // otherwise keep the local values (the world pose follows the new parent).
    void setParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(children_.size()); }
    Transform* child(int index) const;  // nullptr when out of range
    const std::vector<Transform*>& children() const { return children_; }
    // Child by a path of names separated by "/" ("a/b/c"), searched among the children of this one.
    Transform* find(std::string_view path) const;
    bool isChildOf(const Transform* ancestor) const;  // true for itself too
    int siblingIndex() const;
    void setSiblingIndex(int index);
    void setAsFirstSibling() { setSiblingIndex(0); }
    void setAsLastSibling();
    void detachChildren();

    Vector3 localPosition() const { return localPosition_; }
    void setLocalPosition(Vector3 p) { localPosition_ = p; }
    Vector3 position() const;
    void setPosition(Vector3 worldPosition);

    Quaternion localRotation() const { return localRotation_; }
    void setLocalRotation(Quaternion q) { localRotation_ = q.normalized(); }
    Quaternion rotation() const;
    void setRotation(Quaternion worldRotation);

    Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
    void setLocalEulerAngles(Vector3 degrees) { localRotation_ = Quaternion::fromEuler(degrees); }
    Vector3 eulerAngles() const { return rotation().eulerAngles(); }
    void setEulerAngles(Vector3 degrees) { setRotation(Quaternion::fromEuler(degrees)); }

    Vector3 localScale() const { return localScale_; }
    void setLocalScale(Vector3 s) { localScale_ = s; }
    // World scale as the product of the scales up the chain (exact without rotated non-uniform scales).
    Vector3 lossyScale() const;

    Vector3 forward() const { return rotation() * Vector3::forward(); }
    Vector3 right() const { return rotation() * Vector3::right(); }
    Vector3 up() const { return rotation() * Vector3::up(); }

    // Local point of this transform -> world point, and back.
    Vector3 transformPoint(Vector3 local) const;
    Vector3 inverseTransformPoint(Vector3 world) const;
    // Directions: rotation only.
    Vector3 transformDirection(Vector3 local) const { return rotation() * local; }
    Vector3 inverseTransformDirection(Vector3 world) const { return rotation().inverse() * world; }

    void translate(Vector3 delta) { setLocalPosition(localPosition_ + delta); }
    void lookAt(Vector3 worldTarget, Vector3 worldUp = Vector3::up());

private:
    friend class Engine;
    friend class SceneObject;
    void removeChild(Transform* child);

    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    Vector3 localPosition_{0, 0, 0};
    Quaternion localRotation_{};
    Vector3 localScale_{1, 1, 1};
};

}  // namespace engine
