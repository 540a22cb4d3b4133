/*
 * Finds overlapping 2D colliders in each fixed step and reports the contacts that are new.
 * Colliders register themselves on construction; simulateStep takes corner snapshots of the active
 * ones, tests the pairs that bodies and layers allow, and compares the result with the contact set
 * kept from the previous step. Only after that set is replaced do handlers on both objects get
 * their callbacks. The circle queries walk the same list but ignore bodies and the layer matrix.
 */
#include "platform/engine/physics2d.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <set>
#include <utility>

#include "platform/engine/engine_internal.h"
#include "platform/engine/layers.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {

std::vector<Collider2D*>& registry() {
    static std::vector<Collider2D*> r;
    return r;
}

std::array<std::bitset<kLayerCount>, kLayerCount>& ignoredLayers() {
    static std::array<std::bitset<kLayerCount>, kLayerCount> m{};
    return m;
}

// Pairs touching after the last pass, by instance ids (smaller first), so a pair begins only once
// and can begin again after it parted.
std::set<std::pair<uint32_t, uint32_t>>& touching() {
    static std::set<std::pair<uint32_t, uint32_t>> t;
    return t;
}

// Asked twice in a step: when colliders are gathered, and again before each contact is reported,
// since callbacks may have changed the answer.
bool takesPart(const Collider2D& c) {
    const SceneObject* so = c.sceneObject();
    return so && !c.isDestroyed() && c.isActiveAndEnabled() && so->activeInHierarchy();
}

