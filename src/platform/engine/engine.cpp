/*
 * Owns the scene objects and drives them through frames, from creation and hooks to deferred
 * freeing. step() runs start hooks, fixed steps, updates, routines and drawing in a set order,
 * then carries out queued destroys and cleans up. Components taken out while hooks run leave null
 * slots in the update and start lists, so indexes in use stay valid until a later compaction.
 * destroyImmediate() moves what it retires into a graveyard, which keeps the memory alive for code
 * still on the stack until the graveyard is emptied. These parts share one EngineState; draw
 * passes live in a separate static list.
 */
#include "platform/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "platform/engine/engine_internal.h"
#include "platform/engine/gui.h"
#include "platform/engine/input.h"
#include "platform/engine/log/log.h"
#include "platform/engine/physics2d.h"
#include "platform/engine/screen.h"
#include "platform/engine/settings.h"
#include "platform/engine/texture.h"

namespace engine {

namespace {

Engine* g_instance = nullptr;
// Outlives reset(), so an engine created later gets a different serial; the first one gets 1.
uint64_t g_serial = 0;

// Draws nothing, but runs the screen-space passes so their state is the same as with a real backend.
class NullRenderBackend final : public RenderBackend {
public:
    bool captureScreen(Texture& out) override {
        // The picture is at least 1 by 1 even when the screen reports no size.
        out.resize(std::max(Screen::width(), 1), std::max(Screen::height(), 1));
        out.fill(Color::black());
        return true;
    }
};

// Pre-order list of a subtree (snapshot: hooks may change the hierarchy while it is worked through).
void collectSubtree(SceneObject& root, std::vector<SceneObject*>& out) {
    out.push_back(&root);
    for (Transform* child : root.transform()->children()) collectSubtree(*child->sceneObject(), out);
}

// Frees destroyed objects. Their destructors may destroy more, which land in the graveyard again.
void emptyGraveyard(EngineState& s) {
    for (int round = 0; round < 8 && !s.graveyard.empty(); ++round) {
        // Objects are freed from the scratch list, so whatever their destructors retire goes into
        // the other list and not the one being cleared. Anything left after eight rounds waits for
        // the next call.
        std::swap(s.graveyard, s.graveyardScratch);
        s.graveyardScratch.clear();
    }
}

// Slots are set to null and not erased, because a hook pass may be walking the list by index.
// Update slots are counted as holes for compactBehaviours(); start slots need no count, since
// runStartPass() drops the part of the list it has worked through.
void removeFromBehaviours(EngineState& s, Component& c) {
    if (EngineAccess::updateSlot(c) >= 0) {
        s.behaviours[static_cast<size_t>(EngineAccess::updateSlot(c))] = nullptr;
        ++s.behaviourHoles;
        EngineAccess::updateSlot(c) = -1;
    }
    int& startSlot = EngineAccess::startSlot(c);
    if (startSlot >= 0) {
        s.pendingStart[static_cast<size_t>(startSlot)] = nullptr;
        startSlot = -1;
    }
}

}  // namespace

// ---- root list ----------------------------------------------------------------------------------

void RootList::compact() {
    // Closes the gaps in place and keeps the order. The write position cannot pass the read
    // position: [a, null, b] becomes [a, b], and b's slot goes from 2 to 1.
    size_t out = 0;
    for (SceneObject* o : slots_) {
        if (!o) continue;
        o->rootSlot_ = out;
        slots_[out++] = o;
    }
    slots_.resize(out);
    holes_ = 0;
}

void RootList::move(SceneObject& o, int index) {
    if (!contains(o)) return;
    // Null slots must go first, so that index counts live roots and the rotation moves no holes.
    compact();
    size_t from = o.rootSlot_;
    size_t to = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(slots_.size()) - 1));
    // In [a, b, c, d], moving b to 3 rotates b, c, d left by one and gives [a, c, d, b]. Moving d
    // to 1 rotates the other way and gives [a, d, b, c].
    if (from < to) {
        std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                    slots_.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    } else if (to < from) {
        std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(to), slots_.begin() + static_cast<std::ptrdiff_t>(from),
                    slots_.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    }
    // Objects outside the rotated range kept their places, so their slots are still right.
    for (size_t i = std::min(from, to); i <= std::max(from, to); ++i) slots_[i]->rootSlot_ = i;
}

// Callers use this copy when they destroy roots as they go, which changes the slots underneath.
std::vector<SceneObject*> RootList::snapshot() const {
    std::vector<SceneObject*> out;
    out.reserve(size());
    for (SceneObject* o : slots_) {
        if (o) out.push_back(o);
    }
    return out;
}

bool RenderBackend::captureScreen(Texture&) { return false; }

