// Tweens: values animated over time, advanced once per frame on scaled time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ui {

using TweenId = uint64_t;

class Tweens {
public:
    // Animates from `from` to `to` over `duration` seconds, calling onUpdate every frame with the value
    // (last call with exactly `to`), then onComplete. Advanced by the engine's update phase.
    static TweenId to(float from, float to, float duration, std::function<void(float)> onUpdate,
                      std::function<void()> onComplete = {});
    // Stops one tween without completing it.
    static bool kill(TweenId id);
    // Stops and clears every running tween (no completion callbacks).
    static void killAll();
    static size_t runningCount();
    // Advances every tween by dt seconds (the engine calls it; tests may too).
    static void update(float dt);
};

}  // namespace ui
