// Engine internals shared by the engine's own source files (not part of the public interface).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"

namespace engine {

struct RoutineQueueEntry {
    std::shared_ptr<detail::RoutineState> state;
    uint32_t ticket = 0;
};

struct FrameListenerEntry {
    uint64_t id;
    FramePhase phase;
    std::function<void()> fn;
    bool removed = false;
};

// Slack for comparing the clock with a due time: frame times summed in binary (10 x 0.1 s is
// 0.99999...) and float delays (0.3f is 0.30000001) must still meet the frame they name.
inline double timeTolerance(double seconds) { return 1e-6 + (seconds < 0 ? -seconds : seconds) * 2e-7; }

struct PendingDestroy {
    ObjectRef<Object> target;
    double dueTime;  // scaled time
};

// The top-level scene objects in hierarchy order. Each root knows its slot, so taking one out costs
// the same however many there are: it leaves a hole, and holes are squeezed out (in order) once they
// outnumber the roots.
class RootList {
public:
    void add(SceneObject& o) {
        o.rootSlot_ = slots_.size();
        slots_.push_back(&o);
    }
    // No-op for an object that is not a root.
    void remove(SceneObject& o) {
        size_t slot = o.rootSlot_;
        if (slot >= slots_.size() || slots_[slot] != &o) return;
        slots_[slot] = nullptr;
        ++holes_;
        while (!slots_.empty() && !slots_.back()) {
            slots_.pop_back();
            --holes_;
        }
        if (holes_ > 32 && holes_ * 2 > slots_.size()) compact();
    }
    bool contains(const SceneObject& o) const {
        size_t slot = o.rootSlot_;
        return slot < slots_.size() && slots_[slot] == &o;
    }
    size_t size() const { return slots_.size() - holes_; }
    bool empty() const { return size() == 0; }
    // Position among the roots; -1 when not a root.
    int indexOf(const SceneObject& o) const {
        if (!contains(o)) return -1;
        if (holes_ == 0) return static_cast<int>(o.rootSlot_);
        int index = 0;
        for (size_t i = 0; i < o.rootSlot_; ++i) index += slots_[i] != nullptr;
        return index;
    }
    // Moves a root to `index` (clamped) among the roots.
    void move(SceneObject& o, int index);
    std::vector<SceneObject*> snapshot() const;
    // Roots in order, with nullptr for the holes.
    const std::vector<SceneObject*>& slots() const { return slots_; }
    void clear() {
        slots_.clear();
        holes_ = 0;
    }

private:
    void compact();
    std::vector<SceneObject*> slots_;
    size_t holes_ = 0;
};

struct EngineState {
    // Scene objects: every live one is owned here.
    std::vector<std::unique_ptr<SceneObject>> objects;
    RootList roots;

    // Components in the per-frame passes (started ones, in start order; destroyed ones leave a null
    // slot until the end of the frame) and components waiting for their start hook (each knows its
    // slot here too; a destroyed one leaves a null slot).
    std::vector<Component*> behaviours;
    size_t behaviourHoles = 0;
    std::vector<Component*> pendingStart;

    // Destroyed objects whose memory is released at the end of the frame.
    std::vector<std::unique_ptr<Object>> graveyard, graveyardScratch;
    std::vector<PendingDestroy> pendingDestroys;
    std::vector<PendingDestroy> pendingDestroysScratch;

    // Clock.
    double deltaTime = 0, unscaledDeltaTime = 0, time = 0, unscaledTime = 0, fixedTime = 0;
    double steppedRealtime = 0, fixedAccumulator = 0;
    float timeScale = 1, fixedDeltaTime = 0.02f, maximumDeltaTime = 1.0f / 3.0f;
    bool inFixedStep = false;
    bool useRealtimeClock = false;
    std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    uint64_t frameCount = 0;
    uint64_t fixedStepCount = 0;
    bool inStep = false;
    bool shuttingDown = false;

    // Routine wait queues; the scratch vector is swapped in while a queue is worked through.
    std::vector<RoutineQueueEntry> frameQueue, endOfFrameQueue, fixedQueue, scratchQueue;
    size_t runningRoutines = 0;

    // Scenes.
    std::string activeScene;
    std::map<std::string, Engine::SceneBuilder, std::less<>> sceneBuilders;
    Engine::AdditiveSceneLoader additiveSceneLoader;
    std::vector<std::pair<uint64_t, std::function<void(const std::string&)>>> sceneLoadedListeners;

    // A deque keeps listener references valid when a listener adds another.
    std::deque<FrameListenerEntry> frameListeners;
    bool frameListenersDirty = false;
    uint64_t nextListenerId = 1;

    std::unique_ptr<RenderBackend> renderBackend;
};

// Private state of components and scene objects that the engine's own files work on.
struct EngineAccess {
    static bool beingDestroyed(const Component& c) { return c.beingDestroyed_; }
    static bool beingDestroyed(const SceneObject& o) { return o.beingDestroyed_; }
    static void markWoken(Component& c) { c.awoken_ = true; }
    static void setEnableHooked(Component& c, bool on) { c.enableHooked_ = on; }
    static void markStarted(Component& c) { c.started_ = true; }
    static int& updateSlot(Component& c) { return c.updateSlot_; }
    static int& startSlot(Component& c) { return c.startSlot_; }
    static void setEnabledSilently(Component& c, bool on) { c.enabled_ = on; }
    static void setActiveSilently(SceneObject& o, bool on) { o.activeSelf_ = on; }
    // Adds a component without running hooks (copies under construction).
    static void attachSilently(SceneObject& o, std::unique_ptr<Component> c) {
        c->sceneObject_ = &o;
        o.components_.push_back(std::move(c));
    }
};

struct RoutineScheduler {
    static std::vector<std::shared_ptr<detail::RoutineState>>& routines(Component& c) { return c.routines_; }
};

// Scheduler (routine.cpp).
namespace routines {
void resume(detail::RoutineState& state);
// Ends a routine without finishing it (stop, host gone). Waiters resume in the next frame.
void stop(detail::RoutineState& state);
void stopAllOf(Component& host);
// Resumes due entries of the frame / end-of-frame / fixed-step queue.
void runFrameQueue(EngineState& s);
void runEndOfFrameQueue(EngineState& s);
void runFixedQueue(EngineState& s);
void dropAll(EngineState& s);
}  // namespace routines

// Life cycle (engine.cpp).
namespace lifecycle {
// Runs one hook; an exception it throws is logged with the hook and object name and goes no further,
// so one failing component neither stops the frame nor leaves a half-done life-cycle change.
void callHook(Component& c, void (Component::*hook)(), const char* hookName) noexcept;
// The same report, from inside a catch block, for the exception being handled.
void logHookFailure(const Component& c, const char* hookName) noexcept;
// Brings the hooks of one component / of a subtree in line with the active and enabled state.
void refreshComponent(Component& c);
void refreshSubtree(SceneObject& root);
}  // namespace lifecycle

}  // namespace engine