void RenderBackend::drawFrame() { runDrawPasses(*this); }

Vector2 RenderBackend::measureText(const TextStyle& style, std::string_view utf8, float wrapWidth) {
    // Roughly half an em per character (counting UTF-8 lead bytes), wrapped by whole characters.
    float em = static_cast<float>(style.fontSize);
    // At size 16 and spacing 1 a line is 20 high (19.2 rounded up). With wrap width 20, "abc"
    // breaks before c, since 8 + 8 + 8 exceeds 20, so the result is 16 wide and 40 high.
    float lineHeight = std::ceil(em * 1.2f * style.lineSpacing);
    float widest = 0, line = 0;
    // Empty text still measures one line high.
    int lines = 1;
    for (unsigned char ch : utf8) {
        // UTF-8 continuation bytes are skipped, so a multi-byte character is counted once, at its
        // lead byte, and takes a full em.
        if ((ch & 0xC0) == 0x80) continue;
        if (ch == '\n') {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            continue;
        }
        float w = ch < 0x80 ? em * 0.5f : em;
        // A character wider than the wrap width stays alone on its line; without the line > 0 test
        // it would leave an empty line before it. A width of 0 or less turns wrapping off.
        if (wrapWidth > 0 && line + w > wrapWidth && line > 0) {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
        }
        line += w;
    }
    widest = std::max(widest, line);
    return {widest, lineHeight * static_cast<float>(lines)};
}

namespace {
struct DrawPassEntry {
    uint64_t id;
    int order;
    DrawPass pass;
};
std::vector<DrawPassEntry>& drawPasses() {
    static std::vector<DrawPassEntry> passes;
    return passes;
}
// Ids are not reused, so removing a pass a second time does nothing.
uint64_t g_nextDrawPassId = 1;
}  // namespace

uint64_t addDrawPass(int order, DrawPass pass) {
    auto& passes = drawPasses();
    uint64_t id = g_nextDrawPassId++;
    // Stable by order: passes of the same order draw in the order they were added.
    auto at = std::upper_bound(passes.begin(), passes.end(), order,
                               [](int o, const DrawPassEntry& e) { return o < e.order; });
    passes.insert(at, {id, order, std::move(pass)});
    return id;
}

void removeDrawPass(uint64_t id) {
    std::erase_if(drawPasses(), [id](const DrawPassEntry& e) { return e.id == id; });
}

void runDrawPasses(RenderBackend& backend) {
    // A copy: a pass may add or remove passes.
    std::vector<DrawPassEntry> passes = drawPasses();
    // A pass removed during the run is still called this time, and an added one waits for the next
    // run. A pass that throws a std::exception does not keep the later ones from drawing.
    for (auto& p : passes) {
        try {
            p.pass(backend);
        } catch (const std::exception& e) {
            Log::error(std::string("Exception in a draw pass: ") + e.what());
        }
    }
}

// ---- life cycle ---------------------------------------------------------------------------------

