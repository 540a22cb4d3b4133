/*
 * Answers ray queries by testing registered colliders one by one. Colliders join a shared list on
 * construction and leave it on destruction; raycastAll filters that list, asks each remaining
 * collider for its entry distance and sorts the hits, and raycast takes the first. Distances hold
 * only for rays with a unit direction.
 */
#include "platform/engine/physics.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {
std::vector<Collider*>& registry() {
    // Built on first use, so a collider constructed during static initialisation still finds a
    // ready list.
    static std::vector<Collider*> r;
    return r;
}
}  // namespace

Collider::Collider() { registry().push_back(this); }
Collider::~Collider() { std::erase(registry(), this); }
const std::vector<Collider*>& Collider::all() { return registry(); }

std::optional<float> BoxCollider::intersect(const Ray& ray, float maxDistance) const {
    const Transform* t = transform();
    if (!t) return std::nullopt;
    // Slab test in the box's own frame, where it is axis-aligned; scale is folded into the half sizes
    // so distances along the (unscaled) local ray equal world distances.
    Quaternion inv = t->rotation().inverse();
    Vector3 scale = t->lossyScale();
    // The centre gets the full transform, but only the rotation is undone afterwards, which leaves
    // the box centred on the origin in world units.
    Vector3 o = inv * (ray.origin - t->transformPoint(center_));
    Vector3 d = inv * ray.direction;
    // A mirrored (negative) scale must not produce negative half sizes: size 2 with scale -3 gives
    // 3.
    float half[3] = {std::fabs(size_.x * scale.x) / 2, std::fabs(size_.y * scale.y) / 2, std::fabs(size_.z * scale.z) / 2};
    float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    float tMin = 0, tMax = maxDistance;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this slab never crosses its planes, so it misses or the other axes
        // decide; this also avoids dividing by almost zero.
        if (std::fabs(dd[i]) < 1e-9f) {
            if (oo[i] < -half[i] || oo[i] > half[i]) return std::nullopt;
            continue;
        }
        float t1 = (-half[i] - oo[i]) / dd[i], t2 = (half[i] - oo[i]) / dd[i];
        if (t1 > t2) std::swap(t1, t2);
        // The latest entry and earliest exit bound the hit. For half size 1, origin -5 and
        // direction 1 the axis gives 4 and 6, so 4 is returned.
        tMin = std::max(tMin, t1);
        tMax = std::min(tMax, t2);
        if (tMin > tMax) return std::nullopt;
    }
    return tMin;
}

std::optional<float> SphereCollider::intersect(const Ray& ray, float maxDistance) const {
    const Transform* t = transform();
    if (!t) return std::nullopt;
    Vector3 s = t->lossyScale();
    float r = radius_ * std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
    Vector3 c = t->transformPoint(center_);
    Vector3 oc = ray.origin - c;
    float b = Vector3::dot(oc, ray.direction);
    float cc = Vector3::dot(oc, oc) - r * r;
    if (cc <= 0) return 0.0f;  // inside
    // Quadratic for a unit direction. With radius 1 and the centre 5 ahead, b = -5, cc = 24, disc
    // = 1 and the hit is at 4.
    float disc = b * b - cc;
    if (disc < 0) return std::nullopt;
    float hit = -b - std::sqrt(disc);
    if (hit < 0 || hit > maxDistance) return std::nullopt;
    return hit;
}

std::unique_ptr<Component> BoxCollider::clone() const {
    auto c = std::make_unique<BoxCollider>();
    c->center_ = center_;
    c->size_ = size_;
    return c;
}

std::unique_ptr<Component> SphereCollider::clone() const {
    auto c = std::make_unique<SphereCollider>();
    c->center_ = center_;
    c->radius_ = radius_;
    return c;
}

std::vector<RaycastHit> Physics::raycastAll(const Ray& ray, float maxDistance, int layerMask) {
    std::vector<RaycastHit> hits;
    for (Collider* c : Collider::all()) {
        SceneObject* so = c->sceneObject();
        if (!so || !c->isActiveAndEnabled() || !((1u << (so->layer() & 31)) & static_cast<unsigned>(layerMask))) continue;
        if (auto d = c->intersect(ray, maxDistance)) hits.push_back({c, ray.getPoint(*d), *d, so->tag()});
    }
    // Stable, so colliders at equal distance keep their list order and raycast picks the same one
    // each time.
    std::stable_sort(hits.begin(), hits.end(), [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    return hits;
}

std::optional<RaycastHit> Physics::raycast(const Ray& ray, float maxDistance, int layerMask) {
    auto hits = raycastAll(ray, maxDistance, layerMask);
    if (hits.empty()) return std::nullopt;
    return hits.front();
}

}  // namespace engine