// Projection of a convex quad on an axis.
std::pair<float, float> project(const Vector2 q[4], Vector2 axis) {
    float lo = Vector2::dot(q[0], axis), hi = lo;
    for (int i = 1; i < 4; ++i) {
        float d = Vector2::dot(q[i], axis);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return {lo, hi};
}

// Separating axes of two convex quads; touching edges count as overlapping.
bool quadsOverlap(const Vector2 a[4], const Vector2 b[4]) {
    // The edges of both quads must supply axes: a turned box near another's corner can overlap it
    // on all of one quad's axes and still be apart on one of the other's.
    for (const Vector2* q : {a, b}) {
        for (int i = 0; i < 4; ++i) {
            Vector2 e = q[(i + 1) % 4] - q[i];
            // Perpendicular to the edge and left unnormalised, since its length scales both
            // projections alike and does not change their order.
            Vector2 axis{-e.y, e.x};
            // An edge of almost no length has no usable direction.
            if (axis.sqrLength() < 1e-20f) continue;
            auto [alo, ahi] = project(a, axis);
            auto [blo, bhi] = project(b, axis);
            if (ahi < blo || bhi < alo) return false;
        }
    }
    return true;
}

bool pointInQuad(const Vector2 q[4], Vector2 p) {
    // Same side of every edge (either winding).
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        Vector2 e = q[(i + 1) % 4] - q[i], d = p - q[i];
        float cross = e.x * d.y - e.y * d.x;
        int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        // A point on the line through an edge favours neither side, so the other edges decide.
        if (s == 0) continue;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

float distanceToSegment(Vector2 p, Vector2 a, Vector2 b) {
    Vector2 ab = b - a;
    float len2 = ab.sqrLength();
    // Clamping keeps the nearest point on the segment. For p = (5, 3) and the segment (0, 0) to
    // (4, 0), t = 20 / 16 is cut to 1 and the distance is measured from (4, 0). A segment of zero
    // length is treated as the point a.
    float t = len2 > 0 ? std::clamp(Vector2::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return Vector2::distance(p, a + ab * t);
}

bool circleTouches(const Collider2D& c, Vector2 centre, float radius) {
    Vector2 q[4];
    c.worldCorners(q);
    // Needed besides the edge distances: a small circle deep inside a large box reaches none of
    // its edges.
    if (pointInQuad(q, centre)) return true;
    for (int i = 0; i < 4; ++i) {
        if (distanceToSegment(centre, q[i], q[(i + 1) % 4]) <= radius) return true;
    }
    return false;
}

bool layerInMask(const SceneObject& o, int mask) { return ((1u << (o.layer() & 31)) & static_cast<unsigned>(mask)) != 0; }

// Bodies that are not simulated count as absent; a contact needs at least one simulated body.
Rigidbody2D* simulatedBody(const Collider2D& c) {
    Rigidbody2D* b = c.attachedRigidbody();
    return b && b->simulated && b->isActiveAndEnabled() ? b : nullptr;
}

template <class F>
void sendTo(SceneObject* o, F&& f) {
    // Handlers are gathered before the first call, so a callback that adds a component does not
    // disturb the walk over components(), and the new component is not told of this contact.
    std::vector<ICollision2DHandler*> handlers;
    for (const auto& c : o->components()) {
        if (!c->isActiveAndEnabled()) continue;
        if (auto* h = dynamic_cast<ICollision2DHandler*>(c.get())) handlers.push_back(h);
    }
    ObjectRef<SceneObject> alive(o);
    for (ICollision2DHandler* h : handlers) {
        // Checked before each call, because the previous handler may have destroyed or deactivated
        // the object; the remaining handlers are then skipped.
        if (!alive || !alive->activeInHierarchy()) return;
        f(*h);
    }
}

}  // namespace

std::unique_ptr<Component> Rigidbody2D::clone() const {
    auto c = std::make_unique<Rigidbody2D>();
    c->bodyType = bodyType;
    c->simulated = simulated;
    return c;
}

Collider2D::Collider2D() { registry().push_back(this); }
Collider2D::~Collider2D() { std::erase(registry(), this); }
const std::vector<Collider2D*>& Collider2D::all() { return registry(); }

Rigidbody2D* Collider2D::attachedRigidbody() const {
    SceneObject* so = sceneObject();
    // The search goes up through the parents, so colliders on child objects share one body and
    // simulateStep can leave out contacts among them.
    return so ? so->getComponentInParent<Rigidbody2D>() : nullptr;
}

void BoxCollider2D::worldCorners(Vector2 out[4]) const {
    const Transform* t = transform();
    float hx = size_.x / 2, hy = size_.y / 2;
    // Corners must follow one another around the box, because the overlap tests treat each corner
    // and the next as an edge. Size (2, 1) without offset gives (-1, -0.5), (1, -0.5), (1, 0.5),
    // (-1, 0.5).
    const Vector3 local[4] = {{offset_.x - hx, offset_.y - hy, 0},
                              {offset_.x + hx, offset_.y - hy, 0},
                              {offset_.x + hx, offset_.y + hy, 0},
                              {offset_.x - hx, offset_.y + hy, 0}};
    for (int i = 0; i < 4; ++i) {
        Vector3 w = t ? t->transformPoint(local[i]) : local[i];
        out[i] = {w.x, w.y};
    }
}

std::unique_ptr<Component> BoxCollider2D::clone() const {
    auto c = std::make_unique<BoxCollider2D>();
    c->offset_ = offset_;
    c->trigger_ = trigger_;
    c->size_ = size_;
    return c;
}

void Physics2D::ignoreLayerCollision(int a, int b, bool ignore) {
    // Layers outside the matrix are left alone, as they would index past its end; the getter
    // reports such pairs as not ignored.
    if (a < 0 || b < 0 || a >= kLayerCount || b >= kLayerCount) return;
    ignoredLayers()[static_cast<size_t>(a)][static_cast<size_t>(b)] = ignore;
    // Both halves are written so that the lookup does not depend on the order of the layers.
    ignoredLayers()[static_cast<size_t>(b)][static_cast<size_t>(a)] = ignore;
}

bool Physics2D::getIgnoreLayerCollision(int a, int b) {
    if (a < 0 || b < 0 || a >= kLayerCount || b >= kLayerCount) return false;
    return ignoredLayers()[static_cast<size_t>(a)][static_cast<size_t>(b)];
}

void Physics2D::resetLayerCollisions() { ignoredLayers() = {}; }

// Pure geometry: layers, triggers, bodies and active state play no part.
bool Physics2D::overlaps(const Collider2D& a, const Collider2D& b) {
    Vector2 qa[4], qb[4];
    a.worldCorners(qa);
    b.worldCorners(qb);
    return quadsOverlap(qa, qb);
}

std::vector<Collider2D*> Physics2D::overlapCircleAll(Vector2 point, float radius, int layerMask) {
    std::vector<Collider2D*> out;
    // Written as a negation so that a NaN radius is rejected along with negative ones. A radius of
    // 0 is allowed and acts as a point query.
    if (!(radius >= 0) || !std::isfinite(point.x) || !std::isfinite(point.y)) return out;
    for (Collider2D* c : registry()) {
        if (!takesPart(*c) || !layerInMask(*c->sceneObject(), layerMask)) continue;
        if (circleTouches(*c, point, radius)) out.push_back(c);
    }
    return out;
}

Collider2D* Physics2D::overlapCircle(Vector2 point, float radius, int layerMask) {
    if (!(radius >= 0)) return nullptr;
    for (Collider2D* c : registry()) {
        if (!takesPart(*c) || !layerInMask(*c->sceneObject(), layerMask)) continue;
        if (circleTouches(*c, point, radius)) return c;
    }
    return nullptr;
}

void Physics2D::simulateStep() {
    auto& was = touching();
    if (registry().empty()) {
        was.clear();
        return;
    }
    // Every contact of this step is found before any callback runs, so callbacks that move, turn
    // off or recycle objects change the next step, not this one.
    std::vector<Collider2D*> live;
    for (Collider2D* c : registry()) {
        if (takesPart(*c)) live.push_back(c);
    }
    // Indexed like live and computed once per collider, so the pair loop does not transform the
    // same corners again and again.
    std::vector<std::array<Vector2, 4>> corners(live.size());
    for (size_t i = 0; i < live.size(); ++i) live[i]->worldCorners(corners[i].data());

    struct Begin {
        // Handles rather than pointers, because an earlier callback may destroy either collider
        // before this entry is reached.
        ObjectRef<Collider2D> a, b;
        bool trigger;
    };
    std::vector<Begin> begins;
    std::set<std::pair<uint32_t, uint32_t>> now;
    for (size_t i = 0; i < live.size(); ++i) {
        Collider2D* a = live[i];
        SceneObject* ao = a->sceneObject();
        Rigidbody2D* ab = simulatedBody(*a);
        // Starting at i + 1 visits each pair once and never pairs a collider with itself.
        for (size_t j = i + 1; j < live.size(); ++j) {
            Collider2D* b = live[j];
            SceneObject* bo = b->sceneObject();
            Rigidbody2D* bb = simulatedBody(*b);
            if (!ab && !bb) continue;
            if (ab && ab == bb) continue;  // parts of one body
            // The cheap lookups come before the overlap test, which projects both quads on up to
            // eight axes.
            if (getIgnoreLayerCollision(ao->layer(), bo->layer())) continue;
            if (!quadsOverlap(corners[i].data(), corners[j].data())) continue;
            const uint32_t ia = a->instanceId(), ib = b->instanceId();
            // Ordering the ids makes the key independent of list order: 7 and 3 give (3, 7) either
            // way.
            const std::pair<uint32_t, uint32_t> key{std::min(ia, ib), std::max(ia, ib)};
            now.insert(key);
            // A contact that lasts is recorded in every step but queued only in its first; pairs
            // that parted are missing from now and can begin again later.
            if (!was.count(key)) begins.push_back({a, b, a->isTrigger() || b->isTrigger()});
        }
    }
    // Must precede the callbacks, so that an erase below, or a reset() made by a handler, acts on
    // the new set.
    was = std::move(now);

    for (const Begin& e : begins) {
        // A pair whose collider went away or was turned off by an earlier callback is dropped, so
        // that it begins afresh when both take part again.
        Collider2D* a = e.a.get();
        Collider2D* b = e.b.get();
        if (!a || !b || !takesPart(*a) || !takesPart(*b)) {
            if (a && b) {
                // std::minmax would hand back references to the two temporaries.
                const uint32_t ia = a->instanceId(), ib = b->instanceId();
                touching().erase({std::min(ia, ib), std::max(ia, ib)});
            }
            continue;
        }
        SceneObject* ao = a->sceneObject();
        SceneObject* bo = b->sceneObject();
        // Taken before the first side is told, since its handlers may destroy the second object;
        // bo is used afterwards only if this handle is still live.
        ObjectRef<SceneObject> bRef(bo);
        if (e.trigger) {
            // The handle is read anew for each handler, so one called after the collider was
            // destroyed receives nullptr instead of a stale pointer.
            sendTo(ao, [&](ICollision2DHandler& h) { h.onTriggerEnter2D(e.b.get()); });
            if (bRef && e.a) sendTo(bo, [&](ICollision2DHandler& h) { h.onTriggerEnter2D(e.a.get()); });
        } else {
            sendTo(ao, [&](ICollision2DHandler& h) {
                h.onCollisionEnter2D({e.b.get(), e.a.get(), e.b ? e.b->sceneObject() : nullptr});
            });
            if (bRef && e.a) {
                sendTo(bo, [&](ICollision2DHandler& h) {
                    // The roles are swapped for the second side, so each handler sees the other
                    // object's collider first and its own second.
                    h.onCollisionEnter2D({e.a.get(), e.b.get(), e.a ? e.a->sceneObject() : nullptr});
                });
            }
        }
    }
}

// Pairs still touching at the next step count as new and are reported again; the layer matrix is
// kept.
void Physics2D::reset() { touching().clear(); }

}  // namespace engine