namespace lifecycle {

void logHookFailure(const Component& c, const char* hookName) noexcept {
    try {
        // Rethrows the exception being handled to find out its type. Call this only from inside a
        // catch block: with no exception in flight, a bare throw ends the program.
        throw;
    } catch (const std::exception& e) {
        Log::error(std::string("Exception in ") + hookName + " of \"" + c.name() + "\": " + e.what());
    } catch (...) {
        Log::error(std::string("Exception in ") + hookName + " of \"" + c.name() + "\"");
    }
}

// Stops exceptions at the hook, so a failing component cannot interrupt a destroy or a refresh
// half way through.
void callHook(Component& c, void (Component::*hook)(), const char* hookName) noexcept {
    try {
        (c.*hook)();
    } catch (...) {
        logHookFailure(c, hookName);
    }
}

// Brings a component in line with its enabled flag and its object's activity. The enable-hooked
// flag records which of onEnable and onDisable was called last, so a repeated call with nothing
// changed runs no hook.
void refreshComponent(Component& c) {
    SceneObject* so = c.sceneObject();
    // The transform has no hooks.
    if (!so || &c == so->transform() || c.isDestroyed() || EngineAccess::beingDestroyed(c)) return;
    bool active = so->activeInHierarchy() && !EngineAccess::beingDestroyed(*so);
    if (active && !c.hasWoken()) {
        // Marked before the call, so an awake() that toggles its own object and comes back here is
        // not woken twice.
        EngineAccess::markWoken(c);
        callHook(c, &Component::awake, "awake");
        if (c.isDestroyed() || EngineAccess::beingDestroyed(c)) return;
        // awake() may have deactivated the object, so the earlier answer is out of date.
        active = so->activeInHierarchy() && !EngineAccess::beingDestroyed(*so);
    }
    bool shouldHook = active && c.enabled() && c.hasWoken();
    if (shouldHook && !c.isActiveAndEnabled()) {
        // Set before the hook for the same reason: a nested refresh from onEnable must see the new
        // state.
        EngineAccess::setEnableHooked(c, true);
        // A component disabled and enabled again before its first frame still holds its start slot
        // and must not be queued twice.
        if (!c.hasStarted() && EngineAccess::startSlot(c) < 0) {
            auto& pending = Engine::instance().state().pendingStart;
            EngineAccess::startSlot(c) = static_cast<int>(pending.size());
            pending.push_back(&c);
        }
        callHook(c, &Component::onEnable, "onEnable");
    } else if (!shouldHook && c.isActiveAndEnabled()) {
        EngineAccess::setEnableHooked(c, false);
        callHook(c, &Component::onDisable, "onDisable");
    }
    // Deactivating the scene object (or a parent) drops the component's routines; disabling only the
    // component does not.
    if (!c.isDestroyed() && !so->activeInHierarchy() && c.runningRoutineCount() > 0) c.stopAllRoutines();
}

void refreshSubtree(SceneObject& root) {
    std::vector<SceneObject*> objects;
    collectSubtree(root, objects);
    std::vector<Component*> components;
    for (SceneObject* so : objects) {
        if (so->isDestroyed()) continue;
        components.clear();
        // Hooks may add or remove components, so the loop below runs over a copy. Removed ones
        // wait in the graveyard, which keeps these pointers valid for the isDestroyed() test.
        for (auto& c : so->components()) components.push_back(c.get());
        for (Component* c : components) {
            if (!c->isDestroyed() && c->sceneObject() == so) refreshComponent(*c);
        }
    }
}

}  // namespace lifecycle

// ---- instance -----------------------------------------------------------------------------------

Engine::Engine() : state_(std::make_unique<EngineState>()), serial_(++g_serial) {
    state_->renderBackend = std::make_unique<NullRenderBackend>();
}

Engine::~Engine() {
    if (!state_->shuttingDown) shutdown();
}

Engine& Engine::instance() {
    if (!g_instance) g_instance = new Engine();
    return *g_instance;
}

bool Engine::hasInstance() { return g_instance != nullptr; }

void Engine::reset() {
    if (!g_instance) {
        // Settings are saved even when no engine exists; otherwise shutdown() below saves them.
        StoredSettings::save();
        return;
    }
    if (g_instance->isInStep()) {
        Log::error("Engine::reset called from inside a frame; ignored");
        return;
    }
    // Shutdown runs while the instance is still set, because destroy hooks may call
    // Engine::instance(). The pointer is cleared before the delete, so destructors that run then
    // see hasInstance() as false.
    g_instance->shutdown();
    Engine* e = g_instance;
    g_instance = nullptr;
    delete e;
    Input::reset();
    Gui::reset();
}

void Engine::shutdown() {
    EngineState& s = *state_;
    if (s.shuttingDown) return;
    // Set first, so that a hook calling step() or shutdown() from here on returns at once.
    s.shuttingDown = true;
    // Destroy hooks may create objects; a few rounds settle it.
    for (int round = 0; round < 8 && !s.roots.empty(); ++round) {
        for (SceneObject* root : s.roots.snapshot()) destroyImmediate(root);
    }
    routines::dropAll(s);
    // Comes after the destroy hooks, so settings they change are saved too.
    StoredSettings::save();
    // Must come before the lists are cleared, since destructors may destroy more objects and those
    // calls use the lists.
    emptyGraveyard(s);
    s.objects.clear();
    s.roots.clear();
    s.behaviours.clear();
    s.pendingStart.clear();
    s.pendingDestroys.clear();
    s.frameListeners.clear();
}

bool Engine::isInStep() const { return state_->inStep; }

// ---- objects ------------------------------------------------------------------------------------

SceneObject* Engine::createSceneObject(std::string name, Transform* parent) {
    EngineState& s = *state_;
    auto object = std::make_unique<SceneObject>(std::move(name));
    SceneObject* raw = object.get();
    // The object's position in the owning list, which lets destroyImmediate() remove it without a
    // search. It must be updated whenever the object moves in that list.
    raw->engineIndex_ = s.objects.size();
    s.objects.push_back(std::move(object));
    if (parent && parent->isDestroyed()) {
        Log::warning("createSceneObject: parent is destroyed; \"" + raw->name() + "\" becomes a root");
        parent = nullptr;
    }
    if (parent) {
        // Linked directly and without hooks: the new object has no components to wake, and its
        // local pose counts from the parent.
        raw->transform_->parent_ = parent;
        parent->children_.push_back(raw->transform());
    } else {
        s.roots.add(*raw);
    }
    return raw;
}

