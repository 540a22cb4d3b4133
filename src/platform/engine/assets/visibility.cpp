/*
 * Tracks which renderers some camera sees and tells the components beside them when that changes.
 * Each late update builds a fresh set of seen renderers, compares it with the one from the pass
 * before, stores it, and only then calls the handlers. The state is one static shared by all
 * calls, tied to the current engine by its serial, so ensureRegistered() must run once an engine
 * exists for updates to happen.
 */
#include "platform/engine/assets/visibility.h"

#include <algorithm>
#include <map>

#include "platform/engine/assets/renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {

struct State {
    uint64_t engineSerial = 0;
    // Renderers seen in the last pass, by instance id.
    std::map<uint32_t, ObjectRef<Renderer>> visible;
};

State& state() {
    static State s;
    return s;
}

// Tests the screen box around the projected corners, so a rotated renderer can count as seen when
// only its box overlaps the view. Touching an edge counts as inside.
bool insideView(const Camera& camera, const Renderer& r) {
    Vector2 corners[4];
    if (!projectLocalRect(camera, *r.transform(), r.localBounds(), corners)) return false;
    float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Vector2& c : corners) {
        minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
    }
    return !(maxX < 0 || maxY < 0 || minX > static_cast<float>(camera.pixelWidth()) ||
             minY > static_cast<float>(camera.pixelHeight()));
}

template <void (IVisibilityHandler::*Call)()>
void tell(Renderer& r) {
    SceneObject* so = r.sceneObject();
    if (!so || so->isDestroyed()) return;
    // Handlers are gathered first, so a callback that adds or removes components cannot disturb
    // the loop over them.
    std::vector<IVisibilityHandler*> handlers;
    for (const auto& c : so->components()) {
        if (c->isDestroyed()) continue;
        if (auto* h = dynamic_cast<IVisibilityHandler*>(c.get())) handlers.push_back(h);
    }
    ObjectRef<SceneObject> alive(so);
    for (IVisibilityHandler* h : handlers) {
        // An earlier handler may have destroyed the object, which ends the round.
        if (!alive) return;
        (h->*Call)();
    }
}

}  // namespace

bool Visibility::seenByAnyCamera(const Renderer& r) {
    SceneObject* so = r.sceneObject();
    if (!so || r.isDestroyed() || !r.isActiveAndEnabled() || !r.transform()) return false;
    for (Camera* cam : Camera::allCameras()) {
        // Layer 3 tests bit 8 of the mask; the & 31 keeps the shift within range.
        if (!((1u << (so->layer() & 31)) & static_cast<unsigned>(cam->cullingMask()))) continue;
        if (insideView(*cam, r)) return true;
    }
    return false;
}

bool Visibility::wasVisible(const Renderer& r) { return state().visible.count(r.instanceId()) != 0; }

void Visibility::update() {
    State& s = state();
    // Every renderer is judged before anyone is told, so handlers that move or hide objects count
    // in the next pass.
    std::vector<ObjectRef<Renderer>> became, left;
    std::map<uint32_t, ObjectRef<Renderer>> now;
    for (Renderer* r : Renderer::all()) {
        if (!seenByAnyCamera(*r)) continue;
        now.emplace(r->instanceId(), ObjectRef<Renderer>(r));
        if (!s.visible.count(r->instanceId())) became.emplace_back(r);
    }
    for (auto& [id, ref] : s.visible) {
        // A renderer that is gone is dropped silently; one that still exists but was hidden or
        // disabled is reported.
        if (!now.count(id) && ref) left.push_back(ref);
    }
    // Stored before the calls, so wasVisible() inside a handler already gives this pass's answer.
    s.visible = std::move(now);
    for (auto& r : left)
        if (r) tell<&IVisibilityHandler::onBecameInvisible>(*r);
    for (auto& r : became)
        if (r) tell<&IVisibilityHandler::onBecameVisible>(*r);
}

void Visibility::ensureRegistered() {
    if (!Engine::hasInstance()) return;
    State& s = state();
    Engine& e = Engine::instance();
    // Repeated calls for one engine add no second listener; a new serial starts with an empty set.
    if (s.engineSerial == e.serial()) return;
    s.engineSerial = e.serial();
    s.visible.clear();
    e.addFrameListener(FramePhase::LateUpdate, [] { Visibility::update(); });
}

}  // namespace engine
