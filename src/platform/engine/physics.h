// Colliders for ray queries: boxes and spheres on scene objects, and Physics::raycast.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

class Collider : public Component {
public:
    Collider();
    ~Collider() override;
    // Distance along the ray to the first point of the collider in world space, if any within
    // maxDistance. A ray starting inside hits at distance 0.
    virtual std::optional<float> intersect(const Ray& ray, float maxDistance) const = 0;
    Vector3 center() const { return center_; }
    void setCenter(Vector3 c) { center_ = c; }
    static const std::vector<Collider*>& all();

protected:
    Vector3 center_{0, 0, 0};
};

// An oriented box: size in local units, turned and scaled with its transform.
class BoxCollider : public Collider {
public:
    static constexpr std::string_view kTypeName = "BoxCollider";
    Vector3 size() const { return size_; }
    void setSize(Vector3 s) { size_ = s; }
    std::optional<float> intersect(const Ray& ray, float maxDistance) const override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    Vector3 size_{1, 1, 1};
};

// A sphere: its radius grows with the largest axis of the transform's scale.
class SphereCollider : public Collider {
public:
    static constexpr std::string_view kTypeName = "SphereCollider";
    float radius() const { return radius_; }
    void setRadius(float r) { radius_ = r; }
    std::optional<float> intersect(const Ray& ray, float maxDistance) const override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    float radius_ = 0.5f;
};

struct RaycastHit {
    Collider* collider = nullptr;
    Vector3 point;
    float distance = 0;
    std::string tag;  // the hit scene object's tag
};

class Physics {
public:
    static constexpr float kInfinity = 3.4e38f;
    // The nearest enabled collider on an active object of the mask's layers.
    static std::optional<RaycastHit> raycast(const Ray& ray, float maxDistance = kInfinity, int layerMask = -1);
    // Every hit, nearest first.
    static std::vector<RaycastHit> raycastAll(const Ray& ray, float maxDistance = kInfinity, int layerMask = -1);
};

}  // namespace engine