size_t Engine::sceneObjectCount() const { return state_->objects.size(); }

namespace {

SceneObject* copyTree(Engine& engine, const SceneObject& original, Transform* parent) {
    SceneObject* copy = engine.createSceneObject(original.name(), parent);
    copy->setTag(original.tag());
    copy->setLayer(original.layer());
    // The silent setters change state without running hooks, which wait until instantiate()
    // activates the finished copy.
    EngineAccess::setActiveSilently(*copy, original.activeSelf());
    Transform* t = copy->transform();
    t->setLocalPosition(original.transform()->localPosition());
    t->setLocalRotation(original.transform()->localRotation());
    t->setLocalScale(original.transform()->localScale());
    for (const auto& c : original.components()) {
        if (c->isDestroyed()) continue;
        std::unique_ptr<Component> clone = c->clone();
        if (!clone) {
            std::string type(c->typeName());
            Log::warning("instantiate: a component of \"" + original.name() + "\"" +
                         (type.empty() ? std::string() : " (" + type + ")") + " cannot be copied and is left out");
            // The rest of the object is still copied without that component.
            continue;
        }
        EngineAccess::setEnabledSilently(*clone, c->enabled());
        EngineAccess::attachSilently(*copy, std::move(clone));
    }
    // The top copy is made as a root of its own, so this walk over the original's children does
    // not meet the copies, even when the copy will later be placed under the original.
    for (Transform* child : original.transform()->children()) copyTree(engine, *child->sceneObject(), t);
    return copy;
}

}  // namespace

SceneObject* Engine::instantiate(const SceneObject& original, Transform* parent, bool worldPositionStays,
                                 const std::function<void(SceneObject& copy)>& beforeWake) {
    if (original.isDestroyed()) return nullptr;
    // Built as an inactive root so no hook runs on a half-made copy.
    SceneObject* copy = copyTree(*this, original, nullptr);
    bool active = copy->activeSelf();
    // With the root inactive, the children keep their own active flags yet count as inactive, so
    // nothing wakes during the steps below.
    EngineAccess::setActiveSilently(*copy, false);
    if (worldPositionStays) {
        // The copy has the original's local values but no parent yet. An original at local (1, 0,
        // 0) under an unrotated, unscaled parent at (10, 0, 0) needs (11, 0, 0) here before the
        // copy is given its new parent.
        copy->transform()->setPosition(original.transform()->position());
        copy->transform()->setRotation(original.transform()->rotation());
    }
    if (parent) copy->transform()->setParent(parent, worldPositionStays);
    // The last chance to set fields that awake() will read.
    if (beforeWake) beforeWake(*copy);
    // Under an inactive parent the copy's components wake only when the parent activates.
    copy->setActive(active);
    return copy;
}

void Engine::destroy(Object* object, float delaySeconds) {
    if (!object || object->isDestroyed()) return;
    // Negative, infinite and NaN delays count as no delay.
    double delay = std::isfinite(delaySeconds) && delaySeconds > 0 ? delaySeconds : 0.0;
    // The delay runs in scaled time, so it stands still while the time scale is 0. The target is
    // held by an ObjectRef because something else may destroy it before it is due.
    state_->pendingDestroys.push_back({ObjectRef<Object>(object), state_->time + delay - timeTolerance(delay)});
}

