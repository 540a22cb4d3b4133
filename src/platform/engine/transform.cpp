/*
 * Maintains the hierarchy and converts between local and world values. A transform stores local
 * values and a parent pointer; world values come from walking up the parents at each call. One
 * without a parent is listed in the engine's root list instead of a children_ vector, so relinking
 * and sibling order must handle whichever list applies.
 */
#include "platform/engine/transform.h"

#include <algorithm>

#include "platform/engine/engine_internal.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"

namespace engine {

namespace {

RootList& rootList() { return Engine::instance().state().roots; }

// A zero scale axis gives 0 instead of infinity, so the inverse stays finite, though the
// coordinate on that axis is lost.
float safeInverse(float v) { return v == 0.0f ? 0.0f : 1.0f / v; }

}  // namespace

Transform::Transform() = default;
Transform::~Transform() = default;

Transform* Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return t;
}

// Changes the list alone; the caller must update the child's parent_.
void Transform::removeChild(Transform* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) children_.erase(it);
}

void Transform::setParent(Transform* newParent, bool worldPositionStays) {
    if (newParent == parent_) return;
    // isChildOf() is true for the transform itself, so this also refuses self-parenting and keeps
    // the tree free of cycles.
    if (newParent && (newParent->isDestroyed() || newParent->isChildOf(this))) {
        Log::warning("setParent refused: \"" + name() + "\" cannot go under a destroyed object or its own child");
        return;
    }
    SceneObject* self = sceneObject();
    // Its destroy is under way and retires the subtree it was in when it began.
    if (self && (self->isDestroyed() || EngineAccess::beingDestroyed(*self))) {
        Log::warning("setParent refused: \"" + name() + "\" is being destroyed");
        return;
    }
    // The active flag and world pose must be read under the old parent, before any link changes.
    bool wasActive = self && self->activeInHierarchy();
    Vector3 worldPos = position();
    Quaternion worldRot = rotation();
    Vector3 worldScale = lossyScale();

    // parent_ tells which list holds this transform, so the old list is left before parent_ is
    // overwritten.
    if (parent_) {
        parent_->removeChild(this);
    } else if (self) {
        rootList().remove(*self);
    }
    parent_ = newParent;
    if (parent_) {
        parent_->children_.push_back(this);
    } else if (self) {
        rootList().add(*self);
    }

    if (worldPositionStays) {
        // These setters solve against parent_, so they run after the relink.
        setPosition(worldPos);
        setRotation(worldRot);
        Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::one();
        localScale_ = {worldScale.x * safeInverse(ps.x), worldScale.y * safeInverse(ps.y), worldScale.z * safeInverse(ps.z)};
    }
    // Activity depends on the parents, so a move can switch the whole subtree. The refresh comes
    // last, when links and pose are final.
    if (self && wasActive != self->activeInHierarchy()) lifecycle::refreshSubtree(*self);
}

Transform* Transform::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[static_cast<size_t>(index)];
}

// Takes one name per pass and skips empty ones, so "/a//b" acts like "a/b"; a path without names
// gives nullptr. The first child with a matching name is taken without backtracking: if two
// children are called "a" and the second alone has "b", "a/b" is not found.
Transform* Transform::find(std::string_view path) const {
    const Transform* current = this;
    size_t pos = 0;
    bool any = false;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty()) continue;
        any = true;
        const Transform* next = nullptr;
        for (Transform* c : current->children_) {
            if (c->name() == segment) {
                next = c;
                break;
            }
        }
        if (!next) return nullptr;
        current = next;
    }
    return any ? const_cast<Transform*>(current) : nullptr;
}

bool Transform::isChildOf(const Transform* ancestor) const {
    for (const Transform* t = this; t; t = t->parent_) {
        if (t == ancestor) return true;
    }
    return false;
}

int Transform::siblingIndex() const {
    if (parent_) {
        auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
        return static_cast<int>(it - parent_->children_.begin());
    }
    SceneObject* self = sceneObject();
    return self ? std::max(rootList().indexOf(*self), 0) : 0;
}

void Transform::setSiblingIndex(int index) {
    if (parent_) {
        auto& list = parent_->children_;
        auto it = std::find(list.begin(), list.end(), this);
        if (it == list.end()) return;
        list.erase(it);
        // The index counts places after the removal: with four siblings the last place is 3, and
        // 10 is clamped to 3.
        size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(list.size())));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
    } else if (SceneObject* self = sceneObject()) {
        rootList().move(*self, index);
    }
}

void Transform::setAsLastSibling() { setSiblingIndex(1 << 30); }

void Transform::detachChildren() {
    // setParent() erases from children_, so the loop needs a copy.
    auto copy = children_;
    for (Transform* c : copy) c->setParent(nullptr, true);
}

Vector3 Transform::position() const { return parent_ ? parent_->transformPoint(localPosition_) : localPosition_; }

void Transform::setPosition(Vector3 worldPosition) {
    localPosition_ = parent_ ? parent_->inverseTransformPoint(worldPosition) : worldPosition;
}

// Normalized at each level, so rounding errors do not build up along a deep chain.
Quaternion Transform::rotation() const { return parent_ ? (parent_->rotation() * localRotation_).normalized() : localRotation_; }

void Transform::setRotation(Quaternion worldRotation) {
    // Solves parent * local = world for local, hence the inverse on the left.
    localRotation_ = (parent_ ? parent_->rotation().inverse() * worldRotation : worldRotation).normalized();
}

Vector3 Transform::lossyScale() const {
    Vector3 s = localScale_;
    for (const Transform* t = parent_; t; t = t->parent_) s = Vector3::scale(s, t->localScale_);
    return s;
}

Vector3 Transform::transformPoint(Vector3 local) const {
    // Scale, then rotate, then move. With x position 1, scale 2 and no rotation, local x 3 becomes
    // 1 + 2 * 3 = 7.
    Vector3 inParent = localPosition_ + localRotation_ * Vector3::scale(localScale_, local);
    return parent_ ? parent_->transformPoint(inParent) : inParent;
}

Vector3 Transform::inverseTransformPoint(Vector3 world) const {
    // Undoes transformPoint() in reverse order, outermost parent first; in the same example 7
    // becomes (7 - 1) / 2 = 3.
    Vector3 inParent = parent_ ? parent_->inverseTransformPoint(world) : world;
    Vector3 unrotated = localRotation_.inverse() * (inParent - localPosition_);
    return {unrotated.x * safeInverse(localScale_.x), unrotated.y * safeInverse(localScale_.y),
            unrotated.z * safeInverse(localScale_.z)};
}

void Transform::lookAt(Vector3 worldTarget, Vector3 worldUp) {
    Vector3 dir = worldTarget - position();
    // A target at this very position gives no direction, so the rotation is left alone.
    if (dir.sqrLength() == 0) return;
    setRotation(Quaternion::lookRotation(dir, worldUp));
}

}  // namespace engine
