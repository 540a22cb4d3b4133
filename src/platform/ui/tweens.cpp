/*
 * Keeps the running tweens in one shared list and moves them forward from the engine's update
 * phase. Starting a tween hooks the engine if needed; stopping one only marks it dead, and the
 * update pass removes dead entries once its callbacks have returned.
 */
#include "platform/ui/tweens.h"

#include <algorithm>
#include <deque>

#include "platform/engine/engine.h"
#include "platform/engine/time.h"

namespace ui {

namespace {

struct Tween {
    TweenId id;
    float from, to, duration, elapsed;
    std::function<void(float)> onUpdate;
    std::function<void()> onComplete;
    bool dead;
};

struct TweenState {
    // A deque keeps references valid while a callback starts another tween.
    std::deque<Tween> tweens;
    TweenId nextId = 1;
    uint64_t hookedEngine = 0;  // serial of the engine whose update phase drives us
};

TweenState& state() {
    static TweenState s;
    return s;
}

// Registers one listener per engine serial, so repeated starts do not advance tweens twice in a
// frame and a new engine gets its own listener.
void hookEngine() {
    TweenState& s = state();
    engine::Engine& e = engine::Engine::instance();
    if (s.hookedEngine == e.serial()) return;
    s.hookedEngine = e.serial();
    e.addFrameListener(engine::FramePhase::Update, [] { Tweens::update(engine::Time::deltaTime()); });
}

}  // namespace

TweenId Tweens::to(float from, float to, float duration, std::function<void(float)> onUpdate,
                   std::function<void()> onComplete) {
    hookEngine();
    TweenState& s = state();
    TweenId id = s.nextId++;
    s.tweens.push_back({id, from, to, std::max(duration, 0.0f), 0.0f, std::move(onUpdate), std::move(onComplete), false});
    return id;
}

bool Tweens::kill(TweenId id) {
    for (auto& t : state().tweens) {
        if (t.id == id && !t.dead) {
            t.dead = true;
            return true;
        }
    }
    return false;
}

void Tweens::killAll() {
    for (auto& t : state().tweens) t.dead = true;
}

size_t Tweens::runningCount() {
    const auto& tweens = state().tweens;
    return static_cast<size_t>(std::count_if(tweens.begin(), tweens.end(), [](const Tween& t) { return !t.dead; }));
}

void Tweens::update(float dt) {
    TweenState& s = state();
    // Tweens started by a callback lie beyond this count and wait for the next update.
    size_t n = s.tweens.size();
    for (size_t i = 0; i < n; ++i) {
        Tween& t = s.tweens[i];
        if (t.dead) continue;
        t.elapsed += dt;
        bool done = t.elapsed >= t.duration;
        // A duration of 0 is done on its first update, so the division is not reached.
        float value = done ? t.to : t.from + (t.to - t.from) * (t.elapsed / t.duration);
        if (t.onUpdate) t.onUpdate(value);
        // onUpdate may have killed this tween, in which case it must not complete.
        if (done && !t.dead) {
            t.dead = true;
            if (t.onComplete) t.onComplete();
        }
    }
    // No callback runs now, so the finished ones can go.
    std::erase_if(s.tweens, [](const Tween& t) { return t.dead; });
}

}  // namespace ui