// For a scene object, hooks run on the whole subtree before anything is unlinked, so they still
// find their parents, children and sibling components. Only then is the subtree detached, marked
// destroyed and moved to the graveyard.
void Engine::destroyImmediate(Object* object) {
    if (!object || object->isDestroyed()) return;
    EngineState& s = *state_;
    if (auto* so = dynamic_cast<SceneObject*>(object)) {
        // A hook that destroys this object again ends up here and returns.
        if (so->beingDestroyed_) return;
        // Hooks first (the whole subtree), repeated for objects that hooks add under it.
        std::vector<SceneObject*> subtree;
        std::vector<Component*> components;
        for (int round = 0; round < 8; ++round) {
            subtree.clear();
            collectSubtree(*so, subtree);
            std::vector<SceneObject*> fresh;
            for (SceneObject* o : subtree) {
                // The whole subtree is marked before any hook runs, so a hook that destroys a
                // child does not start a second destroy inside this one. Later rounds pick up only
                // objects that hooks have added since.
                if (!o->beingDestroyed_) {
                    o->beingDestroyed_ = true;
                    fresh.push_back(o);
                }
            }
            if (fresh.empty()) break;
            for (SceneObject* o : fresh) {
                components.clear();
                for (auto& c : o->components_) components.push_back(c.get());
                for (Component* c : components) {
                    if (c->isDestroyed()) continue;
                    c->beingDestroyed_ = true;
                    c->stopAllRoutines();
                    // The flag is cleared before the hook, so onDisable() is not called twice and
                    // sees the component as inactive.
                    if (c->enableHooked_) {
                        c->enableHooked_ = false;
                        lifecycle::callHook(*c, &Component::onDisable, "onDisable");
                    }
                }
            }
            // A separate loop, so each onDisable() of this round has run before the first
            // onBeforeDestroy(). The components are listed again because those hooks may have
            // added or removed some.
            for (SceneObject* o : fresh) {
                components.clear();
                for (auto& c : o->components_) components.push_back(c.get());
                for (Component* c : components) {
                    if (c->isDestroyed()) continue;
                    c->stopAllRoutines();
                    // Components that never woke get no call. refreshComponent() also refuses to
                    // wake anything on an object being destroyed.
                    if (c->awoken_) lifecycle::callHook(*c, &Component::onBeforeDestroy, "onBeforeDestroy");
                    c->stopAllRoutines();
                }
            }
        }
        // Collected again because the hooks may have changed the hierarchy.
        subtree.clear();
        collectSubtree(*so, subtree);
        // Detach the subtree's root, then retire every object of it.
        if (Transform* p = so->transform_->parent_) {
            p->removeChild(so->transform());
            so->transform_->parent_ = nullptr;
        } else {
            s.roots.remove(*so);
        }
        for (SceneObject* o : subtree) {
            for (auto& c : o->components_) {
                // Clears the component's slots, so a hook pass in progress skips it.
                removeFromBehaviours(s, *c);
                c->markDestroyed();
            }
            o->transform_->markDestroyed();
            o->markDestroyed();
            size_t index = o->engineIndex_;
            if (index < s.objects.size() && s.objects[index].get() == o) {
                // Ownership is taken out first, then the last object fills the gap. Destroying b
                // in [a, b, c, d] gives [a, d, c], and d's index becomes 1. The list's order
                // therefore has no meaning.
                std::unique_ptr<SceneObject> owned = std::move(s.objects[index]);
                if (index + 1 != s.objects.size()) {
                    s.objects[index] = std::move(s.objects.back());
                    s.objects[index]->engineIndex_ = index;
                }
                s.objects.pop_back();
                s.graveyard.push_back(std::move(owned));
            }
        }
        return;
    }
    if (auto* c = dynamic_cast<Component*>(object)) {
        // The scene object and its children's parent links depend on the transform, so it goes
        // only together with its object.
        if (dynamic_cast<Transform*>(c)) {
            Log::error("A transform cannot be destroyed on its own; destroy its scene object");
            return;
        }
        if (c->beingDestroyed_) return;
        c->beingDestroyed_ = true;
        c->stopAllRoutines();
        if (c->enableHooked_) {
            c->enableHooked_ = false;
            lifecycle::callHook(*c, &Component::onDisable, "onDisable");
        }
        if (c->awoken_) lifecycle::callHook(*c, &Component::onBeforeDestroy, "onBeforeDestroy");
        c->stopAllRoutines();
        removeFromBehaviours(s, *c);
        c->markDestroyed();
        if (SceneObject* so = c->sceneObject_) {
            // When the whole object is being destroyed, the component stays in its list and is
            // freed along with the object.
            if (!so->beingDestroyed_) {
                auto& list = so->components_;
                auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
                if (it != list.end()) {
                    s.graveyard.push_back(std::move(*it));
                    list.erase(it);
                }
            }
        }
        return;
    }
    // Other objects are not owned by the engine: they are marked destroyed, assets are unloaded
    // first, and whoever holds them frees the memory.
    if (auto* asset = dynamic_cast<Asset*>(object)) asset->unload();
    object->markDestroyed();
}

// ---- lookup -------------------------------------------------------------------------------------

namespace {

SceneObject* findByName(SceneObject& o, std::string_view name) {
    // An inactive object hides its whole subtree. The search goes depth first, so a parent is
    // found before a child of the same name.
    if (!o.activeSelf()) return nullptr;
    if (o.name() == name) return &o;
    for (Transform* child : o.transform()->children()) {
        if (SceneObject* hit = findByName(*child->sceneObject(), name)) return hit;
    }
    return nullptr;
}

}  // namespace

SceneObject* Engine::find(std::string_view nameOrPath) const {
    if (nameOrPath.empty()) return nullptr;
    size_t slash = nameOrPath.find('/');
    if (slash == std::string_view::npos) {
        for (SceneObject* root : state_->roots.slots()) {
            if (!root) continue;
            if (SceneObject* hit = findByName(*root, nameOrPath)) return hit;
        }
        return nullptr;
    }
    std::string_view path = nameOrPath;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // "/ui/panel/ok" loses its leading slash and splits into root name "ui" and rest "panel/ok";
    // "ui/" has an empty rest and means the root itself.
    slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Roots may share a name, so when one lacks the rest of the path the search goes on with the
    // next.
    for (SceneObject* root : state_->roots.slots()) {
        if (!root || root->name() != first || !root->activeSelf()) continue;
        if (rest.empty()) return root;
        Transform* t = root->transform()->find(rest);
        // Only the root's active flag was tested above; this also rules out a target that is
        // inactive or lies under an inactive object.
        if (t && t->sceneObject()->activeInHierarchy()) return t->sceneObject();
    }
    return nullptr;
}

std::vector<SceneObject*> Engine::rootObjects() const { return state_->roots.snapshot(); }

namespace {

void collectTagged(SceneObject& o, std::string_view tag, std::vector<SceneObject*>& out, bool firstOnly) {
    // With firstOnly, a filled list means the search is over, and the remaining calls return at
    // once.
    if (!o.activeSelf() || (firstOnly && !out.empty())) return;
    if (o.tag() == tag) out.push_back(&o);
    for (Transform* child : o.transform()->children()) collectTagged(*child->sceneObject(), tag, out, firstOnly);
}

}  // namespace

SceneObject* Engine::findWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    for (SceneObject* root : state_->roots.slots()) {
        if (!root) continue;
        collectTagged(*root, tag, out, true);
        if (!out.empty()) return out.front();
    }
    return nullptr;
}

std::vector<SceneObject*> Engine::findObjectsWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    for (SceneObject* root : state_->roots.slots()) {
        if (root) collectTagged(*root, tag, out, false);
    }
    return out;
}

// ---- scenes -------------------------------------------------------------------------------------

void Engine::dontDestroyOnLoad(SceneObject* object) {
    if (!object || object->isDestroyed()) return;
    // loadScene() tests the flag on roots only, so it is set on the root, and the whole tree
    // around the object survives.
    object->transform()->root()->sceneObject()->survivesSceneLoad_ = true;
}

void Engine::registerScene(std::string name, SceneBuilder builder) { state_->sceneBuilders[std::move(name)] = std::move(builder); }

void Engine::setAdditiveSceneLoader(AdditiveSceneLoader loader) { state_->additiveSceneLoader = std::move(loader); }

namespace {

bool buildScene(EngineState& s, const std::string& name) {
    auto it = s.sceneBuilders.find(name);
    if (it != s.sceneBuilders.end()) {
        auto builder = it->second;  // a builder may register scenes
        builder();
        return true;
    }
    // Asked only for names without a registered builder; its return value says whether the scene
    // was loaded.
    if (s.additiveSceneLoader) {
        auto loader = s.additiveSceneLoader;
        return loader(name);
    }
    return false;
}

void announceScene(EngineState& s, const std::string& name) {
    // A copy, since a listener may add or remove listeners. One removed during the round is still
    // called this time.
    auto listeners = s.sceneLoadedListeners;
    for (auto& [id, fn] : listeners) fn(name);
}

}  // namespace

bool Engine::loadScene(const std::string& name) {
    EngineState& s = *state_;
    for (SceneObject* root : s.roots.snapshot()) {
        // A hook of an earlier root may already have destroyed this one; the graveyard keeps the
        // pointer valid for the test.
        if (!root->isDestroyed() && !root->survivesSceneLoad_) destroyImmediate(root);
    }
    // Set before building, so a builder that asks for the active scene gets the new name.
    s.activeScene = name;
    bool found = buildScene(s, name);
    if (!found) Log::warning("Scene \"" + name + "\" is unknown; the scene is left empty");
    // Listeners are told even when the name is unknown, unlike in loadSceneAdditive().
    announceScene(s, name);
    return found;
}

bool Engine::loadSceneAdditive(const std::string& name) {
    bool found = buildScene(*state_, name);
    if (!found) {
        Log::warning("Scene \"" + name + "\" is unknown; nothing loaded");
        return false;
    }
    announceScene(*state_, name);
    return true;
}

const std::string& Engine::activeSceneName() const { return state_->activeScene; }

uint64_t Engine::addSceneLoadedListener(std::function<void(const std::string&)> listener) {
    uint64_t id = state_->nextListenerId++;
    state_->sceneLoadedListeners.emplace_back(id, std::move(listener));
    return id;
}

void Engine::removeSceneLoadedListener(uint64_t id) {
    std::erase_if(state_->sceneLoadedListeners, [id](const auto& e) { return e.first == id; });
}

// ---- frame --------------------------------------------------------------------------------------

uint64_t Engine::addFrameListener(FramePhase phase, std::function<void()> listener) {
    // Scene listeners draw ids from the same counter, so an id is not shared between the two
    // lists.
    uint64_t id = state_->nextListenerId++;
    state_->frameListeners.push_back({id, phase, std::move(listener), false});
    return id;
}

void Engine::removeFrameListener(uint64_t id) {
    for (auto& l : state_->frameListeners) {
        if (l.id == id && !l.removed) {
            // Only marked, because callListeners() may be walking the list by index; step() erases
            // it at the end of the frame.
            l.removed = true;
            state_->frameListenersDirty = true;
        }
    }
}

void Engine::setRenderBackend(std::unique_ptr<RenderBackend> backend) {
    // Null brings back the null backend, so renderBackend() can dereference without a check.
    state_->renderBackend = backend ? std::move(backend) : std::make_unique<NullRenderBackend>();
}

RenderBackend& Engine::renderBackend() { return *state_->renderBackend; }

std::unique_ptr<Texture> Engine::captureScreen() {
    auto texture = std::make_unique<Texture>();
    texture->setName("ScreenCapture");
    if (!state_->renderBackend->captureScreen(*texture)) return nullptr;
    return texture;
}

size_t Engine::runningRoutineCount() const { return state_->runningRoutines; }

namespace {

void callListeners(EngineState& s, FramePhase phase) {
    // Listeners added during the loop wait for the next call.
    size_t n = s.frameListeners.size();
    for (size_t i = 0; i < n; ++i) {
        auto& l = s.frameListeners[i];
        if (l.removed || l.phase != phase) continue;
        try {
            l.fn();
        } catch (const std::exception& e) {
            Log::error(std::string("Exception in a frame listener: ") + e.what());
        } catch (...) {
            Log::error("Exception in a frame listener");
        }
    }
}

// The hook is a template argument so each pass makes a plain virtual call; the handler sits outside
// the loop, which resumes after a failing component.
template <void (Component::*Hook)()>
void runHookPass(EngineState& s, const char* hookName) {
    // Only components already in the list when the pass begins; destroyed ones leave null slots.
    const size_t n = s.behaviours.size();
    // Both variables live outside the try block, so the handler knows which component failed: when
    // slot 3 throws, it is logged and the scan goes on at slot 4.
    size_t i = 0;
    Component* c = nullptr;
    while (i < n) {
        try {
            for (; i < n; ++i) {
                c = s.behaviours[i];
                // Tested at the moment of the call, so a component that an earlier hook in this
                // pass disabled is skipped.
                if (c && c->isActiveAndEnabled()) (c->*Hook)();
            }
        } catch (...) {
            lifecycle::logHookFailure(*c, hookName);  // c: a hook may have cleared its own slot
            ++i;
        }
    }
}

void runStartPass(EngineState& s) {
    // Components queued by start hooks land beyond n and wait for the next frame.
    size_t n = s.pendingStart.size();
    for (size_t i = 0; i < n; ++i) {
        Component* c = s.pendingStart[i];
        if (!c) continue;
        s.pendingStart[i] = nullptr;
        EngineAccess::startSlot(*c) = -1;
        // Disabled again before its first frame: it starts when next enabled.
        if (c->hasStarted() || !c->isActiveAndEnabled() || c->isDestroyed()) continue;
        EngineAccess::markStarted(*c);
        EngineAccess::updateSlot(*c) = static_cast<int>(s.behaviours.size());
        // Listed before start() runs, so a start() that destroys its own component finds the slot
        // to clear. Updates follow the order of starting.
        s.behaviours.push_back(c);
        lifecycle::callHook(*c, &Component::start, "start");
    }
    // Components queued by start hooks move to the front.
    s.pendingStart.erase(s.pendingStart.begin(), s.pendingStart.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t i = 0; i < s.pendingStart.size(); ++i) {
        // The remaining entries moved down by n: with n = 4, slot 5 becomes slot 1, and the stored
        // index must follow.
        if (Component* c = s.pendingStart[i]) EngineAccess::startSlot(*c) = static_cast<int>(i);
    }
}

// Closes the null slots and keeps the update order. It must run between hook passes, as those hold
// indexes into this list.
void compactBehaviours(EngineState& s) {
    if (s.behaviourHoles == 0) return;
    size_t out = 0;
    for (size_t i = 0; i < s.behaviours.size(); ++i) {
        if (Component* c = s.behaviours[i]) {
            EngineAccess::updateSlot(*c) = static_cast<int>(out);
            s.behaviours[out++] = c;
        }
    }
    s.behaviours.resize(out);
    s.behaviourHoles = 0;
}

}  // namespace

void Engine::step(double dtSeconds) {
    EngineState& s = *state_;
    if (s.inStep) {
        Log::error("Engine::step called from inside a frame; ignored");
        return;
    }
    if (s.shuttingDown) return;
    s.inStep = true;
    // Whatever escapes (a render backend, a destroy) must not leave the engine stuck inside a frame.
    struct StepScope {
        bool& inStep;
        ~StepScope() { inStep = false; }
    } scope{s.inStep};
    // A NaN or negative time step counts as 0, so the clocks cannot run backwards or become NaN
    // through it.
    if (!std::isfinite(dtSeconds) || dtSeconds < 0) dtSeconds = 0;
    s.unscaledDeltaTime = dtSeconds;
    s.deltaTime = dtSeconds * s.timeScale;
    s.unscaledTime += dtSeconds;
    s.time += s.deltaTime;
    s.steppedRealtime += dtSeconds;

    Input::beginFrame();
    Gui::beginFrame();
    runStartPass(s);

    // Fixed steps: small tolerance so that e.g. 0.1 s at 0.02 s per step gives exactly five.
    constexpr double kEpsilon = 1e-7;
    // The remainder carries over between frames: with fixed steps of 0.02 s, a frame of 0.03 s
    // runs one step and leaves 0.01, and the next such frame runs two.
    s.fixedAccumulator += s.deltaTime;
    int fixedSteps = 0;
    while (s.fixedAccumulator + kEpsilon >= s.fixedDeltaTime) {
        // At least one step, and no more than fit in maximumDeltaTime.
        if (fixedSteps > 0 && (fixedSteps + 1) * static_cast<double>(s.fixedDeltaTime) > s.maximumDeltaTime + kEpsilon) {
            // With steps of 0.02 s and a maximum of 0.1 s, a frame of 1 s runs five steps; a sixth
            // would reach 0.12, so the remaining time is dropped.
            s.fixedAccumulator = 0;  // too far behind: skip the rest rather than spiral
            break;
        }
        s.fixedAccumulator -= s.fixedDeltaTime;
        ++fixedSteps;
        ++s.fixedStepCount;
        s.fixedTime += s.fixedDeltaTime;
        s.inFixedStep = true;
        runHookPass<&Component::fixedUpdate>(s, "fixedUpdate");
        // Physics comes after the fixedUpdate hooks and before the listeners and fixed routines,
        // so these two run on the simulated result.
        Physics2D::simulateStep();
        callListeners(s, FramePhase::FixedUpdate);
        routines::runFixedQueue(s);
        s.inFixedStep = false;
    }
    // The tolerance can let the last step overdraw slightly; the tiny debt is not carried over.
    if (s.fixedAccumulator < 0) s.fixedAccumulator = 0;

    runHookPass<&Component::update>(s, "update");
    callListeners(s, FramePhase::Update);
    routines::runFrameQueue(s);
    // Runs after the updates and the frame routines, so lateUpdate() can react to what they did in
    // the same frame, before it is drawn.
    runHookPass<&Component::lateUpdate>(s, "lateUpdate");
    callListeners(s, FramePhase::LateUpdate);
    s.renderBackend->drawFrame();
    routines::runEndOfFrameQueue(s);
    callListeners(s, FramePhase::EndOfFrame);

    // Deferred destroys; destroy hooks may ask for more, which are handled in the same frame.
    for (int round = 0; round < 16 && !s.pendingDestroys.empty(); ++round) {
        // Destroy hooks may call destroy() again; after the swap those requests go into the other
        // list and not the one being walked.
        std::swap(s.pendingDestroys, s.pendingDestroysScratch);
        bool any = false;
        for (auto& d : s.pendingDestroysScratch) {
            Object* target = d.target.get();
            if (!target) continue;
            if (d.dueTime <= s.time) {
                destroyImmediate(target);
                any = true;
            } else {
                // Not due yet, so it goes back in the queue for a later frame.
                s.pendingDestroys.push_back(std::move(d));
            }
        }
        s.pendingDestroysScratch.clear();
        // Only future requests are left; going on would pass the same entries back and forth until
        // the round limit.
        if (!any) break;
    }

    compactBehaviours(s);
    if (s.frameListenersDirty) {
        std::erase_if(s.frameListeners, [](const FrameListenerEntry& l) { return l.removed; });
        s.frameListenersDirty = false;
    }
    // Left until the frame's hooks have returned, so none of them is still running on an object
    // freed here.
    emptyGraveyard(s);
    ++s.frameCount;
    s.inStep = false;
}

}  // namespace engine
